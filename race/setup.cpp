// Race set-up and participants (see setup.h for what is here yet).
#include "race/setup.h"

Bike* g_bikes[RACE_SLOTS];
int g_finish_lap = 0;
