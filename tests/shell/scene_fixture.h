// A scene to draw under offscreen Mesa: the built game data, the GL capabilities, programs
// and defaults as start-up sets them, the fonts, the physics world, and on demand
// rabbithill with bikes on its starting grid. Frames are read back and can be saved as
// PNGs under the build folder's "scene" folder for a person to look at.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/draw.h"
#include "bike/feet.h"
#include "core/file.h"
#include "core/image.h"
#include "core/shader.h"
#include "core/text.h"
#include "core/texture.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "race/setup.h"
#include "shell/camera.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "temp_dir.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "tests/bike/tick_driver.h"

struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;  // rows bottom to top
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

inline std::string scene_build_dir()
{
    const char* b = std::getenv("DV_BUILD_DIR");
    return b && b[0] ? b : DV_BUILD_DIR;
}

class SceneFixture : public ::testing::Test {
protected:
    static constexpr int W = 640, H = 360;
    TempDir home;
    TestGlContext gl{W};
    bool track = false;

    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        gl_probe();
        if (g_gl_has_fragment_shader) shaders_init();
        // Start-up's GL defaults.
        glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_CULL_FACE);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        fonts_load();
        ASSERT_EQ(startup_physics_open(), 1);
        g_terrain = &g_terrain_storage;
        g_screen_w = W, g_screen_h = H;
    }

    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (g_bikes[s]) bike_destroy(g_bikes[s]);
            g_bikes[s] = nullptr;
            g_rider_kind[s] = RIDER_RECORDED;
        }
        if (track) track_free();
        track = false;
        startup_physics_close();
        fs_reset();
    }

    // Rabbithill as a race shows it before the drop: the start gates standing, every
    // ground texture window composed.
    void load_rabbithill()
    {
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1);
        track = true;
        ASSERT_GT(g_start_count, 20);
        const float c = std::cos(3.0f * 3.14159265f / 16.0f), sn = std::sin(3.0f * 3.14159265f / 16.0f);
        for (int k = 0; k < g_start_count; k++) {
            if (g_start_statue[k] < 0) continue;
            Statue& st = g_statues.items[g_start_statue[k]];
            statue_orient(st.orient, st.x, st.z, st.angle);
            for (int r = 0; r < 3; r++) {
                float u = st.orient[3 * r + 1], v = st.orient[3 * r + 2];
                st.orient[3 * r + 1] = u * c - v * sn;
                st.orient[3 * r + 2] = u * sn + v * c;
            }
        }
        for (int i = 0; i < 16 * TERRAIN_TEX_LEVELS + 4; i++) {
            terrain_refresh_step(g_terrain);
            Terrain* t = g_terrain;
            float eye[3], m[9];
            start_view(eye, m);
            for (int k = 0; k < 3; k++) t->eye[k] = eye[k], t->view[k] = -m[2 + 3 * k];
            ground_tex_update(t);
        }
    }

    // The heading of start position k: the bikes face (-sin a, -cos a).
    static void start_forward(int k, float* fx, float* fz)
    {
        *fx = -std::sin(g_start_angle[k]);
        *fz = -std::cos(g_start_angle[k]);
    }

    // Behind the middle of the start line at a standing rider's eye, looking down the straight.
    static void start_view(float eye[3], float m[9], float back = 9.0f, float height = 5.5f, float pitch = -0.08f)
    {
        int k = g_start_count / 2;
        const float* s = g_start_pos[k];
        float fx, fz;
        start_forward(k, &fx, &fz);
        eye[0] = s[0] - back * fx;
        eye[2] = s[2] - back * fz;
        eye[1] = terrain_height_at(g_terrain, eye[0], eye[2]) + height;
        camera_matrix_from_angles(m, pitch, std::atan2(fx, fz));
    }

    // A bike in slot on start position k, as the race's grid puts it (5/8 ft behind the
    // gate), of the given kind.
    Bike* grid_bike(int slot, int k, int kind, const char* number = "7")
    {
        Bike* b = bike_create("crf450(2011)", slot, number, nullptr, nullptr, nullptr, nullptr);
        float a = g_start_angle[k];
        tick_place(b, g_start_pos[k][0] + 0.625f * std::sin(a), g_start_pos[k][2] + 0.625f * std::cos(a), a);
        g_bikes[slot] = b;
        g_rider_kind[slot] = kind;
        return b;
    }

    // Ticks with every rider seated, so the bikes stand and the riders settle on them.
    void settle(int ticks)
    {
        std::vector<Bike*> list;
        for (Bike* b : g_bikes)
            if (b) list.push_back(b);
        for (int t = 0; t < ticks; t++) {
            for (Bike* b : list) bike_set_sit_dab(b, 1);
            tick_run(list.data(), static_cast<int>(list.size()));
        }
    }

    // The camera at eye looking at target with the world's up.
    static void look_at(const float eye[3], const float target[3], float m[9])
    {
        float b[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
        float lb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (float& v : b) v /= lb;
        float r[3] = {b[2], 0.0f, -b[0]};
        float lr = std::sqrt(r[0] * r[0] + r[2] * r[2]);
        r[0] /= lr, r[2] /= lr;
        const float u[3] = {b[1] * r[2] - b[2] * r[1], b[2] * r[0] - b[0] * r[2], b[0] * r[1] - b[1] * r[0]};
        for (int k = 0; k < 3; k++) m[3 * k] = r[k], m[3 * k + 1] = u[k], m[3 * k + 2] = b[k];
    }

    static Picture read_picture(int w = W, int h = H)
    {
        Picture p;
        p.w = w, p.h = h;
        p.rgb.resize(static_cast<size_t>(w) * h * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, p.rgb.data());
        return p;
    }

    Picture frame(const float eye[3], const float m[9], float fov = 75.0f, int first_person_slot = -1)
    {
        render_world(eye, m, fov, first_person_slot);
        return read_picture();
    }

    // Saves a picture as build/scene/<name>.
    static void save(const Picture& p, const char* name)
    {
        std::string dir = scene_build_dir() + "/scene";
        std::filesystem::create_directories(dir);
        std::string path = dir + "/" + name;
        EXPECT_TRUE(img_write_png_rgb(path.c_str(), p.rgb.data(), p.w, p.h)) << path;
    }
};
