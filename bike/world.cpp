// The physics world's globals (start-up opens and closes the world itself).
#include "bike/world.h"

// Holds the ODE handles shared by the bikes, null until start-up fills them, and builds angular
// motors that last one tick.
dWorldID g_ode_world = nullptr;
dJointGroupID g_contact_group = nullptr;
double g_physics_dt = 1.0 / 128.0;

void world_motor(dBodyID body, const float axis[3], float velocity, float max_force)
{
    dJointID m = dJointCreateAMotor(g_ode_world, g_contact_group);
    dJointAttach(m, body, nullptr);
    dJointSetAMotorMode(m, dAMotorUser);
    dJointSetAMotorNumAxes(m, 1);
    // The first 0 is the axis number; the second fixes the axis in world coordinates.
    dJointSetAMotorAxis(m, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(m, dParamVel, velocity);
    dJointSetAMotorParam(m, dParamFMax, max_force);
}
