// The race tick and the race clock.
// NOTE: only the tick counter exists yet (g_tick, in terrain/deform.h, whose rut dither
// reads it); the tick itself comes with the race issue.
#pragma once
#include "terrain/deform.h"
