// One 1280 x 720 frame of rabbithill's start (the whole world as the game draws it, from
// behind the start gate) with the New Race page (47 items) or the console (a full message
// ring) open, against the same frame without a menu. Each frame ends with glFinish so the
// driver's work counts; the times are wall-clock, as a player waits for them.
// DV_BENCH_PICTURE=<folder> writes each benchmark's last frame there as a PNG.
#include <benchmark/benchmark.h>
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/image.h"
#include "core/msglog.h"
#include "core/shader.h"
#include "core/text.h"
#include "platform/glcaps.h"
#include "shell/console.h"
#include "shell/mainloop.h"
#include "shell/menu.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "shell/widget.h"
#include "terrain/gates.h"
#include "terrain/lod.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "tests/gl_context.h"

namespace {

constexpr int W = 1280, H = 720;
constexpr float FOV = 75.0f;

struct Scene {
    TestGlContext gl{W, H};
    bool ready = false;
    float eye[3] = {0, 0, 0};
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Scene()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("DV_HOME", DV_GAME_DIR, 0);
        static std::string home = std::string(DV_GAME_DIR) + "/bench-home";
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        if (!gl.ok()) return;
        gl_probe();
        if (g_gl_has_fragment_shader && !shaders_init()) g_gl_has_fragment_shader = 0;
        glEnable(GL_CULL_FACE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        fs_reset();
        fonts_load();
        if (!startup_physics_open()) return;
        g_terrain = &g_terrain_storage;
        g_track_dir = "rabbithill";
        if (!track_load() || !g_font.texture) return;
        g_screen_w = W;
        g_screen_h = H;
        // Behind the middle start position, above a rider's head, looking down the start.
        const float* s = g_start_pos[g_start_count / 2];
        const float a = g_start_angle[g_start_count / 2];
        const float fx = -std::sin(a), fz = -std::cos(a);
        eye[0] = s[0] - 14.0f * fx;
        eye[2] = s[2] - 14.0f * fz;
        eye[1] = terrain_height_at(g_terrain, eye[0], eye[2]) + 7.0f;
        camera_matrix_from_angles(m, -0.2f, std::atan2(fx, fz));
        for (int i = 0; i < MSGLOG_LINES; i++) msg_printf("Line %d of the message ring, as long as a warning can be", i);
        static const char* tracks[] = {"Rabbit Hill"};
        g_cfg_track.options = tracks;
        g_cfg_track.count = 1;
        for (int i = 0; i < 120; i++) frame();  // every ground window composed
        ready = true;
    }
    ~Scene()
    {
        if (g_track_dir) track_free();
        startup_physics_close();
    }
    void frame()
    {
        glViewport(0, 0, W, H);
        terrain_refresh_step(g_terrain);
        render_set_projection(W, H, FOV);
        render_world(eye, m, FOV, -1);
        glDisable(GL_DEPTH_TEST);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        menu_draw();
        glFinish();
    }
};

Scene* scene()
{
    static Scene* s = new Scene;  // one track load for all three
    return s;
}

void run(benchmark::State& state, int page)
{
    Scene* s = scene();
    if (!s->ready) {
        state.SkipWithError("no GL context or no rabbithill");
        return;
    }
    g_menu_page = page;
    g_menu_item = page == MENU_CONSOLE ? 0 : 3;
    for (auto _ : state) s->frame();
    if (const char* folder = getenv("DV_BENCH_PICTURE")) {
        std::vector<unsigned char> px(size_t(W) * H * 3);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        char name[512];
        snprintf(name, sizeof name, "%s/bench_menu_%d.png", folder, page);
        img_write_png_rgb(name, px.data(), W, H);
    }
    g_menu_page = MENU_CLOSED;
}

double clock_ms(clockid_t c)
{
    timespec t;
    clock_gettime(c, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// The three frames in turn, so a busy machine slows each alike: the medians of their
// wall-clock and main-thread times, and the ratios to the frame without a menu. The
// main thread's time is the driver's serial share (state changes, draw calls, binning).
void BM_StartFramesInTurn(benchmark::State& state)
{
    Scene* s = scene();
    if (!s->ready) {
        state.SkipWithError("no GL context or no rabbithill");
        return;
    }
    const int pages[3] = {MENU_CLOSED, MENU_NEW_RACE, MENU_CONSOLE};
    std::vector<double> wall[3], main[3];
    for (auto _ : state) {
        for (int k = 0; k < 3; k++) {
            g_menu_page = pages[k];
            g_menu_item = pages[k] == MENU_CONSOLE ? 0 : 3;
            const double w0 = clock_ms(CLOCK_MONOTONIC), m0 = clock_ms(CLOCK_THREAD_CPUTIME_ID);
            s->frame();
            wall[k].push_back(clock_ms(CLOCK_MONOTONIC) - w0);
            main[k].push_back(clock_ms(CLOCK_THREAD_CPUTIME_ID) - m0);
        }
    }
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const char* names[3] = {"none", "new_race", "console"};
    double w[3], m[3];
    for (int k = 0; k < 3; k++) {
        w[k] = median(wall[k]);
        m[k] = median(main[k]);
        state.counters[std::string(names[k]) + "_ms"] = w[k];
        state.counters[std::string(names[k]) + "_main_ms"] = m[k];
    }
    state.counters["new_race_x"] = w[1] / w[0];
    state.counters["console_x"] = w[2] / w[0];
    state.counters["new_race_main_x"] = m[1] / m[0];
    state.counters["console_main_x"] = m[2] / m[0];
    g_menu_page = MENU_CLOSED;
}

void BM_StartFrameWithoutMenu(benchmark::State& state) { run(state, MENU_CLOSED); }
void BM_StartFrameWithNewRace(benchmark::State& state) { run(state, MENU_NEW_RACE); }
void BM_StartFrameWithConsole(benchmark::State& state) { run(state, MENU_CONSOLE); }

}  // namespace

// The machine is shared: with --benchmark_repetitions (and random interleaving) the
// fastest repetition is the one least disturbed, so it is reported beside the mean.
double fastest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

BENCHMARK(BM_StartFrameWithoutMenu)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_StartFrameWithNewRace)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_StartFrameWithConsole)->Unit(benchmark::kMillisecond)->UseRealTime()->ComputeStatistics("min", fastest);
BENCHMARK(BM_StartFramesInTurn)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();
