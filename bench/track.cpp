// Loading rabbithill from the built game data: the whole track_load, and its parts
// (terrain, objects, digest) in milliseconds; statue-grid lookups per second.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <cstdlib>
#include <string>
#include "core/digest.h"
#include "core/file.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/lighting.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "terrain/track.h"

namespace {

// A hidden window with a GL context for the textures, over the built game data.
struct Setup {
    // Both stay null until their step succeeds; ready() takes a null context as a failed setup.
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    // Stops at the first step that fails. The environment comes before fs_reset and SDL's start,
    // and the profile attribute before the window, because SDL applies GL attributes when the
    // window and context are created.
    Setup()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
    }
};

// The function-local static runs Setup once, on the first call, and the benchmarks here share its
// context. Setup has no destructor, so window and context last until the process ends, and a
// failed setup is not tried again.
bool ready()
{
    static Setup s;
    return s.context != nullptr;
}

void BM_TrackLoad(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        g_track_dir = "rabbithill";
        if (!track_load()) {
            state.SkipWithError("rabbithill did not load");
            return;
        }
        // Release is kept off the clock, so the figure is loading alone, and each pass starts from
        // a freed track.
        state.PauseTiming();
        track_free();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TrackLoad)->Unit(benchmark::kMillisecond);

void BM_TerrainLoad(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    for (auto _ : state) {
        // Loads into the global terrain that the track also uses, so it must be freed before the
        // next pass or the next benchmark loads again.
        if (!terrain_load(g_terrain, "@rabbithill", 3)) {
            state.SkipWithError("terrain did not load");
            return;
        }
        state.PauseTiming();
        terrain_free(g_terrain);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TerrainLoad)->Unit(benchmark::kMillisecond);

// Gates, billboards, statues and lighting on a loaded terrain (textures and models cached).
void BM_TrackObjects(benchmark::State& state)
{
    // The order matters: without a context the terrain load is not tried.
    if (!ready() || !terrain_load(g_terrain, "@rabbithill", 3)) {
        state.SkipWithError("terrain did not load");
        return;
    }
    for (auto _ : state) {
        gates_read("@rabbithill/timing_gates");
        // The particle billboards are added before the file's own are read, with zero positions
        // and no texture name.
        for (int i = 0; i < TRACK_PARTICLE_BILLBOARDS; i++) billboard_add(0, 0, 0, 1, 1, nullptr);
        track_read_flaggers("@rabbithill/flaggers");
        billboards_read("@rabbithill/billboards");
        statues_read("@rabbithill/statues");
        lighting_read("@rabbithill/lighting");
        // Comes after statues_read, since the grid is built from the statues.
        statue_grid_rebuild();
        state.PauseTiming();
        // Each statue owns its shape, so the shapes go first; once the array is freed their
        // pointers are lost. All this clearing is untimed and leaves the lists empty for the next
        // pass.
        for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
        dyn_free(g_statues);
        dyn_free(g_billboards);
        dyn_free(g_billboard_order);
        dyn_free(g_flaggers);
        statue_grid_free();
        gates_free();
        state.ResumeTiming();
    }
    terrain_free(g_terrain);
}
BENCHMARK(BM_TrackObjects)->Unit(benchmark::kMillisecond);

// The digest's share: every defining file read through the file layer and hashed.
void BM_TrackDigest(benchmark::State& state)
{
    // Called for its file-layer setup, which happens before any GL step, so the result is not
    // needed: hashing works without a context.
    ready();
    const char* files[] = {"@rabbithill/terrain.hf", "@rabbithill/terrain.png", "@rabbithill/texturelist",
                           "@rabbithill/tilemap",    "@rabbithill/tileinfo",    "@rabbithill/timing_gates",
                           "@rabbithill/statues",    "@startgate.shp",          "@haybale.shp",
                           "@tuffblock.shp",         "@banner.shp"};
    size_t bytes = 0;
    for (auto _ : state) {
        Ripemd160 ctx;
        ripemd160_init(&ctx);
        // Restarted each pass, so the counter shows the bytes of one digest and not the sum over
        // all passes.
        bytes = 0;
        for (const char* f : files) {
            Stream* s = fs_open(f, "rb");
            // A file that does not open adds nothing to the hash or to the byte count.
            if (!s) continue;
            unsigned char buf[1024];
            size_t n;
            while ((n = fs_read(s, buf, sizeof buf)) > 0) {
                ripemd160_update(&ctx, buf, n);
                bytes += n;
            }
            fs_close(s);
        }
        ripemd160_final(&ctx);
        benchmark::DoNotOptimize(ctx.digest);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TrackDigest)->Unit(benchmark::kMillisecond);

void BM_StatueGridLookup(benchmark::State& state)
{
    if (!ready()) {
        state.SkipWithError("no GL context");
        return;
    }
    // The track is loaded once, outside the loop, so only the lookups are timed; the grid must
    // exist before the first of them.
    g_track_dir = "rabbithill";
    if (!track_load()) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    // Positions along a diagonal sweep of the field, as riders' bikes would ask.
    float field = g_terrain->field_size;
    size_t found = 0;
    int i = 0;
    for (auto _ : state) {
        // Both fractions stay below 1, so the point is inside the field. At i = 200, x is 200/1021
        // of the field and z is 1400 % 1019 = 381, so 381/1019 of it; z moves seven steps for each
        // one of x.
        float x = static_cast<float>(i % 1021) / 1021.0f * field;
        float z = static_cast<float>((i * 7) % 1019) / 1019.0f * field;
        found += statue_grid_cell(x, z)->count;
        i++;
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations());
    track_free();
}
BENCHMARK(BM_StatueGridLookup);

}  // namespace
