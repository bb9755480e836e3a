// The robots on rabbithill, a piece at a time: the launch and the start behind the gate, the
// trim of the line copy, the pick weight and the plan type, the riding controller's pieces
// (box, turn radius, follow speed, aim, grip, throttle and brakes, the throttle's slew),
// finite controls from degenerate states, the
// rider grid against the full scan, and what race_progress_step learns and judges at the
// switch points.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "race/autopilot.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "line_tables.h"
#include "race_fixture.h"
#include "terrain/gates.h"

namespace {

constexpr int TPS = 128;
constexpr float PI = 3.14159265f;






const TimingGate& gate_of(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    int ref = g_lap_gates[entry];
    return g_gates[ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref];
}

bool is_switch(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    return g_lap_gates[entry] < GATE_NO_SECTION;
}

void frame_pos(const Bike* b, float p[3]) { body_position(b->body[BODY_FRAME], p); }

void set_velocity(Bike* b, float x, float y, float z)
{
    for (dBodyID body : b->body)
        if (body) dBodySetLinearVel(body, x, y, z);
}

void forward_of(const Bike* b, float f[3])
{
    body_axis(b->body[BODY_FRAME], 2, f);
    for (int i = 0; i < 3; i++) f[i] = -f[i];
}

// Rolls the frame about its forward axis by `angle` (radians, on top of its lean now).
void roll_frame(Bike* b, float angle)
{
    dBodyID frame = b->body[BODY_FRAME];
    float f[3];
    forward_of(b, f);
    dMatrix3 roll, out;
    dRFromAxisAndAngle(roll, f[0], f[1], f[2], angle);
    dMultiply0(out, roll, dBodyGetRotation(frame), 3, 3, 3);
    dBodySetRotation(frame, out);
}

// Leans the frame to `lean` as body_lean_angle measures it, whichever way a roll turns it.
void set_lean(Bike* b, float lean)
{
    float d = lean - body_lean_angle(b->body[BODY_FRAME]);
    roll_frame(b, d);
    if (std::fabs(body_lean_angle(b->body[BODY_FRAME]) - lean) > 1e-4f) roll_frame(b, -2.0f * d);
}

bool finite_controls(const Bike* b)
{
    const float c[] = {b->throttle, b->clutch, b->front_brake, b->rear_brake, b->steer, b->sit};
    for (float x : c)
        if (!std::isfinite(x) || x < -1.0f || x > 1.0f) return false;
    return true;
}

class Robots : public ::testing::Test {
protected:
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};
    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
    void start(int n, int laps = 3)
    {
        RaceWorld::robots(lineup, n);
        g_tick = 77;
        ASSERT_TRUE(race_start(lineup, 0, 0, 0, laps, 0));
    }
    // Moves the bike so its front wheel stands `ahead` feet past the centre of gate k,
    // `aside` feet to the right of its facing.
    static void into_gate(Bike* b, int k, float ahead = 2.0f, float aside = 0.0f)
    {
        const TimingGate& g = gate_of(k);
        float w[3];
        body_position(b->body[BODY_FRONT_WHEEL], w);
        float f = std::hypot(g.facing[0], g.facing[2]), fx = g.facing[0] / f, fz = g.facing[2] / f;
        bike_translate(b, g.pos[0] + fx * ahead - fz * aside - w[0], 0, g.pos[2] + fz * ahead + fx * aside - w[2]);
    }
    // A copy for b: straight along its heading through a point `aside` feet to its side,
    // the frame between points 9 and 10, the target at the end.
    static void straight_copy(Bike* b, float aside, float speed = 40.0f, int count = 20)
    {
        float p[3], f[3];
        frame_pos(b, p);
        forward_of(b, f);
        float fl = std::hypot(f[0], f[2]);
        float fx = f[0] / fl, fz = f[2] / fl;
        b->robot_line.count = 0;
        for (int i = 0; i < count; i++) {
            float d = (static_cast<float>(i) - 9.5f) * 5.0f;
            dyn_push(b->robot_line, LinePoint{p[0] + fx * d - fz * aside, p[1], p[2] + fz * d + fx * aside, speed, 0.0f});
        }
        b->target_index = count;
    }
};

// ---- The start ----

TEST_F(Robots, TheLaunchReleasesTheClutchOverAQuarterSecondWhileTheRiderStandsUp)
{
    start(1);
    Bike* b = g_bikes[0];
    struct Case {
        float t, clutch;
        int auto_shift;
    } cases[] = {{-0.5f, 0.0f, 0}, {0.0f, 0.0f, 0}, {0.1f, 0.4f, 0}, {0.1875f, 0.75f, 1}, {0.25f, 1.0f, 1}, {1.5f, 1.0f, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(autopilot_launch(b, c.t), c.clutch);
        EXPECT_FLOAT_EQ(b->clutch, c.clutch);
        EXPECT_FLOAT_EQ(b->sit, 1.0f - c.clutch);
        EXPECT_EQ((b->flags & BIKE_FLAG_AUTO_SHIFT) != 0, c.auto_shift != 0);
        EXPECT_FLOAT_EQ(b->throttle, 1.0f);
        EXPECT_FLOAT_EQ(b->front_brake, 0.0f);
        EXPECT_FLOAT_EQ(b->rear_brake, 0.0f);
        if (!c.auto_shift) {
            EXPECT_EQ(b->gear, 1);
        }
    }
}

TEST_F(Robots, BehindTheGateRobotsBlipThenRevAndReleaseWithinTheirReactionTimes)
{
    start(2);
    autopilot_set_personality(g_bikes[0], "kite");  // 0.2 .. 0.4 s
    autopilot_set_personality(g_bikes[1], "fern");  // 0.0 .. 0.1 s
    const double reaction[2][2] = {{0.2, 0.4}, {0.0, 0.1}};
    int release[2] = {-1, -1};
    bool blipped[2] = {false, false}, revved[2] = {true, true};
    while (g_tick < g_drop_tick + TPS) {
        race_tick();
        for (int s = 0; s < 2; s++) {
            const Bike* b = g_bikes[s];
            if (g_tick < g_ticks_5s) {
                // Waiting with the clutch out, now and then on the throttle.
                EXPECT_FLOAT_EQ(b->clutch, 0.0f);
                EXPECT_FLOAT_EQ(b->front_brake, 1.0f);
                blipped[s] = blipped[s] || b->throttle > 0.5f;
            } else if (g_tick > g_drop_tick && release[s] < 0) {
                if (b->clutch > 0.0f) release[s] = g_tick;
                else revved[s] = revved[s] && b->throttle == 1.0f;
            }
        }
    }
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(blipped[s]);
        EXPECT_TRUE(revved[s]);
        ASSERT_GE(release[s], 0);
        double after = (release[s] - g_drop_tick) / static_cast<double>(TPS);
        EXPECT_GE(after, reaction[s][0]);
        EXPECT_LE(after, reaction[s][1] + 1.5 / TPS);
    }
    EXPECT_NE(release[0], release[1]);
}

// Knocked over by a rear wheel kicked aside behind the gate, a launching robot answers with
// the bars instead of holding them straight until the riding takes over at 30 ft/s.
TEST_F(Robots, ALaunchingRobotKnockedSidewaysStaysUpright)
{
    start(1);
    Bike* b = g_bikes[0];
    while (!(b->clutch >= 1.0f && g_tick > g_drop_tick)) {
        race_tick();
        ASSERT_LT(g_tick, g_drop_tick + 2 * TPS);
    }
    const int launched = g_tick;
    // A quarter of a second into the run up to speed, a shove about its axis for a tenth.
    while (g_tick < launched + TPS / 4) race_tick();
    float f[3];
    forward_of(b, f);
    const float shove = 30.0f * b->total_mass;  // laid unanswered, it leans past 0.3 rad
    for (int t = 0; t < TPS / 10; t++) {
        dBodyAddTorque(b->body[BODY_FRAME], shove * f[0], shove * f[1], shove * f[2]);
        race_tick();
    }
    float worst = 0.0f;
    while (g_tick < launched + 7 * TPS / 4) {
        race_tick();
        worst = std::max(worst, std::fabs(body_lean_angle(b->body[BODY_FRAME])));
    }
    EXPECT_LT(worst, 0.15f);
    EXPECT_EQ(b->crash_timer, 0);
}

// ---- The line copy ----

TEST_F(Robots, ACopyTrimmedAtTarget45KeepsThirtyPointsBeforeTheTarget)
{
    start(1);
    Bike* b = g_bikes[0];
    // A copy far off, so the target does not move on; 50 points, the target 5 from its end.
    b->robot_line.count = 0;
    for (int i = 0; i < 50; i++) dyn_push(b->robot_line, LinePoint{5000.0f + i, 0.0f, 5000.0f, 30.0f, 0.0f});
    b->target_index = 45;
    b->next_section = 3;
    b->target_tick = g_tick;
    const LinePoint aimed = b->robot_line.items[45];
    autopilot_step(b);
    EXPECT_EQ(b->target_index, 30);
    ASSERT_GT(b->robot_line.count, 35u);
    EXPECT_EQ(b->robot_line.items[30].x, aimed.x);
    EXPECT_EQ(b->robot_line.items[0].x, 5015.0f);  // the first 15 dropped
    EXPECT_EQ(b->next_section, 4);
    EXPECT_NE(b->line_serials[3], 0);
}

TEST_F(Robots, ALinePickedAMomentAgoCountsLessUntilThreeSecondsHavePassed)
{
    start(1);
    Bike* b = g_bikes[0];
    g_tick = g_drop_tick + 2 * TPS;  // before the planned routes weigh in
    const int S = 5;
    RacingLine* sec = lines_section(S);
    for (int i = 0; i < RACING_LINE_SLOTS; i++) lines_clear_slot(&sec[i]);
    // Two equal lines far from the bike: the same cost, no match bonus.
    put_points(sec[0], straight_points(12, 5000.0f, 5000.0f));
    put_points(sec[1], straight_points(12, 5000.0f, 5000.0f));
    struct Case {
        const char* what;
        double ago0, ago1;  // seconds since each was picked, < 0 for never
        int winner;
    } cases[] = {
        {"half weight at 1.5 s", 1.5, -1.0, 1},
        {"both at 1.5 s: the first", 1.5, 1.5, 0},
        {"1.5 s beats 1 s", 1.5, 1.0, 0},
        {"3 s and never tie", 3.0, -1.0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto when = [](double ago) { return ago < 0 ? RACING_LINE_NEVER : g_tick - static_cast<int>(ago * TPS); };
        sec[0].pick_tick = when(c.ago0);
        sec[1].pick_tick = when(c.ago1);
        b->robot_line.count = 0;
        b->target_index = 0;
        b->next_section = S;
        autopilot_step(b);
        EXPECT_EQ(b->line_serials[S & 3], sec[c.winner].serial);
        EXPECT_EQ(sec[c.winner].pick_tick, g_tick);
    }
}

TEST_F(Robots, ArdentLeadingByTwelveSecondsPlansTheLeadingType)
{
    start(2);
    Bike *b = g_bikes[0], *second = g_bikes[1];
    struct Case {
        const char* personality;
        double lead;  // seconds
        int type;
    } cases[] = {{"ardent", 12.0, 1}, {"ardent", 8.0, 2}, {"fern", 12.0, 0}, {"fern", 5.0, 1}, {"kite", 12.0, 0}, {"tester", 12.0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.personality) + " " + std::to_string(c.lead));
        autopilot_set_personality(b, c.personality);
        for (Bike* x : {b, second}) {
            race_rewind_gates(x, 0);
            x->gate_ticks.count = 0;
        }
        for (int k = 0; k < 4; k++) race_set_gate_time(b, k, 1000 + 100 * k);
        b->gate_progress = 4;
        for (int k = 0; k < 3; k++) race_set_gate_time(second, k, 1000 + 100 * k + static_cast<int>(c.lead * TPS));
        second->gate_progress = 3;
        g_results_count = 2;
        g_results[0] = RaceResult{0, 4, 1300};
        g_results[1] = RaceResult{1, 3, 1200 + static_cast<int>(c.lead * TPS)};
        EXPECT_EQ(autopilot_plan_type(b), c.type);
        // Second, never the leading type.
        if (c.lead > 10.0) {
            EXPECT_EQ(autopilot_plan_type(second), g_personalities[second->personality].type);
        }
    }
}

// ---- The riding controller's pieces ----

TEST_F(Robots, BoxCornersRunAroundTheRectangleInTheVelocityBasis)
{
    start(1);
    Bike* b = g_bikes[0];
    set_velocity(b, 3.0f, 0.0f, 4.0f);
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    // side = (-uz, 0, ux)/|u|, back = -u/|u|
    EXPECT_NEAR(basis.side[0], -0.8f, 1e-6f);
    EXPECT_NEAR(basis.side[2], 0.6f, 1e-6f);
    EXPECT_NEAR(basis.back[0], -0.6f, 1e-6f);
    EXPECT_NEAR(basis.back[2], -0.8f, 1e-6f);
    const float at[3] = {10.0f, 0.0f, 20.0f};
    float c[4][3];
    autopilot_box(c, at, basis, -2.0f, -8.0f, 2.0f, 4.0f);
    const float ab[4][2] = {{-2, -8}, {-2, 4}, {2, 4}, {2, -8}};
    for (int i = 0; i < 4; i++) {
        EXPECT_NEAR(c[i][0], 10.0f + ab[i][0] * -0.8f + ab[i][1] * -0.6f, 1e-5f) << i;
        EXPECT_NEAR(c[i][2], 20.0f + ab[i][0] * 0.6f + ab[i][1] * -0.8f, 1e-5f) << i;
    }
    // At rest the basis is the fixed one.
    set_velocity(b, 0.0f, 0.0f, 0.0f);
    autopilot_basis(b, &basis);
    EXPECT_EQ(basis.side[0], 1.0f);
    EXPECT_EQ(basis.back[2], 1.0f);
}

TEST_F(Robots, TheTurnRadiusHoldsATurnThatReachesTheAimAndTightensOneThatDoesNot)
{
    start(1);
    Bike* b = g_bikes[0];
    set_velocity(b, 0.0f, 0.0f, -30.0f);
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    float p[3];
    frame_pos(b, p);
    auto aim_at = [&](float x, float f, float out[3]) {
        for (int i = 0; i < 3; i++) out[i] = p[i] + x * basis.side[i] - f * basis.back[i];
    };
    float aim[3];
    // An aim on the circle the bike leans into now: that circle it is.
    for (float w : {40.0f, -40.0f, 250.0f}) {
        float a = 0.6f;  // radians around the circle from the bike
        aim_at(w - w * std::cos(a), std::fabs(w) * std::sin(a), aim);
        EXPECT_NEAR(autopilot_turn_radius(b, aim, w, basis), w, std::fabs(w) * 1e-3f) << w;
    }
    // Off it, to the outside, a tighter turn than the circle through the aim.
    aim_at(2.0f, 40.0f, aim);
    float through = (2.0f * 2.0f + 40.0f * 40.0f) / (2.0f * 2.0f);
    float r = autopilot_turn_radius(b, aim, 1000000.0f, basis);
    EXPECT_GT(r, 0.0f);
    EXPECT_LT(r, through);
    // Behind: a hard turn toward its side.
    aim_at(3.0f, -5.0f, aim);
    EXPECT_EQ(autopilot_turn_radius(b, aim, 100.0f, basis), 10.0f);
    aim_at(-3.0f, 0.0f, aim);
    EXPECT_EQ(autopilot_turn_radius(b, aim, 100.0f, basis), -10.0f);
    // Straight ahead of a straight-on bike: finite.
    aim_at(0.0f, 30.0f, aim);
    EXPECT_TRUE(std::isfinite(autopilot_turn_radius(b, aim, 1000000.0f, basis)));
}

TEST_F(Robots, TenFeetBehindASlowerRiderFiveSecondsAfterTheDropFollowsAtThreeQuartersOfItsSpeed)
{
    start(2);
    Bike *b = g_bikes[0], *o = g_bikes[1];
    set_velocity(b, 0.0f, 0.0f, -40.0f);
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    float p[3], q[3];
    frame_pos(b, p);
    frame_pos(o, q);
    bike_translate(o, p[0] - q[0], p[1] - q[1], p[2] - 10.0f - q[2]);
    set_velocity(o, 0.0f, 0.0f, -20.0f);
    g_tick = g_drop_tick + 5 * TPS;
    for (int& s : b->line_serials) s = 7;
    EXPECT_NEAR(autopilot_follow_speed(b, 1000000.0f, basis, 40.0f, 40.0f, o), 15.0f, 1e-3f);
    // Before 3 s every rider keeps its own pace... behind one at its speed.
    g_tick = g_drop_tick + 2 * TPS;
    EXPECT_NEAR(autopilot_follow_speed(b, 1000000.0f, basis, 40.0f, 40.0f, o), 20.0f, 1e-3f);
    // Far behind, closing: slowed, and the line is not judged.
    bike_translate(o, 0.0f, 0.0f, -35.0f);
    g_tick = g_drop_tick + 5 * TPS;
    float s = autopilot_follow_speed(b, 1000000.0f, basis, 40.0f, 40.0f, o);
    EXPECT_LT(s, 40.0f);
    EXPECT_GE(s, 20.0f);
    for (int serial : b->line_serials) EXPECT_EQ(serial, 0);
}

// Held up by a rider ahead once the start's crush is over, a robot brakes only as hard as
// closing the gap needs: riding at the other's own pace inside the near distance, or
// closing with room to spare, it shuts the throttle and touches the brakes, where the
// target speed alone would brake fully (and in a rutted berm bounce both wheels out of the
// ruts). A rider stopped just ahead still gets the full brakes.
TEST_F(Robots, BehindASlowerRiderTheBrakesGoOnAsHardAsClosingTheGapNeeds)
{
    start(2);
    Bike *b = g_bikes[0], *o = g_bikes[1];
    g_tick = g_drop_tick + 40 * TPS;
    struct Case {
        const char* what;
        float ahead, speed;  // the other rider, ft ahead and ft/s
        float lo, hi;        // the brakes' range
    } cases[] = {
        // (v - s)^2 / 2 over the room left, against the 0.6 g of full braking:
        {"at its own pace 15 ft ahead", 15.0f, 40.0f, 0.05f, 0.5f},  // 10 ft/s over 9 ft
        {"closing at 10 ft/s, 25 ft ahead", 25.0f, 30.0f, 0.0f, 0.25f},
        {"standing 10 ft ahead", 10.0f, 0.0f, 1.0f, 1.0f},  // 40 ft/s to nothing in 4 ft
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        float f[3], p[3], q[3];
        forward_of(b, f);
        float fl = std::hypot(f[0], f[2]);
        f[0] /= fl;
        f[2] /= fl;
        set_velocity(b, f[0] * 40.0f, 0.0f, f[2] * 40.0f);
        straight_copy(b, 0.0f, 40.0f);
        b->rear_contact.depth = 0.1f;
        b->front_contact.depth = 0.1f;
        for (float& v : b->front_contact.velocity) v = 0.0f;
        b->last_throttle = 0.0f;
        b->grip_limited_tick = -1000000;
        b->target_tick = g_tick;
        frame_pos(b, p);
        frame_pos(o, q);
        bike_translate(o, p[0] + f[0] * c.ahead - q[0], p[1] - q[1], p[2] + f[2] * c.ahead - q[2]);
        set_velocity(o, f[0] * c.speed, 0.0f, f[2] * c.speed);
        ASSERT_EQ(autopilot_rider_in_way(b, 0), o);
        autopilot_ride(b);
        EXPECT_EQ(b->recovery_mode, 0);
        EXPECT_FLOAT_EQ(b->throttle, 0.0f);
        EXPECT_GE(b->rear_brake, c.lo);
        EXPECT_LE(b->rear_brake, c.hi);
        EXPECT_LE(b->front_brake, b->rear_brake);
    }
    // No braking at all while the robot is no faster than the follow speed.
    EXPECT_FLOAT_EQ(autopilot_follow_brake(30.0f, 30.0f, 10.0f), 0.0f);
}

TEST_F(Robots, TheAimLiesThreePointsAheadOnAStraightAndTurnsToTheRampBeforeAJump)
{
    start(1);
    Bike* b = g_bikes[0];
    float f[3];
    forward_of(b, f);
    set_velocity(b, f[0] * 30.0f, 0.0f, f[2] * 30.0f);
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    straight_copy(b, 0.0f);
    float p0[3];
    frame_pos(b, p0);
    const float fl = std::hypot(f[0], f[2]), fx = f[0] / fl, fz = f[2] / fl;
    // Where the copy is at progress a: its points lie 5 ft apart, point 9.5 at the frame.
    auto along = [&](float a, float out[3]) {
        float d = (a - 9.5f) * 5.0f;
        out[0] = p0[0] + fx * d;
        out[2] = p0[2] + fz * d;
    };
    const float p = autopilot_line_progress(b);
    struct Case {
        const char* what;
        int gates;
        float theta;
        float ahead;  // points
    } cases[] = {{"on a straight, upright", 1, 0.0f, 3.0f}, {"leaning", 1, 0.5f, 2.0f}, {"before the first crossing", 0, 0.0f, 4.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->gate_progress = c.gates;
        float aim[3], want[3];
        float g = autopilot_aim(b, p, 1000000.0f, -1, c.theta, basis, aim);
        along(p + c.ahead, want);
        EXPECT_NEAR(aim[0], want[0], 1e-3f);
        EXPECT_NEAR(aim[2], want[2], 1e-3f);
        // Six points ahead inside the 1:8 cone.
        if (c.gates > 0) {
            EXPECT_NEAR(g, 14.0f / 17.0f, 1e-6f);
        }
    }
    // A second before a take-off at point 14, whose ramp turns off the straight: the aim
    // is the frame moved along the ramp's direction.
    b->gate_progress = 1;
    for (size_t i = 15; i < b->robot_line.count; i++) {
        LinePoint& q = b->robot_line.items[i];
        q.x += static_cast<float>(i - 14) * 3.0f;
    }
    const LinePoint &k0 = b->robot_line.items[14], &k3 = b->robot_line.items[17];
    float aim[3];
    autopilot_aim(b, p, 1.0f, 14, 0.0f, basis, aim);
    EXPECT_NEAR(aim[0], p0[0] + k3.x - k0.x, 1e-3f);
    EXPECT_NEAR(aim[2], p0[2] + k3.z - k0.z, 1e-3f);
}

TEST_F(Robots, TheLeanStaysWithinTheGripAngleOfTheGroundsBank)
{
    start(1);
    Bike* b = g_bikes[0];
    float p[3];
    frame_pos(b, p);
    for (float mu : {0.5f, 5.0f}) {
        SCOPED_TRACE(mu);
        for (auto& type : g_terrain->friction_mu) type[0] = mu;
        // Leaned so far the turn takes two thirds of the friction, never more than 3 pi / 8.
        const float grip = std::min(std::atan(mu * 2.0f / 3.0f), 3.0f * PI / 8.0f);
        float lo, hi;
        autopilot_grip_window(b, 0.0f, p, &lo, &hi);
        EXPECT_NEAR(hi - lo, 2.0f * grip, 1e-5f);
        EXPECT_LE(hi - lo, 2.0f * std::atan(mu));
        // On the grid's all but level ground the window sits about upright.
        EXPECT_NEAR(0.5f * (lo + hi), 0.0f, 0.1f);
        // A lean already taken moves the window with it: the bank is the ground's.
        float lo2, hi2;
        autopilot_grip_window(b, 0.3f, p, &lo2, &hi2);
        EXPECT_NEAR(lo2 - lo, 0.3f, 1e-5f);
    }
}

TEST_F(Robots, ThrottleBrakesAndClutchFollowTheTargetSpeed)
{
    start(1);
    Bike* b = g_bikes[0];
    b->crash_timer = 0;
    b->rear_contact.depth = 0.1f;
    struct Case {
        float v, s;
        float throttle, brake;
    } cases[] = {
        {10.0f, 20.0f, 1.0f, 0.0f},   // well below
        {19.5f, 20.0f, 0.5f, 0.0f},   // the last foot per second eases off
        {20.25f, 20.0f, 0.0f, 0.25f}, // above: braking by the excess
        {30.0f, 20.0f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.v);
        b->gear = 2;
        autopilot_controls(b, c.v, c.s);
        EXPECT_FLOAT_EQ(b->throttle, c.throttle);
        EXPECT_FLOAT_EQ(b->front_brake, c.brake);
        EXPECT_FLOAT_EQ(b->rear_brake, c.brake);
        EXPECT_FLOAT_EQ(b->clutch, 1.0f);
    }
    // In first gear the clutch bites over the 1000 rpm below the shift down.
    b->gear = 0;
    const float rpm_to_rad = 2.0f * PI / 60.0f;
    b->engine_speed = (b->info.downshift_rpm - 500.0f) * rpm_to_rad;
    autopilot_controls(b, 10.0f, 20.0f);
    EXPECT_NEAR(b->clutch, 0.5f, 1e-3f);
    b->engine_speed = (b->info.downshift_rpm - 1500.0f) * rpm_to_rad;
    autopilot_controls(b, 10.0f, 20.0f);
    EXPECT_FLOAT_EQ(b->clutch, 0.0f);
    // Crashed: never on the throttle.
    b->crash_timer = 100;
    autopilot_controls(b, 10.0f, 20.0f);
    EXPECT_FLOAT_EQ(b->throttle, 0.0f);
    b->crash_timer = 0;
    // In the air with the nose up and not falling: the rear brake brings it down.
    b->rear_contact.depth = -0.5f;
    dBodySetAngularVel(b->body[BODY_FRAME], 0, 0, 0);
    bike_translate(b, 0, 0, 0);
    float fw[3], rw[3];
    body_position(b->body[BODY_FRONT_WHEEL], fw);
    body_position(b->body[BODY_REAR_WHEEL], rw);
    dBodySetPosition(b->body[BODY_FRONT_WHEEL], fw[0], rw[1] + 1.5f, fw[2]);
    autopilot_controls(b, 30.0f, 30.0f);
    EXPECT_FLOAT_EQ(b->throttle, 0.0f);
    EXPECT_FLOAT_EQ(b->rear_brake, 1.0f);
    EXPECT_FLOAT_EQ(b->clutch, 0.0f);
}

// Braking into a turn already leaned over, a rider leaves the front alone: the turn holds
// the bike on the grip that braking would take. The rear brakes as hard as ever.
TEST_F(Robots, TheFrontBrakeEasesOffAsTheBikeLeans)
{
    start(1);
    Bike* b = g_bikes[0];
    b->crash_timer = 0;
    b->gear = 2;
    b->rear_contact.depth = 0.1f;
    b->front_contact.depth = 0.1f;
    body_position(b->body[BODY_FRONT_WHEEL], b->front_contact.point);
    for (float mu : {1.0f, 2.0f}) {
        SCOPED_TRACE(mu);
        for (auto& type : g_terrain->friction_mu) type[0] = mu;
        float last = 1.0f, at_062 = -1.0f;
        for (float lean : {0.0f, 0.2f, 0.4f, 0.62f, 0.9f}) {
            SCOPED_TRACE(lean);
            set_lean(b, lean);
            ASSERT_NEAR(body_lean_angle(b->body[BODY_FRAME]), lean, 1e-3f);
            autopilot_controls(b, 30.0f, 20.0f);  // 10 ft/s too fast: braking all out
            EXPECT_FLOAT_EQ(b->rear_brake, 1.0f);
            EXPECT_LE(b->front_brake, last);
            last = b->front_brake;
            if (lean == 0.62f) at_062 = b->front_brake;
            // The turn takes tan(lean) / mu of the grip.
            const float used = std::tan(lean) / mu;
            if (used <= 0.25f) {
                EXPECT_FLOAT_EQ(b->front_brake, 1.0f);
            }
            if (used >= 0.75f) {
                EXPECT_FLOAT_EQ(b->front_brake, 0.0f);
            }
        }
        // On the better ground the lean of 0.62 still leaves some front brake.
        if (mu == 2.0f) {
            EXPECT_GT(at_062, 0.5f);
        }
        // Leaned the other way alike.
        set_lean(b, -0.62f);
        ASSERT_NEAR(body_lean_angle(b->body[BODY_FRAME]), -0.62f, 1e-3f);
        autopilot_controls(b, 30.0f, 20.0f);
        EXPECT_NEAR(b->front_brake, at_062, 1e-3f);
    }
}

// The line's landing is where the bike is set down: upright and straight for a moment,
// whatever lean its aim point would ask for.
TEST_F(Robots, TheTimeSinceALandingCountsFromThePointAfterTheFlight)
{
    start(1);
    Bike* b = g_bikes[0];
    straight_copy(b, 0.0f);
    for (int i = 5; i <= 8; i++) b->robot_line.items[i].speed = -40.0f;
    struct Case {
        float p, since;
    } cases[] = {
        {7.5f, 0.0f},      // in the air
        {9.0f, 0.0f},      // on the landing point
        {10.5f, 0.375f},   // a point and a half past it
        {12.9f, 0.975f},
        {13.5f, 1000000.0f},  // more than 4 points on: no landing behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.p);
        EXPECT_NEAR(autopilot_time_since_landing(b, c.p), c.since, 1e-4f);
    }
}

TEST_F(Robots, TheThrottleFallsAtMostAThirtySecondPerTickAndRisesFreely)
{
    start(1);
    Bike* b = g_bikes[0];
    g_tick = g_drop_tick + 10 * TPS;
    set_velocity(b, 0.0f, 0.0f, 0.0f);
    float f[3];
    forward_of(b, f);
    set_velocity(b, f[0] * 30.0f, 0.0f, f[2] * 30.0f);
    b->rear_contact.depth = 0.1f;
    b->front_contact.depth = 0.1f;
    for (float& c : b->front_contact.velocity) c = 0.0f;  // rolling, not sliding
    // A line asking for a stop: the controls want the throttle shut at once.
    straight_copy(b, 0.0f, 0.0f);
    b->last_throttle = 1.0f;
    b->grip_limited_tick = -1000000;
    float last = 1.0f;
    for (int t = 0; t < 40; t++, g_tick++) {
        b->target_tick = g_tick;
        autopilot_ride(b);
        EXPECT_NEAR(b->throttle, std::max(last - 1.0f / 32.0f, 0.0f), 1e-5f) << t;
        last = b->throttle;
    }
    EXPECT_EQ(last, 0.0f);
    // Asked for speed again it opens at once: the falling side alone is limited.
    straight_copy(b, 0.0f, 60.0f);
    b->target_tick = g_tick;
    autopilot_ride(b);
    EXPECT_GT(b->throttle, 0.5f);
}

TEST_F(Robots, DegenerateStatesGiveFiniteControls)
{
    start(1);
    Bike* b = g_bikes[0];
    g_tick = g_drop_tick + 10 * TPS;
    float p[3];
    frame_pos(b, p);
    struct Case {
        const char* what;
        std::vector<LinePoint> copy;
        float speed;
    } cases[] = {
        {"an empty copy", {}, 0.0f},
        {"one point on the frame", {{p[0], p[1], p[2], 20.0f, 0.0f}}, 0.0f},
        {"all points on the frame", std::vector<LinePoint>(8, LinePoint{p[0], p[1], p[2], 20.0f, 0.0f}), 0.0f},
        {"airborne points only", std::vector<LinePoint>(8, LinePoint{p[0] + 5, p[1], p[2], -20.0f, 0.0f}), 25.0f},
        {"a copy far off, at speed", std::vector<LinePoint>(6, LinePoint{p[0] + 900, p[1], p[2] + 900, 40.0f, 0.0f}), 40.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        b->robot_line.count = 0;
        for (const LinePoint& q : c.copy) dyn_push(b->robot_line, q);
        b->target_index = static_cast<int>(c.copy.size()) / 2;
        b->target_tick = g_tick;
        b->recovery_mode = 0;
        set_velocity(b, c.speed, 0.0f, 0.0f);
        for (int step = 0; step < 3; step++) {
            autopilot_step(b);
            EXPECT_TRUE(finite_controls(b));
            b->recovery_mode = step == 0 ? 3 : b->recovery_mode;  // and in recovery
        }
        if (!c.copy.empty()) {
            autopilot_ride(b);
            EXPECT_TRUE(finite_controls(b));
            EXPECT_TRUE(std::isfinite(autopilot_line_progress(b)));
        }
    }
}

// ---- The rider grid ----

// Every bike's rider in the way by the grid and by the full scan.
void expect_scans_agree(const char* what)
{
    SCOPED_TRACE(what);
    autopilot_grid_build();
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (!g_bikes[s]) continue;
        EXPECT_EQ(autopilot_rider_in_way(g_bikes[s], 1), autopilot_rider_in_way(g_bikes[s], 0)) << s;
    }
}

TEST_F(Robots, TheRiderGridFindsTheSameRiderInTheWayAsTheFullScan)
{
    start(60);
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float field = g_terrain->field_size;
    // Random scenes: spread over a stretch of the field, at random speeds and headings.
    int64_t filtered = 0, full = 0;
    for (int scene = 0; scene < 20; scene++) {
        const float spread = scene < 10 ? 120.0f : 400.0f;
        for (int s = 0; s < 60; s++) {
            Bike* b = g_bikes[s];
            float p[3];
            frame_pos(b, p);
            float x = field * 0.3f + u(rng) * spread, z = field * 0.3f + u(rng) * spread;
            bike_translate(b, x - p[0], 0.0f, z - p[2]);
            float a = u(rng) * 2.0f * PI, v = u(rng) * 60.0f;
            set_velocity(b, std::sin(a) * v, 0.0f, std::cos(a) * v);
        }
        expect_scans_agree(scene < 10 ? "close" : "spread");
        autopilot_grid_build();
        g_autopilot_box_tests = 0;
        for (int s = 0; s < 60; s++) autopilot_rider_in_way(g_bikes[s], 1);
        filtered += g_autopilot_box_tests;
        g_autopilot_box_tests = 0;
        for (int s = 0; s < 60; s++) autopilot_rider_in_way(g_bikes[s], 0);
        full += g_autopilot_box_tests;
    }
    EXPECT_LT(filtered, full);
    // A pile-up: everyone within a few feet, all the same way, ties of distance included.
    for (int s = 0; s < 60; s++) {
        Bike* b = g_bikes[s];
        float p[3];
        frame_pos(b, p);
        float x = 500.0f + static_cast<float>(s % 3) * 1.5f, z = 500.0f - static_cast<float>((s / 3) % 4) * 2.0f;
        bike_translate(b, x - p[0], 0.0f, z - p[2]);
        set_velocity(b, 0.0f, 0.0f, -10.0f - static_cast<float>(s % 2));
    }
    expect_scans_agree("pile-up");
    // Two riders ahead at exactly the same distance: the lower slot, both ways.
    for (int s = 0; s < 3; s++) {
        float p[3];
        frame_pos(g_bikes[s], p);
        const float at[3][2] = {{300.0f, 300.0f}, {299.0f, 295.0f}, {301.0f, 295.0f}};
        bike_translate(g_bikes[s], at[s][0] - p[0], 0.0f, at[s][1] - p[2]);
        set_velocity(g_bikes[s], 0.0f, 0.0f, -5.0f);
    }
    autopilot_grid_build();
    EXPECT_EQ(autopilot_rider_in_way(g_bikes[0], 1), g_bikes[1]);
    EXPECT_EQ(autopilot_rider_in_way(g_bikes[0], 0), g_bikes[1]);
}

// ---- Learning and judgement at the switch points ----

class Learning : public Robots {
protected:
    Bike* b = nullptr;
    int sw[4] = {-1, -1, -1, -1};  // the first switch points past the start, in progress indices

    void SetUp() override
    {
        Robots::SetUp();
        if (IsSkipped()) return;
        start(2);
        b = g_bikes[0];
        int found = 0;
        for (int k = 1; k < g_firstlap_len + g_normallap_len * 2 && found < 4; k++)
            if (is_switch(k) && autopilot_segment_of_gate(k) > 0) sw[found++] = k;
        ASSERT_EQ(found, 4);
        g_tick = g_drop_tick + 1;
    }
    int all_lines()
    {
        int n = 0;
        for (int s = 0; s < lines_section_count(); s++) n += lines_in(s);
        return n;
    }
    int lines_in(int section)
    {
        int n = 0;
        for (int i = 0; i < RACING_LINE_SLOTS; i++) n += lines_section(section)[i].n > 0;
        return n;
    }
    // A second of riding toward gate k: path samples from points short of it, none inside
    // a gate.
    void ride_toward(int k)
    {
        const TimingGate& g = gate_of(k);
        float f = std::hypot(g.facing[0], g.facing[2]);
        for (int i = 0; i < 4; i++) {
            while (++g_tick % 32 != 0) {}
            float w[3];
            body_position(b->body[BODY_FRONT_WHEEL], w);
            float back = g.radius + 6.0f + 4.0f * (3 - i);
            bike_translate(b, g.pos[0] - g.facing[0] / f * back - w[0], 0, g.pos[2] - g.facing[2] / f * back - w[2]);
            int before = b->gate_progress;
            race_progress_step(b);
            ASSERT_EQ(b->gate_progress, before) << "a sample point inside a gate";
        }
    }
    void cross(int k, float aside = 0.0f)
    {
        ride_toward(k);
        g_tick++;
        into_gate(b, k, 2.0f, aside);
        race_progress_step(b);
    }
    // Rides from the next gate up to gate `to`, leaving out the gate `skip`.
    void ride(int to, int skip = -1)
    {
        for (int k = b->gate_progress; k <= to; k++)
            if (k != skip) cross(k);
    }
};

TEST_F(Learning, ARiderTeachesTheSectionBeforeTheSwitchPointAfterIt)
{
    b->personality = 0;
    const int section = lines_fold_section(autopilot_segment_of_gate(sw[1]) - 1);
    const int had = lines_in(autopilot_segment_of_gate(sw[1]) - 1);
    ride(sw[1]);
    const int t0 = bike_get_gate_tick(b, sw[0]), t1 = bike_get_gate_tick(b, sw[1]);
    EXPECT_EQ(lines_in(autopilot_segment_of_gate(sw[1]) - 1), had + 1) << section;
    // The new line: the path sampled between the two switch points before, with its time.
    bool found = false;
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        const RacingLine& l = lines_section(autopilot_segment_of_gate(sw[1]) - 1)[i];
        if (l.n > 0 && l.runs == 0 && l.learnt_time > 0 && l.serial == g_line_serial) {
            found = true;
            EXPECT_GE(l.n, 4);
            EXPECT_EQ(l.learnt_pair_time - l.learnt_time, t1 - t0);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(Learning, ASkippedGateIsMinusOneAndNothingIsLearnt)
{
    b->personality = 0;
    ride(sw[0]);
    const int had = all_lines();
    // Past sw[1] without crossing it: at sw[2] the gate is skipped, at sw[3] the section
    // it opened lacks a crossing.
    ride(sw[3], sw[1]);
    EXPECT_EQ(bike_get_gate_tick(b, sw[1]), -1);
    EXPECT_EQ(race_gates_passed(b), sw[3] + 1);
    EXPECT_EQ(all_lines(), had);
}

TEST_F(Learning, AMissedGateCollectedLetsTheNextSectionTeach)
{
    b->personality = 0;
    ride(sw[0]);
    ride(sw[2], sw[1]);
    ASSERT_EQ(bike_get_gate_tick(b, sw[1]), -1);
    cross(sw[1]);  // back for it
    EXPECT_NE(bike_get_gate_tick(b, sw[1]), -1);
    EXPECT_EQ(race_gates_passed(b), sw[1] + 1);
    // Ridden again from the collected gate, the section after it is learnt at sw[3].
    const int s = autopilot_segment_of_gate(sw[3]) - 1;
    const int had = lines_in(s);
    ride(sw[3]);
    EXPECT_EQ(lines_in(s), had + 1);
}

TEST_F(Learning, AStopCancelsTheSection)
{
    b->personality = 0;
    const int s = autopilot_segment_of_gate(sw[1]) - 1;
    const int had = lines_in(s);
    ride(sw[0] - 1);
    b->stopped = 1;  // as the bike step reports a stop, inside the section that is learnt
    ride(sw[1]);
    EXPECT_EQ(lines_in(s), had);
}

TEST_F(Learning, ARobotFiveFeetOffItsLineFailsItThreeFeetOffPasses)
{
    b->personality = 1;
    const int k = sw[1], s = autopilot_segment_of_gate(k);
    struct Case {
        float aside;
        int failures, runs;
    } cases[] = {{5.0f, 1, 0}, {3.0f, 0, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.aside);
        race_rewind_gates(b, 0);
        b->gate_ticks.count = 0;
        b->gate_progress = 0;
        ride(k - 1);
        RacingLine& now = lines_section(s)[0];
        RacingLine& before = lines_section(s - 1)[0];
        const int f0 = now.failures, r0 = before.runs;
        b->line_serials[s & 3] = now.serial;
        b->line_serials[(s - 1) & 3] = before.serial;
        ride_toward(k);
        g_tick++;
        into_gate(b, k);
        set_velocity(b, 0.0f, 0.0f, 0.0f);
        straight_copy(b, c.aside);
        race_progress_step(b);
        ASSERT_EQ(race_gates_passed(b), k + 1);
        EXPECT_EQ(now.failures - f0, c.failures);
        EXPECT_EQ(before.runs - r0, c.runs);
    }
}

}  // namespace
