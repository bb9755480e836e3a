// The bike step's helpers and rules: lean angle, the push toward a velocity, the slack
// springs, the steering helpers, the stopped flag, the dab aid, no steering while
// crashed, the landing factor, and a suspension that sags off both stops.
#include <gtest/gtest.h>
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "bike_fixture.h"
#include "test_terrain.h"
#include "tick_driver.h"

namespace {

constexpr float PI = 3.14159265f;

struct StepWorld : ::testing::Test {
    BikeWorld world;
    dBodyID free_body(float x, float y, float z)
    {
        dBodyID b = dBodyCreate(g_ode_world);
        dMass m;
        dMassSetSphereTotal(&m, 1, 1);
        dBodySetMass(b, &m);
        dBodySetGravityMode(b, 0);
        dBodySetPosition(b, x, y, z);
        return b;
    }
};

TEST_F(StepWorld, LeanAngleIsTheRollWhateverTheHeadingAndPitch)
{
    struct Case {
        float heading, pitch, roll;
    } cases[] = {
        {0, 0, 0}, {0, 0, 0.3f}, {0, 0, -0.3f}, {1.2f, 0, 0.5f}, {-2.5f, 0, -1.0f}, {0.7f, 0.5f, 0.2f}, {0, -0.4f, -0.6f}, {0, 0, PI / 2},
    };
    dBodyID b = free_body(0, 0, 0);
    for (const Case& c : cases) {
        // Turn by heading about y, raise the nose by pitch, then roll about the body's own
        // back axis: a roll to the left (top toward -x) is positive.
        dMatrix3 h, p, r, hp, all;
        dRFromAxisAndAngle(h, 0, 1, 0, c.heading);
        dRFromAxisAndAngle(p, 1, 0, 0, c.pitch);
        dRFromAxisAndAngle(r, 0, 0, 1, c.roll);
        dMultiply0_333(hp, h, p);
        dMultiply0_333(all, hp, r);
        dBodySetRotation(b, all);
        EXPECT_NEAR(body_lean_angle(b), c.roll, 1e-4f) << c.heading << " " << c.pitch << " " << c.roll;
    }
}

TEST_F(StepWorld, PushTowardAVelocityIsHorizontalAndFadesIn)
{
    struct Case {
        float v[3];
        float force_x, force_z;  // with strength 1000 toward rest
    } cases[] = {
        {{0.2f, 0, 0}, 0, 0},                   // within 1/4 ft/s: nothing
        {{0, 9, 0}, 0, 0},                      // straight up: no horizontal push
        {{10, 0, 0}, -1000, 0},                 // far off: the full strength against it
        {{0, 0, -6}, 0, 1000},
        {{0.5f, 0, 0}, -200, 0},                // fading in: 0.8 (0.5 - 0.25) of it
    };
    const float rest[3] = {0, 0, 0};
    for (const Case& c : cases) {
        dBodyID b = free_body(0, 0, 0);
        dBodySetLinearVel(b, c.v[0], c.v[1], c.v[2]);
        body_push_to_velocity(b, 1000, rest);
        const dReal* f = dBodyGetForce(b);
        EXPECT_NEAR(f[0], c.force_x, 1e-2);
        EXPECT_NEAR(f[1], 0, 1e-6);
        EXPECT_NEAR(f[2], c.force_z, 1e-2);
        dBodyDestroy(b);
    }
}

TEST_F(StepWorld, SpringPointsPullOnlyBeyondTheirSlack)
{
    struct Case {
        float slack;
        bool pulls;
    } cases[] = {{4, false}, {2, true}, {0, true}};
    const float origin[3] = {0, 0, 0};
    for (const Case& c : cases) {
        dBodyID a = free_body(0, 0, 0), b = free_body(3, 0, 0);
        bike_spring_points(a, origin, b, origin, c.slack);
        dWorldStep(g_ode_world, g_physics_dt);
        dJointGroupEmpty(g_contact_group);
        float va = static_cast<float>(dBodyGetLinearVel(a)[0]), vb = static_cast<float>(dBodyGetLinearVel(b)[0]);
        if (c.pulls) {
            EXPECT_GT(va, 0.01f) << c.slack;
            EXPECT_LT(vb, -0.01f) << c.slack;
            EXPECT_NEAR(va, -vb, 1e-4f);  // equal and opposite on equal masses
        } else {
            EXPECT_EQ(va, 0.0f);
            EXPECT_EQ(vb, 0.0f);
        }
        dBodyDestroy(a);
        dBodyDestroy(b);
    }
}

struct StepBike : StepWorld {
    TestTerrain flat{6, 2.0f};
    Bike* b = nullptr;
    void SetUp() override
    {
        g_terrain = flat.get();
        g_tick = 0;
        g_drop_tick = 0;
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        tick_place(b, 64, 64, 0);
    }
    void TearDown() override
    {
        bike_destroy(b);
        g_terrain = &g_terrain_storage;
    }
    void ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            bike_set_sit_dab(b, 1);
            tick_run(&b, 1);
        }
    }
};

TEST_F(StepBike, SteeringHelpersPointTheWheelAlongItsMotion)
{
    // The wheel's own motion, in the fork's frame: straight on, then off to the side.
    // About the raked steering axis (rake r from the vertical) a turn of the bars by t
    // turns the wheel's track by atan(tan t cos r), so the bars follow the motion at
    // atan2(side, ahead cos r); a turn to the left is positive.
    const BikeInfo& in = b->info;
    float rake = std::atan2(in.head_position[2] - in.fork_lower_position[2], in.head_position[1] - in.fork_lower_position[1]);
    struct Case {
        float vx, vz;
        bool moving;
    } cases[] = {{0, -20, true}, {20, -20, true}, {-10, -17.3205f, true}, {0.5f, -0.5f, false}};
    for (const Case& c : cases) {
        dBodySetLinearVel(b->body[BODY_FRONT_WHEEL], c.vx, 0, c.vz);
        float want = c.moving ? -std::atan2(c.vx, -c.vz * std::cos(rake)) : 0.0f;
        EXPECT_NEAR(bike_steer_along_velocity(b), want, 1e-3f) << c.vx << " " << c.vz;
    }
    // At the steering angle it is asked for, the controller rests; toward a target it
    // drives the fork that way, saturating at 2/3.
    EXPECT_EQ(bike_steer_controller(b, 0.0f), 0.0f);
    EXPECT_EQ(bike_steer_controller(b, 0.02f), 0.0f);  // within its 1/32 rad dead band
    EXPECT_GT(bike_steer_controller(b, 0.1f), 0.0f);
    EXPECT_LT(bike_steer_controller(b, -0.1f), 0.0f);
    EXPECT_FLOAT_EQ(bike_steer_controller(b, 1.0f), 2.0f / 3.0f);
}

TEST_F(StepBike, StoppedOnlyFromTwoSecondsAfterTheDropAndThenForGood)
{
    g_drop_tick = 1000;
    struct Case {
        int tick;
        float speed;
        int stopped;
    } cases[] = {
        {1000 + 128, 0, 0},  // one second after the drop: not yet
        {1000 + 256, 0, 0},  // exactly two seconds: not yet
        {1000 + 300, 0, 1},  // after that, standing still: stopped
        {1000 + 400, 20, 1}, // and it stays set when the bike rides on
    };
    for (const Case& c : cases) {
        g_tick = c.tick;
        tick_launch(b, c.speed);
        bike_step(b, 1);
        EXPECT_EQ(b->stopped, c.stopped) << c.tick;
        dJointGroupEmpty(g_contact_group);
    }
    // A bike driven by records gets no forces at all, yet its flag is kept.
    b->stopped = 0;
    g_tick = 2000;
    tick_launch(b, 0);
    dBodyAddForce(b->body[BODY_RIDER], 10, 0, 0);
    bike_step(b, 0);
    EXPECT_EQ(b->stopped, 1);
    for (dBodyID body : b->body) {
        const dReal* f = dBodyGetForce(body);
        EXPECT_EQ(f[0] * f[0] + f[1] * f[1] + f[2] * f[2], 0);
    }
}

TEST_F(StepBike, DabAidHoldsASlowBikeForThisStepOnly)
{
    ticks(128);
    bike_set_dab_when_stopped(b, 1);
    struct Case {
        float speed, throttle;
        bool held;
    } cases[] = {{3, 0, true}, {3, 0.5f, false}, {8, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        tick_launch(b, c.speed);
        bike_set_throttle(b, c.throttle);
        bike_set_clutch(b, 1);
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
        bike_collide_terrain(b);
        for (dBodyID body : b->body) dBodySetForce(body, 0, 0, 0);
        bike_step(b, 1);
        float fmax = c.held ? b->front_brake_torque : 0.0f;
        EXPECT_FLOAT_EQ(dJointGetHingeParam(b->joint[JOINT_FRONT_AXLE], dParamFMax), fmax);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(b->joint[JOINT_REAR_AXLE], dParamFMax), fmax);
        // The brake inputs are the rider's again after the step.
        EXPECT_EQ(b->front_brake, 0.0f);
        EXPECT_EQ(b->rear_brake, 0.0f);
        dJointGroupEmpty(g_contact_group);
    }
}

TEST_F(StepBike, NoSteeringTorqueWhileCrashed)
{
    ticks(64);
    float axis[3], a[3];
    v3_sub(b->info.head_position, b->info.fork_lower_position, axis);
    body_vector_to_world(b->body[BODY_FRAME], axis, a);
    struct Case {
        int crash_timer;
        bool steered;
    } cases[] = {{0, true}, {300, false}};
    for (const Case& c : cases) {
        tick_launch(b, 0);
        b->crash_timer = c.crash_timer;
        bike_set_steer(b, 1);
        for (dBodyID body : b->body) dBodySetTorque(body, 0, 0, 0);
        bike_step(b, 1);
        const dReal* t = dBodyGetTorque(b->body[BODY_FRONT_WHEEL]);
        float along = static_cast<float>(t[0] * a[0] + t[1] * a[1] + t[2] * a[2]);
        if (c.steered) {
            EXPECT_GT(std::fabs(along), 1.0f);
        } else {
            EXPECT_EQ(along, 0.0f);
        }
        dJointGroupEmpty(g_contact_group);
    }
}

TEST_F(StepBike, LandingDampingDecaysOverItsFalloff)
{
    ticks(64);
    struct Case {
        float falloff;
        int ticks_to_one;  // rolling ticks until the factor is back to 1
    } cases[] = {{0, 1}, {0.25f, 32}, {0.5f, 64}};
    for (const Case& c : cases) {
        bike_set_landing_damping_falloff(b, c.falloff);
        b->landing_factor = b->landing_damping_factor;  // as just after a jump
        tick_launch(b, 20);
        int n = 0;
        while (b->landing_factor > 1.0f && n < 200) {
            // Rolling on the ground: the front wheel touches and turns forward.
            b->front_contact.depth = 0.1f;
            tick_launch(b, 20);
            bike_step(b, 1);
            dJointGroupEmpty(g_contact_group);
            n++;
        }
        EXPECT_NEAR(n, c.ticks_to_one, 1) << c.falloff;
        // Off the ground the factor is the full landing factor again.
        b->front_contact.depth = 0;
        bike_step(b, 1);
        dJointGroupEmpty(g_contact_group);
        EXPECT_EQ(b->landing_factor, b->landing_damping_factor);
    }
}

TEST_F(StepBike, SuspensionSagsOffBothStopsAtRest)
{
    ticks(3 * 128);
    float fork = static_cast<float>(dJointGetSliderPosition(b->joint[JOINT_FORK_SLIDER]));
    float shock = static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]));
    // Below full extension by more than the 1/32 of travel over which the springs fade
    // in, and short of bottoming.
    EXPECT_LT(fork, -b->info.fork_travel / 32);
    EXPECT_GT(fork, -b->info.fork_travel * 0.9f);
    EXPECT_LT(shock, -b->info.shock_travel / 32);
    EXPECT_GT(shock, -b->info.shock_travel * 0.9f);
}

}  // namespace
