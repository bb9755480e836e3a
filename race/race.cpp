// The race tick and the race clock.
// NOTE: only the tick counter exists yet (the terrain's rut dither reads it); race
// set-up and the tick itself come with the race issue.
#include "race/race.h"

int g_tick = 0;
