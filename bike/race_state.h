// The race's per-slot state that the bike record reads: the bike table, the live order,
// the finishing lap, the gate drop and the server's physics switch. The race modules
// fill them.
#pragma once

constexpr int RACE_SLOTS = 160;

struct Bike;

struct RaceResult {
    int slot;
    int gates;  // gates passed
    int time;   // tick of the last crossing, 0 with none
};

// One bike per occupied rider slot, NULL for an empty slot.
extern Bike* g_bikes[RACE_SLOTS];
// The live order, leader first.
extern RaceResult g_results[RACE_SLOTS];
extern int g_results_count;
// The lap that finishes the race; 1000000 while not known (timed races).
extern int g_finish_lap;
// The tick at which the start gates drop.
extern int g_drop_tick;
// The race server switched arcade physics off ("no_arcade").
extern int g_net_no_arcade;

// The racing-line section that a gate-progress index falls in, counted along the race
// (sections past the first normal lap are not folded back into it): the auto-pilot
// switch points (lap references below GATE_NO_SECTION) before that index.
int autopilot_segment_of_gate(int index);
