// The cost of a race tick with 1 to 160 bikes on rabbithill, spread along the start
// straight and the first turn: the tick's phases (ground and statue contacts, bike
// pairs, the world step, the bike steps) per tick, the whole tick against the bare world
// step of the same bodies, joints and contacts, and the world step on ODE's thread pool.
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "core/file.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "tests/bike/tick_driver.h"
#include "tests/gl_context.h"
#include "tools/dvbuild/track_line.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Setup {
    TestGlContext* gl = nullptr;
    bool ok = false;
    Setup()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("DV_HOME", DV_BUILD_DIR, 1);
        fs_reset();
        gl = new TestGlContext();
        if (!gl->ok() || !startup_physics_open()) return;
        g_track_dir = "rabbithill";
        ok = track_load() != 0;
    }
};

bool ready()
{
    static Setup s;
    return s.ok;
}

// ODE's own thread pool stepping the world's islands side by side.
struct Threads {
    dThreadingImplementationID impl = nullptr;
    dThreadingThreadPoolID pool = nullptr;
    explicit Threads(int n)
    {
        if (n <= 1) return;
        impl = dThreadingAllocateMultiThreadedImplementation();
        pool = dThreadingAllocateThreadPool(static_cast<unsigned>(n), 0, dAllocateFlagBasicData, nullptr);
        dThreadingThreadPoolServeMultiThreadedImplementation(pool, impl);
        dWorldSetStepIslandsProcessingMaxThreadCount(g_ode_world, static_cast<unsigned>(n));
        dWorldSetStepThreadingImplementation(g_ode_world, dThreadingImplementationGetFunctions(impl), impl);
    }
    ~Threads()
    {
        if (!impl) return;
        dThreadingImplementationShutdownProcessing(impl);
        dThreadingThreadPoolWaitIdleState(pool);
        dWorldSetStepThreadingImplementation(g_ode_world, nullptr, nullptr);
        dThreadingFreeThreadPool(pool);
        dThreadingFreeImplementation(impl);
    }
};

// n bikes along the centre line from the gate to the end of the first turn, five abreast
// across the track, riding along it at 30 ft/s.
std::vector<Bike*> line_up(int n)
{
    const TrackLine& line = rabbithill_line();
    float first_turn_end = line.gate_s + 720.0f;
    std::vector<Bike*> bikes;
    for (int i = 0; i < n; i++) {
        float s = line.gate_s + (first_turn_end - line.gate_s) * (static_cast<float>(i / 5) + 0.5f) / std::ceil(n / 5.0f);
        TrackPoint p = track_line_at(line, s);
        float lateral = static_cast<float>(i % 5 - 2) * p.width / 6;
        Bike* b = bike_create("crf450(2011)", i, "1", nullptr, nullptr, nullptr, nullptr);
        tick_place(b, p.x - p.tz * lateral, p.z + p.tx * lateral, std::atan2(-p.tx, -p.tz));
        tick_launch(b, 30.0f);
        b->gear = 1;
        bike_set_auto_shift(b, 1);
        bikes.push_back(b);
        g_bikes[i] = b;
    }
    return bikes;
}

void controls(const std::vector<Bike*>& bikes)
{
    for (Bike* b : bikes) {
        bike_set_sit_dab(b, 1);
        bike_set_clutch(b, 1);
        bike_set_throttle(b, 0.4f);
    }
}

void free_all(std::vector<Bike*>& bikes)
{
    for (Bike* b : bikes) {
        g_bikes[b->slot] = nullptr;
        bike_destroy(b);
    }
    bikes.clear();
}

double since(Clock::time_point t) { return std::chrono::duration<double, std::micro>(Clock::now() - t).count(); }

void BM_RaceTick(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context or no rabbithill");
        return;
    }
    int n = static_cast<int>(state.range(0));
    Threads threads(static_cast<int>(state.range(1)));
    g_tick = 0;
    std::vector<Bike*> bikes = line_up(n);
    for (int t = 0; t < 64; t++) {
        controls(bikes);
        tick_run(bikes.data(), n);
    }
    double objects = 0, pairs = 0, step = 0, steps = 0;
    for (auto _ : state) {
        controls(bikes);
        auto t0 = Clock::now();
        tick_collide_objects(bikes.data(), n);
        objects += since(t0);
        auto t1 = Clock::now();
        tick_collide_pairs(bikes.data(), n);
        pairs += since(t1);
        auto t2 = Clock::now();
        tick_world_step();
        step += since(t2);
        auto t3 = Clock::now();
        tick_bike_steps(bikes.data(), n);
        steps += since(t3);
        g_tick++;
    }
    double ticks = static_cast<double>(state.iterations());
    state.counters["contacts_us"] = objects / ticks;
    state.counters["pairs_us"] = pairs / ticks;
    state.counters["world_step_us"] = step / ticks;
    state.counters["bike_step_us"] = steps / ticks;
    state.counters["tick_us"] = (objects + pairs + step + steps) / ticks;
    // The whole tick over the bare world step of the same bodies, joints and contacts.
    state.counters["tick_over_step"] = (objects + pairs + step + steps) / step;
    // Real time is one tick every 7.8125 ms.
    state.counters["realtime_x"] = 7812.5 / ((objects + pairs + step + steps) / ticks);
    free_all(bikes);
}
BENCHMARK(BM_RaceTick)
    ->ArgsProduct({{1, 20, 80, 160}, {1}})
    ->Args({20, 4})->Args({80, 4})->Args({160, 4})
    ->Args({20, 8})->Args({80, 8})->Args({160, 8})
    ->ArgNames({"bikes", "threads"})
    ->Iterations(384)
    ->Unit(benchmark::kMillisecond);

// A recorded race of 40 bikes over 3 s, stepped without and with the thread pool: the
// pool may serve the game only if the two record streams are the same bytes.
std::vector<uint8_t> recorded(int threads_used)
{
    Threads threads(threads_used);
    g_tick = 0;
    std::vector<Bike*> bikes = line_up(40);
    std::vector<uint8_t> stream;
    for (int t = 0; t < 3 * 128; t++) {
        controls(bikes);
        tick_run(bikes.data(), static_cast<int>(bikes.size()));
        for (Bike* b : bikes) {
            uint8_t r[BIKESTATE_SIZE];
            bikestate_encode(b, r);
            stream.insert(stream.end(), r, r + BIKESTATE_SIZE);
        }
    }
    free_all(bikes);
    return stream;
}

void BM_ThreadedStepIsIdentical(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context or no rabbithill");
        return;
    }
    int threads = static_cast<int>(state.range(0));
    bool same = true, control = true;
    for (auto _ : state) {
        std::vector<uint8_t> plain = recorded(1);
        control = plain == recorded(1);  // a second unthreaded run, to show the bench repeats itself
        same = plain == recorded(threads);
    }
    state.counters["identical"] = same ? 1 : 0;
    state.counters["unthreaded_repeats"] = control ? 1 : 0;
}
BENCHMARK(BM_ThreadedStepIsIdentical)->Arg(4)->Arg(8)->ArgName("threads")->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
