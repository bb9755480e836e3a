// The ground-working rig: a box-shaped body on eight motorised wheels that carries a
// blade in front and cuts, pushes, fills or smooths the terrain under it, painting the
// worked ground with tile type 0. Nothing in the game creates one; g_rig stays NULL.
#pragma once
#include <ode/ode.h>

struct Terrain;

constexpr int RIG_WHEELS = 8;
constexpr int RIG_CENTRAL = 8;  // index of the central body

// Blade modes.
enum { RIG_CUT_PUSH, RIG_CUT, RIG_FILL, RIG_SMOOTH };

struct GroomerRig {
    dBodyID bodies[RIG_WHEELS + 1];  // wheels in axle pairs (2k left, 2k+1 right), then the central body
    dJointID hinges[RIG_WHEELS];     // hinge k joins the central body and wheel k
    float differential;              // added with opposite signs to the two sides' wheel speeds
    float control;                   // blade control in [-1, 1]: tilts the blade's reach up or down
    float target;                    // for rig_speed_control
    float rate;
    int blade_mode;
};

extern GroomerRig* g_rig;

// Bodies and hinges in g_ode_world; NULL when there is no world or no memory.
GroomerRig* rig_create();
void rig_destroy(GroomerRig* r);
// Back to the start pose at rest, controls to their start values.
void rig_reset(GroomerRig* r);
void rig_move(GroomerRig* r, float dx, float dy, float dz);
// Wheel motor speeds: v less the differential on the left, plus it on the right.
void rig_set_speed(GroomerRig* r, float v);
// Moves the blade control towards keeping the central body's speed at the target.
void rig_speed_control(GroomerRig* r);
// One tick: the wheels' ground contacts and the blade's work on g_terrain.
void rig_step(GroomerRig* r);
dBodyID rig_get_body(GroomerRig* r);
void rig_set_differential(GroomerRig* r, float a);
void rig_set_target(GroomerRig* r, float v);
void rig_set_rate(GroomerRig* r, float v);
void rig_set_blade_mode(GroomerRig* r, int mode);

// Paints one tile with type and gives its neighbours their transitions.
void rig_paint_tiles(Terrain* t, int col, int row, int type);
// The masked corners of one tile take type (the editor's tile painting).
void rig_set_tile(Terrain* t, int col, int row, int type, int mask);
// Deposits amount of dirt at vertex (j, i) (or from its next vertex with skip_first),
// letting it slide down along push's signs wherever it would be steeper than 0.5.
void rig_flatten(Terrain* t, int j, int i, const float push[3], float amount, int skip_first);
