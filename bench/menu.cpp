// One 1280 x 720 frame at rabbithill's start with the New Race page (47 items) or the
// console (a full message ring) open, against the same frame without a menu. The scene
// is what the build draws so far: the track's statues (the start gates and the objects)
// from the start grid, with depth testing; each frame ends with glFinish so the
// driver's work counts.
#include <benchmark/benchmark.h>
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include "bike/world.h"
#include "core/file.h"
#include "core/image.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/text.h"
#include "race/client.h"
#include "shell/console.h"
#include "shell/mainloop.h"
#include "shell/menu.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track.h"
#include "tests/gl_context.h"

namespace {

constexpr int W = 1280, H = 720;

struct Scene {
    TestGlContext gl{W};
    bool ready = false;
    float eye[3] = {0, 0, 0};
    float heading = 0;
    Scene()
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        const char* build = getenv("DV_GAME_DIR");
        setenv("DV_HOME", build ? build : DV_GAME_DIR, 1);
        fs_reset();
        if (!gl.ok()) return;
        fonts_load();
        startup_physics_open();
        g_track_dir = "rabbithill";
        if (!track_load() || !g_font.texture) return;
        // Behind the first start position, at a rider's eye height, looking down the start.
        heading = g_start_count > 0 ? g_start_angle[0] : 0;
        const float back = 6;
        eye[0] = (g_start_count > 0 ? g_start_pos[0][0] : 0) - back * std::sin(heading);
        eye[2] = (g_start_count > 0 ? g_start_pos[0][2] : 0) - back * std::cos(heading);
        eye[1] = track_ground_height(eye[0], eye[2]) + 3;
        for (int i = 0; i < MSGLOG_LINES; i++) msg_printf("Line %d of the message ring, as long as a warning can be", i);
        static const char* tracks[] = {"Rabbit Hill"};
        g_cfg_track.options = tracks;
        g_cfg_track.count = 1;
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
        render_set_projection(W, H, static_cast<float>(g_cfg_fov.value));
        // The projection the views use: a 4:3 field of view, wider screens seeing more.
        const float a = std::tan(static_cast<float>(g_cfg_fov.value) * 3.14159265f / 360.0f);
        g_view_half_h = 0.75f * a;
        g_view_half_w = g_view_half_h * W / H;
        g_screen_w = W;
        g_screen_h = H;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glFrustum(-g_view_half_w / 4, g_view_half_w / 4, -g_view_half_h / 4, g_view_half_h / 4, 0.25, 5000);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        glClearColor(0.196078f, 0.6f, 0.8f, 0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        glEnable(GL_DEPTH_TEST);
        glEnable(GL_TEXTURE_2D);
        glColor4f(1, 1, 1, 1);
        // The camera looks along -z; turn the heading (+z at 0) round to it.
        glRotatef(180 - heading * 180 / 3.14159265f, 0, 1, 0);
        glTranslatef(-eye[0], -eye[1], -eye[2]);
        for (size_t i = 0; i < g_statues.count; i++) {
            Statue& s = g_statues.items[i];
            if (!s.model) continue;
            const float* o = s.orient;
            const GLfloat m[16] = {o[0], o[3], o[6], 0, o[1], o[4], o[7], 0, o[2], o[5], o[8], 0, s.x, s.y, s.z, 1};
            glPushMatrix();
            glMultMatrixf(m);
            glBindTexture(GL_TEXTURE_2D, s.texture);
            const float pos[3] = {s.x, s.y, s.z};
            mdl_draw(s.model, eye, pos, s.orient);
            glPopMatrix();
        }
        glDisable(GL_DEPTH_TEST);
        glLoadIdentity();
        menu_draw();
        glFinish();
    }
};

void run(benchmark::State& state, int page)
{
    static Scene* scene = new Scene;  // one track load for all three
    if (!scene->ready) {
        state.SkipWithError("no GL context or no rabbithill");
        return;
    }
    g_menu_page = page;
    g_menu_item = page == MENU_CONSOLE ? 0 : 3;
    for (auto _ : state) scene->frame();
    if (getenv("DV_BENCH_PICTURE")) {
        // The last frame as a picture, to see what was measured.
        std::vector<unsigned char> px(size_t(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        char name[256];
        snprintf(name, sizeof name, "%s/bench_menu_%d.png", getenv("DV_BENCH_PICTURE"), page);
        img_write_png_rgb(name, px.data(), W, H);
    }
    g_menu_page = MENU_CLOSED;
}

void BM_StartFrameWithoutMenu(benchmark::State& state) { run(state, MENU_CLOSED); }
void BM_StartFrameWithNewRace(benchmark::State& state) { run(state, MENU_NEW_RACE); }
void BM_StartFrameWithConsole(benchmark::State& state) { run(state, MENU_CONSOLE); }


}  // namespace

BENCHMARK(BM_StartFrameWithoutMenu)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StartFrameWithNewRace)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StartFrameWithConsole)->Unit(benchmark::kMillisecond)->MinTime(2.0);
