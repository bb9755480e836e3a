// Terrain queries, deformation, the mesh error pass and loading the sample track.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/file.h"
#include "terrain/deform.h"
#include "terrain/lod.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

namespace {

// A rolling field of 2^n tiles a side, cell 2, with shading.
Terrain* make_field(int n)
{
    // calloc leaves the struct zeroed before terrain_reset runs; the heights and shading are
    // allocated further down, once the side is known.
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    terrain_reset(t);
    t->n = n;
    t->cell = 2.0f;
    // With n = 9 this is 1024 steps and so 1025 vertices a side, the extra one closing the far
    // edge; the field then measures 1024 * 2 = 2048 across.
    t->side = (2 << n) + 1;
    t->field_size = static_cast<float>(2 << n) * t->cell;
    t->tolerance = 0.125f / 50.0f;
    // For n = 9 that is 1025 * 1025 = 1,050,625 vertices, each with one float of height and three
    // bytes of shading.
    size_t count = static_cast<size_t>(t->side) * t->side;
    t->heights = static_cast<float*>(std::malloc(sizeof(float) * count));
    t->shading = static_cast<uint8_t*>(std::malloc(count * 3));
    std::memset(t->shading, 137, count * 3);
    // Rows run along x, so a vertex sits at z * side + x. The modulo term adds up to 0.16 of fine
    // roughness over the smooth waves, which keeps neighbouring heights from lying on a plain
    // curve.
    for (int z = 0; z < t->side; z++)
        for (int x = 0; x < t->side; x++)
            t->heights[static_cast<size_t>(z) * t->side + x] = 10.0f * std::sin(x * 0.02f) * std::cos(z * 0.017f) + 0.01f * ((x * 7 + z * 13) % 17);
    return t;
}

// Counterpart of make_field. The two LOD tables are allocated by BM_LodPass alone; free accepts
// the null pointers of a field without them.
void free_field(Terrain* t)
{
    std::free(t->heights);
    std::free(t->shading);
    std::free(t->lod_thresholds);
    std::free(t->lod_thresholds_next);
    std::free(t);
}

// Returns count pairs of x and z from a fixed seed, so each run visits the same places. The shift
// keeps 24 bits, which a float holds exactly, and dividing by 2^24 gives a fraction from 0 up to
// but not including 1.
std::vector<float> random_points(const Terrain* t, size_t count)
{
    std::vector<float> p(count * 2);
    uint32_t s = 99;
    for (auto& v : p) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f * t->field_size;
    }
    return p;
}

void BM_HeightAt(benchmark::State& state)
{
    Terrain* t = make_field(9);
    std::vector<float> p = random_points(t, 4096);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(terrain_height_at(t, p[i], p[i + 1]));
        // 4096 pairs are 8192 floats, so the mask takes 8190 + 2 back to 0 and i stays even, on
        // the x of a pair.
        i = (i + 2) & 8191;
    }
    free_field(t);
}
BENCHMARK(BM_HeightAt);

void BM_NormalAt(benchmark::State& state)
{
    Terrain* t = make_field(9);
    std::vector<float> p = random_points(t, 4096);
    size_t i = 0;
    float n[3];
    for (auto _ : state) {
        terrain_normal_at(t, p[i], p[i + 1], n);
        benchmark::DoNotOptimize(n);
        i = (i + 2) & 8191;
    }
    free_field(t);
}
BENCHMARK(BM_NormalAt);

void BM_Deform(benchmark::State& state)
{
    Terrain* t = make_field(9);
    std::vector<float> p = random_points(t, 4096);
    size_t i = 0;
    for (auto _ : state) {
        // Bit 1 of i flips from one pair to the next, so raising and lowering alternate: i = 0
        // raises, i = 2 lowers.
        terrain_deform(t, p[i], p[i + 1], (i & 2) ? -0.01f : 0.01f);
        i = (i + 2) & 8191;
    }
    free_field(t);
}
BENCHMARK(BM_Deform)->Unit(benchmark::kMicrosecond);

// Ruts as a wheel digs them: a few deformations a tick where the wheel is, moving on a
// quarter of a foot a tick, with the vertices lit four (0) or eight (1) at a time.
void BM_DeformRut(benchmark::State& state)
{
    Terrain* t = make_field(9);
    // Stored colours as the track's are before a race: lit.
    terrain_reshade_rect(t, 0, 0, t->side - 1, t->side - 1);
    // The switch is global, so its first value is kept and put back at the end; otherwise later
    // benchmarks would run with this one's setting.
    const int wide = g_deform_avx;
    g_deform_avx = static_cast<int>(state.range(0)) && wide;
    if (state.range(0) && !wide) state.SkipWithError("no AVX");
    float x = 100.0f, z = 100.0f;
    int n = 0;
    // Three calls make one tick, at x offsets 0, 0.05 and 0.1, and the sign changes every four
    // calls. At 100 short of the far edge the wheel starts a new row, 7 further along z.
    for (auto _ : state) {
        terrain_deform(t, x + 0.05f * static_cast<float>(n % 3), z, (n & 4) ? 0.004f : -0.004f);
        if (++n % 3 == 0) {
            x += 0.25f;
            if (x > t->field_size - 100.0f) x = 100.0f, z += 7.0f;
        }
    }
    g_deform_avx = wide;
    free_field(t);
}
BENCHMARK(BM_DeformRut)->Arg(0)->Arg(1)->ArgName("avx")->Unit(benchmark::kMicrosecond);

void BM_LodPass(benchmark::State& state)
{
    Terrain* t = make_field(10);
    // Both threshold tables need one float per node of the same depth as the field, here 10;
    // free_field releases them.
    size_t nodes = terrain_node_count(10);
    t->lod_thresholds = static_cast<float*>(std::calloc(nodes, sizeof(float)));
    t->lod_thresholds_next = static_cast<float*>(std::calloc(nodes, sizeof(float)));
    t->lod_level = 10;
    for (auto _ : state) {
        // A new generation number before each pass marks the heights as changed, though none are.
        t->height_generation++;
        terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED);
    }
    free_field(t);
}
BENCHMARK(BM_LodPass)->Unit(benchmark::kMillisecond);

// The environment's DV_GAME_DIR wins over the built-in path unless it is unset or empty. The
// variables are set before fs_reset so that the file layer starts over with them in place.
void use_build_data()
{
    const char* build = std::getenv("DV_GAME_DIR");
    setenv("DV_HOME", build && build[0] ? build : DV_GAME_DIR, 1);
    setenv("XDG_DATA_HOME", "/tmp/dv-bench-home", 1);
    fs_reset();
}

void BM_LoadRabbithill(benchmark::State& state)
{
    use_build_data();
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    terrain_reset(t);
    for (auto _ : state) {
        if (!terrain_load(t, "@rabbithill", 1)) state.SkipWithError("rabbithill did not load");
        // Freeing is inside the timed loop, so the figure covers a load and its release; the
        // Terrain struct itself is reused.
        terrain_free(t);
    }
    std::free(t);
}
BENCHMARK(BM_LoadRabbithill)->Unit(benchmark::kMillisecond);

// The same files' bytes read raw through the file layer: the floor for loading.
void BM_ReadRabbithillRaw(benchmark::State& state)
{
    use_build_data();
    static const char* files[] = {"terrain.hf", "terrain.png", "shadingx2.ppm", "tileinfo", "tilemap",
                                  "dirt.png", "grass.png", "sand.png"};
    std::vector<unsigned char> buf(1 << 20);
    for (auto _ : state) {
        size_t total = 0;
        for (const char* f : files) {
            Stream* s = fs_open((std::string("@rabbithill/") + f).c_str(), "rb");
            // A file that does not open adds nothing to the total, and the pass goes on with the
            // next.
            if (!s) continue;
            size_t got;
            while ((got = fs_read(s, buf.data(), buf.size())) > 0) total += got;
            fs_close(s);
        }
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(BM_ReadRabbithillRaw)->Unit(benchmark::kMillisecond);

}  // namespace
