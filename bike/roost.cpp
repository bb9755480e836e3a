// Thrown-dirt particles.
// NOTE: only the pool and its billboards exist yet (track loading hands them out);
// spraying, the flight step and the ruts come with the thrown-dirt module.
#include "bike/roost.h"

RoostParticle g_roost_pool[ROOST_PARTICLES];
RoostParticle* g_roost_free = nullptr;
RoostParticle* g_roost_active = nullptr;
int g_roost_density = 250;

void roost_assign_billboards(int first)
{
    for (int i = 0; i < ROOST_PARTICLES; i++) g_roost_pool[i].billboard = first + i;
}
