// Demo files on rabbithill: seeking one second either way in a synthesised 10-minute,
// 40-rider demo (119.8 MB) at minutes 1 and 9, against each other; --accurate-skip's
// second forward against 128 race ticks of the same playback; and recording one tick
// (encode, write, flush) of 40 and 160 scripted riders against their race tick.
// Counters: seek_us_min1, seek_us_min9, min9_over_min1_x; skip_ms, ticks_ms,
// skip_over_ticks_x; record_us, tick_ms, record_share_pct.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/settings.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/track.h"
#include "tests/race/race_script.h"
#include "bench/bench_world.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int TPS = 128;
constexpr int DEMO_RIDERS = 40;
constexpr int DEMO_MINUTES = 10;

struct Setup : BenchWorld {
    Setup() : BenchWorld("dv_bench_demo") {}
};

Setup& setup()
{
    static Setup s;
    return s;
}

bool ready() { return setup().context != nullptr; }

double us_since(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

// A race of n robots handed to the script, recording when asked.
bool start_race(int n, int record)
{
    int lineup[RACE_SLOTS];
    for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < n ? LINEUP_ROBOT : 0;
    g_tick = 0;
    if (!race_start(lineup, 0, record, 0, 1, 0)) return false;
    script_take_over();
    return true;
}

// The 10-minute demo: the header of 40 riders on the grid, then every block those riders
// ridden a little way on (each record's frame x moved with the tick), and its playback
// set up. The path of the file, empty when the track did not load.
std::string make_long_demo()
{
    if (!start_race(DEMO_RIDERS, 1)) return "";
    std::vector<uint8_t> base(DEMO_RIDERS * BIKESTATE_SIZE);
    for (int s = 0; s < DEMO_RIDERS; s++) bikestate_encode(g_bikes[s], base.data() + s * BIKESTATE_SIZE);
    demo_close();
    std::string path = setup().home + "/Dirtvane/demos/long.dvdemo";
    std::filesystem::rename(setup().home + "/Dirtvane/demos/default.dvdemo", path);
    FILE* f = std::fopen(path.c_str(), "r+b");
    if (!f) return "";
    std::fseek(f, 0, SEEK_END);
    std::vector<uint8_t> block = base;
    for (long k = 1; k < static_cast<long>(DEMO_MINUTES) * 60 * TPS; k++) {
        for (int s = 0; s < DEMO_RIDERS; s++) {
            uint8_t* r = block.data() + s * BIKESTATE_SIZE;
            unsigned x = (base[s * BIKESTATE_SIZE] | base[s * BIKESTATE_SIZE + 1] << 8 | base[s * BIKESTATE_SIZE + 2] << 16) + static_cast<unsigned>(k % 4096) * 16;
            r[0] = static_cast<uint8_t>(x), r[1] = static_cast<uint8_t>(x >> 8), r[2] = static_cast<uint8_t>(x >> 16);
        }
        std::fwrite(block.data(), 1, block.size(), f);
    }
    std::fclose(f);
    return path;
}

bool play_long_demo()
{
    static std::string path = make_long_demo();
    if (path.empty()) return false;
    int lineup[RACE_SLOTS] = {};
    g_play_path = path.c_str();
    int ok = race_start(lineup, 1, 0, 0, 10, 0);
    g_play_path = nullptr;
    return ok && g_demo_in && g_demo_replay_count == DEMO_RIDERS;
}

// A second back and a second forward, one pair after another, at minute m.
std::vector<double> seeks_at(int minute, int pairs)
{
    std::vector<double> us;
    for (int i = 0; i < pairs; i++) {
        g_tick = minute * 60 * TPS;
        for (float s : {-1.0f, 1.0f}) {
            Clock::time_point t0 = Clock::now();
            demo_seek(s);
            us.push_back(us_since(t0));
        }
    }
    return us;
}

void BM_DemoSeek(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    if (!play_long_demo()) {
        state.SkipWithError("no demo to play");
        return;
    }
    g_accurate_skip = 0;
    state.counters["demo_mb"] = static_cast<double>(std::filesystem::file_size(setup().home + "/Dirtvane/demos/long.dvdemo")) / 1e6;
    for (auto _ : state) {
        // Interleaved, so both minutes see the same state of the machine.
        std::vector<double> one, nine;
        for (int round = 0; round < 20; round++) {
            std::vector<double> a = seeks_at(1, 10), b = seeks_at(9, 10);
            one.insert(one.end(), a.begin(), a.end());
            nine.insert(nine.end(), b.begin(), b.end());
        }
        double m1 = percentile(one, 0.5), m9 = percentile(nine, 0.5);
        state.counters["seek_us_min1"] = m1;
        state.counters["seek_us_min9"] = m9;
        state.counters["min9_over_min1_x"] = m1 > 0 ? m9 / m1 : 0;
    }
}

void BM_AccurateSkip(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    if (!play_long_demo()) {
        state.SkipWithError("no demo to play");
        return;
    }
    for (auto _ : state) {
        std::vector<double> skip, ticks;
        for (int round = 0; round < 5; round++) {
            g_accurate_skip = 0;
            g_tick = 60 * TPS;
            demo_seek(1.0f);  // back to a known place by a block seek
            g_accurate_skip = 1;
            Clock::time_point t0 = Clock::now();
            demo_seek(1.0f);
            skip.push_back(us_since(t0) / 1000);
            t0 = Clock::now();
            for (int t = 0; t < TPS; t++) race_tick();
            ticks.push_back(us_since(t0) / 1000);
        }
        g_accurate_skip = 0;
        double s = percentile(skip, 0.5), t = percentile(ticks, 0.5);
        state.counters["skip_ms"] = s;
        state.counters["ticks_ms"] = t;
        state.counters["skip_over_ticks_x"] = t > 0 ? s / t : 0;
    }
}

void BM_RecordTick(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        if (!start_race(n, 1) || !g_demo_out) {
            state.SkipWithError("no race to record");
            return;
        }
        g_drop_tick = g_tick + TPS;
        Stream* out = g_demo_out;
        std::vector<double> record, tick;
        // From the grid through the drop into the riding: the race tick without its
        // recording, then the recording of that tick alone.
        for (int t = 0; t < 3 * TPS; t++) {
            script_ride_all();
            g_demo_out = nullptr;
            Clock::time_point t0 = Clock::now();
            race_tick();
            tick.push_back(us_since(t0));
            g_demo_out = out;
            t0 = Clock::now();
            race_demo_record_tick();
            record.push_back(us_since(t0));
        }
        demo_close();
        state.ResumeTiming();
        double r = percentile(record, 0.5), k = percentile(tick, 0.5);
        state.counters["record_us"] = r;
        state.counters["tick_ms"] = k / 1000;
        state.counters["record_share_pct"] = k > 0 ? 100 * r / k : 0;
    }
}

}  // namespace

BENCHMARK(BM_DemoSeek)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AccurateSkip)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordTick)->Arg(40)->Arg(160)->Iterations(1)->Unit(benchmark::kMillisecond);
