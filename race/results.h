// Gates, laps, results and penalties.
// NOTE: only the live standings (RaceResult, g_results, in bike/race_state.h), the
// gate-tick operations the multiplayer client calls, the final-order storage and a
// partial cut-track penalty exist yet; the lap bookkeeping, the standings update, the
// final order with penalties and the results file come with the results module.
#pragma once
#include "bike/race_state.h"

int race_gates_passed(const Bike* bike);
// Grows the bike's gate ticks with -1 up to index + 1 entries and stores tick at index.
void race_set_gate_time(Bike* bike, int index, int tick);
// Back to index gates passed: later ticks forgotten, not finished, not stopped.
void race_rewind_gates(Bike* bike, int index);
void race_update_results();

// The final order with penalties; valid while g_results_final_flag is 1 (same count as
// g_results).
extern RaceResult g_results_final[RACE_SLOTS];
extern int g_results_final_flag;

// The cut-track penalty of one rider in ticks: 0 for a rider who missed no gate.
int race_cut_penalty(Bike* b);
