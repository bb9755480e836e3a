// The physics world's globals (start-up opens and closes the world itself).
#include "bike/world.h"

dWorldID g_ode_world = nullptr;
dJointGroupID g_contact_group = nullptr;
double g_physics_dt = 1.0 / 128.0;
