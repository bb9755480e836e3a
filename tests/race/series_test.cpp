// Points series: which files load, the standings file, how an event's result is recorded
// (the player, robots by number, cut riders), overall ranks over rounds, standings that
// cannot be written, and the sample track's series from the built game data.
#include "race/series.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "core/fs_fixture.h"
#include "core/settings.h"
#include "race/results.h"
#include "race/setup.h"
#include "terrain/gates.h"
#include "terrain/track.h"

namespace {

const char* kTrackDirs[] = {"rabbithill", "otherhill"};

struct EventText {
    std::string name = "\"Moto\"", track = "rabbithill", minutes_laps = "0 3";
    std::vector<int> moto = {10, 6, 3, 1}, overall = {20, 17, 15, 13};
    int moto_count = 40, overall_count = 40;
};

std::string table(const std::vector<int>& head, int count)
{
    std::string out;
    for (int i = 0; i < count; i++) out += std::to_string(i < int(head.size()) ? head[i] : 0) + " ";
    return out + "\n";
}

std::string event_text(const EventText& e)
{
    return e.name + " " + e.track + " " + e.minutes_laps + "\n" + table(e.moto, e.moto_count) +
           table(e.overall, e.overall_count);
}

// The event count is the number of events unless the case says otherwise.
std::string series_text(const std::string& header, const std::vector<EventText>& events, const char* count = nullptr)
{
    std::string out = header + "\n" + (count ? std::string(count) : std::to_string(events.size())) + "\n";
    for (const EventText& e : events) out += event_text(e);
    return out;
}

// A data folder with two tracks listed, a home folder for the standings.
struct SeriesData {
    FsFolders folders;
    SeriesData()
    {
        g_track_dirs = kTrackDirs;
        g_cfg_track.count = 2;
        g_firstlap_len = 3;
        g_normallap_len = 3;
    }
    ~SeriesData() { series_free_all(); }
    void put_series(const std::string& name, const std::string& text)
    {
        FsFolders::put(folders.data, name, text);
        fs_reset();
    }
    std::string standings_path(const std::string& series) const { return folders.home + series + "_standings"; }
    void put_standings(const std::string& series, const std::string& text) const
    {
        FsFolders::put(folders.home, series + "_standings", text);
    }
};

// A rider of the race: a bike with its race number, standing in a slot of a kind.
struct Rider {
    std::unique_ptr<Bike> bike{new Bike()};
    Rider(int slot, RiderKind kind, const char* number)
    {
        strcpy(bike->number, number);
        g_bikes[slot] = bike.get();
        g_rider_kind[slot] = kind;
    }
    ~Rider() { dyn_free(bike->gate_ticks); }
    void gates(std::vector<int> ticks)
    {
        for (int t : ticks) dyn_push(bike->gate_ticks, t);
        bike->gate_progress = int(ticks.size());
    }
};

void set_results(const std::vector<int>& slots, int final)
{
    g_results_count = int(slots.size());
    for (size_t i = 0; i < slots.size(); i++) {
        g_results[i] = RaceResult{slots[i], 0, 0};
        g_results_final[i] = RaceResult{slots[i], 0, 0};
    }
    g_results_final_flag = final;
}

void clear_race()
{
    for (int i = 0; i < RACE_SLOTS; i++) {
        g_bikes[i] = nullptr;
        g_rider_kind[i] = RIDER_RECORDED;
    }
    g_results_count = 0;
    g_results_final_flag = 0;
}

std::vector<int> positions(const Series& s, int e)
{
    return std::vector<int>(s.events[e].positions, s.events[e].positions + s.robot_count + 1);
}

std::vector<int> ranks(const Series& s, int e)
{
    return std::vector<int>(s.events[e].overall_ranks, s.events[e].overall_ranks + s.robot_count + 1);
}

}  // namespace

// A series loads only whole: a full header, at most 159 robots beside the player, a sane
// event count and every event complete on a listed track.
TEST(SeriesFile, OnlyWholeSeriesLoad)
{
    EventText bad_track, short_points, no_laps;
    bad_track.track = "nohill";
    short_points.moto_count = 39;
    no_laps.minutes_laps = "5";
    std::string numbers159, numbers160;
    for (int i = 0; i < 159; i++) numbers159 += std::to_string(i) + " ";
    numbers160 = numbers159 + "159";
    struct Case {
        const char* name;
        std::string text;
        int loads, skill;
    } cases[] = {
        {"two robots", series_text("\"A Series\" 2 Novice 5 6", {EventText{}}), 1, 0},
        {"amateur", series_text("Word 0 Amateur", {EventText{}}), 1, 1},
        {"Pro reads as Expert", series_text("S 1 Pro 5", {EventText{}}), 1, 2},
        {"skill words compare exactly", series_text("S 1 novice 5", {EventText{}}), 1, 2},
        {"159 robots", series_text("S 159 Expert " + numbers159, {EventText{}}), 1, 2},
        {"160 robots", series_text("S 160 Expert " + numbers160, {EventText{}}), 0, 0},
        {"negative robot count", series_text("S -1 Expert", {EventText{}}), 0, 0},
        {"missing race number", "S 3 Novice 1 2\n", 0, 0},
        {"no events", series_text("S 1 Novice 5", {}), 1, 0},
        {"1001 events", series_text("S 1 Novice 5", {EventText{}}, "1001"), 0, 0},
        {"negative event count", series_text("S 1 Novice 5", {}, "-1"), 0, 0},
        {"event on an unknown track", series_text("S 1 Novice 5", {EventText{}, bad_track}), 0, 0},
        {"39 moto points", series_text("S 1 Novice 5", {short_points}), 0, 0},
        {"no laps", series_text("S 1 Novice 5", {no_laps}), 0, 0},
        {"unterminated title", "\"Never ends 1 Novice 5\n", 0, 0},
        {"empty file", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesData data;
        data.put_series("t.series", c.text);
        EXPECT_EQ(series_load_all(), 1);
        ASSERT_EQ(g_series_count, c.loads);
        EXPECT_EQ(g_series_menu[0].label, c.loads ? g_series[0].title : nullptr);
        if (c.loads) {
            EXPECT_EQ(g_series[0].skill, c.skill);
        }
        EXPECT_EQ(g_series_current, -1);
        EXPECT_EQ(g_series_event, -1);
    }
}

// What a loaded series holds, read field by field from its file.
TEST(SeriesFile, FieldsOfALoadedSeries)
{
    SeriesData data;
    EventText first, second;
    first.name = "\"Round 1, Moto 1\"";
    first.minutes_laps = "12 4";
    first.overall = {0};
    second.name = "Final";
    second.track = "otherhill";
    second.moto = {30, 20};
    second.overall = {50, 40};
    second.moto.resize(40, 0);
    second.moto[39] = 7;
    data.put_series("a.series", series_text("\"Two Hills\"\n3 Amateur\n21 7\n99", {first, second}));
    data.put_series("b.series", "broken");
    ASSERT_EQ(series_load_all(), 1);
    ASSERT_EQ(g_series_count, 1);
    const Series& s = g_series[0];
    EXPECT_STREQ(s.title, "Two Hills");
    EXPECT_STREQ(s.standings_name, "@a.series_standings");
    EXPECT_EQ(s.robot_count, 3);
    EXPECT_EQ(std::vector<int>(s.robot_numbers, s.robot_numbers + 3), (std::vector<int>{21, 7, 99}));
    ASSERT_EQ(s.event_count, 2);
    EXPECT_EQ(s.completed, 0);
    EXPECT_STREQ(s.events[0].name, "Round 1, Moto 1");
    EXPECT_EQ(s.events[0].track, 0);
    EXPECT_EQ(s.events[0].minutes, 12);
    EXPECT_EQ(s.events[0].laps, 4);
    EXPECT_EQ(s.events[0].overall_points[0], 0);
    EXPECT_STREQ(s.events[1].name, "Final");
    EXPECT_EQ(s.events[1].track, 1);
    EXPECT_EQ(s.events[1].moto_points[0], 30);
    EXPECT_EQ(s.events[1].moto_points[39], 7);
    EXPECT_EQ(s.events[1].moto_points[40], 0);  // positions past the file's 40 score nothing
    EXPECT_EQ(s.events[1].overall_points[1], 40);
    EXPECT_STREQ(g_series_menu[0].label, "Two Hills");
    EXPECT_EQ(g_series_menu[1].label, nullptr);
}

// Standings: a line of robot count + 1 positions per completed event; the first line
// that is short or holds a value that is no position ends the reading.
TEST(SeriesFile, StandingsLines)
{
    struct Case {
        const char* name;
        const char* text;  // null: no file
        std::vector<std::vector<int>> events;
    } cases[] = {
        {"no file", nullptr, {}},
        {"two events", "1 2 3 \n3 1 2 \n", {{0, 1, 2}, {2, 0, 1}}},
        {"short line", "1 2 3 \n3 1\n2 1 3 \n", {{0, 1, 2}}},
        {"position too high", "1 2 3 \n1 2 4 \n", {{0, 1, 2}}},
        {"position zero", "0 1 2 \n", {}},
        {"negative", "-1 1 2 \n", {}},
        {"huge", "1 2 99999999999999999999 \n", {}},
        {"not a number", "1 x 2 \n", {}},
        {"more lines than events", "1 2 3 \n2 1 3 \n3 2 1 \n1 3 2 \n", {{0, 1, 2}, {1, 0, 2}, {2, 1, 0}}},
        {"no final newline, CR LF", "1 2 3\r\n2 3 1", {{0, 1, 2}, {1, 2, 0}}},
        {"empty line", "\n1 2 3 \n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesData data;
        data.put_series("s.series", series_text("S 2 Novice 4 5", {EventText{}, EventText{}, EventText{}}));
        if (c.text) data.put_standings("s.series", c.text);
        ASSERT_EQ(series_load_all(), 1);
        ASSERT_EQ(g_series_count, 1);
        const Series& s = g_series[0];
        ASSERT_EQ(s.completed, int(c.events.size()));
        for (size_t e = 0; e < c.events.size(); e++) EXPECT_EQ(positions(s, int(e)), c.events[e]);
    }
}

// Recording an event from the results: the player is placed only with final results or
// once finished without cutting the course; robots are found by their race numbers.
TEST(SeriesRecord, WhoIsPlacedWhere)
{
    // Robots 7, 12 and 30 (riders 0, 1, 2); the player is rider 3.
    struct Case {
        const char* name;
        std::vector<int> order;  // slots, leader first
        int final, finished, cut;
        std::vector<int> want;  // positions of riders 0..3
    } cases[] = {
        {"finished cleanly", {2, 1, 0, 3}, 0, 1, 0, {2, 1, 3, 0}},
        {"finished but cut the course", {2, 1, 0, 3}, 0, 1, 1, {1, 0, 2, 3}},
        {"final results place a cutter", {2, 1, 0, 3}, 1, 1, 1, {2, 1, 3, 0}},
        {"not finished", {1, 2, 0, 3}, 0, 0, 0, {1, 0, 2, 3}},
        {"unknown numbers take no place", {4, 5, 1, 2, 0, 3}, 0, 1, 0, {2, 0, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SeriesData data;
        data.put_series("s.series", series_text("S 3 Novice 7 12 30", {EventText{}, EventText{}}));
        ASSERT_EQ(series_load_all(), 1);
        clear_race();
        Rider r7(0, RIDER_ROBOT, "7"), r12(1, RIDER_ROBOT, "12"), player(2, RIDER_LOCAL, "999"),
            r30(3, RIDER_ROBOT, "30"), stranger(4, RIDER_ROBOT, "07"), ghost(5, RIDER_RECORDED, "55");
        player.bike->finished = c.finished;
        // A gate missed and the next one reached 2 s later: far quicker than riding the stretch.
        player.gates(c.cut ? std::vector<int>{1000, -1, 1256} : std::vector<int>{1000, 1700, 2400});
        set_results(c.order, c.final);
        g_series_current = 0;
        g_series_event = 0;
        series_record_result();
        EXPECT_EQ(g_series_current, -1);
        EXPECT_EQ(g_series_event, -1);
        ASSERT_EQ(g_series[0].completed, 1);
        EXPECT_EQ(positions(g_series[0], 0), c.want);
        clear_race();
    }
}

// Only the series' next event is recorded; anything else just ends the entry.
TEST(SeriesRecord, OnlyTheNextEventCounts)
{
    SeriesData data;
    data.put_series("s.series", series_text("S 1 Novice 7", {EventText{}, EventText{}}));
    data.put_standings("s.series", "2 1 \n");
    ASSERT_EQ(series_load_all(), 1);
    clear_race();
    Rider r7(0, RIDER_ROBOT, "7");
    set_results({0}, 1);
    struct Case {
        int current, event;
    } cases[] = {{0, 0}, {0, 2}, {1, 1}, {-1, 1}};
    for (const Case& c : cases) {
        g_series_current = c.current;
        g_series_event = c.event;
        series_record_result();
        EXPECT_EQ(g_series_current, -1);
        EXPECT_EQ(g_series_event, -1);
        EXPECT_EQ(g_series[0].completed, 1);
    }
    EXPECT_FALSE(std::filesystem::exists(data.standings_path("s.series") + ".tmp"));
    EXPECT_EQ(read_whole_file(data.standings_path("s.series")), "2 1 \n");
    clear_race();
}

// Overall ranks: a round of two motos ranks by the sum of both, ties going to the better
// position in the closing moto; the next round starts from equal totals. The standings
// written say the same after loading again.
TEST(SeriesRecord, RoundsRankOverall)
{
    SeriesData data;
    EventText moto1, moto2, round2;
    moto1.overall = {0};  // belongs to the round the next event closes
    data.put_series("s.series", series_text("S 3 Novice 7 12 30", {moto1, moto2, round2}));
    ASSERT_EQ(series_load_all(), 1);
    clear_race();
    Rider r7(0, RIDER_ROBOT, "7"), r12(1, RIDER_ROBOT, "12"), r30(2, RIDER_ROBOT, "30"), player(3, RIDER_LOCAL, "999");
    const int R7 = 0, R12 = 1, R30 = 2, P = 3;  // rider indexes of the series; slots are the same
    // Moto points 10, 6, 3, 1 by position.
    const std::vector<int> orders[] = {
        {R7, R12, P, R30},  // 7: 10, 12: 6, player: 3, 30: 1
        {R12, R7, R30, P},  // round totals 7: 16, 12: 16, player: 4, 30: 4
        {P, R30, R7, R12},  // a new round: only this moto counts
    };
    for (int e = 0; e < 3; e++) {
        set_results(orders[e], 1);
        g_series_current = 0;
        g_series_event = e;
        series_record_result();
        ASSERT_EQ(g_series[0].completed, e + 1);
    }
    const Series& s = g_series[0];
    // Equal totals: 12 beat 7 in the closing moto, and 30 beat the player.
    EXPECT_EQ(ranks(s, 1)[R12], 0);
    EXPECT_EQ(ranks(s, 1)[R7], 1);
    EXPECT_EQ(ranks(s, 1)[R30], 2);
    EXPECT_EQ(ranks(s, 1)[P], 3);
    EXPECT_EQ(ranks(s, 2), (std::vector<int>{2, 3, 1, 0}));
    EXPECT_EQ(read_whole_file(data.standings_path("s.series")), "1 2 4 3 \n2 1 3 4 \n3 4 2 1 \n");

    ASSERT_EQ(series_load_all(), 1);
    ASSERT_EQ(g_series[0].completed, 3);
    EXPECT_EQ(ranks(g_series[0], 1), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(ranks(g_series[0], 2), (std::vector<int>{2, 3, 1, 0}));
    clear_race();
}

// Standings that cannot be written leave the event recorded in memory and the old file
// as it was.
TEST(SeriesRecord, StandingsWriteFailure)
{
    SeriesData data;
    data.put_series("s.series", series_text("S 1 Novice 7", {EventText{}, EventText{}}));
    data.put_standings("s.series", "2 1 \n");
    ASSERT_EQ(series_load_all(), 1);
    std::filesystem::create_directories(data.standings_path("s.series") + ".tmp");
    clear_race();
    Rider r7(0, RIDER_ROBOT, "7");
    set_results({0}, 1);
    g_series_current = 0;
    g_series_event = 1;
    series_record_result();
    EXPECT_EQ(g_series[0].completed, 2);
    EXPECT_EQ(positions(g_series[0], 1), (std::vector<int>{0, 1}));
    EXPECT_EQ(g_series_current, -1);
    EXPECT_EQ(read_whole_file(data.standings_path("s.series")), "2 1 \n");
    clear_race();
}

// The sample track's series as the data builder made it.
TEST(SeriesFile, RabbithillSeriesFromTheGameData)
{
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    const char* dirs[] = {"rabbithill"};
    g_track_dirs = dirs;
    g_cfg_track.count = 1;
    ASSERT_EQ(series_load_all(), 1);
    const Series* s = nullptr;
    for (int i = 0; i < g_series_count; i++)
        if (strcmp(g_series[i].standings_name, "@rabbithill.series_standings") == 0) s = &g_series[i];
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->robot_count, 19);
    std::vector<int> numbers(s->robot_numbers, s->robot_numbers + 19);
    for (int n : numbers) {
        EXPECT_GE(n, 20);
        EXPECT_LE(n, 99);
        EXPECT_EQ(std::count(numbers.begin(), numbers.end(), n), 1);
    }
    ASSERT_EQ(s->event_count, 3);
    EXPECT_EQ(s->events[0].overall_points[0], 0);  // the first moto of a two-moto round
    EXPECT_GT(s->events[0].moto_points[0], 0);
    EXPECT_GT(s->events[1].overall_points[0], 0);
    EXPECT_GT(s->events[2].overall_points[0], 0);
    for (int e = 0; e < 3; e++) {
        EXPECT_EQ(s->events[e].track, 0);
        EXPECT_GT(s->events[e].laps, 0);
        // Better places never score less.
        for (int p = 1; p < RACE_SLOTS; p++) EXPECT_LE(s->events[e].moto_points[p], s->events[e].moto_points[p - 1]);
    }
    EXPECT_EQ(s->completed, 0);
    series_free_all();
    fs_reset();
}
