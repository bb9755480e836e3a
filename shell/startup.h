// Start-up, command-line options and shut-down.
// NOTE: the start-up and shut-down sequences are not built yet; they are to call
// startup_physics_open and startup_physics_close at their places.
#pragma once

// Initialises ODE (its messages go to the log), creates the world with gravity
// (0, -32, 0) and the contact group (bike/world.h). 1 on success.
int startup_physics_open();
// Destroys the contact group and the world, then closes ODE.
void startup_physics_close();

// The window's size in pixels as of the current frame; the editor maps the mouse with it.
// NOTE: the main loop is to set both at the start of every frame; nothing sets them yet.
extern int g_screen_w;
extern int g_screen_h;
