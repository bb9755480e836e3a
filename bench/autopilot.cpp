// 160 robots racing rabbithill on the shipped novice lines: milliseconds per race tick
// (median, 99th percentile, the first tick after the set-up, the first-turn pile-up of the
// 4 s after the drop and the riding of the 6 s after that), the tick without its world
// step, and the robots' share apart: the rider grid, line choice, box tests, the rest of
// the controller and race_progress_step; box tests per tick through the rider grid and
// by the full scan; and autopilot_plan_all in milliseconds.
// Counters (ms unless said): tick_med, tick_p99, first_tick, pile_med, pile_p99, ride_med,
// no_world_med, no_world_pile_med, robots_med, grid, choice, boxes, controller, progress,
// bike_step, phase_<name> (the race tick's phases, means), box_tests_grid and
// box_tests_full (per tick), realtime_x (simulated against wall time of the measured
// ticks), plan_all.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/step.h"
#include "core/file.h"
#include "core/settings.h"
#include "race/autopilot.h"
#include "race/autopilot_plan.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "terrain/track.h"
#include "bench/bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TPS = 128;
constexpr int ROBOTS = 160;

struct Setup : BenchWorld {
    Setup() : BenchWorld("dv_bench_autopilot") {}
};

bool ready()
{
    static Setup s;
    return s.context != nullptr;
}

struct TickCost {
    double all = 0, world = 0;
    double grid = 0, choice = 0, boxes = 0, controller = 0, progress = 0, bike_step = 0;
    double phase[RACE_PHASE_COUNT] = {};
    int64_t tests_grid = 0, tests_full = 0;
};

// One race tick of an offline race of robots, its rider phase spelt out as the race tick
// runs it (grid, auto pilot, bike step, progress per slot) so the robots' parts are timed
// apart. The box tests are timed by a second search of each robot's rider in the way,
// through the grid as its riding did; their time is taken off the controller's.
TickCost timed_tick(bool count_full)
{
    TickCost c;
    for (int p = 0; p < RACE_PHASE_COUNT; p++) {
        Clock::time_point t0 = Clock::now();
        if (p != RACE_PHASE_RIDERS) {
            race_tick_phase(p);
            double ms = ms_since(t0);
            c.all += ms;
            c.phase[p] = ms;
            if (p == RACE_PHASE_WORLD) c.world += ms;
            continue;
        }
        Clock::time_point tg = Clock::now();
        autopilot_grid_build();
        c.grid = ms_since(tg);
        double steps = 0;
        g_autopilot_box_tests = 0;
        for (int s = 0; s < RACE_SLOTS; s++) {
            Bike* b = g_bikes[s];
            if (!b) continue;
            int section = b->next_section;
            Clock::time_point ta = Clock::now();
            autopilot_step(b);
            double ms = ms_since(ta);
            if (b->next_section != section) c.choice += ms;
            else steps += ms;
            Clock::time_point ts = Clock::now();
            bike_step(b, 1);
            c.bike_step += ms_since(ts);
            Clock::time_point tp = Clock::now();
            race_progress_step(b);
            c.progress += ms_since(tp);
        }
        c.tests_grid = g_autopilot_box_tests;
        c.phase[p] = ms_since(t0);
        c.all += c.phase[p];
        Clock::time_point tb = Clock::now();
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) autopilot_rider_in_way(g_bikes[s], 1);
        c.boxes = ms_since(tb);
        c.controller = std::max(steps - c.boxes, 0.0);
        if (count_full) {
            g_autopilot_box_tests = 0;
            for (int s = 0; s < RACE_SLOTS; s++)
                if (g_bikes[s]) autopilot_rider_in_way(g_bikes[s], 0);
            c.tests_full = g_autopilot_box_tests;
        }
    }
    return c;
}

void BM_RobotRace(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        int lineup[RACE_SLOTS];
        for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < ROBOTS ? LINEUP_ROBOT : 0;
        g_tick = 0;
        if (!race_start(lineup, 0, 0, 0, 3, 0)) {
            state.SkipWithError("rabbithill did not load");
            return;
        }
        state.ResumeTiming();
        Clock::time_point tf = Clock::now();
        race_tick();
        double first = ms_since(tf);
        // Behind the gate until a second before the drop.
        while (g_tick < g_drop_tick - TPS) race_tick();
        std::vector<double> all, pile, ride, no_world, no_world_pile, robots;
        TickCost sum;
        int ticks = 0;
        double wall = 0;
        for (int t = 0; t < 11 * TPS; t++) {
            TickCost c = timed_tick(t % 8 == 0);
            all.push_back(c.all);
            no_world.push_back(c.all - c.world);
            double r = c.grid + c.choice + c.controller + c.boxes + c.progress;
            robots.push_back(r);
            const bool piling = g_tick > g_drop_tick && g_tick <= g_drop_tick + 4 * TPS;
            if (piling) {
                pile.push_back(c.all);
                no_world_pile.push_back(c.all - c.world);
            } else if (g_tick > g_drop_tick) {
                ride.push_back(c.all);
            }
            sum.grid += c.grid;
            sum.choice += c.choice;
            sum.boxes += c.boxes;
            sum.controller += c.controller;
            sum.progress += c.progress;
            sum.bike_step += c.bike_step;
            for (int p = 0; p < RACE_PHASE_COUNT; p++) sum.phase[p] += c.phase[p];
            sum.tests_grid += c.tests_grid;
            if (t % 8 == 0) sum.tests_full += c.tests_full;
            wall += c.all;
            ticks++;
        }
        state.counters["first_tick"] = first;
        state.counters["tick_med"] = percentile(all, 0.5);
        state.counters["tick_p99"] = percentile(all, 0.99);
        state.counters["pile_med"] = percentile(pile, 0.5);
        state.counters["pile_p99"] = percentile(pile, 0.99);
        state.counters["ride_med"] = percentile(ride, 0.5);
        state.counters["no_world_med"] = percentile(no_world, 0.5);
        state.counters["no_world_pile_med"] = percentile(no_world_pile, 0.5);
        state.counters["robots_med"] = percentile(robots, 0.5);
        state.counters["grid"] = sum.grid / ticks;
        state.counters["choice"] = sum.choice / ticks;
        state.counters["boxes"] = sum.boxes / ticks;
        state.counters["controller"] = sum.controller / ticks;
        state.counters["progress"] = sum.progress / ticks;
        state.counters["bike_step"] = sum.bike_step / ticks;
        static const char* const names[RACE_PHASE_COUNT] = {"remote", "collide", "dirt", "world", "riders", "particles", "gates", "clock"};
        for (int p = 0; p < RACE_PHASE_COUNT; p++) state.counters[std::string("phase_") + names[p]] = sum.phase[p] / ticks;
        state.counters["box_tests_grid"] = static_cast<double>(sum.tests_grid) / ticks;
        state.counters["box_tests_full"] = static_cast<double>(sum.tests_full) / ((ticks + 7) / 8);
        state.counters["realtime_x"] = 1000.0 * ticks / TPS / wall;
        Clock::time_point tp = Clock::now();
        autopilot_plan_all();
        state.counters["plan_all"] = ms_since(tp);
    }
}

}  // namespace

BENCHMARK(BM_RobotRace)->Iterations(1)->Unit(benchmark::kMillisecond);
