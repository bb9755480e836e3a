// The main loop's globals.
// NOTE: the loop itself comes with the game shell; it sets the frame size every frame.
#include "shell/mainloop.h"

int g_screen_w = 640;
int g_screen_h = 480;
int g_spy = 0;
int g_menu_changed = 0;
int g_frame_histogram[8];
DynArray<VelkAxis*> g_capture_axes;
