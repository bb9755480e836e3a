// Auto-pilot route planning.
// NOTE: a placeholder of the least behaviour: nothing is planned; the route-planning
// module replaces this file.
#include "race/autopilot_plan.h"

void autopilot_plan_all() {}
