// Gates, laps, results and penalties.
// NOTE: only the live standings (RaceResult, g_results, in bike/race_state.h) exist yet;
// the lap bookkeeping, the final order, the penalties and the results file come with
// the results module.
#pragma once
#include "bike/race_state.h"
