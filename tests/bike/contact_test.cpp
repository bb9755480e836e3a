// Wheel and sphere contacts with the terrain: the footprint search, the upward normal,
// and the contact joint's stiffness, friction and rolling resistance as ODE feels them.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "bike/contact.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "tests/bike/test_terrain.h"

namespace {

constexpr float R = 0.8333f;
constexpr float r = 1.0f / 3.0f;

class ContactTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startup_physics_open(), 1); }
    void TearDown() override { startup_physics_close(); }

    // A wheel so heavy that the contact's force is the spring and damper alone, free of
    // gravity, with its axle along x.
    WheelContact wheel(float x, float y, float z, float vx = 0, float vy = 0, float vz = 0)
    {
        dBodyID b = dBodyCreate(g_ode_world);
        dMass m;
        dMassSetSphereTotal(&m, 1e6, 1.0);
        dBodySetMass(b, &m);
        dBodySetGravityMode(b, 0);
        dBodySetPosition(b, x, y, z);
        dBodySetLinearVel(b, vx, vy, vz);
        WheelContact w{};
        w.body = b;
        v3_set(w.axle, 1, 0, 0);
        w.major_radius = R;
        w.minor_radius = r;
        return w;
    }

    // The contact force on the wheel after one world step.
    void step() { dWorldStep(g_ode_world, g_physics_dt); dJointGroupEmpty(g_contact_group); }
};

TEST(UpwardNormal, NeverPointsDown)
{
    struct Case {
        float in[3];
        float out[3];
    } cases[] = {
        {{0, 2, 0}, {0, 1, 0}},
        {{3, 4, 0}, {0.6f, 0.8f, 0}},
        {{0.6f, -0.8f, 0}, {1, 0, 0}},          // mostly sideways: made horizontal
        {{0, -1, 0}, {0, 1, 0}},                // straight down: straight up
        {{0.01f, -1, 0.01f}, {0, 1, 0}},        // horizontal part below 2^-10 squared
        {{0.04f, -1, 0}, {1, 0, 0}},            // 0.0016 >= 2^-10
    };
    for (auto& c : cases) {
        float n[3] = {c.in[0], c.in[1], c.in[2]};
        contact_upward_normal(n);
        EXPECT_NEAR(n[0], c.out[0], 1e-6f);
        EXPECT_NEAR(n[1], c.out[1], 1e-6f);
        EXPECT_NEAR(n[2], c.out[2], 1e-6f);
    }
}

TEST_F(ContactTest, WheelOnFlatGroundAndOnASlope)
{
    TestTerrain flat(3, 1.0f, [](float, float) { return 2.0f; });
    WheelContact w = wheel(4.3f, 2.0f + R + r - 0.1f, 5.6f);
    float p[3], n[3], depth;
    ASSERT_EQ(collide_wheel_terrain(flat.get(), &w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.1f, 1e-5f);
    EXPECT_NEAR(n[1], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1], 1.9f, 1e-5f);
    ASSERT_EQ(collide_wheel_terrain_first(flat.get(), &w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.1f, 1e-5f);

    // Buried deep below the face: pushed up by twice the rim radius.
    dBodySetPosition(w.body, 4.3f, 2.0f - 3.0f, 5.6f);
    ASSERT_EQ(collide_wheel_terrain(flat.get(), &w, p, n, &depth), 1);
    EXPECT_FLOAT_EQ(depth, 2 * R);
    EXPECT_EQ(n[1], 1.0f);

    dBodySetPosition(w.body, 4.3f, 2.0f + R + r + 0.01f, 5.6f);
    EXPECT_EQ(collide_wheel_terrain(flat.get(), &w, p, n, &depth), 0);
    EXPECT_EQ(collide_wheel_terrain_first(flat.get(), &w, p, n, &depth), 0);

    // A plane rising 0.5 per unit of z: the contact normal is the plane's.
    TestTerrain slope(3, 1.0f, [](float, float z) { return 0.5f * z; });
    dBodySetPosition(w.body, 8.2f, 0.5f * 8.1f + R, 8.1f);
    ASSERT_EQ(collide_wheel_terrain(slope.get(), &w, p, n, &depth), 1);
    float len = std::sqrt(1.25f);
    EXPECT_NEAR(n[0], 0.0f, 1e-5f);
    EXPECT_NEAR(n[1], 1.0f / len, 1e-5f);
    EXPECT_NEAR(n[2], -0.5f / len, 1e-5f);
}

TEST_F(ContactTest, GroundContinuesFlatPastTheFieldEdge)
{
    TestTerrain flat(3, 1.0f, [](float x, float z) { return x == 0 && z == 0 ? 1.0f : 0.0f; });
    WheelContact w = wheel(-20.0f, 1.0f + R + r - 0.2f, -30.0f);
    float p[3], n[3], depth;
    ASSERT_EQ(collide_wheel_terrain(flat.get(), &w, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.2f, 1e-5f);  // the corner sample's height, continued
    EXPECT_NEAR(n[1], 1.0f, 1e-6f);
}

TEST_F(ContactTest, NonFiniteWheelOrEmptyTerrainMakesNoContact)
{
    TestTerrain flat;
    const float bad[] = {NAN, INFINITY, -INFINITY, 3e38f};
    for (float v : bad) {
        WheelContact w = wheel(v, 0.5f, 4.0f);
        w.depth = 0.3f;
        EXPECT_EQ(collide_wheel_ground(flat.get(), &w, 1.0f), 0);
        EXPECT_EQ(w.depth, 0.0f);
        EXPECT_EQ(dBodyGetNumJoints(w.body), 0);
        const float c[3] = {4, v, 4};
        float p[3], n[3], depth;
        EXPECT_EQ(collide_sphere_terrain(flat.get(), c, 1.0f, p, n, &depth), 0);
    }
    Terrain empty{};
    WheelContact w = wheel(4.0f, 0.5f, 4.0f);
    EXPECT_EQ(collide_wheel_ground(&empty, &w, 1.0f), 0);

    // A sphere far wider than any part (a broken shape file) is refused, not searched
    // over millions of cells; a large but sane one is still found.
    const float c[3] = {8, 0.5f, 8};
    float p[3], n[3], depth;
    EXPECT_EQ(collide_sphere_terrain(flat.get(), c, 1e6f, p, n, &depth), 0);
    ASSERT_EQ(collide_sphere_terrain(flat.get(), c, 100.0f, p, n, &depth), 1);
    EXPECT_NEAR(depth, 99.5f, 1e-3f);
}

// The soft contact acts as a spring kp and damper kd: on a heavy wheel at rest the
// contact force is kp * depth, and an approach at 1 ft/s adds h kp + kd.
TEST_F(ContactTest, StiffnessAndDampingGrowWithTheCubeOfTheDepth)
{
    struct Case {
        float depth;
        float kp, kd;
    } cases[] = {
        {0.1f, 1648.0f, 262.1f},    // m = 0.3: 1000 + 24000 * 0.027, 200 + 2300 * 0.027
        {0.5f, 25000.0f, 2500.0f},  // full depth and beyond
    };
    TestTerrain flat;
    for (auto& c : cases) {
        SCOPED_TRACE(c.depth);
        // Depth up to r: the tyre in the ground; beyond, the rim below it (depth d + r).
        float y = c.depth <= r ? R + r - c.depth : R - (c.depth - r);
        for (float approach : {0.0f, 1.0f}) {
            WheelContact w = wheel(5.0f, y, 5.0f, 0, -approach, 0);
            ASSERT_EQ(collide_wheel_ground(flat.get(), &w, 1.0f), 1);
            EXPECT_NEAR(w.depth, c.depth, 1e-5f);
            step();
            float h = static_cast<float>(g_physics_dt);
            float want = c.kp * c.depth + approach * (h * c.kp + c.kd);
            EXPECT_NEAR(w.feedback.f1[1], want, want * 2e-3f);
            dBodyDestroy(w.body);
        }
    }
}

// Sliding fast, a heavy wheel takes the full friction mu times the normal force.
TEST_F(ContactTest, FrictionFollowsTheGroundTypesCurve)
{
    TestTerrain flat;
    // Type 3 under tile (2, 1): points (1.2 at 10) and (0.5 at 40).
    flat.set_tile(2, 1, 3);
    flat.set_tile(0, 1, 3);
    Terrain* t = flat.get();
    t->friction_mu[3][0] = 1.2f;
    t->friction_speed[3][0] = 10.0f;
    t->friction_mu[3][1] = 0.5f;
    t->friction_speed[3][1] = 40.0f;
    struct Case {
        float x, z;  // a tile is two cells wide
        float speed;
        float scale;
        float mu;
    } cases[] = {
        {5.0f, 3.0f, 25.0f, 1.0f, 0.955f},  // u = (625 - 100) / (1600 - 100) = 0.35
        {5.0f, 3.0f, 5.0f, 1.0f, 1.2f},     // below the first point
        {5.0f, 3.0f, 60.0f, 1.0f, 0.5f},    // past the curve's end
        {5.0f, 3.0f, 25.0f, 0.5f, 0.4775f}, // the arcade scale
        {9.0f, 9.0f, 25.0f, 1.0f, 1.0f},    // the default curve: 1.0 at every speed
        {1.0f, 7.0f, 3.0f, 1.0f, 1.0f},
        {-3.0f, 3.0f, 25.0f, 1.0f, 0.955f},  // past the field's edge: the border tile (0, 1)
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z << " at " << c.speed);
        WheelContact w = wheel(c.x, R + r - 0.1f, c.z, c.speed, 0, 0);
        ASSERT_EQ(collide_wheel_ground(t, &w, c.scale), 1);
        EXPECT_NEAR(w.velocity[0], c.speed, 1e-4f);
        step();
        EXPECT_NEAR(w.feedback.f1[0] / w.feedback.f1[1], -c.mu, 2e-3f);
        dBodyDestroy(w.body);
    }
}

TEST_F(ContactTest, RollingResistanceFadesBelowOneFootPerSecond)
{
    TestTerrain flat;
    struct Case {
        float speed;
        float force;
    } cases[] = {
        {10.0f, 5.27f},          // 5 + (15 - 5) * 0.027 against the motion
        {0.5f, 0.5f * 5.27f},    // half the coefficient
        {0.0f, 0.0f},
    };
    for (auto& c : cases) {
        WheelContact w = wheel(5.0f, R + r - 0.1f, 5.0f, 0, 0, c.speed);
        ASSERT_EQ(collide_wheel_ground(flat.get(), &w, 1.0f), 1);
        const dReal* f = dBodyGetForce(w.body);
        EXPECT_NEAR(f[2], -c.force, 1e-4f);
        EXPECT_NEAR(f[0], 0.0f, 1e-6f);
        EXPECT_NEAR(f[1], 0.0f, 1e-6f);
        EXPECT_EQ(dBodyGetNumJoints(w.body), 1);
        dBodyDestroy(w.body);
        dJointGroupEmpty(g_contact_group);
    }
}

TEST_F(ContactTest, NoContactClearsTheDepthOnly)
{
    TestTerrain flat;
    WheelContact w = wheel(5.0f, 3.0f, 5.0f);
    w.depth = 0.25f;
    v3_set(w.point, 1, 2, 3);
    EXPECT_EQ(collide_wheel_ground(flat.get(), &w, 1.0f), 0);
    EXPECT_EQ(w.depth, 0.0f);
    EXPECT_EQ(w.point[1], 2.0f);
}

TEST_F(ContactTest, SphereContactsAndJoints)
{
    TestTerrain flat(3, 1.0f, [](float, float) { return 1.0f; });
    float p[3], n[3], depth;
    const float resting[3] = {3.5f, 1.75f, 4.5f};
    ASSERT_EQ(collide_sphere_terrain(flat.get(), resting, 1.0f, p, n, &depth), 1);
    EXPECT_NEAR(depth, 0.25f, 1e-5f);
    EXPECT_NEAR(n[1], 1.0f, 1e-6f);
    EXPECT_NEAR(p[1], 0.75f, 1e-5f);

    // Buried far below the ground: pushed up, never down, never NaN.
    const float buried[3] = {3.5f, -4.0f, 4.5f};
    ASSERT_EQ(collide_sphere_terrain(flat.get(), buried, 1.0f, p, n, &depth), 1);
    EXPECT_NEAR(depth, 6.0f, 1e-5f);
    EXPECT_NEAR(n[1], 1.0f, 1e-6f);
    EXPECT_TRUE(v3_finite(p));

    const float clear[3] = {3.5f, 2.5f, 4.5f};
    EXPECT_EQ(collide_sphere_terrain(flat.get(), clear, 1.0f, p, n, &depth), 0);

    const float axis[3] = {1, 0, 0};
    EXPECT_EQ(collide_sphere_ground_fdir(flat.get(), resting, 1.0f, 1.0f, 0.25f, axis, nullptr), 1);
    dBodyID b = dBodyCreate(g_ode_world);
    EXPECT_EQ(collide_sphere_ground_fdir(flat.get(), resting, 1.0f, 1.0f, 0.25f, axis, b), 1);
    EXPECT_EQ(collide_sphere_ground(flat.get(), resting, 1.0f, 1.0f, b), 1);
    EXPECT_EQ(dBodyGetNumJoints(b), 2);
    EXPECT_EQ(collide_sphere_ground(flat.get(), clear, 1.0f, 1.0f, b), 0);
}

TEST(SoftParams, ErpAndCfmOfOneTick)
{
    float erp, cfm;
    contact_soft_params(2500.0f, 250.0f, &erp, &cfm);
    float hk = 2500.0f / 128.0f;
    EXPECT_FLOAT_EQ(erp, hk / (hk + 250.0f));
    EXPECT_FLOAT_EQ(cfm, 1.0f / (hk + 250.0f));
}

}  // namespace

namespace {

// The searches against every footprint triangle tested by hand: the wheel's deepest
// contact, the first-hit search finding one exactly when some triangle touches, and
// the sphere's deepest contact, over random poses on rough ground.
TEST_F(ContactTest, SearchesAgreeWithEveryTriangleTested)
{
    TestTerrain rough(4, 0.75f, [](float x, float z) {
        return 1.5f * std::sin(x * 0.7f) * std::cos(z * 0.45f) + 0.4f * std::sin(3.1f * x + 1.7f * z);
    });
    Terrain* t = rough.get();
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    int wheel_hits = 0, sphere_hits = 0;
    for (int n = 0; n < 400; n++) {
        float x = 2 + 20 * u(rng), z = 2 + 20 * u(rng);
        float ground = terrain_height_at(t, x, z);
        float y = ground + (R + r) * (1.6f * u(rng) - 0.5f);  // from buried to clear
        WheelContact w = wheel(x, y, z);
        dMatrix3 rot;
        dRFromEulerAngles(rot, 0.8 * (u(rng) - 0.5), 6.3 * u(rng), 0.8 * (u(rng) - 0.5));
        dBodySetRotation(w.body, rot);
        float c[3] = {x, y, z}, a[3];
        dVector3 aw;
        dBodyVectorToWorld(w.body, 1, 0, 0, aw);
        v3_set(a, float(aw[0]), float(aw[1]), float(aw[2]));

        GeomContact best{}, best_sphere{};
        bool quick_touch = false;
        float e = R + r, sr = 0.5f + u(rng);
        for (int cz = int(std::floor((z - e) / t->cell)); cz <= int(std::ceil((z + e) / t->cell)) - 1; cz++) {
            for (int cx = int(std::floor((x - e) / t->cell)); cx <= int(std::ceil((x + e) / t->cell)) - 1; cx++) {
                float tri[2][3][3];
                contact_cell_triangles(t, cx, cz, tri);
                for (auto& tr : tri) {
                    GeomContact g, q;
                    torus_triangle_depth(c, a, R, r, tr, &g);
                    torus_triangle_depth_quick(c, a, R, r, tr, &q);
                    if (g.depth > best.depth) best = g;
                    if (q.depth > 0) quick_touch = true;
                }
            }
        }
        for (int cz = int(std::floor((z - sr) / t->cell)); cz <= int(std::ceil((z + sr) / t->cell)) - 1; cz++) {
            for (int cx = int(std::floor((x - sr) / t->cell)); cx <= int(std::ceil((x + sr) / t->cell)) - 1; cx++) {
                float tri[2][3][3];
                contact_cell_triangles(t, cx, cz, tri);
                for (auto& tr : tri) {
                    GeomContact g;
                    sphere_triangle_depth(c, sr, tr, &g);
                    if (g.depth > best_sphere.depth) best_sphere = g;
                }
            }
        }
        float p[3], nrm[3], depth;
        int hit = collide_wheel_terrain(t, &w, p, nrm, &depth);
        ASSERT_EQ(hit, best.depth > 0 ? 1 : 0) << "pose " << n;
        if (hit) {
            wheel_hits++;
            EXPECT_EQ(depth, best.depth);
            EXPECT_EQ(p[0], best.point[0]);
            EXPECT_EQ(p[2], best.point[2]);
            contact_upward_normal(best.normal);
            EXPECT_EQ(nrm[1], best.normal[1]);
            EXPECT_GE(nrm[1], 0.0f);
        }
        EXPECT_EQ(collide_wheel_terrain_first(t, &w, p, nrm, &depth), quick_touch ? 1 : 0) << "pose " << n;
        int sphere = collide_sphere_terrain(t, c, sr, p, nrm, &depth);
        ASSERT_EQ(sphere, best_sphere.depth > 0 ? 1 : 0) << "pose " << n;
        if (sphere) {
            sphere_hits++;
            EXPECT_EQ(depth, best_sphere.depth);
        }
        dBodyDestroy(w.body);
    }
    // Both kinds of pose occur.
    EXPECT_GT(wheel_hits, 100);
    EXPECT_LT(wheel_hits, 390);
    EXPECT_GT(sphere_hits, 50);
}

}  // namespace

namespace {

// A lone wheel of a real bike's mass dropped nearly upright: it bounces, topples and
// ends lying on the ground, finite throughout, never sinking through.
TEST_F(ContactTest, DroppedWheelTopplesAndLiesOnTheGround)
{
    TestTerrain flat(4, 1.0f, [](float, float) { return 1.0f; });
    dBodyID b = dBodyCreate(g_ode_world);
    dMass m;
    dMassSetSphereTotal(&m, 0.5, R);
    dBodySetMass(b, &m);
    dBodySetPosition(b, 16, 1.0f + R + r + 0.5f, 16);
    dMatrix3 rot;
    dRFromAxisAndAngle(rot, 0, 0, 1, 0.05);
    dBodySetRotation(b, rot);
    dBodySetLinearVel(b, 0, 0, 3);
    dBodySetAngularVel(b, 1, 0, 0);
    WheelContact w{};
    w.body = b;
    v3_set(w.axle, 1, 0, 0);
    w.major_radius = R;
    w.minor_radius = r;
    int touching = 0;
    for (int tick = 0; tick < 8 * 128; tick++) {
        touching += collide_wheel_ground(flat.get(), &w, 1.0f);
        dWorldStep(g_ode_world, g_physics_dt);
        dJointGroupEmpty(g_contact_group);
        const dReal* p = dBodyGetPosition(b);
        ASSERT_TRUE(std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2])) << "tick " << tick;
        ASSERT_GT(p[1], 1.0f) << "tick " << tick;  // the centre never goes below the ground
        if (w.depth > 0) {
            ASSERT_GE(w.normal[1], 0.0f);
        }
    }
    EXPECT_GT(touching, 6 * 128);
    const dReal* p = dBodyGetPosition(b);
    EXPECT_LT(p[1], 1.0f + r);  // lying flat: the centre within a tube radius of the ground
    dVector3 axle;
    dBodyVectorToWorld(b, 1, 0, 0, axle);
    EXPECT_GT(std::fabs(axle[1]), 0.9);
}

}  // namespace
