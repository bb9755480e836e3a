// The race menus: New Race, the chooser, Playback Race, Points Series, a series'
// standings and Time Trial, the line-ups they hand to race_start and the rule every
// start from them follows.
#include "shell/race_menus.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include "bike/world.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/msglog.h"
#include "core/text.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/setup.h"
#include "shell/startup.h"

// Set by chooser_open together with the target, title and return page. chooser_input calls it with
// the index picked from the target's whole list, not with the row on the page.
void (*g_chooser_callback)(int index) = nullptr;
const char* g_chooser_title = "";
int g_chooser_return_page = MENU_MAIN;
int g_chooser_page = 0;
int g_playback_page = 0;
int g_series_selected = 0;

namespace {

constexpr Rect OFF = {-1, -1, -1, -1};
// One line plus a border of 0.125 above and below. MENU_ROW, at 1.375, leaves one more border free
// between two boxes.
constexpr float LIST_STEP = 1.25f;  // from one list row to the next: the boxes touch
constexpr float TRACK_WIDTH = 27.166668f;
constexpr float HALF_WIDTH = 20.333334f;

Button s_nr_back = {"Back to Main Menu", OFF};
Button s_nr_start = {"Start", OFF};
Button s_ch_cancel = {"Cancel", OFF};
Button s_ch_prev = {"Prev Page", OFF};
Button s_ch_next = {"Next Page", OFF};
Button s_pb_back = {"Back to Main Menu", OFF};
Button s_pb_prev = {"Prev Page", OFF};
Button s_pb_next = {"Next Page", OFF};
Button s_sl_back = {"Back to Main Menu", OFF};
Button s_sl_prev = {"Prev Page", OFF};
Button s_sl_next = {"Next Page", OFF};
Button s_st_back = {"Back to Points Series List", OFF};
Button s_st_enter = {"Enter Next Event", OFF};
Button s_st_practice = {"Practice Next Event", OFF};
Button s_st_reset = {"Reset Points", OFF};
Button s_tt_back = {"Back to Main Menu", OFF};
Button s_tt_start = {"Start", OFF};

Button* const s_chooser_rows = g_list_rows[LIST_CHOOSER];
Button* const s_playback_rows = g_list_rows[LIST_PLAYBACK];

// Spells out rows 0 to 19. Another LIST_ROWS would need a change here and in the item numbers of
// the "Next Page" buttons below.
#define DV_ROWS(r) &r[0].rect, &r[1].rect, &r[2].rect, &r[3].rect, &r[4].rect, &r[5].rect, &r[6].rect, \
    &r[7].rect, &r[8].rect, &r[9].rect, &r[10].rect, &r[11].rect, &r[12].rect, &r[13].rect, &r[14].rect, \
    &r[15].rect, &r[16].rect, &r[17].rect, &r[18].rect, &r[19].rect
#define DV_SLOTS(a, b) &g_cfg_slot[a].rect, &g_cfg_slot[b].rect
// The order is the cursor order: items 0 to 6 are the buttons and race settings, and gate g is
// item 7 + g. new_race_draw and new_race_input use the same numbers.
const Rect* const s_new_race_list[] = {
    &s_nr_back.rect, &s_nr_start.rect, &g_cfg_track.rect, &g_cfg_record.rect, &g_cfg_skill.rect,
    &g_cfg_minutes.rect, &g_cfg_laps.rect,
    DV_SLOTS(0, 1), DV_SLOTS(2, 3), DV_SLOTS(4, 5), DV_SLOTS(6, 7), DV_SLOTS(8, 9), DV_SLOTS(10, 11),
    DV_SLOTS(12, 13), DV_SLOTS(14, 15), DV_SLOTS(16, 17), DV_SLOTS(18, 19), DV_SLOTS(20, 21), DV_SLOTS(22, 23),
    DV_SLOTS(24, 25), DV_SLOTS(26, 27), DV_SLOTS(28, 29), DV_SLOTS(30, 31), DV_SLOTS(32, 33), DV_SLOTS(34, 35),
    DV_SLOTS(36, 37), DV_SLOTS(38, 39), nullptr,
};
const Rect* const s_chooser_list[] = {&s_ch_cancel.rect, &s_ch_prev.rect, DV_ROWS(g_list_rows[LIST_CHOOSER]),
                                      &s_ch_next.rect, nullptr};
const Rect* const s_playback_list[] = {&s_pb_back.rect, &g_cfg_playback_mode.rect, &s_pb_prev.rect,
                                       DV_ROWS(g_list_rows[LIST_PLAYBACK]), &s_pb_next.rect, nullptr};
const Rect* const s_series_list[] = {&s_sl_back.rect, &s_sl_prev.rect, DV_ROWS(g_list_rows[SERIES_LIST_PAGE]),
                                     &s_sl_next.rect, nullptr};
const Rect* const s_standings_list[] = {&s_st_back.rect, &s_st_enter.rect, &s_st_practice.rect, &s_st_reset.rect,
                                        nullptr};
const Rect* const s_time_trial_list[] = {&s_tt_back.rect, &s_tt_start.rect, &g_cfg_track.rect,
                                         &g_cfg_ghost_fade_distance.rect, &g_cfg_time_trial_abort.rect, nullptr};
#undef DV_ROWS
#undef DV_SLOTS

constexpr int NEW_RACE_ITEMS = 7 + CFG_SLOT_COUNT;
constexpr int NR_TRACK = 2, NR_FIRST_GATE = 7;
constexpr int CH_PREV = 1, CH_FIRST_ROW = 2, CH_NEXT = 22;
// Positions in s_playback_list: Back is 0, then the mode, "Prev Page", the rows as items 3 to 22,
// and "Next Page". The chooser and series lists lack the mode, so their numbers are one lower.
constexpr int PB_MODE = 1, PB_PREV = 2, PB_FIRST_ROW = 3, PB_NEXT = 23;
constexpr int SL_PREV = 1, SL_FIRST_ROW = 2, SL_NEXT = 22;

// The fraction of a tick is cut off. With a step of 0.01 s, 2 minutes would be 12000 ticks.
int ticks_of_minutes(double minutes) { return static_cast<int>(minutes * 60.0 / g_physics_dt); }

// The last page of a list of count entries; an empty list still has page 0.
int last_page(int count) { return count > 0 ? (count - 1) / LIST_ROWS : 0; }

void fill_rows(Button* rows, const char* const* texts, int count, int page)
{
    // Goes over the whole page, so rows past the end lose the label of an earlier page. With 45
    // entries, page 2 puts entries 40 to 44 in rows 0 to 4 and null in the rest; a null label
    // marks an empty row.
    for (int i = 0; i < LIST_ROWS; i++) {
        const int at = page * LIST_ROWS + i;
        rows[i].label = texts && at >= 0 && at < count ? texts[at] : nullptr;
    }
}

void fill_chooser_rows()
{
    const ChoiceSetting* t = g_chooser_target;
    fill_rows(s_chooser_rows, t ? t->options : nullptr, t ? t->count : 0, g_chooser_page);
}

void fill_playback_rows()
{
    // The clamp comes first because the page is kept between visits while the count may have
    // changed. Twenty entries have page 0 as their last page, twenty-one have page 1.
    g_playback_page = std::clamp(g_playback_page, 0, last_page(g_demo_count));
    fill_rows(s_playback_rows, g_demo_names, g_demo_count, g_playback_page);
}

void fill_series_rows()
{
    // Does the same work as fill_rows, which can't be used here because the titles sit inside the
    // Series structs and not in an array of strings.
    g_series_menu_page = std::clamp(g_series_menu_page, 0, last_page(g_series_count));
    for (int i = 0; i < LIST_ROWS; i++) {
        const int at = g_series_menu_page * LIST_ROWS + i;
        g_series_menu[i].label = g_series && at < g_series_count ? g_series[at].title : nullptr;
    }
}

int row_filled(const Button* rows, int row) { return row >= 0 && row < LIST_ROWS && rows[row].label; }

// Up and Down over the chooser or the playback list: rows without an entry are passed in
// the direction of travel (so Up from "Next Page" lands on the last filled row); clamped.
void list_cursor_move(int key, const Button* rows, int first_row, int last)
{
    const int dir = key == g_key_down ? 1 : key == g_key_up ? -1 : 0;
    if (!dir) return;
    // With three entries in the chooser, items 2 to 4 are filled: Down from 4 passes 5 to 21 and
    // stops on "Next Page" at 22.
    int i = g_menu_item + dir;
    while (i >= first_row && i < first_row + LIST_ROWS && !row_filled(rows, i - first_row)) i += dir;
    g_menu_item = std::clamp(i, 0, last);
}

// The Points Series list never rests on an item it does not draw: a hidden "Prev Page"
// and empty rows are passed, a hidden "Next Page" turns the cursor back up.
int series_item_shown(int i)
{
    // On the first page there is nothing before and on the last nothing after, so a list that fits
    // on one page shows neither button.
    if (i == SL_PREV) return g_series_menu_page > 0;
    if (i == SL_NEXT) return g_series_menu_page != last_page(g_series_count);
    if (i >= SL_FIRST_ROW && i < SL_FIRST_ROW + LIST_ROWS) return row_filled(g_series_menu, i - SL_FIRST_ROW);
    return 1;
}

void series_cursor_settle(int dir)
{
    // Ends because item 0 counts as shown and a hidden "Next Page" reverses the direction. With
    // three series, Down from item 4 runs over the empty rows to 22, turns, and comes back to 4.
    int i = std::clamp(g_menu_item, 0, SL_NEXT);
    while (i > 0 && !series_item_shown(i)) {
        if (i == SL_NEXT) dir = -1;
        i += dir;
    }
    g_menu_item = std::max(i, 0);
}

// The list geometry shared by the three list pages: from the "Prev Page" row, twenty
// rows whose boxes touch, then "Next Page". Rows without an entry are not drawn.
void draw_list_rows(MenuPen* m, Button* rows, int first_item, int as_buttons)
{
    for (int r = 0; r < LIST_ROWS; r++) {
        // The pen moves before the empty-row test, so "Next Page" stands at the same height
        // however many rows are filled.
        menu_move(m, 0, r == 0 ? -MENU_ROW : -LIST_STEP);
        if (!rows[r].label) {
            // Without this the row would keep the rectangle from when it last had an entry, and
            // the mouse could still find it there.
            widget_rect_clear(&rows[r].rect);
            continue;
        }
        const int focused = g_menu_item == first_item + r;
        if (as_buttons)
            widget_draw_button(&rows[r], focused, &m->pen, &m->scale, MENU_WIDE, 0);
        else
            widget_draw_row(&rows[r], focused, &m->pen, &m->scale, MENU_WIDE, 0, (r & 1) ? WIDGET_ROW_HIGHLIGHT : 0);
    }
    menu_move(m, 0, -MENU_ROW);
}

void draw_start_item(Button* b, int focused, MenuPen* m)
{
    widget_draw_item(b, &m->pen, &m->scale, g_widget_width, 0, focused ? MENU_START_FOCUSED_TEXT : MENU_START_TEXT,
                     focused ? MENU_START_FOCUSED_BOX : MENU_START_BOX);
}

// "Track" on New Race and Time Trial: activation opens the chooser, Left and Right step.
void track_key(int key)
{
    // g_cfg_track has one rectangle for both pages that show it, so the click test relies on the
    // open page having drawn it last.
    if (menu_activates(&g_cfg_track.rect, key))
        chooser_open(&g_cfg_track, chooser_set_index, "Choose Track");
    else if (key == g_key_left || key == g_key_right)
        widget_choice_input(&g_cfg_track, key);
}

void new_race_start()
{
    // The settings' indices serve directly as line-up codes. Slots past the menu's gates get 0.
    for (int i = 0; i < RACE_SLOTS; i++) g_lineup[i] = i < CFG_SLOT_COUNT ? g_cfg_slot[i].index : 0;
    race_menus_start(g_lineup, 0, g_cfg_record.index, ticks_of_minutes(g_cfg_minutes.value),
                     static_cast<int>(g_cfg_laps.value), g_cfg_skill.index);
    // The next race starts with the gates moved on.
    lineup_rotate(g_lineup, g_rotate_lineup);
    // The rotated line-up is written back into the settings, so the page shows the gates of the
    // next race. The clamp keeps an index within its slot's options, or at 0 when it has none.
    for (int i = 0; i < CFG_SLOT_COUNT; i++)
        g_cfg_slot[i].index = std::clamp(g_lineup[i], 0, std::max(g_cfg_slot[i].count - 1, 0));
}

void playback_start(int demo)
{
    if (demo < 0 || demo >= g_demo_count || !g_demo_paths || !g_demo_paths[demo]) return;
    char path[FS_PATH_MAX];
    // snprintf returns the length it needed, so a path that does not fit is given up here instead
    // of being opened cut short.
    if (snprintf(path, sizeof path, "@%s", g_demo_paths[demo]) >= static_cast<int>(sizeof path)) return;
    g_play_path = str_intern(path);
    // Plain playback leaves each gate to the demo. Race Against then takes one of them back for
    // the player.
    for (int& code : g_lineup) code = LINEUP_DEMO;
    int record = 0;
    if (g_cfg_playback_mode.index == 1) {
        // Race Against: the player takes the first human gate (gate 1 when none is).
        int gate = 0;
        for (int i = 0; i < CFG_SLOT_COUNT; i++)
            if (g_cfg_slot[i].index == LINEUP_LOCAL) {
                gate = i;
                break;
            }
        g_lineup[gate] = LINEUP_LOCAL;
        record = g_cfg_record.index;
        if (record && strcmp(g_play_path, DEMO_DEFAULT_PATH) == 0) {
            msg_print("Can't record and play from same file - recording disabled");
            record = 0;
        }
    }
    race_menus_start(g_lineup, 1, record, 0, 10, g_cfg_skill.index);
    // The path is meant for this one start. Left set, it would still name this demo when another
    // race is started.
    g_play_path = nullptr;
}

const Series* selected_series()
{
    // The selection is an index kept apart from the list, so it is checked on each use. Callers
    // must cope with null: standings_draw then shows just the buttons.
    if (!g_series || g_series_selected < 0 || g_series_selected >= g_series_count) return nullptr;
    return &g_series[g_series_selected];
}

void append(char* out, size_t size, size_t* n, const char* format, int v)
{
    if (*n >= size) return;
    int k = snprintf(out + *n, size - *n, format, v);
    // snprintf returns the length it wanted, so the position is capped at size. With 6 of 8 bytes
    // used, "-12" leaves one character, *n becomes 8, and later calls return at once.
    if (k > 0) *n = std::min(size, *n + static_cast<size_t>(k));
}

}  // namespace

// ---- Shared ----

int race_menus_graphics_prefix(const char* model, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    // Emptied before anything can fail, so the return of 0 for a missing model or a name that is
    // too long leaves an empty text behind.
    out[0] = '\0';
    if (!model) return 0;
    // The 50 cc bikes have no graphics of their own and wear those of the 125 of their make.
    static const char* const small[][2] = {
        {"rs50cr", "cr125-"}, {"rs50kx", "kx125-"}, {"rs50rm", "rm125-"}, {"rs50yz", "yz125-"}};
    for (const auto& s : small) {
        if (strcmp(model, s[0]) == 0) {
            int n = snprintf(out, size, "%s", s[1]);
            if (n < 0 || static_cast<size_t>(n) >= size) return out[0] = '\0', 0;
            return 1;
        }
    }
    // The name up to its first bracket is the stem, or the whole name when it has none: "kx250(a)"
    // would give "kx250-". The dash and the terminator need two bytes beyond the stem.
    size_t stem = strcspn(model, "(");
    if (stem + 2 > size) return 0;
    memcpy(out, model, stem);
    out[stem] = '-';
    out[stem + 1] = '\0';
    return 1;
}

MenuPageList race_menus_list(int page)
{
    switch (page) {
    case MENU_NEW_RACE: return s_new_race_list;
    case MENU_CHOOSER: return s_chooser_list;
    case MENU_PLAYBACK: return s_playback_list;
    case MENU_SERIES: return s_series_list;
    case MENU_STANDINGS: return s_standings_list;
    case MENU_TIME_TRIAL: return s_time_trial_list;
    default: return nullptr;
    }
}

int race_menus_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index)
{
    // The menu closes whatever race_start returns, so a start that fails does not bring the page
    // back.
    menu_close();
    // Also a connection still being made: the race must not turn into a network one.
    if (g_socket != -1 || g_server_address) client_leave();
    return race_start(lineup, play_demo, record_demo, duration_ticks, laps, lines_index);
}

void lineup_rotate(int* lineup, int r)
{
    // A true modulo, so a negative count moves entries back.
    const int shift = ((r % RACE_SLOTS) + RACE_SLOTS) % RACE_SLOTS;
    if (shift == 0) return;
    // Entry i goes to slot i + shift, round the end: a count of 1 takes the last entry to slot 0,
    // and -1 takes entry 0 to the last slot. A second array is needed, as writing in place would
    // overwrite entries not yet moved.
    int moved[RACE_SLOTS];
    for (int i = 0; i < RACE_SLOTS; i++) moved[(i + shift) % RACE_SLOTS] = lineup[i];
    memcpy(lineup, moved, sizeof moved);
}

// ---- New Race ----

void new_race_draw()
{
    MenuPen m;
    menu_page_begin(&m, "New Race");
    menu_move(&m, 0, -2);
    widget_draw_button(&s_nr_back, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0, -MENU_ROW);
    draw_start_item(&s_nr_start, g_menu_item == 1, &m);
    // The race's settings stand beside the two buttons, the first level with "Back".
    menu_move(&m, 15.5f, MENU_ROW);
    widget_draw_choice(&g_cfg_track, g_menu_item == NR_TRACK, &m.pen, &m.scale, TRACK_WIDTH, 0, 0.375f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_choice(&g_cfg_record, g_menu_item == 3, &m.pen, &m.scale, TRACK_WIDTH, 0, 0.375f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_choice(&g_cfg_skill, g_menu_item == 4, &m.pen, &m.scale, TRACK_WIDTH, 0, 0.375f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_slider(&g_cfg_minutes, g_menu_item == 5, &m.pen, &m.scale, TRACK_WIDTH, 0, 0.375f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_slider(&g_cfg_laps, g_menu_item == 6, &m.pen, &m.scale, TRACK_WIDTH, 0, 0.375f);
    widget_end();

    // The forty gates on a finer page below, in two columns of twenty.
    PagePen pen;
    PageScale scale;
    widget_begin_page(42, 4.6666665f, -13.5f, &pen, &scale);
    for (int column = 0; column < 2; column++) {
        for (int row = 0; row < 20; row++) {
            // Row 3 of the second column is gate 23, which is item 30 in the cursor order.
            const int gate = column * 20 + row;
            widget_draw_choice(&g_cfg_slot[gate], g_menu_item == NR_FIRST_GATE + gate, &pen, &scale, 18.666666f, 0,
                               0.33f);
            // After the twentieth row the pen goes back up 19 rows, so the step to the right below
            // lands at the top of the next column.
            widget_translate(&pen, &scale, 0, row < 19 ? -MENU_ROW : 19 * MENU_ROW);
        }
        widget_translate(&pen, &scale, 28, 0);
    }
    widget_end();
}

void new_race_input(int key)
{
    // The cursor moves before the switch, so the key is handed to the item it ends on.
    menu_cursor_move(key, NEW_RACE_ITEMS);
    const int i = g_menu_item;
    switch (i) {
    case 0:
        if (menu_button_key(&s_nr_back, key)) menu_open(MENU_MAIN);
        break;
    case 1:
        if (menu_button_key(&s_nr_start, key)) new_race_start();
        break;
    case NR_TRACK: track_key(key); break;
    case 3: menu_choice_key(&g_cfg_record, key); break;
    case 4: menu_choice_key(&g_cfg_skill, key); break;
    case 5: menu_slider_key(&g_cfg_minutes, key); break;
    case 6: menu_slider_key(&g_cfg_laps, key); break;
    default:
        if (i >= NR_FIRST_GATE && i < NEW_RACE_ITEMS) menu_choice_key(&g_cfg_slot[i - NR_FIRST_GATE], key);
        break;
    }
}

// ---- Chooser ----

void chooser_open(ChoiceSetting* target, void (*callback)(int index), const char* title)
{
    // The target, callback and title are kept as pointers and read on later frames, so they must
    // outlive this call.
    g_chooser_target = target;
    g_chooser_callback = callback;
    g_chooser_title = title ? title : "";
    // Read before menu_open overwrites g_menu_page. From a page other than the chooser, this is
    // what brings Cancel and a pick back to it.
    g_chooser_return_page = g_menu_page;
    g_chooser_page = 0;
    fill_chooser_rows();
    menu_open(MENU_CHOOSER);
}

void bike_chooser_pick(int index)
{
    // Picking the bike already set does nothing, which keeps the texture chosen for it.
    if (index == g_cfg_bike.index || index < 0 || index >= g_cfg_bike.count) return;
    // Must come before the prefix is built, because widget_choice_text reads the setting and the
    // graphics have to fit the new bike.
    g_cfg_bike.index = index;
    char prefix[128];
    race_menus_graphics_prefix(widget_choice_text(&g_cfg_bike), prefix, sizeof prefix);
    graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, prefix);
    g_rider_info_dirty = 1;
}

void chooser_draw()
{
    fill_chooser_rows();
    MenuPen m;
    menu_page_begin(&m, g_chooser_title);
    menu_move(&m, 0, -2);
    widget_draw_button(&s_ch_cancel, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0.33f, -2);
    widget_draw_button(&s_ch_prev, g_menu_item == CH_PREV, &m.pen, &m.scale, MENU_WIDE, 0);
    draw_list_rows(&m, s_chooser_rows, CH_FIRST_ROW, 0);
    widget_draw_button(&s_ch_next, g_menu_item == CH_NEXT, &m.pen, &m.scale, MENU_WIDE, 0);
    widget_end();
}

void chooser_input(int key)
{
    // The labels must be current before the cursor moves, since list_cursor_move decides by them
    // which rows to pass.
    fill_chooser_rows();
    list_cursor_move(key, s_chooser_rows, CH_FIRST_ROW, CH_NEXT);
    const int i = g_menu_item;
    const int count = g_chooser_target ? g_chooser_target->count : 0;
    if (i == 0) {
        if (menu_button_key(&s_ch_cancel, key)) menu_open(g_chooser_return_page);
    } else if (i == CH_PREV || i == CH_NEXT) {
        if (!menu_button_key(i == CH_PREV ? &s_ch_prev : &s_ch_next, key)) return;
        // Both page buttons stay in place here, so the clamp is what makes "Prev Page" on the
        // first page and "Next Page" on the last do nothing.
        g_chooser_page = std::clamp(g_chooser_page + (i == CH_PREV ? -1 : 1), 0, last_page(count));
        fill_chooser_rows();
    } else if (i >= CH_FIRST_ROW && i < CH_FIRST_ROW + LIST_ROWS) {
        const int row = i - CH_FIRST_ROW;
        if (!row_filled(s_chooser_rows, row) || !menu_button_key(&s_chooser_rows[row], key)) return;
        // The return page is opened before the callback runs, so a callback that opens a page of
        // its own has the last word. Row 4 of page 1 passes index 24 when a page has 20 rows.
        void (*callback)(int) = g_chooser_callback;
        menu_open(g_chooser_return_page);
        if (callback) callback(g_chooser_page * LIST_ROWS + row);
    }
}

// ---- Playback Race ----

void playback_draw()
{
    fill_playback_rows();
    MenuPen m;
    menu_page_begin(&m, "Playback Race");
    menu_move(&m, 0, -2);
    widget_draw_button(&s_pb_back, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    // The mode's box starts 21.99 to the right and is 20.33 wide, so it ends at 42.33, level with
    // the right edge of the list, which starts at 0.33 and is 41.997 wide.
    menu_move(&m, 21.993334f, 0);
    widget_draw_choice(&g_cfg_playback_mode, g_menu_item == PB_MODE, &m.pen, &m.scale, HALF_WIDTH, 0, 0.5f);
    menu_move(&m, 0.33f - 21.993334f, -2);
    widget_draw_button(&s_pb_prev, g_menu_item == PB_PREV, &m.pen, &m.scale, MENU_WIDE, 0);
    draw_list_rows(&m, s_playback_rows, PB_FIRST_ROW, 0);
    widget_draw_button(&s_pb_next, g_menu_item == PB_NEXT, &m.pen, &m.scale, MENU_WIDE, 0);
    widget_end();
}

void playback_input(int key)
{
    fill_playback_rows();
    list_cursor_move(key, s_playback_rows, PB_FIRST_ROW, PB_NEXT);
    const int i = g_menu_item;
    if (i == 0) {
        if (menu_button_key(&s_pb_back, key)) menu_open(MENU_MAIN);
    } else if (i == PB_MODE) {
        menu_choice_key(&g_cfg_playback_mode, key);
    } else if (i == PB_PREV || i == PB_NEXT) {
        if (!menu_button_key(i == PB_PREV ? &s_pb_prev : &s_pb_next, key)) return;
        g_playback_page = std::clamp(g_playback_page + (i == PB_PREV ? -1 : 1), 0, last_page(g_demo_count));
        fill_playback_rows();
    } else if (i >= PB_FIRST_ROW && i < PB_FIRST_ROW + LIST_ROWS) {
        // The empty-row test matters although Up and Down pass such rows: the list may have shrunk
        // under a resting cursor.
        const int row = i - PB_FIRST_ROW;
        if (row_filled(s_playback_rows, row) && menu_button_key(&s_playback_rows[row], key))
            playback_start(g_playback_page * LIST_ROWS + row);
    }
}

// ---- Points Series ----

void series_list_draw()
{
    fill_series_rows();
    MenuPen m;
    menu_page_begin(&m, "Points Series");
    menu_move(&m, 0, -2);
    widget_draw_button(&s_sl_back, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0.33f, -2);
    // A hidden button's rectangle is cleared as well, so the mouse can't put the cursor on an item
    // that is not drawn.
    if (series_item_shown(SL_PREV))
        widget_draw_button(&s_sl_prev, g_menu_item == SL_PREV, &m.pen, &m.scale, MENU_WIDE, 0);
    else
        widget_rect_clear(&s_sl_prev.rect);
    draw_list_rows(&m, g_series_menu, SL_FIRST_ROW, 1);
    if (series_item_shown(SL_NEXT))
        widget_draw_button(&s_sl_next, g_menu_item == SL_NEXT, &m.pen, &m.scale, MENU_WIDE, 0);
    else
        widget_rect_clear(&s_sl_next.rect);
    widget_end();
}

void series_list_input(int key)
{
    fill_series_rows();
    const int dir = key == g_key_down ? 1 : key == g_key_up ? -1 : 0;
    if (dir) {
        const int from = g_menu_item;
        g_menu_item = std::clamp(from + dir, 0, SL_NEXT);
        // At the last item Down goes nowhere, and must not turn the cursor back up.
        if (g_menu_item == from) return;
        series_cursor_settle(dir);
    }
    const int i = g_menu_item;
    if (i == 0) {
        if (menu_button_key(&s_sl_back, key)) menu_open(MENU_MAIN);
    } else if (i == SL_PREV || i == SL_NEXT) {
        if (!series_item_shown(i) || !menu_button_key(i == SL_PREV ? &s_sl_prev : &s_sl_next, key)) return;
        // No clamp is needed for the step itself, because the button is shown just when there is a
        // page on that side.
        g_series_menu_page += i == SL_PREV ? -1 : 1;
        fill_series_rows();
        // The button pressed may have vanished with the turn. With 45 series, "Next Page" from
        // page 1 leads to the last page with five rows, and the cursor goes from 22 up to item 6.
        series_cursor_settle(i == SL_PREV ? 1 : -1);
    } else if (i >= SL_FIRST_ROW && i < SL_FIRST_ROW + LIST_ROWS) {
        const int row = i - SL_FIRST_ROW;
        if (!row_filled(g_series_menu, row) || !menu_button_key(&g_series_menu[row], key)) return;
        // Stored as an index into the whole list, so it stays right when the list page is turned
        // later.
        g_series_selected = g_series_menu_page * LIST_ROWS + row;
        menu_open(MENU_STANDINGS);
    }
}

// ---- Series standings and the next event ----

void series_event_lineup(const Series* s, int* lineup)
{
    for (int i = 0; i < RACE_SLOTS; i++) lineup[i] = 0;
    // One slot is kept for the player, who is rider n, after the robots 0 to n - 1.
    const int n = std::clamp(s->robot_count, 0, RACE_SLOTS - 1);
    auto code = [&](int rider) { return rider < n ? 1000 + s->robot_numbers[rider] : LINEUP_LOCAL; };
    if (s->completed <= 0) {
        // No result to go by yet: the robots take the first gates in the series' order and the
        // player the one after them.
        for (int r = 0; r <= n; r++) lineup[r] = code(r);
        return;
    }
    static const int few[] = {6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30, 32, 34};
    static const int many[] = {10, 9,  11, 8,  12, 7,  13, 6,  14, 5,  15, 4,  16, 3,  17, 2,  18, 1,  19, 0,
                               20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39};
    // Up to 14 robots and the player fit the fifteen entries of the first table, which uses each
    // second gate from 6 to 34. Larger fields fill gates outward from gate 10, then go on from 20.
    const int* table = n < 15 ? few : many;
    const int size = n < 15 ? 15 : 40;
    // The last finisher (and every rider without a place) first, the winner last; equal
    // places keep the riders' order, robots before the player.
    const int* prev = s->events[s->completed - 1].positions;
    int order[RACE_SLOTS];
    for (int r = 0; r <= n; r++) order[r] = r;
    // With two robots and positions 0, 2, 1 the order becomes 1, 2, 0: robot 1 gets gate 6, the
    // player gate 8 and the winning robot 0 gate 10. Places past n count as n. A stable sort is
    // what keeps ties in rider order.
    std::stable_sort(order, order + n + 1, [&](int a, int b) {
        return std::clamp(prev[a], 0, n) > std::clamp(prev[b], 0, n);
    });
    for (int k = 0; k <= n; k++) {
        // Riders beyond the table take the slots after its last gate, in order.
        const int gate = k < size ? table[k] : table[size - 1] + 1 + (k - size);
        if (gate < RACE_SLOTS) lineup[gate] = code(order[k]);
    }
}

int series_start_next_event()
{
    const Series* s = selected_series();
    // Returns 0 without touching the running race when no series is selected or its events are all
    // done. The 1 below says that a start was asked for, not what race_start answered.
    if (!s || s->completed < 0 || s->completed >= s->event_count) return 0;
    const SeriesEvent& e = s->events[s->completed];
    series_event_lineup(s, g_lineup);
    // This is the same setting that New Race and Time Trial show, so the event's track stays
    // chosen there afterwards.
    if (e.track >= 0 && e.track < g_cfg_track.count) g_cfg_track.index = e.track;
    race_menus_start(g_lineup, 0, g_cfg_record.index, ticks_of_minutes(e.minutes), e.laps, s->skill);
    return 1;
}

int standings_scoring_events(const Series* s, StandingsEvent* out, int max)
{
    int n = 0, first = 0;
    for (int e = 0; e < s->event_count && n < max; e++) {
        // Motos carry no overall points, so they are gathered until an event that does. If the
        // first overall points are 0, 0, 25, 25, the result is {0, 2} and {3, 3}; motos after the
        // last scoring event are left out.
        if (s->events[e].overall_points[0] == 0) continue;  // a moto of the next scoring event
        out[n++] = {first, e};
        first = e + 1;
    }
    return n;
}

int standings_compare(const void* a, const void* b)
{
    const StandingsRow* x = static_cast<const StandingsRow*>(a);
    const StandingsRow* y = static_cast<const StandingsRow*>(b);
    // Negative sorts x first: more points, then the better place in the latest counted event.
    // heap_sort does not keep the order of equal rows, so the last rule needs the rider number.
    if (x->total != y->total) return x->total > y->total ? -1 : 1;
    if (x->last_place != y->last_place) return x->last_place < y->last_place ? -1 : 1;
    // Otherwise the series' own order, so equal rows never trade places between frames.
    return (x->rider > y->rider) - (x->rider < y->rider);
}

int standings_rows(const Series* s, const StandingsEvent* events, int upto, StandingsRow* rows)
{
    const int riders = std::clamp(s->robot_count, 0, RACE_SLOTS - 1) + 1;
    for (int r = 0; r < riders; r++) rows[r] = {r, 0, INT32_MAX};
    for (int k = 0; k < upto; k++) {
        // An event whose last moto has not been run gives no points yet, though its earlier motos
        // may be done.
        if (events[k].last >= s->completed) continue;
        const SeriesEvent& ev = s->events[events[k].last];
        for (int r = 0; r < riders; r++) {
            // The rank picks the entry of the points table. last_place is overwritten with each
            // event, so it ends up as the place in the latest one counted, which is what breaks
            // ties.
            const int place = std::clamp(ev.overall_ranks[r], 0, RACE_SLOTS - 1);
            rows[r].total += ev.overall_points[place];
            rows[r].last_place = place;
        }
    }
    // From here a row's index is its line in the table; the rider it belongs to is in its rider
    // field.
    heap_sort(rows, static_cast<size_t>(riders), sizeof(StandingsRow), standings_compare);
    return riders;
}

void standings_cell(const Series* s, const StandingsEvent& e, int rider, char* out, size_t size)
{
    if (!size) return;
    size_t n = 0;
    out[0] = '\0';
    // Three states follow. For an event {0, 2}: "-" before its first moto, "- (3-1-)" after two
    // motos finished third and first, and for example "22 (3-1-4)" once all three are run.
    if (e.first >= s->completed) {
        snprintf(out, size, "-");
        return;
    }
    if (e.last < s->completed) {
        const SeriesEvent& ev = s->events[e.last];
        const int place = std::clamp(ev.overall_ranks[rider], 0, RACE_SLOTS - 1);
        append(out, size, &n, "%d (", ev.overall_points[place]);
        // A single moto needs no list of results, so the bracket holds the overall place. Places
        // are stored from 0 and shown from 1.
        if (e.first == e.last) {
            append(out, size, &n, "%d)", place + 1);
            return;
        }
        for (int m = e.first; m <= e.last; m++) append(out, size, &n, m == e.first ? "%d" : "-%d", s->events[m].positions[rider] + 1);
        append(out, size, &n, ")", 0);
        return;
    }
    // Under way: the motos run so far, and a dash for the rest.
    append(out, size, &n, "- (", 0);
    for (int m = e.first; m < s->completed; m++) append(out, size, &n, m == e.first ? "%d" : "-%d", s->events[m].positions[rider] + 1);
    append(out, size, &n, "-)", 0);
}

void standings_draw()
{
    const Series* s = selected_series();
    MenuPen m;
    menu_page_begin(&m, s ? s->title : "Points Series");
    menu_move(&m, 0, -2);
    widget_draw_button(&s_st_back, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0, -MENU_ROW);
    draw_start_item(&s_st_enter, g_menu_item == 1, &m);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_button(&s_st_practice, g_menu_item == 2, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_button(&s_st_reset, g_menu_item == 3, &m.pen, &m.scale, g_widget_width, 0);
    // Without a series the four buttons are still drawn, and the page has to be ended before
    // leaving.
    if (!s) {
        widget_end();
        return;
    }
    menu_move(&m, 2.333334f, -2);
    char text[1024];
    if (s->completed < s->event_count)
        snprintf(text, sizeof text, "Next Event: %.900s", s->events[s->completed].name);
    else
        snprintf(text, sizeof text, "%.900s Final Standings", s->title);
    widget_fill_rect(0, 0, 0, 0.5f, 0, 1, 38, 0);
    text_draw_centered_shadow(1, 1, 1, 1, 0, 38, text);

    // One entry more than needed, so the request is not for zero bytes when a series has no
    // events. Freed at the end of the table.
    StandingsEvent* events = static_cast<StandingsEvent*>(xmalloc(sizeof(StandingsEvent) * (s->event_count + 1)));
    const int scoring = standings_scoring_events(s, events, s->event_count);
    StandingsRow rows[RACE_SLOTS];
    glPushMatrix();
    glTranslatef(0, -MENU_ROW, 0);
    // At two thirds, the table's 57 units are 38 of the page's, the width of the heading box above
    // it.
    glScalef(2.0f / 3, 2.0f / 3, 1);
    // Events that don't fit side by side go into further blocks below, each with its own heading
    // and a full list of riders. "Rd" numbers run on from block to block.
    for (int first = 0; first < scoring; first += STANDINGS_BLOCK_EVENTS) {
        const int count = std::min(STANDINGS_BLOCK_EVENTS, scoring - first);
        widget_fill_rect(0, 0, 0, 0.5f, 0, 1, 57, 0);
        text_draw_centered_shadow(1, 1, 1, 1, 0, 3, "No.");
        text_draw_centered_shadow(1, 1, 1, 1, 3, 6, "Total");
        for (int k = 0; k < count; k++) {
            snprintf(text, sizeof text, "Rd %d", first + k + 1);
            text_draw_centered_shadow(1, 1, 1, 1, 6.0f + 6 * k, 12.0f + 6 * k, text);
        }
        // Counts the events up to this block's last column, so an earlier block shows the totals
        // and order as they stood then, and the last block the current ones.
        const int riders = standings_rows(s, events, first + count, rows);
        for (int line = 0; line < riders; line++) {
            glTranslatef(0, -1, 0);
            if (line & 1) widget_fill_rect(1, 1, 1, 0.25f, 0, 1, 57, 0);
            const StandingsRow& row = rows[line];
            // Riders below robot_count are robots with a number from the series. The one after
            // them is the player, shown in a bluish tint with the number from the settings.
            if (row.rider < s->robot_count) {
                snprintf(text, sizeof text, "%d", s->robot_numbers[row.rider]);
                text_draw_centered_shadow(1, 1, 1, 1, 0, 3, text);
            } else {
                text_draw_centered_shadow(0.75f, 0.75f, 1, 1, 0, 3, g_cfg_number.buffer);
            }
            snprintf(text, sizeof text, "%lld", static_cast<long long>(row.total));
            text_draw_centered_shadow(1, 1, 1, 1, 3, 6, text);
            for (int k = 0; k < count; k++) {
                standings_cell(s, events[first + k], row.rider, text, sizeof text);
                text_draw_centered_shadow(1, 1, 1, 1, 6.0f + 6 * k, 12.0f + 6 * k, text);
            }
        }
        glTranslatef(0, -1.5f, 0);
    }
    glPopMatrix();
    free(events);
    widget_end();
}

void standings_input(int key)
{
    menu_cursor_move(key, 4);
    // Looked up here instead of through selected_series, which returns a const pointer, because
    // Reset writes to the series.
    Series* s = g_series && g_series_selected >= 0 && g_series_selected < g_series_count ? &g_series[g_series_selected] : nullptr;
    switch (g_menu_item) {
    case 0:
        if (menu_button_key(&s_st_back, key)) menu_open(MENU_SERIES);
        break;
    case 1:
        // Entering twice during the event would restart it and lose the race under way.
        if (!menu_button_key(&s_st_enter, key) || !s || g_series_current == g_series_selected) break;
        menu_close();
        if (series_start_next_event()) {
            // These two lines are what sets entering apart from practising, which makes the same
            // start without noting the series and event. completed is the index of the event just
            // started.
            g_series_current = g_series_selected;
            g_series_event = s->completed;
        }
        break;
    case 2:
        if (!menu_button_key(&s_st_practice, key)) break;
        menu_close();
        series_start_next_event();
        break;
    case 3:
        if (!menu_button_key(&s_st_reset, key) || !s) break;
        // The old results stay in the events but no longer count: standings_rows passes over
        // events from completed on, and series_event_lineup falls back to the first event's gates.
        // If saving fails, the reset still holds in memory.
        s->completed = 0;
        // Kept as the player left it: the next run reads the emptied standings.
        if (!series_save_standings(s)) msg_printf("Warning: can't write %.900s", s->standings_name);
        break;
    }
}

// ---- Time Trial ----

void time_trial_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Time Trial");
    menu_move(&m, 0, -2);
    widget_draw_button(&s_tt_back, g_menu_item == 0, &m.pen, &m.scale, g_widget_width, 0);
    menu_move(&m, 0, -MENU_ROW);
    draw_start_item(&s_tt_start, g_menu_item == 1, &m);
    menu_move(&m, 0.33f, -2.375f);
    widget_draw_choice(&g_cfg_track, g_menu_item == 2, &m.pen, &m.scale, MENU_WIDE, 0, 0.4f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_slider(&g_cfg_ghost_fade_distance, g_menu_item == 3, &m.pen, &m.scale, MENU_WIDE, 0, 0.4f);
    menu_move(&m, 0, -MENU_ROW);
    widget_draw_choice(&g_cfg_time_trial_abort, g_menu_item == 4, &m.pen, &m.scale, MENU_WIDE, 0, 0.4f);
    widget_end();
}

void time_trial_input(int key)
{
    // Five items, to match s_time_trial_list and the cases below.
    menu_cursor_move(key, 5);
    switch (g_menu_item) {
    case 0:
        if (menu_button_key(&s_tt_back, key)) menu_open(MENU_MAIN);
        break;
    case 1:
        // Hands over no line-up, no recording and no time limit in ticks, with 1000 laps in place
        // of a set race distance.
        if (menu_button_key(&s_tt_start, key)) race_menus_start(nullptr, 0, 0, 0, 1000, g_cfg_skill.index);
        break;
    case 2: track_key(key); break;
    case 3: menu_slider_key(&g_cfg_ghost_fade_distance, key); break;
    case 4: menu_choice_key(&g_cfg_time_trial_abort, key); break;
    }
}
