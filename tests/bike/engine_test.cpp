// The drivetrain: the torque curves and the wheelie cut, where a free engine settles,
// the automatic clutch band and engine braking, the automatic shift rules, and the
// brakes with antilock and the no-stoppie rule.
#include <gtest/gtest.h>
#include <cmath>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/engine.h"
#include "bike_fixture.h"
#include "terrain/deform.h"

namespace {

constexpr float RPM = 9.549296f;  // rpm per rad/s

struct Drivetrain : ::testing::Test {
    BikeWorld world;
    Bike* b = nullptr;
    void SetUp() override
    {
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        g_tick = 0;
    }
    void TearDown() override { bike_destroy(b); }

    void set_rpm(float rpm) { b->engine_speed = rpm / RPM; }
    float reduction() const { return b->info.gear_ratio[b->gear] * b->info.primary_ratio * b->final_drive; }
    // Torque the last drivetrain step put on the rear wheel about its axle (the wheel is
    // unrotated, so its axle is world x).
    float wheel_torque() const { return static_cast<float>(dBodyGetTorque(b->body[BODY_REAR_WHEEL])[0]); }
    void clear_forces()
    {
        for (dBodyID body : b->body) dBodySetTorque(body, 0, 0, 0);
    }
    // The swingarm turned up by angle about its pivot (compressing the shock), the rear
    // wheel with it, spinning forward at rate relative to the swingarm.
    void load_rear(float angle, float rate)
    {
        const BikeInfo& in = b->info;
        dMatrix3 r;
        dRFromAxisAndAngle(r, 1, 0, 0, angle);
        for (int body : {BODY_SWINGARM, BODY_REAR_WHEEL}) {
            const float* home = body == BODY_SWINGARM ? in.swingarm_position : in.rear_wheel.position;
            float d[3] = {home[0] - in.pivot_position[0], home[1] - in.pivot_position[1], home[2] - in.pivot_position[2]};
            dBodySetPosition(b->body[body], in.pivot_position[0] + r[0] * d[0] + r[1] * d[1] + r[2] * d[2],
                             in.pivot_position[1] + r[4] * d[0] + r[5] * d[1] + r[6] * d[2],
                             in.pivot_position[2] + r[8] * d[0] + r[9] * d[1] + r[10] * d[2]);
            dBodySetRotation(b->body[body], r);
        }
        dBodySetAngularVel(b->body[BODY_REAR_WHEEL], -rate, 0, 0);
    }
};

TEST_F(Drivetrain, TorqueFollowsTheCurvesBetweenTheirPoints)
{
    b->flags = 0;
    struct Case {
        float rpm, throttle, torque;
    } cases[] = {
        {0, 1, 5},             // open curve's first point
        {0, 0, 2},             // closed curve's first point
        {-300, 0.5f, 3.5f},    // below 0 rpm the first points; half throttle halfway
        {6500, 1, 34.6f},      // the peak
        {6250, 1, 34.05f},     // halfway between 33.5 and 34.6
        {11750, 1, 10},        // halfway down from 20 to 0 at the 12000 rpm rev limit
        {6500, 0.5f, 14.8f},   // halfway between engine braking (-5) and the peak
        {30000, 0, -23},       // past 24500 rpm the last closed point
        {30000, 1, -34},       // and the last open one
    };
    for (const Case& c : cases) {
        set_rpm(c.rpm);
        b->throttle = c.throttle;
        EXPECT_NEAR(bike_get_engine_torque(b), c.torque, 1e-3f) << c.rpm << " rpm, throttle " << c.throttle;
        EXPECT_NEAR(bike_get_rpm(b), c.rpm, std::fabs(c.rpm) * 1e-6f + 1e-3f);
    }
}

TEST_F(Drivetrain, WheelieCutStopsDriveOnlyWhileTheFrontClimbs)
{
    struct Case {
        bool cut_flag, front_down, rear_down;
        float pitch_rate;  // rad/s about the frame's x, nose up positive
        float rpm;
        bool cut;
    } cases[] = {
        {true, false, true, 0.0f, 6500, true},      // a wheelie: drive cut
        {true, false, true, 1.0f, 6500, true},      // and climbing
        {true, false, true, -0.5f, 6500, false},    // the nose already comes down
        {true, true, true, 0.0f, 6500, false},      // both wheels down
        {true, false, false, 0.0f, 6500, false},    // in the air
        {false, false, true, 0.0f, 6500, false},    // Stop Wheelies off
        {true, false, true, 0.0f, 20000, false},    // engine braking stays
    };
    for (const Case& c : cases) {
        b->flags = c.cut_flag ? BIKE_FLAG_STOP_WHEELIES_CUT : 0;
        b->front_contact.depth = c.front_down ? 0.1f : 0.0f;
        b->rear_contact.depth = c.rear_down ? 0.1f : 0.0f;
        dBodySetAngularVel(b->body[BODY_FRAME], c.pitch_rate, 0, 0);
        set_rpm(c.rpm);
        b->throttle = 1;
        float curve = b->info.open_torque[static_cast<int>(c.rpm / 500)];
        float want = c.cut ? std::fmin(curve, 0.0f) : curve;
        EXPECT_NEAR(bike_get_engine_torque(b), want, 1e-3f) << c.front_down << c.rear_down << " " << c.pitch_rate << " " << c.rpm;
    }
}

TEST_F(Drivetrain, FreeEngineSettlesWhereItsCurveCrossesZero)
{
    // Clutch out, so the engine turns its own inertia alone: it revs until its torque is
    // spent. There is no limiter: the open curve reaches 0 at the 12000 rpm rev limit,
    // and the closed curve at 1500 rpm, where the engine idles.
    struct Case {
        float throttle, settle_rpm;
    } cases[] = {{1, 12000}, {0, 1500}};
    for (const Case& c : cases) {
        b->engine_speed = 0;
        for (int t = 0; t < 4 * 128; t++) {
            bike_set_clutch(b, 0);
            b->throttle = c.throttle;
            bike_drivetrain_step(b);
        }
        EXPECT_NEAR(bike_get_rpm(b), c.settle_rpm, 20.0f) << c.throttle;
        EXPECT_NEAR(wheel_torque(), 0.0f, 1e-6f);
    }
}

TEST_F(Drivetrain, AutoClutchLetsInOverTwoThousandRpmButEngineBrakingUsesTheLever)
{
    b->info.clutch_damping = 0;  // the spring alone
    struct Case {
        float rpm;
        float windup;  // clutch spring angle ahead of the rear axle
        float engagement;
    } cases[] = {
        {4000, 0.1f, 0.0f},   // below the band: the clutch slips free
        {6000, 0.1f, 0.5f},   // halfway up the band from 5000 to 7000
        {7000, 0.1f, 1.0f},
        {9000, 0.1f, 1.0f},
        {4000, -0.1f, 1.0f},  // on the overrun the lever decides
    };
    for (const Case& c : cases) {
        clear_forces();
        set_rpm(c.rpm);
        b->throttle = 0;
        bike_set_clutch(b, 1);
        b->clutch_windup = c.windup;
        bike_drivetrain_step(b);
        // Transmitted: e^2 times the spring's torque, back against the wheel's roll.
        float spring = b->info.clutch_stiffness * c.windup;
        EXPECT_NEAR(wheel_torque(), -c.engagement * c.engagement * spring, std::fabs(spring) * 1e-4f) << c.rpm << " rpm";
    }
}

TEST_F(Drivetrain, AutomaticShiftingOnlyOnALoadedRollingRearWheelEveryThirtySecondTick)
{
    struct Case {
        const char* what;
        bool auto_shift;
        float pivot;         // swingarm angle
        int tick;
        float depth;         // rear contact
        float slide;         // contact-point speed, ft/s
        int gear;
        float engine_rpm;    // what the rear wheel's speed turns the engine at
        int want;
    } cases[] = {
        {"up", true, -0.05f, 64, 0.1f, 0, 0, 11000, 1},
        {"between shifts", true, -0.05f, 65, 0.1f, 0, 0, 11000, 0},
        {"sliding", true, -0.05f, 64, 0.1f, 3, 0, 11000, 0},
        {"in the air", true, -0.05f, 64, 0.0f, 3, 0, 11000, 1},
        {"rear unloaded", true, 0.0f, 64, 0.1f, 0, 0, 11000, 0},
        {"down", true, -0.05f, 64, 0.1f, 0, 2, 5000, 1},
        {"in between", true, -0.05f, 64, 0.1f, 0, 2, 8000, 2},
        {"no sixth gear", true, -0.05f, 64, 0.1f, 0, 4, 11000, 4},
        {"off", false, -0.05f, 64, 0.1f, 0, 0, 11000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bike_set_auto_shift(b, c.auto_shift);
        b->gear = c.gear;
        load_rear(c.pivot, c.engine_rpm / RPM / reduction());
        ASSERT_NEAR(dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]), c.pivot, 1e-4);
        b->rear_contact.depth = c.depth;
        b->rear_contact.velocity[0] = c.slide;
        g_tick = c.tick;
        set_rpm(c.engine_rpm);
        bike_drivetrain_step(b);
        EXPECT_EQ(b->gear, c.want);
    }
}

TEST_F(Drivetrain, BrakesHoldTheAxlesUnlessATyreSlidesOrOnlyTheFrontIsDown)
{
    struct Case {
        const char* what;
        uint8_t flags;
        float front_depth, front_slide, rear_depth, rear_slide;
        float front, rear;  // expected torque limits at full levers
    } cases[] = {
        {"rolling", BIKE_FLAG_FRONT_ANTILOCK, 0.1f, 1, 0.1f, 1, 250, 250},
        {"front slides", BIKE_FLAG_FRONT_ANTILOCK, 0.1f, 3, 0.1f, 3, 0, 250},
        {"front slides, no antilock", 0, 0.1f, 3, 0.1f, 3, 250, 250},
        {"rear slides, rear antilock", BIKE_FLAG_REAR_ANTILOCK, 0.1f, 3, 0.1f, 3, 250, 0},
        {"front in the air slides", BIKE_FLAG_FRONT_ANTILOCK, 0.0f, 3, 0.1f, 0, 250, 250},
        {"stoppie", BIKE_FLAG_STOP_WHEELIES_FRONT, 0.1f, 0, 0.0f, 0, 0, 250},
        {"stoppie allowed", 0, 0.1f, 0, 0.0f, 0, 250, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->flags = c.flags;
        b->front_contact.depth = c.front_depth;
        b->front_contact.velocity[2] = c.front_slide;
        b->rear_contact.depth = c.rear_depth;
        b->rear_contact.velocity[2] = c.rear_slide;
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        bike_drivetrain_step(b);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(b->joint[JOINT_FRONT_AXLE], dParamFMax), c.front);
        EXPECT_FLOAT_EQ(dJointGetHingeParam(b->joint[JOINT_REAR_AXLE], dParamFMax), c.rear);
        EXPECT_EQ(dJointGetHingeParam(b->joint[JOINT_FRONT_AXLE], dParamVel), 0);
    }
    // Half a lever, half the torque.
    b->flags = 0;
    bike_set_front_brake(b, 0.5f);
    bike_drivetrain_step(b);
    EXPECT_FLOAT_EQ(dJointGetHingeParam(b->joint[JOINT_FRONT_AXLE], dParamFMax), 125);
}

}  // namespace
