// Settings records: the five kinds, their text forms, the game's catalogue of records
// and the widget input functions the menus and the editor panel share.
#include "core/settings.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

// Holds the adjustable settings as plain global records and gives the functions that turn them
// into text, read them back from text and change them from input codes. Drawing code is expected
// to fill each record's rectangle and slider bar ends; the input functions then test the shared
// mouse position against them and compare codes with the shared g_key_ variables. Those variables
// must therefore be resolved before navigation keys or clicks have an effect. Numbers from text
// and from the slider both end in store_single, and text edits keep the buffer terminated and the
// cursor within it.
int g_mouse_x = 0;
int g_mouse_y = 0;
int g_key_left = -1;
int g_key_right = -1;
int g_key_enter = -1;
int g_key_kp_enter = -1;
int g_key_mouse_left = -1;
KeyBinding* g_capture_binding = nullptr;
// Zero-initialised, so rows start with null labels and all-zero rectangles, which contain no point
// under the strict test in widget_mouse_in.
Button g_list_rows[LIST_PAGE_COUNT][LIST_ROWS];

namespace {

// With both edges equal, no x satisfies x0 < x < x1, so an item holding this rectangle cannot be
// hit, even by a mouse at -1.
constexpr Rect OFF_SCREEN = {-1, -1, -1, -1};

// N is deduced from the array, so the count follows the option list when entries are added or
// removed. Only the pointer is kept, so the array must outlive the record; the lists below have
// static storage.
template <size_t N>
constexpr ChoiceSetting choice(const char* label, const char* const (&options)[N], int index)
{
    return ChoiceSetting{label, options, static_cast<int>(N), index, OFF_SCREEN};
}

// The two trailing zeros are the bar ends. While they are equal, widget_slider_input ignores the
// mouse but still accepts the arrow keys.
constexpr NumberSetting number(const char* label, double value, double step, double min, double max)
{
    return NumberSetting{label, value, step, min, max, OFF_SCREEN, 0, 0};
}

// Starts with a key name only: the key code is 0 and the axis is null until they are resolved. The
// range 0 to 1 matters only once an axis name replaces the key name.
constexpr KeyBinding key(const char* label, const char* key_name)
{
    return KeyBinding{label, key_name, 0, nullptr, nullptr, 0.0f, 1.0f, OFF_SCREEN};
}

// The index doubles as a flag, 0 for No and 1 for Yes, so the order must stay. In all these lists
// the defaults are given by index while widget_choice_set_text matches the wording, so reordering
// changes defaults and rewording stops old text from matching.
constexpr const char* NO_YES[] = {"No", "Yes"};
constexpr const char* SKILLS[] = {"Novice", "Amateur", "Expert"};
// slot_default returns indexes into this list, so its 0, 1 and 2 must keep meaning Empty, Human
// and Robot.
constexpr const char* SLOT_KINDS[] = {"Empty", "Human", "Robot", "Robot (2 stroke)", "Robot (4 stroke)"};
constexpr const char* PLAYBACK_MODES[] = {"Playback Only", "Race Against"};
constexpr const char* BRAKE_MODES[] = {"Normal", "Antilock"};
constexpr const char* STOP_WHEELIES[] = {"No", "Yes", "Front Only"};
constexpr const char* VIDEO_MODES[] = {"Default Fullscreen", "Windowed"};
// Entry i is a square of 32 << i pixels; the default index 2 for ground textures gives 32 << 2 =
// 128.
constexpr const char* TEXTURE_DIMS[] = {"32x32", "64x64", "128x128", "256x256", "512x512", "1024x1024"};
constexpr const char* RENDER_METHODS[] = {"Software", "Hardware/Copy", "Hardware/Direct"};

constexpr const char* SLOT_LABELS[CFG_SLOT_COUNT] = {
    "Gate 1",  "Gate 2",  "Gate 3",  "Gate 4",  "Gate 5",  "Gate 6",  "Gate 7",  "Gate 8",
    "Gate 9",  "Gate 10", "Gate 11", "Gate 12", "Gate 13", "Gate 14", "Gate 15", "Gate 16",
    "Gate 17", "Gate 18", "Gate 19", "Gate 20", "Gate 21", "Gate 22", "Gate 23", "Gate 24",
    "Gate 25", "Gate 26", "Gate 27", "Gate 28", "Gate 29", "Gate 30", "Gate 31", "Gate 32",
    "Gate 33", "Gate 34", "Gate 35", "Gate 36", "Gate 37", "Gate 38", "Gate 39", "Gate 40"};

// Gate 20 is element 19 of g_cfg_slot. The defaults give one human, five robots at gates 18, 19,
// 21, 22 and 23, and 34 empty gates.
constexpr int slot_default(int gate)  // gate numbers from 1
{
    if (gate == 20) return 1;  // Human
    if (gate == 18 || gate == 19 || gate == 21 || gate == 22 || gate == 23) return 2;  // Robot
    return 0;
}

// Each of these buffers is one byte larger than the max_length of its record below (64 for 63, 4
// for 3, 128 for 127, 120 for 119). Change both together, because the text functions write a
// terminator at index max_length.
char g_name_buffer[64] = "Ned Roostline";
char g_number_buffer[4] = "999";
char g_server_buffer[128] = "race.dirtvane.net";
char g_console_buffer[120] = "";

int text_length(const TextSetting* s)
{
    // The search stops at max_length, so a buffer without a terminator in that span yields
    // max_length instead of reading on.
    return static_cast<int>(strnlen(s->buffer, static_cast<size_t>(s->max_length)));
}

// Keeps the cursor inside the text, whatever changed the buffer behind its back.
void clamp_cursor(TextSetting* s)
{
    s->cursor = std::clamp(s->cursor, 0, text_length(s));
}

// The value as single precision clamped to the single-precision range, as the menus store it.
double store_single(const NumberSetting* s, float v)
{
    // The limits are narrowed like the value, so both sides of the clamp have the same rounding.
    // The text "0.33" for g_cfg_rider_mass_distribution is stored as about 0.3300000131, which is
    // also its narrowed minimum, not the exact double 0.33.
    float lo = static_cast<float>(s->min);
    float hi = static_cast<float>(s->max);
    return static_cast<double>(std::clamp(v, lo, hi));
}

}  // namespace

// The length 33 is repeated in the header's declaration and in g_cfg_bike's count, so adding a
// model means changing all three.
const char* const g_cfg_bike_options[33] = {
    "450sxf(2011)", "crf450(2011)", "kx450f(2011)", "rmz450(2011)", "yz450f(2011)", "350sxf(2011)",
    "250sx(2012)",  "cr250(2007)",  "kx250(2006)",  "rm250(2008)",  "yz250(2012)",  "crf250(2009)",
    "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)", "rmz250(2008)",
    "yz250f(2008)", "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)",
    "125sx",        "cr125",        "kx125",        "rm125",        "yz125",        "rs50cr",
    "rs50kx",       "rs50rm",       "rs50yz"};

// New Race
ChoiceSetting g_cfg_track = {"Track", nullptr, 0, 0, OFF_SCREEN};
ChoiceSetting g_cfg_record = choice("Record Demo", NO_YES, 0);
ChoiceSetting g_cfg_skill = choice("Robot Skill", SKILLS, 0);
NumberSetting g_cfg_minutes = number("Minutes", 0, 1, 0, 60);
NumberSetting g_cfg_laps = number("Laps", 5, 1, 0, 50);
// The macro takes the gate number from 1 and derives both label and default from it: DV_SLOT(20)
// gives "Gate 20" with index 1. The entries must stay in order so that element i remains gate i +
// 1.
ChoiceSetting g_cfg_slot[CFG_SLOT_COUNT] = {
#define DV_SLOT(n) choice(SLOT_LABELS[n - 1], SLOT_KINDS, slot_default(n))
    DV_SLOT(1),  DV_SLOT(2),  DV_SLOT(3),  DV_SLOT(4),  DV_SLOT(5),  DV_SLOT(6),  DV_SLOT(7),  DV_SLOT(8),
    DV_SLOT(9),  DV_SLOT(10), DV_SLOT(11), DV_SLOT(12), DV_SLOT(13), DV_SLOT(14), DV_SLOT(15), DV_SLOT(16),
    DV_SLOT(17), DV_SLOT(18), DV_SLOT(19), DV_SLOT(20), DV_SLOT(21), DV_SLOT(22), DV_SLOT(23), DV_SLOT(24),
    DV_SLOT(25), DV_SLOT(26), DV_SLOT(27), DV_SLOT(28), DV_SLOT(29), DV_SLOT(30), DV_SLOT(31), DV_SLOT(32),
    DV_SLOT(33), DV_SLOT(34), DV_SLOT(35), DV_SLOT(36), DV_SLOT(37), DV_SLOT(38), DV_SLOT(39), DV_SLOT(40),
#undef DV_SLOT
};
// Playback Race
ChoiceSetting g_cfg_playback_mode = choice("Playback Mode", PLAYBACK_MODES, 0);
// Time Trial
NumberSetting g_cfg_ghost_fade_distance = number("Ghost Fade Distance", 10, 1, 0, 40);
ChoiceSetting g_cfg_time_trial_abort = choice("Backing Up Aborts Attempt", NO_YES, 1);
// Bike Setup
ChoiceSetting g_cfg_bike = {"Bike", g_cfg_bike_options, 33, 0, OFF_SCREEN};
TextSetting g_cfg_name = {"Name", 63, g_name_buffer, 0, 1, OFF_SCREEN};
// Insert mode is 0, so typing replaces digits in place: with "999" and the cursor at 0, a 7 gives
// "799". With the cursor at 3 the field is full and typing does nothing.
TextSetting g_cfg_number = {"Number", 3, g_number_buffer, 0, 0, OFF_SCREEN};
// Null options with count 0 are a valid empty state: the text form is "", setting by text fails
// and stepping keeps index 0.
ChoiceSetting g_cfg_rider_texture = {"Riding Gear", nullptr, 0, 0, OFF_SCREEN};
ChoiceSetting g_cfg_head_texture = {"Helmet", nullptr, 0, 0, OFF_SCREEN};
ChoiceSetting g_cfg_bike_texture = {"Bike Graphics", nullptr, 0, 0, OFF_SCREEN};
ChoiceSetting g_cfg_wheel_texture = {"Wheel Graphics", nullptr, 0, 0, OFF_SCREEN};
NumberSetting g_cfg_stability = number("Stability", 100, 1, 0, 100);
NumberSetting g_cfg_auto_clutch_rpms = number("Auto Clutch RPMs", 5000, 100, 0, 5000);
NumberSetting g_cfg_brake_torque = number("Braking Torque (Front)", 250, 10, 0, 500);
NumberSetting g_cfg_rear_brake_torque = number("Braking Torque (Rear)", 250, 10, 0, 500);
NumberSetting g_cfg_max_dab_speed = number("Max Dab Speed (MPH)", 20, 1, 5, 20);
ChoiceSetting g_cfg_arcade = choice("Arcade Physics", NO_YES, 1);
ChoiceSetting g_cfg_front_brake = choice("Front Brake", BRAKE_MODES, 1);
ChoiceSetting g_cfg_rear_brake = choice("Rear Brake", BRAKE_MODES, 0);
ChoiceSetting g_cfg_stop_wheelies = choice("Stop Wheelies", STOP_WHEELIES, 0);
ChoiceSetting g_cfg_auto_shift = choice("Automatic Shifting", NO_YES, 1);
ChoiceSetting g_cfg_auto_dab = choice("Dab When Stopped", NO_YES, 1);
ChoiceSetting g_cfg_sticky_dab = choice("Sticky Sit/Dab", NO_YES, 0);
ChoiceSetting g_cfg_reverse_steering = choice("Reversed Steering", NO_YES, 1);
ChoiceSetting g_cfg_lean_indicator = choice("Lean Indicator", NO_YES, 1);
// Suspension and Gearing
NumberSetting g_cfg_fork_compression_adjustment = number("Fork Compression Damping", 50, 1, 0, 100);
NumberSetting g_cfg_fork_rebound_adjustment = number("Fork Rebound Damping", 50, 1, 0, 100);
NumberSetting g_cfg_fork_spring_rate_adjustment = number("Fork Spring Rate", 50, 1, 0, 100);
NumberSetting g_cfg_fork_preload_adjustment = number("Fork Preload", 50, 1, 0, 100);
NumberSetting g_cfg_fork_oil_level_adjustment = number("Fork Oil Level", 50, 1, 0, 100);
NumberSetting g_cfg_shock_compression_adjustment = number("Shock Compression Damping", 50, 1, 0, 100);
NumberSetting g_cfg_shock_rebound_adjustment = number("Shock Rebound Damping", 50, 1, 0, 100);
NumberSetting g_cfg_shock_spring_rate_adjustment = number("Shock Spring Rate", 50, 1, 0, 100);
NumberSetting g_cfg_shock_preload_adjustment = number("Shock Preload", 50, 1, 0, 100);
NumberSetting g_cfg_front_sprocket_adjustment = number("Countershaft Sprocket", 0, 1, -2, 2);
NumberSetting g_cfg_rear_sprocket_adjustment = number("Rear Sprocket", 0, 1, -2, 2);
NumberSetting g_cfg_rider_yspring = number("Rider Vertical Spring", 50, 1, 0, 100);
NumberSetting g_cfg_rider_ydamping = number("Rider Vertical Damping", 50, 1, 0, 100);
NumberSetting g_cfg_rider_zspring = number("Rider Forward Spring", 50, 1, 0, 100);
NumberSetting g_cfg_rider_zdamping = number("Rider Forward Damping", 50, 1, 0, 100);
NumberSetting g_cfg_rider_mass_distribution = number("Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5);
// Advanced Stability Setup
NumberSetting g_cfg_leveling = number("Leveling", 20, 1, 0, 100);
NumberSetting g_cfg_roll_damping = number("Roll Damping", 60, 1, 0, 100);
NumberSetting g_cfg_roll_limit_angle = number("Roll Limit Angle", 45, 1, 0, 180);
NumberSetting g_cfg_roll_limit_factor = number("Roll Limit Factor", 10, 1, 0, 64);
NumberSetting g_cfg_steering_damping = number("Steering Damping", 45, 1, 0, 100);
NumberSetting g_cfg_steering_strength = number("Steering Strength", 75, 1, 0, 100);
NumberSetting g_cfg_max_steering_force = number("Max Steering Force", 400, 5, 0, 1000);
// A step that is a power of two, like 0.125 here, has an exact single-precision form, so stepping
// up and down returns to the same value without drift.
NumberSetting g_cfg_direct_steering = number("Direct Steering", 1, 0.125, 0, 1);
NumberSetting g_cfg_slow_damping_speed = number("Slow Damping Speed", 40, 1, 0, 100);
NumberSetting g_cfg_slow_damping_factor = number("Slow Damping Factor", 2, 0.25, 1, 10);
NumberSetting g_cfg_land_damping_falloff = number("Landing Damping Falloff", 0.25, 0.0625, 0, 0.5);
NumberSetting g_cfg_land_damping_factor = number("Landing Damping Factor", 2, 0.25, 1, 3);
// Customize Controls
KeyBinding g_cfg_throttle_key = key("Throttle", "x");
KeyBinding g_cfg_front_brake_key = key("Front Brake", "c");
KeyBinding g_cfg_rear_brake_key = key("Rear Brake", "v");
KeyBinding g_cfg_left_key = key("Left", "left");
KeyBinding g_cfg_right_key = key("Right", "right");
KeyBinding g_cfg_clutch_key = key("Clutch", "z");
KeyBinding g_cfg_upshift_key = key("Upshift", "up");
KeyBinding g_cfg_downshift_key = key("Downshift", "down");
KeyBinding g_cfg_dab_key = key("Sit/Dab", "right ctrl");
KeyBinding g_cfg_back_up_key = key("Back up", "b");
KeyBinding g_cfg_lean_forward_key = key("Lean Forward", "n");
KeyBinding g_cfg_lean_backward_key = key("Lean Backward", "m");
KeyBinding g_cfg_pause_key = key("Pause", "pause");
KeyBinding g_cfg_step_key = key("Step", ".");
KeyBinding g_cfg_rewind_key = key("Rewind", "\\");
KeyBinding g_cfg_skip_key = key("Skip", "/");
KeyBinding g_cfg_prev_key = key("Previous Bike", "[");
KeyBinding g_cfg_next_key = key("Next Bike", "]");
KeyBinding g_cfg_console_key = key("Chat", "t");
KeyBinding g_cfg_screenshot_key = key("Screenshot", "s");
// Graphics/Sound Setup
ChoiceSetting g_cfg_video_mode = choice("Video Mode", VIDEO_MODES, 0);
ChoiceSetting g_cfg_hide_rider = choice("Hide 1st Person Rider", NO_YES, 0);
ChoiceSetting g_cfg_rigid_camera = choice("Rigid 3rd person camera", NO_YES, 0);
NumberSetting g_cfg_fov = number("Field Of View", 110, 1, 10, 170);
NumberSetting g_cfg_first_person_height = number("1st Person Height", 0, 0.03125, 0, 1);
NumberSetting g_cfg_first_person_angle = number("1st Person Angle", 0, 1, 0, 40);
NumberSetting g_cfg_volume = number("Volume", 10, 1, 0, 10);
// Advanced Graphics Setup
NumberSetting g_cfg_ground_detail = number("Ground Geometric Detail", 50, 1, 0, 100);
NumberSetting g_cfg_ground_texture_detail = number("Ground Texture Levels", 9, 1, 0, 10);
ChoiceSetting g_cfg_ground_texture_dim = choice("Ground Texture Resolution", TEXTURE_DIMS, 2);
ChoiceSetting g_cfg_ground_mipmaps = choice("Enable Ground Mipmaps", NO_YES, 1);
ChoiceSetting g_cfg_render_texture = choice("Terrain Rendering Method", RENDER_METHODS, 2);
ChoiceSetting g_cfg_use_shader = choice("Use Shader Programs", NO_YES, 1);
NumberSetting g_cfg_model_detail = number("Model Geometric Detail", 50, 1, 0, 100);
NumberSetting g_cfg_model_texture_detail = number("Model Texture Detail", 9, 1, 0, 10);
NumberSetting g_cfg_roost_density = number("Roost Density", 250, 10, 0, 1000);
ChoiceSetting g_cfg_lens_flare = choice("Enable Lens Flares", NO_YES, 1);
// Multiplayer
TextSetting g_cfg_server_name = {"Server", 127, g_server_buffer, 0, 1, OFF_SCREEN};
// Console
TextSetting g_console_line = {"> ", 119, g_console_buffer, 0, 1, OFF_SCREEN};
// On no page
ChoiceSetting g_cfg_use_fbo = choice("Use Framebuffer Objects", NO_YES, 1);

// ---- Text forms ----

int widget_choice_set_text(ChoiceSetting* s, const char* text)
{
    // A record whose options are not yet filled in rejects all text, so the options have to be in
    // place before a stored choice can be restored.
    if (!text || !s->options) return 0;
    for (int i = 0; i < s->count; i++) {
        // Null entries are passed over, and of two equal options the first is selected.
        if (s->options[i] && strcmp(s->options[i], text) == 0) {
            s->index = i;
            return 1;
        }
    }
    return 0;
}

int widget_number_set_text(NumberSetting* s, const char* text)
{
    float v;
    // Only the start of the text has to be a number: "12abc" reads as 12. The null test comes
    // first so that sscanf is not given a null pointer.
    if (!text || sscanf(text, "%f", &v) != 1) return 0;
    // "%f" also reads "nan" and "inf"; neither is a setting, and a NaN would pass the clamp.
    if (!std::isfinite(v)) return 0;
    // An out-of-range number still counts as success: "150" for g_cfg_stability stores 100 and
    // returns 1.
    s->value = store_single(s, v);
    return 1;
}

int widget_text_set_text(TextSetting* s, const char* text)
{
    // A null text is not a failure here; it empties the buffer. Only a record without a usable
    // buffer returns 0.
    if (s->max_length < 0 || !s->buffer) return 0;
    size_t max = static_cast<size_t>(s->max_length);
    // strncpy's zero fill keeps the buffer zero after the text, which the editing relies on.
    strncpy(s->buffer, text ? text : "", max);
    // strncpy adds no terminator when the text has max or more characters. For g_cfg_number,
    // "12345" fills the three places with "123" and this writes the zero at index 3.
    s->buffer[max] = '\0';
    clamp_cursor(s);
    return 1;
}

const char* widget_choice_text(const ChoiceSetting* s)
{
    // The checks also cover an index left outside the list, for example after the options were
    // replaced by a shorter list. The returned pointer belongs to the option list and must not be
    // freed.
    if (!s->options || s->index < 0 || s->index >= s->count || !s->options[s->index]) return "";
    return s->options[s->index];
}

int widget_number_text(const NumberSetting* s, char* out, size_t size)
{
    // "%f" writes six decimals, so 0.33 becomes "0.330000" and 0.03125 becomes "0.031250".
    int n = snprintf(out, size, "%f", s->value);
    // snprintf returns the length it wanted, so a result equal to size already means a cut text.
    // The output is emptied because a shortened number could be read back as a different value.
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) out[0] = '\0';
        return 0;
    }
    return 1;
}

int widget_binding_text(const KeyBinding* b, char* out, size_t size)
{
    // Stays -1 when neither name is set, which sends an unbound control down the failure path
    // below. When both names are set, the key wins.
    int n = -1;
    if (b->key_name)
        n = snprintf(out, size, "(k)%s", b->key_name);
    else if (b->axis_name)
        n = snprintf(out, size, "(%f,%f)%s", b->lo, b->hi, b->axis_name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        if (size) out[0] = '\0';
        return 0;
    }
    return 1;
}

// ---- Input ----

int widget_mouse_in(const Rect* r)
{
    // The edges themselves are outside: for x0 = 10 and x1 = 20, x positions 11 to 19 count as
    // inside.
    return r->x0 < g_mouse_x && g_mouse_x < r->x1 && r->y0 < g_mouse_y && g_mouse_y < r->y1;
}

int widget_hit_list(const Rect* const* list)
{
    if (!list) return -1;
    // Where rectangles overlap, the earlier entry wins, so list order is priority order. A null
    // pointer ends the list, so a hidden item needs a cleared rectangle, not a null entry.
    for (int i = 0; list[i]; i++)
        if (widget_mouse_in(list[i])) return i;
    return -1;
}

int widget_button_activated(const Button* b, int key)
{
    // The keyboard codes activate the button wherever the mouse is. Nothing here knows which
    // button is selected, so the caller must pass such keys only to the right one.
    if (key == g_key_enter || key == g_key_kp_enter || key == WIDGET_KEY_SPACE) return 1;
    return key == g_key_mouse_left && widget_mouse_in(&b->rect);
}

// Keeps the wrapped result in the record and hands back the raw step. With index 1 of two options,
// right stores 0 and returns 2; with index 0, left stores 1 and returns -1. Other keys return the
// index unchanged.
int widget_choice_input(ChoiceSetting* s, int key)
{
    int index = s->index;
    if (key == g_key_enter || key == g_key_kp_enter || key == WIDGET_KEY_SPACE || key == g_key_right ||
        (key == g_key_mouse_left && widget_mouse_in(&s->rect)))
        index++;
    else if (key == g_key_left)
        index--;
    else
        return index;
    // A choice whose options are not listed yet keeps index 0 rather than wrapping to -1.
    if (s->count <= 0) {
        s->index = 0;
        return index;
    }
    if (index < 0)
        s->index = s->count - 1;
    else if (index >= s->count)
        s->index = 0;
    else
        s->index = index;
    return index;
}

// Arrow keys move one step from the current value, and mouse codes map the position on the bar to
// a value. Both go through the same final clamp, so a step beyond a limit stops at it.
void widget_slider_input(NumberSetting* s, int key)
{
    double v;
    if (key == g_key_left) {
        v = s->value - s->step;
    } else if (key == g_key_right) {
        v = s->value + s->step;
    } else {
        if (key != g_key_mouse_left && key != WIDGET_KEY_DRAG) return;
        if (!widget_mouse_in(&s->rect)) return;
        // The 15-pixel margin lets a click slightly past an end still count. The value computed
        // there lies beyond the limit and is clamped back, which makes the exact minimum and
        // maximum easy to reach.
        if (g_mouse_x < s->bar_x0 - 15 || g_mouse_x > s->bar_x1 + 15) return;
        // A bar not drawn yet (or drawn with no width) gives no position to map the mouse to.
        if (s->bar_x1 <= s->bar_x0) return;
        // Offset above min, computed in double because the cast applies before the division. For a
        // bar from 100 to 300 and g_cfg_fov (10 to 170), the mouse at 200 gives 100 / 200 * 160 =
        // 80, and adding min gives 90.
        double t = static_cast<double>(g_mouse_x - s->bar_x0) / (s->bar_x1 - s->bar_x0) * (s->max - s->min);
        // Snaps to the nearest step counted from min, not from zero. With min 0.33 and step 0.01,
        // an offset of 0.083 becomes 8 steps, so 0.41. A step of zero skips the division and
        // leaves the value unsnapped.
        if (s->step > 0)
            v = std::floor(t / s->step + 0.5) * s->step + s->min;
        else
            v = t + s->min;
    }
    float f = static_cast<float>(v);
    // A value that is not finite leaves the old setting alone, since a NaN would come through
    // std::clamp unchanged.
    if (!std::isfinite(f)) return;
    s->value = store_single(s, f);
}

void widget_text_input(TextSetting* s, int key)
{
    if (!s->buffer || s->max_length < 0) return;
    // Must precede the edits: other code may have shortened the buffer, and the lengths passed to
    // memmove below would be wrong with a cursor beyond the text.
    clamp_cursor(s);
    int len = text_length(s);
    char* b = s->buffer;
    if (key == g_key_left || key == g_key_right) {
        s->cursor = std::clamp(s->cursor + (key == g_key_left ? -1 : 1), 0, len);
        return;
    }
    if (key == WIDGET_KEY_BACKSPACE) {
        if (s->cursor > 0) {
            // Moves the tail and its terminator one place left: "abcd" with the cursor at 2 moves
            // "cd" plus the zero and becomes "acd", cursor 1. The ranges overlap, so memcpy would
            // not do.
            memmove(b + s->cursor - 1, b + s->cursor, static_cast<size_t>(len - s->cursor + 1));
            s->cursor--;
        }
        return;
    }
    if (key == WIDGET_KEY_DELETE) {
        // Moves len - cursor bytes, which includes the terminator: "abcd" with the cursor at 1
        // becomes "acd". The cursor stays, and at the end of the text there is nothing to remove.
        if (s->cursor < len) memmove(b + s->cursor, b + s->cursor + 1, static_cast<size_t>(len - s->cursor));
        return;
    }
    // Codes outside one byte are dropped before the cast, which would otherwise fold them onto
    // ordinary characters. The character tests are defined only for unsigned char values and EOF.
    if (key < 0 || key > 255) return;
    unsigned char c = static_cast<unsigned char>(key);
    // Drops control codes, including the drag code 16, so dragging over a text field types
    // nothing.
    if (!(std::isalnum(c) || std::ispunct(c) || std::isblank(c))) return;
    if (s->cursor >= s->max_length) return;
    // With max_length 3, "ab" and the cursor at 0, typing x shifts to "xab" and writes a zero at
    // index 3. For a full "abc" with the cursor at 1, last is 2, so b moves over c and the result
    // is "axb".
    if (s->insert_mode == 1) {
        // A full buffer loses its last character; the terminator at max_length stays.
        int last = std::min(len, s->max_length - 1);
        for (int i = last; i > s->cursor; i--) b[i] = b[i - 1];
        if (len < s->max_length) b[len + 1] = '\0';
    }
    // When overwriting at the end of the text, this character lands on the terminator, and the
    // zero fill after the text ends the longer string. The test above keeps the write below
    // max_length.
    b[s->cursor] = static_cast<char>(c);
    s->cursor++;
}

// Stops an item that is no longer drawn from reacting at its old place. A slider's bar ends need
// no reset, because widget_slider_input tests the rectangle first.
void widget_rect_clear(Rect* r)
{
    *r = OFF_SCREEN;
}
