// The cameras.
// NOTE: a placeholder of the least behaviour: the rider view from the body's own point
// and axes (with --print-orientation's line), the orbit camera fixed behind the frame
// and the trackside camera at the field's corner; their controls do nothing. The camera
// module replaces this file.
#include "shell/camera.h"
#include <cstdio>
#include "core/settings.h"
#include "race/race.h"
#include "bike/world.h"
#include "shell/render.h"

OrbitCamera g_orbit = {0.0f, 10.0f, 5.0f, {0.0f, 2.52f, 0.52f}};
int g_print_orientation = 0;

namespace {

void view_from(dBodyID body, const float offset[3], int slot)
{
    dVector3 eye;
    dBodyGetRelPointPos(body, offset[0], offset[1], offset[2], eye);
    const dReal* r = dBodyGetRotation(body);  // ODE's 3 x 4, row-major
    float pos[3] = {float(eye[0]), float(eye[1]), float(eye[2])};
    float m[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) m[i * 3 + j] = float(r[i * 4 + j]);
    if (g_print_orientation)
        printf("t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", g_tick * g_physics_dt, pos[0], pos[1],
               pos[2], m[0], m[3], m[6], m[2], m[5], m[8]);
    render_world(pos, m, float(g_cfg_fov.value), slot);
}

}  // namespace

void camera_follow(dBodyID body, int slot)
{
    static const float eye[3] = {0.0f, 0.5f, -0.4f};
    if (body) view_from(body, eye, slot);
}

void camera_orbit(dBodyID frame, int)
{
    float behind[3] = {g_orbit.centre[0], g_orbit.centre[1] + g_orbit.height, g_orbit.centre[2] + g_orbit.distance};
    if (frame) view_from(frame, behind, -1);
}

void camera_orbit_control(const CameraControls&, float) {}

void camera_trackside(int)
{
    static const float pos[3] = {0.0f, 50.0f, 0.0f};
    static const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    render_world(pos, m, float(g_cfg_fov.value), -1);
}

void camera_freecam_control(const CameraControls&, dBodyID, int, float) {}
