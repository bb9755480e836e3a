// Gates, laps and results.
// NOTE: race_update_results does nothing yet; the results module replaces this file.
#include "race/results.h"
#include "bike/bike.h"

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
