// The cameras of the view modes: the rider's eyes, the orbit camera round the watched
// bike and the trackside camera.
// NOTE: only what the main loop and start-up call exists yet, with the least behaviour;
// the camera module replaces it.
#pragma once
#include <ode/ode.h>

// The orbit camera, kept for the whole run.
struct OrbitCamera {
    float angle;      // radians, -pi..pi
    float distance;
    float height;
    float centre[3];  // in the bike frame's own coordinates (--chase-center)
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
extern int g_print_orientation;

// The rider view from an ODE body; draws the world from it.
void camera_follow(dBodyID body, int slot);
// The orbit camera round a bike frame.
void camera_orbit(dBodyID frame, int watching_local);
// One tick of the orbit controls (another rider watched).
void camera_orbit_control(const CameraControls& c, float dt);
// Mode 4: the keyframes when enabled and present, else the free camera.
void camera_trackside(int tick);
// One tick of the free camera (another rider watched); frame: the watched bike's frame
// body, or 0.
void camera_freecam_control(const CameraControls& c, dBodyID frame, int paused, float dt);
