// Gates, laps, results and penalties (see results.h for what is here yet).
#include "race/results.h"

RaceResult g_results[RACE_SLOTS];
int g_results_count = 0;
