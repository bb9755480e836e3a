// The setup menus: the bike pages and what each item does to the watched bike, the
// controls page and its binding capture, the graphics pages with their presets and the
// video mode, and the Multiplayer page with the server history and the rider table.
#include "shell/setup_menus.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/mem.h"
#include "core/msglog.h"
#include "core/texture.h"
#include "core/text.h"
#include "platform/device.h"
#include "platform/glcaps.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/client.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/race_menus.h"
#include "shell/startup.h"

// Runs the setup pages from tables of items, each a kind plus an untyped pointer to a button,
// setting or key binding. The row in the table is the value of g_menu_item, and drawing, input and
// the row constants all depend on that numbering. A draw function places the rows with a pen that
// moves relatively; an input function first moves the cursor, then offers the key to the focused
// row and carries out what follows, such as opening a page or updating the watched local bike. Key
// capture spans several calls: binding_capture_start arms it, and binding_capture_settle must run
// after it has ended to put pad polling back.
int g_server_history_pos = -1;

// The values follow the field order of GraphicsPreset. The texts must equal the options of the
// choices letter for letter, because graphics_preset_current compares them with strcmp; a misspelt
// one would make the page show "Custom" after the preset was applied.
const GraphicsPreset g_graphics_presets[GRAPHICS_PRESET_COUNT] = {
    {"Compatibility", 70, 9, "64x64", "Yes", "Software", "Yes", 50, 9, "Yes", 1000},
    {"High FPS", 50, 7, "64x64", "Yes", "Hardware/Direct", "No", 25, 7, "No", 0},
    {"Normal", 70, 9, "128x128", "Yes", "Hardware/Direct", "Yes", 50, 9, "Yes", 1000},
    {"High Detail", 90, 10, "256x256", "Yes", "Hardware/Direct", "Yes", 75, 10, "Yes", 1000},
};

namespace {

constexpr Rect OFF = {-1, -1, -1, -1};
constexpr double PI = 3.14159265358979323846;
constexpr float HALF_WIDTH = 20.333334f;
// Measured from the page's starting pen position. The left column starts at 0.33 and is HALF_WIDTH
// wide, so it ends near 20.66 and leaves a gap of about 1.33 before this one.
constexpr float SECOND_COLUMN = 21.993334f;
constexpr float PRESET_WIDTH = 20.663334f;

// ---- The items ----

enum ItemKind { ITEM_BUTTON, ITEM_CHOICE, ITEM_SLIDER, ITEM_TEXT, ITEM_BINDING };

// The record is not owned and is cast by kind alone, so the two must agree in each table row.
struct Item {
    ItemKind kind;
    void* record;
};

// The focused item's share of the item-page rule; 1 when it acted or changed.
int item_key(const Item& it, int key)
{
    switch (it.kind) {
    case ITEM_BUTTON: return menu_button_key(static_cast<Button*>(it.record), key);
    case ITEM_CHOICE: return menu_choice_key(static_cast<ChoiceSetting*>(it.record), key);
    case ITEM_SLIDER: return menu_slider_key(static_cast<NumberSetting*>(it.record), key);
    case ITEM_TEXT: return menu_text_key(static_cast<TextSetting*>(it.record), key);
    // A binding row takes no key here; controls_input starts its capture directly.
    case ITEM_BINDING: return 0;
    }
    return 0;
}

// Draws at the pen and leaves the step to the next row to the caller. label_fraction has no effect
// on a button.
void item_draw(const Item& it, int focused, MenuPen* m, float width, float label_fraction)
{
    switch (it.kind) {
    case ITEM_BUTTON:
        widget_draw_button(static_cast<Button*>(it.record), focused, &m->pen, &m->scale, width, 0);
        break;
    case ITEM_CHOICE:
        widget_draw_choice(static_cast<ChoiceSetting*>(it.record), focused, &m->pen, &m->scale, width, 0,
                           label_fraction);
        break;
    case ITEM_SLIDER:
        widget_draw_slider(static_cast<NumberSetting*>(it.record), focused, &m->pen, &m->scale, width, 0,
                           label_fraction);
        break;
    case ITEM_TEXT:
        widget_draw_text_field(static_cast<TextSetting*>(it.record), focused, &m->pen, &m->scale, width, 0,
                               label_fraction);
        break;
    case ITEM_BINDING:
        binding_row_draw(static_cast<KeyBinding*>(it.record), focused, &m->pen, &m->scale, width, 0, label_fraction);
        break;
    }
}

// The address points into the record itself, so a list built once keeps following the rectangle as
// its values change.
Rect* item_rect(const Item& it)
{
    switch (it.kind) {
    case ITEM_BUTTON: return &static_cast<Button*>(it.record)->rect;
    case ITEM_CHOICE: return &static_cast<ChoiceSetting*>(it.record)->rect;
    case ITEM_SLIDER: return &static_cast<NumberSetting*>(it.record)->rect;
    case ITEM_TEXT: return &static_cast<TextSetting*>(it.record)->rect;
    case ITEM_BINDING: return &static_cast<KeyBinding*>(it.record)->rect;
    }
    return nullptr;
}

// list[i] is the rectangle of items[i], and the extra place holds the null that ends the list. N
// is written by hand in each table: with fewer rows than N, the rest would be zeroed items, that
// is, buttons with a null record.
template <size_t N>
struct PageItems {
    Item items[N];
    const Rect* list[N + 1];
};

// The count comes from the array type, so cursor range and drawing follow when a table grows.
template <size_t N>
constexpr int count_of(const PageItems<N>&)
{
    return static_cast<int>(N);
}

template <size_t N>
void build_list(PageItems<N>& p)
{
    for (size_t i = 0; i < N; i++) p.list[i] = item_rect(p.items[i]);
    p.list[N] = nullptr;
}

// Pages have separate back buttons even where the labels are alike, because each record holds the
// rectangle of one place on one page.
Button s_bs_back = {"Back to Main Menu", OFF};
Button s_bs_suspension = {"Suspension and Gearing", OFF};
Button s_bs_stability = {"Advanced Stability Setup", OFF};
Button s_su_back = {"Back to Bike Setup Menu", OFF};
Button s_sb_back = {"Back to Bike Setup Menu", OFF};
Button s_co_back = {"Back to Main Menu", OFF};
Button s_gr_back = {"Back to Main Menu", OFF};
Button s_gr_advanced = {"Advanced Graphics Setup", OFF};
Button s_gr_preset[GRAPHICS_PRESET_COUNT] = {
    {"Use Compatibility Settings", OFF},
    {"Use High FPS Settings", OFF},
    {"Use Normal Settings", OFF},
    {"Use High Detail Settings", OFF},
};
Button s_gr_switch = {"Switch To Selected Mode Now", OFF};
Button s_ag_back = {"Back to Graphics/Sound Menu", OFF};
Button s_mp_back = {"Back to Main Menu", OFF};
// multiplayer_draw changes this label to "Disconnect" while a socket is open.
Button s_mp_connect = {"Connect", OFF};
Button s_mp_restart = {"Request Restart", OFF};

// The row order is also the cursor order. A row added in the middle shifts the constants below and
// the literal rows 14 and 23 in bike_setup_draw.
PageItems<24> s_bike_setup = {{
    {ITEM_BUTTON, &s_bs_back},
    {ITEM_BUTTON, &s_bs_suspension},
    {ITEM_BUTTON, &s_bs_stability},
    {ITEM_CHOICE, &g_cfg_bike},
    {ITEM_TEXT, &g_cfg_name},
    {ITEM_TEXT, &g_cfg_number},
    {ITEM_CHOICE, &g_cfg_rider_texture},
    {ITEM_CHOICE, &g_cfg_head_texture},
    {ITEM_CHOICE, &g_cfg_bike_texture},
    {ITEM_CHOICE, &g_cfg_wheel_texture},
    {ITEM_SLIDER, &g_cfg_stability},
    {ITEM_SLIDER, &g_cfg_auto_clutch_rpms},
    {ITEM_SLIDER, &g_cfg_brake_torque},
    {ITEM_SLIDER, &g_cfg_rear_brake_torque},
    {ITEM_SLIDER, &g_cfg_max_dab_speed},
    {ITEM_CHOICE, &g_cfg_arcade},
    {ITEM_CHOICE, &g_cfg_front_brake},
    {ITEM_CHOICE, &g_cfg_rear_brake},
    {ITEM_CHOICE, &g_cfg_stop_wheelies},
    {ITEM_CHOICE, &g_cfg_auto_shift},
    {ITEM_CHOICE, &g_cfg_auto_dab},
    {ITEM_CHOICE, &g_cfg_sticky_dab},
    {ITEM_CHOICE, &g_cfg_reverse_steering},
    {ITEM_CHOICE, &g_cfg_lean_indicator},
}, {}};
// Rows of s_bike_setup. Counting on from 3 makes Stability 10; the four sliders at 11 to 14 have
// no names here, so the count starts again at 15 for Arcade and reaches 20 for the dab choice.
enum {
    BS_BIKE = 3, BS_NAME, BS_NUMBER, BS_RIDING_GEAR, BS_HELMET, BS_BIKE_GRAPHICS, BS_WHEEL_GRAPHICS, BS_STABILITY,
    BS_ARCADE = 15, BS_FRONT_BRAKE, BS_REAR_BRAKE, BS_STOP_WHEELIES, BS_AUTO_SHIFT, BS_DAB_WHEN_STOPPED,
};
// Indexed by row minus BS_RIDING_GEAR, so the titles keep the order of rows 6 to 9: row 8 gives
// title 2, the bike graphics.
const char* const LOOK_TITLES[] = {"Choose Riding Gear", "Choose Helmet", "Choose Bike Graphics",
                                   "Choose Wheel Graphics"};

// suspension_draw refers to these rows by plain numbers, both for the gaps and for the physical
// values, so a change of order must be repeated there.
PageItems<17> s_suspension = {{
    {ITEM_BUTTON, &s_su_back},
    {ITEM_SLIDER, &g_cfg_fork_compression_adjustment},
    {ITEM_SLIDER, &g_cfg_fork_rebound_adjustment},
    {ITEM_SLIDER, &g_cfg_fork_spring_rate_adjustment},
    {ITEM_SLIDER, &g_cfg_fork_preload_adjustment},
    {ITEM_SLIDER, &g_cfg_fork_oil_level_adjustment},
    {ITEM_SLIDER, &g_cfg_shock_compression_adjustment},
    {ITEM_SLIDER, &g_cfg_shock_rebound_adjustment},
    {ITEM_SLIDER, &g_cfg_shock_spring_rate_adjustment},
    {ITEM_SLIDER, &g_cfg_shock_preload_adjustment},
    {ITEM_SLIDER, &g_cfg_front_sprocket_adjustment},
    {ITEM_SLIDER, &g_cfg_rear_sprocket_adjustment},
    {ITEM_SLIDER, &g_cfg_rider_yspring},
    {ITEM_SLIDER, &g_cfg_rider_ydamping},
    {ITEM_SLIDER, &g_cfg_rider_zspring},
    {ITEM_SLIDER, &g_cfg_rider_zdamping},
    {ITEM_SLIDER, &g_cfg_rider_mass_distribution},
}, {}};

PageItems<13> s_stability = {{
    {ITEM_BUTTON, &s_sb_back},
    {ITEM_SLIDER, &g_cfg_leveling},
    {ITEM_SLIDER, &g_cfg_roll_damping},
    {ITEM_SLIDER, &g_cfg_roll_limit_angle},
    {ITEM_SLIDER, &g_cfg_roll_limit_factor},
    {ITEM_SLIDER, &g_cfg_steering_damping},
    {ITEM_SLIDER, &g_cfg_steering_strength},
    {ITEM_SLIDER, &g_cfg_max_steering_force},
    {ITEM_SLIDER, &g_cfg_direct_steering},
    {ITEM_SLIDER, &g_cfg_slow_damping_speed},
    {ITEM_SLIDER, &g_cfg_slow_damping_factor},
    {ITEM_SLIDER, &g_cfg_land_damping_falloff},
    {ITEM_SLIDER, &g_cfg_land_damping_factor},
}, {}};
// The setter of each stability slider, in the page's order.
void (*const STABILITY_SETTERS[12])(Bike*, float) = {
    bike_set_leveling,           bike_set_roll_damping,        bike_set_roll_limit_angle,
    bike_set_roll_limit_factor,  bike_set_steering_damping,    bike_set_steering_strength,
    bike_set_max_steering_force, bike_set_direct_steering,     bike_set_slow_damping_speed,
    bike_set_slow_damping_factor, bike_set_landing_damping_falloff, bike_set_landing_damping_factor,
};
// A row of s_stability, not a place in the setter table: the back button takes row 0, so this
// slider's setter is number 2.
constexpr int SB_ROLL_LIMIT_ANGLE = 3;

// Rows from 1 on must all be bindings, since controls_input casts their records without looking at
// the kind.
PageItems<21> s_controls = {{
    {ITEM_BUTTON, &s_co_back},
    {ITEM_BINDING, &g_cfg_throttle_key},
    {ITEM_BINDING, &g_cfg_front_brake_key},
    {ITEM_BINDING, &g_cfg_rear_brake_key},
    {ITEM_BINDING, &g_cfg_left_key},
    {ITEM_BINDING, &g_cfg_right_key},
    {ITEM_BINDING, &g_cfg_clutch_key},
    {ITEM_BINDING, &g_cfg_upshift_key},
    {ITEM_BINDING, &g_cfg_downshift_key},
    {ITEM_BINDING, &g_cfg_dab_key},
    {ITEM_BINDING, &g_cfg_back_up_key},
    {ITEM_BINDING, &g_cfg_lean_forward_key},
    {ITEM_BINDING, &g_cfg_lean_backward_key},
    {ITEM_BINDING, &g_cfg_pause_key},
    {ITEM_BINDING, &g_cfg_step_key},
    {ITEM_BINDING, &g_cfg_rewind_key},
    {ITEM_BINDING, &g_cfg_skip_key},
    {ITEM_BINDING, &g_cfg_prev_key},
    {ITEM_BINDING, &g_cfg_next_key},
    {ITEM_BINDING, &g_cfg_console_key},
    {ITEM_BINDING, &g_cfg_screenshot_key},
}, {}};

PageItems<14> s_graphics = {{
    {ITEM_BUTTON, &s_gr_back},
    {ITEM_BUTTON, &s_gr_advanced},
    {ITEM_BUTTON, &s_gr_preset[0]},
    {ITEM_BUTTON, &s_gr_preset[1]},
    {ITEM_BUTTON, &s_gr_preset[2]},
    {ITEM_BUTTON, &s_gr_preset[3]},
    {ITEM_CHOICE, &g_cfg_video_mode},
    {ITEM_BUTTON, &s_gr_switch},
    {ITEM_CHOICE, &g_cfg_hide_rider},
    {ITEM_CHOICE, &g_cfg_rigid_camera},
    {ITEM_SLIDER, &g_cfg_fov},
    {ITEM_SLIDER, &g_cfg_first_person_height},
    {ITEM_SLIDER, &g_cfg_first_person_angle},
    {ITEM_SLIDER, &g_cfg_volume},
}, {}};
// Row 2 + p applies preset p, so the preset buttons must stay together and in the order of
// g_graphics_presets.
constexpr int GR_FIRST_PRESET = 2, GR_SWITCH = 7;

// Rows 5 and 6 are drawn apart from the others, with an availability label beside them; moving
// them means changing advanced_graphics_draw.
PageItems<11> s_advanced = {{
    {ITEM_BUTTON, &s_ag_back},
    {ITEM_SLIDER, &g_cfg_ground_detail},
    {ITEM_SLIDER, &g_cfg_ground_texture_detail},
    {ITEM_CHOICE, &g_cfg_ground_texture_dim},
    {ITEM_CHOICE, &g_cfg_ground_mipmaps},
    {ITEM_CHOICE, &g_cfg_render_texture},
    {ITEM_CHOICE, &g_cfg_use_shader},
    {ITEM_SLIDER, &g_cfg_model_detail},
    {ITEM_SLIDER, &g_cfg_model_texture_detail},
    {ITEM_SLIDER, &g_cfg_roost_density},
    {ITEM_CHOICE, &g_cfg_lens_flare},
}, {}};
constexpr int AG_ROOST_DENSITY = 9;

// multiplayer_input switches on these row numbers directly.
PageItems<4> s_multiplayer = {{
    {ITEM_BUTTON, &s_mp_back},
    {ITEM_BUTTON, &s_mp_connect},
    {ITEM_BUTTON, &s_mp_restart},
    {ITEM_TEXT, &g_cfg_server_name},
}, {}};

// The constructor fills the rectangle lists during static initialization, ahead of
// setup_menus_list handing them out. A page table left out here would keep a list of nulls, which
// reads as a page without items.
struct ListsBuilt {
    ListsBuilt()
    {
        build_list(s_bike_setup);
        build_list(s_suspension);
        build_list(s_stability);
        build_list(s_controls);
        build_list(s_graphics);
        build_list(s_advanced);
        build_list(s_multiplayer);
    }
};
const ListsBuilt s_lists_built;

// A page's items down from the pen: each row one step below the previous, with a gap
// before the rows listed in gaps.
template <size_t N>
void draw_column(PageItems<N>& p, int first, int last, MenuPen* m, float width, float label_fraction,
                 std::initializer_list<int> gaps = {})
{
    // The first row is drawn where the pen stands, and the pen ends on the last row, not below it:
    // rows 2 to 5 make three steps. Callers count on this when they move to the next block.
    for (int i = first; i <= last; i++) {
        if (i > first) {
            const bool gap = std::find(gaps.begin(), gaps.end(), i) != gaps.end();
            menu_move(m, 0, gap ? -MENU_GAP : -MENU_ROW);
        }
        item_draw(p.items[i], g_menu_item == i, m, width, label_fraction);
    }
}

// ---- Bike pages ----

void bike_apply_if_local()
{
    // With no local bike in view, the change stays in the settings.
    if (Bike* b = setup_menus_viewed_bike()) bike_apply_setup(b);
}

// Must run after the setting has changed, because it reads the new value from the global record.
// The bike may be null, so each bike call is guarded, while the rider info flag is raised
// regardless.
void bike_setup_flag_change(int i)
{
    Bike* b = setup_menus_viewed_bike();
    switch (i) {
    case BS_NAME:
    case BS_NUMBER:
    case BS_RIDING_GEAR:
    case BS_HELMET:
    case BS_BIKE_GRAPHICS:
    case BS_WHEEL_GRAPHICS: g_rider_info_dirty = 1; break;
    case BS_ARCADE:
        // The race server may rule arcade physics out for everyone.
        if (b) bike_set_arcade(b, g_net_no_arcade ? 0 : g_cfg_arcade.index);
        break;
    case BS_FRONT_BRAKE:
        if (b) bike_set_front_antilock(b, g_cfg_front_brake.index);
        break;
    case BS_REAR_BRAKE:
        if (b) bike_set_rear_antilock(b, g_cfg_rear_brake.index);
        break;
    case BS_STOP_WHEELIES: {
        // The list order and the bike's mode numbers differ: index 1 gives mode 3 and index 2
        // gives mode 2. The clamp keeps an index outside the list inside the array, so -1 counts
        // as "No".
        static const int modes[] = {0, 3, 2};  // "No", "Yes", "Front Only"
        if (b) bike_set_stop_wheelies(b, modes[std::clamp(g_cfg_stop_wheelies.index, 0, 2)]);
        break;
    }
    case BS_AUTO_SHIFT:
        if (b) bike_set_auto_shift(b, g_cfg_auto_shift.index);
        break;
    case BS_DAB_WHEN_STOPPED:
        if (b) bike_set_dab_when_stopped(b, g_cfg_auto_dab.index);
        break;
    // The test below holds for rows 11 to 14. Changes in rows 21 to 23 end with their setting and
    // need nothing more here.
    default:
        // The four sliders after Stability, and Stability itself (its preset comes first).
        if (i > BS_STABILITY && i < BS_ARCADE) bike_apply_if_local();
        break;
    }
}

// The chooser's pick of a riding gear, helmet or graphics: the rider's looks are part of
// the description the race server passes on.
void pick_look(int index)
{
    // Noted before the pick overwrites it, so that choosing the entry already selected does not
    // raise the flag.
    const int before = g_chooser_target ? g_chooser_target->index : -1;
    chooser_set_index(index);
    if (g_chooser_target && g_chooser_target->index != before) g_rider_info_dirty = 1;
}

// The format must hold exactly one floating-point conversion, since one value is passed. The text
// is centred between 20.998335 and MENU_WIDE, beside the label.
void draw_physical(MenuPen*, const char* format, float value)
{
    char text[64];
    snprintf(text, sizeof text, format, value);
    // Over the slider's bar, half on its light fill and half on the dim rest: the shadow
    // keeps the grey figures legible on both.
    text_draw_centered_shadow(0.5f, 0.5f, 0.5f, 0.8f, 20.998335f, MENU_WIDE, text);
}

// ---- Controls ----

// The binding of the capture that runs or last ran, while every pad is being watched.
KeyBinding* s_watched_for = nullptr;

// ---- Multiplayer ----

void history_step(int key)
{
    // Position -1 stands for the typed text, 0 for the newest entry, and higher numbers for older
    // ones. Page Up goes towards older entries; any other key counts as Page Down, so the caller
    // must filter.
    TextSetting& f = g_cfg_server_name;
    if (key == g_key_page_up) {
        int pos = g_server_history_pos + 1;
        // From the typed text an entry 0 equal to it would change nothing.
        if (g_server_history_pos == -1 && strcmp(g_server_name_history[0], f.buffer) == 0) pos = 1;
        // At the oldest slot the position stays put and the same entry is set again.
        pos = std::min(pos, SERVER_HISTORY_SLOTS - 1);
        // An empty slot marks the end of the history: text and position then stay as they are.
        if (g_server_name_history[pos][0]) {
            g_server_history_pos = pos;
            widget_text_set_text(&f, g_server_name_history[pos]);
        }
    } else if (g_server_history_pos > 0) {
        g_server_history_pos--;
        widget_text_set_text(&f, g_server_name_history[g_server_history_pos]);
    } else {
        // Stepping down from entry 0 leaves its text in the field as if it had been typed, because
        // the earlier typed text is not kept. The next Page Up then finds entry 0 equal to it and
        // goes to entry 1.
        g_server_history_pos = -1;
    }
    // The new text may be shorter than the old one, which would leave the cursor past its end.
    f.cursor = std::min(f.cursor, static_cast<int>(strlen(f.buffer)));
}

void connect()
{
    const char* text = g_cfg_server_name.buffer;
    // Only the newest entry is checked for a repeat. With the history a, b, connecting to b gives
    // b, a, b.
    if (text[0] && strcmp(text, g_server_name_history[0]) != 0) {
        // Moves the slots down by one, and the oldest falls off the end. The two ranges overlap,
        // which memmove allows and memcpy does not.
        memmove(g_server_name_history[1], g_server_name_history[0],
                sizeof g_server_name_history - sizeof g_server_name_history[0]);
        snprintf(g_server_name_history[0], SERVER_HISTORY_SIZE, "%s", text);
        g_server_history_pos = -1;
    }
    // The client connects at its next step.
    g_server_address = str_intern(text);
    menu_close();
}

}  // namespace

// Returns null for a page outside this group, which differs from a list that is merely short.
MenuPageList setup_menus_list(int page)
{
    switch (page) {
    case MENU_BIKE_SETUP: return s_bike_setup.list;
    case MENU_SUSPENSION: return s_suspension.list;
    case MENU_STABILITY: return s_stability.list;
    case MENU_CONTROLS: return s_controls.list;
    case MENU_GRAPHICS: return s_graphics.list;
    case MENU_ADVANCED_GRAPHICS: return s_advanced.list;
    case MENU_MULTIPLAYER: return s_multiplayer.list;
    default: return nullptr;
    }
}

// Keeps the menus from changing a bike that is not the local player's. The slot is checked before
// it indexes the arrays, and the result can be null in each case, so callers test it.
Bike* setup_menus_viewed_bike()
{
    if (g_view_slot < 0 || g_view_slot >= RACE_SLOTS) return nullptr;
    if (g_rider_kind[g_view_slot] != RIDER_LOCAL) return nullptr;
    return g_bikes[g_view_slot];
}

// ---- Bike Setup ----

void bike_setup_draw()
{
    // Pen moves are relative, so each block starts from where the last row of the block before
    // left the pen; changing the rows of one block shifts those after it.
    MenuPen m;
    menu_page_begin(&m, "Bike Setup");
    menu_move(&m, 0, -2);
    draw_column(s_bike_setup, 0, 2, &m, g_widget_width, 0);
    // The bike and the rider's name and number beside the three buttons.
    menu_move(&m, SECOND_COLUMN, 0.875f);
    draw_column(s_bike_setup, BS_BIKE, BS_NUMBER, &m, HALF_WIDTH, 0.33f);
    menu_move(&m, 0.33f - SECOND_COLUMN, -MENU_GAP);
    draw_column(s_bike_setup, BS_RIDING_GEAR, BS_WHEEL_GRAPHICS, &m, MENU_WIDE, 0.33f);
    menu_move(&m, 0, -MENU_GAP);
    draw_column(s_bike_setup, BS_STABILITY, 14, &m, MENU_WIDE, 0.5f);
    menu_move(&m, 0, -MENU_GAP);
    draw_column(s_bike_setup, BS_ARCADE, BS_AUTO_SHIFT, &m, HALF_WIDTH, 0.67f);
    // The left column has five rows, which is four steps down; going up by four rows puts the
    // right column level with its first row.
    menu_move(&m, SECOND_COLUMN - 0.33f, 4 * MENU_ROW);
    draw_column(s_bike_setup, BS_DAB_WHEN_STOPPED, 23, &m, HALF_WIDTH, 0.67f);
    widget_end();
}

void bike_setup_input(int key)
{
    menu_cursor_move(key, count_of(s_bike_setup));
    // Read after the cursor move, which may have changed the focused row.
    const int i = g_menu_item;
    if (i == 0 || i == 1 || i == 2) {
        static const int targets[] = {MENU_MAIN, MENU_SUSPENSION, MENU_STABILITY};
        if (item_key(s_bike_setup.items[i], key)) menu_open(targets[i]);
        return;
    }
    // The bike row does not go through item_key: a new model has to pass through
    // bike_chooser_pick, whichever way it was chosen.
    if (i == BS_BIKE) {
        if (menu_activates(&g_cfg_bike.rect, key)) {
            chooser_open(&g_cfg_bike, bike_chooser_pick, "Choose Bike");
        } else if (key == g_key_left || key == g_key_right) {
            // Stepping is a pick of the next or previous bike.
            const int before = g_cfg_bike.index;
            widget_choice_input(&g_cfg_bike, key);
            const int picked = g_cfg_bike.index;
            // The widget is used just to work out the neighbouring index. With 3 selected and a
            // step to 4, the setting goes back to 3 and the pick receives 4, the same situation as
            // a choice made in the chooser.
            g_cfg_bike.index = before;
            bike_chooser_pick(picked);
        }
        return;
    }
    if (i >= BS_RIDING_GEAR && i <= BS_WHEEL_GRAPHICS) {
        // Rows 6 to 9 are all choices, which is what the cast depends on.
        ChoiceSetting* c = static_cast<ChoiceSetting*>(s_bike_setup.items[i].record);
        if (menu_activates(&c->rect, key))
            chooser_open(c, pick_look, LOOK_TITLES[i - BS_RIDING_GEAR]);
        else if ((key == g_key_left || key == g_key_right) && menu_choice_key(c, key))
            bike_setup_flag_change(i);
        return;
    }
    if (i == BS_STABILITY) {
        if (key == '*') {
            menu_open(MENU_STABILITY);
            return;
        }
        // The whole part before the change decides whether a preset is loaded. From 2.4 to 2.6 it
        // stays 2 and the twelve values keep their hand-made changes; from 2.9 to 3.1 it becomes 3
        // and they are rewritten.
        const int whole = static_cast<int>(g_cfg_stability.value);
        if (!menu_slider_key(&g_cfg_stability, key)) return;
        if (static_cast<int>(g_cfg_stability.value) != whole) setup_apply_stability(static_cast<int>(g_cfg_stability.value));
        // Comes after the preset, so that the bike gets the rewritten values, and runs for small
        // steps too.
        bike_apply_if_local();
        return;
    }
    if (item_key(s_bike_setup.items[i], key)) bike_setup_flag_change(i);
}

// ---- Suspension and Gearing ----

void suspension_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Suspension and Gearing");
    menu_move(&m, 0, -2);
    draw_column(s_suspension, 0, 0, &m, g_widget_width, 0);
    menu_move(&m, 0, -2.875f);
    // Null when the selected bike is not found; the sliders are then drawn without physical
    // figures.
    const BikeInfo* info = bikeinfo_find(widget_choice_text(&g_cfg_bike));
    // Rows with a wider space above them: the shock starts at 6, the sprockets at 10 and the rider
    // values at 12, with further breaks at 14 and 16.
    static const int gaps[] = {6, 10, 12, 14, 16};
    for (int i = 1; i < count_of(s_suspension); i++) {
        if (i > 1) menu_move(&m, 0, std::find(std::begin(gaps), std::end(gaps), i) != std::end(gaps) ? -MENU_GAP : -MENU_ROW);
        item_draw(s_suspension.items[i], g_menu_item == i, &m, MENU_WIDE, 0.5f);
        if (!info) continue;
        // The suspension figures take the slider's percentage as a fraction, so 25 becomes 0.25.
        // The sprocket rows use the plain value v, which is a number of teeth added to the bike's
        // own: 13 teeth with -1 shows 12.00.
        const float t = static_cast<float>(static_cast<NumberSetting*>(s_suspension.items[i].record)->value * 0.01);
        const float v = static_cast<float>(static_cast<NumberSetting*>(s_suspension.items[i].record)->value);
        switch (i) {
        case 3: draw_physical(&m, "%.3f kg/mm", bikeinfo_fork_spring_rate(info, t)); break;
        case 4: draw_physical(&m, "%.2f mm", bikeinfo_fork_preload_mm(info, t)); break;
        case 5: draw_physical(&m, "%.2f mm", bikeinfo_fork_oil_level_mm(info, t)); break;
        case 8: draw_physical(&m, "%.2f kg/mm", bikeinfo_shock_spring_rate(info, t)); break;
        case 9: draw_physical(&m, "%.2f mm", bikeinfo_shock_preload_mm(info, t)); break;
        case 10: draw_physical(&m, "%.2f teeth", bikeinfo_countershaft_teeth(info) + v); break;
        case 11: draw_physical(&m, "%.2f teeth", bikeinfo_rear_sprocket_teeth(info) + v); break;
        default: break;
        }
    }
    widget_end();
}

void suspension_input(int key)
{
    menu_cursor_move(key, count_of(s_suspension));
    const int i = g_menu_item;
    // Nothing follows unless the row acted or changed, so moving the cursor alone does not apply
    // the setup again.
    if (!item_key(s_suspension.items[i], key)) return;
    if (i == 0)
        menu_open(MENU_BIKE_SETUP);
    else
        bike_apply_if_local();
}

// ---- Advanced Stability Setup ----

void stability_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Advanced Stability Setup");
    menu_move(&m, 0, -2);
    draw_column(s_stability, 0, 0, &m, g_widget_width, 0);
    menu_move(&m, 0, -2.875f);
    draw_column(s_stability, 1, count_of(s_stability) - 1, &m, MENU_WIDE, 0.5f);
    widget_end();
}

void stability_input(int key)
{
    menu_cursor_move(key, count_of(s_stability));
    const int i = g_menu_item;
    if (!item_key(s_stability.items[i], key)) return;
    if (i == 0) {
        menu_open(MENU_BIKE_SETUP);
        return;
    }
    // Without a local bike in view the slider's new value is still kept in the settings.
    Bike* b = setup_menus_viewed_bike();
    if (!b) return;
    float v = static_cast<float>(static_cast<NumberSetting*>(s_stability.items[i].record)->value);
    // 30 degrees on the slider reaches the bike as about 0.524 radians; the setting itself stays
    // in degrees.
    if (i == SB_ROLL_LIMIT_ANGLE) v = static_cast<float>(v * PI / 180);  // the page shows degrees
    // Row 0 is the back button, hence the minus one: row 3 calls setter 2. Just the changed value
    // is sent, unlike the suspension page, which applies the whole setup.
    STABILITY_SETTERS[i - 1](b, v);
}

// ---- Customize Controls ----

void binding_text(const KeyBinding* b, char* out, size_t size)
{
    // The order of the tests matters: the prompt comes first because a binding being captured may
    // still carry its old key, and a key name is preferred to an axis name.
    if (b == g_capture_binding)
        snprintf(out, size, "<<PRESS A KEY>>");
    else if (b->key_name)
        snprintf(out, size, "%.1023s", b->key_name);
    else if (b->axis_name)
        snprintf(out, size, "%.1000s %s", b->axis_name, b->hi >= 0 ? "(Positive)" : "(Negative)");
    else
        snprintf(out, size, "None");
}

void binding_row_draw(KeyBinding* b, int focused, const PagePen* pen, const PageScale* scale, float width,
                      float alignment, float label_fraction)
{
    // Room for the longest result: 1023 characters of a key name, or 1000 of an axis name plus the
    // direction, with the terminator.
    char text[1100];
    binding_text(b, text, sizeof text);
    const char* const options[] = {text};
    // A binding is drawn as a choice with a single option. This record and its text live just for
    // this call, so nothing may keep a pointer to them.
    ChoiceSetting row = {b->label, options, 1, 0, b->rect};
    widget_draw_choice(&row, focused, pen, scale, width, alignment, label_fraction);
    // Drawing works on the temporary record, so its rectangle is copied back; controls_input tests
    // the mouse against the binding's own.
    b->rect = row.rect;
}

void binding_capture_start(KeyBinding* b)
{
    // Axes still open from an earlier capture are closed before the list is emptied, which would
    // otherwise lose their handles.
    for (size_t i = 0; i < g_capture_axes.count; i++) velk_axis_close(g_capture_axes.items[i]);
    g_capture_axes.count = 0;
    g_capture_binding = b;
    // Without a window this list makes the loop below end at once, as if there were no axes.
    static const char* const none[] = {nullptr};
    const char* const* names = g_window ? velk_axis_names(g_window) : none;
    if (g_debug) velk_log("Watching pots\n");
    for (int i = 0; names[i]; i++) {
        VelkAxis* a = velk_axis_open(g_window, names[i]);
        // An axis held over now is not the player's answer; watching it would bind it at once.
        if (a && std::abs(velk_axis_read(a)) > 16384) {
            if (g_debug) velk_log("\t%s Ignored (not centered)\n", names[i]);
            velk_axis_close(a);
            a = nullptr;
        } else if (g_debug) {
            velk_log("\t%s %s\n", names[i], a ? "Ok" : "Failed");
        }
        // One entry per name, so the loop finds an axis's name by its place.
        if (!dyn_push(g_capture_axes, a)) xmalloc_fail();
    }
    // A pad none of whose buttons is bound is not polled: its first button could never be
    // captured otherwise.
    velk_devices_watch_all(g_window, 1);
    // Tells binding_capture_settle that there is something to tidy up once the capture is over.
    s_watched_for = b;
}

void binding_capture_settle()
{
    // Does nothing while no capture was started or one is still running, so it can be called
    // repeatedly.
    if (!s_watched_for || g_capture_binding) return;
    // The capture has ended. A pad button it bound is resolved by name, which marks its
    // pad as one to poll from now on; then the pads nothing is bound to rest again.
    KeyBinding* b = s_watched_for;
    // Cleared at once, so that the tidying happens one time for each capture.
    s_watched_for = nullptr;
    // True when a bit above the low sixteen is set: 0x10000 passes and 0xFFFF does not. Ordinary
    // key codes therefore skip the lookup.
    if (b->key_name && (b->key_code & ~0xFFFF)) {
        // The looked-up code is dropped; the call is made for its effect on the pad.
        int code = 0;
        velk_key_code(g_window, &code, b->key_name);
    }
    // Must come after the lookup, or the newly bound pad would not yet be marked when watching of
    // all pads ends.
    velk_devices_watch_all(g_window, 0);
}

void controls_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Customize Controls");
    menu_move(&m, 0, -2);
    draw_column(s_controls, 0, 0, &m, g_widget_width, 0);
    menu_move(&m, 0, -MENU_GAP);
    draw_column(s_controls, 1, count_of(s_controls) - 1, &m, MENU_WIDE, 0.25f);
    widget_end();
}

void controls_input(int key)
{
    menu_cursor_move(key, count_of(s_controls));
    const int i = g_menu_item;
    if (i == 0) {
        if (item_key(s_controls.items[0], key)) menu_open(MENU_MAIN);
        return;
    }
    // Space is a key one may want to bind: it does not start a capture, Enter does.
    KeyBinding* b = static_cast<KeyBinding*>(s_controls.items[i].record);
    // A click counts only inside this row's rectangle, while either Enter key works wherever the
    // mouse is.
    if (key == g_key_enter || key == g_key_kp_enter || (key == g_key_mouse_left && widget_mouse_in(&b->rect)))
        binding_capture_start(b);
}

// ---- Graphics/Sound Setup ----

int graphics_preset_current()
{
    // Stays -1 when no preset fits, which the page shows as "Custom".
    int match = -1;
    for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) {
        const GraphicsPreset& g = g_graphics_presets[p];
        // Exact comparison works because the presets hold small whole numbers, which floating
        // point stores exactly; a slider at 70.5 no longer matches 70. Field of view, volume and
        // video mode take no part.
        const bool same = g_cfg_ground_detail.value == g.ground_detail &&
                          g_cfg_ground_texture_detail.value == g.ground_texture_detail &&
                          strcmp(widget_choice_text(&g_cfg_ground_texture_dim), g.ground_texture_dim) == 0 &&
                          strcmp(widget_choice_text(&g_cfg_ground_mipmaps), g.ground_mipmaps) == 0 &&
                          strcmp(widget_choice_text(&g_cfg_render_texture), g.render_texture) == 0 &&
                          strcmp(widget_choice_text(&g_cfg_use_shader), g.use_shader) == 0 &&
                          g_cfg_model_detail.value == g.model_detail &&
                          g_cfg_model_texture_detail.value == g.model_texture_detail &&
                          strcmp(widget_choice_text(&g_cfg_lens_flare), g.lens_flare) == 0 &&
                          g_cfg_roost_density.value == g.roost_density;
        if (same) match = p;  // a later column wins
    }
    return match;
}

// Sets the same ten settings that graphics_preset_current compares. One left out here could keep
// the page on "Custom" after the button was pressed.
void graphics_preset_apply(int preset)
{
    if (preset < 0 || preset >= GRAPHICS_PRESET_COUNT) return;
    const GraphicsPreset& g = g_graphics_presets[preset];
    g_cfg_ground_detail.value = g.ground_detail;
    g_cfg_ground_texture_detail.value = g.ground_texture_detail;
    widget_choice_set_text(&g_cfg_ground_texture_dim, g.ground_texture_dim);
    widget_choice_set_text(&g_cfg_ground_mipmaps, g.ground_mipmaps);
    widget_choice_set_text(&g_cfg_render_texture, g.render_texture);
    widget_choice_set_text(&g_cfg_use_shader, g.use_shader);
    g_cfg_model_detail.value = g.model_detail;
    g_cfg_model_texture_detail.value = g.model_texture_detail;
    widget_choice_set_text(&g_cfg_lens_flare, g.lens_flare);
    g_cfg_roost_density.value = g.roost_density;
    // The roost reads its own whole-number copy, so it has to be updated along with the setting.
    g_roost_density = static_cast<int>(g.roost_density);
}

void graphics_setup_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Graphics/Sound Setup");
    menu_move(&m, 0, -2);
    draw_column(s_graphics, 0, 1, &m, g_widget_width, 0);
    menu_move(&m, 10.666667f, -2.875f);
    // Worked out anew at each drawing, so the label follows changes made on the advanced page as
    // well.
    const int preset = graphics_preset_current();
    char text[128];
    snprintf(text, sizeof text, "Current Settings: %s", preset >= 0 ? g_graphics_presets[preset].name : "Custom");
    widget_draw_label(text, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, PRESET_WIDTH, 0);
    menu_move(&m, 0, -MENU_ROW);
    draw_column(s_graphics, GR_FIRST_PRESET, GR_FIRST_PRESET + 3, &m, PRESET_WIDTH, 0);
    // Takes back the sideways move made for the preset block, so the full-width rows start at the
    // left again.
    menu_move(&m, -10.666667f, -2.875f);
    draw_column(s_graphics, 6, GR_SWITCH, &m, MENU_WIDE, 0.5f);
    menu_move(&m, 0, -MENU_GAP);
    draw_column(s_graphics, 8, count_of(s_graphics) - 1, &m, MENU_WIDE, 0.5f);

    menu_move(&m, 21.003334f, -1.5f);
    text_draw_centered(1, 0, 0, 1, -12.5f, 12.5f, "Some settings will not take effect until next restart");
    glPushMatrix();
    glTranslatef(0, -1, 0);
    glScalef(0.75f, 0.75f, 1);
    // Everything below is scaled by 0.75, so the bounds are divided by it: 16.67 scaled gives the
    // same 12.5 to each side as the line above.
    const float half = 12.5f / 0.75f;
    text_draw_centered(1, 1, 1, 1, -half, half, "Driver info:");
    const char* driver[] = {g_gl_vendor, g_gl_renderer, g_gl_version};
    for (const char* line : driver) {
        glTranslatef(0, -1, 0);
        // A driver string may be null, for which an empty line is drawn.
        text_draw_centered(1, 1, 1, 1, -half, half, line ? line : "");
    }
    glPopMatrix();
    widget_end();
}

void graphics_setup_input(int key)
{
    menu_cursor_move(key, count_of(s_graphics));
    const int i = g_menu_item;
    if (!item_key(s_graphics.items[i], key)) return;
    // Rows without a branch here have already changed their setting in item_key and need nothing
    // further.
    if (i == 0) {
        menu_open(MENU_MAIN);
    } else if (i == 1) {
        menu_open(MENU_ADVANCED_GRAPHICS);
    } else if (i >= GR_FIRST_PRESET && i < GR_FIRST_PRESET + GRAPHICS_PRESET_COUNT) {
        graphics_preset_apply(i - GR_FIRST_PRESET);
    } else if (i == GR_SWITCH) {
        const int mode = g_cfg_video_mode.index;
        // Index 1 is the windowed mode, which takes its size from g_xres and g_yres and not from
        // the list of display modes.
        if (mode == 1) {
            velk_window_set_mode(g_window, g_xres, g_yres, 0);
        } else {
            // "Default Fullscreen" asks for no size: the platform takes the desktop's.
            int w = 0, h = 0;
            // The choice and the size list must run in parallel, since one index serves both. An
            // index outside the list leaves the size at 0 by 0.
            if (mode >= 0 && static_cast<size_t>(mode) < g_display_mode_sizes.count) {
                w = g_display_mode_sizes.items[mode].width;
                h = g_display_mode_sizes.items[mode].height;
            }
            velk_window_set_mode(g_window, w, h, VELK_WINDOW_FULLSCREEN);
        }
        g_video_mode_open = mode;
    }
}

// ---- Advanced Graphics Setup ----

int graphics_render_method_available()
{
    // Can be 0 only for "Hardware/Direct", and then when the driver has no framebuffer objects;
    // the other methods do not need them.
    return !(strcmp(widget_choice_text(&g_cfg_render_texture), "Hardware/Direct") == 0 && !g_gl_has_fbo);
}

int graphics_shaders_available()
{
    // What the driver offers, whatever "Use Shader Programs" made of the flags since.
    return gl_extension_present(g_gl_extensions, "GL_ARB_fragment_shader");
}

void advanced_graphics_draw()
{
    MenuPen m;
    menu_page_begin(&m, "Advanced Graphics Setup");
    menu_move(&m, 0, -2);
    draw_column(s_advanced, 0, 0, &m, g_widget_width, 0);
    menu_move(&m, 0, -2.875f);
    draw_column(s_advanced, 1, 4, &m, MENU_WIDE, 0.5f);
    const float b = g_widget_border;
    const float narrow = 31.67f;
    for (int i = 5; i <= 6; i++) {
        menu_move(&m, 0, -MENU_ROW);
        // The row is narrower to leave space for the availability label. Its label fraction makes
        // up for that: 0.66303545 of 31.67 is about 20.998, half of a row 41.996668 wide, so the
        // controls stay in line.
        item_draw(s_advanced.items[i], g_menu_item == i, &m, narrow, 0.66303545f);
        const int available = i == 5 ? graphics_render_method_available() : graphics_shaders_available();
        glPushMatrix();
        glTranslatef(narrow + 3 * b, 0, 0);
        // The three borders added to the position are taken off the width, so the right edge,
        // before alignment, is at 41.996668 less 0.67 whatever the border is.
        widget_draw_label(available ? "Available" : "Not Available",
                          available ? MENU_AVAILABLE_TEXT : MENU_UNAVAILABLE_TEXT,
                          available ? MENU_AVAILABLE_BOX : MENU_UNAVAILABLE_BOX, 10.996668f - 3 * b - 0.67f, 0.5f);
        glPopMatrix();
    }
    menu_move(&m, 0, -MENU_ROW);
    draw_column(s_advanced, 7, count_of(s_advanced) - 1, &m, MENU_WIDE, 0.5f);
    widget_end();
}

void advanced_graphics_input(int key)
{
    menu_cursor_move(key, count_of(s_advanced));
    const int i = g_menu_item;
    if (!item_key(s_advanced.items[i], key)) return;
    if (i == 0) menu_open(MENU_GRAPHICS);
    // Thrown dirt follows at once; the other values are read at the next track load.
    if (i == AG_ROOST_DENSITY) g_roost_density = static_cast<int>(g_cfg_roost_density.value);
}

// ---- Multiplayer ----

void multiplayer_draw()
{
    // Set at each drawing from the same test multiplayer_input uses, so the label matches what the
    // button will do.
    s_mp_connect.label = g_socket != -1 ? "Disconnect" : "Connect";
    MenuPen m;
    menu_page_begin(&m, "Multiplayer");
    menu_move(&m, 0, -2);
    draw_column(s_multiplayer, 0, 2, &m, g_widget_width, 0);
    menu_move(&m, 5.3333335f, -2.875f);
    item_draw(s_multiplayer.items[3], g_menu_item == 3, &m, 32, 0.1875f);
    if (g_socket != -1 && g_client_state == CLIENT_RACING) {
        glPushMatrix();
        // Moves left from the server field's 5.33 to 1.33, where the wider table starts.
        glTranslatef(1.3333335f - 5.3333335f, -2.375f, 0);
        widget_fill_rect(0, 0, 0, 0.25f, 0.5f, 1, 39.5f, 0);
        text_draw_centered(1, 1, 1, 1, 0.5f, 4, "Slot");
        text_draw_centered(1, 1, 1, 1, 4, 8, "Ping");
        text_draw_centered(1, 1, 1, 1, 8, 12, "No.");
        text_draw_centered(1, 1, 1, 1, 12, 20, "Bike");
        text_draw_centered(1, 1, 1, 1, 20, 39.5f, "Name");
        // Counts the rows drawn, not the slots: empty slots are skipped, and striping by slot
        // number could put two like rows together.
        int line = 0;
        char text[32];
        for (int slot = 0; slot < RACE_SLOTS; slot++) {
            if (g_net_lineup[slot] != LINEUP_NETWORK && g_net_lineup[slot] != LINEUP_LOCAL) continue;
            // The moves add up from row to row until the matrix is popped after the loop.
            glTranslatef(0, -1, 0);
            if (line++ & 1) widget_fill_rect(1, 1, 1, 0.25f, 0.5f, 1, 39.5f, 0);
            snprintf(text, sizeof text, "%d", slot);
            text_draw_centered(1, 1, 1, 1, 0.5f, 4, text);
            // Turns a count of ticks into whole milliseconds: 5 ticks of 0.01 seconds show as 50,
            // and fractions are cut off.
            snprintf(text, sizeof text, "%d", static_cast<int>(g_remote_ping[slot] * g_physics_dt * 1000));
            text_draw_centered(1, 1, 1, 1, 4, 8, text);
            text_draw_centered(1, 1, 1, 1, 8, 12, g_net_number[slot]);
            text_draw_centered(1, 1, 1, 1, 12, 20, g_net_bike[slot] ? g_net_bike[slot] : "");
            // This text call takes no position, so the origin is moved to the name column and
            // restored before the next row.
            glPushMatrix();
            glTranslatef(20, 0, 0);
            text_draw_white_shadow(g_net_name[slot] ? g_net_name[slot] : "");
            glPopMatrix();
        }
        glPopMatrix();
    }
    widget_end();
}

void multiplayer_input(int key)
{
    menu_cursor_move(key, count_of(s_multiplayer));
    switch (g_menu_item) {
    case 0:
        if (menu_button_key(&s_mp_back, key)) menu_open(MENU_MAIN);
        break;
    case 1:
        if (!menu_button_key(&s_mp_connect, key)) break;
        if (g_socket != -1)
            client_disconnect();  // orderly once the handshake has begun; the page stays
        else
            connect();
        break;
    case 2:
        if (!menu_button_key(&s_mp_restart, key)) break;
        // The request goes out only during a race on a connection, but the menu closes in either
        // case.
        if (g_socket != -1 && g_client_state == CLIENT_RACING) client_request_restart();
        menu_close();
        break;
    case 3:
        // The page keys walk the history and are kept from the text field, which gets all other
        // keys.
        if (key == g_key_page_up || key == g_key_page_down)
            history_step(key);
        else
            menu_text_key(&g_cfg_server_name, key);
        break;
    }
}
