// Terrain drawing and ground textures on the shipped rabbithill: triangles of the level-
// of-detail mesh against the full-resolution mesh, the packed (SSE2) row routines and
// whole window compositions against the plain rows, the first frame's burst of coarse
// textures by method, and a terrain frame at 1280 x 720 under offscreen Mesa.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/settings.h"
#include "platform/glcaps.h"
#include "shell/render.h"
#include "terrain/gates.h"
#include "terrain/ground_compose.h"
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
#include "terrain/mmx.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "terrain/track.h"
#include "tests/gl_context.h"
#include "tests/temp_dir.h"

namespace {

// One offscreen context for the whole run, rabbithill loaded by the asked method.
TestGlContext* gl()
{
    static TestGlContext* ctx = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("DV_HOME", DV_GAME_DIR, 0);
        // A home of its own, removed when the benchmark ends.
        static TempDir home;
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        auto* c = new TestGlContext(1280);
        if (c->ok()) gl_probe();
        return c;
    }();
    return ctx;
}

bool load(int method)
{
    if (!gl()->ok()) return false;
    if (g_terrain->heights && g_terrain->method == method) return true;
    if (g_terrain->heights) track_free();
    fs_reset();
    g_track_dir = "rabbithill";
    g_cfg_render_texture.index = method - 1;
    return track_load() && g_terrain->method == method;
}

// Behind the middle of the start line, looking down the straight.
void start_view(const Terrain* t, float eye[3], float m[9])
{
    const float* s = g_start_pos[g_start_count / 2];
    float a = g_start_angle[g_start_count / 2];
    float fx = -std::sin(a), fz = -std::cos(a);
    eye[0] = s[0] - 9.0f * fx;
    eye[2] = s[2] - 9.0f * fz;
    eye[1] = terrain_height_at(t, eye[0], eye[2]) + 5.5f;
    camera_matrix_from_angles(m, -0.08f, std::atan2(fx, fz));
}

void set_eye(Terrain* t, const float eye[3], const float m[9])
{
    for (int i = 0; i < 3; i++) t->eye[i] = eye[i];
    t->view[0] = -m[2], t->view[1] = -m[5], t->view[2] = -m[8];
}

void count_triangles(void* user, const TerrainFan& f)
{
    *static_cast<long*>(user) += f.count - 2;
}

}  // namespace

static void BM_MeshTriangles(benchmark::State& state)
{
    // The mesh alone (no GL): from the start gate and from high above the middle.
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    terrain_reset(t);
    setenv("DV_HOME", DV_GAME_DIR, 0);
    fs_reset();
    if (!terrain_load(t, "@rabbithill", 1)) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    g_track_dir = "rabbithill";
    gates_read("@rabbithill/timing_gates");
    float eye[3], m[9];
    start_view(t, eye, m);
    if (state.range(0) == 1) {
        eye[0] = eye[2] = t->field_size * 0.5f;
        eye[1] = t->max_height + 400.0f;
        camera_matrix_from_angles(m, -1.5f, 0.0f);
    }
    set_eye(t, eye, m);
    long tris = 0;
    terrain_set_fan_sink(count_triangles, &tris);
    for (auto _ : state) {
        tris = 0;
        terrain_draw(t);
        benchmark::DoNotOptimize(tris);
    }
    terrain_set_fan_sink(nullptr, nullptr);
    long full = 8L << (2 * t->n);  // every tile an 8-triangle fan
    state.counters["triangles"] = static_cast<double>(tris);
    state.counters["full_mesh"] = static_cast<double>(full);
    state.counters["reduction"] = static_cast<double>(full) / static_cast<double>(tris);
    gates_free();
    terrain_free(t);
    std::free(t);
}
BENCHMARK(BM_MeshTriangles)->Arg(0)->Arg(1)->ArgNames({"from_above"})->Unit(benchmark::kMicrosecond);

// The rows of one K = 128 window composition's shading multiply (level 0: one tile
// over 128 pixels; level 5: 32 tiles), plain against packed.
static void BM_ShadeRows(benchmark::State& state)
{
    const int side = 513, k = 128, count = 1 << state.range(1);
    std::vector<uint8_t> shading(static_cast<size_t>(side) * side * 3), img(k * k * 3);
    std::mt19937 rng(1);
    for (auto& v : shading) v = static_cast<uint8_t>(100 + rng() % 60);
    for (auto& v : img) v = static_cast<uint8_t>(rng());
    auto row = state.range(0) ? mmx_shade_row : ground_shade_row;
    int step = (count * 131072) / k, x = 2 * 40 * 65536, z = 2 * 70 * 65536;
    for (auto _ : state) {
        for (int r = 0; r < k; r++) row(&img[static_cast<size_t>(r) * k * 3], k, shading.data(), side, x, z + r * step, step);
        benchmark::DoNotOptimize(img.data());
    }
    state.SetItemsProcessed(state.iterations() * k * k);
}
BENCHMARK(BM_ShadeRows)->ArgsProduct({{0, 1}, {0, 5}})->ArgNames({"sse2", "level"});

// Decal spans of a 128-pixel row from a 64 x 64 picture, nearest and bilinear.
static void BM_BlendRows(benchmark::State& state)
{
    const int w = 64;
    std::vector<uint8_t> src(w * w * 4), dst(128 * 3 * 128);
    std::mt19937 rng(2);
    for (size_t i = 0; i < src.size(); i++) src[i] = static_cast<uint8_t>(i % 4 == 3 ? (rng() % 3 ? 255 : rng()) : rng());
    bool bilinear = state.range(1);
    auto row = state.range(0) ? (bilinear ? mmx_blend_row_bilinear : mmx_blend_row_nearest)
                              : (bilinear ? ground_blend_row_bilinear : ground_blend_row_nearest);
    for (auto _ : state) {
        for (int r = 0; r < 128; r++) row(&dst[r * 128 * 3], 128, src.data(), w, w, 3 << 14, r << 14, 20000, 3000);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetItemsProcessed(state.iterations() * 128 * 128);
}
BENCHMARK(BM_BlendRows)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"sse2", "bilinear"});

// A whole software window composition (tiles, decals, shading, mip chain, upload) at
// the levels the windows use, plain rows against packed.
static void BM_SoftwareWindowTexture(benchmark::State& state)
{
    if (!load(1)) {
        state.SkipWithError("no GL context or rabbithill");
        return;
    }
    g_have_mmx = static_cast<int>(state.range(0));
    int level = static_cast<int>(state.range(1));
    uint32_t tex = g_terrain->window_tex[level][0][0];
    for (auto _ : state) ground_tex_render(g_terrain, tex, 96, 200, 1 << level);
    g_have_mmx = 0;
}
BENCHMARK(BM_SoftwareWindowTexture)->ArgsProduct({{0, 1}, {0, 3, 5}})->ArgNames({"sse2", "level"})->Unit(benchmark::kMicrosecond);

// The first update after loading: every coarse texture (4 x 4 on rabbithill) and one
// window texture, by method.
static void BM_FirstFrameBurst(benchmark::State& state)
{
    int method = static_cast<int>(state.range(0));
    g_have_mmx = static_cast<int>(state.range(1));
    if (!load(method)) {
        state.SkipWithError("method not available");
        return;
    }
    float eye[3], m[9];
    Terrain* t = g_terrain;
    start_view(t, eye, m);
    int per_side = 1 << (t->n - 6);
    for (auto _ : state) {
        state.PauseTiming();
        std::memset(t->coarse_dirty, 0xff, (per_side * per_side + 7) / 8);
        t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
        set_eye(t, eye, m);
        state.ResumeTiming();
        ground_tex_update(t);
        glFinish();
    }
    state.counters["coarse_textures"] = per_side * per_side;
    g_have_mmx = 0;
}
BENCHMARK(BM_FirstFrameBurst)->Args({1, 0})->Args({1, 1})->Args({2, 0})->Args({3, 0})->ArgNames({"method", "sse2"})->Unit(benchmark::kMillisecond);

// One terrain frame at 1280 x 720 from the start gate once the windows are full: the
// ground-texture update, the mesh and the drawing, finished by the driver.
static void BM_TerrainFrame(benchmark::State& state)
{
    int method = static_cast<int>(state.range(0));
    if (!load(method)) {
        state.SkipWithError("method not available");
        return;
    }
    float eye[3], m[9];
    Terrain* t = g_terrain;
    start_view(t, eye, m);
    auto frame = [&] {
        set_eye(t, eye, m);
        ground_tex_update(t);
        render_set_projection(1280, 720, 75.0f);
        const float view[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1};
        glLoadMatrixf(view);
        glTranslatef(-eye[0], -eye[1], -eye[2]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_ALWAYS);
        terrain_draw(t);
        glFinish();
    };
    for (int i = 0; i < 120; i++) frame();
    for (auto _ : state) frame();
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["fan_vertices"] = t->fans_drawn;
}
BENCHMARK(BM_TerrainFrame)->Arg(1)->Arg(2)->Arg(3)->ArgNames({"method"})->Unit(benchmark::kMillisecond)->UseRealTime();
