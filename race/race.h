// The race tick and the race clock.
// NOTE: only the tick counter (g_tick, in terrain/deform.h, whose rut dither reads it) and
// a least race_tick exist yet; the tick itself comes with the race issue.
#pragma once
#include "terrain/deform.h"

// One tick of 1/128 s of the whole race.
void race_tick();

struct Bike;

// 1 when the rider counts as off the course.
// NOTE: nobody counts as off the course until the race tick's test comes.
int race_is_off_course(Bike* bike);
