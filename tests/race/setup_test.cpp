// Race set-up on rabbithill: line-up codes to riders, kinds and race numbers (the roster
// shuffled by the previous race's tick, drawn here with the standard MT19937), the grid
// and the climb to clear ground, the race clock, a time trial and a new attempt, a
// network line-up, personalities, the pruning of crowded racing-line sections, and a
// track that does not load.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/world.h"
#include "core/msglog.h"
#include "race/autopilot.h"
#include "race/client.h"
#include "race_fixture.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

namespace {

constexpr int TPS = 128;

// The roster order race_start draws from the tick the last race left.
std::vector<int> shuffled(uint32_t seed)
{
    std::vector<int> order(ROBOT_ROSTER_SIZE);
    for (int i = 0; i < ROBOT_ROSTER_SIZE; i++) order[static_cast<size_t>(i)] = i;
    std::mt19937 mt(seed);
    for (int i = ROBOT_ROSTER_SIZE - 1; i >= 1; i--) std::swap(order[static_cast<size_t>(i)], order[(mt() >> 16) % static_cast<uint32_t>(i)]);
    return order;
}

const RobotRider& roster_number(const char* number)
{
    for (const RobotRider& r : g_robot_roster)
        if (std::strcmp(r.number, number) == 0) return r;
    ADD_FAILURE() << "no robot " << number;
    return g_robot_roster[0];
}

std::string model_of(const RobotRider& r) { return race_bike_alias(r.bike); }

// How far (horizontally) the bike's frame is from where a bike placed at (x, z) with
// heading a has it: the frame's build position turned by a about the vertical.
float off_place(const Bike* b, float x, float z, float a)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, 0, 1, 0, a);
    const float* f = b->info.frame_position;
    float ex = x + static_cast<float>(r[0] * f[0] + r[1] * f[1] + r[2] * f[2]);
    float ez = z + static_cast<float>(r[8] * f[0] + r[9] * f[1] + r[10] * f[2]);
    float p[3];
    body_position(bike_get_frame_body(b), p);
    return std::hypot(p[0] - ex, p[2] - ez);
}

class Setup : public ::testing::Test {
protected:
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};

    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
    int start(uint32_t seed, std::initializer_list<int> codes, int laps = 3, int duration = 0)
    {
        int s = 0;
        for (int& c : lineup) c = 0;
        for (int c : codes) lineup[s++] = c;
        g_tick = static_cast<int>(seed);
        return race_start(lineup, 0, 0, duration, laps, 0);
    }
    static int bikes()
    {
        int n = 0;
        for (Bike* b : g_bikes) n += b != nullptr;
        return n;
    }
};

TEST_F(Setup, LineupCodesGiveRidersKindsAndNumbers)
{
    const uint32_t seed = 4242;
    std::vector<int> order = shuffled(seed);
    // Robots of codes 2, 3 and 4 in turn: code 3 swaps in the 125 furthest back in the
    // order not handed out yet, code 4 a 250.
    auto furthest = [&](size_t r, const char* wanted) {
        for (size_t k = ROBOT_ROSTER_SIZE - 1; k > r; k--)
            if (std::strstr(g_robot_roster[order[k]].bike, wanted)) return k;
        return r;
    };
    ASSERT_TRUE(start(seed, {2, 3, 4, 2}));
    std::vector<int> o = order;
    std::vector<std::string> want;
    want.push_back(g_robot_roster[o[0]].number);
    std::swap(o[1], o[furthest(1, "125")]);
    order = o;
    want.push_back(g_robot_roster[o[1]].number);
    std::swap(o[2], o[furthest(2, "250")]);
    order = o;
    want.push_back(g_robot_roster[o[2]].number);
    want.push_back(g_robot_roster[o[3]].number);
    for (int s = 0; s < 4; s++) {
        ASSERT_NE(g_bikes[s], nullptr) << s;
        EXPECT_EQ(g_rider_kind[s], RIDER_ROBOT);
        EXPECT_EQ(bike_get_number(g_bikes[s]), want[static_cast<size_t>(s)]) << s;
        const RobotRider& r = roster_number(bike_get_number(g_bikes[s]));
        EXPECT_EQ(bike_get_model_name(g_bikes[s]), model_of(r));
        int personality = std::strcmp(r.personality, "kite") == 0 ? 1 : std::strcmp(r.personality, "ardent") == 0 ? 2 : 3;
        EXPECT_EQ(g_bikes[s]->personality, personality);
    }
    EXPECT_NE(std::strstr(bike_get_model_name(g_bikes[1]), "125"), nullptr);
    EXPECT_NE(std::strstr(bike_get_model_name(g_bikes[2]), "250"), nullptr);
    EXPECT_EQ(bikes(), 4);
}

TEST_F(Setup, LineupCodeCases)
{
    struct Slot {
        int kind;
        const char* number;  // nullptr: no bike
    };
    struct Case {
        const char* what;
        std::vector<int> codes;
        std::vector<Slot> slots;
        int view;
    } cases[] = {
        // Nobody: one robot rides alone in slot 0.
        {"empty", {}, {{RIDER_ROBOT, "*"}, {RIDER_RECORDED, nullptr}}, 0},
        // Only the first code 1 is the player; a later one is an empty slot.
        {"two players", {0, 1, 0, 1}, {{RIDER_RECORDED, nullptr}, {RIDER_LOCAL, "5"}, {RIDER_RECORDED, nullptr}, {RIDER_RECORDED, nullptr}}, 1},
        // A number asked for: that robot, and the number shown in any case.
        {"number 45", {1045}, {{RIDER_ROBOT, "45"}}, 0},
        {"number 45 twice", {1045, 1045}, {{RIDER_ROBOT, "45"}, {RIDER_ROBOT, "45"}}, 0},
        {"no such number", {2, 1999}, {{RIDER_ROBOT, "*"}, {RIDER_ROBOT, "999"}}, 0},
        // Codes no caller makes: an rm125 robot; negative ones nobody.
        {"other code", {0, 0, 7}, {{RIDER_RECORDED, nullptr}, {RIDER_RECORDED, nullptr}, {RIDER_ROBOT, "7"}}, 2},
        // The first slot with a code holds no bike: the view goes to the leader.
        {"negative", {-3, 2}, {{RIDER_RECORDED, nullptr}, {RIDER_ROBOT, "*"}}, 1},
    };
    std::strcpy(g_cfg_number.buffer, "5");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int s = 0;
        for (int& x : lineup) x = 0;
        for (int x : c.codes) lineup[s++] = x;
        g_tick = 99;
        g_view_slot = 0;
        ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
        for (size_t k = 0; k < c.slots.size(); k++) {
            const Slot& want = c.slots[k];
            EXPECT_EQ(g_rider_kind[k], want.kind) << k;
            if (!want.number) {
                EXPECT_EQ(g_bikes[k], nullptr) << k;
                continue;
            }
            ASSERT_NE(g_bikes[k], nullptr) << k;
            if (std::strcmp(want.number, "*") != 0) {
                EXPECT_STREQ(bike_get_number(g_bikes[k]), want.number) << k;
            }
        }
        EXPECT_EQ(g_view_slot, c.view);
    }
    g_cfg_number.buffer[0] = '\0';
}

TEST_F(Setup, ANumberedRobotIsTheRosterOne)
{
    ASSERT_TRUE(start(7, {1045, 1045}));
    const RobotRider& r = roster_number("45");
    EXPECT_EQ(bike_get_model_name(g_bikes[0]), model_of(r));
    ASSERT_NE(bike_get_gear_skin_name(g_bikes[0]), nullptr);
    EXPECT_STREQ(bike_get_gear_skin_name(g_bikes[0]), r.riding_gear);
    EXPECT_STREQ(bike_get_helmet_skin_name(g_bikes[0]), r.helmet);
    // The second asks for a robot already handed out: the next one of the order (with 45
    // swapped to the front), shown as "45".
    std::vector<int> order = shuffled(7);
    for (size_t k = 1; k < order.size(); k++)
        if (&g_robot_roster[order[k]] == &r) std::swap(order[0], order[k]);
    EXPECT_STREQ(bike_get_number(g_bikes[1]), "45");
    EXPECT_EQ(bike_get_model_name(g_bikes[1]), model_of(g_robot_roster[order[1]]));
}

TEST_F(Setup, PreferencesRunOutAndTheRosterWraps)
{
    // Twenty 125s in the roster: the 21st code 3 takes whatever comes next.
    std::vector<int> codes(23, LINEUP_ROBOT_125);
    for (int& c : lineup) c = 0;
    for (size_t i = 0; i < codes.size(); i++) lineup[i] = codes[i];
    g_tick = 5;
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
    int small = 0;
    for (int s = 0; s < 23; s++) small += std::strstr(bike_get_model_name(g_bikes[s]), "125") != nullptr;
    EXPECT_EQ(small, 20);

    // A full field: the 80 robots twice over, never past the roster's end.
    RaceWorld::robots(lineup, RACE_SLOTS);
    g_tick = 6;
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
    std::map<std::string, int> seen;
    for (int s = 0; s < RACE_SLOTS; s++) {
        ASSERT_NE(g_bikes[s], nullptr) << s;
        seen[bike_get_number(g_bikes[s])]++;
    }
    ASSERT_EQ(seen.size(), static_cast<size_t>(ROBOT_ROSTER_SIZE));
    for (const auto& [number, n] : seen) EXPECT_EQ(n, 2) << number;
}

TEST_F(Setup, TheRosterWearsItsOwnSkins)
{
    // The whole roster on the grid: every skin it names is in the game data.
    msglog_clear();
    RaceWorld::robots(lineup, ROBOT_ROSTER_SIZE);
    g_tick = 11;
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
    for (int i = 0; i < MSGLOG_LINES; i++) {
        EXPECT_EQ(std::strstr(g_msglog_lines[i], "Can't load"), nullptr) << g_msglog_lines[i];
        EXPECT_EQ(std::strstr(g_msglog_lines[i], "Warning"), nullptr) << g_msglog_lines[i];
    }
    int numbered = 0;
    for (int s = 0; s < ROBOT_ROSTER_SIZE; s++) {
        const Bike* b = g_bikes[s];
        ASSERT_NE(b, nullptr);
        const RobotRider& r = roster_number(bike_get_number(b));
        const char* worn[4] = {bike_get_gear_skin_name(b), bike_get_helmet_skin_name(b), bike_get_bike_skin_name(b), bike_get_wheel_skin_name(b)};
        const char* named[4] = {r.riding_gear, r.helmet, r.bike_graphics, r.wheel_graphics};
        for (int k = 0; k < 4; k++)
            if (named[k]) {
                ASSERT_NE(worn[k], nullptr) << r.number << " " << k;
                EXPECT_STREQ(worn[k], named[k]) << r.number;
            }
        numbered++;
    }
    EXPECT_EQ(numbered, ROBOT_ROSTER_SIZE);
}

TEST_F(Setup, PracticeRobotsAreTesters)
{
    g_practice = 1;
    ASSERT_TRUE(start(1, {2, 2}));
    g_practice = 0;
    EXPECT_EQ(g_bikes[0]->personality, 4);
    EXPECT_EQ(g_bikes[1]->personality, 4);
}

TEST_F(Setup, TheGridAndClearGround)
{
    ASSERT_TRUE(start(3, {2, 2, 2, 2, 2, 2}));
    ASSERT_GT(g_start_count, 0);
    for (int s = 0; s < 6; s++) {
        Bike* b = g_bikes[s];
        float x, z, a;
        race_grid_place(s, &x, &z, &a);
        // A sixteenth of ten feet behind its start position, facing along its angle.
        EXPECT_NEAR(x, g_start_pos[s][0] + 0.625f * std::sin(g_start_angle[s]), 1e-3f);
        EXPECT_NEAR(z, g_start_pos[s][2] + 0.625f * std::cos(g_start_angle[s]), 1e-3f);
        EXPECT_LT(off_place(b, x, z, a), 1e-3f);
        float back[3];
        body_axis(bike_get_frame_body(b), 2, back);
        EXPECT_NEAR(-back[0], -std::sin(a), 0.02f);
        EXPECT_NEAR(-back[2], -std::cos(a), 0.02f);
        // Standing at the first quarter foot that touches nothing: clear now, touching a
        // quarter lower.
        EXPECT_EQ(bike_collide_terrain(b), 0) << s;
        dJointGroupEmpty(g_contact_group);
        bike_translate(b, 0, -0.25f, 0);
        EXPECT_NE(bike_collide_terrain(b), 0) << s;
        dJointGroupEmpty(g_contact_group);
        bike_translate(b, 0, 0.25f, 0);
    }
    EXPECT_EQ(g_view_slot, 0);
}

TEST_F(Setup, GridPlacesTable)
{
    // Eight start positions: the ninth rider stands behind the first, ten feet further.
    int count = g_start_count;
    float pos[3][3], angle[3];
    std::memcpy(pos, g_start_pos, sizeof pos);
    std::memcpy(angle, g_start_angle, sizeof angle);
    g_start_count = 8;
    g_start_pos[0][0] = 100, g_start_pos[0][2] = 200, g_start_angle[0] = 0.5f;
    g_start_pos[1][0] = 104, g_start_pos[1][2] = 200, g_start_angle[1] = 0.0f;
    struct Case {
        int slot;
        float x, z, a;
    } cases[] = {
        {0, 100 + 0.625f * std::sin(0.5f), 200 + 0.625f * std::cos(0.5f), 0.5f},
        {8, 100 + 10.625f * std::sin(0.5f), 200 + 10.625f * std::cos(0.5f), 0.5f},
        {17, 104, 200 + 20.625f, 0.0f},
    };
    for (const Case& c : cases) {
        float x, z, a;
        race_grid_place(c.slot, &x, &z, &a);
        EXPECT_NEAR(x, c.x, 1e-4f) << c.slot;
        EXPECT_NEAR(z, c.z, 1e-4f) << c.slot;
        EXPECT_EQ(a, c.a) << c.slot;
    }
    // No start positions: along the middle of the field, 5 ft apart.
    g_start_count = 0;
    float x, z, a;
    race_grid_place(3, &x, &z, &a);
    EXPECT_EQ(x, g_terrain->field_size / 2 + 15);
    EXPECT_EQ(z, g_terrain->field_size / 2);
    EXPECT_EQ(a, 0.0f);
    g_start_count = count;
    std::memcpy(g_start_pos, pos, sizeof pos);
    std::memcpy(g_start_angle, angle, sizeof angle);
}

TEST_F(Setup, TheRaceClock)
{
    struct Case {
        int laps, duration;
        int halfway, finish;
    } cases[] = {{3, 0, 2, 3}, {4, 0, 2, 4}, {1, 0, 1, 1}, {2, 5 * 60 * TPS, RACE_LAP_UNKNOWN, RACE_LAP_UNKNOWN}};
    for (const Case& c : cases) {
        ASSERT_TRUE(start(static_cast<uint32_t>(c.laps * 11 + c.duration), {2}, c.laps, c.duration));
        EXPECT_EQ(g_tick, 0);
        EXPECT_EQ(g_ticks_5s, 640);
        EXPECT_EQ(g_laps, c.laps);
        EXPECT_EQ(g_race_ticks, c.duration);
        // The gates drop 13 to 15 s after the start.
        EXPECT_GE(g_drop_tick, 13 * TPS);
        EXPECT_LT(g_drop_tick, 15 * TPS);
        EXPECT_EQ(g_halfway_lap, c.halfway);
        EXPECT_EQ(g_finish_lap, c.finish);
        EXPECT_EQ(g_time_trial, 0);
        EXPECT_EQ(g_results_final_flag, 0);
        EXPECT_EQ(g_results_count, 1);
        for (int i = 0; i < RACE_SLOTS; i++) ASSERT_EQ(g_start_gate_swing[i], 1.0f);
    }
}

TEST_F(Setup, ATimeTrialAndANewAttempt)
{
    g_tick = 12;
    ASSERT_TRUE(race_start(nullptr, 0, 0, 0, 1000, 0));
    EXPECT_EQ(g_time_trial, 1);
    EXPECT_EQ(bikes(), 1);
    ASSERT_NE(g_bikes[0], nullptr);
    EXPECT_EQ(g_rider_kind[0], RIDER_LOCAL);
    // Long past the drop, so the attempt is under way at once.
    EXPECT_EQ(g_tick, 300 * TPS);
    EXPECT_LT(g_drop_tick, g_tick);
    // The player waits before the start-finish gate, two gates before it counted.
    int index = g_firstlap_len - 2;
    EXPECT_EQ(race_gates_passed(g_bikes[0]), index);
    int ref = g_lap_gates[index];
    const TimingGate& gate = g_gates[ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref];
    const float heading = std::atan2(-gate.facing[0], -gate.facing[2]);
    float back[3];
    EXPECT_LT(off_place(g_bikes[0], gate.pos[0], gate.pos[2], heading), 1e-3f);
    body_axis(bike_get_frame_body(g_bikes[0]), 2, back);
    float f = std::hypot(gate.facing[0], gate.facing[2]);
    EXPECT_GT(-back[0] * gate.facing[0] / f - back[2] * gate.facing[2] / f, 0.99f);

    // A new attempt with others in the race: they go, the player goes back.
    g_bikes[5] = bike_create("kx125", 5, "9", nullptr, nullptr, nullptr, nullptr);
    g_rider_kind[5] = RIDER_ROBOT;
    bike_translate(g_bikes[0], 50, 0, 50);
    race_set_gate_time(g_bikes[0], index, g_tick);
    g_bikes[0]->gate_progress = index + 1;
    race_restart_attempt();
    EXPECT_EQ(bikes(), 1);
    EXPECT_EQ(g_rider_kind[5], RIDER_RECORDED);
    EXPECT_EQ(race_gates_passed(g_bikes[0]), index);
    EXPECT_LT(off_place(g_bikes[0], gate.pos[0], gate.pos[2], heading), 1e-3f);
}

TEST_F(Setup, ANetworkLineup)
{
    for (int& c : g_net_lineup) c = 0;
    g_net_lineup[3] = LINEUP_NETWORK;
    g_net_lineup[7] = LINEUP_NETWORK;
    g_net_lineup[4] = LINEUP_LOCAL;
    g_net_bike[3] = "kx125";
    g_net_bike[4] = "yz125";
    g_net_bike[7] = "rmz250";
    std::strcpy(g_net_number[3], "33");
    std::strcpy(g_net_number[4], "44");
    g_net_start_slot = 2;
    g_net_drop_tick = 1000;
    g_net_track_name = "rabbithill";
    EXPECT_TRUE(race_start(g_net_lineup, 0, 0, 0, 2, 0));
    EXPECT_EQ(g_drop_tick, 1000);
    EXPECT_EQ(g_terrain->locked, 1);
    // Remote riders are parked off the grid until their states come, their bodies idle.
    for (int s : {3, 7}) {
        ASSERT_NE(g_bikes[s], nullptr);
        EXPECT_EQ(g_rider_kind[s], RIDER_RECORDED);
        EXPECT_LT(off_place(g_bikes[s], 25.0f + 25.0f * s, 25.0f, 0.0f), 1e-3f);
        EXPECT_FALSE(dBodyIsEnabled(bike_get_frame_body(g_bikes[s])));
    }
    EXPECT_STREQ(bike_get_number(g_bikes[3]), "33");
    EXPECT_STREQ(bike_get_model_name(g_bikes[7]), "rmz250(2008)");
    // The own rider stands at the start position the server gave.
    ASSERT_NE(g_bikes[4], nullptr);
    EXPECT_EQ(g_rider_kind[4], RIDER_LOCAL);
    EXPECT_STREQ(bike_get_model_name(g_bikes[4]), "yz125");
    float x, z, a, p[3];
    race_grid_place(2, &x, &z, &a);
    EXPECT_LT(off_place(g_bikes[4], x, z, a), 1e-3f);
    body_position(bike_get_frame_body(g_bikes[4]), p);
    EXPECT_NEAR(g_local_start_pos[0], p[0], 1e-3f);
    EXPECT_EQ(g_view_slot, 4);
    EXPECT_EQ(bikes(), 3);
    g_terrain->locked = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        g_net_lineup[s] = 0;
        g_net_bike[s] = nullptr;
        std::memset(g_net_number[s], 0, sizeof g_net_number[s]);
    }
    g_net_start_slot = CLIENT_NO_SLOT;
    g_net_track_name = nullptr;
}

TEST_F(Setup, APersonalityByName)
{
    Bike* b = bike_create("kx125", 0, "1", nullptr, nullptr, nullptr, nullptr);
    struct Case {
        const char* name;
        int index;
    } cases[] = {{"kite", 1}, {"ardent", 2}, {"fern", 3}, {"tester", 4}, {"empty", 1}, {"Kite", 1}, {"", 1}};
    for (const Case& c : cases) {
        b->personality = 0;
        autopilot_set_personality(b, c.name);
        EXPECT_EQ(b->personality, c.index) << c.name;
        EXPECT_STREQ(g_personalities[b->personality].name, c.index == 1 ? "kite" : c.name);
    }
    bike_destroy(b);
}

TEST_F(Setup, ATrackThatDoesNotLoad)
{
    const char* dirs[1] = {"nosuchtrack"};
    g_track_dirs = dirs;
    int lineup0[RACE_SLOTS] = {LINEUP_ROBOT};
    EXPECT_EQ(race_start(lineup0, 0, 0, 0, 3, 0), 0);
    EXPECT_EQ(g_track_dir, nullptr);
    EXPECT_EQ(bikes(), 0);
    g_track_dirs = world.dirs;
}

// Lines of two points each, parallel in x, laid side by side in z; a few turned across.
struct Section {
    RacingLine slots[RACING_LINE_SLOTS] = {};
    LinePoint points[RACING_LINE_SLOTS][2];
    void lines(int n)
    {
        for (int i = 0; i < n; i++) {
            points[i][0] = {0, 0, static_cast<float>(i), 10, 0};
            points[i][1] = {10, 0, static_cast<float>(i), 10, 0};
            slots[i].points = static_cast<LinePoint*>(std::malloc(sizeof points[i]));
            std::memcpy(slots[i].points, points[i], sizeof points[i]);
            slots[i].n = 2;
            slots[i].learnt_pair_time = 1000 + i;
        }
    }
    void across(int i, float z0, float z1)
    {
        slots[i].points[0] = {5, 0, z0, 10, 0};
        slots[i].points[1] = {5.5f, 0, z1, 10, 0};
    }
    int held() const
    {
        int n = 0;
        for (const RacingLine& l : slots) n += l.n > 0;
        return n;
    }
    ~Section()
    {
        for (RacingLine& l : slots) std::free(l.points);
    }
};

TEST_F(Setup, CrowdedSectionsLoseTheirMostCrossingLines)
{
    {
        // 44 lines; line 3 crosses lines 10 and 11, line 20 crosses line 21 only: line 3 goes,
        // and with 42 left the pruning stops.
        Section s;
        s.lines(44);
        s.across(3, 9.5f, 11.5f);
        s.across(20, 20.5f, 21.5f);
        race_prune_section(s.slots);
        EXPECT_EQ(s.slots[3].n, 0);
        EXPECT_EQ(s.slots[3].points, nullptr);
        EXPECT_GT(s.slots[20].n, 0);
        // autopilot_pick_slot may name one more.
        EXPECT_GE(s.held(), 42);
        EXPECT_LE(s.held(), 43);
    }
    {
        // 45 lines, none crossing: one round (45, then counted 43) and at most the line
        // autopilot_pick_slot names goes.
        Section s;
        s.lines(45);
        race_prune_section(s.slots);
        EXPECT_GE(s.held(), 44);
    }
    {
        // Equal crossings: the line with the smaller learnt pair time goes.
        Section s;
        s.lines(44);
        s.across(30, 9.5f, 10.5f);   // crosses line 10
        s.across(31, 11.5f, 12.5f);  // crosses line 12; lines 10 and 12 cross one each too
        s.slots[10].learnt_pair_time = 5;
        race_prune_section(s.slots);
        EXPECT_EQ(s.slots[10].n, 0);
        EXPECT_GT(s.slots[30].n, 0);
        EXPECT_GT(s.slots[31].n, 0);
    }
    {
        // 43 lines: nothing to do.
        Section s;
        s.lines(43);
        s.across(3, 9.5f, 11.5f);
        race_prune_section(s.slots);
        EXPECT_EQ(s.held(), 43);
    }
}

}  // namespace
