// The race tick on rabbithill with N = 1, 20, 80 and 160 scripted riders: milliseconds
// per tick (median and 99th percentile) in the start pile-up (the first 4 s after the
// gate drop) and in the riding after it (the next 6 s), split by phase; and the riding
// engineer's tick driver (ground and statues, bike pairs, world step, bike steps) with
// the same bikes from the same start, as the floor the race tick is measured against.
// Counters: pile_ms_med, pile_ms_p99, ride_ms_med, ride_ms_p99, and per phase the mean
// <phase>_pile_ms and <phase>_ride_ms of each window; <window>_over_physics_x, the whole
// tick against its collision, world-step and rider phases on the same ticks; realtime_x,
// how many times faster than real time the measured stretch ran; landings_per_tick.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/settings.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/track.h"
#include "tests/bike/tick_driver.h"
#include "tests/race/race_script.h"
#include "bench/bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TPS = 128;
constexpr int PILE_TICKS = 4 * TPS;
constexpr int RIDE_TICKS = 6 * TPS;
// The bikes settle on the grid for this long before the drop.
constexpr int SETTLE_TICKS = 2 * TPS;

struct Setup : BenchWorld {
    Setup() : BenchWorld("dv_bench_race") {}
};

bool ready()
{
    static Setup s;
    return s.context != nullptr;
}

// A race of n robots handed to the script, the gates dropping after the settling time.
bool start_race(int n)
{
    int lineup[RACE_SLOTS];
    for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < n ? LINEUP_ROBOT : 0;
    g_tick = 0;  // the same roster draw every time
    if (!race_start(lineup, 0, 0, 0, 1, 0)) return false;
    script_take_over();
    g_drop_tick = g_tick + SETTLE_TICKS;
    return true;
}

int flying()
{
    int n = 0;
    for (const RoostParticle* p = g_roost_active; p; p = p->next) n++;
    return n;
}

const char* const PHASE_NAMES[RACE_PHASE_COUNT] = {"remote", "collide", "dirt", "world", "riders", "particles", "gates", "clock"};

void report(benchmark::State& state, const std::vector<double>& pile, const std::vector<double>& ride, double total_ms)
{
    state.counters["pile_ms_med"] = percentile(pile, 0.5);
    state.counters["pile_ms_p99"] = percentile(pile, 0.99);
    state.counters["ride_ms_med"] = percentile(ride, 0.5);
    state.counters["ride_ms_p99"] = percentile(ride, 0.99);
    double simulated_ms = 1000.0 * static_cast<double>(pile.size() + ride.size()) / TPS;
    state.counters["realtime_x"] = simulated_ms / total_ms;
}

void BM_RaceTick(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    // The second argument 0 runs without ruts (--erode 0): particles fly and land, the
    // ground never changes.
    const float erode = g_erode;
    g_erode = static_cast<float>(state.range(1));
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_race(n)) {
            state.SkipWithError("rabbithill did not load");
            return;
        }
        while (g_tick <= g_drop_tick) {
            script_ride_all();
            race_tick();
        }
        state.ResumeTiming();
        std::vector<double> pile, ride;
        double phase_ms[2][RACE_PHASE_COUNT] = {};
        long landed = 0;
        for (int t = 0; t < PILE_TICKS + RIDE_TICKS; t++) {
            script_ride_all();
            // The tick's time is the sum of its phases (the particle count between them is
            // left out).
            double tick_ms = 0;
            for (int p = 0; p < RACE_PHASE_COUNT; p++) {
                int before = p == RACE_PHASE_PARTICLES ? flying() : 0;
                Clock::time_point tp = Clock::now();
                race_tick_phase(p);
                double ms = ms_since(tp);
                tick_ms += ms;
                phase_ms[t < PILE_TICKS][p] += ms;
                if (p == RACE_PHASE_PARTICLES) landed += before - flying();
            }
            (t < PILE_TICKS ? pile : ride).push_back(tick_ms);
        }
        double total = 0;
        for (double ms : pile) total += ms;
        for (double ms : ride) total += ms;
        report(state, pile, ride, total);
        // Particles landing a tick: each one dug the ground when thrown and lays it down.
        state.counters["landings_per_tick"] = static_cast<double>(landed) / (PILE_TICKS + RIDE_TICKS);
        // Mean milliseconds per tick of each phase, in each window.
        for (int p = 0; p < RACE_PHASE_COUNT; p++) {
            state.counters[std::string(PHASE_NAMES[p]) + "_pile_ms"] = phase_ms[1][p] / PILE_TICKS;
            state.counters[std::string(PHASE_NAMES[p]) + "_ride_ms"] = phase_ms[0][p] / RIDE_TICKS;
        }
        // The whole tick against its physics (collisions, world step, the riders' steps,
        // which is what the tick driver runs) on the very same ticks.
        for (int w = 0; w < 2; w++) {
            double all_ms = 0;
            for (int p = 0; p < RACE_PHASE_COUNT; p++) all_ms += phase_ms[w][p];
            double physics = phase_ms[w][RACE_PHASE_COLLIDE] + phase_ms[w][RACE_PHASE_WORLD] + phase_ms[w][RACE_PHASE_RIDERS];
            state.counters[w ? "pile_over_physics_x" : "ride_over_physics_x"] = physics > 0 ? all_ms / physics : 0;
        }
    }
    g_erode = erode;
}

// The same bikes through the riding engineer's tick driver: the physics the race tick
// holds, without dirt, progress, standings, particles, gates or demos.
void BM_TickDriver(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_race(n)) {
            state.SkipWithError("rabbithill did not load");
            return;
        }
        Bike* bikes[RACE_SLOTS];
        int count = 0;
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) bikes[count++] = g_bikes[s];
        while (g_tick <= g_drop_tick) {
            script_ride_all();
            tick_run(bikes, count);
        }
        state.ResumeTiming();
        std::vector<double> pile, ride;
        double total = 0;
        for (int t = 0; t < PILE_TICKS + RIDE_TICKS; t++) {
            script_ride_all();
            Clock::time_point t0 = Clock::now();
            tick_run(bikes, count);
            double ms = ms_since(t0);
            total += ms;
            (t < PILE_TICKS ? pile : ride).push_back(ms);
        }
        report(state, pile, ride, total);
    }
}

// Standings after one rider's crossing, the way race_progress_step calls them, against
// a full sort of every rider (what the live order would cost rebuilt each time).
void update_results_run(benchmark::State& state, bool rebuild)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    if (!start_race(n)) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    // A time limit never reached: the race never goes final under the benchmark.
    g_race_ticks = 0x7fffffff;
    g_halfway_lap = g_finish_lap = RACE_LAP_UNKNOWN;
    g_results_final_flag = 0;
    int k = 0;
    for (auto _ : state) {
        // One rider crosses its next gate.
        Bike* b = g_bikes[k % n];
        race_set_gate_time(b, b->gate_progress, g_tick);
        b->gate_progress++;
        g_tick++;
        // An emptied order makes race_update_results build it from scratch and sort it.
        if (rebuild) g_results_count = 0;
        race_update_results();
        k += 7;
        if (b->gate_progress > 200) race_rewind_gates(b, 0);
    }
}

void BM_UpdateResults(benchmark::State& state) { update_results_run(state, false); }
void BM_UpdateResultsFullSort(benchmark::State& state) { update_results_run(state, true); }

}  // namespace

BENCHMARK(BM_RaceTick)->ArgsProduct({{1, 20, 80, 160}, {1, 0}})->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TickDriver)->Arg(1)->Arg(20)->Arg(80)->Arg(160)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UpdateResults)->Arg(20)->Arg(160);
BENCHMARK(BM_UpdateResultsFullSort)->Arg(20)->Arg(160);
