// A whole bike's collisions with the ground, the track objects and other bikes.
// NOTE: only a least bike_collide_terrain exists yet; the collision module replaces it.
#pragma once

struct Bike;

// Ground contacts of the whole bike (joints in the contact group); non-zero when any
// part touches. A caller that only tests clearance empties the group.
int bike_collide_terrain(Bike* b);
