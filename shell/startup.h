// Start-up, command-line options and shut-down: the game brought up in its fixed order,
// the option table, the track, demo, graphics-variant and video-mode lists, and the
// orderly shut-down (also on SIGTERM and SIGINT).
#pragma once
#include <cstdio>
#include "core/mem.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/setup.h"

// Initialises ODE (its messages go to the log), creates the world with gravity
// (0, -32, 0) and the contact group (bike/world.h). 1 on success.
int startup_physics_open();
// Destroys the contact group and the world, then closes ODE.
void startup_physics_close();

// Option globals the settings file also holds.
extern int g_xres;        // window size when windowed
extern int g_yres;
extern int g_draw_fps;    // HUD status lines
extern int g_draw_time;
extern int g_draw_ping;

// Server names the player used before, newest first; empty slots are "".
constexpr int SERVER_HISTORY_SLOTS = 16;
constexpr int SERVER_HISTORY_SIZE = 128;
extern char g_server_name_history[SERVER_HISTORY_SLOTS][SERVER_HISTORY_SIZE];

// Further option globals whose readers live in the shell.
extern int g_rotate_lineup;  // --rotate-lineup (the New Race page)
// Set to end the main loop.
extern int g_quit;

// The line-up start-up and the warp restart hand to race_start.
extern int g_lineup[RACE_SLOTS];

// Video modes: "Video Mode"'s options and one size per option ({0, 0} for the first two).
struct DisplaySize {
    int width, height;
};
extern DynArray<const char*> g_video_mode_options;
extern DynArray<DisplaySize> g_display_mode_sizes;
// The "Video Mode" option the window was opened with.
extern int g_video_mode_open;

// The demo list: "demos/....dvdemo" names and their display names.
extern const char** g_demo_paths;
extern const char** g_demo_names;
extern int g_demo_count;

// Pictures loaded at start-up for the HUD (the title picture is the loading screen's,
// g_title_tex in shell/render.h).
extern unsigned g_tach_tex;
extern unsigned g_shifter_tex;
extern unsigned g_pitboard_tex;

// Fixed keys, resolved by name at start-up; -1 until then.
extern int g_key_up;
extern int g_key_down;
extern int g_key_esc;
extern int g_key_pause;
extern int g_key_mouse_right;
extern int g_key_page_up;
extern int g_key_page_down;

// The choice the chooser page is picking for, and its callback for most choices.
extern ChoiceSetting* g_chooser_target;
void chooser_set_index(int index);

// ---- Options ----
// The command line as cmdline_match walks it.
struct CmdlineCursor {
    int remaining;       // arguments left
    char* const* arg;    // the current one
    int ended;           // "--" was seen: no more options
};
// Starts at the second argument (the program name is skipped when there is one).
void cmdline_begin(CmdlineCursor* c, int argc, char* const* argv);
// 1 when the current argument is the option name (the cursor moves past it and its
// value); value NULL for an option without a value. A valued option given last matches
// with a NULL value, which its handler refuses.
int cmdline_match(CmdlineCursor* c, const char* name, const char** value);
// Parses every argument into the option globals and the loop's settings. -1: go on;
// otherwise the exit code (0 after --open-home, 1 after a bad option, a bad option
// argument or a second file name), with its message on standard error.
int startup_parse_options(int argc, char* const* argv);
// The environment variable a server password may come from instead of --password,
// which other users can read on the command line.
constexpr const char* STARTUP_PASSWORD_VARIABLE = "DV_PASSWORD";
// Hooks for the tests of whole network races, never for players: any value but empty or
// "0" lets the auto pilot ride the own rider (g_test_autopilot); a chat line to say once
// in a network race (g_loop.test_chat).
constexpr const char* STARTUP_TEST_AUTOPILOT_VARIABLE = "DV_TEST_AUTOPILOT";
constexpr const char* STARTUP_TEST_CHAT_VARIABLE = "DV_TEST_CHAT";

// ---- Lists ----
void video_modes_list();
// Fills one pair with "default" and every picture of the game data whose file name
// begins with the prefix (normal and specular maps left out); labels are the names
// without prefix and ".png".
void graphics_variants_list(DynArray<const char*>* paths, DynArray<const char*>* labels, const char* prefix);
// Lists one of g_graphics_lists again with the prefix and makes its labels the options
// of the choice, selecting "default".
void graphics_variants_choose(ChoiceSetting* choice, int list, const char* prefix);
// The track list from the file index, sorted by display name; the count (0: none).
int startup_track_list();
// The demo list from the file index, and the Playback page's first rows.
void startup_demo_list();
// The listed track folder equal to name (interned), or NULL: a folder named by a demo
// header or a server is taken only when it is one of the listed tracks.
const char* startup_listed_track(const char* name);

// ---- The sequences ----
// Start-up up to the main loop. 1: run the loop (it may already be told to end); 0: the
// program ends at once with *exit_code.
int startup_begin(int argc, char* const* argv, int* exit_code);
// The orderly shut-down after the loop; the exit code.
int startup_shutdown();
// 1 once SIGTERM or SIGINT arrived (the loop then ends and shut-down runs in order).
int startup_signal_pending();
