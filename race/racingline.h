// Racing lines: the sampled points a rider's path and the auto pilot's lines are made of,
// and the slot record the timing-gate reader allocates (the tables: race/lines.h).
#pragma once

// One sample of a path: the frame's position, its signed speed (negative when neither
// wheel touched the ground) and its lean angle.
struct LinePoint {
    float x, y, z;
    float speed;  // ft/s
    float lean;   // radians
};
static_assert(sizeof(LinePoint) == 20);

// Recorded lines kept per auto-pilot section.
constexpr int RACING_LINE_SLOTS = 45;
// A pick tick that never was.
constexpr int RACING_LINE_NEVER = -1000000;

// One slot of a section: a recorded line and how robots fared on it (times in ticks).
struct RacingLine {
    LinePoint* points;  // owned, NULL when empty
    int n;              // 0 = empty slot
    int learnt_time;
    int learnt_pair_time;
    int runs;
    int best_time;
    int best_pair_time;
    int time_sum;
    int pair_time_sum;
    int failures;
    int pick_tick;  // RACING_LINE_NEVER when no robot has chosen it
    int serial;
};
