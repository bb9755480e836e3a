// The physics world every bike lives in, and the tick it is stepped by.
#pragma once
#include <ode/ode.h>

// Every bike's bodies and joints live in g_ode_world, every contact joint of a tick in
// g_contact_group (emptied after each world step). Start-up creates both.
extern dWorldID g_ode_world;
extern dJointGroupID g_contact_group;

// The simulation tick: every race tick steps the physics by this many seconds.
extern double g_physics_dt;

// An angular motor about one world axis between the body and the static world, for this
// tick only (it lives in g_contact_group).
void world_motor(dBodyID body, const float axis[3], float velocity, float max_force);
