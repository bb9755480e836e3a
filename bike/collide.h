// A whole bike's collisions: with the ground, with the track objects near it and with
// another bike, and the rules that belong to whole bikes (arcade grip on lean, throwing
// the rider off on a hard hit, the stopped flag, blame between two bikes).
#pragma once
#include <ode/ode.h>
#include "core/mem.h"

struct Bike;
struct Shape;

// Part bits of the results of bike_collide_shape and bike_collide_bikes.
constexpr int BIKE_PART_FRAME = 0x01;
constexpr int BIKE_PART_FRONT_WHEEL = 0x02;
constexpr int BIKE_PART_REAR_WHEEL = 0x04;
constexpr int BIKE_PART_FORK_UPPER = 0x08;
constexpr int BIKE_PART_FORK_LOWER = 0x10;
constexpr int BIKE_PART_SWINGARM = 0x20;
constexpr int BIKE_PART_RIDER = 0x40;
// The front end: the front wheel and the lower fork.
constexpr int BIKE_PART_FRONT_END = BIKE_PART_FRONT_WHEEL | BIKE_PART_FORK_LOWER;

// Scratch lists of the statue candidates near a bike (from the grid cells it covers).
extern DynArray<int> g_statue_query[2];

// Ground contacts of the whole bike (joints in the contact group, rolling resistance);
// non-zero when any part touches. A caller that only tests clearance empties the group.
int bike_collide_terrain(Bike* b);
// For riders that are not simulated here.
int bike_collide_none();
// Every part of the bike against one shape at pose (ps, rs: position and row-major
// rotation); the bits of the bike's parts that touched. front_test_only makes the front
// wheel and the forks test only.
int bike_collide_shape(Bike* b, Shape* s, dBodyID bs, const float ps[3], const float rs[9], int mode, int front_test_only);
// The bike against one object (bs NULL for a static one); a rider hitting it fast is
// thrown off.
int bike_collide_object(Bike* b, Shape* s, dBodyID bs, const float ps[3], const float rs[9]);
// The ground, then every statue in the grid cells within 6 ft of the frame; each statue
// touched is stamped with the tick.
void statue_collide_bike(Bike* b);
// Part against part between two bikes with the blame timers; the bits of b's parts that
// a touched. online: a is the own bike, b a remote one, whose front end only tests
// against a's rear, frame, swingarm and rider.
int bike_collide_bikes(Bike* a, Bike* b, int online);
// bike_collide_bikes(list[i], list[j], 0) for every i < j in that order (the race's
// order: fastest first), the bikes out of each other's reach passed over at once.
void bike_collide_pairs(Bike* const* list, int n);
