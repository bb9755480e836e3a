// The multiplayer client's cost per tick with 159 remote riders: the test race server on
// a thread rides them from a recorded race (a state every 4th tick each, as clients send
// theirs), and the client, paced at 128 ticks a second of real time, runs `client_step`
// and the race tick's remote step, racing (every remote bike extrapolated) or watching
// (each read 127 ticks late with `snapshot_at` and decoded).
// Counters: tick_ms_med, tick_ms_p99 (client_step plus the remote step), step_ms_med
// (client_step alone), remote_ms_med (the remote step alone), goal_ms (1 racing, 2
// watching) and p99_of_goal (p99 over the goal); floor_ms_med, the remote step's bare work
// on the same bikes in the same run (159 extrapolations or 159 snapshot reads and decodes
// without the network), and over_floor_x, the whole tick over it.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/setup.h"
#include "race/snapshot.h"
#include "shell/startup.h"
#include "terrain/track.h"
#include "tests/race/race_script.h"
#include "tools/racesrv/racesrv.h"
#include "bench/bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TPS = 128;
constexpr int REMOTE = 159;
constexpr int RECORDED = 8;            // riders of the recorded race, repeated to fill the slots
constexpr int RECORD_TICKS = 40 * TPS;  // its length
constexpr int MEASURED = 10 * TPS;
constexpr int SPECTATOR_DELAY = 127;
constexpr int EXTRAPOLATE_MAX = 64;

struct Setup : BenchWorld {
    Setup() : BenchWorld("dv_bench_client") {}
};

Setup& setup()
{
    static Setup s;
    return s;
}

// Eight scripted riders race for 40 s, recorded by the game's demo writer; the path of
// the demo, empty when the race would not start.
std::string record_race()
{
    int lineup[RACE_SLOTS];
    for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < RECORDED ? LINEUP_ROBOT : 0;
    g_tick = 0;
    if (!race_start(lineup, 0, 1, 0, 1, 0)) return "";
    script_take_over();
    g_drop_tick = g_tick + 2 * TPS;
    for (int i = 0; i < RECORD_TICKS; i++) {
        script_ride_all();
        race_tick();
    }
    demo_close();
    return setup().home + "/Dirtvane/demos/default.dvdemo";
}

const std::string& demo_path()
{
    static std::string path = setup().context ? record_race() : "";
    return path;
}

// The remote step's own work without the network: what phase_remote does for each
// remote bike, timed on the bikes and histories the run left.
double floor_ms(bool watching)
{
    Clock::time_point t0 = Clock::now();
    for (int s = 0; s < RACE_SLOTS; s++) {
        Bike* b = g_bikes[s];
        if (!b || g_rider_kind[s] != RIDER_RECORDED) continue;
        if (watching) {
            uint8_t record[BIKESTATE_SIZE];
            snapshot_at(s, record, g_tick - SPECTATOR_DELAY);
            bikestate_decode(b, record, 5, 1);
        } else {
            long long n = static_cast<long long>(g_tick) - g_remote_tick[s];
            bike_extrapolate(b, static_cast<int>(n < 1 ? 1 : (n < EXTRAPOLATE_MAX ? n : EXTRAPOLATE_MAX)));
        }
    }
    return ms_since(t0);
}

void BM_ClientTick(benchmark::State& state)
{
    const bool watching = state.range(0) == 1;
    if (!setup().context || demo_path().empty()) {
        state.SkipWithError("no GL context or no recorded race");
        return;
    }
    RacesrvConfig cfg;
    std::memcpy(cfg.digest, g_track_digest, sizeof cfg.digest);
    cfg.have_digest = 1;
    cfg.demo = demo_path().c_str();
    cfg.demo_riders = REMOTE;
    cfg.max_clients = 1;
    cfg.spectate = watching;
    cfg.drop_ticks = 2 * TPS;
    RaceServer* server = racesrv_start(&cfg);
    if (!server) {
        state.SkipWithError("no race server");
        return;
    }
    std::string address = "127.0.0.1:" + std::to_string(racesrv_port(server));
    client_reset();
    g_server_address = address.c_str();
    g_now = 100.0;
    for (auto _ : state) {
        std::vector<double> tick, step, remote, floor;
        bool everyone = false;
        Clock::time_point next = Clock::now();
        int ticks = 0;
        // Real time paces the client as the game's frames would: the server's clock runs
        // on its own.
        while (ticks < MEASURED + 30 * TPS) {
            next += std::chrono::microseconds(1000000 / TPS);
            std::this_thread::sleep_until(next);
            g_now += 1.0 / TPS;
            Clock::time_point t0 = Clock::now();
            client_step();
            double s = ms_since(t0);
            if (g_socket == -1) break;
            if (g_server_tick <= 0) continue;
            Clock::time_point t1 = Clock::now();
            race_tick_phase(RACE_PHASE_REMOTE);
            double r = ms_since(t1);
            g_tick++;
            ticks++;
            // From the first tick that every remote rider had a state for on.
            if (!everyone) {
                int have = 0;
                for (int k = 0; k < RACE_SLOTS; k++) have += k != g_net_slot && g_remote_tick[k] > 0;
                everyone = have == REMOTE;
                if (!everyone) continue;
            }
            tick.push_back(s + r);
            step.push_back(s);
            remote.push_back(r);
            if (static_cast<int>(tick.size()) == MEASURED) break;
        }
        for (int i = 0; i < 128; i++) floor.push_back(floor_ms(watching));
        if (static_cast<int>(tick.size()) < MEASURED) {
            state.SkipWithError("the client did not get every rider");
            break;
        }
        const double goal = watching ? 2.0 : 1.0;
        state.counters["tick_ms_med"] = percentile(tick, 0.5);
        state.counters["tick_ms_p99"] = percentile(tick, 0.99);
        state.counters["step_ms_med"] = percentile(step, 0.5);
        state.counters["remote_ms_med"] = percentile(remote, 0.5);
        state.counters["goal_ms"] = goal;
        state.counters["p99_of_goal"] = percentile(tick, 0.99) / goal;
        double f = percentile(floor, 0.5);
        state.counters["floor_ms_med"] = f;
        state.counters["over_floor_x"] = f > 0 ? percentile(tick, 0.5) / f : 0;
    }
    client_leave();
    racesrv_stop(server);
}

}  // namespace

// 0: racing, 1: watching.
BENCHMARK(BM_ClientTick)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);
