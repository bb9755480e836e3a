// Route planning over rabbithill's shipped lines: autopilot_plan_all (three routes, once
// per race set-up) in milliseconds, beside one riding choice (the DP over 8 sections) and
// full tables of 45 lines in every section.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include "core/file.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track.h"

namespace {

// The track's gates and one lines file, read as the game reads them.
bool load(int file)
{
    static std::string empty = [] {
        std::string d = (std::filesystem::temp_directory_path() / "dvbench-lines").string();
        std::filesystem::create_directories(d);
        return d;
    }();
    for (size_t i = 0; i < g_statues.count; i++) std::free(g_statues.items[i].shape);
    dyn_free(g_statues);
    setenv("XDG_DATA_HOME", empty.c_str(), 1);
    setenv("DV_HOME", empty.c_str(), 1);
    fs_reset();
    gates_read((std::string(DV_GAME_DIR) + "/rabbithill/timing_gates").c_str());
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    g_track_dir = "rabbithill";
    return lines_load(file) > 0;
}

// Every line tested, so the routes name lines and the costs differ.
void give_runs()
{
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> runs(5, 40), fails(0, 6), mean(400, 900);
    for (int i = 0; i < lines_section_count() * RACING_LINE_SLOTS; i++) {
        RacingLine& l = g_racing_lines[i];
        if (l.n <= 0) continue;
        l.runs = runs(rng);
        l.failures = fails(rng);
        l.time_sum = l.runs * mean(rng);
    }
}

// Fills every empty slot with a copy of a line of its section (a table at the limit).
void fill_tables()
{
    for (int s = 0; s < lines_section_count(); s++) {
        RacingLine* sec = lines_section(s);
        for (int i = 0, src = 0; i < RACING_LINE_SLOTS; i++) {
            if (sec[i].n > 0) continue;
            while (sec[src].n <= 0) src++;
            RacingLine& l = sec[i];
            l = sec[src];
            l.points = static_cast<LinePoint*>(std::malloc(static_cast<size_t>(l.n) * sizeof(LinePoint)));
            std::memcpy(l.points, sec[src].points, static_cast<size_t>(l.n) * sizeof(LinePoint));
            src = (src + 1) % RACING_LINE_SLOTS;
        }
    }
}

void BM_PlanAllShipped(benchmark::State& state)
{
    if (!load(0)) {
        state.SkipWithError("no built rabbithill lines");
        return;
    }
    for (auto _ : state) autopilot_plan_all();
}
BENCHMARK(BM_PlanAllShipped)->Unit(benchmark::kMillisecond);

void BM_PlanAllTested(benchmark::State& state)
{
    if (!load(0)) {
        state.SkipWithError("no built rabbithill lines");
        return;
    }
    give_runs();
    for (auto _ : state) autopilot_plan_all();
}
BENCHMARK(BM_PlanAllTested)->Unit(benchmark::kMillisecond);

void BM_PlanAllFullTables(benchmark::State& state)
{
    if (!load(0)) {
        state.SkipWithError("no built rabbithill lines");
        return;
    }
    fill_tables();
    give_runs();
    for (auto _ : state) autopilot_plan_all();
}
BENCHMARK(BM_PlanAllFullTables)->Unit(benchmark::kMillisecond);

// What one robot's line choice costs while riding: the DP from one section over 8.
void BM_RidingChoice(benchmark::State& state)
{
    if (!load(0)) {
        state.SkipWithError("no built rabbithill lines");
        return;
    }
    give_runs();
    static AutopilotChoice choice[8];
    static AutopilotCosts D;
    int s = 0;
    for (auto _ : state) {
        autopilot_links(choice, D, s, 8, 2);
        benchmark::DoNotOptimize(D[0][0]);
        s = (s + 1) % lines_section_count();
    }
}
BENCHMARK(BM_RidingChoice)->Unit(benchmark::kMillisecond);

}  // namespace
