// Auto-pilot route planning: which racing line may follow which across a switch point,
// what a line costs for each way of choosing, and the cheapest chains of lines through
// the first lap and round the normal lap.
#pragma once
#include <cstdint>
#include "race/racingline.h"

// A choice entry with no predecessor line.
constexpr int AUTOPILOT_NO_LINE = RACING_LINE_SLOTS;
// The cost of a route that some link does not join.
constexpr int AUTOPILOT_UNLINKED = 100000000;
// Planned routes, one per cost type 0..2, in g_racing_line_aux.
constexpr int AUTOPILOT_PLAN_TYPES = 3;

// One DP step of the choice table: [start line][end line] = best predecessor.
using AutopilotChoice = uint8_t[RACING_LINE_SLOTS][RACING_LINE_SLOTS];
// Route costs: [start line][end line], ticks.
using AutopilotCosts = int[RACING_LINE_SLOTS][RACING_LINE_SLOTS];

// The centre of the circle through three points in the horizontal plane, at p1's
// height; 1000000 times p1->p2 off to the side when they are in line.
void autopilot_circle_centre(double out[3], const LinePoint& p1, const LinePoint& p2, const LinePoint& p3);
// 1 when line b may follow line a: b starts on the arc a closes with (within 2.5 ft,
// its second point within 2 ft of that) and asks for no more than 15 ft/s less speed.
int autopilot_link(const RacingLine* a, const RacingLine* b);
// The cost of a line for a cost type 0..3 (ticks).
int autopilot_line_cost(const RacingLine* line, int type);
// The route DP over sections i0 .. i0 + n - 1 (counted along the race, folded), ending by
// linking into section i0 + n: fills costs and, unless NULL, n - 1 steps of choice.
void autopilot_links(AutopilotChoice* choice, AutopilotCosts costs, int i0, int n, int type);
// Plans one route: per table section the serial of its planned line, 0 for none.
void autopilot_plan(int* plan, int type);
// Plans the three routes into g_racing_line_aux when the track has sections.
void autopilot_plan_all();
