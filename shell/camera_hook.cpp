// The free camera's position.
// NOTE: a placeholder: the camera module (shell/camera.cpp) defines g_freecam_pos with the
// rest of the free camera; this file goes when it lands.
#include "shell/camera_hook.h"

float g_freecam_pos[3] = {0.0f, 0.0f, 0.0f};
