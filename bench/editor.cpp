// The track editor on rabbithill: a Radius-128 brush pass with its reshade, Smooth's
// running row sums against whole-disc sums at Strength 5, undo, Save, and the editor's
// frame at 1280 x 720 under Mesa beside a cleared frame.
#include <benchmark/benchmark.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/settings.h"
#include "core/text.h"
#include "editor/brush.h"
#include "editor/editor.h"
#include "platform/glcaps.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

// A hidden window with a GL context, the built game data, a scratch home folder, and
// rabbithill loaded in the editor.
struct Setup {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::string home;
    bool loaded = false;
    Setup()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        char pattern[] = "/tmp/dvbench-editor-XXXXXX";
        if (char* made = mkdtemp(pattern)) home = made;
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        window = SDL_CreateWindow("bench", 0, 0, 1280, 720, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
        if (!context) return;
        gl_probe();
        fonts_load();
        g_editor_enabled = 1;
        g_track_dir = "rabbithill";
        loaded = track_load() == 1;
        g_screen_w = 1280;
        g_screen_h = 720;
    }
    ~Setup()
    {
        if (loaded) track_free();
        std::error_code ec;
        if (!home.empty()) std::filesystem::remove_all(home, ec);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// The brush in the middle of the field at the default Zoom 1: Radius 128 pixels of a
// 720-pixel window reach 91 units (45 cells).
void aim_brush(int mode, double strength)
{
    g_editor.mode = mode;
    g_editor_zoom.value = 1;
    g_editor_radius.value = 128;
    g_editor_focus.value = 0.5;
    g_editor_strength.value = strength;
    g_mouse_x = g_screen_w / 2;
    g_mouse_y = g_screen_h / 2;
}

// Every pass starts from the committed ground, so none finds its work done already.
void restore_heights()
{
    Terrain* t = g_editor_terrain;
    std::memcpy(t->heights, g_editor.reference, sizeof(float) * t->side * t->side);
}

void BM_BrushPassRadius128(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    aim_brush(EDITOR_RAISE, 3);
    for (auto _ : state) {
        state.PauseTiming();
        restore_heights();
        state.ResumeTiming();
        editor_brush_pass();
    }
    restore_heights();
}
BENCHMARK(BM_BrushPassRadius128)->Unit(benchmark::kMillisecond);

void BM_SmoothRunningSums(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    aim_brush(EDITOR_SMOOTH, 5);
    for (auto _ : state) {
        state.PauseTiming();
        restore_heights();
        state.ResumeTiming();
        editor_brush_pass();
    }
    restore_heights();
}
BENCHMARK(BM_SmoothRunningSums)->Unit(benchmark::kMillisecond);

// The peer: the same Smooth pass summing each vertex's whole disc of 32 cells anew.
void smooth_full_sums()
{
    Terrain* t = g_editor_terrain;
    const float* ref = g_editor.reference;
    float R;
    editor_brush_radius(&R);
    float F = R * static_cast<float>(g_editor_focus.value), q[2];
    editor_cursor(q);
    const int side = t->side, Y = 32;
    int half[2 * Y - 1], samples = 0;
    for (int a = -(Y - 1); a <= Y - 1; a++) {
        half[a + Y - 1] = static_cast<int>(std::sqrt(static_cast<double>(Y * Y - a * a)));
        samples += 2 * half[a + Y - 1] + 1;
    }
    auto clampi = [](int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); };
    int x0 = clampi(static_cast<int>(std::floor((q[0] - R) / t->cell)), 0, side - 1);
    int x1 = clampi(static_cast<int>(std::ceil((q[0] + R) / t->cell)), 0, side - 1);
    int z0 = clampi(static_cast<int>(std::floor((q[1] - R) / t->cell)), 0, side - 1);
    int z1 = clampi(static_cast<int>(std::ceil((q[1] + R) / t->cell)), 0, side - 1);
    for (int i = z0; i <= z1; i++)
        for (int j = x0; j <= x1; j++) {
            float dx = j * t->cell - q[0], dz = i * t->cell - q[1], d = std::sqrt(dx * dx + dz * dz);
            if (!(d < R)) continue;
            double sum = 0;
            for (int k = 0; k < 2 * Y - 1; k++) {
                const float* row = ref + static_cast<size_t>(clampi(i + k - (Y - 1), 0, side - 1)) * side;
                for (int c = j - half[k]; c <= j + half[k]; c++) sum += row[clampi(c, 0, side - 1)];
            }
            float u = (d - F) / (R - F), w = d < F ? 1.0f : 1 - 3 * u * u + 2 * u * u * u;
            float r = ref[static_cast<size_t>(i) * side + j];
            t->heights[static_cast<size_t>(i) * side + j] = r + (static_cast<float>(sum / samples) - r) * w;
        }
    terrain_reshade_rect(t, x0 - 1, z0 - 1, x1 + 1, z1 + 1);
}

void BM_SmoothFullSums(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    aim_brush(EDITOR_SMOOTH, 5);
    for (auto _ : state) {
        state.PauseTiming();
        restore_heights();
        state.ResumeTiming();
        smooth_full_sums();
    }
    restore_heights();
}
BENCHMARK(BM_SmoothFullSums)->Unit(benchmark::kMillisecond);

void BM_Undo(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        g_editor.modified = 1;
        editor_commit();
        state.ResumeTiming();
        editor_undo();
    }
}
BENCHMARK(BM_Undo)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    for (auto _ : state)
        if (!editor_save()) state.SkipWithError(g_editor.status);
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// One editor frame as the main loop draws it, waited for (llvmpipe draws in threads of
// its own). Arg: the mode; Raise draws the coarse ground textures, Decals the fine ones.
void BM_EditorDraw(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    render_set_projection(1280, 720, static_cast<float>(g_cfg_fov.value));
    g_editor.mode = static_cast<int>(state.range(0));
    g_editor_zoom.value = 1;
    g_mouse_x = 900;
    g_mouse_y = 400;
    // The windows round the cursor composed before timing.
    for (int i = 0; i < 200; i++) editor_draw();
    glFinish();
    for (auto _ : state) {
        editor_draw();
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EditorDraw)->Arg(EDITOR_RAISE)->Arg(EDITOR_TIMING_GATE)->Arg(EDITOR_DECALS)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor: clearing the same 1280 x 720 frame.
void BM_EditorDrawFloorClear(benchmark::State& state)
{
    if (!setup().loaded) {
        state.SkipWithError("rabbithill did not load");
        return;
    }
    glViewport(0, 0, 1280, 720);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glFinish();
    }
    state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EditorDrawFloorClear)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
