// The main loop and its clock.
// NOTE: only the clock exists yet; the frame loop itself comes with the game shell.
#include "shell/mainloop.h"

double g_now = 0.0;
double g_physics_dt = 1.0 / 128.0;
