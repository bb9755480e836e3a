// Auto-pilot route planning: the cheapest chains of racing lines through the first lap and
// round the normal lap.
// NOTE: only the planning call of race set-up exists, planning nothing (the tables are
// empty until lines are read); the route-planning module replaces this.
#pragma once

// Plans the three routes into g_racing_line_aux when the track has sections.
void autopilot_plan_all();
