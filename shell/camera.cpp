// The cameras.
// NOTE: only the free camera's state and the keyframe list exist yet; the camera module
// replaces this file.
#include "shell/camera.h"
#include <cmath>
#include "core/settings.h"
#include "terrain/deform.h"

float g_freecam_pos[3];
float g_freecam_yaw = 0;
float g_freecam_pitch = 0;
float g_freecam_yaw_rate = 0;
float g_freecam_pitch_rate = 0;
DynArray<CameraKeyframe> g_keyframes;
int g_keycam_enabled = 0;

void camera_keyframe_add()
{
    const float y = g_freecam_yaw / 2, p = g_freecam_pitch / 2;
    CameraKeyframe k = {{g_freecam_pos[0], g_freecam_pos[1], g_freecam_pos[2]},
                        {std::cos(y) * std::sin(p), std::sin(y) * std::cos(p), -std::sin(y) * std::sin(p),
                         std::cos(y) * std::cos(p)},
                        static_cast<float>(g_cfg_fov.value),
                        g_tick};
    size_t at = 0;
    while (at < g_keyframes.count && g_keyframes.items[at].time <= g_tick) at++;
    if (!dyn_push(g_keyframes, k)) return;
    memmove(&g_keyframes.items[at + 1], &g_keyframes.items[at], (g_keyframes.count - 1 - at) * sizeof k);
    g_keyframes.items[at] = k;
}
