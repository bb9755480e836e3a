// Demos of whole races on rabbithill: eight scripted riders recorded and played back,
// each replayed bike's state matching its record every tick and the race ending in the
// recorded order; and a time trial's last lap, fastest lap and ghost.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/crash.h"
#include "bike/world.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/results.h"
#include "race_fixture.h"
#include "race_script.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

namespace {

constexpr int TPS = 128;

unsigned field(const uint8_t* r, int at, int bytes)
{
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<unsigned>(r[at + i]) << (8 * i);
    return v;
}

// Where two records of one bike differ by more than one step of a field (empty when
// they do not). Bit 0 of bytes 18 and 19 carries no joint information; the axle angles
// run round a circle of 255 steps; the foot-down bit follows the feet, not the record.
std::string beyond_a_quantum(const uint8_t* a, const uint8_t* b)
{
    struct Field {
        const char* name;
        int at, bytes, shift;
        bool circle;
    } fields[] = {
        {"x", 0, 3, 0, false},        {"y", 3, 3, 0, false},          {"z", 6, 3, 0, false},          {"qw", 9, 2, 0, false},
        {"qx", 11, 2, 0, false},      {"qy", 13, 2, 0, false},        {"qz", 15, 2, 0, false},        {"steer", 17, 1, 0, false},
        {"swingarm", 18, 1, 1, false}, {"fork", 19, 1, 1, false},     {"rider dx", 20, 2, 0, false},  {"rider dy", 22, 2, 0, false},
        {"rider dz", 24, 2, 0, false}, {"rider qw", 26, 2, 0, false}, {"rider qx", 28, 2, 0, false},  {"rider qy", 30, 2, 0, false},
        {"rider qz", 32, 2, 0, false}, {"front axle", 34, 1, 0, true}, {"rear axle", 35, 1, 0, true}, {"rpm", 37, 2, 0, false},
    };
    for (const Field& f : fields) {
        long d = std::labs(static_cast<long>(field(a, f.at, f.bytes) >> f.shift) - static_cast<long>(field(b, f.at, f.bytes) >> f.shift));
        if (f.circle) d = std::min(d, 255 - d);
        if (d > 1) return std::string(f.name) + " " + std::to_string(field(a, f.at, f.bytes)) + " against " + std::to_string(field(b, f.at, f.bytes));
    }
    const bool crashed_a = (a[36] & 7) == 7, crashed_b = (b[36] & 7) == 7;
    if (crashed_a != crashed_b) return "crashed against riding";
    if (!crashed_a && std::abs((a[36] & 7) - (b[36] & 7)) > 1) return "gear";
    if (std::abs((a[36] >> 4) - (b[36] >> 4)) > 1) return crashed_a ? "crash timer" : "throttle";
    return "";
}

class DemoRace : public ::testing::Test {
protected:
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};

    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
    void TearDown() override
    {
        demo_close_read();
        demo_close();
        g_play_path = nullptr;
    }
};

TEST_F(DemoRace, AnEightRiderRacePlaysBackAsItWasRidden)
{
    const int riders = 8;
    RaceWorld::robots(lineup, riders);
    g_tick = 77;
    ASSERT_TRUE(race_start(lineup, 0, 1, 0, 1, 0));
    ASSERT_NE(g_demo_out, nullptr);
    script_take_over();
    for (int t = 0; t < 240 * TPS && !g_results_final_flag; t++) {
        script_ride_all();
        race_tick();
    }
    ASSERT_TRUE(g_results_final_flag) << "the race did not end";
    const int ticks = g_tick;
    std::vector<int> order;
    for (int i = 0; i < g_results_count; i++) order.push_back(g_results_final[i].slot);
    demo_close();

    // Kept in the build folder, to be watched in the game.
    std::string recording = world.home + "demos/default.dvdemo";
    std::string kept = std::string(DV_BUILD_DIR) + "/rabbithill_race.dvdemo";
    std::error_code ignored;
    std::filesystem::copy_file(recording, kept, std::filesystem::copy_options::overwrite_existing, ignored);
    const std::string file = read_whole_file(recording);

    for (int& code : lineup) code = LINEUP_DEMO;
    g_play_path = kept.c_str();
    ASSERT_TRUE(race_start(lineup, 1, 0, 0, 10, 0));
    g_play_path = nullptr;
    ASSERT_EQ(g_demo_replay_count, riders);
    EXPECT_EQ(g_finish_lap, 1);
    const size_t start = static_cast<size_t>(g_demo_data_start), block = riders * BIKESTATE_SIZE;
    const int blocks = static_cast<int>((file.size() - start) / block);
    ASSERT_EQ((file.size() - start) % block, 0u);
    EXPECT_EQ(blocks, ticks + 1);  // the set-up's block and one per tick

    int checked = 0;
    for (int k = 0; k < blocks; k++) {
        if (k > 0) race_tick();
        for (int s = 0; s < riders; s++) {
            uint8_t now[BIKESTATE_SIZE];
            bikestate_encode(g_bikes[s], now);
            const uint8_t* was = reinterpret_cast<const uint8_t*>(file.data() + start + static_cast<size_t>(k) * block + static_cast<size_t>(s) * BIKESTATE_SIZE);
            std::string why = beyond_a_quantum(was, now);
            ASSERT_EQ(why, "") << "rider " << s << " block " << k;
            checked++;
        }
    }
    EXPECT_EQ(checked, blocks * riders);
    // The crossings of the replayed riders give the recorded standings.
    for (int t = 0; t < 4 * TPS && !g_results_final_flag; t++) race_tick();
    ASSERT_TRUE(g_results_final_flag);
    ASSERT_EQ(g_results_count, riders);
    for (int i = 0; i < riders; i++) EXPECT_EQ(g_results_final[i].slot, order[static_cast<size_t>(i)]) << "place " << i;
}

// ---------------------------------------------------------------- the time trial

const TimingGate& gate_at(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    int ref = g_lap_gates[entry];
    return g_gates[ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref];
}

// Puts the bike's front wheel 2 ft past the centre of the gate of progress index k, on
// the ground there, at rest.
void into_gate(Bike* b, int k)
{
    const TimingGate& g = gate_at(k);
    float f = std::hypot(g.facing[0], g.facing[2]);
    float w[3], p[3];
    body_position(b->body[BODY_FRONT_WHEEL], w);
    body_position(b->body[BODY_FRAME], p);
    float dx = g.pos[0] + g.facing[0] / f * 2 - w[0], dz = g.pos[2] + g.facing[2] / f * 2 - w[2];
    float dy = terrain_height_at(g_terrain, p[0] + dx, p[2] + dz) - terrain_height_at(g_terrain, p[0], p[2]);
    bike_translate(b, dx, dy, dz);
    for (int i = 0; i < 64 && bike_collide_terrain(b); i++) {
        dJointGroupEmpty(g_contact_group);
        bike_translate(b, 0, 0.25f, 0);
    }
    dJointGroupEmpty(g_contact_group);
    for (dBodyID body : b->body) {
        dBodySetLinearVel(body, 0, 0, 0);
        dBodySetAngularVel(body, 0, 0, 0);
    }
}

class TimeTrial : public DemoRace {
protected:
    std::string fastlap() const { return read_whole_file(world.home + "rabbithill/fastlap.dvdemo"); }
    // One lap from the start-finish gate, just crossed, round to it again, `dwell` ticks
    // at each gate, with watch called after every tick; returns on the tick the lap ends.
    template <class F>
    void ride_lap(int dwell, F watch)
    {
        const int a = g_firstlap_len - 1, e = a + g_normallap_len;
        for (int k = a; k <= e; k++) {
            if (k > a) into_gate(g_bikes[0], k);
            for (int t = 0; t < (k < e ? dwell : 1); t++) {
                race_tick();
                watch();
            }
        }
    }
    static int blocks(const std::string& demo)
    {
        size_t at = 0;
        for (int lines = 0; lines < 4; lines++) at = demo.find('\n', at) + 1;
        return static_cast<int>((demo.size() - at) / BIKESTATE_SIZE);
    }
};

TEST_F(TimeTrial, TheFastestLapBecomesTheGhost)
{
    // An aborted attempt of an earlier session left its last lap behind.
    std::filesystem::create_directories(world.home + "rabbithill");
    write_whole_file(world.home + "rabbithill/lastlap.dvdemo", "DV05 1 0 1000 100\nrabbithill\nkx125||||\n1\n" + std::string(39, 'a'));
    g_tick = 5;
    ASSERT_TRUE(race_start(nullptr, 0, 0, 0, 1000, 0));
    ASSERT_NE(g_bikes[0], nullptr);
    auto nothing = [] {};
    // From the restart place over the start-finish gate: the first lap opens, with no
    // ghost yet and nothing to keep (no lap was timed whole).
    race_tick();
    into_gate(g_bikes[0], g_firstlap_len - 1);
    race_tick();
    ASSERT_EQ(race_laps_completed(g_bikes[0]), 1);
    ASSERT_NE(g_demo_out, nullptr);
    EXPECT_EQ(g_bikes[1], nullptr);
    EXPECT_TRUE(fastlap().empty());

    // Lap 1: nothing to beat, so it is the fastest, and its ghost rides from now on.
    ride_lap(30, nothing);
    const int lap1 = g_tt_last_lap;
    ASSERT_GT(lap1, 0);
    EXPECT_EQ(g_tt_best_lap, lap1);
    const std::string ghost = fastlap();
    ASSERT_EQ(ghost.rfind("DV05 1 ", 0), 0u) << "only the player is recorded";
    const int ghost_blocks = blocks(ghost);
    EXPECT_GE(ghost_blocks, lap1);
    EXPECT_LE(ghost_blocks, lap1 + 2);
    ASSERT_NE(g_bikes[1], nullptr);
    EXPECT_EQ(g_rider_kind[1], RIDER_RECORDED);
    EXPECT_STREQ(bike_get_model_name(g_bikes[1]), bike_get_model_name(g_bikes[0]));

    // Lap 2, slower: bike 1 replays the ghost file record by record and ends its lap
    // first, so the ghost stays.
    const size_t ghost_start = ghost.size() - static_cast<size_t>(ghost_blocks) * BIKESTATE_SIZE;
    int shown = -1, compared = 0;
    ride_lap(40, [&] {
        shown++;
        if (shown >= ghost_blocks) return;
        uint8_t now[BIKESTATE_SIZE];
        bikestate_encode(g_bikes[1], now);
        std::string why = beyond_a_quantum(reinterpret_cast<const uint8_t*>(ghost.data() + ghost_start + static_cast<size_t>(shown) * BIKESTATE_SIZE), now);
        EXPECT_EQ(why, "") << "ghost block " << shown;
        compared++;
    });
    EXPECT_EQ(compared, ghost_blocks);
    const int lap2 = g_tt_last_lap;
    EXPECT_GT(lap2, lap1);
    EXPECT_EQ(g_tt_best_lap, lap1);
    EXPECT_TRUE(fastlap() == ghost) << "the ghost was replaced";

    // Lap 3, faster: the player is over the line before the ghost, and the lap replaces it.
    ride_lap(20, nothing);
    const int lap3 = g_tt_last_lap;
    EXPECT_LT(lap3, lap1);
    EXPECT_EQ(g_tt_best_lap, lap3);
    const std::string faster = fastlap();
    EXPECT_TRUE(faster != ghost) << "the ghost was kept";
    EXPECT_GE(blocks(faster), lap3);
    EXPECT_LE(blocks(faster), lap3 + 2);
    EXPECT_FALSE(std::filesystem::exists(world.home + "rabbithill/fastlap.dvdemo.tmp"));
}

}  // namespace
