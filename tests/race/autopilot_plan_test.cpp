// Route planning: the end circle of a line, the link rule's bounds, the four cost types,
// the route DP against a brute-force search, and the planned routes.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <vector>
#include "line_tables.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"

namespace {

TEST(CircleCentre, EquidistantFromTheThreePointsAtTheFirstPointsHeight)
{
    double c[3];
    autopilot_circle_centre(c, {15, 7, 20, 0, 0}, {10, 0, 25, 0, 0}, {5, 3, 20, 0, 0});
    EXPECT_NEAR(c[0], 10.0, 1e-9);
    EXPECT_NEAR(c[1], 7.0, 1e-9);
    EXPECT_NEAR(c[2], 20.0, 1e-9);

    std::mt19937 rng(5);
    std::uniform_real_distribution<float> coord(-500.0f, 500.0f);
    for (int i = 0; i < 50; i++) {
        LinePoint p[3];
        for (auto& q : p) q = {coord(rng), 0, coord(rng), 0, 0};
        autopilot_circle_centre(c, p[0], p[1], p[2]);
        double r[3];
        for (int k = 0; k < 3; k++) r[k] = std::hypot(p[k].x - c[0], p[k].z - c[2]);
        if (r[0] > 1e5) continue;  // nearly in line
        EXPECT_NEAR(r[1], r[0], 1e-6 * r[0] + 1e-6);
        EXPECT_NEAR(r[2], r[0], 1e-6 * r[0] + 1e-6);
    }
}

TEST(CircleCentre, PointsInLinePutItFarOffToTheSide)
{
    double c[3];
    autopilot_circle_centre(c, {0, 0, 0, 0, 0}, {5, 0, 0, 0, 0}, {10, 0, 0, 0, 0});
    // 1000000 times the first step (5 ft along x), turned a quarter to the side.
    EXPECT_DOUBLE_EQ(c[0], 2.5);
    EXPECT_DOUBLE_EQ(c[2], -5000000.0);
}

// Points on a circle of radius r about the origin at the given angles (radians) and radial offsets.
std::vector<LinePoint> on_circle(float r, const std::vector<float>& angles, const std::vector<float>& offsets, float speed)
{
    std::vector<LinePoint> out;
    for (size_t i = 0; i < angles.size(); i++) {
        float rr = r + (i < offsets.size() ? offsets[i] : 0.0f);
        out.push_back({rr * std::cos(angles[i]), 0, rr * std::sin(angles[i]), speed, 0});
    }
    return out;
}

TEST(LinkRule, BoundsOfTheArcAndTheSpeed)
{
    LineTables tables(1, 1);
    RacingLine& a = tables.slot(0, 0);
    RacingLine& b = tables.slot(1, 0);
    struct Case {
        float first, second;  // radial offsets of b's first point, and of its second from the first
        float va, vb;         // a's last speed, b's first speed
        int link;
    };
    const Case cases[] = {
        {0, 0, 40, 40, 1},
        {2.4f, 0, 40, 40, 1},   {2.6f, 0, 40, 40, 0},   {-2.4f, 0, 40, 40, 1}, {-2.6f, 0, 40, 40, 0},
        {0, 1.9f, 40, 40, 1},   {0, 2.1f, 40, 40, 0},   {0, -2.1f, 40, 40, 0},
        {2.4f, -1.9f, 40, 40, 1},                       // the second point is measured from the first
        {0, 0, 40, 25, 1},      {0, 0, 40, 24.5f, 0},   // no more than 15 ft/s to shed
        {0, 0, -40, 25, 1},     {0, 0, 40, -25, 1},     {0, 0, 40, -24.5f, 0},  // airborne: the size counts
        {0, 0, 20, 60, 1},                              // speeding up is always fine
    };
    for (const Case& c : cases) {
        put_points(a, on_circle(50, {0.0f, 0.1f, 0.2f}, {}, c.va));
        put_points(b, on_circle(50, {0.3f, 0.4f}, {c.first, c.first + c.second}, c.vb));
        EXPECT_EQ(autopilot_link(&a, &b), c.link) << c.first << " " << c.second << " " << c.va << " " << c.vb;
    }
}

TEST(LinkRule, SmallCirclesPointCountsAndEmptySlots)
{
    LineTables tables(1, 1);
    RacingLine& a = tables.slot(0, 0);
    RacingLine& b = tables.slot(1, 0);
    // Radius 2: the inner bound stops at the centre.
    put_points(a, on_circle(2, {0.0f, 1.0f, 2.0f}, {}, 10));
    put_points(b, {{0, 0, 0, 10, 0}, {1.5f, 0, 0, 10, 0}});
    EXPECT_EQ(autopilot_link(&a, &b), 1);
    put_points(b, on_circle(2, {2.5f, 2.6f}, {2.4f, 2.4f}, 10));  // 4.4 from the centre
    EXPECT_EQ(autopilot_link(&a, &b), 1);
    put_points(b, on_circle(2, {2.5f, 2.6f}, {2.6f, 2.6f}, 10));
    EXPECT_EQ(autopilot_link(&a, &b), 0);

    struct Case {
        int a_points, b_points, link;
    };
    const Case cases[] = {{3, 2, 1}, {2, 2, 0}, {5, 2, 1}, {3, 1, 0}, {3, 0, 0}, {0, 2, 0}};
    for (const Case& c : cases) {
        std::vector<float> aa, bb;
        for (int i = 0; i < c.a_points; i++) aa.push_back(0.1f * i);
        for (int i = 0; i < c.b_points; i++) bb.push_back(0.1f * (c.a_points + i));
        put_points(a, on_circle(50, aa, {}, 40));
        put_points(b, on_circle(50, bb, {}, 40));
        EXPECT_EQ(autopilot_link(&a, &b), c.link) << c.a_points << " then " << c.b_points;
    }
}

TEST(LineCost, TheFourTypes)
{
    struct Case {
        int type, runs, failures, time_sum, cost;
    };
    const Case cases[] = {
        {0, 5, 0, 5000, 1000},    {0, 4, 0, 4000, 1000000},  {0, 5, 5, 5000, 1320},   // mean + 640 * F
        {1, 7, 1, 7000, 1091},    {1, 5, 5, 5000, 1365},     {1, 4, 0, 0, 1000000},   // F * 8/7
        {1, 5, 45, 5000, 1640},                                                         // capped at 640
        {2, 1, 0, 900, 900},      {2, 1, 1, 1000, 1640},     {2, 0, 3, 0, 1000000},   // F * 4, one run enough
        {2, 9, 1, 9000, 1256},
        {3, 0, 0, 0, 0},          {3, 1, 0, 0, 5000},        {3, 3, 1, 0, 7000},      // 1000 * (bits + 4)
        {3, 0, 5, 0, 9000},       {3, 1, 5, 0, 100000},      {3, 2, 8, 0, 10000},     // proven bad: 100000
        {3, 65535, 65535, 0, 23000},
    };
    for (const Case& c : cases) {
        RacingLine l{};
        l.runs = c.runs;
        l.failures = c.failures;
        l.time_sum = c.time_sum;
        EXPECT_EQ(autopilot_line_cost(&l, c.type), c.cost) << "type " << c.type << ", " << c.runs << " runs, " << c.failures << " failures";
    }
}

// ---- The route DP ----

// Lines as lanes: a line starts in one lane and ends in another, 10 ft apart, so b may
// follow a exactly when b starts in the lane a ends in.
struct LaneLine {
    int section, slot, from, to;
};

void put_lane_line(LineTables& t, const LaneLine& l, int runs, int failures, int time_sum)
{
    std::vector<LinePoint> p = straight_points(5, 0, 10.0f * l.to);
    p[0].z = p[1].z = 10.0f * l.from;
    RacingLine& r = t.slot(l.section, l.slot);
    put_points(r, p);
    r.runs = runs;
    r.failures = failures;
    r.time_sum = time_sum;
}

// Random lane tables: 1..4 lines in random slots of every section.
std::vector<LaneLine> random_lanes(LineTables& t, std::mt19937& rng, int sections, int min_runs)
{
    std::vector<LaneLine> out;
    std::uniform_int_distribution<int> lane(0, 2), count(1, 4), slot(0, RACING_LINE_SLOTS - 1), runs(min_runs, 8),
        fails(0, 4), time(0, 2000);
    for (int s = 0; s < sections; s++) {
        int k = count(rng);
        std::vector<int> used;
        for (int i = 0; i < k; i++) {
            int sl = slot(rng);
            if (std::find(used.begin(), used.end(), sl) != used.end()) continue;
            used.push_back(sl);
            LaneLine l{s, sl, lane(rng), lane(rng)};
            int r = runs(rng);
            put_lane_line(t, l, r, fails(rng), r * time(rng));
            out.push_back(l);
        }
    }
    return out;
}

// Every chain of lines through sections i0 .. i0 + n - 1 that links into line y of
// section i0 + n, by brute force: calls visit(chain, cost) for each.
void each_chain(int i0, int n, int y, int type, const std::function<void(const std::vector<int>&, long)>& visit)
{
    std::vector<int> chain;
    std::function<void(int, long)> go = [&](int i, long cost) {
        if (i == i0 + n) {
            if (autopilot_link(&lines_section(i - 1)[chain.back()], &lines_section(i)[y])) visit(chain, cost);
            return;
        }
        const RacingLine* s = lines_section(i);
        for (int a = 0; a < RACING_LINE_SLOTS; a++) {
            if (s[a].n <= 0) continue;
            if (!chain.empty() && !autopilot_link(&lines_section(i - 1)[chain.back()], &s[a])) continue;
            chain.push_back(a);
            go(i + 1, cost + autopilot_line_cost(&s[a], type));
            chain.pop_back();
        }
    };
    go(i0, 0);
}

TEST(RouteDp, CostsMatchABruteForceSearchAndChoicesRetraceThem)
{
    std::mt19937 rng(2024);
    for (int trial = 0; trial < 120; trial++) {
        int first = 1 + trial % 3, normal = 1 + (trial / 3) % 3;
        LineTables t(first, normal);
        random_lanes(t, rng, first + normal, 0);
        int type = trial % 4;
        int i0 = trial % (first + normal), n = 1 + trial % 4;
        static AutopilotChoice choice[8];
        static AutopilotCosts D;
        autopilot_links(choice, D, i0, n, type);
        for (int x = 0; x < RACING_LINE_SLOTS; x++)
            for (int y = 0; y < RACING_LINE_SLOTS; y++) {
                long best = -1;
                if (lines_section(i0)[x].n > 0 && lines_section(i0 + n)[y].n > 0)
                    each_chain(i0, n, y, type, [&](const std::vector<int>& chain, long cost) {
                        if (chain[0] == x && (best < 0 || cost < best)) best = cost;
                    });
                if (best < 0) {
                    EXPECT_GE(D[x][y], AUTOPILOT_UNLINKED) << "trial " << trial << " " << x << "->" << y;
                    continue;
                }
                ASSERT_EQ(D[x][y], best) << "trial " << trial << " " << x << "->" << y;
                // Retrace the route from its end: it links all the way and costs D.
                long cost = 0;
                int e = y;
                for (int i = n - 1; i >= 1; i--) {
                    int h = choice[i - 1][x][e];
                    ASSERT_LT(h, AUTOPILOT_NO_LINE);
                    ASSERT_TRUE(autopilot_link(&lines_section(i0 + i)[h], &lines_section(i0 + i + 1)[e]));
                    cost += autopilot_line_cost(&lines_section(i0 + i)[h], type);
                    e = h;
                }
                ASSERT_TRUE(autopilot_link(&lines_section(i0)[x], &lines_section(i0 + 1)[e]));
                cost += autopilot_line_cost(&lines_section(i0)[x], type);
                EXPECT_EQ(cost, best) << "trial " << trial;
            }
    }
}

int slot_of_serial(int section, int serial)
{
    for (int i = 0; i < RACING_LINE_SLOTS; i++)
        if (lines_section(section)[i].n > 0 && lines_section(section)[i].serial == serial) return i;
    return -1;
}

TEST(RoutePlan, LoopAndFirstLapAreTheCheapestRoutes)
{
    std::mt19937 rng(77);
    int checked = 0;
    for (int trial = 0; trial < 150; trial++) {
        int first = 1 + trial % 3, normal = 1 + (trial / 3) % 3, sections = first + normal;
        LineTables t(first, normal);
        random_lanes(t, rng, sections, 5);  // every line tested enough to be planned
        int type = trial % 3;
        std::vector<int> plan(static_cast<size_t>(sections), -7);
        autopilot_plan(plan.data(), type);
        // The cheapest loop round the normal lap.
        long loop_best = -1;
        for (int f = 0; f < RACING_LINE_SLOTS; f++) {
            if (lines_section(first)[f].n <= 0) continue;
            each_chain(first, normal, f, type, [&](const std::vector<int>& c, long cost) {
                if (c[0] == f && (loop_best < 0 || cost < loop_best)) loop_best = cost;
            });
        }
        for (int v : plan) EXPECT_NE(v, -7);
        if (loop_best < 0) continue;
        std::vector<int> loop;
        long cost = 0;
        for (int i = 0; i < normal; i++) {
            int s = slot_of_serial(first + i, plan[static_cast<size_t>(first + i)]);
            ASSERT_GE(s, 0) << "trial " << trial << " section " << first + i;
            loop.push_back(s);
            cost += autopilot_line_cost(&lines_section(first + i)[s], type);
        }
        for (int i = 0; i < normal; i++)
            EXPECT_TRUE(autopilot_link(&lines_section(first + i)[loop[static_cast<size_t>(i)]],
                                       &lines_section(first + i + 1)[loop[static_cast<size_t>((i + 1) % normal)]]));
        EXPECT_EQ(cost, loop_best) << "trial " << trial;
        // The first lap: the cheapest way into the loop's first line.
        long lap_best = -1;
        each_chain(0, first, loop[0], type, [&](const std::vector<int>&, long c) {
            if (lap_best < 0 || c < lap_best) lap_best = c;
        });
        if (lap_best < 0) continue;
        long lap = 0;
        int prev = -1;
        for (int i = 0; i < first; i++) {
            int s = slot_of_serial(i, plan[static_cast<size_t>(i)]);
            ASSERT_GE(s, 0) << "trial " << trial;
            if (prev >= 0) {
                EXPECT_TRUE(autopilot_link(&lines_section(i - 1)[prev], &lines_section(i)[s]));
            }
            lap += autopilot_line_cost(&lines_section(i)[s], type);
            prev = s;
        }
        EXPECT_TRUE(autopilot_link(&lines_section(first - 1)[prev], &lines_section(first)[loop[0]]));
        EXPECT_EQ(lap, lap_best) << "trial " << trial;
        checked++;
    }
    EXPECT_GT(checked, 20);  // the random tables must give routes to compare often enough
}

TEST(RoutePlan, AStepWithoutPredecessorLeavesItAndEverythingBeforeUnplanned)
{
    // The normal lap's second section ends in lane 2, its first starts in lane 0: no loop.
    LineTables t(1, 2);
    put_lane_line(t, {0, 3, 0, 0}, 6, 0, 6000);
    put_lane_line(t, {1, 0, 0, 1}, 6, 0, 6000);
    put_lane_line(t, {2, 0, 1, 2}, 6, 0, 6000);
    std::vector<int> plan(3, -7);
    autopilot_plan(plan.data(), 0);
    EXPECT_EQ(plan[1], 0);
    EXPECT_EQ(plan[2], 0);
    // The first lap still arrives at the loop's first line.
    EXPECT_EQ(plan[0], t.slot(0, 3).serial);
}

TEST(RoutePlan, ANormalLapOfOneSectionLoopsOnItself)
{
    LineTables t(1, 1);
    put_lane_line(t, {0, 0, 0, 0}, 6, 0, 6000);
    put_lane_line(t, {0, 1, 0, 1}, 6, 0, 6000);
    put_lane_line(t, {1, 0, 0, 1}, 6, 0, 3000);   // the cheapest, but it cannot follow itself
    put_lane_line(t, {1, 1, 0, 0}, 6, 0, 6000);   // loops: 1000 a lap
    put_lane_line(t, {1, 2, 1, 1}, 6, 0, 7200);   // loops: 1200 a lap
    std::vector<int> plan(2);
    autopilot_plan(plan.data(), 0);
    EXPECT_EQ(plan[1], t.slot(1, 1).serial);
    EXPECT_EQ(plan[0], t.slot(0, 0).serial);
}

TEST(RoutePlan, AllThreeTypesGoToTheirOwnArrays)
{
    LineTables t(1, 1);
    // Into lane 0 and into lane 1, each tested only four times.
    put_lane_line(t, {0, 0, 0, 0}, 4, 0, 4000);
    put_lane_line(t, {0, 1, 0, 1}, 4, 0, 4000);
    // A is quicker but fails one run in eight; B never fails.
    put_lane_line(t, {1, 5, 0, 0}, 7, 1, 7000);  // type 0: 1080, type 1: 1091, type 2: 1320
    put_lane_line(t, {1, 9, 1, 1}, 7, 0, 7700);  // 1100 for every type
    autopilot_plan_all();
    const int* aux = g_racing_line_aux;
    int a = t.slot(1, 5).serial, b = t.slot(1, 9).serial;
    EXPECT_EQ(aux[0 * 2 + 1], a);
    EXPECT_EQ(aux[1 * 2 + 1], a);
    EXPECT_EQ(aux[2 * 2 + 1], b);
    // Fewer than five runs: the route runs through them, but a plan names only lines
    // tested five times.
    for (int type = 0; type < 3; type++) EXPECT_EQ(aux[type * 2 + 0], 0) << type;
    t.slot(0, 0).runs = t.slot(0, 1).runs = 5;
    t.slot(0, 0).time_sum = t.slot(0, 1).time_sum = 5000;
    autopilot_plan_all();
    EXPECT_EQ(aux[0 * 2 + 0], t.slot(0, 0).serial);
    EXPECT_EQ(aux[1 * 2 + 0], t.slot(0, 0).serial);
    EXPECT_EQ(aux[2 * 2 + 0], t.slot(0, 1).serial);
}

}  // namespace
