// Thrown dirt: what a particle digs and lays down (erosion 0 and 1), its flight and
// landing, its fading board, the pool running dry, and a wheel's spray by its roost kinds
// (amount, slip threshold, counts and limits, spread up the tyre), with the guards against
// a wheel standing still, equal speeds in tileinfo and huge counts.
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/geom.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/random.h"
#include "shell/startup.h"
#include "terrain/billboard.h"
#include "terrain/deform.h"
#include "terrain/tile.h"
#include "test_terrain.h"

namespace {

constexpr float PI = 3.14159265f;
constexpr float H = 1.0f / 128.0f;

class Roost : public ::testing::Test {
protected:
    TestTerrain flat{6, 2.0f};  // 256 ft a side, level at 0
    RoostParams dirt = roost_defaults();
    float erode_before = g_erode;
    int density_before = g_roost_density;

    void SetUp() override
    {
        startup_physics_open();
        g_terrain = flat.get();
        dyn_free(g_billboards);
        for (int i = 0; i < ROOST_PARTICLES; i++) dyn_push(g_billboards, Billboard{});
        roost_assign_billboards(0);
        roost_reset();
        mt_seed(1);
        g_tick = 0;
        g_erode = 1.0f;
        dirt.kind = 1;
        dirt.texture = 7;
    }
    void TearDown() override
    {
        roost_reset();
        dyn_free(g_billboards);
        g_terrain = &g_terrain_storage;
        g_erode = erode_before;
        g_roost_density = density_before;
        startup_physics_close();
    }

    double height_sum() const
    {
        double s = 0;
        for (float h : flat.heights) s += h;
        return s;
    }
    static int flying()
    {
        int n = 0;
        for (RoostParticle* p = g_roost_active; p; p = p->next) n++;
        return n;
    }
    static int free_count()
    {
        int n = 0;
        for (RoostParticle* p = g_roost_free; p; p = p->next) n++;
        return n;
    }
    // Steps until no particle flies; the number of steps, or -1 after max.
    static int fly_out(int max = 100000)
    {
        for (int t = 1; t <= max; t++) {
            roost_step();
            if (!g_roost_active) return t;
        }
        return -1;
    }
};

TEST_F(Roost, ErosionDigsAndLaysDownTheCarriedDirt)
{
    struct Case {
        float erode;
        double dug;  // height taken out at the start, in total
    } cases[] = {{0.0f, 0.0}, {1.0f, 0.25}, {0.5f, 0.125}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.erode);
        std::fill(flat.heights.begin(), flat.heights.end(), 0.0f);
        g_erode = c.erode;
        dirt.drag = 0.0f;
        const float start[3] = {100.3f, 0.5f, 100.7f}, vel[3] = {20.0f, 10.0f, 0.0f};
        ASSERT_EQ(roost_spawn(start, vel, 0.25f, &dirt), 1);
        // The kernel lies inside the field, so its changes add up to the amount.
        EXPECT_NEAR(height_sum(), -c.dug, 1e-4);
        if (c.erode > 0) {
            EXPECT_LT(terrain_height_at(g_terrain, start[0], start[2]), 0.0f);
        }
        ASSERT_GT(fly_out(), 0);
        EXPECT_EQ(free_count(), ROOST_PARTICLES);
        // Laid down where it landed, about 20 ft away: the field holds as much as before.
        EXPECT_NEAR(height_sum(), 0.0, 1e-4);
        if (c.erode > 0) {
            EXPECT_LT(terrain_height_at(g_terrain, start[0], start[2]), 0.0f);
            float mound = 0.0f;
            for (float x = 110.0f; x < 130.0f; x += 0.5f) mound = std::fmax(mound, terrain_height_at(g_terrain, x, start[2]));
            EXPECT_GT(mound, 0.0f);
        } else {
            for (float h : flat.heights) ASSERT_EQ(h, 0.0f);
        }
    }
}

TEST_F(Roost, CarriesAtMostAQuarterFoot)
{
    g_erode = 1.0f;
    const float p[3] = {64.0f, 0.5f, 64.0f}, v[3] = {0, 1, 0};
    ASSERT_EQ(roost_spawn(p, v, 3.0f, &dirt), 1);
    EXPECT_EQ(g_roost_active->amount, 255);
    EXPECT_NEAR(height_sum(), -0.25, 1e-4);
    ASSERT_EQ(roost_spawn(p, v, -1.0f, &dirt), 1);
    EXPECT_EQ(g_roost_active->amount, 0);
}

TEST_F(Roost, FallsUnderGravityAndLandsBelowTheGround)
{
    dirt.drag = 0.0f;
    g_erode = 0.0f;  // the ground stays level at 0
    // Dropped from rest at 3 ft: position moves before velocity each tick, so after k ticks
    // it stands at 3 - 32 h^2 k (k - 1) / 2; it lands on the first tick it is below 0.
    const float p[3] = {128.0f, 3.0f, 128.0f}, v[3] = {0, 0, 0};
    roost_spawn(p, v, 0.1f, &dirt);
    int expected = 1;
    while (3.0 - 32.0 * H * H * expected * (expected - 1) / 2.0 >= 0.0) expected++;
    EXPECT_EQ(fly_out(), expected);
}

TEST_F(Roost, ARisingParticleIsNeverTestedAgainstTheGround)
{
    dirt.drag = 0.0f;
    // Thrown up from 2 ft below the ground at 5 ft/s: it rises for 5 / (32 h) = 20 ticks
    // and lands on the first tick it falls, still below the ground.
    const float p[3] = {128.0f, -2.0f, 128.0f}, v[3] = {0, 5.0f, 0};
    roost_spawn(p, v, 0.1f, &dirt);
    for (int t = 1; t <= 20; t++) {
        roost_step();
        ASSERT_EQ(flying(), 1) << t;
        ASSERT_GE(g_roost_active->vel[1], 0.0f);
    }
    roost_step();
    EXPECT_EQ(flying(), 0);
    EXPECT_EQ(g_billboards.items[0].texture, 0u);  // hidden again
}

TEST_F(Roost, DragSlowsTheFlight)
{
    dirt.drag = 0.5f;
    const float p[3] = {128.0f, 50.0f, 128.0f}, v[3] = {40.0f, 0, 0};
    roost_spawn(p, v, 0.1f, &dirt);
    for (int t = 0; t < 128; t++) roost_step();
    // dv/dt = -0.5 v horizontally: after a second about 40 e^-0.5.
    EXPECT_NEAR(g_roost_active->vel[0], 40.0f * std::exp(-0.5f), 0.1f);
}

TEST_F(Roost, BoardsFadeAndGrowByTheTick)
{
    struct Case {
        uint8_t start;
        int8_t fade;
        int ticks;
        uint8_t expected;
    } cases[] = {
        {5, -2, 1, 3}, {5, -2, 2, 1}, {5, -2, 3, 0}, {5, -2, 10, 0},  // stops at 0
        {250, 3, 1, 253}, {250, 3, 2, 255}, {250, 3, 5, 255},          // and at 255
        {128, 0, 7, 128},
    };
    for (const Case& c : cases) {
        roost_reset();
        RoostParams kind = dirt;
        kind.a = c.start;
        kind.fade_a = c.fade;
        kind.size = 0.25f;
        kind.grow = 4.0f;
        const float p[3] = {128.0f, 100.0f, 128.0f}, v[3] = {0, 200.0f, 0};  // up long enough
        ASSERT_EQ(roost_spawn(p, v, 0.1f, &kind), 1);
        const Billboard& b = g_billboards.items[g_roost_active->billboard];
        EXPECT_EQ(b.tint[3], c.start);
        EXPECT_EQ(b.texture, kind.texture);
        for (int t = 0; t < c.ticks; t++) roost_step();
        EXPECT_EQ(b.tint[3], c.expected) << int(c.start) << " " << int(c.fade) << " " << c.ticks;
        EXPECT_NEAR(b.size, 0.25f + c.ticks * H * 4.0f, 1e-5f);
        EXPECT_FLOAT_EQ(b.y, g_roost_active->pos[1]);
    }
}

TEST_F(Roost, AnEmptyPoolThrowsAndDigsNothing)
{
    const float p[3] = {128.0f, 1.0f, 128.0f}, v[3] = {0, 10.0f, 0};
    for (int i = 0; i < ROOST_PARTICLES; i++) ASSERT_EQ(roost_spawn(p, v, 0.001f, &dirt), 1);
    double before = height_sum();
    EXPECT_EQ(roost_spawn(p, v, 0.25f, &dirt), 0);
    EXPECT_EQ(height_sum(), before);
    // Race set-up gives every particle back, its board hidden.
    roost_reset();
    EXPECT_EQ(free_count(), ROOST_PARTICLES);
    EXPECT_EQ(g_roost_active, nullptr);
    for (size_t i = 0; i < g_billboards.count; i++) ASSERT_EQ(g_billboards.items[i].texture, 0u);
}

// A wheel standing on the flat field; its contact as the physics would leave it.
class Spray : public Roost {
protected:
    dBodyID body = nullptr;
    WheelContact w{};

    void SetUp() override
    {
        Roost::SetUp();
        body = dBodyCreate(g_ode_world);
        dBodySetPosition(body, 100, 1.2, 100);
        w.body = body;
        v3_set(w.axle, 1, 0, 0);
        w.major_radius = 0.9f;
        w.minor_radius = 0.3f;
        v3_set(w.point, 100, 0, 100);
        v3_set(w.normal, 0, 1, 0);
        w.depth = 0.05f;
        for (int k = 0; k < TERRAIN_ROOST_SLOTS; k++) flat.t->roost[0][k] = roost_defaults();
    }
    void TearDown() override
    {
        dBodyDestroy(body);
        Roost::TearDown();
    }
    RoostParams& slot(int k) { return flat.t->roost[0][k]; }
    // The particles thrown by one spray, newest first.
    std::vector<RoostParticle*> spray(int limit, float max_angle = 2 * PI)
    {
        roost_reset();
        wheel_spray_dirt(&w, 1, limit, max_angle);
        std::vector<RoostParticle*> out;
        for (RoostParticle* p = g_roost_active; p; p = p->next) out.push_back(p);
        return out;
    }
    // How far up the tyre (radians about the axle) a dirt particle started: the Part
    // spreads spawn i over the tick by V' i h / n, taken off again here (randomize 0).
    float start_angle(const RoostParticle* p, int i, int n, float vscale) const
    {
        float v[3], start[3], c[3] = {100, 1.2f, 100};
        for (int k = 0; k < 3; k++) v[k] = p->vel[k] / vscale;
        v3_add_scaled(p->pos, v, -static_cast<float>(i) * H / static_cast<float>(n), start);
        float a[3], b[3];
        v3_sub(start, c, a);
        v3_sub(w.point, c, b);
        return std::acos(std::fmax(-1.0f, std::fmin(1.0f, v3_dot(a, b) / (v3_length(a) * v3_length(b)))));
    }
};

TEST_F(Spray, DeeperThanATenthThrowsWhatATenthDoes)
{
    slot(0).kind = 1;
    slot(0).dig = 2.0f;
    v3_set(w.velocity, 0, 0, 10.0f);
    dBodySetLinearVel(body, 0, 0, -2.0f);
    struct Case {
        float depth;
        int amount;  // carried, in 1020ths of a foot
    } cases[] = {{0.05f, 102}, {0.1f, 204}, {0.3f, 204}, {5.0f, 204}};
    for (const Case& c : cases) {
        w.depth = c.depth;
        auto ps = spray(3);
        ASSERT_FALSE(ps.empty()) << c.depth;
        for (const RoostParticle* p : ps) EXPECT_NEAR(p->amount, c.amount, 1) << c.depth;
    }
    w.depth = 0.0f;
    EXPECT_TRUE(spray(3).empty());
}

TEST_F(Spray, DirtNeedsSlidingSplashDoesNot)
{
    struct Case {
        int kind;
        float sliding;  // ft/s of the contact point
        bool throws;
    } cases[] = {{1, 3.9f, false}, {1, 4.0f, true}, {1, 20.0f, true}, {2, 0.0f, true}, {2, 3.9f, true}};
    dBodySetLinearVel(body, 0, 0, -10.0f);
    for (const Case& c : cases) {
        slot(0).kind = c.kind;
        v3_set(w.velocity, 0, 0, c.sliding);
        EXPECT_EQ(!spray(3).empty(), c.throws) << c.kind << " " << c.sliding;
    }
    // No roost kind under the wheel: nothing at all.
    slot(0).kind = 0;
    v3_set(w.velocity, 0, 0, 20.0f);
    EXPECT_TRUE(spray(3).empty());
}

TEST_F(Spray, CountsAndLimits)
{
    slot(0).kind = 1;
    slot(0).count = 2.5f;
    v3_set(w.velocity, 0, 0, 10.0f);
    dBodySetLinearVel(body, 0, 0, -2.0f);
    int twos = 0, threes = 0;
    for (int i = 0; i < 200; i++) {
        size_t n = spray(3).size();
        ASSERT_TRUE(n == 2 || n == 3) << n;
        (n == 2 ? twos : threes)++;
    }
    // Half the time each, about.
    EXPECT_GT(twos, 60);
    EXPECT_GT(threes, 60);
    for (int i = 0; i < 20; i++) EXPECT_EQ(spray(1).size(), 1u);
    // Every roost kind of the ground throws, up to the first empty slot.
    slot(1) = slot(0);
    slot(1).kind = 2;
    slot(1).count = 1.0f;
    slot(3) = slot(0);
    EXPECT_EQ(spray(1).size(), 2u);
}

TEST_F(Spray, DensityLimitsEveryKindOfEveryWheel)
{
    auto bike = std::make_unique<Bike>();
    bike->front_contact = w;
    bike->rear_contact = w;
    slot(0).kind = 1;
    slot(0).count = 20.0f;
    slot(1) = slot(0);
    v3_set(bike->front_contact.velocity, 0, 0, 10.0f);
    v3_set(bike->rear_contact.velocity, 0, 0, 10.0f);
    dBodySetLinearVel(body, 0, 0, -2.0f);
    struct Case {
        int density;
        int least, most;  // particles of one spray: 2 wheels x 2 kinds x the limit
    } cases[] = {{0, 0, 0}, {100, 4, 4}, {250, 8, 12}, {1000, 40, 40}};
    for (const Case& c : cases) {
        g_roost_density = c.density;
        for (int i = 0; i < 20; i++) {
            roost_reset();
            bike_spray_dirt(bike.get(), 1);
            EXPECT_GE(flying(), c.least) << c.density;
            EXPECT_LE(flying(), c.most) << c.density;
        }
    }
    // 50: one particle a kind and wheel on about every other tick.
    g_roost_density = 50;
    int sprays = 0;
    for (int i = 0; i < 400; i++) {
        roost_reset();
        bike_spray_dirt(bike.get(), 1);
        sprays += flying() > 0;
    }
    EXPECT_GT(sprays, 140);
    EXPECT_LT(sprays, 260);
}

TEST_F(Spray, SpreadUpTheTyre)
{
    slot(0).kind = 1;
    slot(0).count = 60.0f;
    slot(0).randomize = 0.0f;
    slot(0).vscale = 1.0f;
    struct Case {
        const char* what;
        float body_v;    // the wheel moves along z
        float contact_v; // the contact point slides along z
        float max_angle;
        float bound;     // no particle starts further up the tyre
        float reached;   // and some start at least this far
    } cases[] = {
        // Locked and skidding: the contact point moves with the bike.
        {"skid", -20.0f, -20.0f, 2 * PI, PI / 64, PI / 256},
        // Spinning slowly on the spot: the slow angle, pi/2, on the rear; the front never
        // beyond pi/8.
        {"rear spin", -1.0f, 10.0f, 2 * PI, PI / 2, PI / 4},
        {"front spin", -1.0f, 10.0f, PI / 8, PI / 8, PI / 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dBodySetLinearVel(body, 0, 0, c.body_v);
        dBodySetAngularVel(body, 0, 0, 0);
        v3_set(w.velocity, 0, 0, c.contact_v);
        auto ps = spray(60, c.max_angle);
        ASSERT_EQ(ps.size(), 60u);
        float most = 0;
        for (size_t k = 0; k < ps.size(); k++) {
            // Newest first: particle k of the list was spawn n - 1 - k.
            float a = start_angle(ps[k], static_cast<int>(ps.size() - 1 - k), static_cast<int>(ps.size()), 1.0f);
            EXPECT_LE(a, c.bound + 1e-3f);
            most = std::fmax(most, a);
        }
        EXPECT_GE(most, c.reached);
    }
    // Turned toward the rear of a bike that faces -z: up the tyre on its +z side.
    dBodySetLinearVel(body, 0, 0, -1.0f);
    v3_set(w.velocity, 0, 0, 10.0f);
    for (const RoostParticle* p : spray(60)) EXPECT_GE(p->pos[2] - p->vel[2] * H, 100.0f - 1e-3f);
}

TEST_F(Spray, GuardsAgainstDegenerateGroundAndWheels)
{
    // A splash under a wheel standing still: no direction over the ground to divide by.
    slot(0).kind = 2;
    dBodySetLinearVel(body, 0, 0, 0);
    v3_set(w.velocity, 0, 0, 0);
    auto splash = spray(5);
    ASSERT_FALSE(splash.empty());
    for (const RoostParticle* p : splash) {
        EXPECT_TRUE(v3_finite(p->pos));
        EXPECT_TRUE(v3_finite(p->vel));
    }
    // Equal slow and fast speeds: the spread is the slow angle below them, the fast one
    // from them on.
    slot(0).kind = 1;
    slot(0).randomize = 0.0f;
    slot(0).count = 40.0f;
    slot(0).slow_speed = slot(0).fast_speed = 10.0f;
    dBodySetLinearVel(body, 0, 0, -1.0f);
    v3_set(w.velocity, 0, 0, 10.0f);
    for (float spin : {5.0f, 20.0f}) {
        dBodySetAngularVel(body, spin, 0, 0);
        auto ps = spray(40);
        ASSERT_EQ(ps.size(), 40u);
        float most = 0;
        for (size_t k = 0; k < ps.size(); k++) {
            ASSERT_TRUE(v3_finite(ps[k]->pos));
            most = std::fmax(most, start_angle(ps[k], static_cast<int>(ps.size() - 1 - k), static_cast<int>(ps.size()), 1.0f));
        }
        if (spin < 10.0f)
            EXPECT_GT(most, PI / 8);
        else
            EXPECT_LE(most, slot(0).fast_angle + 1e-3f);
    }
    // A count no pool could hold is held to the pool.
    dBodySetAngularVel(body, 0, 0, 0);
    slot(0).count = 1e30f;
    EXPECT_LE(spray(1 << 30).size(), static_cast<size_t>(ROOST_PARTICLES));
    slot(0).count = std::nanf("");
    EXPECT_TRUE(spray(5).empty());
}

TEST_F(Spray, AReplayedBikeFindsItsOwnContact)
{
    // Not simulated: the contact is searched now, from the wheel's pose over the ground.
    slot(0).kind = 2;
    w.depth = 0.0f;
    dBodySetPosition(body, 100, 1.1, 100);  // the tyre sinks 0.1 ft into the ground
    dBodySetLinearVel(body, 0, 0, -5.0f);
    roost_reset();
    wheel_spray_dirt(&w, 0, 3, 2 * PI);
    // The contact lies on the tyre, at its lowest point.
    EXPECT_NEAR(w.depth, 0.1f, 0.02f);
    EXPECT_NEAR(w.point[1], -0.1f, 0.02f);
    EXPECT_GT(flying(), 0);
    // Lifted clear: no contact and nothing thrown.
    dBodySetPosition(body, 100, 5, 100);
    roost_reset();
    wheel_spray_dirt(&w, 0, 3, 2 * PI);
    EXPECT_EQ(w.depth, 0.0f);
    EXPECT_EQ(flying(), 0);
}

}  // namespace
