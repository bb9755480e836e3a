// Gates, laps and results on riders made of their crossing ticks alone: the order of the
// standings (kept incrementally, always as a full sort would have it), lap counts and lap
// times, the cut-track penalty and the laps it takes away, the finish of a timed race,
// the off-course rule, refused gate indexes, and the results file byte for byte.
#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/controls.h"
#include "core/file.h"
#include "race/client.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "temp_dir.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/track.h"

namespace {

constexpr int TPS = 128;
int ticks(double seconds) { return static_cast<int>(seconds * TPS + 0.5); }

// A lap sequence of `first` first-lap and `normal` normal-lap crossings, riders of
// crossing ticks in their slots, and the race globals put back afterwards.
class Results : public ::testing::Test {
protected:
    TempDir tmp;
    std::vector<int> refs;
    TimingGate gate{};
    std::vector<std::unique_ptr<Bike>> riders;

    void SetUp() override
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        std::filesystem::create_directories(tmp.file("xdg") + "/Dirtvane");
        fs_reset();
        lap(3, 4);
        g_tick = 0;
        g_drop_tick = 0;
        g_race_ticks = 0;
        g_laps = 2;
        g_finish_lap = 2;
        g_halfway_lap = 1;
        g_results_count = 0;
        g_results_final_flag = 0;
        g_track_dir = "rabbithill";
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) g_bikes[s] = nullptr;
        for (auto& b : riders) dyn_free(b->gate_ticks);
        g_results_count = 0;
        g_results_final_flag = 0;
        g_gate_count = 0;
        g_gates = nullptr;
        g_lap_gates = nullptr;
        g_firstlap_len = g_normallap_len = 0;
        g_track_dir = nullptr;
        fs_reset();
    }
    void lap(int first, int normal)
    {
        refs.assign(static_cast<size_t>(first + normal), 0);
        g_gates = &gate;
        g_gate_count = 1;
        g_lap_gates = refs.data();
        g_firstlap_len = first;
        g_normallap_len = normal;
    }
    // A rider with crossings given in seconds (-1: missed); finished as given.
    Bike* rider(int slot, std::initializer_list<double> seconds, bool finished = false, const char* number = "1",
                const char* model = "crf450(2011)")
    {
        riders.push_back(std::make_unique<Bike>());
        Bike* b = riders.back().get();
        b->info = *bikeinfo_find(model);
        std::strncpy(b->number, number, sizeof b->number - 1);
        b->slot = slot;
        for (double s : seconds) dyn_push(b->gate_ticks, s < 0 ? -1 : ticks(s));
        b->gate_progress = static_cast<int>(b->gate_ticks.count);
        b->finished = finished;
        g_bikes[slot] = b;
        return b;
    }
    static std::vector<int> order()
    {
        std::vector<int> o;
        for (int i = 0; i < g_results_count; i++) o.push_back(g_results[i].slot);
        return o;
    }
};

TEST_F(Results, TheStandingsOrder)
{
    // More gates first, then the earlier last crossing, then the lower slot.
    rider(4, {1, 2, 3});
    rider(1, {1, 2, 3.5});
    rider(7, {1, 2});
    rider(2, {1, 2, 3});
    rider(9, {});
    rider(3, {1.5, 2.5, 3, 4});
    race_update_results();
    EXPECT_EQ(order(), (std::vector<int>{3, 2, 4, 1, 7, 9}));
    EXPECT_EQ(g_results[5].time, 0);  // no crossing
    EXPECT_EQ(g_results[0].gates, 4);
    EXPECT_EQ(g_results[0].time, ticks(4));
}

TEST_F(Results, KeptInOrderAsAFullSortWouldHaveIt)
{
    // Crossings, rewinds and riders coming and going in a random order; after every update
    // the standings are the riders sorted by the rules from scratch.
    g_race_ticks = 0x7fffffff;  // never over: the standings stay live
    g_finish_lap = g_halfway_lap = RACE_LAP_UNKNOWN;
    std::mt19937 rng(2024);
    for (int s = 0; s < 40; s++) rider(s * 3 % 160, {});
    for (int step = 0; step < 4000; step++) {
        g_tick += 1 + static_cast<int>(rng() % 3);
        int what = static_cast<int>(rng() % 100);
        Bike* b = riders[rng() % riders.size()].get();
        if (what < 80) {
            race_set_gate_time(b, b->gate_progress, what < 5 ? -1 : g_tick - static_cast<int>(rng() % 40));
            b->gate_progress++;
        } else if (what < 90) {
            race_rewind_gates(b, static_cast<int>(rng() % (b->gate_progress + 1)));
        } else if (what < 95) {
            g_bikes[b->slot] = g_bikes[b->slot] ? nullptr : b;  // gone, or back
        }
        race_update_results();
        std::vector<RaceResult> want;
        for (int s = 0; s < RACE_SLOTS; s++)
            if (const Bike* r = g_bikes[s]) want.push_back({s, r->gate_progress, r->gate_progress ? bike_get_gate_tick(r, r->gate_progress - 1) : 0});
        std::sort(want.begin(), want.end(), [](const RaceResult& x, const RaceResult& y) {
            if (x.gates != y.gates) return x.gates > y.gates;
            if (x.time != y.time) return x.time < y.time;
            return x.slot < y.slot;
        });
        ASSERT_EQ(g_results_count, static_cast<int>(want.size())) << step;
        for (size_t i = 0; i < want.size(); i++) {
            ASSERT_EQ(g_results[i].slot, want[i].slot) << step << " " << i;
            ASSERT_EQ(g_results[i].gates, want[i].gates);
            ASSERT_EQ(g_results[i].time, want[i].time);
        }
    }
}

TEST_F(Results, LapsAndLapTimes)
{
    // Three first-lap crossings, then four a lap; the gates drop at 5 s.
    g_drop_tick = ticks(5);
    struct Case {
        int gates;
        int laps;
    } counts[] = {{0, 0}, {2, 0}, {3, 1}, {6, 1}, {7, 2}, {10, 2}, {11, 3}, {15, 4}};
    for (const Case& c : counts) EXPECT_EQ(race_laps_of(c.gates), c.laps) << c.gates;

    Bike* b = rider(0, {10, 20, 30, 40, 50, 60, 72, 80, 90, 100, 101});
    ASSERT_EQ(race_laps_completed(b), 3);
    struct Lap {
        int lap;
        float seconds;
    } laps[] = {
        {1, 25.0f},   // from the drop to crossing 2
        {2, 42.0f},   // crossing 2 to crossing 6
        {3, 29.0f},   // crossing 6 to crossing 10
        {-1, 29.0f},  // the last completed lap
        {0, 0.0f}, {4, 0.0f}, {-5, 29.0f},
    };
    for (const Lap& l : laps) EXPECT_NEAR(race_lap_time(b, l.lap), l.seconds, 1e-4f) << l.lap;
    EXPECT_EQ(race_best_lap(b), 3);  // lap 1 never counts
    // A missing end crossing makes its lap 0 and no longer the best.
    b->gate_ticks.items[10] = -1;
    EXPECT_EQ(race_lap_time(b, 3), 0.0f);
    EXPECT_EQ(race_best_lap(b), 2);
    // The place in the lap being ridden.
    struct InLap {
        int gates, place;
    } places[] = {{0, 0}, {2, 2}, {3, 1}, {6, 4}, {7, 1}, {9, 3}};
    for (const InLap& p : places) {
        b->gate_progress = p.gates;
        EXPECT_EQ(race_gate_in_lap(b), p.place) << p.gates;
    }
    // Without timing gates there are no laps.
    g_gate_count = 0;
    b->gate_progress = 11;
    EXPECT_EQ(race_laps_completed(b), 0);
    EXPECT_EQ(race_lap_time(b, 1), 0.0f);
}

TEST_F(Results, CutPenaltyAgainstTheField)
{
    lap(8, 5);
    struct Case {
        const char* what;
        std::vector<std::vector<double>> field;  // the others' crossings
        std::vector<double> cutter;
        double penalty;  // seconds
    } cases[] = {
        // Gate 5 missed; the others ride 4 to 6 in 12 s, the cutter in 3 s: 12 + 1 - 3.
        {"one gate", {{1, 2, 3, 4, 10, 16, 22}, {1, 2, 3, 4, 9, 15, 21}}, {1, 2, 3, 4, 6, -1, 9}, 10.0},
        // Nobody else rode the stretch: 60 s stands for them, plus 1.
        {"alone", {}, {1, 2, 3, 4, 6, -1, 9}, 58.0},
        {"others short of it", {{1, 2, 3, 4, 10}}, {1, 2, 3, 4, 6, -1, 9}, 58.0},
        // Gate 0 missed: the stretch runs from the race's first tick.
        {"from the start", {{20, 30}, {22, 32}}, {-1, 5}, 31 + 1 - 5},
        // Two gates missed in a row, then one more further on: the two cuts add up.
        {"two cuts", {{1, 2, 3, 4, 10, 16, 22, 30, 37}}, {1, 2, -1, -1, 3, 4, 5, -1, 6}, (8 + 1 - 1) + (15 + 1 - 1)},
        // A cutter slower than the field over the stretch pays nothing.
        {"slow cutter", {{1, 2, 3, 4, 10, 16, 22}}, {1, 2, 3, 4, 6, -1, 40}, 0.0},
        {"no cut", {{1, 2, 3}}, {1, 2, 3, 4}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int s = 0; s < RACE_SLOTS; s++) g_bikes[s] = nullptr;
        g_results_count = 0;
        int slot = 10;
        for (const auto& f : c.field) {
            Bike* b = rider(slot++, {});
            for (double t : f) dyn_push(b->gate_ticks, t < 0 ? -1 : ticks(t));
            b->gate_progress = static_cast<int>(f.size());
        }
        Bike* cutter = rider(0, {});
        for (double t : c.cutter) dyn_push(cutter->gate_ticks, t < 0 ? -1 : ticks(t));
        cutter->gate_progress = static_cast<int>(c.cutter.size());
        race_update_results();
        EXPECT_EQ(race_cut_penalty(cutter), ticks(c.penalty));
    }
}

TEST_F(Results, CutPenaltyInTheLaterLaps)
{
    // First lap 0..3, then laps of 5; the stretch 5 to 7 of the first normal lap, which
    // the other rider rode in 10 s and, a lap later, in 14 s: its mean, 12 s, plus 1,
    // against the cutter's 3 s.
    lap(4, 5);
    rider(5, {1, 2, 3, 4, 5, 10, 15, 20, 25, 30, 40, 47, 54});
    Bike* cutter = rider(0, {1, 2, 3, 4, 5, 10, -1, 13});
    race_update_results();
    EXPECT_EQ(race_cut_penalty(cutter), ticks(10));
}

TEST_F(Results, PenaltiesTakeWholeLapsOff)
{
    // First lap 0..4, laps of 3. Riding alone, two first-lap cuts of 13 and 14 s each cost
    // 61 s less that: 48 + 47 = 95 s. The best lap (after the first) is lap 2, 40 s: two
    // laps go and 15 s are added.
    lap(5, 3);
    g_laps = 5;
    g_finish_lap = 5;
    Bike* b = rider(0, {10, -1, 23, -1, 37, 50, 63, 77, 95, 110, 125, 140, 155, 170, 185, 200, 215}, true);
    race_update_results();
    ASSERT_EQ(race_cut_penalty(b), ticks(95));
    ASSERT_EQ(race_laps_completed(b), 5);
    ASSERT_EQ(race_best_lap(b), 2);
    ASSERT_EQ(g_results_final_flag, 1);
    EXPECT_EQ(g_results_final[0].gates, 17 - 2 * 3);
    EXPECT_EQ(race_laps_of(g_results_final[0].gates), 3);
    EXPECT_EQ(g_results_final[0].time, ticks(215 + 15));
}

TEST_F(Results, OnlyTheFirstLapKeepsEveryLap)
{
    lap(2, 3);
    g_laps = g_finish_lap = 1;
    // A whole lap cut away before the line: the penalty is added, the lap stays.
    Bike* b = rider(0, {-1, 3}, true);
    race_update_results();
    ASSERT_EQ(g_results_final_flag, 1);
    EXPECT_EQ(g_results_final[0].gates, 2);
    EXPECT_EQ(g_results_final[0].time, ticks(3) + race_cut_penalty(b));
    EXPECT_EQ(race_cut_penalty(b), ticks(61 - 3));
}

TEST_F(Results, TheFinishLapOfATimedRace)
{
    // A 10-minute race plus one lap; laps of 4 after a first lap of 3.
    g_race_ticks = ticks(600);
    g_laps = 1;
    g_halfway_lap = g_finish_lap = RACE_LAP_UNKNOWN;
    Bike* leader = rider(0, {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110});  // 3 laps
    Bike* other = rider(1, {11, 21, 31, 41, 51, 61, 71});                     // 2 laps
    g_tick = ticks(299);
    race_update_results();
    EXPECT_EQ(g_halfway_lap, RACE_LAP_UNKNOWN);
    g_tick = ticks(300);
    race_update_results();
    EXPECT_EQ(g_halfway_lap, 3 + 1);
    EXPECT_EQ(g_finish_lap, RACE_LAP_UNKNOWN);
    g_tick = ticks(600);
    race_update_results();
    // The lap in progress, then one more.
    EXPECT_EQ(g_finish_lap, 3 + 1 + 1);
    race_update_results();
    EXPECT_EQ(g_finish_lap, 5);
    // A crossing that completed the counted lap (index (5 - 1 - 1) x 4 + 3 - 1 = 14) before
    // the time ran out becomes known late: one more lap.
    race_set_gate_time(other, 14, ticks(599));
    race_rewind_gates(other, 15);
    race_update_results();
    EXPECT_EQ(g_finish_lap, 6);
    race_update_results();
    EXPECT_EQ(g_finish_lap, 6);
    (void)leader;
}

TEST_F(Results, ALapsOnlyRaceNeverMovesItsFinish)
{
    g_laps = g_finish_lap = 3;
    g_halfway_lap = 2;
    Bike* b = rider(0, {1, 2, 3, 4, 5, 6, 7});
    for (int t = 0; t < 20; t++) {
        g_tick = ticks(100 + t);
        race_set_gate_time(b, b->gate_progress, g_tick);
        b->gate_progress++;
        race_update_results();
        ASSERT_EQ(g_finish_lap, 3);
        ASSERT_EQ(g_halfway_lap, 2);
    }
}

TEST_F(Results, FinalOnlyWhenEveryRiderIsDone)
{
    Bike* a = rider(0, {1, 2, 3, 4, 5, 6, 7}, true);
    Bike* b = rider(1, {1, 2, 3, 4, 5}, false);
    race_update_results();
    EXPECT_EQ(g_results_final_flag, 0);
    b->finished = 1;
    race_update_results();
    EXPECT_EQ(g_results_final_flag, 1);
    // Frozen from then on.
    a->gate_progress = 1;
    race_update_results();
    EXPECT_EQ(g_results[0].slot, 0);
    EXPECT_EQ(g_results[0].gates, 7);
}

TEST_F(Results, GateIndexesOutsideTheRaceAreRefused)
{
    Bike* b = rider(0, {});
    struct Case {
        int index;
        size_t count;  // ticks held after the call
    } cases[] = {{-1, 0}, {-100000, 0}, {2000000000, 0}, {3 + RACE_MAX_LAPS * 4, 0}, {3 + RACE_MAX_LAPS * 4 - 1, 4003}, {2, 4003}};
    for (const Case& c : cases) {
        race_set_gate_time(b, c.index, 77);
        EXPECT_EQ(b->gate_ticks.count, c.count) << c.index;
    }
    // Grown with missed gates up to the index.
    dyn_free(b->gate_ticks);
    race_set_gate_time(b, 3, 50);
    ASSERT_EQ(b->gate_ticks.count, 4u);
    EXPECT_EQ(b->gate_ticks.items[0], -1);
    EXPECT_EQ(b->gate_ticks.items[2], -1);
    EXPECT_EQ(b->gate_ticks.items[3], 50);
    // Rewinding: later crossings forgotten, no longer finished or stopped; an index no race
    // reaches is refused.
    b->gate_progress = 4;
    b->finished = 1;
    b->stopped = 2;
    race_rewind_gates(b, 1 << 30);
    EXPECT_EQ(b->gate_progress, 4);
    race_rewind_gates(b, 4);
    EXPECT_EQ(b->finished, 1);
    EXPECT_EQ(b->stopped, 0);
    race_rewind_gates(b, 2);
    EXPECT_EQ(b->finished, 0);
    EXPECT_EQ(b->gate_progress, 2);
    EXPECT_EQ(b->gate_ticks.count, 2u);
    // Without timing gates nothing is stored.
    g_gate_count = 0;
    race_set_gate_time(b, 1, 9);
    EXPECT_EQ(b->gate_ticks.items[1], -1);
}

TEST_F(Results, OffCourseAgainstTheForemostRider)
{
    // Laps of 4 after 3; the leader rode from crossing 2 to 3 in 20 s. With the default
    // scale 1.5 and bias 10 s, a rider at crossing 2 since t is off course from t + 40 s.
    Bike* leader = rider(0, {10, 20, 30, 50, 60});
    Bike* b = rider(1, {12, 22, 35});
    race_update_results();
    struct Case {
        double now;
        int off;
    } cases[] = {{35 + 9.9, 0}, {35 + 39.9, 0}, {35 + 40.0, 1}, {35 + 100, 1}};
    for (const Case& c : cases) {
        g_tick = ticks(c.now);
        EXPECT_EQ(race_is_off_course(b), c.off) << c.now;
    }
    // Within the bias of its last crossing nobody is off course; a finished rider past it is.
    g_tick = ticks(60 + 9.9);
    EXPECT_EQ(race_is_off_course(leader), 0);
    leader->finished = 1;
    g_tick = ticks(60 + 10.1);
    EXPECT_EQ(race_is_off_course(leader), 1);
    leader->finished = 0;
    // Nobody ahead with both crossings: not off course.
    g_tick = ticks(200);
    EXPECT_EQ(race_is_off_course(leader), 0);
    // Only the rider itself ranked: never.
    g_bikes[0] = nullptr;
    race_update_results();
    EXPECT_EQ(g_results_count, 1);
    EXPECT_EQ(race_is_off_course(b), 0);
}

TEST_F(Results, TheResultsFile)
{
    // First lap 0..2, laps of 4, two laps; the gates dropped at 10 s. Times below are
    // seconds after the drop.
    g_drop_tick = ticks(10);
    auto at = [](std::initializer_list<double> s) {
        std::vector<double> out;
        for (double t : s) out.push_back(t < 0 ? -1 : t + 10);
        return out;
    };
    auto make = [&](int slot, std::vector<double> t, const char* number, const char* model) {
        Bike* b = rider(slot, {}, true, number, model);
        for (double s : t) dyn_push(b->gate_ticks, s < 0 ? -1 : ticks(s));
        b->gate_progress = static_cast<int>(t.size());
        return b;
    };
    make(2, at({10, 20, 30, 40, 50, 60, 70}), "7", "crf450(2011)");
    // Missed crossing 1: it rode 0 to 2 in 18 s, the others in 20 and 68, so it pays
    // (20 + 68) / 2 + 1 - 18 = 27 s, which puts it behind the rider it beat to the line.
    make(0, at({11, -1, 29, 38, 47, 56, 68}), "12", "kx125");
    // Lapped: it crossed its line after the winner had finished.
    make(1, at({12, 22, 80}), "99", "rm125");
    race_update_results();
    ASSERT_EQ(g_results_final_flag, 1);
    EXPECT_EQ(g_results[0].slot, 0);  // first over the line
    EXPECT_EQ(g_results_final[0].slot, 2);
    EXPECT_EQ(g_results_final[1].slot, 0);

    std::string text = read_whole_file(tmp.file("xdg") + "/Dirtvane/results.txt");
    size_t first = text.find("\r\n");
    ASSERT_NE(first, std::string::npos);
    std::string head = text.substr(0, first);
    const std::string prefix = "Time=0.00|Laps=2|Track=rabbithill|Date=";
    ASSERT_EQ(head.compare(0, prefix.size(), prefix), 0) << head;
    long long date = std::atoll(head.c_str() + prefix.size());
    EXPECT_NEAR(static_cast<double>(date), static_cast<double>(std::time(nullptr)), 60.0);
    const std::string rest =
        " No. |         Bike | Laps | Total Time | BLap |  Best Time\r\n"
        "   7 | crf450(2011) |    2 |   1:10.000 |    2 |   0:40.000\r\n"
        "  12 |        kx125 |    2 |   1:35.000 |    2 |   0:39.000\r\n"
        "  99 |        rm125 |    1 |   1:20.000 |    0 |   0:00.000\r\n"
        "\r\n"
        "7\r\n"
        "  10.000   20.000   30.000\r\n"
        "  40.000   50.000   60.000   70.000\r\n"
        "\r\n"
        "7\r\n"
        "  11.000       -1   29.000\r\n"
        "  38.000   47.000   56.000   68.000\r\n"
        "\r\n"
        "3\r\n"
        "  12.000   22.000   80.000\r\n";
    EXPECT_EQ(text.substr(first + 2), rest);
    // Written through a temporary file, which is gone.
    EXPECT_FALSE(std::filesystem::exists(tmp.file("xdg") + "/Dirtvane/results.txt.tmp"));
}

TEST_F(Results, NoFileWithoutAFinishedWinner)
{
    // Every rider is done because online their data went stale, but nobody finished.
    rider(0, {1, 2});
    g_socket = 12345;
    g_net_slot = 5;
    g_tick = ticks(100);
    race_update_results();
    g_socket = -1;
    g_net_slot = CLIENT_NO_SLOT;
    EXPECT_EQ(g_results_final_flag, 1);
    EXPECT_FALSE(std::filesystem::exists(tmp.file("xdg") + "/Dirtvane/results.txt"));
}

}  // namespace
