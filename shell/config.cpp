// The settings file: the 158 entries in the order they are written, the reader that
// hands setup keys to the setup block first, and the binding text form.
#include "shell/config.h"
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/mem.h"
#include "platform/log.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/setup.h"
#include "shell/startup.h"
#include "terrain/track.h"

const char* g_config_track = "rabbithill";

namespace {

constexpr const char* CONFIG_NAME = "@config";
// One line of the file at most; a longer one is taken as several lines.
constexpr int CONFIG_LINE = 1024;
// A history entry one character short of its slot; the reader keeps the last byte free.
constexpr size_t HISTORY_VALUE_MAX = 126;

enum EntryKind { E_INT, E_TRACK, E_CHOICE, E_NUMBER, E_TEXT, E_BINDING, E_SLOTS, E_SETUP, E_HISTORY };

struct Entry {
    const char* key;
    EntryKind kind;
    void* target;  // int, ChoiceSetting, NumberSetting, TextSetting or KeyBinding as kind says
};

// Every entry in the order config_write writes them. The slots, the setup block and the
// history stand for 40, 49 and 16 entries.
const Entry ENTRIES[] = {
    {"xres", E_INT, &g_xres},
    {"yres", E_INT, &g_yres},
    {"draw_fps", E_INT, &g_draw_fps},
    {"draw_time", E_INT, &g_draw_time},
    {"draw_ping", E_INT, &g_draw_ping},
    {"spy", E_INT, &g_spy},
    {"track", E_TRACK, nullptr},
    {"record", E_CHOICE, &g_cfg_record},
    {"skill", E_CHOICE, &g_cfg_skill},
    {"minutes", E_NUMBER, &g_cfg_minutes},
    {"laps", E_NUMBER, &g_cfg_laps},
    {"slot", E_SLOTS, g_cfg_slot},
    {"ghost_fade_distance", E_NUMBER, &g_cfg_ghost_fade_distance},
    {"time_trial_abort", E_CHOICE, &g_cfg_time_trial_abort},
    {"", E_SETUP, nullptr},
    {"video_mode", E_CHOICE, &g_cfg_video_mode},
    {"server_name", E_TEXT, &g_cfg_server_name},
    {"server_name_hist", E_HISTORY, g_server_name_history},
    {"ground_detail", E_NUMBER, &g_cfg_ground_detail},
    {"ground_texture_detail", E_NUMBER, &g_cfg_ground_texture_detail},
    {"ground_texture_dim", E_CHOICE, &g_cfg_ground_texture_dim},
    {"ground_mipmaps", E_CHOICE, &g_cfg_ground_mipmaps},
    {"render_texture", E_CHOICE, &g_cfg_render_texture},
    {"use_shader", E_CHOICE, &g_cfg_use_shader},
    {"roost_density", E_NUMBER, &g_cfg_roost_density},
    {"lens_flare", E_CHOICE, &g_cfg_lens_flare},
    {"hide_rider", E_CHOICE, &g_cfg_hide_rider},
    {"rigid_camera", E_CHOICE, &g_cfg_rigid_camera},
    {"model_detail", E_NUMBER, &g_cfg_model_detail},
    {"model_texture_detail", E_NUMBER, &g_cfg_model_texture_detail},
    {"fov", E_NUMBER, &g_cfg_fov},
    {"first_person_height", E_NUMBER, &g_cfg_first_person_height},
    {"first_person_angle", E_NUMBER, &g_cfg_first_person_angle},
    {"volume", E_NUMBER, &g_cfg_volume},
    {"playback_mode", E_CHOICE, &g_cfg_playback_mode},
    {"billboard_optimize_lookahead", E_INT, &g_billboard_lookahead},
    {"throttle_key", E_BINDING, &g_cfg_throttle_key},
    {"front_brake_key", E_BINDING, &g_cfg_front_brake_key},
    {"rear_brake_key", E_BINDING, &g_cfg_rear_brake_key},
    {"left_key", E_BINDING, &g_cfg_left_key},
    {"right_key", E_BINDING, &g_cfg_right_key},
    {"clutch_key", E_BINDING, &g_cfg_clutch_key},
    {"upshift_key", E_BINDING, &g_cfg_upshift_key},
    {"downshift_key", E_BINDING, &g_cfg_downshift_key},
    {"dab_key", E_BINDING, &g_cfg_dab_key},
    {"back_up_key", E_BINDING, &g_cfg_back_up_key},
    {"lean_forward_key", E_BINDING, &g_cfg_lean_forward_key},
    {"lean_backward_key", E_BINDING, &g_cfg_lean_backward_key},
    {"pause_key", E_BINDING, &g_cfg_pause_key},
    {"step_key", E_BINDING, &g_cfg_step_key},
    {"rewind_key", E_BINDING, &g_cfg_rewind_key},
    {"skip_key", E_BINDING, &g_cfg_skip_key},
    {"prev_key", E_BINDING, &g_cfg_prev_key},
    {"next_key", E_BINDING, &g_cfg_next_key},
    {"console_key", E_BINDING, &g_cfg_console_key},
    {"screenshot_key", E_BINDING, &g_cfg_screenshot_key},
};

// "%d": leading blanks, a sign and digits, anything after ignored; 0 and unchanged
// when there is no number or it does not fit an int.
int read_int(const char* text, int* out)
{
    errno = 0;
    char* end;
    long v = strtol(text, &end, 10);
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    *out = static_cast<int>(v);
    return 1;
}

// The folder of the selected track; what the file named when there is no track list yet,
// so a run without one never loses the player's track.
const char* selected_track()
{
    int i = g_cfg_track.index;
    if (g_track_dirs && i >= 0 && i < g_cfg_track.count && g_track_dirs[i]) return g_track_dirs[i];
    return g_config_track ? g_config_track : "";
}

// The index of "slot%02d" or "server_name_hist%02d" keys: two digits after the stem.
int numbered_key(const char* key, const char* stem, int count)
{
    size_t n = strlen(stem);
    if (strncmp(key, stem, n) != 0) return -1;
    const char* d = key + n;
    if (!isdigit(static_cast<unsigned char>(d[0])) || !isdigit(static_cast<unsigned char>(d[1])) || d[2]) return -1;
    int i = (d[0] - '0') * 10 + (d[1] - '0');
    return i < count ? i : -1;
}

void apply(const Entry& e, const char* value)
{
    switch (e.kind) {
    case E_INT: read_int(value, static_cast<int*>(e.target)); break;
    case E_TRACK: g_config_track = str_intern(value); break;
    case E_CHOICE: widget_choice_set_text(static_cast<ChoiceSetting*>(e.target), value); break;
    case E_NUMBER: widget_number_set_text(static_cast<NumberSetting*>(e.target), value); break;
    case E_TEXT: widget_text_set_text(static_cast<TextSetting*>(e.target), value); break;
    case E_BINDING: binding_parse(static_cast<KeyBinding*>(e.target), value); break;
    default: break;
    }
}

void apply_line(const char* key, const char* value)
{
    if (setup_apply_key(key, value)) return;
    if (strcmp(key, "use_fbo") == 0) {
        // Read but never written: it chooses between the two hardware methods, so whichever
        // of it and render_texture comes later wins.
        widget_choice_set_text(&g_cfg_use_fbo, value);
        widget_choice_set_text(&g_cfg_render_texture, g_cfg_use_fbo.index == 0 ? "Hardware/Copy" : "Hardware/Direct");
        return;
    }
    if (strcmp(key, "ground_texture_distance") == 0) return;  // no longer used; accepted silently
    for (const Entry& e : ENTRIES) {
        if (e.kind == E_SLOTS || e.kind == E_HISTORY || e.kind == E_SETUP) continue;
        if (strcmp(key, e.key) == 0) {
            apply(e, value);
            return;
        }
    }
    int i = numbered_key(key, "slot", CFG_SLOT_COUNT);
    if (i >= 0) {
        widget_choice_set_text(&g_cfg_slot[i], value);
        return;
    }
    i = numbered_key(key, "server_name_hist", SERVER_HISTORY_SLOTS);
    if (i >= 0 && strlen(value) <= HISTORY_VALUE_MAX) memcpy(g_server_name_history[i], value, strlen(value) + 1);
}

int write_entry(Stream* s, const Entry& e)
{
    switch (e.kind) {
    case E_INT: return fs_printf(s, "%s=%d\n", e.key, *static_cast<const int*>(e.target)) >= 0;
    case E_TRACK: return fs_printf(s, "%s=%s\n", e.key, selected_track()) >= 0;
    case E_CHOICE:
        return fs_printf(s, "%s=%s\n", e.key, widget_choice_text(static_cast<const ChoiceSetting*>(e.target))) >= 0;
    case E_NUMBER: return fs_printf(s, "%s=%f\n", e.key, static_cast<const NumberSetting*>(e.target)->value) >= 0;
    case E_TEXT: {
        const TextSetting* t = static_cast<const TextSetting*>(e.target);
        return fs_printf(s, "%s=%s\n", e.key, t->buffer ? t->buffer : "") >= 0;
    }
    case E_BINDING: {
        const KeyBinding* b = static_cast<const KeyBinding*>(e.target);
        if (b->key_name) return fs_printf(s, "%s=(k)%s\n", e.key, b->key_name) >= 0;
        if (b->axis_name) return fs_printf(s, "%s=(%f,%f)%s\n", e.key, b->lo, b->hi, b->axis_name) >= 0;
        return 1;  // unbound: no line
    }
    case E_SLOTS: {
        int ok = 1;
        for (int i = 0; i < CFG_SLOT_COUNT; i++)
            ok &= fs_printf(s, "slot%02d=%s\n", i, widget_choice_text(&g_cfg_slot[i])) >= 0;
        return ok;
    }
    case E_SETUP: return setup_write(s);
    case E_HISTORY: {
        int ok = 1;
        for (int i = 0; i < SERVER_HISTORY_SLOTS; i++) {
            const char* h = g_server_name_history[i];
            ok &= fs_printf(s, "server_name_hist%02d=%.*s\n", i, static_cast<int>(strnlen(h, SERVER_HISTORY_SIZE - 1)), h) >= 0;
        }
        return ok;
    }
    }
    return 0;
}

}  // namespace

int binding_parse(KeyBinding* b, const char* value)
{
    while (isspace(static_cast<unsigned char>(*value))) value++;
    float lo = 0, hi = 0;
    const char* close = value[0] == '(' ? strchr(value, ')') : nullptr;
    const int axis = close && sscanf(value, "(%f,%f)", &lo, &hi) == 2;
    if (axis && !(std::isfinite(lo) && std::isfinite(hi) && lo != hi)) {
        // The controls scale a reading by 1 / (hi - lo): keep what the binding was.
        velk_log("Warning: '%.900s' is no axis range for %s; binding unchanged\n", value, b->label ? b->label : "?");
        return 0;
    }
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = nullptr;
    b->axis = nullptr;
    b->lo = 0;
    b->hi = 1.0f;
    if (axis) {
        b->lo = lo;
        b->hi = hi;
        b->axis_name = str_intern(close + 1);
        return 1;
    }
    b->key_name = str_intern(strncmp(value, "(k)", 3) == 0 ? value + 3 : value);
    return 1;
}

int config_read()
{
    Stream* s = fs_open(CONFIG_NAME, "rb");
    if (!s) return 0;
    char line[CONFIG_LINE];
    while (fs_gets(s, line, sizeof line)) {
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        char* value = eq + 1;
        size_t len = strlen(value);
        while (len > 0 && (value[len - 1] == '\n' || value[len - 1] == '\r')) value[--len] = '\0';
        apply_line(line, value);
    }
    fs_close(s);
    return 1;
}

int config_write()
{
    Stream* s = fs_save_begin(CONFIG_NAME);
    if (!s) {
        velk_log("Warning: can't write %s\n", CONFIG_NAME);
        return 0;
    }
    int ok = 1;
    for (const Entry& e : ENTRIES) ok &= write_entry(s, e);
    if (!fs_save_end(s, CONFIG_NAME, ok)) {
        velk_log("Warning: can't write %s; the old settings are kept\n", CONFIG_NAME);
        return 0;
    }
    return 1;
}
