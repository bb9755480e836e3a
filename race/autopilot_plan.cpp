// Route planning over the racing-line tables: the link rule, the line costs and the
// dynamic programme that chains lines section by section.
#include "race/autopilot_plan.h"
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "bike/world.h"
#include "core/mem.h"
#include "core/texture.h"
#include "platform/log.h"
#include "race/lines.h"
#include "terrain/gates.h"

namespace {

// Route sums stop growing here, so a route of any length stays within 32 bits
// (line costs themselves stop at AUTOPILOT_UNLINKED).
constexpr int64_t kSumCap = 1000000000;

// What the link rule needs of a line's end: its closing circle and speed.
struct LineEnd {
    int ok;  // at least 3 points
    double cx, cz, r;
    double lo2, hi2;  // squared bounds of the distance of a successor's first point
    float speed;
};

LineEnd line_end(const RacingLine& a)
{
    LineEnd e{};
    if (a.n < 3 || !a.points) return e;
    const LinePoint* p = a.points + a.n - 3;
    double c[3];
    autopilot_circle_centre(c, p[0], p[1], p[2]);
    e.ok = 1;
    e.cx = c[0];
    e.cz = c[2];
    double dx = p[2].x - c[0], dz = p[2].z - c[2];
    e.r = std::sqrt(dx * dx + dz * dz);
    double lo = std::max(e.r - 2.5, 0.0), hi = e.r + 2.5;
    e.lo2 = lo * lo;
    e.hi2 = hi * hi;
    e.speed = std::fabs(p[2].speed);
    return e;
}

int link_ends(const LineEnd& e, const RacingLine& b)
{
    if (!e.ok || b.n < 2 || !b.points) return 0;
    if (e.speed > std::fabs(b.points[0].speed) + 15.0f) return 0;
    // Squared distances first: most pairs fail here without a square root.
    double dx = b.points[0].x - e.cx, dz = b.points[0].z - e.cz;
    double rho2 = dx * dx + dz * dz;
    if (rho2 < e.lo2 || rho2 > e.hi2) return 0;
    double ex = b.points[1].x - e.cx, ez = b.points[1].z - e.cz;
    return std::fabs(std::sqrt(ex * ex + ez * ez) - std::sqrt(rho2)) <= 2.0;
}

int serial_if_tested(const RacingLine* section, int h)
{
    if (h < 0 || h >= RACING_LINE_SLOTS) return 0;
    return section[h].runs >= 5 ? section[h].serial : 0;
}

}  // namespace

void autopilot_circle_centre(double out[3], const LinePoint& p1, const LinePoint& p2, const LinePoint& p3)
{
    double dx = static_cast<double>(p2.x) - p1.x, dz = static_cast<double>(p2.z) - p1.z;
    double mx = (static_cast<double>(p1.x) + p2.x) / 2, mz = (static_cast<double>(p1.z) + p2.z) / 2;
    double hx = (static_cast<double>(p3.x) - p2.x) / 2, hz = (static_cast<double>(p3.z) - p2.z) / 2;
    double q = -dx * hz + dz * hx;
    double t = 1000000.0;
    if (std::fabs(q) > 1e-6) t = ((p2.x + hx) * hx + (p2.z + hz) * hz - (mx * hx + mz * hz)) / q;
    out[0] = mx + t * dz;
    out[1] = p1.y;
    out[2] = mz - t * dx;
}

int autopilot_link(const RacingLine* a, const RacingLine* b)
{
    return link_ends(line_end(*a), *b);
}

int autopilot_line_cost(const RacingLine* line, int type)
{
    int64_t runs = line->runs > 0 ? line->runs : 0;
    int64_t failures = line->failures > 0 ? line->failures : 0;
    if (type == 3) {
        if (runs + failures < 6 || failures <= 4 * runs) {
            if (runs == 0 && failures == 0) return 0;
            // Least tested first: the tester rides what nobody has proven.
            return 1000 * (static_cast<int>(std::bit_width(static_cast<uint64_t>(runs + 4 * failures))) + 4);
        }
        return 100000;
    }
    if (runs < (type == 2 ? 1 : 5)) return 1000000;
    double f = static_cast<double>(failures) / static_cast<double>(runs + failures);
    if (type == 1) f = std::min(f * 8.0 / 7.0, 1.0);
    else if (type == 2) f = std::min(f * 4.0, 1.0);
    double mean = static_cast<double>(line->time_sum > 0 ? line->time_sum : 0) / static_cast<double>(runs);
    double cost = mean + 640.0 * f;
    return cost > AUTOPILOT_UNLINKED ? AUTOPILOT_UNLINKED : static_cast<int>(cost);
}

void autopilot_links(AutopilotChoice* choice, AutopilotCosts costs, int i0, int n, int type)
{
    // For every line b of the next section, the lines of this one that may lead to it.
    static uint8_t from[RACING_LINE_SLOTS][RACING_LINE_SLOTS];
    static int from_count[RACING_LINE_SLOTS];
    for (int i = i0; i < i0 + n; i++) {
        const RacingLine* A = lines_section(i);
        const RacingLine* B = lines_section(i + 1);
        if (!A || !B) return;
        LineEnd ends[RACING_LINE_SLOTS];
        int c[RACING_LINE_SLOTS];
        for (int a = 0; a < RACING_LINE_SLOTS; a++) {
            ends[a] = line_end(A[a]);
            c[a] = autopilot_line_cost(&A[a], type);
        }
        int ended[RACING_LINE_SLOTS], ended_count = 0;
        for (int a = 0; a < RACING_LINE_SLOTS; a++)
            if (ends[a].ok) ended[ended_count++] = a;
        for (int b = 0; b < RACING_LINE_SLOTS; b++) {
            from_count[b] = 0;
            for (int k = 0; k < ended_count; k++)
                if (link_ends(ends[ended[k]], B[b])) from[b][from_count[b]++] = static_cast<uint8_t>(ended[k]);
        }
        if (i == i0) {
            for (int a = 0; a < RACING_LINE_SLOTS; a++)
                for (int b = 0; b < RACING_LINE_SLOTS; b++) costs[a][b] = AUTOPILOT_UNLINKED;
            for (int b = 0; b < RACING_LINE_SLOTS; b++)
                for (int k = 0; k < from_count[b]; k++) costs[from[b][k]][b] = c[from[b][k]];
            continue;
        }
        for (int x = 0; x < RACING_LINE_SLOTS; x++) {
            int next[RACING_LINE_SLOTS];
            for (int b = 0; b < RACING_LINE_SLOTS; b++) {
                int best = AUTOPILOT_NO_LINE;
                int64_t value = AUTOPILOT_UNLINKED;
                // Predecessors are listed in slot order, so the first wins a tie.
                for (int k = 0; k < from_count[b]; k++) {
                    int a = from[b][k];
                    int64_t v = static_cast<int64_t>(c[a]) + costs[x][a];
                    if (best == AUTOPILOT_NO_LINE || v < value) {
                        best = a;
                        value = v;
                    }
                }
                next[b] = static_cast<int>(std::min(value, kSumCap));
                if (choice) choice[i - i0 - 1][x][b] = static_cast<uint8_t>(best);
            }
            std::memcpy(costs[x], next, sizeof next);
        }
    }
}

void autopilot_plan(int* plan, int type)
{
    int first = g_firstlap_sections, normal = g_normallap_sections;
    int sections = lines_section_count();
    if (!sections || first <= 0 || normal <= 0) return;
    // Entries a broken chain does not reach stay 0.
    for (int i = 0; i < sections; i++) plan[i] = 0;
    int steps = std::max(first, normal);
    AutopilotChoice* choice = static_cast<AutopilotChoice*>(xmalloc(static_cast<size_t>(steps) * sizeof(AutopilotChoice)));
    static AutopilotCosts D;

    // The normal lap is a loop: its last section links back into its first.
    autopilot_links(choice, D, first, normal, type);
    int f = 0;
    for (int x = 1; x < RACING_LINE_SLOTS; x++)
        if (D[x][x] < D[f][f]) f = x;
    int normal_cost = D[f][f];
    const RacingLine* loop0 = lines_section(first);
    int e = f, broken = 0;
    for (int i = normal - 1; i >= 1; i--) {
        int h = choice[i - 1][f][e];
        // A step without a predecessor breaks the chain: nothing before it is planned.
        if (h >= AUTOPILOT_NO_LINE) {
            broken = 1;
            break;
        }
        plan[first + i] = serial_if_tested(lines_section(first + i), h);
        e = h;
    }
    if (!broken) plan[first] = serial_if_tested(loop0, f);

    // The first lap must arrive at the loop's line f.
    autopilot_links(choice, D, 0, first, type);
    int w = 0;
    for (int x = 1; x < RACING_LINE_SLOTS; x++)
        if (D[x][f] < D[w][f]) w = x;
    int first_cost = D[w][f];
    e = f;
    broken = 0;
    for (int i = first - 1; i >= 1; i--) {
        int h = choice[i - 1][w][e];
        if (h >= AUTOPILOT_NO_LINE) {
            broken = 1;
            break;
        }
        plan[i] = serial_if_tested(lines_section(i), h);
        e = h;
    }
    if (!broken) plan[0] = serial_if_tested(lines_section(0), w);

    if (g_debug) {
        velk_log("First lap: %f\n", first_cost * g_physics_dt);
        velk_log("Normal lap: %f\n", normal_cost * g_physics_dt);
    }
    std::free(choice);
}

void autopilot_plan_all()
{
    int sections = lines_section_count();
    if (!sections || !g_racing_line_aux) return;
    for (int type = 0; type < AUTOPILOT_PLAN_TYPES; type++) autopilot_plan(g_racing_line_aux + type * sections, type);
}
