// The race tick on rabbithill: scripted riders racing for a minute, a whole race to its
// results file read back as a racer reads it, the start gates' swing, the false-start
// boundary, the collision order by speed, the crossing search at the timing gates with
// finishing, and a time trial's laps.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/roost.h"
#include "core/msglog.h"
#include "race/client.h"
#include "race/race.h"
#include "race/snapshot.h"
#include "bike/bikestate.h"
#include "race_fixture.h"
#include "race_script.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"

namespace {

constexpr int TPS = 128;
constexpr float PI = 3.14159265f;

// The gate of progress index k along the lap sequence.
const TimingGate& script_gate(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    int ref = g_lap_gates[entry];
    return g_gates[ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref];
}

bool finite_bike(const Bike* b)
{
    for (dBodyID body : b->body) {
        float p[3], v[3];
        body_position(body, p);
        body_linear_velocity(body, v);
        if (!std::isfinite(p[0] + p[1] + p[2] + v[0] + v[1] + v[2])) return false;
    }
    return true;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            out.push_back(text.substr(at));
            break;
        }
        out.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return out;
}

std::vector<std::string> cells(const std::string& row)
{
    std::vector<std::string> out;
    std::stringstream ss(row);
    std::string c;
    while (std::getline(ss, c, '|')) {
        size_t a = c.find_first_not_of(' '), b = c.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : c.substr(a, b - a + 1));
    }
    return out;
}

// "m:ss.mmm" in seconds.
double clock_seconds(const std::string& t)
{
    int m = 0, s = 0, ms = 0;
    if (std::sscanf(t.c_str(), "%d:%d.%d", &m, &s, &ms) != 3) return -1;
    return m * 60 + s + ms / 1000.0;
}

class Race : public ::testing::Test {
protected:
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};

    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
    // n scripted riders on rabbithill for a race of laps.
    void start(int n, int laps)
    {
        RaceWorld::robots(lineup, n);
        g_tick = 77;
        ASSERT_TRUE(race_start(lineup, 0, 0, 0, laps, 0));
        script_take_over();
    }
    // Moves the bike so its front wheel stands `ahead` feet past the centre of the gate of
    // progress index k, along its facing.
    static void into_gate(Bike* b, int k, float ahead = 2.0f)
    {
        const TimingGate& g = script_gate(k);
        float w[3];
        body_position(b->body[BODY_FRONT_WHEEL], w);
        float f = std::hypot(g.facing[0], g.facing[2]);
        bike_translate(b, g.pos[0] + g.facing[0] / f * ahead - w[0], 0, g.pos[2] + g.facing[2] / f * ahead - w[2]);
    }
};

TEST_F(Race, EightScriptedRidersRideAMinute)
{
    start(8, 3);
    const float field = g_terrain->field_size;
    bool thrown = false;
    for (int t = 0; t < 60 * TPS; t++) {
        script_ride_all();
        race_tick();
        thrown = thrown || g_roost_active;
        if (t % 16 == 0) {
            for (int s = 0; s < 8; s++) ASSERT_TRUE(finite_bike(g_bikes[s])) << s << " at tick " << t;
        }
    }
    EXPECT_EQ(g_tick, 60 * TPS);  // counted from 0 at the set-up
    for (int s = 0; s < 8; s++) {
        const Bike* b = g_bikes[s];
        ASSERT_TRUE(finite_bike(b));
        float p[3];
        body_position(b->body[BODY_FRAME], p);
        EXPECT_GT(p[0], 0.0f);
        EXPECT_LT(p[0], field);
        EXPECT_GT(p[2], 0.0f);
        EXPECT_LT(p[2], field);
        float ground = terrain_height_at(g_terrain, p[0], p[2]);
        EXPECT_GT(p[1], ground - 1.0f);
        EXPECT_LT(p[1], ground + 30.0f);
        // Some 45 s of riding since the drop: a good part of the lap, every gate in turn,
        // each crossed after the one before it and after the drop.
        EXPECT_GE(race_gates_passed(b), 5) << s;
        int prev = g_drop_tick;
        for (int k = 0; k < race_gates_passed(b); k++) {
            int tick = bike_get_gate_tick(b, k);
            EXPECT_GT(tick, prev) << s << " gate " << k;
            prev = tick;
        }
    }
    // The standings hold every rider, by gates and then by who got there first.
    ASSERT_EQ(g_results_count, 8);
    for (int i = 1; i < 8; i++) {
        const RaceResult &a = g_results[i - 1], &b = g_results[i];
        EXPECT_TRUE(a.gates > b.gates || (a.gates == b.gates && a.time <= b.time)) << i;
        EXPECT_EQ(b.gates, race_gates_passed(g_bikes[b.slot]));
    }
    EXPECT_FALSE(g_results_final_flag);
    // Sliding wheels threw dirt and cut ruts.
    EXPECT_TRUE(thrown);
    EXPECT_EQ(g_terrain->modified, 1);
}

TEST_F(Race, AOneLapRaceEndsWithItsResultsFile)
{
    start(8, 1);
    int t = 0;
    for (; t < 240 * TPS && !g_results_final_flag; t++) {
        script_ride_all();
        race_tick();
    }
    ASSERT_TRUE(g_results_final_flag) << "no result after " << t / TPS << " s";
    for (int s = 0; s < 8; s++) EXPECT_TRUE(bike_check_finished(g_bikes[s])) << s;

    std::vector<std::string> l = lines_of(world.home_file("results.txt"));
    ASSERT_GE(l.size(), 2u + 8u + 8u * 3u);
    long long date = 0;
    char track[64] = {};
    int laps = 0;
    float time_limit = -1;
    ASSERT_EQ(std::sscanf(l[0].c_str(), "Time=%f|Laps=%d|Track=%63[^|]|Date=%lld", &time_limit, &laps, track, &date), 4) << l[0];
    EXPECT_EQ(time_limit, 0.0f);
    EXPECT_EQ(laps, 1);
    EXPECT_STREQ(track, "rabbithill");
    EXPECT_NEAR(static_cast<double>(date), static_cast<double>(std::time(nullptr)), 600.0);
    EXPECT_EQ(cells(l[1]), (std::vector<std::string>{"No.", "Bike", "Laps", "Total Time", "BLap", "Best Time"}));

    // One row per rider, fastest first, as the final order has them; a one-lap race has no
    // best lap (the first never counts).
    double last = 0;
    for (int r = 0; r < 8; r++) {
        std::vector<std::string> c = cells(l[2 + r]);
        ASSERT_EQ(c.size(), 6u) << l[2 + r];
        const Bike* b = g_bikes[g_results_final[r].slot];
        EXPECT_EQ(c[0], bike_get_number(b));
        EXPECT_EQ(c[1], bike_get_model_name(b));
        EXPECT_EQ(c[2], "1");
        double total = clock_seconds(c[3]);
        EXPECT_GE(total, last) << r;
        last = total;
        int line_tick = bike_get_gate_tick(b, g_firstlap_len - 1);
        EXPECT_NEAR(total, (line_tick - g_drop_tick) / double(TPS), 0.002);
        EXPECT_EQ(c[4], "0");
        EXPECT_EQ(c[5], "0:00.000");
    }
    // Then every rider's crossings: its count, then the first lap's times on one line.
    for (int r = 0; r < 8; r++) {
        size_t at = 10 + 3 * static_cast<size_t>(r);
        const Bike* b = g_bikes[g_results_final[r].slot];
        EXPECT_EQ(l[at], "");
        EXPECT_EQ(l[at + 1], std::to_string(race_gates_passed(b)));
        std::stringstream times(l[at + 2]);
        double t0 = 0, ti;
        int n = 0;
        while (times >> ti) {
            EXPECT_GT(ti, t0);
            EXPECT_NEAR(ti, (bike_get_gate_tick(b, n) - g_drop_tick) / double(TPS), 0.0006);
            t0 = ti;
            n++;
        }
        EXPECT_EQ(n, g_firstlap_len);
    }
    // Final: the standings no longer move.
    RaceResult before = g_results[0];
    script_ride_all();
    race_tick();
    EXPECT_EQ(g_results[0].slot, before.slot);
}

TEST_F(Race, StartGatesSwingDownAtTheDrop)
{
    start(2, 3);
    ASSERT_GT(g_start_count, 1);
    auto expected = [](int i, float u, float m[9]) {
        const Statue& st = g_statues.items[g_start_statue[i]];
        float o[9];
        statue_orient(o, st.x, st.z, st.angle);
        float a = u * 3 * PI / 16, c = std::cos(a), s = std::sin(a);
        // Turned about the gate's own x axis: the columns up and forward swing.
        for (int r = 0; r < 3; r++) {
            m[r * 3 + 0] = o[r * 3 + 0];
            m[r * 3 + 1] = o[r * 3 + 1] * c - o[r * 3 + 2] * s;
            m[r * 3 + 2] = o[r * 3 + 1] * s + o[r * 3 + 2] * c;
        }
    };
    auto check = [&](int i, float u) {
        float m[9];
        expected(i, u, m);
        const Statue& st = g_statues.items[g_start_statue[i]];
        for (int k = 0; k < 9; k++) ASSERT_NEAR(st.orient[k], m[k], 1e-5f) << "gate " << i << " element " << k;
    };
    // Before the drop every gate stands up.
    g_tick = g_drop_tick - 1;
    race_tick_phase(RACE_PHASE_GATES);
    check(0, 1.0f);
    check(5, 1.0f);
    // After it: an eighth of a second to fall, unless a bike leans on the gate.
    Statue& leaned = g_statues.items[g_start_statue[1]];
    for (int t = 1; t <= 16; t++) {
        g_tick = g_drop_tick + t;
        leaned.last_contact_tick = g_tick;
        race_tick_phase(RACE_PHASE_GATES);
        EXPECT_NEAR(g_start_gate_swing[0], std::fmax(0.0f, 1.0f - 8.0f * t / TPS), 1e-5f);
        EXPECT_EQ(g_start_gate_swing[1], 1.0f);
    }
    EXPECT_EQ(g_start_gate_swing[0], 0.0f);
    check(0, 0.0f);
    check(1, 1.0f);
    // Released, the leaned-on gate falls too; ten seconds after the drop nothing moves.
    g_tick = g_drop_tick + 20;
    race_tick_phase(RACE_PHASE_GATES);
    EXPECT_LT(g_start_gate_swing[1], 1.0f);
    float u = g_start_gate_swing[1];
    g_tick = g_drop_tick + 10 * TPS + 1;
    race_tick_phase(RACE_PHASE_GATES);
    EXPECT_EQ(g_start_gate_swing[1], u);
}

TEST_F(Race, FalseStartAtTheBoundary)
{
    start(1, 3);
    Bike* b = g_bikes[0];
    dBodyID frame = bike_get_frame_body(b);
    struct Case {
        const char* what;
        float moved;  // along x from the start position
        int before_drop;
        bool held;
    } cases[] = {
        {"exactly 3", 3.0f, 1, true},
        {"2.99", 2.99f, 1, false},
        {"at the drop tick", 3.0f, 0, true},
        {"after the drop", 6.0f, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        msglog_clear();
        g_false_start_hold = 0;
        dBodySetPosition(frame, 100, 20, 100);
        g_local_start_pos[0] = 100 - c.moved;
        g_local_start_pos[1] = 20;
        g_local_start_pos[2] = 100;
        g_tick = g_drop_tick - c.before_drop;
        race_false_start(b);
        if (!c.held) {
            EXPECT_EQ(g_false_start_hold, 0);
            continue;
        }
        // Held until 15 s after the drop, the brakes on and the clutch out.
        EXPECT_EQ(g_false_start_hold, g_drop_tick + 15 * TPS - g_tick - 1);
        bool seen = false;
        for (int i = 0; i < MSGLOG_LINES; i++) seen = seen || std::strstr(g_msglog_lines[i], "15 second false start penalty");
        EXPECT_TRUE(seen);
        EXPECT_EQ(b->front_brake, 1.0f);
        EXPECT_EQ(b->rear_brake, 1.0f);
        EXPECT_EQ(bike_get_throttle(b), 0.0f);
        EXPECT_EQ(bike_get_clutch(b), 0.0f);
        // Each tick of the hold counts down and forces the controls again.
        bike_set_throttle(b, 1);
        int left = g_false_start_hold;
        race_false_start(b);
        EXPECT_EQ(g_false_start_hold, left - 1);
        EXPECT_EQ(bike_get_throttle(b), 0.0f);
    }
}

TEST_F(Race, FastestRiderFirst)
{
    start(3, 3);
    const float speeds[3] = {5.0f, 40.0f, 12.0f};
    for (int s = 0; s < 3; s++) dBodySetLinearVel(bike_get_frame_body(g_bikes[s]), 0, speeds[s] * 0.6f, speeds[s] * 0.8f);
    struct Case {
        int a, b, want;
    } cases[] = {{0, 1, 1}, {1, 0, -1}, {1, 2, -1}, {2, 0, -1}, {2, 2, 0}};
    for (const Case& c : cases) {
        const Bike* a = g_bikes[c.a];
        const Bike* b = g_bikes[c.b];
        EXPECT_EQ(race_cmp_speed(&a, &b), c.want) << c.a << " " << c.b;
    }
    Bike* list[3] = {g_bikes[0], g_bikes[1], g_bikes[2]};
    heap_sort(list, 3, sizeof(Bike*), [](const void* x, const void* y) {
        const Bike* a = *static_cast<Bike* const*>(x);
        const Bike* b = *static_cast<Bike* const*>(y);
        return race_cmp_speed(&a, &b);
    });
    EXPECT_EQ(list[0], g_bikes[1]);
    EXPECT_EQ(list[1], g_bikes[2]);
    EXPECT_EQ(list[2], g_bikes[0]);
}

TEST_F(Race, CrossingTheTimingGates)
{
    start(2, 1);
    Bike* b = g_bikes[0];
    Bike* other = g_bikes[1];
    g_tick = g_drop_tick + 1000;
    struct Case {
        const char* what;
        std::vector<int> ticks;  // crossings before (-1 missed)
        int gate;                // the progress index whose gate the front wheel is in
        float ahead;             // feet past its centre along its facing
        int progress;            // gates passed after the step
        std::vector<int> after;  // the crossing ticks after (0 = this tick)
    } cases[] = {
        {"the next gate", {}, 0, 2, 1, {0}},
        {"behind a gate's line", {}, 0, -2, 0, {}},
        {"one skipped", {5}, 2, 2, 3, {5, -1, 0}},
        {"two skipped", {5}, 3, 2, 4, {5, -1, -1, 0}},
        {"three is too far", {5}, 4, 2, 1, {5}},
        // The start-finish gate (index 15) can never be skipped.
        {"past the line", {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}, 16, 2, 14, {5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}},
        // Going back collects a missed gate only.
        {"back for a missed one", {5, -1, -1, 8}, 2, 2, 3, {5, -1, 0, 8}},
        {"back for nothing", {5, 6, 7, 8}, 2, 2, 4, {5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        race_rewind_gates(b, 0);
        b->gate_ticks.count = 0;
        for (int t : c.ticks) dyn_push(b->gate_ticks, t);
        b->gate_progress = static_cast<int>(c.ticks.size());
        into_gate(b, c.gate, c.ahead);
        race_progress_step(b);
        EXPECT_EQ(race_gates_passed(b), c.progress);
        for (size_t k = 0; k < c.after.size(); k++) EXPECT_EQ(bike_get_gate_tick(b, static_cast<int>(k)), c.after[k] == 0 ? g_tick : c.after[k]) << k;
    }
    // Crossing the line of the last lap finishes the rider, and then nothing counts.
    race_rewind_gates(b, 0);
    b->gate_ticks.count = 0;
    for (int k = 0; k < g_firstlap_len - 1; k++) dyn_push(b->gate_ticks, 100 + k);
    b->gate_progress = g_firstlap_len - 1;
    into_gate(b, g_firstlap_len - 1);
    race_progress_step(b);
    EXPECT_EQ(race_gates_passed(b), g_firstlap_len);
    EXPECT_EQ(b->finished, 1);
    EXPECT_EQ(g_results[0].slot, 0);
    into_gate(b, g_firstlap_len);
    race_progress_step(b);
    EXPECT_EQ(race_gates_passed(b), g_firstlap_len);
    // In a two-lap race a rider is done at his line once the leader has finished.
    g_finish_lap = 2;
    race_rewind_gates(b, 0);
    b->gate_ticks.count = 0;
    for (int k = 0; k < g_firstlap_len + g_normallap_len; k++) dyn_push(b->gate_ticks, 100 + k);
    b->gate_progress = g_firstlap_len + g_normallap_len;
    race_update_results();
    race_rewind_gates(other, 0);
    other->gate_ticks.count = 0;
    for (int k = 0; k < g_firstlap_len - 1; k++) dyn_push(other->gate_ticks, 200 + k);
    other->gate_progress = g_firstlap_len - 1;
    into_gate(other, g_firstlap_len - 1);
    race_progress_step(other);
    EXPECT_EQ(race_laps_completed(other), 1);
    EXPECT_EQ(other->finished, 1);
}

TEST_F(Race, RemoteRidersOnline)
{
    start(2, 3);
    Bike* remote = g_bikes[1];
    g_rider_kind[1] = RIDER_RECORDED;
    g_socket = 9999;  // online: nothing here sends
    g_net_slot = 0;
    dBodyID frame = bike_get_frame_body(remote);
    const dReal* p0 = dBodyGetPosition(frame);
    const float home[3] = {static_cast<float>(p0[0]), static_cast<float>(p0[1]), static_cast<float>(p0[2])};

    // A spectator sees every remote rider as it was exactly 127 ticks ago.
    g_net_start_slot = CLIENT_NO_SLOT;
    uint8_t then[BIKESTATE_SIZE], now[BIKESTATE_SIZE];
    bike_translate(remote, 6, 0, 0);
    bikestate_encode(remote, then);
    bike_translate(remote, 30, 0, 0);
    bikestate_encode(remote, now);
    snapshot_clear();
    g_tick = 5000;
    snapshot_store(1, then, g_tick - 127);
    snapshot_store(1, now, g_tick);
    race_tick_phase(RACE_PHASE_REMOTE);
    EXPECT_NEAR(dBodyGetPosition(frame)[0], home[0] + 6, 0.01);

    // A racer moves a rider whose data is late on by its velocity, for 64 ticks at most.
    g_net_start_slot = 3;
    struct Case {
        int late;    // ticks since its newest state
        float moved; // feet along x at 10 ft/s
    } cases[] = {{10, 10 * 10.0f / TPS}, {64, 5.0f}, {100, 5.0f}, {0, 0.0f}};
    for (const Case& c : cases) {
        for (int i = 0; i < BIKE_BODY_COUNT; i++) body_position(remote->body[i], remote->last_position[i]);
        float start_x = remote->last_position[BODY_FRAME][0];
        dBodySetLinearVel(frame, 10, 0, 0);
        g_remote_tick[1] = g_tick - c.late;
        race_tick_phase(RACE_PHASE_REMOTE);
        EXPECT_NEAR(dBodyGetPosition(frame)[0] - start_x, c.moved, 1e-3) << c.late;
    }
    g_socket = -1;
    g_net_slot = CLIENT_NO_SLOT;
    g_net_start_slot = CLIENT_NO_SLOT;
    g_remote_tick[1] = 0;
    snapshot_clear();
}

TEST_F(Race, ATimeTrialTimesItsLaps)
{
    g_tick = 3;
    ASSERT_TRUE(race_start(nullptr, 0, 0, 0, 1000, 0));
    script_take_over();
    Bike* b = g_bikes[0];
    int lap_start = -1;
    for (int t = 0; t < 200 * TPS && g_tt_last_lap == 0; t++) {
        script_ride_all();
        race_tick();
        if (lap_start < 0 && race_gates_passed(b) >= g_firstlap_len) lap_start = bike_get_gate_tick(b, g_firstlap_len - 1);
    }
    ASSERT_GT(lap_start, 0) << "never crossed the start-finish gate";
    ASSERT_GT(g_tt_last_lap, 0) << "no lap in 200 s";
    // The lap ran from that first crossing of the line to the one that ended it, which
    // opens the next lap at once.
    // (Each crossing of the line is taken again on the tick after it, when the next lap
    // opens.)
    EXPECT_EQ(bike_get_gate_tick(b, g_firstlap_len - 1), g_tick);
    EXPECT_EQ(g_tt_last_lap, g_tick - 1 - lap_start);
    EXPECT_EQ(race_gates_passed(b), g_firstlap_len);
    EXPECT_EQ(g_tt_best_lap, g_tt_last_lap);
    EXPECT_GT(g_tt_last_lap, 40 * TPS);
    EXPECT_LT(g_tt_last_lap, 150 * TPS);
}

}  // namespace
