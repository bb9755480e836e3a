// The race menus: New Race with its start-gate line-up, the chooser (a paged list to
// pick one option of a long choice from), Playback Race, the points series list with a
// series' standings and the start of its next event, and Time Trial.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/settings.h"
#include "race/series.h"
#include "shell/menu.h"

// The "Start" and "Enter Next Event" items' own colours.
constexpr ColorRGBA MENU_START_BOX = {0.0f, 1.0f, 0.0f, 0.3f};
constexpr ColorRGBA MENU_START_TEXT = {0.9f, 0.9f, 0.9f, 0.8f};
constexpr ColorRGBA MENU_START_FOCUSED_BOX = {0.0f, 1.0f, 0.0f, 0.8f};
constexpr ColorRGBA MENU_START_FOCUSED_TEXT = {0.9f, 0.9f, 0.9f, 1.0f};

// Which of g_list_rows each list page uses.
constexpr int LIST_CHOOSER = 0;
constexpr int LIST_PLAYBACK = 1;
static_assert(SERIES_LIST_PAGE == 2, "the Points Series rows are the series module's menu");

// The chooser: the choice being picked is g_chooser_target (shell/startup.h).
extern void (*g_chooser_callback)(int index);
extern const char* g_chooser_title;
extern int g_chooser_return_page;
extern int g_chooser_page;  // the shown page of 20 options
// The playback list's shown page of 20 demos.
extern int g_playback_page;
// The series the standings page shows.
extern int g_series_selected;

// The file-name prefix of a bike model's Bike Graphics variants: the name up to "("
// followed by "-"; the 50 cc models use their make's 125 cc prefix. 0 (out empty) when
// it does not fit.
int race_menus_graphics_prefix(const char* model, char* out, size_t size);
MenuPageList race_menus_list(int page);

void new_race_draw();
void new_race_input(int key);
void chooser_draw();
void chooser_input(int key);
void playback_draw();
void playback_input(int key);
void series_list_draw();
void series_list_input(int key);
void standings_draw();
void standings_input(int key);
void time_trial_draw();
void time_trial_input(int key);

// Opens the chooser on its first page for a choice, returning to the open page.
void chooser_open(ChoiceSetting* target, void (*callback)(int index), const char* title);
// (The chooser's usual callback, chooser_set_index, is start-up's: shell/startup.h.)
// The Bike choice's callback (and its stepping): a new bike lists its own Bike Graphics
// and goes back to the first of them; the rider's description changed.
void bike_chooser_pick(int index);

// The start of every race from these pages: menus closed, a network race left, then
// race_start with these arguments.
int race_menus_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index);
// Moves every entry of a 160-entry line-up r places on (slot (i + r) mod 160).
void lineup_rotate(int* lineup, int r);
// A series' line-up for its next event: gates by the previous event's finishing order
// (last finisher first) through the gate table, robots 1000 + race number, the player 1.
void series_event_lineup(const Series* s, int* lineup);
// Starts the selected series' next event; 1 when a race was started.
int series_start_next_event();

// ---- Standings ----
constexpr int STANDINGS_BLOCK_EVENTS = 8;
// An event whose overall points begin with 0 is a moto of the next scoring event.
struct StandingsEvent {
    int first;  // its first moto's event index
    int last;   // the event that closes it (has overall points)
};
struct StandingsRow {
    int rider;         // robots 0..N-1, the player N
    int64_t total;     // overall points over the counted scoring events
    int last_place;    // overall rank in the last one counted; INT32_MAX when none
};
// The series' scoring events in order; returns their count (at most max).
int standings_scoring_events(const Series* s, StandingsEvent* out, int max);
// Every rider's row over the completed scoring events 0..upto - 1, in table order.
int standings_rows(const Series* s, const StandingsEvent* events, int upto, StandingsRow* rows);
// heap_sort's order of the rows: the higher total first, then the better last place.
int standings_compare(const void* a, const void* b);
// The text of one rider's cell for one scoring event.
void standings_cell(const Series* s, const StandingsEvent& e, int rider, char* out, size_t size);
