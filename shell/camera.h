// The cameras of the view modes: the rider's eyes, the orbit camera round the watched
// bike, and the trackside camera that plays camera keyframes or flies freely; their
// per-tick controls, and the listener velocity the engine sound takes its Doppler from.
#pragma once
#include <ode/ode.h>
#include "core/mem.h"

// The orbit camera, kept for the whole run.
struct OrbitCamera {
    float angle;      // radians, -pi..pi
    float distance;
    float height;
    float centre[3];  // in the bike frame's own coordinates (--chase-center)
};

struct CameraKeyframe {
    float pos[3];
    float q[4];  // orientation quaternion x, y, z, w
    float fov;   // degrees
    int time;    // race ticks
};

// What a camera hands to render_world.
struct CameraView {
    float pos[3];
    float matrix[9];  // row-major; columns right, up, back
    float fov;
    int slot;         // the rider not to be drawn, -1 for none
};

// The control axes the cameras read in a tick.
struct CameraControls {
    float steer;        // -1..1
    float throttle;     // 0..1
    float front_brake;  // 0..1
    float shift;        // -1..1
    float sit_dab;      // -1..1
};

extern OrbitCamera g_orbit;
extern float g_freecam_pos[3];
extern float g_freecam_yaw;         // -pi..pi
extern float g_freecam_pitch;       // -pi/2..pi/2
extern float g_freecam_yaw_rate;    // rad/s
extern float g_freecam_pitch_rate;  // rad/s
extern float g_freecam_speed;       // units/s, -100..100
extern DynArray<CameraKeyframe> g_keyframes;  // sorted by time
extern int g_keycam_enabled;
extern float g_listener_vel[3];
extern int g_print_orientation;

// The rider view from an ODE body (the rider's, or the rig's central body): the eye
// between two body points by "1st Person Height", pitched by "1st Person Angle".
void camera_follow_view(dBodyID body, int slot, CameraView* out);
// Draws the world from it; sets the listener velocity to the body's.
void camera_follow(dBodyID body, int slot);

// The orbit camera round a bike frame; watching the local rider it stands behind the
// heading or the direction of travel ("Rigid 3rd person camera"), else at g_orbit's
// angle, distance and height.
void camera_orbit_view(dBodyID frame, int watching_local, CameraView* out);
void camera_orbit(dBodyID frame, int watching_local);
// One tick of the orbit controls (another rider watched).
void camera_orbit_control(const CameraControls& c, float dt);

// The keyframe camera at a tick; 0 (and nothing written) when there are no keyframes.
int camera_keyframe_view(int tick, CameraView* out);
// Mode 4: the keyframes when enabled and present, else the free camera.
void camera_trackside(int tick);
// One tick of the free camera (another rider watched): turns toward a watched bike
// when sit/dab is held, else by steer and shift; throttle and front brake fly it.
// frame: the watched bike's frame body, or 0.
void camera_freecam_control(const CameraControls& c, dBodyID frame, int paused, float dt);
// Adds a keyframe at g_tick from the free camera ("addkey").
void camera_keyframe_add();
