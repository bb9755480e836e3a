// The race's per-slot state that the bike record reads: the bike table, the live order,
// the finishing lap and the server's physics switch. The race modules fill them.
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
// The race server switched arcade physics off ("no_arcade").
extern int g_net_no_arcade;
