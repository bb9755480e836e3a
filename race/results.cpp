// Gates, laps, results and penalties: the final order's storage and the cut penalty.
#include "race/results.h"
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/world.h"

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
