// The main loop: frames, ticks, controls and view modes.
// NOTE: only the globals other modules read exist yet (the frame's size and spy mode);
// the loop itself, the controls and the view modes come with the game shell.
#pragma once
#include "core/mem.h"

struct VelkAxis;

// The window's size in pixels as the last frame gave it (start-up: the settings' size).
extern int g_screen_w;
extern int g_screen_h;
// Spy mode: the watched rider may be changed while the local one races.
extern int g_spy;
// NOTE: set by the loop's event handling once a page changed during the frame's events;
// the menus ignore every event while it is set.
extern int g_menu_changed;
// Frames by their advance: bin i counts advances below a tick x 2^i, bin 7 the rest.
// NOTE: the loop that fills it comes with the game shell.
extern int g_frame_histogram[8];
// The axes the controls page opened for a binding capture, one per name of the window's
// axis list in its order (NULL entries: not centred or not opened).
// NOTE: the loop that takes the one pushed furthest and closes the rest comes with the
// game shell.
extern DynArray<VelkAxis*> g_capture_axes;
