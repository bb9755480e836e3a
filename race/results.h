// Gates, laps, results and penalties: each bike's crossing ticks turned into laps and lap
// times, the live order, the finish of a timed race, the cut-track penalty, the final
// order and the results file "@results.txt".
#pragma once
#include "bike/race_state.h"

// A lap count not known yet (a timed race before its time runs out).
constexpr int RACE_LAP_UNKNOWN = 1000000;
// Laps a progress index may reach: indexes beyond (they can only come from the network)
// are refused.
constexpr int RACE_MAX_LAPS = 1000;

int race_gates_passed(const Bike* bike);
// Grows the bike's gate ticks with -1 up to index + 1 entries and stores tick at index;
// an index outside the race's progress indexes is refused.
void race_set_gate_time(Bike* bike, int index, int tick);
// Back to index gates passed: later ticks forgotten, not finished, not stopped. An index
// outside the race's progress indexes is refused.
void race_rewind_gates(Bike* bike, int index);
// 1 when index is a progress index the lap sequence can reach (0 without timing gates).
int race_gate_index_valid(int index);

// Laps completed by a progress value (crossings made).
int race_laps_of(int gates);
// 0 without timing gates.
int race_laps_completed(const Bike* bike);
// Seconds of a completed lap (lap < 0: the last one); 0 for a lap not completed or with
// a missing crossing. Lap 1 starts at the gate drop.
float race_lap_time(const Bike* bike, int lap);
// The crossing's place within the lap being ridden.
int race_gate_in_lap(const Bike* bike);
// The fastest completed lap after the first (lap 1 starts from the grid), 0 when none.
int race_best_lap(const Bike* bike);

// For heap_sort: more gates first, then the earlier last crossing, then the lower slot.
int results_cmp(const RaceResult* a, const RaceResult* b);
// Recomputes the live order and, once every rider is done, the final order with the
// penalties and the results file. Nothing once the results are final.
void race_update_results();

// The final order with penalties; valid while g_results_final_flag is 1 (same count as
// g_results).
extern RaceResult g_results_final[RACE_SLOTS];
extern int g_results_final_flag;

// The cut-track penalty of one rider in ticks: 0 for a rider who missed no gate.
int race_cut_penalty(Bike* b);
// Writes the final results in the results file's form to name (through a temporary file);
// 1 on success.
int race_write_results(const char* name);
