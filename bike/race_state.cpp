// Storage of the race state the bike record reads.
#include "bike/race_state.h"

Bike* g_bikes[RACE_SLOTS];
RaceResult g_results[RACE_SLOTS];
int g_results_count = 0;
int g_finish_lap = 0;
int g_net_no_arcade = 0;
