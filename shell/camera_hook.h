// What race set-up reaches upward in the cameras: the free camera's position, put above
// the watched bike when a race is set up. The camera module owns it.
#pragma once

extern float g_freecam_pos[3];
