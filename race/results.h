// Gates, laps, results and penalties.
// NOTE: only the live standings record and its globals exist yet; the lap bookkeeping,
// the final order, the penalties and the results file come with the results module.
#pragma once

constexpr int RACE_SLOTS = 160;

struct RaceResult {
    int slot;
    int gates;  // gates passed
    int time;   // tick of the last crossing, 0 with none
};

// The live order, leader first.
extern RaceResult g_results[RACE_SLOTS];
extern int g_results_count;
