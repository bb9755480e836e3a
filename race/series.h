// Points series: fixed programmes of events against a fixed field of robots, read from
// the game data's ".series" files, with every finished event's positions kept in a
// standings file in the home folder and overall ranks for the events that close a round.
#pragma once
#include "bike/race_state.h"
#include "core/settings.h"

// Points tables in a file have this many entries; positions beyond them score 0.
constexpr int SERIES_TABLE_ENTRIES = 40;
constexpr int SERIES_MAX_EVENTS = 1000;
// The Points Series page lists this many series at a time (its rows in g_list_rows).
constexpr int SERIES_MENU_ROWS = LIST_ROWS;
constexpr int SERIES_LIST_PAGE = 2;

struct SeriesEvent {
    const char* name;  // interned
    int track;         // index into g_track_dirs
    int minutes;
    int laps;
    int moto_points[RACE_SLOTS];     // by finishing position
    int overall_points[RACE_SLOTS];  // by overall rank; a first entry of 0: the event closes no round
    int positions[RACE_SLOTS];       // per rider index, 0..robot count
    int overall_ranks[RACE_SLOTS];   // per rider index, for round-closing events
};

// Riders of a series are its robots (0..robot_count - 1, in file order) and the player
// (index robot_count).
struct Series {
    const char* title;           // interned
    const char* standings_name;  // "@" + the series file name + "_standings", interned
    int event_count;
    SeriesEvent* events;
    int completed;  // events with stored positions
    int skill;      // 0 Novice, 1 Amateur, 2 Expert: the racing-lines file
    int robot_count;
    int* robot_numbers;
};

extern Series* g_series;  // NULL when none
extern int g_series_count;
// The series and event being run for points, -1 when none; set by the series menu.
extern int g_series_current;
extern int g_series_event;
// The Points Series page's rows: each label is a series title, null past the last one.
extern Button* const g_series_menu;
// The page of series the menu shows.
extern int g_series_menu_page;

// Loads every series file of the game data and its standings. Returns 1.
int series_load_all();
// Records the running event's positions from the results and rewrites the standings;
// nothing is recorded unless the event run is the series' next one.
void series_record_result();
// Writes the series' standings through a temporary file and rename; 1 on success.
int series_save_standings(const Series* s);
// Frees every loaded series (the rows of the menu become empty).
void series_free_all();
