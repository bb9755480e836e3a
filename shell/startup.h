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

// Fixed keys, resolved by name at start-up; -1 until then.
extern int g_key_up;
extern int g_key_down;
extern int g_key_mouse_right;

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
