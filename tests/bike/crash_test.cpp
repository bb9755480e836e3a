// Crashing and righting: when a rider is thrown, the springs that bring him back, the
// righting aid, the point it turns toward, the balancing of joint reactions, and the
// moves of a whole bike (reset, translate, rotate, enable, disable, velocities kept).
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/crash.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "bike_fixture.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "test_terrain.h"

namespace {

constexpr float H = 1.0f / 128.0f;

struct Crash : ::testing::Test {
    BikeWorld world;
    TestTerrain ground{5, 2.0f};
    Bike* b = nullptr;
    void SetUp() override
    {
        g_terrain = ground.get();
        g_tick = 100;
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        bike_translate(b, 32, 0.2f, 32);
    }
    void TearDown() override
    {
        bike_destroy(b);
        gates_free();
        g_terrain = &g_terrain_storage;
    }
    void set_velocity(int body, float x, float y, float z) { dBodySetLinearVel(b->body[body], x, y, z); }
    void set_ring(float x, float y, float z)
    {
        for (auto& v : b->rider_velocity_ring) v3_set(v, x, y, z);
    }
    void clear_forces()
    {
        for (dBodyID body : b->body) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
    }
    void roll(float angle)
    {
        bike_reset(b);
        bike_rotate(b, 0, 0, 1, angle);
        bike_translate(b, 32, 0.2f, 32);
    }
};

TEST_F(Crash, ThrownBySpeedAgainstTheFrameOrByImpactUnlessProtected)
{
    struct Case {
        const char* what;
        float frame_v, rider_v;  // ft/s along x
        float ring_v;            // the rider's velocity four ticks ago
        float timer;             // collision timer
        bool thrown;
    } cases[] = {
        {"32 ft/s off the frame", 0, 32, 32, 0, true},
        {"30 ft/s off the frame", 0, 30, 30, 0, false},
        {"stopped by 45 ft/s in four ticks", 0, 0, 45, 0, true},   // 1440 ft/s^2
        {"stopped by 42 ft/s in four ticks", 0, 0, 42, 0, false},  // 1344 ft/s^2
        {"protected from a hit", 0, 32, 32, -1, false},
        {"blamed for a hit", 0, 32, 32, 100, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bike_reset(b);
        bike_translate(b, 32, 0.2f, 32);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) set_velocity(i, c.frame_v, 0, 0);
        set_velocity(BODY_RIDER, c.rider_v, 0, 0);
        set_ring(c.ring_v, 0, 0);
        b->collision_timer = c.timer;
        bike_crash_check(b);
        EXPECT_EQ(b->crash_timer, c.thrown ? BIKE_CRASH_TICKS : 0);
        EXPECT_EQ(dJointGetBody(b->joint[JOINT_RIDER_MOUNT], 0) == nullptr, c.thrown);
    }
    // Free fall is no impact: four ticks of gravity taken out leave nothing.
    bike_reset(b);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) set_velocity(i, 0, -40, 0);
    set_ring(0, -40 + 32 * 4 * H, 0);
    bike_crash_check(b);
    EXPECT_EQ(b->crash_timer, 0);
}

TEST_F(Crash, ThrownFeetStartWhereTheyWereWithTheRidersVelocity)
{
    b->foot_down = 0;
    float pegs[2][3];
    rider_feet_pose(b, pegs[0], nullptr, pegs[1], nullptr);
    dBodySetLinearVel(b->body[BODY_RIDER], 3, 4, 5);
    dBodySetAngularVel(b->body[BODY_RIDER], 0, 2, 0);
    bike_throw_off(b);
    for (int i = 0; i < 2; i++) {
        for (int k = 0; k < 3; k++) EXPECT_NEAR(b->foot_pos[i][k], pegs[i][k], 1e-5f);
        float v[3];
        body_point_velocity(b->body[BODY_RIDER], pegs[i], v);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(b->foot_vel[i][k], v[k], 1e-4f);
    }
    EXPECT_EQ(b->crash_timer, BIKE_CRASH_TICKS);
}

TEST_F(Crash, PoseSpringsTightenAsTheTimerRunsDown)
{
    // The rider 3 ft beside his seat, gravity off: the springs alone move him.
    dWorldSetGravity(g_ode_world, 0, 0, 0);
    struct Case {
        int timer;
        bool pulled;  // slack 5 ft at first, none from 128 down
    } cases[] = {{500, false}, {300, true}, {128, true}};
    for (const Case& c : cases) {
        bike_reset(b);
        bike_translate(b, 32, 0.2f, 32);
        dJointAttach(b->joint[JOINT_RIDER_MOUNT], nullptr, nullptr);
        const dReal* r = dBodyGetPosition(b->body[BODY_RIDER]);
        dBodySetPosition(b->body[BODY_RIDER], r[0] + 3, r[1], r[2]);
        b->crash_timer = c.timer;
        bike_crash_pose(b);
        dWorldStep(g_ode_world, g_physics_dt);
        dJointGroupEmpty(g_contact_group);
        float vx = static_cast<float>(dBodyGetLinearVel(b->body[BODY_RIDER])[0]);
        if (c.pulled) {
            EXPECT_LT(vx, -0.1f) << c.timer;
        } else {
            EXPECT_EQ(vx, 0.0f) << c.timer;
        }
    }
    // From 319 down the high-side foot heads back to its peg, at up to 4 ft/s.
    roll(-0.4f);  // leaning right: the left foot is the high one
    b->crash_timer = 319;
    v3_set(b->foot_pos[0], 0, 0, 0);
    v3_set(b->foot_pos[1], 0, 0, 0);
    v3_set(b->foot_vel[1], 0, 0, 0);
    bike_crash_pose(b);
    EXPECT_NEAR(v3_length(b->foot_vel[0]), 4.0f, 1e-4f);
    EXPECT_EQ(v3_length(b->foot_vel[1]), 0.0f);
    float target[3], peg[3] = {b->info.peg[0][0], b->info.peg[0][1] + 3, b->info.peg[0][2] + 1};
    body_point_to_world(b->body[BODY_FRAME], peg, target);
    EXPECT_GT(v3_dot(b->foot_vel[0], target) / v3_length(target), 3.99f);
}

TEST_F(Crash, JointReactionsBalanceOnTheFrameOnlyWhileEveryJointHoldsTwoBodies)
{
    struct Case {
        const char* what;
        int tick;
        int crash_timer;
        bool detached;
        bool applied;
    } cases[] = {
        {"riding", 100, 0, false, true},
        {"first ticks", 1, 0, false, false},
        {"crashed", 100, 5, false, false},
        {"mount let go", 100, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bike_reset(b);
        g_tick = c.tick;
        b->crash_timer = c.crash_timer;
        if (c.detached) dJointAttach(b->joint[JOINT_RIDER_MOUNT], nullptr, nullptr);
        // One joint reports an unbalanced pair: 1 lbf on its first body, 2 on its second,
        // both along y, and a torque of 3 on the first about z.
        std::memset(b->joint_feedback, 0, sizeof b->joint_feedback);
        dJointFeedback& fb = b->joint_feedback[JOINT_STEERING];
        fb.f1[1] = 1;
        fb.f2[1] = 2;
        fb.t1[2] = 3;
        clear_forces();
        bike_apply_joint_reactions(b);
        const dReal* f = dBodyGetForce(b->body[BODY_FRAME]);
        const dReal* t = dBodyGetTorque(b->body[BODY_FRAME]);
        if (!c.applied) {
            EXPECT_EQ(f[1], 0);
            EXPECT_EQ(t[2], 0);
            continue;
        }
        EXPECT_NEAR(f[1], -3, 1e-9);
        // About the frame: r x f of both bodies (fork upper and frame) plus the torque.
        const dReal* p0 = dBodyGetPosition(b->body[BODY_FRAME]);
        const dReal* p1 = dBodyGetPosition(b->body[BODY_FORK_UPPER]);
        double tz = (p1[0] - p0[0]) * 1 + 3;
        double tx = -(p1[2] - p0[2]) * 1;
        EXPECT_NEAR(t[2], -tz, 1e-6);
        EXPECT_NEAR(t[0], -tx, 1e-6);
    }
}

TEST_F(Crash, RightingAidLiftsASlowTippedBikeUpright)
{
    const float pi = 3.14159265f;
    // Near upright both the roll rate it aims for and its torque fade with the lean, and
    // at rest it allows no lean at all, so the push fades a third time over 1/4 rad.
    const float small = 0.05f, faded = -400 * (small * 32 / pi) * (small / 0.25f);
    struct Case {
        const char* what;
        float roll;  // > 0 leaning left
        float speed;
        float sit, steer;
        bool front_down, rear_down;
        float push;  // expected sideways push on the frame's top (along its own x)
        float lift;  // expected world lift
        bool foot;   // puts a foot down
    } cases[] = {
        {"tipped right at rest", -0.6f, 0, 1, 0, true, true, -400, 50, true},
        {"tipped left at rest", 0.6f, 0, 1, 0, true, true, 400, 50, true},
        {"standing rider", -0.6f, 0, 0, 0, true, true, 0, 0, false},
        {"past 45 degrees", -1.0f, 0, 1, 0, true, true, 0, 400, true},
        {"over the dab speed", -0.6f, 31, 1, 0, true, true, 0, 0, false},
        {"fast, leaning hard", -0.7f, 20, 1, 0, true, true, 0, 0, true},
        {"fast, leaning hard, steering it up", -0.7f, 20, 1, -1, true, true, -400, 50, true},
        {"fast, leaning a little", -0.5f, 20, 1, -1, true, true, 0, 0, false},
        {"fast, one wheel up", -0.7f, 20, 1, -1, true, false, 0, 0, false},
        {"nearly upright", -small, 0, 1, 0, true, true, faded, -faded / 8, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        roll(c.roll);
        for (dBodyID body : b->body) dBodySetLinearVel(body, c.speed, 0, 0);
        b->sit = c.sit;
        b->steer = c.steer;
        b->front_contact.depth = c.front_down ? 0.1f : 0;
        b->rear_contact.depth = c.rear_down ? 0.1f : 0;
        b->foot_down = 0;
        clear_forces();
        bike_righting_aid(b);
        // The force is a world lift plus a push along the frame's x (rolled about z).
        float fx[3];
        body_axis(b->body[BODY_FRAME], 0, fx);
        const dReal* f = dBodyGetForce(b->body[BODY_FRAME]);
        float push = static_cast<float>((f[0] * fx[0] + f[2] * fx[2]) / (fx[0] * fx[0] + fx[2] * fx[2]));
        float lift = static_cast<float>(f[1]) - push * fx[1];
        EXPECT_NEAR(push, c.push, 1e-2f);
        EXPECT_NEAR(lift, c.lift, 1e-2f);
        EXPECT_EQ(b->foot_down > 0, c.foot);
    }
    // While crashed the aid only puts a foot down.
    roll(-0.6f);
    b->crash_timer = 100;
    b->sit = 1;
    b->foot_down = 0;
    clear_forces();
    bike_righting_aid(b);
    EXPECT_NEAR(b->foot_down, 8 * H, 1e-6f);
    EXPECT_EQ(dBodyGetForce(b->body[BODY_FRAME])[0], 0);
}

TEST(SegmentOfGate, CountsSwitchPointsAlongTheRace)
{
    // First lap: two switch points; a normal lap: one gate crossed without a section end,
    // then the two switch points.
    int refs[] = {0, 1, GATE_NO_SECTION + 2, 0, 1};
    g_lap_gates = refs;
    g_firstlap_len = 2;
    g_normallap_len = 3;
    g_firstlap_sections = 2;
    g_normallap_sections = 2;
    struct Case {
        int index, section;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {5, 4}, {8, 6}, {-1, 0}};
    for (const Case& c : cases) EXPECT_EQ(autopilot_segment_of_gate(c.index), c.section) << c.index;
    g_lap_gates = nullptr;
    g_firstlap_len = g_normallap_len = g_firstlap_sections = g_normallap_sections = 0;
}

struct Lines : Crash {
    // Two first-lap sections and two normal-lap ones, three gates.
    void SetUp() override
    {
        Crash::SetUp();
        static const int refs[] = {0, 1, GATE_NO_SECTION + 2, 0, 1};
        g_lap_gates = static_cast<int*>(malloc(sizeof refs));
        memcpy(g_lap_gates, refs, sizeof refs);
        g_firstlap_len = 2;
        g_normallap_len = 3;
        g_firstlap_sections = g_normallap_sections = 2;
        g_gate_count = 3;
        g_gates = static_cast<TimingGate*>(calloc(3, sizeof(TimingGate)));
        for (int i = 0; i < 3; i++) v3_set(g_gates[i].pos, 100.0f * (i + 1), 0, 7);
        g_racing_lines = static_cast<RacingLine*>(calloc(4 * RACING_LINE_SLOTS, sizeof(RacingLine)));
    }
    // A straight line of n points along x from x0, 10 ft apart, at z.
    void line(int section, int slot, float x0, float z, int n, int learnt_time)
    {
        RacingLine& l = g_racing_lines[section * RACING_LINE_SLOTS + slot];
        l.points = static_cast<LinePoint*>(malloc(n * sizeof(LinePoint)));
        for (int i = 0; i < n; i++) l.points[i] = LinePoint{x0 + 10.0f * i, 0, z, 20, 0};
        l.n = n;
        l.learnt_time = learnt_time;
    }
    void frame_at(float x, float z)
    {
        bike_reset(b);
        const dReal* p = dBodyGetPosition(b->body[BODY_FRAME]);
        bike_translate(b, static_cast<float>(x - p[0]), 0, static_cast<float>(z - p[2]));
    }
};

TEST_F(Lines, AutolinePointIsFourAheadOnTheBestLineElseTheNextGate)
{
    float out[3];
    // No lines: the next gate's centre (the reference with its no-section mark taken off).
    frame_at(10, 0);
    b->gate_progress = 2;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 300);
    b->gate_progress = 1;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 200);

    // Section 1 (the bike has passed one gate): the slower line loses.
    line(1, 0, 0, 50, 10, 900);
    line(1, 3, 0, 0, 10, 800);
    frame_at(31, 0.5f);
    b->gate_progress = 1;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 70);  // nearest at 30, four points on
    EXPECT_FLOAT_EQ(out[2], 0);

    // Past this line's end it carries on into the next section's best line.
    line(2, 5, 100, 0, 10, 700);
    frame_at(71, 0);
    b->gate_progress = 1;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 100 + 10 * (7 + 4 - 10));
    // At this line's last point it looks from the next section's line.
    frame_at(90, 0);
    b->gate_progress = 1;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 140);  // nearest there is its first point (100), four on

    // A best line of a single point is no line: the gate again.
    RacingLine& lone = g_racing_lines[1 * RACING_LINE_SLOTS + 7];
    lone.points = static_cast<LinePoint*>(calloc(1, sizeof(LinePoint)));
    lone.n = 1;
    lone.learnt_time = 1;
    frame_at(31, 0);
    b->gate_progress = 1;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 200);

    // A robot follows its own line copy.
    b->personality = 3;
    LinePoint own = {5, 6, 7, 0, 0};
    dyn_push(b->robot_line, own);
    b->target_index = 0;
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[2], 7);
    b->target_index = 1;  // past its copy: the gate
    autoline_nearest_point(b, out, 0);
    EXPECT_FLOAT_EQ(out[0], 200);
}

TEST_F(Crash, ResetStopsTheBikeDeadAtItsBuildPose)
{
    const BikeInfo& in = b->info;
    bike_rotate(b, 0, 1, 0, 1.0f);
    for (dBodyID body : b->body) {
        dBodySetLinearVel(body, 5, 6, 7);
        dBodySetAngularVel(body, 1, 2, 3);
        dBodyAddForce(body, 10, 20, 30);
        dBodyAddTorque(body, 1, 1, 1);
    }
    dJointAttach(b->joint[JOINT_RIDER_MOUNT], nullptr, nullptr);
    b->crash_timer = 200;
    b->throttle = 1;
    b->gear = 3;
    b->engine_speed = 900;
    b->stopped = 2;
    b->bike_contact_tick = 77;
    v3_set(b->foot_pos[0], 1, 2, 3);
    bike_reset(b);
    const float* homes[BIKE_BODY_COUNT] = {in.frame_position,  in.front_wheel.position, in.rear_wheel.position, in.head_position,
                                           in.fork_lower_position, in.swingarm_position, in.rider_position};
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        SCOPED_TRACE(i);
        dBodyID body = b->body[i];
        for (int k = 0; k < 3; k++) {
            EXPECT_NEAR(dBodyGetPosition(body)[k], homes[i][k], 1e-6);
            EXPECT_EQ(dBodyGetLinearVel(body)[k], 0);
            EXPECT_EQ(dBodyGetAngularVel(body)[k], 0);
            EXPECT_EQ(dBodyGetForce(body)[k], 0);
            EXPECT_EQ(dBodyGetTorque(body)[k], 0);
            EXPECT_FLOAT_EQ(b->last_position[i][k], homes[i][k]);
        }
        EXPECT_EQ(dBodyGetQuaternion(body)[0], 1);
    }
    EXPECT_EQ(dJointGetBody(b->joint[JOINT_RIDER_MOUNT], 0), b->body[BODY_RIDER]);
    EXPECT_EQ(b->crash_timer, 0);
    EXPECT_EQ(b->throttle, 0);
    EXPECT_EQ(b->gear, 0);
    EXPECT_EQ(b->engine_speed, 0);
    EXPECT_EQ(b->stopped, 0);
    EXPECT_EQ(b->bike_contact_tick, -1);
    EXPECT_EQ(b->landing_factor, 1);
    EXPECT_EQ(b->grip_limited_tick, -1000000);
    EXPECT_EQ(b->foot_pos[0][2], 3);  // the foot masses are left as they are
}

TEST_F(Crash, RotateReplacesTheOrientationAndTurnsPositionsAboutTheOrigin)
{
    bike_reset(b);
    const float* front = b->info.front_wheel.position;
    struct Case {
        float x, y, z, angle;
    } cases[] = {{0, 1, 0, 1.5707963f}, {0, 1, 0, -0.7f}, {1, 0, 0, 0.3f}};
    for (const Case& c : cases) {
        bike_reset(b);
        bike_rotate(b, c.x, c.y, c.z, 0.4f);  // already turned: the next turn replaces it
        bike_reset(b);
        bike_rotate(b, c.x, c.y, c.z, c.angle);
        dMatrix3 r;
        dRFromAxisAndAngle(r, c.x, c.y, c.z, c.angle);
        const dReal* p = dBodyGetPosition(b->body[BODY_FRONT_WHEEL]);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(p[k], r[4 * k] * front[0] + r[4 * k + 1] * front[1] + r[4 * k + 2] * front[2], 1e-5);
        const dReal* m = dBodyGetRotation(b->body[BODY_RIDER]);
        for (int k = 0; k < 12; k++) EXPECT_NEAR(m[k], r[k], 1e-6);
    }
    // On a turned bike, a second turn sets the orientation anew, not on top.
    bike_reset(b);
    bike_rotate(b, 0, 1, 0, 0.5f);
    bike_rotate(b, 0, 1, 0, 0.5f);
    dMatrix3 half;
    dRFromAxisAndAngle(half, 0, 1, 0, 0.5f);
    const dReal* m = dBodyGetRotation(b->body[BODY_FRAME]);
    for (int k = 0; k < 12; k++) EXPECT_NEAR(m[k], half[k], 1e-6);

    bike_translate(b, 1, 2, 3);
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    dMatrix3 full;
    dRFromAxisAndAngle(full, 0, 1, 0, 1.0f);  // the positions were turned twice
    const float* f = b->info.frame_position;
    EXPECT_NEAR(p[0], full[0] * f[0] + full[1] * f[1] + full[2] * f[2] + 1, 1e-5);
    EXPECT_NEAR(p[1], f[1] + 2, 1e-5);
}

TEST_F(Crash, DisableEnableAndVelocitiesKeptAcrossAStep)
{
    bike_disable(b);
    for (dBodyID body : b->body) EXPECT_FALSE(dBodyIsEnabled(body));
    bike_enable(b);
    for (dBodyID body : b->body) EXPECT_TRUE(dBodyIsEnabled(body));

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetLinearVel(b->body[i], i, 2 * i, 3);
        dBodySetAngularVel(b->body[i], 1, -i, 0);
    }
    bike_save_velocities(b);
    dWorldStep(g_ode_world, g_physics_dt);  // gravity and the joints change them
    dJointGroupEmpty(g_contact_group);
    bike_restore_velocities(b);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal* v = dBodyGetLinearVel(b->body[i]);
        const dReal* w = dBodyGetAngularVel(b->body[i]);
        EXPECT_FLOAT_EQ(v[1], 2.0f * i);
        EXPECT_FLOAT_EQ(v[2], 3);
        EXPECT_FLOAT_EQ(w[1], -static_cast<float>(i));
    }
}

}  // namespace
