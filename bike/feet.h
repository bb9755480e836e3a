// The rider's feet: on the pegs or dabbing while he rides, two point masses of their own
// while he is thrown off (falling, stopped by the ground, within leg's reach of the hips).
#pragma once
#include <ode/ode.h>

struct Bike;

// The two foot points (world) and how far each has left its peg (0..1); either weight
// pointer may be null.
void rider_feet_pose(const Bike* b, float left[3], float* left_weight, float right[3], float* right_weight);
// Once per bike step: the foot-down amount decays, and a crashed rider's feet move.
void rider_feet_step(Bike* b);
// Keeps the foot within reach of the body point hip (world); along the leg the foot
// takes the body's velocity there.
void rider_foot_limit(dBodyID body, const float hip[3], float reach, float foot[3], float vel[3]);
// Keeps the foot on the positive side of the plane (point, unit normal), taking the
// body's velocity along the normal where it is pushed back.
void rider_foot_bike(dBodyID body, const float point[3], const float normal[3], float foot[3], float vel[3]);
