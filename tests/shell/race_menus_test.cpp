// The race menus by their keys: choosers of every length with their paging and the rows
// the cursor passes, the points series list, the line-up's rotation, series line-ups
// before and after an event, standings blocks and cells, the bike pick's graphics, Race
// Against, entering and practising series events.
#include "shell/race_menus.h"
#include <gtest/gtest.h>
#include <climits>
#include <string>
#include <vector>
#include "menu_fixture.h"
#include "race/demo.h"
#include "race/setup.h"
#include "shell/startup.h"

namespace {

struct RaceMenus : testing::Test {
    void SetUp() override { menu_state_reset(); }
    void TearDown() override
    {
        g_series = nullptr;
        g_series_count = 0;
        g_series_current = g_series_event = -1;
        g_rotate_lineup = 0;
    }
};

// A choice of n options named "0", "1", ...
struct LongChoice {
    std::vector<std::string> texts;
    std::vector<const char*> options;
    ChoiceSetting choice{};
    explicit LongChoice(int n)
    {
        for (int i = 0; i < n; i++) texts.push_back(std::to_string(i));
        for (auto& t : texts) options.push_back(t.c_str());
        choice = {"Long", n ? options.data() : nullptr, n, 0, {-1, -1, -1, -1}};
    }
};

int filled_rows()
{
    int n = 0;
    for (const Button& r : g_list_rows[LIST_CHOOSER]) n += r.label != nullptr;
    return n;
}

TEST_F(RaceMenus, ChooserPagesSkipsEmptyRowsAndPicks)
{
    struct Case {
        int options;
        int last_page;    // the highest page Next Page reaches
        int on_last;      // options on it
    } cases[] = {{0, 0, 0}, {5, 0, 5}, {20, 0, 20}, {21, 1, 1}, {45, 2, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        LongChoice lc(c.options);
        g_menu_page = MENU_NEW_RACE;
        chooser_open(&lc.choice, chooser_set_index, "Choose");
        ASSERT_EQ(g_menu_page, MENU_CHOOSER);
        EXPECT_EQ(g_chooser_return_page, MENU_NEW_RACE);
        EXPECT_EQ(filled_rows(), std::min(c.options, 20));

        // Prev Page on the first page stays there, even with nothing to show.
        g_menu_item = 1;
        press(g_key_enter);
        EXPECT_EQ(g_chooser_page, 0);
        // Next Page goes no further than the last page.
        g_menu_item = 22;
        press_times(g_key_enter, 4);
        EXPECT_EQ(g_chooser_page, c.last_page);
        EXPECT_EQ(filled_rows(), c.on_last);
        EXPECT_EQ(g_menu_item, 22);

        // Up from Next Page lands on the last filled row (Prev Page when there is none).
        press(g_key_up);
        EXPECT_EQ(g_menu_item, c.on_last ? 1 + c.on_last : 1);
        // Down from the last filled row passes the empty ones to Next Page.
        press(g_key_down);
        EXPECT_EQ(g_menu_item, 22);
        press(g_key_down);
        EXPECT_EQ(g_menu_item, 22);

        if (c.on_last) {
            // The last option of the last page: the chooser closes and the choice takes it.
            press(g_key_up);
            press(g_key_enter);
            EXPECT_EQ(g_menu_page, MENU_NEW_RACE);
            EXPECT_EQ(g_menu_item, 0);
            EXPECT_EQ(lc.choice.index, c.options - 1);
        }
    }
}

TEST_F(RaceMenus, ChooserCancelReturnsUnchanged)
{
    LongChoice lc(45);
    lc.choice.index = 7;
    g_menu_page = MENU_TIME_TRIAL;
    chooser_open(&lc.choice, chooser_set_index, "Choose");
    press(g_key_down);  // Prev Page
    press(g_key_down);  // the first row
    EXPECT_EQ(g_menu_item, 2);
    press(g_key_up);
    press(g_key_up);
    EXPECT_EQ(g_menu_item, 0);
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_TIME_TRIAL);
    EXPECT_EQ(lc.choice.index, 7);
}

TEST_F(RaceMenus, TrackOpensTheChooserOrSteps)
{
    static const char* const tracks[] = {"Alpha", "Beta", "Gamma"};
    g_cfg_track.options = tracks;
    g_cfg_track.count = 3;
    g_cfg_track.index = 0;
    g_menu_page = MENU_NEW_RACE;
    g_menu_item = 2;
    press(g_key_right);
    EXPECT_EQ(g_cfg_track.index, 1);
    EXPECT_EQ(g_menu_page, MENU_NEW_RACE);
    press(' ');
    ASSERT_EQ(g_menu_page, MENU_CHOOSER);
    EXPECT_STREQ(g_chooser_title, "Choose Track");
    EXPECT_STREQ(g_list_rows[LIST_CHOOSER][2].label, "Gamma");
    g_menu_item = 4;  // Gamma
    press(g_key_kp_enter);
    EXPECT_EQ(g_menu_page, MENU_NEW_RACE);
    EXPECT_EQ(g_cfg_track.index, 2);
    g_cfg_track = {"Track", nullptr, 0, 0, {-1, -1, -1, -1}};
}

TEST_F(RaceMenus, SeriesListNeverRestsOnHiddenItems)
{
    static std::vector<Series> many(21);
    static std::vector<std::string> titles(21);
    for (int i = 0; i < 21; i++) {
        titles[i] = "Series " + std::to_string(i);
        many[i] = {};
        many[i].title = titles[i].c_str();
    }
    struct Case {
        int count;
        std::vector<int> keys;      // +1 Down, -1 Up, 0 Enter
        std::vector<int> cursor;    // after each key
        int page;                   // shown list page at the end
    } cases[] = {
        {0, {1, 1, -1}, {0, 0, 0}, 0},
        {1, {1, 1, -1, -1}, {2, 2, 0, 0}, 0},
        // Down to Next Page, over to page 1, where Next is hidden: back up to the one row;
        // Up to Prev Page, Prev to page 0, where Prev is hidden: on to the first row.
        {21, {}, {}, 0},
    };
    // With 21: Down to Next Page, over to page 1 where Next is hidden, so back up to its one
    // row; Up to Prev Page, back to page 0 where Prev is hidden, so on to the first row.
    for (int i = 0; i < 21; i++) cases[2].keys.push_back(1), cases[2].cursor.push_back(i < 20 ? 2 + i : 22);
    cases[2].keys.insert(cases[2].keys.end(), {0, -1, 0, 1});
    cases[2].cursor.insert(cases[2].cursor.end(), {2, 1, 2, 3});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        g_series = c.count ? many.data() : nullptr;
        g_series_count = c.count;
        g_series_menu_page = 0;
        g_menu_page = MENU_SERIES;
        g_menu_item = 0;
        std::vector<int> got;
        for (int k : c.keys) {
            press(k > 0 ? g_key_down : k < 0 ? g_key_up : g_key_enter);
            got.push_back(g_menu_item);
        }
        EXPECT_EQ(got, c.cursor);
        EXPECT_EQ(g_series_menu_page, c.page);
        EXPECT_EQ(g_menu_page, MENU_SERIES);
    }
    // A title opens its standings.
    g_series = many.data();
    g_series_count = 21;
    g_series_menu_page = 1;
    g_menu_item = 2;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_STANDINGS);
    EXPECT_EQ(g_series_selected, 20);
}

TEST_F(RaceMenus, RotationMovesEntriesAsATrueModulo)
{
    struct Case {
        int r;
        int from, to;  // one entry's slot before and after
    } cases[] = {{1, 19, 20}, {-1, 19, 18}, {-1, 0, 159}, {1, 159, 0}, {160, 7, 7}, {-161, 7, 6}, {321, 158, 159}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.r);
        int lineup[RACE_SLOTS] = {};
        lineup[c.from] = 1;
        lineup_rotate(lineup, c.r);
        int ones = 0;
        for (int v : lineup) ones += v;
        EXPECT_EQ(ones, 1);
        EXPECT_EQ(lineup[c.to], 1);
    }
}

TEST_F(RaceMenus, NewRaceStartRotatesTheGates)
{
    for (auto& s : g_cfg_slot) s.index = 0;
    g_cfg_slot[19].index = 1;  // gate 20 human
    g_cfg_slot[39].index = 2;  // gate 40 robot: moved off the gates
    g_rotate_lineup = 1;
    g_menu_page = MENU_NEW_RACE;
    g_menu_item = 1;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_cfg_slot[20].index, 1);
    EXPECT_EQ(g_cfg_slot[19].index, 0);
    EXPECT_EQ(g_cfg_slot[0].index, 0);
    EXPECT_EQ(g_lineup[40], 2);
    for (int i = 0; i < CFG_SLOT_COUNT; i++) {
        if (i == 20) continue;
        EXPECT_EQ(g_cfg_slot[i].index, 0) << i;
    }

    g_rotate_lineup = -1;
    g_menu_page = MENU_NEW_RACE;
    g_menu_item = 1;
    press(g_key_enter);
    EXPECT_EQ(g_cfg_slot[19].index, 1);
}

// A series of n robots numbered 100 + i with one event done, finishing positions given.
struct SeriesFixture {
    std::vector<int> numbers;
    std::vector<SeriesEvent> events;
    Series s{};
    SeriesFixture(int robots, int event_count, int completed)
    {
        for (int i = 0; i < robots; i++) numbers.push_back(100 + i);
        events.resize(event_count);
        for (auto& e : events) {
            e = {};
            e.name = "Event";
            e.overall_points[0] = 25;
        }
        s.title = "Fixture Series";
        s.standings_name = "@fixture.series_standings";
        s.event_count = event_count;
        s.events = events.data();
        s.completed = completed;
        s.robot_count = robots;
        s.robot_numbers = numbers.data();
    }
};

TEST_F(RaceMenus, SeriesLineupsBeforeAndAfterAnEvent)
{
    // Before the first event: robots on gates 0.. in series order, the player after them.
    for (int robots : {5, 20}) {
        SeriesFixture f(robots, 2, 0);
        int lineup[RACE_SLOTS];
        series_event_lineup(&f.s, lineup);
        for (int r = 0; r < robots; r++) EXPECT_EQ(lineup[r], 1100 + r);
        EXPECT_EQ(lineup[robots], 1);
        for (int i = robots + 1; i < RACE_SLOTS; i++) EXPECT_EQ(lineup[i], 0);
    }

    // After it, with 5 robots: the even gates from 6, the last finisher first.
    {
        SeriesFixture f(5, 2, 1);
        const int positions[] = {2, 0, 5, 1, 3, 4};  // robots 0-4, then the player
        std::copy(std::begin(positions), std::end(positions), f.events[0].positions);
        int lineup[RACE_SLOTS];
        series_event_lineup(&f.s, lineup);
        EXPECT_EQ(lineup[6], 1102);   // sixth
        EXPECT_EQ(lineup[8], 1);      // the player, fifth
        EXPECT_EQ(lineup[10], 1104);
        EXPECT_EQ(lineup[12], 1100);
        EXPECT_EQ(lineup[14], 1103);
        EXPECT_EQ(lineup[16], 1101);  // the winner
        int riders = 0;
        for (int v : lineup) riders += v != 0;
        EXPECT_EQ(riders, 6);
    }

    // With 20 robots: from the middle outwards; riders without a place (all at 20) come
    // first in rider order, robots before the player.
    {
        SeriesFixture f(20, 2, 1);
        for (int r = 0; r <= 20; r++) f.events[0].positions[r] = r < 18 ? r : 20;  // 18, 19 and the player unplaced
        int lineup[RACE_SLOTS];
        series_event_lineup(&f.s, lineup);
        EXPECT_EQ(lineup[10], 1118);
        EXPECT_EQ(lineup[9], 1119);
        EXPECT_EQ(lineup[11], 1);
        EXPECT_EQ(lineup[8], 1117);
        EXPECT_EQ(lineup[20], 1100);  // the winner takes the last gate of the order
        EXPECT_EQ(lineup[0], 1101);
    }

    // More riders than the forty gates: the rest take the slots after gate 40 in order.
    {
        SeriesFixture f(44, 2, 1);
        for (int r = 0; r <= 44; r++) f.events[0].positions[r] = 44 - r;  // the player won
        int lineup[RACE_SLOTS];
        series_event_lineup(&f.s, lineup);
        EXPECT_EQ(lineup[10], 1100);
        EXPECT_EQ(lineup[39], 1139);
        EXPECT_EQ(lineup[40], 1140);
        EXPECT_EQ(lineup[43], 1143);
        EXPECT_EQ(lineup[44], 1);
        int riders = 0;
        for (int v : lineup) riders += v != 0;
        EXPECT_EQ(riders, 45);
    }
}

TEST_F(RaceMenus, EnteringAndPractisingTheNextEvent)
{
    static const char* const tracks[] = {"Alpha", "Beta"};
    g_cfg_track.options = tracks;
    g_cfg_track.count = 2;
    SeriesFixture f(5, 3, 1);
    f.events[1].track = 1;
    g_series = &f.s;
    g_series_count = 1;
    g_series_selected = 0;

    g_cfg_track.index = 0;
    g_menu_page = MENU_STANDINGS;
    g_menu_item = 1;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_cfg_track.index, 1);  // the event's track was started
    EXPECT_EQ(g_series_current, 0);
    EXPECT_EQ(g_series_event, 1);

    // Entering again during the event does nothing at all.
    g_cfg_track.index = 0;
    g_menu_page = MENU_STANDINGS;
    g_menu_item = 1;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_STANDINGS);
    EXPECT_EQ(g_cfg_track.index, 0);

    // Practice always starts it.
    g_menu_item = 2;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_cfg_track.index, 1);

    // A finished series starts nothing and is not entered.
    g_series_current = g_series_event = -1;
    f.s.completed = 3;
    g_cfg_track.index = 0;
    for (int item : {1, 2}) {
        g_menu_page = MENU_STANDINGS;
        g_menu_item = item;
        press(g_key_enter);
        EXPECT_EQ(g_menu_page, MENU_CLOSED);
        EXPECT_EQ(g_cfg_track.index, 0);
        EXPECT_EQ(g_series_current, -1);
    }
    g_cfg_track = {"Track", nullptr, 0, 0, {-1, -1, -1, -1}};
}

TEST_F(RaceMenus, StandingsBlocksAndCells)
{
    // Ten scoring events: the third of two motos, the fourth of three.
    SeriesFixture f(2, 13, 0);
    for (int e : {2, 4, 5}) f.events[e].overall_points[0] = 0;  // motos of the next scoring event
    StandingsEvent ev[20];
    const int scoring = standings_scoring_events(&f.s, ev, 20);
    ASSERT_EQ(scoring, 10);
    EXPECT_EQ(ev[2].first, 2);
    EXPECT_EQ(ev[2].last, 3);
    EXPECT_EQ(ev[3].first, 4);
    EXPECT_EQ(ev[3].last, 6);
    EXPECT_EQ((scoring + STANDINGS_BLOCK_EVENTS - 1) / STANDINGS_BLOCK_EVENTS, 2);

    // Scores: overall points 25, 20, 16 for ranks 1-3.
    for (auto& e : f.events)
        if (e.overall_points[0]) e.overall_points[1] = 20, e.overall_points[2] = 16;
    auto result = [&](int event, std::vector<int> positions, std::vector<int> ranks) {
        for (int r = 0; r < 3; r++) {
            f.events[event].positions[r] = positions[r];
            f.events[event].overall_ranks[r] = ranks[r];
        }
    };
    result(0, {0, 1, 2}, {0, 1, 2});
    result(1, {2, 0, 1}, {2, 0, 1});
    result(2, {1, 2, 0}, {0, 0, 0});
    result(3, {0, 2, 1}, {1, 2, 0});
    result(4, {2, 1, 0}, {0, 0, 0});
    f.s.completed = 5;  // events 0-4: two single-moto rounds, the two-moto round, the first of three

    struct Cell {
        int scoring, rider;
        const char* text;
    } cells[] = {
        {0, 0, "25 (1)"},     {0, 2, "16 (3)"},     {1, 1, "25 (1)"},    {2, 0, "20 (2-1)"},
        {2, 2, "25 (1-2)"},   {3, 1, "- (2-)"},     {3, 2, "- (1-)"},    {4, 0, "-"},
        {9, 2, "-"},
    };
    char text[64];
    for (const Cell& c : cells) {
        standings_cell(&f.s, ev[c.scoring], c.rider, text, sizeof text);
        EXPECT_STREQ(text, c.text) << c.scoring << " " << c.rider;
    }
    // All three motos done.
    result(5, {0, 1, 2}, {0, 0, 0});
    result(6, {1, 0, 2}, {1, 0, 2});
    f.s.completed = 7;
    standings_cell(&f.s, ev[3], 0, text, sizeof text);
    EXPECT_STREQ(text, "20 (3-1-2)");

    // Totals over the counted rounds: rider 0 25+16+20+20 = 81, rider 1 20+25+16+25 = 86,
    // rider 2 16+20+25+16 = 77.
    StandingsRow rows[RACE_SLOTS];
    ASSERT_EQ(standings_rows(&f.s, ev, 8, rows), 3);
    EXPECT_EQ(rows[0].rider, 1);
    EXPECT_EQ(rows[0].total, 86);
    EXPECT_EQ(rows[1].rider, 0);
    EXPECT_EQ(rows[2].rider, 2);
    EXPECT_EQ(rows[2].total, 77);
    // Counting only the first round.
    ASSERT_EQ(standings_rows(&f.s, ev, 1, rows), 3);
    EXPECT_EQ(rows[0].rider, 0);
    EXPECT_EQ(rows[2].rider, 2);
}

TEST_F(RaceMenus, EqualTotalsGoToTheBetterLastPlace)
{
    struct Case {
        StandingsRow a, b;
        int a_first;
    } cases[] = {
        {{0, 50, 3}, {1, 40, 0}, 1},
        {{0, 50, 3}, {1, 50, 1}, 0},
        {{0, 50, 1}, {1, 50, 3}, 1},
        {{2, 0, INT32_MAX}, {1, 0, INT32_MAX}, 0},  // no round counted: the series' order
    };
    for (const Case& c : cases) {
        EXPECT_EQ(standings_compare(&c.a, &c.b) < 0, c.a_first == 1);
        EXPECT_EQ(standings_compare(&c.b, &c.a) < 0, c.a_first == 0);
    }
}

TEST_F(RaceMenus, BikePickListsItsOwnGraphics)
{
    MenuGameData data;
    graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, "450sxf-");
    ASSERT_EQ(g_cfg_bike.index, 0);
    ASSERT_EQ(g_cfg_bike_texture.count, 2) << "default and retro";
    g_cfg_bike_texture.index = 1;
    g_rider_info_dirty = 0;
    bike_chooser_pick(0);
    EXPECT_EQ(g_cfg_bike_texture.index, 1);
    EXPECT_EQ(g_rider_info_dirty, 0);

    struct Case {
        const char* model;
        const char* path;  // the second variant's picture
    } cases[] = {{"crf450(2011)", "@crf450-retro.png"}, {"rs50cr", "@cr125-retro.png"}, {"125sx", "@125sx-retro.png"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        int index = -1;
        for (int i = 0; i < g_cfg_bike.count; i++)
            if (std::string(g_cfg_bike.options[i]) == c.model) index = i;
        ASSERT_GE(index, 0);
        g_cfg_bike_texture.index = 1;
        g_rider_info_dirty = 0;
        bike_chooser_pick(index);
        EXPECT_EQ(g_cfg_bike.index, index);
        EXPECT_EQ(g_cfg_bike_texture.index, 0);
        EXPECT_EQ(g_rider_info_dirty, 1);
        // The model's own graphics are listed (the roster's robots add "-alt" skins of some).
        const DynArray<const char*>& paths = g_graphics_lists[GRAPHICS_BIKE].paths;
        ASSERT_EQ(g_cfg_bike_texture.count, static_cast<int>(paths.count));
        bool listed = false;
        for (size_t i = 1; i < paths.count; i++) listed = listed || std::string(paths.items[i]) == c.path;
        EXPECT_TRUE(listed) << c.path;
    }
    g_cfg_bike.index = 0;
}

TEST_F(RaceMenus, RaceAgainstPutsThePlayerOnTheFirstHumanGate)
{
    static const char* paths[] = {"demos/default.dvdemo", "demos/race1.dvdemo"};
    static const char* names[] = {"default", "race1"};
    g_demo_paths = paths;
    g_demo_names = names;
    g_demo_count = 2;
    struct Case {
        int mode;         // 0 Playback Only, 1 Race Against
        int human_gate;   // -1: none
        int row;
        int local_slot;   // -1: nobody local
        bool warned;      // recording refused for the default file
    } cases[] = {{0, 5, 1, -1, false}, {1, 5, 1, 5, false}, {1, -1, 1, 0, false}, {1, 7, 0, 7, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode * 100 + c.row);
        for (auto& s : g_cfg_slot) s.index = 0;
        if (c.human_gate >= 0) g_cfg_slot[c.human_gate].index = 1;
        g_cfg_playback_mode.index = c.mode;
        g_cfg_record.index = 1;
        msglog_clear();
        g_menu_page = MENU_PLAYBACK;
        g_menu_item = 3 + c.row;
        press(g_key_enter);
        EXPECT_EQ(g_menu_page, MENU_CLOSED);
        EXPECT_EQ(g_play_path, nullptr);
        for (int i = 0; i < RACE_SLOTS; i++) EXPECT_EQ(g_lineup[i], i == c.local_slot ? 1 : 0) << i;
        EXPECT_EQ(msg_seen("Can't record and play from same file - recording disabled"), c.warned);
    }
    g_demo_paths = g_demo_names = nullptr;
    g_demo_count = 0;
    g_cfg_playback_mode.index = 0;
    g_cfg_record.index = 0;
}

TEST_F(RaceMenus, AnEmptyDemoListPagesNoLowerThanZero)
{
    g_demo_count = 0;
    g_menu_page = MENU_PLAYBACK;
    g_menu_item = 2;  // Prev Page
    press(g_key_enter);
    EXPECT_EQ(g_playback_page, 0);
    press(g_key_down);
    EXPECT_EQ(g_menu_item, 23);  // straight to Next Page over the empty rows
    press(g_key_enter);
    EXPECT_EQ(g_playback_page, 0);
    press(g_key_up);
    EXPECT_EQ(g_menu_item, 2);
    press(g_key_up);
    EXPECT_EQ(g_menu_item, 1);
    EXPECT_EQ(g_menu_page, MENU_PLAYBACK);
}

}  // namespace
