// Storage of the race state the bike record reads, and the section count along the
// lap sequence.
#include "bike/race_state.h"
#include "terrain/gates.h"

Bike* g_bikes[RACE_SLOTS];
RaceResult g_results[RACE_SLOTS];
int g_results_count = 0;
int g_finish_lap = 0;
int g_drop_tick = 0;
int g_net_no_arcade = 0;

// Switch points among the lap-sequence entries first .. first + count - 1.
static int switch_points(int first, int count)
{
    int n = 0;
    for (int i = 0; i < count; i++)
        if (g_lap_gates[first + i] < GATE_NO_SECTION) n++;
    return n;
}

int autopilot_segment_of_gate(int index)
{
    if (!g_lap_gates || index <= 0) return 0;
    if (index < g_firstlap_len) return switch_points(0, index);
    // A track whose sequence is the first lap alone has nothing to wrap into.
    if (g_normallap_len <= 0) return g_firstlap_sections;
    int k = index - g_firstlap_len;
    return (k / g_normallap_len) * g_normallap_sections + g_firstlap_sections +
           switch_points(g_firstlap_len, k % g_normallap_len);
}
