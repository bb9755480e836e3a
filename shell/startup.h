// Start-up, command-line options and shut-down.
// NOTE: the start-up and shut-down sequences are not built yet; they are to call
// startup_physics_open and startup_physics_close at their places, fill the graphics
// variant lists at start-up and parse the options into the globals below.
#pragma once
#include "core/mem.h"
#include "core/settings.h"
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

// NOTE: the globals below are what the menus read and write; the start-up sequence and the
// options fill them (the line-up, the video modes with the size of each option, the demo
// list, the fixed menu keys resolved by name) and the main loop ends when g_quit is set.
extern int g_quit;
extern int g_lineup[RACE_SLOTS];          // LineupCode per slot, handed to race_start
extern int g_rotate_lineup;               // --rotate-lineup: places the New Race line-up moves on
extern int g_video_mode_open;             // the "Video Mode" option the window is in
// One size per "Video Mode" option ({0, 0} for the first two).
struct DisplaySize {
    int width, height;
};
extern DynArray<DisplaySize> g_display_mode_sizes;
// The demos found at start-up: "demos/....dvdemo" names and their display names.
extern const char** g_demo_paths;
extern const char** g_demo_names;
extern int g_demo_count;
// Fixed keys the menus and the console read; -1 (no code) until resolved.
extern int g_key_up;
extern int g_key_esc;
extern int g_key_down;
extern int g_key_page_up;
extern int g_key_page_down;

// The choice the chooser page is picking for, and its callback for most choices: the
// picked option becomes the choice's.
extern ChoiceSetting* g_chooser_target;
void chooser_set_index(int index);

// Server names the player used before, newest first; empty slots are "".
constexpr int SERVER_HISTORY_SLOTS = 16;
constexpr int SERVER_HISTORY_SIZE = 128;
extern char g_server_name_history[SERVER_HISTORY_SLOTS][SERVER_HISTORY_SIZE];


// Fills one pair with "default" and every picture of the game data whose file name
// begins with the prefix (normal and specular maps left out); labels are the names
// without prefix and ".png".
void graphics_variants_list(DynArray<const char*>* paths, DynArray<const char*>* labels, const char* prefix);
// Lists one of g_graphics_lists again with the prefix and makes its labels the options
// of the choice, selecting "default".
void graphics_variants_choose(ChoiceSetting* choice, int list, const char* prefix);
