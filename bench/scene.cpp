// The rabbithill start scene at 1280 x 720 under offscreen Mesa (llvmpipe): whole frames
// of render_world from behind the start gate, with the grid empty or full of riders and
// with the shader programs or the fixed-function pipeline, with the frame's render
// statistics. The empty grid is the peer a full grid is measured against.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include "bike/bike.h"
#include "bike/controls.h"
#include "core/file.h"
#include "core/model.h"
#include "core/shader.h"
#include "platform/glcaps.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/track.h"
#include "tests/bike/tick_driver.h"
#include "tests/gl_context.h"

namespace {

constexpr int kW = 1280, kH = 720;
constexpr int kGridRiders = 20;
// Keeps the result of shaders_init for the whole run, because the benchmark overwrites
// g_gl_has_fragment_shader to choose a pipeline and needs this value to restore it.
int g_shaders_found = 0;

// One context, rabbithill and a full grid for the whole run.
bool scene()
{
    // The lambda runs on the first call only. A failure is remembered as well, so later benchmarks
    // skip at once instead of trying the setup again.
    static bool ready = [] {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        setenv("DV_HOME", DV_GAME_DIR, 0);
        static std::string home = std::string(DV_GAME_DIR) + "/bench-home";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        static TestGlContext ctx(kW);
        if (!ctx.ok()) return false;
        gl_probe();
        if (g_gl_has_fragment_shader) g_shaders_found = shaders_init();
        if (!g_shaders_found) g_gl_has_fragment_shader = 0;
        glEnable(GL_CULL_FACE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        if (!startup_physics_open()) return false;
        fs_reset();
        g_terrain = &g_terrain_storage;
        g_track_dir = "rabbithill";
        if (!track_load()) return false;
        g_screen_w = kW, g_screen_h = kH;
        // The start gates stand before the drop.
        const float c = std::cos(3.0f * 3.14159265f / 16.0f), s = std::sin(3.0f * 3.14159265f / 16.0f);
        for (int k = 0; k < g_start_count; k++) {
            // A negative index marks a start position without a statue.
            if (g_start_statue[k] < 0) continue;
            Statue& st = g_statues.items[g_start_statue[k]];
            statue_orient(st.orient, st.x, st.z, st.angle);
            for (int r = 0; r < 3; r++) {
                // Turns the second and third columns of each row by 3/16 of pi, 33.75 degrees, and
                // leaves the first column alone, so the gate tilts about its own first axis.
                float u = st.orient[3 * r + 1], v = st.orient[3 * r + 2];
                st.orient[3 * r + 1] = u * c - v * s;
                st.orient[3 * r + 2] = u * s + v * c;
            }
        }
        // Centres the riders on the start line: with 40 positions, first is 10 and they take 10 to
        // 29. Fewer than 19 positions would make first negative. The local rider, i = 10, gets
        // position g_start_count / 2, the one start_view looks from behind.
        int first = g_start_count / 2 - kGridRiders / 2;
        for (int i = 0; i < kGridRiders; i++) {
            int k = first + i;
            Bike* b = bike_create("crf450(2011)", i, "7", nullptr, nullptr, nullptr, nullptr);
            float a = g_start_angle[k];
            // The offset runs against the forward direction (-sin a, -cos a) that start_view uses,
            // so each bike stands 0.625 behind its start position.
            tick_place(b, g_start_pos[k][0] + 0.625f * std::sin(a), g_start_pos[k][2] + 0.625f * std::cos(a), a);
            g_bikes[i] = b;
            g_rider_kind[i] = i == kGridRiders / 2 ? RIDER_LOCAL : RIDER_ROBOT;
        }
        // Steps the physics 128 ticks before any frame is drawn, setting the sit/dab control again
        // ahead of each one.
        for (int t = 0; t < 128; t++) {
            for (int i = 0; i < kGridRiders; i++) bike_set_sit_dab(g_bikes[i], 1);
            tick_run(g_bikes, kGridRiders);
        }
        return true;
    }();
    return ready;
}

// Puts the eye 14 units behind the middle start position and 7 above the ground at that spot. With
// an angle of 0, forward is (0, -1) in x and z, so the eye sits at z + 14.
void start_view(float eye[3], float m[9])
{
    const float* s = g_start_pos[g_start_count / 2];
    float a = g_start_angle[g_start_count / 2];
    float fx = -std::sin(a), fz = -std::cos(a);
    eye[0] = s[0] - 14.0f * fx;
    eye[2] = s[2] - 14.0f * fz;
    eye[1] = terrain_height_at(g_terrain, eye[0], eye[2]) + 7.0f;
    camera_matrix_from_angles(m, -0.2f, std::atan2(fx, fz));
}

}  // namespace

static void BM_StartSceneFrame(benchmark::State& state)
{
    if (!scene()) {
        state.SkipWithError("no GL context or rabbithill");
        return;
    }
    const bool riders = state.range(0) != 0, shaders = state.range(1) != 0;
    if (shaders && !g_shaders_found) {
        state.SkipWithError("no shader programs");
        return;
    }
    // The grid is built once and shared by all runs, so the empty case only hides the bikes: the
    // pointers are saved here and must be put back before returning, or the next run with riders
    // would find none.
    Bike* grid[RACE_SLOTS];
    for (int i = 0; i < RACE_SLOTS; i++) {
        grid[i] = g_bikes[i];
        if (!riders) g_bikes[i] = nullptr;
    }
    g_gl_has_fragment_shader = shaders ? 1 : 0;
    float eye[3], m[9];
    start_view(eye, m);
    auto frame = [&] {
        terrain_refresh_step(g_terrain);
        // glFinish waits until the drawing is done. Without it an iteration could end with work
        // still queued.
        render_world(eye, m, 75.0f, -1);
        glFinish();
    };
    for (int i = 0; i < 120; i++) frame();  // every ground window composed
    for (auto _ : state) frame();
    // kIsRate divides the iteration count by the measured time, which UseRealTime makes wall-clock
    // time: 50 frames in 2 s give 25.
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["model_triangles"] = g_stat_model_triangles;
    state.counters["model_vertices"] = g_stat_model_vertices;
    state.counters["billboards"] = g_stat_billboards;
    state.counters["texture_binds"] = g_stat_texture_binds;
    state.counters["shader_switches"] = g_stat_shader_switches;
    state.counters["terrain_fan_vertices"] = g_terrain->fans_drawn;
    for (int i = 0; i < RACE_SLOTS; i++) g_bikes[i] = grid[i];
    g_gl_has_fragment_shader = g_shaders_found;
}
// Four runs, each rider setting with each pipeline. Wall-clock time matters because llvmpipe
// rasterises on worker threads, whose work the main thread's CPU time would leave out.
BENCHMARK(BM_StartSceneFrame)
    ->ArgsProduct({{0, 1}, {1, 0}})
    ->ArgNames({"riders", "shaders"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
