// The race tick and the race clock.
// NOTE: only the tick counter (g_tick, in terrain/deform.h, whose rut dither reads it) and
// a least race_tick exist yet; the tick itself comes with the race issue.
#pragma once
#include "terrain/deform.h"

// One tick of 1/128 s of the whole race.
void race_tick();
