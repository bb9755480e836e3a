// A whole bike's collisions: arcade grip on lean, the rider thrown by the ground or by an
// object, the statues found through the grid, and bike against bike (penalty forces on
// a second contact in a tick, the online test-only front end, the stamps).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/contact.h"
#include "bike/crash.h"
#include "bike/geom.h"
#include "bike/shape.h"
#include "bike/world.h"
#include "bike_fixture.h"
#include "terrain/deform.h"
#include "terrain/statue.h"
#include "test_terrain.h"

namespace {

struct Collide : ::testing::Test {
    BikeWorld world;
    TestTerrain ground{5, 2.0f};  // 128 ft, grip 1
    std::vector<Bike*> bikes;
    void SetUp() override
    {
        g_terrain = ground.get();
        g_tick = 50;
        // A ball of radius 1, grip 1, as a track object.
        world.put_home("ball.shp", "1\n0 0 0 1 1 5000 500\n");
    }
    void TearDown() override
    {
        for (Bike* b : bikes) bike_destroy(b);
        for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
        dyn_free(g_statues);
        statue_grid_free();
        for (auto& q : g_statue_query) dyn_free(q);
        g_terrain = &g_terrain_storage;
    }
    Bike* add(float x, float y, float z)
    {
        Bike* b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        bike_translate(b, x, y, z);
        bikes.push_back(b);
        return b;
    }
    static bool forces_clear(const Bike* b)
    {
        for (dBodyID body : b->body) {
            const dReal* f = dBodyGetForce(body);
            if (f[0] != 0 || f[1] != 0 || f[2] != 0) return false;
        }
        return true;
    }
};

TEST_F(Collide, ArcadeGripFadesWithTheLean)
{
    // The front tyre slides sideways; its contact force's tangential part over its
    // normal part is the grip it is given.
    // The front wheel alone, taken off its fork and made immovable: sliding sideways it
    // feels exactly the friction the contact is given, mu times the normal force.
    auto grip = [&](float lean, int arcade) {
        Bike* b = add(0, 0, 0);
        b->flags = static_cast<uint8_t>(arcade ? BIKE_FLAG_ARCADE : 0);
        bike_reset(b);
        bike_rotate(b, 0, 0, 1, lean);
        bike_translate(b, 64, 3, 64);
        dBodyID wheel = b->body[BODY_FRONT_WHEEL];
        dJointDisable(b->joint[JOINT_FRONT_AXLE]);
        dMass m;
        dMassSetSphereTotal(&m, 1e6, 1);
        dBodySetMass(wheel, &m);
        dBodySetGravityMode(wheel, 0);
        const dReal* w = dBodyGetPosition(wheel);
        // Its tyre a tenth of a foot into the ground.
        float lowest = b->front_contact.major_radius * std::cos(lean) + b->front_contact.minor_radius;
        dBodySetPosition(wheel, w[0], lowest - 0.1f, w[2]);
        dBodySetLinearVel(wheel, 5, 0, 0);
        bike_collide_terrain(b);
        EXPECT_GT(b->front_contact.depth, 0.05f);
        dWorldStep(g_ode_world, g_physics_dt);
        dJointGroupEmpty(g_contact_group);
        const dReal* f = b->front_contact.feedback.f1;
        float force[3] = {static_cast<float>(f[0]), static_cast<float>(f[1]), static_cast<float>(f[2])}, t[3];
        float normal = v3_dot(force, b->front_contact.normal);
        v3_add_scaled(force, b->front_contact.normal, -normal, t);
        bike_destroy(b);
        bikes.pop_back();
        return v3_length(t) / normal;
    };
    const float pi = 3.14159265f;
    struct Case {
        float lean, scale;
    } cases[] = {{0, 1}, {pi / 8, 0.8125f}, {-pi / 8, 0.8125f}, {pi / 4, 0.625f}, {1.0f, 0.625f}};
    for (const Case& c : cases) {
        float plain = grip(c.lean, 0);
        EXPECT_NEAR(plain, 1.0f, 0.01f) << c.lean;  // sliding: the whole grip of mu = 1
        EXPECT_NEAR(grip(c.lean, 1), c.scale, 0.01f) << c.lean;
    }
}

TEST_F(Collide, RiderOnTheGroundUpsideDownAndFastIsThrownOnce)
{
    struct Case {
        const char* what;
        bool upside_down;
        float speed;
        float timer;
        bool thrown;
    } cases[] = {
        {"upside down at 6 ft/s", true, 6, 0, true},
        {"upside down at 4 ft/s", true, 4, 0, false},
        {"upright at 6 ft/s", false, 6, 0, false},
        {"upside down but protected", true, 6, -10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* b = add(64, 3, 64);
        dBodyID rider = b->body[BODY_RIDER];
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 0, 1, c.upside_down ? 3.14159265f : 0.0f);
        dBodySetRotation(rider, r);
        dBodySetPosition(rider, 64, 0.5, 64);  // lying in the dirt
        dBodySetLinearVel(rider, c.speed, 0, 0);
        b->collision_timer = c.timer;
        EXPECT_NE(bike_collide_terrain(b), 0);
        dJointGroupEmpty(g_contact_group);
        EXPECT_EQ(b->crash_timer, c.thrown ? BIKE_CRASH_TICKS : 0);
        // A bike lying on its rider counts as stopped.
        EXPECT_EQ(b->stopped, 1);
        if (c.thrown) {
            b->crash_timer = 300;
            bike_collide_terrain(b);
            dJointGroupEmpty(g_contact_group);
            EXPECT_EQ(b->crash_timer, 300);  // once: a running crash is not restarted
        }
        bike_destroy(b);
        bikes.pop_back();
    }
}

TEST_F(Collide, HittingAnObjectFasterThanTwentyFeetASecondThrowsTheRider)
{
    Shape* ball = shape_get("@ball.shp");
    ASSERT_NE(ball, nullptr);
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    struct Case {
        float rider_speed, object_speed;  // along x
        bool moving_object;
        bool thrown;
    } cases[] = {
        {21, 0, false, true},
        {20, 0, false, false},  // strictly above 400 (ft/s)^2
        {25, 10, true, false},  // 15 ft/s against an object going the same way
        {35, 10, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rider_speed);
        Bike* b = add(64, 3, 64);
        float at[3];
        body_position(b->body[BODY_RIDER], at);
        at[0] += 1.0f;  // into the rider's chest
        dBodyID object = nullptr;
        if (c.moving_object) {
            object = dBodyCreate(g_ode_world);
            dMass m;
            dMassSetSphereTotal(&m, 5, 1);
            dBodySetMass(object, &m);
            dBodySetPosition(object, at[0], at[1], at[2]);
            dBodySetLinearVel(object, c.object_speed, 0, 0);
        }
        dBodySetLinearVel(b->body[BODY_RIDER], c.rider_speed, 0, 0);
        int bits = bike_collide_object(b, ball, object, at, identity);
        dJointGroupEmpty(g_contact_group);
        EXPECT_TRUE(bits & BIKE_PART_RIDER);
        EXPECT_EQ(b->crash_timer, c.thrown ? BIKE_CRASH_TICKS : 0);
        if (object) dBodyDestroy(object);
        bike_destroy(b);
        bikes.pop_back();
    }
    free(ball);
}

TEST_F(Collide, StatuesAreFoundThroughTheGridCellsAroundTheFrame)
{
    // Beside a cell boundary of the grid (cells are 12 ft here), so the square of 6 ft
    // round the frame covers two cells.
    Bike* b = add(62, 0, 64);
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    // Three balls on the bike's frame; the grid lists them in cells of its own choosing.
    for (int i = 0; i < 4; i++) {
        Statue s{};
        s.shape = shape_get("@ball.shp");
        s.x = p[0];
        s.y = p[1];
        s.z = p[2];
        s.orient[0] = s.orient[4] = s.orient[8] = 1;
        s.last_contact_tick = -1;
        dyn_push(g_statues, s);
    }
    int cx = statue_grid_coord(p[0]), cz = statue_grid_coord(p[2]);
    int near_x = statue_grid_coord(p[0] + 6);
    ASSERT_EQ(near_x, cx + 1);
    auto cell = [](int x, int z) -> DynArray<int>& { return g_statue_grid[z * STATUE_GRID_SIDE + x]; };
    dyn_push(cell(cx, cz), 0);      // where the bike is
    dyn_push(cell(cx, cz), 2);      // in both covered cells
    dyn_push(cell(near_x, cz), 2);
    dyn_push(cell(near_x, cz), 3);  // the neighbouring covered cell only
    int far = (cx + 4) % STATUE_GRID_SIDE;
    dyn_push(cell(far, (cz + 4) % STATUE_GRID_SIDE), 1);  // far away in the grid
    g_tick = 1234;
    statue_collide_bike(b);
    dJointGroupEmpty(g_contact_group);
    EXPECT_EQ(g_statues.items[0].last_contact_tick, 1234);
    EXPECT_EQ(g_statues.items[2].last_contact_tick, 1234);
    EXPECT_EQ(g_statues.items[3].last_contact_tick, 1234);
    // Touching, but listed nowhere near: never tried.
    EXPECT_EQ(g_statues.items[1].last_contact_tick, -1);
    // The candidates of the covered cells: each once, in ascending order.
    bool found = false;
    for (const DynArray<int>& q : g_statue_query) {
        std::vector<int> got(q.items, q.items + q.count);
        if (got == std::vector<int>{0, 2, 3}) found = true;
    }
    EXPECT_TRUE(found);
    // Covered but out of the bike's reach: not tried either.
    g_statues.items[3].x += 50;
    g_statues.items[3].last_contact_tick = -1;
    statue_collide_bike(b);
    dJointGroupEmpty(g_contact_group);
    EXPECT_EQ(g_statues.items[3].last_contact_tick, -1);
}

TEST_F(Collide, ASecondBikeContactInATickPushesWithForcesAndBothAreStamped)
{
    Bike* a = add(60, 0.2f, 60);
    Bike* b = add(61, 0.2f, 60);  // a foot to the side: the two overlap all along
    Bike* c = add(59, 0.2f, 60);
    for (Bike* k : bikes) k->line_serials[2] = 9;
    g_tick = 700;
    int hits = bike_collide_bikes(a, b, 0);
    EXPECT_NE(hits, 0);
    // Contact joints: nothing pushed yet.
    EXPECT_TRUE(forces_clear(a) && forces_clear(b));
    EXPECT_EQ(a->bike_contact_tick, 700);
    EXPECT_EQ(b->bike_contact_tick, 700);
    EXPECT_EQ(a->line_serials[2], 0);
    EXPECT_EQ(b->line_serials[2], 0);
    EXPECT_EQ(c->line_serials[2], 9);
    // a has had its contact this tick: against c it pushes with penalty forces.
    EXPECT_NE(bike_collide_bikes(c, a, 0), 0);
    EXPECT_FALSE(forces_clear(a));
    EXPECT_FALSE(forces_clear(c));
    dJointGroupEmpty(g_contact_group);
    // Bikes far apart do not touch and are not stamped.
    Bike* d = add(10, 0.2f, 10);
    EXPECT_EQ(bike_collide_bikes(a, d, 0), 0);
    EXPECT_EQ(d->bike_contact_tick, -1);
}

// A crowd's pairs tried together give what every pair tried in turn gives: the same
// contacts in the same order, so the world moves both crowds to the same bits; a bike
// whose frame is lost to NaN is still tried against every other.
TEST_F(Collide, ACrowdsPairsAreEveryPairInTurn)
{
    struct Outcome {
        std::vector<int> ticks, joints;
        std::vector<double> bodies;
        bool operator==(const Outcome&) const = default;
    };
    auto ride = [&](bool together, int lost) {
        // 24 bikes over 40 by 12 ft, many overlapping, some far beyond each other's reach
        // along x.
        unsigned seed = 12345;
        auto next = [&seed](int range) {
            seed = seed * 1103515245u + 12345u;
            return static_cast<float>((seed >> 8) % static_cast<unsigned>(range));
        };
        for (int i = 0; i < 24; i++) add(40 + next(400) / 10.0f, 0.2f + next(20) / 10.0f, 60 + next(120) / 10.0f);
        if (lost >= 0) {
            const double nan = std::nan("");
            dBodySetPosition(bikes[lost]->body[BODY_FRAME], nan, nan, nan);
        }
        g_tick = 900;
        int n = static_cast<int>(bikes.size());
        if (together) {
            bike_collide_pairs(bikes.data(), n);
        } else {
            for (int i = 0; i < n; i++)
                for (int j = i + 1; j < n; j++) bike_collide_bikes(bikes[i], bikes[j], 0);
        }
        Outcome o;
        for (Bike* b : bikes) {
            o.ticks.push_back(b->bike_contact_tick);
            for (dBodyID body : b->body) o.joints.push_back(dBodyGetNumJoints(body));
        }
        if (lost < 0) {
            dWorldStep(g_ode_world, g_physics_dt);
            for (Bike* b : bikes)
                for (dBodyID body : b->body) {
                    const dReal* q = dBodyGetPosition(body);
                    o.bodies.insert(o.bodies.end(), q, q + 3);
                }
        }
        dJointGroupEmpty(g_contact_group);
        for (Bike* b : bikes) bike_destroy(b);
        bikes.clear();
        return o;
    };
    for (int lost : {-1, 5}) {
        SCOPED_TRACE(lost);
        Outcome together = ride(true, lost), in_turn = ride(false, lost);
        int touched = static_cast<int>(std::count(in_turn.ticks.begin(), in_turn.ticks.end(), 900));
        EXPECT_GT(touched, 12);
        EXPECT_LT(touched, 24);  // and some alone
        EXPECT_TRUE(together == in_turn);
    }
}

TEST_F(Collide, OnlineARemoteFrontEndOnlyTestsAgainstTheOwnRear)
{
    dWorldSetGravity(g_ode_world, 0, 0, 0);
    const BikeInfo& in = bikeinfo_find("crf450(2011)")[0];
    // The remote bike right behind the own one: its front tyre 0.3 ft into the own rear
    // tyre, and nothing else of the two bikes near.
    float reach = in.front_wheel.major_radius + in.front_wheel.minor_radius + in.rear_wheel.major_radius + in.rear_wheel.minor_radius;
    float gap = in.rear_wheel.position[2] - in.front_wheel.position[2] + reach - 0.3f;
    struct Case {
        bool online;
        bool own_is_front;  // the own bike is the one in front
        bool pushed;
    } cases[] = {
        {true, true, false},   // the remote front end cannot push the own rear
        {false, true, true},   // offline both push
        {true, false, true},   // the own front end does push a remote rear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.online << c.own_is_front);
        Bike* front = add(64, 5, 64);
        Bike* back = add(64, 5, 64 + gap);
        Bike* own = c.own_is_front ? front : back;
        Bike* remote = c.own_is_front ? back : front;
        EXPECT_EQ(bike_collide_bikes(own, remote, c.online), c.own_is_front ? BIKE_PART_FRONT_WHEEL : BIKE_PART_REAR_WHEEL);
        dWorldStep(g_ode_world, g_physics_dt);
        dJointGroupEmpty(g_contact_group);
        float v = static_cast<float>(std::fabs(dBodyGetLinearVel(front->body[BODY_REAR_WHEEL])[2]) +
                                     std::fabs(dBodyGetLinearVel(back->body[BODY_FRONT_WHEEL])[2]));
        EXPECT_EQ(v > 1e-3f, c.pushed) << v;
        for (Bike* k : bikes) bike_destroy(k);
        bikes.clear();
    }
    EXPECT_EQ(bike_collide_none(), 0);
}

}  // namespace
