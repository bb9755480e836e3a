// The main loop: frames, ticks, controls and view modes.
// NOTE: only the globals other modules read exist yet (the frame's size and spy mode);
// the loop itself, the controls and the view modes come with the game shell.
#pragma once

// The window's size in pixels as the last frame gave it (start-up: the settings' size).
extern int g_screen_w;
extern int g_screen_h;
// Spy mode: the watched rider may be changed while the local one races.
extern int g_spy;
