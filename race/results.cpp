// Gates, laps and results.
// NOTE: race_update_results does nothing yet and the cut penalty is partial; the results
// module replaces this file.
#include "race/results.h"
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/world.h"

int race_gates_passed(const Bike* bike)
{
    return bike->gate_progress;
}

void race_set_gate_time(Bike* bike, int index, int tick)
{
    while (index >= 0 && bike->gate_ticks.count < static_cast<size_t>(index) + 1)
        if (!dyn_push(bike->gate_ticks, -1)) break;
    if (index >= 0 && static_cast<size_t>(index) < bike->gate_ticks.count) bike->gate_ticks.items[index] = tick;
}

void race_rewind_gates(Bike* bike, int index)
{
    if (index < bike->gate_progress) bike->finished = 0;
    if (index >= 0 && static_cast<size_t>(index) < bike->gate_ticks.count) bike->gate_ticks.count = static_cast<size_t>(index);
    bike->gate_progress = index;
    bike->stopped = 0;
}

void race_update_results() {}

RaceResult g_results_final[RACE_SLOTS];
int g_results_final_flag = 0;

int race_cut_penalty(Bike* b)
{
    // NOTE: the field's mean time over a cut stretch is not computed yet; every cut is
    // measured against the reference used when nobody else rode the stretch (60 s,
    // plus 1 s), so a rider who missed a gate and came through quickly pays.
    const int reference = static_cast<int>(60 / g_physics_dt) + static_cast<int>(1 / g_physics_dt);
    int penalty = 0, prev = 0, missed = 0;
    for (int i = 0; i < b->gate_progress; i++) {
        int t = bike_get_gate_tick(b, i);
        if (t == -1) {
            missed++;
            continue;
        }
        if (missed > 0 && t - prev < reference) penalty += reference - t + prev;
        missed = 0;
        prev = t;
    }
    return penalty;
}
