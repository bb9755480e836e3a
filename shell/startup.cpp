// Start-up and shut-down of the game: the fixed order the game comes up in, the option
// table, the lists start-up builds, and the orderly way down, also on SIGTERM and SIGINT.
#include "shell/startup.h"
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/gamedata.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/net.h"
#include "core/shader.h"
#include "core/text.h"
#include "core/texture.h"
#include "platform/audio.h"
#include "platform/glcaps.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/series.h"
#include "race/setup.h"
#include "shell/camera.h"
#include "shell/config.h"
#include "shell/hud.h"
#include "shell/mainloop.h"
#include "shell/race_menus.h"
#include "shell/render.h"
#include "shell/sound.h"
#include "terrain/ground_tex.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Brings the game up and takes it down again. Lists of video modes, graphics variants, tracks and
// demos are built from the display and the file list. Settings go over a built-in preset, working
// values are derived from them, and command-line options override those values before the window,
// audio, GL, input and physics open in that order. Steps hand over through globals such as
// g_track_dir, g_window and g_audio, so the order of calls in startup_begin matters. A signal only
// raises a flag, and shut-down releases what depends on the window, audio device or physics world
// before the thing itself.
int g_xres = 640;
int g_yres = 480;
int g_draw_fps = 0;
int g_draw_time = 0;
int g_draw_ping = 1;
char g_server_name_history[SERVER_HISTORY_SLOTS][SERVER_HISTORY_SIZE];
int g_rotate_lineup = 0;
int g_quit = 0;
int g_lineup[RACE_SLOTS];
// Parallel to g_display_mode_sizes: row i of one describes row i of the other, with "Default
// Fullscreen" at 0 and "Windowed" at 1. open_window relies on both facts.
DynArray<const char*> g_video_mode_options;
DynArray<DisplaySize> g_display_mode_sizes;
// The row the window was really opened with, which can differ from the setting when that was out
// of range and open_window fell back to 0.
int g_video_mode_open = 0;
// Parallel to g_demo_names, each with g_demo_count entries and a closing null. startup_demo_list
// owns both arrays and replaces them together; the strings are interned and are not freed with
// them.
const char** g_demo_paths = nullptr;
const char** g_demo_names = nullptr;
int g_demo_count = 0;
unsigned g_tach_tex = 0;
unsigned g_shifter_tex = 0;
unsigned g_pitboard_tex = 0;
// The key codes here hold -1 until resolve_bindings looks their names up, which needs an open
// window.
int g_key_up = -1;
int g_key_down = -1;
int g_key_esc = -1;
int g_key_pause = -1;
int g_key_mouse_right = -1;
int g_key_page_up = -1;
int g_key_page_down = -1;
// The setting that chooser_set_index writes to; null means no choice is being made and the call
// does nothing.
ChoiceSetting* g_chooser_target = nullptr;

namespace {

// The product name: the window's title and the message boxes'.
constexpr const char* PRODUCT = "Dirtvane";
// Start-up waits this many tries, 1/16 s apart (about 10 s), for the window's first frame.
constexpr int FIRST_FRAME_TRIES = 162;
// Samples per second of the recording made through the readback driver. The block size in
// open_audio is derived from it, so the two must change together.
constexpr int AUDIO_RATE = 88320;
// The Playback page's rows in g_list_rows.
constexpr int PLAYBACK_LIST_PAGE = 1;

// Locals of the start-up that the options set.
int s_no_sound = 0;
const char* s_record_audio_path = nullptr;
int s_depth = 16;

// The type is the one the language lets a handler write while the main flow reads it; volatile
// makes startup_signal_pending read it afresh each time.
volatile sig_atomic_t s_signal = 0;

void on_signal(int sig)
{
    // Storing the number is all a handler may do here: logging, freeing or closing the window
    // could interrupt the same work half done in the main flow. The orderly part happens later,
    // outside the handler.
    s_signal = sig;
}

// SIGTERM and SIGINT end the loop, so shut-down runs in order and the settings are kept;
// a second one ends the program at once. SIGPIPE is ignored: a closed --record-video
// reader fails the write, which stops the recording.
void install_signals()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The flag works per signal: the second SIGINT, or the second SIGTERM, meets the default
    // action. SA_RESTART is not set, so a blocking system call may return early with EINTR when
    // the first one arrives.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // SDL would otherwise put handlers of its own in their place when video starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
}

int ends_with(const char* text, size_t len, const char* suffix)
{
    size_t n = strlen(suffix);
    // The length test must come first: for a text shorter than the suffix, text + len - n would
    // point before its start.
    return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// ---------------------------------------------------------------- options

int read_int(const char* v, int* out)
{
    // Reads a leading number and ignores what follows, so "12abc" gives 12. On a null or
    // non-numeric value the target keeps its old contents, which callers use to keep an earlier
    // setting.
    return v && sscanf(v, "%d", out) == 1;
}

int read_float(const char* v, float* out)
{
    return v && sscanf(v, "%f", out) == 1;
}

// startup_parse_options turns these into its own result: OPTION_OK reads on, OPTION_BAD_ARG prints
// a message and returns 1, OPTION_EXIT returns 0 so that the program ends without an error.
enum OptionResult { OPTION_OK, OPTION_BAD_ARG, OPTION_EXIT };

// One row of the command line's table. With has_value 0 the apply function gets null; with 1 it
// gets the value's text, or null when the option was the last argument, so a valued row must test
// for null before using it.
struct Option {
    const char* name;
    int has_value;
    OptionResult (*apply)(const char* value);
};

OptionResult bad_unless(int ok)
{
    return ok ? OPTION_OK : OPTION_BAD_ARG;
}

// Searched from the top for each argument, with the first match applied at once. Options therefore
// act in command-line order, and a later one overrides an earlier one that sets the same global.
// Text values are kept as pointers into argv, not copied.
const Option OPTIONS[] = {
    {"--fugly", 0, [](const char*) { g_flat_shading = 1; return OPTION_OK; }},
    {"--nosound", 0, [](const char*) { s_no_sound = 1; return OPTION_OK; }},
    {"--novertexarrays", 0, [](const char*) { g_no_vertex_arrays = 1; return OPTION_OK; }},
    {"--learn", 0, [](const char*) { g_learn_lines = 1; return OPTION_OK; }},
    {"--nolearn", 0, [](const char*) { g_learn_lines = 0; return OPTION_OK; }},
    {"--nommx", 0,
     [](const char*) {
         if (g_have_mmx) velk_log("Ignoring MMX\n");
         g_have_mmx = 0;
         return OPTION_OK;
     }},
    {"--debug", 0, [](const char*) { g_debug = 1; return OPTION_OK; }},
    {"--super-debug", 0, [](const char*) { g_debug = 2; return OPTION_OK; }},
    {"--practice", 0, [](const char*) { g_practice = 1; return OPTION_OK; }},
    {"--warp", 0, [](const char*) { g_loop.warp = 1; return OPTION_OK; }},
    {"--texture-detail", 1,
     [](const char* v) {
         int d;
         if (!read_int(v, &d)) return OPTION_BAD_ARG;
         // Sets both details, so order counts: "--texture-detail 1 --ground-texture-detail 3" ends
         // with 1 and 3, while the reverse order ends with 1 for both.
         g_texture_detail = g_ground_texture_detail = clampi(d, 0, 4);
         return OPTION_OK;
     }},
    {"--ground-texture-detail", 1,
     [](const char* v) {
         int d;
         if (!read_int(v, &d)) return OPTION_BAD_ARG;
         g_ground_texture_detail = clampi(d, 0, 4);
         return OPTION_OK;
     }},
    {"--roostfrequency", 1,
     [](const char* v) {
         int d;
         if (!read_int(v, &d)) return OPTION_BAD_ARG;
         g_roost_density = clampi(d, 0, 1000);
         return OPTION_OK;
     }},
    {"--erode", 1,
     [](const char* v) {
         float f;
         if (!read_float(v, &f)) return OPTION_BAD_ARG;
         g_erode = clampf(f, 0, 1);
         return OPTION_OK;
     }},
    {"--detail", 1, [](const char* v) { return bad_unless(read_float(v, &g_terrain_detail)); }},
    {"--max-detail-distance", 1,
     [](const char* v) {
         float ignored;
         return bad_unless(read_float(v, &ignored));
     }},
    {"--lod-scale", 1,
     [](const char* v) {
         float f;
         if (!read_float(v, &f)) return OPTION_BAD_ARG;
         g_lod_scale = clampf(f, 0.000001f, 1000000.0f);
         return OPTION_OK;
     }},
    {"--lod-bias", 1, [](const char* v) { return bad_unless(read_float(v, &g_lod_bias)); }},
    {"--lock-fps", 1, [](const char* v) { return bad_unless(read_float(v, &g_loop.lock_fps)); }},
    {"--fake-lag", 1,
     [](const char* v) {
         float ms;
         if (!read_float(v, &ms)) return OPTION_BAD_ARG;
         // Given in milliseconds and kept in seconds, at most one: 250 becomes 0.25, and 5000
         // becomes 1.
         g_fake_lag = clampf(ms * 0.001f, 0, 1);
         return OPTION_OK;
     }},
    {"--fake-loss", 1,
     [](const char* v) {
         int d;
         if (!read_int(v, &d)) return OPTION_BAD_ARG;
         // A percentage by its range; values outside 0 to 100 are pulled to the nearer end instead
         // of being refused.
         g_fake_loss = clampi(d, 0, 100);
         return OPTION_OK;
     }},
    {"--record-audio", 1, [](const char* v) { return bad_unless((s_record_audio_path = v) != nullptr); }},
    {"--record-video", 0, [](const char*) { g_loop.record_video = 1; return OPTION_OK; }},
    {"--rotate-lineup", 1,
     [](const char* v) {
         if (!v) return OPTION_BAD_ARG;
         read_int(v, &g_rotate_lineup);
         return OPTION_OK;
     }},
    {"--editor", 0, [](const char*) { g_editor_enabled = 1; return OPTION_OK; }},
    {"--hidden-pause", 0, [](const char*) { g_loop.show_paused = 0; return OPTION_OK; }},
    {"--hidden-hud", 0, [](const char*) { g_loop.show_hud = 0; return OPTION_OK; }},
    {"--bikes", 1,
     [](const char* v) {
         if (!v) return OPTION_BAD_ARG;
         fputs("--bikes doesn't do anything anymore\n", stderr);
         return OPTION_OK;
     }},
    {"--width", 1,
     [](const char* v) {
         if (!v) return OPTION_BAD_ARG;
         read_int(v, &g_xres);
         return OPTION_OK;
     }},
    {"--height", 1,
     [](const char* v) {
         if (!v) return OPTION_BAD_ARG;
         read_int(v, &g_yres);
         return OPTION_OK;
     }},
    {"--depth", 1, [](const char* v) { return v ? (s_depth = atoi(v), OPTION_OK) : OPTION_BAD_ARG; }},
    {"--draw-fps", 1, [](const char* v) { return v ? (g_draw_fps = atoi(v), OPTION_OK) : OPTION_BAD_ARG; }},
    {"--draw-time", 1, [](const char* v) { return v ? (g_draw_time = atoi(v), OPTION_OK) : OPTION_BAD_ARG; }},
    {"--draw-ping", 1, [](const char* v) { return v ? (g_draw_ping = atoi(v), OPTION_OK) : OPTION_BAD_ARG; }},
    {"--draw-render-stats", 1,
     [](const char* v) { return v ? (g_draw_render_stats = atoi(v), OPTION_OK) : OPTION_BAD_ARG; }},
    {"--accurate-skip", 0, [](const char*) { g_accurate_skip = 1; return OPTION_OK; }},
    {"--track", 1, [](const char* v) { return bad_unless((g_track_dir = v) != nullptr); }},
    {"--connect", 1,
     [](const char* v) {
         if (!v) return OPTION_BAD_ARG;
         // An address may come as a link with the game's scheme in front; the nine characters of
         // "dirtvane:" are skipped, so "dirtvane:host" and "host" give the same address.
         if (strncmp(v, "dirtvane:", 9) == 0) v += 9;
         g_server_address = v;
         return OPTION_OK;
     }},
    {"--password", 1, [](const char* v) { return bad_unless((g_server_password = v) != nullptr); }},
    {"--chase-center", 1,
     [](const char* v) {
         float c[3];
         // Parsed into a local first, so that "0,2.5", which yields two numbers out of three, is
         // refused without having changed part of the camera's centre.
         if (!v || sscanf(v, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return OPTION_BAD_ARG;
         memcpy(g_orbit.centre, c, sizeof c);
         return OPTION_OK;
     }},
    {"--open-home", 0,
     [](const char*) {
         fs_open_home_folder();
         return OPTION_EXIT;
     }},
    {"--glfinish", 0, [](const char*) { g_loop.glfinish = 1; return OPTION_OK; }},
    {"--print-orientation", 0, [](const char*) { g_print_orientation = 1; return OPTION_OK; }},
};
// Adding or removing an option means changing this count too, or the build stops.
static_assert(sizeof OPTIONS / sizeof OPTIONS[0] == 43);

// ---------------------------------------------------------------- lists

// The first line of a track's "desc" file, or NULL when it has none.
const char* track_display_name(const char* folder)
{
    char name[FS_PATH_MAX];
    // A path that does not fit is treated as a missing file; opening a cut-off name could find
    // some other file.
    if (snprintf(name, sizeof name, "@%s/desc", folder) >= static_cast<int>(sizeof name)) return nullptr;
    Stream* s = fs_open(name, "rb");
    if (!s) return nullptr;
    char line[256];
    size_t n = 0;
    // The size test comes before the read and leaves room for the closing zero, so a longer line
    // is cut at 255 characters. A carriage return ends the line as well, which keeps it out of
    // names written with CR LF endings.
    for (int c; n + 1 < sizeof line && (c = fs_getc(s)) != EOF && c != '\r' && c != '\n' && c != 0;)
        line[n++] = static_cast<char>(c);
    line[n] = 0;
    fs_close(s);
    // The line buffer is local, so the name is returned as an interned string that outlives this
    // call.
    return str_intern(line);
}

// Orders two strings without regard to case, in the manner of strcmp: negative, zero or positive.
// "ab" against "abc" reaches 0 against 'c' and gives a negative result, so a shorter name comes
// before its extensions.
int compare_lower(const char* a, const char* b)
{
    for (;; a++, b++) {
        // The cast keeps bytes above 127 from reaching tolower as negative numbers, for which its
        // behaviour is undefined.
        int ca = tolower(static_cast<unsigned char>(*a)), cb = tolower(static_cast<unsigned char>(*b));
        if (ca != cb || !ca) return ca - cb;
    }
}

// ---------------------------------------------------------------- start-up steps

void derive_working_values()
{
    g_terrain_detail = static_cast<float>(0.125 / g_cfg_ground_detail.value);
    // The setting counts upward for more detail and the working value counts downward: a setting
    // of 9 gives 1, and 10 or more gives 0, the finest.
    g_ground_texture_detail = static_cast<int>(std::clamp(10.0 - g_cfg_ground_texture_detail.value, 0.0, 10.0));
    // The choice's row is a power of two above 32: row 0 gives 32, row 1 gives 64 and row 5 gives
    // 1024. The options' order must therefore stay by size, and rows past 5 would add nothing.
    g_ground_texture_size = 32 << std::clamp(g_cfg_ground_texture_dim.index, 0, 5);
    // Above 1 the scale is cubed, so low detail falls off fast while the upper half stays linear.
    // A setting of 50 gives 50 * 0.02 = 1; a setting of 20 gives 1.6, cubed to 4.096; 100 gives 0.
    double scale = std::clamp(100.0 - g_cfg_model_detail.value, 0.0, 100.0) * 0.02;
    g_lod_scale = static_cast<float>(scale > 1 ? scale * scale * scale : scale);
    // Falls from 50 at a setting of 10 to 0 at 30 and stays there. A setting of 20 gives (20 - 10)
    // * 0.05 = 0.5 and so a bias of 25.
    g_lod_bias = static_cast<float>(50 - 50 * std::clamp((g_cfg_model_detail.value - 10) * 0.05, 0.0, 1.0));
    g_texture_detail = static_cast<int>(std::clamp(10.0 - g_cfg_model_texture_detail.value, 0.0, 10.0));
    g_roost_density = static_cast<int>(g_cfg_roost_density.value);
}

// The first of the four graphics presets, Compatibility, for the ten Advanced Graphics settings.
void apply_compatibility_preset()
{
    // startup_begin applies the preset before config_read, so these values serve as defaults for
    // whatever the settings file does not give. Choices are set by their text, which keeps the
    // preset independent of the order of their rows.
    g_cfg_ground_detail.value = 70;
    g_cfg_ground_texture_detail.value = 9;
    widget_choice_set_text(&g_cfg_ground_texture_dim, "64x64");
    widget_choice_set_text(&g_cfg_ground_mipmaps, "Yes");
    widget_choice_set_text(&g_cfg_render_texture, "Software");
    widget_choice_set_text(&g_cfg_use_shader, "Yes");
    g_cfg_model_detail.value = 50;
    g_cfg_model_texture_detail.value = 9;
    g_cfg_roost_density.value = 1000;
    widget_choice_set_text(&g_cfg_lens_flare, "Yes");
}

// Rebuilds the four skin lists. Each rebuild puts its choice back on row 0, so startup_begin calls
// this before config_read; afterwards it would discard the saved choices. The bike list depends on
// the bike chosen at the time of the call.
void list_all_variants()
{
    char bike_prefix[128];
    race_menus_graphics_prefix(widget_choice_text(&g_cfg_bike), bike_prefix, sizeof bike_prefix);
    graphics_variants_choose(&g_cfg_rider_texture, GRAPHICS_RIDING_GEAR, "rider_body-");
    graphics_variants_choose(&g_cfg_head_texture, GRAPHICS_HELMET, "rider_head-");
    graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, bike_prefix);
    graphics_variants_choose(&g_cfg_wheel_texture, GRAPHICS_WHEEL, "wheels-");
}

void select_track()
{
    // The --track name wins over the settings' one. Both are compared with folder names, not with
    // the display names the menu shows. A settings name that is no longer listed leaves the index
    // as it was, without a message.
    const char* name = g_track_dir ? g_track_dir : g_config_track;
    for (int i = 0; name && i < g_cfg_track.count; i++)
        if (strcmp(g_track_dirs[i], name) == 0) {
            g_cfg_track.index = i;
            return;
        }
    // The race then starts on the track "Track" holds; say so rather than switch silently.
    if (g_track_dir) {
        fprintf(stderr, "No track '%s'; racing on %s instead\n", g_track_dir, widget_choice_text(&g_cfg_track));
        velk_log("No track '%s'\n", g_track_dir);
    }
}

// The window: windowed at the settings' size, or full screen at the chosen mode's size.
int open_window()
{
    if (!velk_display_named()) {
        fputs("No display to show the game on: DISPLAY and WAYLAND_DISPLAY are not set (SDL_VIDEODRIVER=offscreen "
              "runs without one)\n", stderr);
        return 0;
    }
    // Rows 0 and 1 are the two fixed entries of video_modes_list. Row 0 passes a size of 0 by 0
    // for the default full screen; later rows pass the size of the mode they name.
    int option = g_cfg_video_mode.index;
    if (option < 0 || option >= static_cast<int>(g_display_mode_sizes.count)) option = 0;
    if (option == 1) {
        // A size below 1 would leave SDL to fail or to pick one of its own.
        g_xres = std::max(g_xres, 1);
        g_yres = std::max(g_yres, 1);
        g_window = velk_window_open(PRODUCT, g_xres, g_yres, s_depth, 0, 16, 0, 0);
    } else {
        const DisplaySize& size = g_display_mode_sizes.items[option];
        g_window = velk_window_open(PRODUCT, size.width, size.height, s_depth + VELK_WINDOW_FULLSCREEN, 0, 16, 0, 0);
    }
    g_video_mode_open = option;
    if (!g_window) {
        fprintf(stderr, "Can't open the window: %s\n", velk_last_error());
        return 0;
    }
    // A window that opened on a fallback driver with no real display would leave the game running
    // unseen, so it is closed again and start-up fails with advice.
    if (velk_window_headless(g_window)) {
        fprintf(stderr, "No display to show the game on (SDL fell back to its '%s' driver); set DISPLAY or "
                        "WAYLAND_DISPLAY, or SDL_VIDEODRIVER=offscreen to run without one\n",
                SDL_GetCurrentVideoDriver());
        velk_window_close(g_window);
        g_window = nullptr;
        return 0;
    }
    return 1;
}

// A recording path takes precedence over --nosound: the readback driver is opened even when both
// are given. With --nosound alone g_audio stays null, and later code must allow for that.
void open_audio()
{
    g_audio = nullptr;
    g_loop.recording_audio = s_record_audio_path != nullptr;
    if (s_record_audio_path) {
        g_loop.record_audio = fs_open(s_record_audio_path, "wb");
        // The race goes on through the readback driver all the same, so the player is told
        // that nothing is being kept.
        if (!g_loop.record_audio)
            msg_printf("Can't open '%.900s' for the audio recording; no sound is recorded", s_record_audio_path);
        // One block covers one physics step, with any fraction of a sample dropped. A step of
        // 1/128 s, for example, would come to exactly 690 samples.
        g_audio = velk_audio_open_readback(g_window, AUDIO_RATE, static_cast<int>(g_physics_dt * AUDIO_RATE));
    } else if (!s_no_sound) {
        g_audio = velk_audio_open(g_window);
    }
}

// Tries for a frame and sleeps 62500 microseconds after each failure, 162 * 0.0625 = 10.125 s in
// all. On success the frame is left open, and the caller must end it with velk_frame_end.
VelkFrame* wait_first_frame()
{
    for (int i = 0; i < FIRST_FRAME_TRIES; i++) {
        if (VelkFrame* f = velk_frame_begin(g_window)) return f;
        long over_s, over_us;
        velk_sleep(0, 62500, &over_s, &over_us);
    }
    return nullptr;
}

// Finds out what GL offers, then lets the settings take capabilities away. The order matters:
// gl_probe sets the g_gl_has_ flags, so switching them off before it would be lost. A setting can
// only withdraw a feature, not add one the driver lacks.
void probe_gl()
{
    gl_probe();
    velk_log("GL_VENDOR: %s\n", g_gl_vendor ? g_gl_vendor : "");
    velk_log("GL_RENDERER: %s\n", g_gl_renderer ? g_gl_renderer : "");
    velk_log("GL_VERSION: %s\n", g_gl_version ? g_gl_version : "");
    velk_log("GL_EXTENSIONS: %s\n", g_gl_extensions ? g_gl_extensions : "");
    if (strcmp(widget_choice_text(&g_cfg_ground_mipmaps), "No") == 0) g_gl_has_generate_mipmap = 0;
    if (strcmp(widget_choice_text(&g_cfg_use_shader), "No") == 0) {
        g_gl_has_vertex_shader = 0;
        g_gl_has_fragment_shader = 0;
    } else if (g_gl_has_fragment_shader) {
        shaders_init();
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    // Pixel rows are tightly packed. With GL's default alignment of 4, a row of five 3-byte pixels
    // would be taken as 16 bytes rather than 15, and each further row would be read or written out
    // of place.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (g_flat_shading) glShadeModel(GL_FLAT);
}

KeyBinding* const ACTION_BINDINGS[] = {&g_cfg_pause_key, &g_cfg_step_key, &g_cfg_rewind_key, &g_cfg_skip_key,
                                       &g_cfg_prev_key,  &g_cfg_next_key, &g_cfg_console_key, &g_cfg_screenshot_key};

// Turns a binding's stored name into what the input code polls. A key name comes first; an axis is
// opened only when there is no key name, and it stays owned by the binding until
// close_binding_axes.
void resolve_binding(KeyBinding* b)
{
    if (b->key_name) velk_key_code(g_window, &b->key_code, b->key_name);
    else if (b->axis_name) b->axis = velk_axis_open(g_window, b->axis_name);
}

void resolve_bindings()
{
    // The table ends at the first row without a binding, so that closing row must survive any
    // change to the controls.
    for (ControlDefault* c = g_loop.controls; c->binding; c++) {
        resolve_binding(c->binding);
        c->value = 0;
    }
    for (KeyBinding* b : ACTION_BINDINGS) resolve_binding(b);
    struct Fixed {
        int* code;
        const char* name;
    };
    const Fixed fixed[] = {{&g_key_up, "up"},
                           {&g_key_down, "down"},
                           {&g_key_left, "left"},
                           {&g_key_right, "right"},
                           {&g_key_enter, "enter"},
                           {&g_key_kp_enter, "keypad enter"},
                           {&g_key_esc, "esc"},
                           {&g_key_pause, "pause"},
                           {&g_key_mouse_left, "cursor-left"},
                           {&g_key_mouse_right, "cursor-right"},
                           {&g_key_page_up, "page up"},
                           {&g_key_page_down, "page down"}};
    for (const Fixed& f : fixed) velk_key_code(g_window, f.code, f.name);
}

void close_binding_axes()
{
    // The same bindings that resolve_bindings went through. Pointers are cleared after closing so
    // that nothing later reads a closed axis; the axes opened while capturing a new binding are
    // held apart and go last.
    for (ControlDefault* c = g_loop.controls; c->binding; c++) {
        velk_axis_close(c->binding->axis);
        c->binding->axis = nullptr;
    }
    for (KeyBinding* b : ACTION_BINDINGS) {
        velk_axis_close(b->axis);
        b->axis = nullptr;
    }
    for (size_t i = 0; i < g_capture_axes.count; i++) velk_axis_close(g_capture_axes.items[i]);
    dyn_free(g_capture_axes);
}

}  // namespace

// ---------------------------------------------------------------- physics world

namespace {

void ode_log(const char* kind, int errnum, const char* msg, va_list ap)
{
    char text[1024];
    // ODE passes a format and its arguments; they are made into text here, cut at 1023 characters,
    // because the log call takes ordinary arguments and not a va_list.
    vsnprintf(text, sizeof text, msg, ap);
    velk_log("ODE %s %d: %s\n", kind, errnum, text);
}

// ODE ends the program itself after an error or a failed internal check; the line in
// the log is what is left to tell why.
void ode_error(int errnum, const char* msg, va_list ap) { ode_log("error", errnum, msg, ap); }
void ode_debug(int errnum, const char* msg, va_list ap) { ode_log("debug", errnum, msg, ap); }
void ode_message(int errnum, const char* msg, va_list ap) { ode_log("message", errnum, msg, ap); }

}  // namespace

// Creates the world and its contact group once; a later call finds g_ode_world set and returns 1
// at once. Returns 0 when ODE cannot start, leaving the world null.
int startup_physics_open()
{
    if (g_ode_world) return 1;
    // The handlers go in before ODE is initialised, so that trouble during initialisation reaches
    // the log as well.
    dSetErrorHandler(ode_error);
    dSetDebugHandler(ode_debug);
    dSetMessageHandler(ode_message);
    if (!dInitODE2(0) || !dAllocateODEDataForThread(dAllocateMaskAll)) {
        velk_log("Can't initialise ODE\n");
        return 0;
    }
    g_ode_world = dWorldCreate();
    dWorldSetGravity(g_ode_world, 0, -32, 0);
    // The bike's joints were tuned against a single-precision ODE, whose default global
    // CFM is 1e-5; the double-precision build would default to 1e-10, making every hinge,
    // slider and stop far stiffer and the solver less well conditioned. Contacts set
    // their own soft CFM, so this touches the joints only.
    dWorldSetCFM(g_ode_world, 1e-5);
    g_contact_group = dJointGroupCreate(0);
    return 1;
}

void startup_physics_close()
{
    // The contact group goes before the world its joints belong to, and the library closes last.
    // Each pointer is tested and cleared, so this can follow startup_shutdown's own release of the
    // group, or run when no world was opened.
    if (g_contact_group) dJointGroupDestroy(g_contact_group);
    g_contact_group = nullptr;
    if (g_ode_world) {
        dWorldDestroy(g_ode_world);
        dCloseODE();
    }
    g_ode_world = nullptr;
}

// ---------------------------------------------------------------- options

void cmdline_begin(CmdlineCursor* c, int argc, char* const* argv)
{
    c->remaining = argc;
    c->arg = argv;
    c->ended = 0;
    if (c->remaining >= 1) {
        c->remaining--;
        c->arg++;
    }
}

// Tests the current argument against one option and consumes it only on a match, so a caller can
// try a whole table in turn. A null value pointer marks a plain flag, which must match exactly.
// Otherwise both "--width 800" and "--width=800" give "800", and a null value reports that none
// followed.
int cmdline_match(CmdlineCursor* c, const char* name, const char** value)
{
    if (c->remaining <= 0 || c->ended) return 0;
    const char* a = *c->arg;
    if (!value) {
        if (strcmp(a, name) != 0) return 0;
        c->remaining--;
        c->arg++;
        return 1;
    }
    // The end marker is consumed during a valued option's test and still returns 0, because no
    // option matched. From then on ended makes each further test fail, leaving the rest to be
    // taken as files.
    if (strcmp(a, "--") == 0) {
        c->ended = 1;
        c->remaining--;
        c->arg++;
        return 0;
    }
    size_t n = strlen(name);
    if (strcmp(a, name) == 0) {
        c->remaining--;
        c->arg++;
        *value = nullptr;
        // The next argument is taken whatever it looks like, so that negative numbers such as
        // "--lod-bias -5" work.
        if (c->remaining > 0) {
            *value = *c->arg;
            c->remaining--;
            c->arg++;
        }
        return 1;
    }
    // The '=' must follow the whole name directly; that keeps one option from matching another
    // that merely begins with the same letters.
    if (strncmp(a, name, n) == 0 && a[n] == '=') {
        *value = a + n + 1;
        c->remaining--;
        c->arg++;
        return 1;
    }
    return 0;
}

// Returns -1 to go on with start-up, 0 to end normally and 1 to end with an error; startup_begin
// passes the last two on as the exit code. Options take effect as they are read, so those before a
// bad one have already been applied.
int startup_parse_options(int argc, char* const* argv)
{
    // The start-up's own locals start afresh; the option globals keep what the settings gave.
    s_no_sound = 0;
    s_record_audio_path = nullptr;
    s_depth = 16;
    g_loop.lock_fps = 0;
    g_loop.warp = 0;
    g_loop.record_video = 0;
    g_loop.show_paused = 1;
    g_loop.show_hud = 1;
    g_loop.glfinish = 0;
    const float centre[3] = {0.0f, 2.52f, 0.52f};
    memcpy(g_orbit.centre, centre, sizeof centre);
    // Read before the arguments, so that --password overrides the environment. An empty variable
    // counts as unset.
    const char* env_password = getenv(STARTUP_PASSWORD_VARIABLE);
    if (env_password && env_password[0]) g_server_password = env_password;
    const char* autopilot = getenv(STARTUP_TEST_AUTOPILOT_VARIABLE);
    // Any text but an empty one or exactly "0" switches this on.
    g_test_autopilot = autopilot && autopilot[0] && strcmp(autopilot, "0") != 0;
    const char* chat = getenv(STARTUP_TEST_CHAT_VARIABLE);
    g_loop.test_chat = chat && chat[0] ? chat : nullptr;

    CmdlineCursor c;
    cmdline_begin(&c, argc, argv);
    int file_given = 0;
    while (c.remaining > 0) {
        const Option* hit = nullptr;
        const char* value = nullptr;
        for (const Option& o : OPTIONS)
            if (cmdline_match(&c, o.name, o.has_value ? &value : nullptr)) {
                hit = &o;
                break;
            }
        if (hit) {
            OptionResult r = hit->apply(value);
            if (r == OPTION_EXIT) return 0;
            if (r == OPTION_BAD_ARG) {
                fprintf(stderr, "Bad arg for %s\n", hit->name);
                return 1;
            }
            continue;
        }
        // A "--" matched by a valued option's test may have ended the arguments.
        if (c.remaining <= 0) break;
        const char* a = *c.arg;
        c.remaining--;
        c.arg++;
        // After "--" a leading dash no longer marks an option, so "-- -run.dvdemo" takes
        // "-run.dvdemo" as the file to play.
        if (a[0] == '-' && !c.ended) {
            fprintf(stderr, "bad option '%s'\n", a);
            return 1;
        }
        if (file_given) {
            fputs("Too many files!\n", stderr);
            return 1;
        }
        file_given = 1;
        g_play_path = a;
    }
    return -1;
}

// ---------------------------------------------------------------- lists

void video_modes_list()
{
    g_video_mode_options.count = 0;
    g_display_mode_sizes.count = 0;
    const char* fixed[] = {"Default Fullscreen", "Windowed"};
    for (const char* f : fixed) {
        if (!dyn_push(g_video_mode_options, f) || !dyn_push(g_display_mode_sizes, DisplaySize{0, 0})) xmalloc_fail();
    }
    const DisplayMode* modes = velk_display_modes();
    // Only modes with the first one's colour depth are listed, so a size offered at several depths
    // does not appear once for each. On an empty list this reads the closing all-zero entry, and
    // the loop below adds nothing.
    int bits = modes[0].bits;
    for (const DisplayMode* m = modes; m->width || m->height || m->bits; m++) {
        if (m->bits != bits) continue;
        char text[32];
        snprintf(text, sizeof text, "%dx%d", m->width, m->height);
        const char* option = str_intern(text);
        if (!option || !dyn_push(g_video_mode_options, option) ||
            !dyn_push(g_display_mode_sizes, DisplaySize{m->width, m->height}))
            xmalloc_fail();
    }
    // Pushing may have moved the array, so the setting's pointer and count are taken again after
    // the last push.
    g_cfg_video_mode.options = g_video_mode_options.items;
    g_cfg_video_mode.count = static_cast<int>(g_video_mode_options.count);
    if (g_cfg_video_mode.index >= g_cfg_video_mode.count) g_cfg_video_mode.index = 0;
}

// Fills two parallel lists with the skins whose file name starts with the prefix. Row 0 is
// "default" with a null path, meaning the built-in look. For the prefix "rider_body-", the file
// "rider_body-red.png" gets the label "red" and its full name after "@" as the path.
void graphics_variants_list(DynArray<const char*>* paths, DynArray<const char*>* labels, const char* prefix)
{
    paths->count = 0;
    labels->count = 0;
    const char* none = nullptr;
    dyn_push(*paths, none);
    dyn_push(*labels, str_intern("default"));
    size_t prefix_len = strlen(prefix);
    for (const char* const* name = fs_list(); name && *name; name++) {
        size_t len = strlen(*name);
        // Normal and specular maps accompany a skin under the same stem; listed, they would show
        // up as skins of their own.
        if (!ends_with(*name, len, ".png") || ends_with(*name, len, "_norm.png") || ends_with(*name, len, "_spec.png"))
            continue;
        const char* slash = strrchr(*name, '/');
        const char* file = slash ? slash + 1 : *name;
        size_t file_len = len - static_cast<size_t>(file - *name);
        // The 4 is the length of ".png". Without the length test a prefix reaching into the
        // extension would make the label's length negative.
        if (strncmp(file, prefix, prefix_len) != 0 || file_len < prefix_len + 4) continue;
        char buf[FS_PATH_MAX];
        if (snprintf(buf, sizeof buf, "@%s", *name) >= static_cast<int>(sizeof buf)) continue;
        const char* path = str_intern(buf);
        snprintf(buf, sizeof buf, "%.*s", static_cast<int>(file_len - prefix_len - 4), file + prefix_len);
        const char* label = str_intern(buf);
        // Both or neither, so labels and paths stay parallel.
        if (!dyn_push(*paths, path)) continue;
        if (!dyn_push(*labels, label)) paths->count--;
    }
}

void graphics_variants_choose(ChoiceSetting* choice, int list, const char* prefix)
{
    if (list < 0 || list >= GRAPHICS_KINDS) return;
    GraphicsList& l = g_graphics_lists[list];
    graphics_variants_list(&l.paths, &l.labels, prefix ? prefix : "");
    // The choice borrows the list's storage, so options and count must be set again after each
    // rebuild, which may move or shorten it. An unknown list number leaves the choice untouched.
    choice->options = l.labels.items;
    choice->count = static_cast<int>(l.labels.count);
    choice->index = 0;
}

// Builds the track list from folders that hold a terrain file, sorted by display name, and returns
// their number. "tracks/hill/terrain.hf.gz" gives the folder "tracks/hill", shown by its desc line
// or, without one, by the folder itself. Calling it again replaces the old arrays.
int startup_track_list()
{
    DynArray<const char*> dirs, names;
    for (const char* const* name = fs_list(); name && *name; name++) {
        size_t len = strlen(*name);
        size_t cut;
        if (ends_with(*name, len, "/terrain.hf")) cut = len - strlen("/terrain.hf");
        else if (ends_with(*name, len, "/terrain.hf.gz")) cut = len - strlen("/terrain.hf.gz");
        else continue;
        char folder[FS_PATH_MAX];
        if (cut >= sizeof folder) continue;
        memcpy(folder, *name, cut);
        folder[cut] = 0;
        const char* dir = str_intern(folder);
        if (!dir) xmalloc_fail();
        // A folder holding both forms of the terrain is still one track.
        int seen = 0;
        // Comparing pointers is enough because interning gives equal strings the same address.
        for (size_t i = 0; i < dirs.count && !seen; i++) seen = dirs.items[i] == dir;
        if (seen) continue;
        const char* display = track_display_name(dir);
        if (!display) display = dir;
        if (!dyn_push(dirs, dir) || !dyn_push(names, display)) xmalloc_fail();
    }
    int n = static_cast<int>(dirs.count);
    // Selection by the smallest name from i on, moved up rather than swapped, so that
    // equal names keep their order.
    for (int i = 0; i < n; i++) {
        int best = i;
        for (int j = i + 1; j < n; j++)
            if (compare_lower(names.items[j], names.items[best]) < 0) best = j;
        const char* d = dirs.items[best];
        const char* m = names.items[best];
        // Moves the entries from i to best - 1 up by one place in both arrays, opening place i for
        // the one just chosen.
        for (int j = best; j > i; j--) {
            dirs.items[j] = dirs.items[j - 1];
            names.items[j] = names.items[j - 1];
        }
        dirs.items[i] = d;
        names.items[i] = m;
    }
    free(g_track_dirs);
    free(g_track_names);
    g_track_dirs = static_cast<const char**>(xmalloc(sizeof(const char*) * (n + 1)));
    g_track_names = static_cast<const char**>(xmalloc(sizeof(const char*) * (n + 1)));
    for (int i = 0; i < n; i++) {
        g_track_dirs[i] = dirs.items[i];
        g_track_names[i] = names.items[i];
        if (g_debug) velk_log("%s -> %s\n", g_track_dirs[i], g_track_names[i]);
    }
    // The closing null lets startup_listed_track walk the folders without a count; it is why n + 1
    // entries are allocated.
    g_track_dirs[n] = g_track_names[n] = nullptr;
    dyn_free(dirs);
    dyn_free(names);
    g_cfg_track.options = g_track_names;
    g_cfg_track.count = n;
    // A rebuilt list can be shorter than the one the index was chosen from.
    if (g_cfg_track.index >= n) g_cfg_track.index = 0;
    return n;
}

void startup_demo_list()
{
    DynArray<const char*> paths, names;
    for (const char* const* name = fs_list(); name && *name; name++) {
        size_t len = strlen(*name);
        if (strncmp(*name, "demos/", 6) != 0 || !ends_with(*name, len, ".dvdemo")) continue;
        // The "demos/" test above guarantees a slash, so this cannot be null.
        const char* slash = strrchr(*name, '/');
        const char* file = slash + 1;
        // The last dot is the one that starts the extension, so "demos/a.b.dvdemo" is shown as
        // "a.b".
        const char* dot = strrchr(*name, '.');
        char display[FS_PATH_MAX];
        if (dot && dot >= file) snprintf(display, sizeof display, "%.*s", static_cast<int>(dot - file), file);
        else snprintf(display, sizeof display, "%s", *name);
        const char* path = str_intern(*name);
        const char* shown = str_intern(display);
        if (!path || !shown || !dyn_push(paths, path) || !dyn_push(names, shown)) xmalloc_fail();
        if (g_debug) velk_log("%s -> %s\n", path, shown);
    }
    free(g_demo_paths);
    free(g_demo_names);
    g_demo_count = static_cast<int>(paths.count);
    g_demo_paths = static_cast<const char**>(xmalloc(sizeof(const char*) * (g_demo_count + 1)));
    g_demo_names = static_cast<const char**>(xmalloc(sizeof(const char*) * (g_demo_count + 1)));
    for (int i = 0; i < g_demo_count; i++) {
        g_demo_paths[i] = paths.items[i];
        g_demo_names[i] = names.items[i];
    }
    g_demo_paths[g_demo_count] = g_demo_names[g_demo_count] = nullptr;
    dyn_free(paths);
    dyn_free(names);
    // Fills the whole page, so rows past the last demo are cleared of labels from an earlier,
    // longer list. Demos beyond LIST_ROWS stay in the arrays but get no row here.
    for (int i = 0; i < LIST_ROWS; i++)
        g_list_rows[PLAYBACK_LIST_PAGE][i].label = i < g_demo_count ? g_demo_names[i] : nullptr;
}

// Gives back the list's own interned string rather than the caller's pointer, so the result stays
// valid when the caller's buffer changes. Null means no such track is listed or no list has been
// built.
const char* startup_listed_track(const char* name)
{
    if (!name || !g_track_dirs) return nullptr;
    for (int i = 0; g_track_dirs[i]; i++)
        if (strcmp(g_track_dirs[i], name) == 0) return g_track_dirs[i];
    return nullptr;
}

void chooser_set_index(int index)
{
    if (g_chooser_target && index >= 0 && index < g_chooser_target->count) g_chooser_target->index = index;
}

// ---------------------------------------------------------------- the sequences

int startup_signal_pending()
{
    return s_signal != 0;
}

// Returns 0 when the game should end at once with *exit_code, and 1 when the caller has something
// to run and later shut down. Failures after the window opens return 1 with g_quit set, because a
// window and perhaps audio then need releasing.
int startup_begin(int argc, char* const* argv, int* exit_code)
{
    *exit_code = 0;
    install_signals();
    memcpy(g_loop.controls, g_control_defaults, sizeof g_loop.controls);
    // Standard output carries the --record-video frames; on this system it is binary already.

    if (!gamedata_check()) {
        velk_message_box("Problem starting Dirtvane", "Can't find game data\n");
        velk_log_close();
        *exit_code = 1;
        return 0;
    }
    memset(g_server_name_history, 0, sizeof g_server_name_history);
    msglog_clear();

    video_modes_list();
    mmx_detect();
    if (!g_have_mmx) velk_log("This CPU does not have MMX!\n");
    setup_apply_stability(static_cast<int>(g_cfg_stability.value));
    apply_compatibility_preset();
    list_all_variants();
    config_read();

    g_track_dir = nullptr;
    g_track_title = nullptr;
    // Shut-down frees any stream that is not null, so the pointers are cleared before the first
    // step that can fail.
    for (EngineSound& s : g_engine_sounds) s.stream = nullptr;
    derive_working_values();
    int parsed = startup_parse_options(argc, argv);
    if (parsed >= 0) {
        velk_log_close();
        *exit_code = parsed;
        return 0;
    }
    // When joining a server, a --track name is dropped, so the block at the end starts no local
    // race.
    if (g_server_address) g_track_dir = nullptr;

    if (startup_track_list() == 0) {
        fputs("No tracks found\n", stderr);
        velk_log_close();
        *exit_code = 1;
        return 0;
    }
    startup_demo_list();
    series_load_all();
    select_track();

    if (!open_window()) {
        velk_log_close();
        *exit_code = 1;
        return 0;
    }
    open_audio();
    g_quit = 0;
    // The frame is held open until velk_frame_end below; the GL probing, fonts and textures are
    // done within it.
    if (!wait_first_frame()) {
        g_quit = 1;
        return 1;
    }
    probe_gl();
    fonts_load();
    g_tach_tex = tex_get("!@tach.png");
    g_shifter_tex = tex_get("!@shifter.png");
    g_pitboard_tex = tex_get("!@pitboard.png");
    g_title_tex = tex_get("!@title.ppm");
    if (!velk_frame_end(g_window)) {
        g_quit = 1;
        return 1;
    }

    g_cursor_axis_x = velk_axis_open(g_window, "cursor-x");
    g_cursor_axis_y = velk_axis_open(g_window, "cursor-y");
    resolve_bindings();
    startup_physics_open();

    if (g_play_path && demo_open_read()) {
        // The recording is opened here only to learn its track. If that track is not listed,
        // g_track_dir becomes null and no race starts.
        g_track_dir = startup_listed_track(g_demo_track);
        demo_close_read();  // race_start opens it again
    }
    for (int i = 0; i < RACE_SLOTS; i++) {
        g_bikes[i] = nullptr;
        g_rider_kind[i] = RIDER_RECORDED;
        g_lineup[i] = LINEUP_DEMO;
    }
    g_results_count = 0;
    if (!g_play_path) g_lineup[0] = LINEUP_ROBOT;
    if (g_track_dir) {
        // Until here the name only says that a race is wanted. Shut-down takes a non-null
        // g_track_dir to mean a loaded track to free, and none is loaded yet, so it is cleared
        // before race_start.
        g_track_dir = nullptr;
        race_start(g_lineup, g_play_path != nullptr, 0, 0, 1000, g_cfg_skill.index);
    }
    g_play_path = nullptr;
    g_menu_page = g_server_address ? -1 : 0;
    g_screen_w = g_xres;
    g_screen_h = g_yres;
    g_loop.view_mode = VIEW_RIDER;
    g_loop.last_frame = mainloop_clock();
    return 1;
}

int startup_shutdown()
{
    if (g_socket != -1) client_leave();
    client_reset();
    series_record_result();
    // Contact joints are attached to the bikes' bodies, so the group goes before the bikes are
    // destroyed. Clearing the pointer makes startup_physics_close skip it.
    if (g_contact_group) dJointGroupDestroy(g_contact_group);
    g_contact_group = nullptr;
    velk_log("Deallocating bikes\n");
    for (int i = 0; i < RACE_SLOTS; i++) {
        // Streams are freed here, while the audio device they play on is still open; it closes
        // further down.
        if (g_engine_sounds[i].stream) velk_sound_free(g_engine_sounds[i].stream);
        g_engine_sounds[i].stream = nullptr;
        if (g_bikes[i]) bike_destroy(g_bikes[i]);
        g_bikes[i] = nullptr;
    }
    g_results_count = 0;
    velk_log("Finished deallocating bikes\n");
    demo_close_read();
    demo_close();
    if (g_track_dir) track_free();
    // Only after the bikes are gone, since their bodies and joints live in this world.
    startup_physics_close();
    velk_axis_close(g_cursor_axis_x);
    velk_axis_close(g_cursor_axis_y);
    g_cursor_axis_x = g_cursor_axis_y = nullptr;
    // Axes were opened through the window, so they are closed while it still exists.
    close_binding_axes();
    if (g_audio) velk_audio_close(g_audio);
    g_audio = nullptr;
    // The recording's file is closed after the audio device that supplies its samples, so the
    // device is gone before its destination is.
    if (g_loop.record_audio) fs_close(g_loop.record_audio);
    g_loop.record_audio = nullptr;
    velk_window_close(g_window);
    g_window = nullptr;
    sound_tables_free();
    config_write();
    velk_log_close();
    udp_shutdown();
    long over_s, over_us;
    velk_sleep(1, 0, &over_s, &over_us);
    return 0;
}
