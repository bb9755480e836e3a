// Crashing and righting: throwing the rider off, the springs that bring him back, the
// righting aid for a slow rider whose bike tipped over, the balancing of joint reactions,
// and the operations that move a whole bike (reset, translate, rotate, enable, disable)
// or keep its velocities across a world step.
#pragma once

struct Bike;

// The crash timer at the moment of a crash; it runs down to 0, when the rider is back on.
constexpr int BIKE_CRASH_TICKS = 512;

// Crash detection: a rider thrown by speed relative to the frame or by impact.
void bike_crash_check(Bike* b);
// The rider comes off: the mount lets go, the feet become point masses where they were
// and the crash timer starts.
void bike_throw_off(Bike* b);
// The rider at the seat with the frame's orientation, the mount attached again.
void bike_seat_rider(Bike* b);
// The springs that pull a crashed rider back to the seat as the timer runs down.
void bike_crash_pose(Bike* b);
// Takes the summed reactions of the six joints off the frame.
void bike_apply_joint_reactions(Bike* b);
// Foot down, lifting and turning for a slow rider whose bike has tipped over.
void bike_righting_aid(Bike* b);
// The point the righting aid turns toward: on the best learnt line ahead, else the
// centre of the next timing gate. section_offset counts sections ahead of the bike's.
void autoline_nearest_point(const Bike* b, float out[3], int section_offset);

// Back to the build pose at rest, everything zeroed, the rider on the seat.
void bike_reset(Bike* b);
void bike_translate(Bike* b, float dx, float dy, float dz);
// Every body turned about the world origin; the bike is expected unrotated (as after
// bike_reset), so its orientation becomes this rotation.
void bike_rotate(Bike* b, float x, float y, float z, float angle);
void bike_disable(Bike* b);
void bike_enable(Bike* b);
void bike_save_velocities(Bike* b);
void bike_restore_velocities(Bike* b);
