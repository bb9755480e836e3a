// Racing lines.
// NOTE: a placeholder of the least behaviour (see lines.h): the tables stay as the gate
// reader made them (empty) and nothing is learnt; the racing-line module replaces this file.
#include "race/lines.h"
#include <cstdlib>
#include "terrain/gates.h"

const char* const g_lines_files[LINES_FILE_COUNT] = {"lines_novice", "lines_amateur", "lines_expert"};
int g_lines_index = -1;

void lines_clear_slot(RacingLine* slot)
{
    std::free(slot->points);
    slot->points = nullptr;
    slot->n = 0;
    slot->learnt_time = slot->learnt_pair_time = slot->best_time = slot->best_pair_time = 1000000;
    slot->runs = slot->time_sum = slot->pair_time_sum = slot->failures = 0;
    slot->serial = 0;
}

void lines_clear() {}

int lines_load(int index)
{
    g_lines_index = index;
    return -1;
}

int lines_save(const char*)
{
    return 0;
}

int lines_segments_cross(const LinePoint& a1, const LinePoint& a2, const LinePoint& b1, const LinePoint& b2)
{
    auto side = [&](const LinePoint& p) { return (a2.x - a1.x) * (p.z - a1.z) + (p.x - a1.x) * (a1.z - a2.z); };
    float s1 = side(b1), s2 = side(b2);
    return (s1 < 0.0f) != (s2 < 0.0f);
}

int autopilot_pick_slot(RacingLine*)
{
    return -1;
}

void lines_sample(Bike*) {}
void lines_charge_stop(Bike*) {}
void lines_switch_point(Bike*, int, int) {}
