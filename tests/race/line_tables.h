// Racing-line tables for the line and route-planning tests: the gate globals sized for a
// given number of first-lap and normal-lap sections, every slot empty, and line makers.
#pragma once
#include <cstdlib>
#include <cstring>
#include <vector>
#include "race/lines.h"
#include "terrain/gates.h"

struct LineTables {
    LineTables(int first, int normal)
    {
        gates_free();
        g_firstlap_sections = first;
        g_normallap_sections = normal;
        int sections = first + normal;
        g_racing_lines = static_cast<RacingLine*>(std::calloc(static_cast<size_t>(sections) * RACING_LINE_SLOTS, sizeof(RacingLine)));
        g_racing_line_aux = static_cast<int*>(std::calloc(static_cast<size_t>(sections) * 3, sizeof(int)));
        lines_clear();
        for (int i = 0; i < sections * RACING_LINE_SLOTS; i++) g_racing_lines[i].pick_tick = RACING_LINE_NEVER;
    }
    ~LineTables() { gates_free(); }
    LineTables(const LineTables&) = delete;
    LineTables& operator=(const LineTables&) = delete;

    RacingLine& slot(int section, int i) { return lines_section(section)[i]; }
};

// Gives a slot copies of the points (any old ones freed) and a fresh serial.
inline void put_points(RacingLine& l, const std::vector<LinePoint>& points)
{
    std::free(l.points);
    l.points = nullptr;
    l.n = static_cast<int>(points.size());
    if (!points.empty()) {
        l.points = static_cast<LinePoint*>(std::malloc(points.size() * sizeof(LinePoint)));
        std::memcpy(l.points, points.data(), points.size() * sizeof(LinePoint));
    }
    l.serial = ++g_line_serial;
}

// Points along +x at height 0 every `spacing` feet from x0, lateral position z, speed v.
inline std::vector<LinePoint> straight_points(int count, float x0, float z, float v = 40.0f, float spacing = 5.0f)
{
    std::vector<LinePoint> out;
    for (int i = 0; i < count; i++) out.push_back(LinePoint{x0 + spacing * i, 0.0f, z, v, 0.0f});
    return out;
}
