// A whole bike's collisions.
// NOTE: a placeholder of the least behaviour: no contact is ever found, so callers that
// raise a bike until it is clear stop at once; the collision module replaces this file.
#include "bike/collide.h"

int bike_collide_terrain(Bike*)
{
    return 0;
}
