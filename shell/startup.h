// Start-up, command-line options and shut-down.
#pragma once
#include <ode/ode.h>

struct VelkWindow;
struct VelkAudio;

extern VelkWindow* g_window;  // the open window, or NULL
extern VelkAudio* g_audio;    // the open audio device, or NULL

// The track list: folder names and the parallel display names (interned), as many as
// the "Track" setting has options. NOTE: filled by the start-up sequence once it lands.
extern const char** g_track_dirs;
extern const char** g_track_names;
// --editor: the track editor is active.
extern int g_editor_enabled;

// The physics world: every bike's bodies and joints live in g_ode_world, every contact
// joint of a tick in g_contact_group (emptied after each world step).
// NOTE: the start-up and shut-down sequences are not built yet; they are to call
// startup_physics_open and startup_physics_close at their places.
extern dWorldID g_ode_world;
extern dJointGroupID g_contact_group;
// Initialises ODE (its messages go to the log), creates the world with gravity
// (0, -32, 0) and the contact group. 1 on success.
int startup_physics_open();
// Destroys the contact group and the world, then closes ODE.
void startup_physics_close();
