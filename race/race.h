// The race tick and the race clock.
// NOTE: only the tick counter (g_tick, in terrain/deform.h, whose rut dither reads it)
// and a least off-course test exist yet; the tick itself comes with the race issue.
#pragma once
#include "terrain/deform.h"

struct Bike;

// 1 when the rider counts as off the course.
// NOTE: nobody counts as off the course until the race tick's test comes.
int race_is_off_course(Bike* bike);
