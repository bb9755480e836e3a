// Rabbithill as the game data ships it, drawn from behind the start gate under a real
// (offscreen Mesa) GL context with the level-of-detail mesh and the ground textures of
// each composition method: the frame is not blank, sky lies above the horizon and
// ground below, and the methods show the same ground. The frame of the default method is
// saved as rabbithill_start.png in the build folder for a person to look at.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/image.h"
#include "core/model.h"
#include "core/settings.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "shell/render.h"
#include "temp_dir.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

constexpr int W = 640, H = 360;
constexpr float kSky[3] = {0.55f, 0.7f, 0.9f};

std::string build_dir()
{
    const char* b = std::getenv("DV_BUILD_DIR");
    return b && b[0] ? b : DV_BUILD_DIR;
}

// The statues (start gates, bales, banners) lit by the track's sun, for the look of the
// frame; the scene renderer proper draws them with their shaders.
void draw_statues(const float eye[3])
{
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float sun[4] = {g_lighting.sun_vector[0], g_lighting.sun_vector[1], g_lighting.sun_vector[2], 0.0f};
    const float diffuse[4] = {g_lighting.sun_color[0], g_lighting.sun_color[1], g_lighting.sun_color[2], 1.0f};
    const float ambient[4] = {g_lighting.ambient[0], g_lighting.ambient[1], g_lighting.ambient[2], 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDepthFunc(GL_LEQUAL);
    // Before the drop the race stands the start gates up: their standing orientation
    // turned about its x axis by 3 pi / 16.
    const float c = std::cos(3.0f * 3.14159265f / 16.0f), sn = std::sin(3.0f * 3.14159265f / 16.0f);
    for (int k = 0; k < g_start_count; k++) {
        if (g_start_statue[k] < 0) continue;
        float* o = g_statues.items[g_start_statue[k]].orient;
        statue_orient(o, g_statues.items[g_start_statue[k]].x, g_statues.items[g_start_statue[k]].z,
                      g_statues.items[g_start_statue[k]].angle);
        for (int r = 0; r < 3; r++) {
            float u = o[3 * r + 1], v = o[3 * r + 2];
            o[3 * r + 1] = u * c - v * sn;
            o[3 * r + 2] = u * sn + v * c;
        }
    }
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        if (!s.model) continue;
        float dx = s.x - eye[0], dz = s.z - eye[2];
        if (dx * dx + dz * dz > 600.0f * 600.0f) continue;
        glBindTexture(GL_TEXTURE_2D, s.texture);
        const float m[16] = {s.orient[0], s.orient[3], s.orient[6], 0, s.orient[1], s.orient[4], s.orient[7], 0,
                             s.orient[2], s.orient[5], s.orient[8], 0, s.x,         s.y,         s.z,         1};
        glPushMatrix();
        glMultMatrixf(m);
        const float pos[3] = {s.x, s.y, s.z};
        mdl_draw(s.model, eye, pos, s.orient);
        glPopMatrix();
    }
    glDisable(GL_LIGHTING);
}

struct Frame {
    std::vector<unsigned char> rgb;  // rows bottom to top
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * W + x) * 3]; }
};

// One frame as the scene renderer orders it: ground textures first (they may draw into
// the back buffer), then the clear, the view, the terrain and the objects.
Frame draw_frame(const float eye[3], const float m[9], bool statues)
{
    Terrain* t = g_terrain;
    t->eye[0] = eye[0], t->eye[1] = eye[1], t->eye[2] = eye[2];
    t->view[0] = -m[2], t->view[1] = -m[5], t->view[2] = -m[8];
    ground_tex_update(t);
    render_set_projection(W, H, 75.0f);
    const float view[16] = {m[0], m[1], m[2], 0, m[3], m[4], m[5], 0, m[6], m[7], m[8], 0, 0, 0, 0, 1};
    glLoadMatrixf(view);  // column-major: the camera's columns become the view's rows
    glTranslatef(-eye[0], -eye[1], -eye[2]);
    glClearColor(kSky[0], kSky[1], kSky[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_ALWAYS);  // the mesh draws back to front
    glDisable(GL_CULL_FACE);
    terrain_draw(t);
    if (statues) draw_statues(eye);
    Frame f;
    f.rgb.resize(static_cast<size_t>(W) * H * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
    return f;
}

double psnr(const Frame& a, const Frame& b, int rows_from, int rows_to)
{
    double sum = 0;
    size_t n = 0;
    for (int y = rows_from; y < rows_to; y++)
        for (int x = 0; x < W; x++)
            for (int c = 0; c < 3; c++, n++) {
                double d = double(a.at(x, y)[c]) - b.at(x, y)[c];
                sum += d * d;
            }
    double mse = sum / static_cast<double>(n);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace

TEST(RabbithillFrame, FromTheStartGate)
{
    TestGlContext gl(W);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    TempDir home;
    setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    gl_probe();
    g_terrain = &g_terrain_storage;

    Frame frames[3];
    for (int method = 3; method >= 1; method--) {
        g_cfg_render_texture.index = method - 1;
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1) << method;
        ASSERT_GT(g_start_count, 20);
        // Behind the middle of the start line at a standing rider's eye, looking down the
        // straight: the bikes face (-sin a, -cos a).
        const float* s = g_start_pos[g_start_count / 2];
        float a = g_start_angle[g_start_count / 2];
        float fx = -std::sin(a), fz = -std::cos(a);
        float eye[3] = {s[0] - 9.0f * fx, 0.0f, s[2] - 9.0f * fz};
        eye[1] = terrain_height_at(g_terrain, eye[0], eye[2]) + 5.5f;
        float m[9];
        camera_matrix_from_angles(m, -0.08f, std::atan2(fx, fz));
        // Enough frames for every window texture (one a frame) and the shading blocks.
        for (int i = 0; i < 16 * TERRAIN_TEX_LEVELS + 4; i++) {
            terrain_refresh_step(g_terrain);
            draw_frame(eye, m, false);
        }
        frames[method - 1] = draw_frame(eye, m, true);
        int fans = g_terrain->fans_drawn;
        EXPECT_GT(fans, 100) << method;
        if (method == 3) {
            std::string png = build_dir() + "/rabbithill_start.png";
            EXPECT_TRUE(img_write_png_rgb(png.c_str(), frames[2].rgb.data(), W, H));
            std::printf("rabbithill frame (method %d, %d fan vertices) saved as %s\n", g_terrain->method, fans, png.c_str());
        }
        track_free();
    }

    const Frame& f = frames[2];
    // The top rows are sky, the bottom rows ground: nothing there is the sky's colour.
    auto is_sky = [&](const unsigned char* p) {
        return std::abs(p[0] - kSky[0] * 255) < 3 && std::abs(p[1] - kSky[1] * 255) < 3 && std::abs(p[2] - kSky[2] * 255) < 3;
    };
    int sky_top = 0, sky_bottom = 0;
    for (int x = 0; x < W; x++) {
        sky_top += is_sky(f.at(x, H - 2));
        sky_bottom += is_sky(f.at(x, 1)) + is_sky(f.at(x, H / 4));
    }
    EXPECT_GT(sky_top, W * 9 / 10);
    EXPECT_EQ(sky_bottom, 0);
    // The ground is textured, not one flat colour: its lower half varies.
    double mean = 0, var = 0;
    int n = 0;
    for (int y = 0; y < H / 3; y++)
        for (int x = 0; x < W; x++, n++) mean += f.at(x, y)[1];
    mean /= n;
    for (int y = 0; y < H / 3; y++)
        for (int x = 0; x < W; x++) var += (f.at(x, y)[1] - mean) * (f.at(x, y)[1] - mean);
    EXPECT_GT(std::sqrt(var / n), 4.0);
    // The three methods compose the same ground.
    EXPECT_GT(psnr(frames[0], frames[2], 0, H / 2), 20.0);
    EXPECT_GT(psnr(frames[1], frames[2], 0, H / 2), 30.0);
    fs_reset();
}
