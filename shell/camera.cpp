// The listener and camera globals.
// NOTE: the cameras that set them are not built yet.
#include "shell/camera.h"

float g_listener_vel[3] = {0.0f, 0.0f, 0.0f};
float g_camera_matrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
