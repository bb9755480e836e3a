// The settings records: every adjustable setting is one static record that is at once
// the value the game reads, the menu item that changes it and the entry the settings
// and setup files store. Here: the five kinds, their text forms, the catalogue of the
// game's records and how each kind reacts to a key or a click.
#pragma once
#include <cstddef>
#include <cstdint>

struct VelkAxis;

// The item's window-pixel rectangle as last drawn (origin top-left, y down); all -1 when
// not on screen. A point is inside when strictly between both pairs of edges.
struct Rect {
    int32_t x0, y0, x1, y1;
};

struct ChoiceSetting {
    const char* label;
    const char* const* options;
    int count;
    int index;  // 0..count-1
    Rect rect;
};

struct NumberSetting {
    const char* label;
    double value;  // min <= value <= max after every change made by the widget functions
    double step;
    double min;
    double max;
    Rect rect;
    int bar_x0, bar_x1;  // window x of the slider bar's ends as last drawn
};

// Bound to a key when key_name is set, to an axis range when axis_name is set, else
// unbound. lo and hi: the axis readings between which the control goes from rest to full.
struct KeyBinding {
    const char* label;
    const char* key_name;   // interned, or null
    int key_code;           // resolved from key_name at start-up
    const char* axis_name;  // interned, or null
    VelkAxis* axis;         // opened at start-up
    float lo;
    float hi;
    Rect rect;
};

struct TextSetting {
    const char* label;
    int max_length;
    char* buffer;  // max_length + 1 bytes, terminated and zero after the text
    int cursor;    // 0..length of the text
    int insert_mode;  // 1 inserts, otherwise typing overwrites
    Rect rect;
};

struct Button {
    const char* label;
    Rect rect;
};

// Written by the main loop, in window pixels.
extern int g_mouse_x;
extern int g_mouse_y;
// Resolved by name at start-up; -1 (matching no code) until then.
extern int g_key_left;
extern int g_key_right;
extern int g_key_enter;
extern int g_key_kp_enter;
extern int g_key_mouse_left;
// The binding whose new key or axis the controls page waits for; null when none.
extern KeyBinding* g_capture_binding;

// The drag code: sent for every mouse movement while the left button is held.
constexpr int WIDGET_KEY_DRAG = 16;
constexpr int WIDGET_KEY_BACKSPACE = 8;
constexpr int WIDGET_KEY_DELETE = 127;
constexpr int WIDGET_KEY_SPACE = 32;

// The rows of the three list pages (chooser, Playback Race, Points Series); a null
// label is an empty row.
constexpr int LIST_PAGE_COUNT = 3;
constexpr int LIST_ROWS = 20;
extern Button g_list_rows[LIST_PAGE_COUNT][LIST_ROWS];

// ---- Text forms ----
// Selects the first option equal to text (case-sensitive); 0 and unchanged when none.
int widget_choice_set_text(ChoiceSetting* s, const char* text);
// Reads one "%f" number and stores it clamped; 0 and unchanged when it is no finite number.
int widget_number_set_text(NumberSetting* s, const char* text);
// Copies at most max_length characters; the cursor stays unless the text got shorter.
int widget_text_set_text(TextSetting* s, const char* text);
// The selected option's text ("" when there are no options).
const char* widget_choice_text(const ChoiceSetting* s);
// The value in "%f" form; 0 when it does not fit.
int widget_number_text(const NumberSetting* s, char* out, size_t size);
// "(k)name" for a key, "(lo,hi)name" for an axis; 0 (out empty) when unbound or it does not fit.
int widget_binding_text(const KeyBinding* b, char* out, size_t size);

// ---- Input ----
int widget_mouse_in(const Rect* r);
// Index of the first rect of the null-terminated list that holds the mouse, or -1.
int widget_hit_list(const Rect* const* list);
int widget_button_activated(const Button* b, int key);
// Returns the stepped index before wrapping (-1 or count: the selection wrapped).
int widget_choice_input(ChoiceSetting* s, int key);
void widget_slider_input(NumberSetting* s, int key);
void widget_text_input(TextSetting* s, int key);
void widget_rect_clear(Rect* r);

// ---- The catalogue ----
// New Race
extern ChoiceSetting g_cfg_track;  // options: the tracks' display names, set at start-up
extern ChoiceSetting g_cfg_record;
extern ChoiceSetting g_cfg_skill;
extern NumberSetting g_cfg_minutes;
extern NumberSetting g_cfg_laps;
constexpr int CFG_SLOT_COUNT = 40;
extern ChoiceSetting g_cfg_slot[CFG_SLOT_COUNT];  // "Gate 1".."Gate 40", keys "slot00".."slot39"
// Playback Race
extern ChoiceSetting g_cfg_playback_mode;
// Time Trial
extern NumberSetting g_cfg_ghost_fade_distance;
extern ChoiceSetting g_cfg_time_trial_abort;
// Bike Setup
extern ChoiceSetting g_cfg_bike;
extern TextSetting g_cfg_name;
extern TextSetting g_cfg_number;
extern ChoiceSetting g_cfg_rider_texture;  // options: the variants found at start-up
extern ChoiceSetting g_cfg_head_texture;
extern ChoiceSetting g_cfg_bike_texture;
extern ChoiceSetting g_cfg_wheel_texture;
extern NumberSetting g_cfg_stability;
extern NumberSetting g_cfg_auto_clutch_rpms;
extern NumberSetting g_cfg_brake_torque;
extern NumberSetting g_cfg_rear_brake_torque;
extern NumberSetting g_cfg_max_dab_speed;
extern ChoiceSetting g_cfg_arcade;
extern ChoiceSetting g_cfg_front_brake;
extern ChoiceSetting g_cfg_rear_brake;
extern ChoiceSetting g_cfg_stop_wheelies;
extern ChoiceSetting g_cfg_auto_shift;
extern ChoiceSetting g_cfg_auto_dab;
extern ChoiceSetting g_cfg_sticky_dab;
extern ChoiceSetting g_cfg_reverse_steering;
extern ChoiceSetting g_cfg_lean_indicator;
// Suspension and Gearing
extern NumberSetting g_cfg_fork_compression_adjustment;
extern NumberSetting g_cfg_fork_rebound_adjustment;
extern NumberSetting g_cfg_fork_spring_rate_adjustment;
extern NumberSetting g_cfg_fork_preload_adjustment;
extern NumberSetting g_cfg_fork_oil_level_adjustment;
extern NumberSetting g_cfg_shock_compression_adjustment;
extern NumberSetting g_cfg_shock_rebound_adjustment;
extern NumberSetting g_cfg_shock_spring_rate_adjustment;
extern NumberSetting g_cfg_shock_preload_adjustment;
extern NumberSetting g_cfg_front_sprocket_adjustment;
extern NumberSetting g_cfg_rear_sprocket_adjustment;
extern NumberSetting g_cfg_rider_yspring;
extern NumberSetting g_cfg_rider_ydamping;
extern NumberSetting g_cfg_rider_zspring;
extern NumberSetting g_cfg_rider_zdamping;
extern NumberSetting g_cfg_rider_mass_distribution;
// Advanced Stability Setup
extern NumberSetting g_cfg_leveling;
extern NumberSetting g_cfg_roll_damping;
extern NumberSetting g_cfg_roll_limit_angle;
extern NumberSetting g_cfg_roll_limit_factor;
extern NumberSetting g_cfg_steering_damping;
extern NumberSetting g_cfg_steering_strength;
extern NumberSetting g_cfg_max_steering_force;
extern NumberSetting g_cfg_direct_steering;
extern NumberSetting g_cfg_slow_damping_speed;
extern NumberSetting g_cfg_slow_damping_factor;
extern NumberSetting g_cfg_land_damping_falloff;
extern NumberSetting g_cfg_land_damping_factor;
// Customize Controls
extern KeyBinding g_cfg_throttle_key;
extern KeyBinding g_cfg_front_brake_key;
extern KeyBinding g_cfg_rear_brake_key;
extern KeyBinding g_cfg_left_key;
extern KeyBinding g_cfg_right_key;
extern KeyBinding g_cfg_clutch_key;
extern KeyBinding g_cfg_upshift_key;
extern KeyBinding g_cfg_downshift_key;
extern KeyBinding g_cfg_dab_key;
extern KeyBinding g_cfg_back_up_key;
extern KeyBinding g_cfg_lean_forward_key;
extern KeyBinding g_cfg_lean_backward_key;
extern KeyBinding g_cfg_pause_key;
extern KeyBinding g_cfg_step_key;
extern KeyBinding g_cfg_rewind_key;
extern KeyBinding g_cfg_skip_key;
extern KeyBinding g_cfg_prev_key;
extern KeyBinding g_cfg_next_key;
extern KeyBinding g_cfg_console_key;
extern KeyBinding g_cfg_screenshot_key;
// Graphics/Sound Setup
extern ChoiceSetting g_cfg_video_mode;  // start-up adds the display modes
extern ChoiceSetting g_cfg_hide_rider;
extern ChoiceSetting g_cfg_rigid_camera;
extern NumberSetting g_cfg_fov;
extern NumberSetting g_cfg_first_person_height;
extern NumberSetting g_cfg_first_person_angle;
extern NumberSetting g_cfg_volume;
// Advanced Graphics Setup
extern NumberSetting g_cfg_ground_detail;
extern NumberSetting g_cfg_ground_texture_detail;
extern ChoiceSetting g_cfg_ground_texture_dim;
extern ChoiceSetting g_cfg_ground_mipmaps;
extern ChoiceSetting g_cfg_render_texture;
extern ChoiceSetting g_cfg_use_shader;
extern NumberSetting g_cfg_model_detail;
extern NumberSetting g_cfg_model_texture_detail;
extern NumberSetting g_cfg_roost_density;
extern ChoiceSetting g_cfg_lens_flare;
// Multiplayer
extern TextSetting g_cfg_server_name;
// Console
extern TextSetting g_console_line;
// On no page
extern ChoiceSetting g_cfg_use_fbo;

// The bike models in the order the "Bike" choice shows them.
extern const char* const g_cfg_bike_options[33];
