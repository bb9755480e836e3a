// The bike state record: a bike's pose, moving parts, controls, crash state and engine
// speed at one tick in 39 bytes (26 in the older form), as demos and the network carry
// it; the decoder rebuilds all seven bodies and, from two records, their velocities.
#pragma once
#include <cstdint>

struct Bike;

constexpr int BIKESTATE_SIZE = 39;     // demo version 5 and the network
constexpr int BIKESTATE_SIZE_V4 = 26;  // demo version 4
// bikestate_save_floats: seven positions and quaternions, the throttle and the rpm.
constexpr int BIKESTATE_FLOATS = 7 * 7 + 2;

void bikestate_encode(const Bike* b, uint8_t out[BIKESTATE_SIZE]);
// version 4 reads the 26-byte form, anything else the 39-byte one. interval: ticks since
// the record applied before this one; 0 leaves the velocities alone.
void bikestate_decode(Bike* b, const uint8_t* record, int version, int interval);
// 26 for version 4, 39 for version 5, 0 otherwise.
int bikestate_record_size(int version);
// Moves a remote bike on by n ticks of its frame's velocity from its last record, lifted
// out of the ground as one piece when its rear wheel would sink.
void bike_extrapolate(Bike* b, int n);

// A unit quaternion (w, x, y, z) as a row-major rotation matrix.
void quat_to_matrix(const float q[4], float m[9]);
// The rotation (axis times angle) that turned column into column + change about axis.
void rotation_between(const float axis[3], const float column[3], const float change[3], float out[3]);
// The world angular velocity that turns the old orientation into the new one in a tick.
void body_set_velocity_from_poses(const float old_q[4], const float new_q[4], float out[3]);

void bikestate_save_floats(const Bike* b, float out[BIKESTATE_FLOATS]);
void bikestate_restore_floats(Bike* b, const float in[BIKESTATE_FLOATS]);
