// Race set-up and participants.
// NOTE: only the per-slot bike table and the finishing lap (bike/race_state.h), the rider
// kinds (all "driven by states" until a race is set up) and the bike model aliases exist
// yet; the line-up, the robot roster and race_start come with the race set-up module.
#pragma once
#include <array>
#include "bike/race_state.h"

// Who drives a rider slot.
using RiderKind = int;
constexpr RiderKind RIDER_LOCAL = 0;   // the player on this machine
constexpr RiderKind RIDER_STATES = 1;  // recorded or remote states, or no bike
constexpr RiderKind RIDER_ROBOT = 2;   // the auto pilot

extern std::array<RiderKind, RACE_SLOTS> g_rider_kind;

// Bike models renamed since older setup files, demos and rosters were written:
// {old name, new name}.
constexpr int BIKE_ALIAS_COUNT = 4;
extern const char* const g_bike_aliases[BIKE_ALIAS_COUNT][2];
// The new name of an old model name (exact compare), else the name itself.
const char* race_bike_alias(const char* model);
