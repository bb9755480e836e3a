// The 39-byte bike state record: a bike's pose and controls at one tick, written from a
// simulated bike and applied to a bike driven by records (demos, the network).
// NOTE: only what the multiplayer client calls exists yet, with the least behaviour: the
// encoder writes the frame's position and orientation (and sets bit 0 of byte 18), the
// decoder places the frame body by them. The other bodies, the controls, the crash state,
// the velocity rebuild, the 26-byte form and bike_extrapolate come with the bike state module.
#pragma once
#include <cstdint>

struct Bike;

void bikestate_encode(Bike* bike, uint8_t* buffer);
// version 4 reads the 26-byte form, any other the 39-byte one; interval = ticks since
// the previous record applied to this bike (0: do not rebuild velocities).
void bikestate_decode(Bike* bike, const uint8_t* record, int version, int interval);
// 26 for version 4, 39 for version 5, 0 otherwise.
int bikestate_record_size(int version);
