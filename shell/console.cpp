// The console line and chat: history, scrolling, the guard against chat floods, the
// command table (exact and prefix words, tried in table order) and the track
// information file.
#include "shell/console.h"
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/setup.h"
#include "shell/camera.h"
#include "shell/hud.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/setup.h"
#include "shell/sound.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/track.h"

// Feeds each console key through console_input, which edits the line, walks the history or, on
// Enter, passes a copy of the line to console_execute. That sends slash lines through the command
// table and other lines to the chat queue. The result steers the rest: 1 files the line in the
// history and clears it, 0 leaves it for correction. Entry 0 of the history holds the draft, and
// g_console_history_pos must name the entry now shown, since edits are stored back there before
// moving.
char g_console_history[CONSOLE_HISTORY][CONSOLE_HISTORY_SIZE];
int g_console_history_count = 1;
int g_console_history_pos = 0;
int g_console_scroll = 0;
// Long before the run began, so the first chat line of a run is never taken for a flood.
double g_last_chat_time = -1e9;

namespace {

constexpr double PI = 3.14159265358979323846;

// The watched rider's bike, whoever rides it.
Bike* watched_bike()
{
    // A slot outside the race gives null just like an empty slot, so callers test one thing.
    if (g_view_slot < 0 || g_view_slot >= RACE_SLOTS) return nullptr;
    return g_bikes[g_view_slot];
}

// The watched bike when the player rides it here.
Bike* watched_local_bike()
{
    Bike* b = watched_bike();
    return b && g_rider_kind[g_view_slot] == RIDER_LOCAL ? b : nullptr;
}

int cmd_savetrackinfo(const char*)
{
    trackinfo_save();
    return 1;
}

int cmd_renderstats(const char*)
{
    // Switches the lines on and does not toggle; entering the command again starts the maxima
    // afresh.
    g_draw_render_stats = 1;
    hud_reset_render_stats();
    return 1;
}

int cmd_togglespy(const char*)
{
    g_spy = !g_spy;
    msg_print(g_spy ? "Spy mode ON" : "Spy mode OFF");
    return 1;
}

int cmd_bbopt(const char* arg)
{
    // Without a number sscanf leaves the setting alone, so a bare "/bbopt" just reports the
    // current value.
    sscanf(arg, "%d", &g_billboard_lookahead);
    msg_printf("Billboard optimization window is now %d", g_billboard_lookahead);
    return 1;
}

int cmd_pipe(const char* arg)
{
    Bike* b = watched_bike();
    // Returning 0 keeps the typed line in the console, as for an unknown command.
    if (!b) return 0;
    // Missing values keep the defaults of the engine's kind: the four-strokes' long pipe
    // or the two-strokes' expansion chamber.
    const char* cls = bike_get_engine_class(b);
    // An unknown class (null) falls to the two-stroke defaults.
    const bool four_stroke = cls && (strcmp(cls, "250f") == 0 || strcmp(cls, "450f") == 0);
    float length = four_stroke ? 5.0f : 1.75f, spread = four_stroke ? 0.91820717f : 0.3f;
    float gain = four_stroke ? -0.85f : -0.75f;
    int first = 0, last = 15;
    // Reading stops at the first value that doesn't parse, so "/pipe 4" changes the length and
    // keeps the other four defaults.
    sscanf(arg, "%f %f %f %d %d", &length, &spread, &gain, &first, &last);
    // The %f conversion accepts "nan" and "inf", which must not reach the sound set-up.
    if (!std::isfinite(length) || !std::isfinite(spread) || !std::isfinite(gain)) {
        msg_print("Usage: pipe <length> <spread> <gain> <first tap> <last tap>");
        return 1;
    }
    sound_pipe_setup(&g_engine_sounds[g_view_slot].desc, length, spread, gain, first, last);
    msg_print("Pipe updated");
    return 1;
}

int cmd_namedemo(const char* arg)
{
    demo_set_name(arg);
    return 1;
}

int cmd_camangle(const char* arg)
{
    if (!watched_bike()) return 0;
    float yaw, pitch;
    // Both angles are required. A usage error still returns 1, so the bad line moves into the
    // history, where Up brings it back.
    if (sscanf(arg, "%f %f", &yaw, &pitch) != 2 || !std::isfinite(yaw) || !std::isfinite(pitch)) {
        msg_print("Usage: camangle <yaw> <pitch>");
        return 1;
    }
    // Degrees become radians: "/camangle 90 0" gives a yaw of about 1.5708.
    g_freecam_yaw = static_cast<float>(yaw * PI / 180);
    g_freecam_pitch = static_cast<float>(pitch * PI / 180);
    // Any turning still under way would carry the camera off the new aim.
    g_freecam_yaw_rate = g_freecam_pitch_rate = 0;
    msg_print("Camera aimed");
    return 1;
}

int cmd_fov(const char* arg)
{
    msg_print(widget_number_set_text(&g_cfg_fov, arg) ? "fov set" : "Usage: fov <degrees>");
    return 1;
}

int cmd_fpshist(const char*)
{
    char line[256];
    int n = 0;
    for (int i = 0; i < 8; i++) {
        // An entry takes at most 16 characters ("128=", 11 for the number, a space), so eight fit
        // in the buffer with room to spare.
        n += snprintf(line + n, sizeof line - static_cast<size_t>(n), "%d=%d ", 128 >> i, g_frame_histogram[i]);
        // Clearing each counter as it is printed makes the next "/fpshist" report just what came
        // after this one.
        g_frame_histogram[i] = 0;
    }
    msg_print(line);
    return 1;
}

int cmd_forcereload(const char*)
{
    g_force_reload = 1;
    msg_print("Track will be reloaded on next restart");
    return 1;
}

int cmd_readsetup(const char* arg)
{
    msg_print(setup_read(arg) ? "Setup updated" : "Error reading setup");
    g_rider_info_dirty = 1;
    // A watched bike that isn't ridden here is left as it is.
    if (Bike* b = watched_local_bike()) bike_apply_setup(b);
    return 1;
}

int cmd_writesetup(const char* arg)
{
    // A plain name below the setups folder, written whole or not at all; a name too long
    // for the path is refused rather than cut to another file's name.
    msg_print(setup_write_file(arg) ? "Setup written" : "Can't write setup");
    return 1;
}

int cmd_addkey(const char*)
{
    camera_keyframe_add();
    msg_print("Keyframe added");
    return 1;
}

int cmd_listkeys(const char*)
{
    for (size_t i = 0; i < g_keyframes.count; i++) {
        const CameraKeyframe& k = g_keyframes.items[i];
        // The time is stored in ticks and printed in seconds.
        msg_printf("pos = { %.2f, %.2f, %.2f }, rot = { %.2f, %.2f, %.2f, %.2f }, time = %.2f", k.pos[0], k.pos[1],
                   k.pos[2], k.q[0], k.q[1], k.q[2], k.q[3], k.time * g_physics_dt);
    }
    return 1;
}

int cmd_togglekeycam(const char*)
{
    g_keycam_enabled = !g_keycam_enabled;
    msg_print(g_keycam_enabled ? "Keycam mode ON" : "Keycam mode OFF");
    return 1;
}

// A prefix command's argument keeps the space after the word (" 5" for "/pipe 5"), which sscanf
// skips for numbers. An exact command gets an empty argument.
struct Command {
    const char* word;
    int prefix;  // 0: the rest of the line must be the word; 1: the argument follows it
    int (*run)(const char* argument);
};

// Tried in this order: "/fovx" is the fov command with the argument "x".
const Command COMMANDS[] = {
    {"savetrackinfo", 0, cmd_savetrackinfo}, {"renderstats", 0, cmd_renderstats},
    {"togglespy", 0, cmd_togglespy},         {"bbopt", 1, cmd_bbopt},
    {"pipe", 1, cmd_pipe},                   {"namedemo", 1, cmd_namedemo},
    {"camangle", 1, cmd_camangle},           {"fov", 1, cmd_fov},
    {"fpshist", 1, cmd_fpshist},             {"forcereload", 0, cmd_forcereload},
    {"readsetup", 1, cmd_readsetup},         {"writesetup", 1, cmd_writesetup},
    {"addkey", 0, cmd_addkey},               {"listkeys", 0, cmd_listkeys},
    {"togglekeycam", 0, cmd_togglekeycam},
};

int run_command(const char* rest)
{
    // The first match ends the search, so a prefix word placed before a longer word that begins
    // with it would hide that one. The handler's own result is passed on, and a 0 from it looks
    // the same as no match.
    for (const Command& c : COMMANDS) {
        size_t n = strlen(c.word);
        if (c.prefix ? strncmp(rest, c.word, n) == 0 : strcmp(rest, c.word) == 0) return c.run(rest + n);
    }
    return 0;
}

int chat(const char* line)
{
    // A refused attempt doesn't restart the wait: after a line at 10.0 s, one at 11 s is refused
    // and one at 12.1 s goes through.
    if (g_now - g_last_chat_time <= CONSOLE_CHAT_GUARD) {
        msg_print("No one likes a spammer");
        return 0;
    }
    // An attempt while offline counts for the guard too.
    g_last_chat_time = g_now;
    if (g_socket == -1) {
        msg_print("Not connected to server");
        // Counts as used, so the unsent line goes into the history and can be recalled once
        // connected.
        return 1;
    }
    // Longer text is cut to the limit; the length doesn't include the terminating zero.
    int length = static_cast<int>(std::min(strlen(line), static_cast<size_t>(CLIENT_CHAT_MAX)));
    client_queue_reliable(NET_MSG_CHAT, line, length);
    return 1;
}

// The line and its cursor take the text of a history entry, the cursor at its end.
void show_entry(int pos)
{
    widget_text_set_text(&g_console_line, g_console_history[pos]);
    // Measured on the buffer and not on the entry, so the cursor fits whatever text the line
    // really holds.
    g_console_line.cursor = static_cast<int>(strlen(g_console_line.buffer));
}

void keep_entry(int pos)
{
    snprintf(g_console_history[pos], CONSOLE_HISTORY_SIZE, "%s", g_console_line.buffer);
}

}  // namespace

int console_execute(const char* line)
{
    if (!line) return 0;
    if (line[0] == '/' || line[0] == '\\') return run_command(line + 1);
    return chat(line);
}

void console_input(int key)
{
    TextSetting& l = g_console_line;
    if (key == g_key_enter || key == g_key_kp_enter) {
        char line[CONSOLE_HISTORY_SIZE];
        // The copy has exactly the size of a history entry, which the memcpy below relies on. Text
        // beyond 119 characters is dropped before the line runs, so the history shows what was
        // executed.
        snprintf(line, sizeof line, "%s", l.buffer);
        // A refused line changes nothing here: text, cursor and history position stay for another
        // try.
        if (!console_execute(line)) return;
        // The count includes the draft, so the first line entered makes it 2; at 100 it stops
        // growing and the oldest line falls out.
        const int count = std::min(g_console_history_count + 1, CONSOLE_HISTORY);
        g_console_history_count = count;
        memcpy(g_console_history[0], line, sizeof line);
        // Copies from the far end down, so each entry is read before it is overwritten: with a
        // count of 3, entry 1 goes to 2, then 0 to 1. Entry 0 is then emptied as the new draft.
        for (int i = count - 1; i >= 1; i--) memcpy(g_console_history[i], g_console_history[i - 1], CONSOLE_HISTORY_SIZE);
        g_console_history[0][0] = '\0';
        g_console_history_pos = 0;
        widget_text_set_text(&l, "");
        l.cursor = 0;
        return;
    }
    if (key == g_key_up || key == g_key_down) {
        // Saved before moving, so a half-typed draft survives a look at older lines. Changes made
        // to an older entry are kept in the history too.
        keep_entry(g_console_history_pos);
        if (key == g_key_up)
            g_console_history_pos = std::min(g_console_history_pos + 1, g_console_history_count - 1);
        else
            g_console_history_pos = std::max(g_console_history_pos - 1, 0);
        show_entry(g_console_history_pos);
        return;
    }
    if (key == g_key_page_up) {
        g_console_scroll = std::min(g_console_scroll + 1, CONSOLE_SCROLL_MAX);
        return;
    }
    if (key == g_key_page_down) {
        g_console_scroll = std::max(g_console_scroll - 1, 0);
        return;
    }
    widget_text_input(&l, key);
}

void trackinfo_save()
{
    if (!g_track_dir) return;
    char name[FS_PATH_MAX];
    // snprintf returns the length it needed, so a result of the buffer size or more means a cut
    // name, which would be another file's.
    if (snprintf(name, sizeof name, "@%s.trackinfo", g_track_dir) >= static_cast<int>(sizeof name)) {
        msg_printf("Can't write %.900s.trackinfo", g_track_dir);
        return;
    }
    // The folder name stands in when the track list is absent or doesn't hold this track.
    const char* longname = g_track_dir;
    for (int i = 0; g_track_dirs && g_track_names && i < g_cfg_track.count; i++)
        if (g_track_dirs[i] && g_track_names[i] && strcmp(g_track_dirs[i], g_track_dir) == 0) {
            longname = g_track_names[i];
            break;
        }
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_printf("Can't write %.900s.trackinfo", g_track_dir);
        return;
    }
    // After the first failed write the rest are skipped, and ok carries the failure to
    // fs_save_end, which is called either way to finish the save.
    int ok = fs_printf(s, "dir=%s\n", g_track_dir) >= 0;
    ok = ok && fs_printf(s, "longname=%s\n", longname) >= 0;
    ok = ok && fs_printf(s, "firstlap=%d\n", g_firstlap_len) >= 0;
    ok = ok && fs_printf(s, "normallap=%d\n", g_normallap_len) >= 0;
    ok = ok && fs_printf(s, "gatecount=%d\n", g_start_count) >= 0;
    ok = ok && fs_printf(s, "hash=") >= 0;
    // Two hex digits a byte, with leading zeros, keep the hash at a fixed length.
    for (int i = 0; i < TRACK_DIGEST_BYTES && ok; i++) ok = fs_printf(s, "%02x", g_track_digest[i]) >= 0;
    ok = ok && fs_printf(s, "\n") >= 0;
    if (fs_save_end(s, name, ok))
        msg_printf("Track info saved to %.900s.trackinfo", g_track_dir);
    else
        msg_printf("Can't write %.900s.trackinfo", g_track_dir);
}
