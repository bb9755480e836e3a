// Gates, laps, results and penalties.
// NOTE: only the live standings (RaceResult, g_results, in bike/race_state.h), the
// final-order storage and a partial cut-track penalty exist yet; the lap bookkeeping,
// race_update_results, the final order with penalties and the results file come with
// the results module.
#pragma once
#include "bike/race_state.h"

// The final order with penalties; valid while g_results_final_flag is 1 (same count as
// g_results).
extern RaceResult g_results_final[RACE_SLOTS];
extern int g_results_final_flag;

// The cut-track penalty of one rider in ticks: 0 for a rider who missed no gate.
int race_cut_penalty(Bike* b);
