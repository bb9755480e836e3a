// The race tick.
// NOTE: only a least off-course test exists yet; the race issue replaces this file.
#include "race/race.h"

int race_is_off_course(Bike*) { return 0; }
