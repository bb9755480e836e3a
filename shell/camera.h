// The cameras of the view modes.
// NOTE: only the free camera's state and the camera keyframes exist yet (the console aims
// the one and adds and lists the other); the cameras themselves come with the camera
// module.
#pragma once
#include "core/mem.h"

struct CameraKeyframe {
    float pos[3];
    float q[4];  // orientation quaternion x, y, z, w
    float fov;   // degrees
    int time;    // race ticks
};

extern float g_freecam_pos[3];
extern float g_freecam_yaw;         // -pi..pi
extern float g_freecam_pitch;       // -pi/2..pi/2
extern float g_freecam_yaw_rate;    // rad/s
extern float g_freecam_pitch_rate;  // rad/s
extern DynArray<CameraKeyframe> g_keyframes;  // sorted by time
extern int g_keycam_enabled;

// Adds a keyframe at g_tick from the free camera ("addkey"), after any of equal time.
void camera_keyframe_add();
