// The race tick.
// NOTE: a placeholder of the least behaviour: the bikes' ground contacts, one world step
// and the tick counter, and nobody is ever off the course; the collisions between riders, the bike steps, the auto pilot,
// gates, demos and the time trial come with the race tick module, which replaces this.
#include "race/race.h"
#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/race_state.h"
#include "bike/world.h"

void race_tick()
{
    if (!g_ode_world) return;
    for (Bike* b : g_bikes)
        if (b) bike_collide_terrain(b);
    dWorldStep(g_ode_world, g_physics_dt);
    if (g_contact_group) dJointGroupEmpty(g_contact_group);
    g_tick++;
}

int race_is_off_course(Bike*) { return 0; }
