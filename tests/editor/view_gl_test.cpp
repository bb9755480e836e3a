// The editor's frame of the shipped rabbithill under an offscreen Mesa context at
// 1280 x 720: where the field lands on the screen at Zoom 0 and 1, which ground textures
// it draws, which panel widgets each mode shows (and that hidden ones cannot be hot),
// and that the overlays mark the selection. Frames of several modes are saved as
// editor_*.png in the build folder for a person to look at.
#include <gtest/gtest.h>
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>
#include "core/image.h"
#include "core/settings.h"
#include "core/text.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "terrain/decal.h"
#include "terrain/gates.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "terrain/track_fixture.h"

namespace {

constexpr int W = 1280, H = 720;
// A clear colour no ground, symbol or panel pixel has.
constexpr unsigned char kClear[3] = {255, 0, 255};

struct Frame {
    std::vector<unsigned char> rgb;  // rows bottom to top
    // The pixel at window pixel (x, y), y counted from the top as the mouse counts.
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(H - 1 - y) * W + x) * 3]; }
    bool clear(int x, int y) const
    {
        const unsigned char* p = at(x, y);
        return p[0] == kClear[0] && p[1] == kClear[1] && p[2] == kClear[2];
    }
};

struct EditorView : ::testing::Test {
    TestGlContext gl{W, H};
    BuiltData data;
    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
        ASSERT_TRUE(data.ok) << "built rabbithill missing under " << DV_BUILD_DIR;
        gl_probe();
        fonts_load();
        g_editor_enabled = 1;
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1);
        g_screen_w = W;
        g_screen_h = H;
        render_set_projection(W, H, static_cast<float>(g_cfg_fov.value));
        // The mouse over the panel, away from the map.
        g_mouse_x = 100;
        g_mouse_y = H - 20;
    }
    void TearDown() override
    {
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
        g_editor_enabled = 0;
    }
    static Frame draw()
    {
        glClearColor(kClear[0] / 255.0f, kClear[1] / 255.0f, kClear[2] / 255.0f, 1.0f);
        editor_draw();
        Frame f;
        f.rgb.resize(static_cast<size_t>(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, f.rgb.data());
        return f;
    }
    static void save(const Frame& f, const char* name)
    {
        std::string path = std::string(DV_BUILD_DIR) + "/" + name;
        EXPECT_TRUE(img_write_png_rgb(path.c_str(), f.rgb.data(), W, H)) << path;
    }
    // The window pixel over map point (x, z) by the view's rule.
    static void pixel_of(float x, float z, int* px, int* py)
    {
        float span = editor_view_span();
        *px = static_cast<int>(std::lround((x - g_editor.view_x) / span * H + W / 2));
        *py = static_cast<int>(std::lround((z - g_editor.view_z) / span * H + H / 2));
    }
    static void aim(float x, float z) { pixel_of(x, z, &g_mouse_x, &g_mouse_y); }
};

bool near_white(const Frame& f, int x, int y, int reach)
{
    for (int dy = -reach; dy <= reach; dy++)
        for (int dx = -reach; dx <= reach; dx++) {
            int px = x + dx, py = y + dy;
            if (px < 0 || py < 0 || px >= W || py >= H) continue;
            const unsigned char* p = f.at(px, py);
            if (p[0] > 235 && p[1] > 235 && p[2] > 235) return true;
        }
    return false;
}

TEST_F(EditorView, TheFieldFillsTheHeightAtZoomZeroAndOverflowsItAtZoomOne)
{
    const float extent = g_terrain->field_size;
    g_editor.view_x = g_editor.view_z = extent / 2;
    // The panel is 21 of 64 units wide; the map is looked at right of it.
    const int panel = static_cast<int>(21.25f * H / 64) + 2;
    struct Case {
        double zoom;
        int left, right;  // first and last column of ground on the middle row, -1: the window's edge
    };
    const Case cases[] = {{0, W / 2 - H / 2, W / 2 + H / 2 - 1}, {1, -1, -1}};
    for (const Case& c : cases) {
        g_editor_zoom.value = c.zoom;
        Frame f = draw();
        int first = -1, last = -1;
        for (int x = panel; x < W; x++)
            if (!f.clear(x, H / 2)) {
                if (first < 0) first = x;
                last = x;
            }
        if (c.left < 0) {
            EXPECT_EQ(first, panel) << c.zoom;
            EXPECT_EQ(last, W - 1) << c.zoom;
        } else {
            EXPECT_NEAR(first, c.left, 1) << c.zoom;
            EXPECT_NEAR(last, c.right, 1) << c.zoom;
            // Above and below the field's middle the same edges hold: it is square on the screen.
            EXPECT_TRUE(f.clear(c.left - 3, H / 4)) << c.zoom;
            EXPECT_FALSE(f.clear(c.left + 3, H / 4)) << c.zoom;
        }
        if (c.zoom == 0) save(f, "editor_raise.png");
    }
}

struct FanLevels {
    std::set<int> levels;
    static void sink(void* user, const TerrainFan& fan) { static_cast<FanLevels*>(user)->levels.insert(fan.tex_level); }
};

TEST_F(EditorView, OnlyDecalsModeDrawsTheFineGroundTextures)
{
    const int detail = g_ground_texture_detail;
    g_editor_zoom.value = 3;
    aim(500, 500);
    struct Case {
        int mode;
        bool fine;
    };
    const Case cases[] = {{EDITOR_RAISE, false}, {EDITOR_STATUES, false}, {EDITOR_TILEMAP, false}, {EDITOR_DECALS, true}};
    for (const Case& c : cases) {
        g_editor.mode = c.mode;
        // Enough frames for the windows round the cursor to be composed.
        for (int i = 0; i < 2 * 16 * TERRAIN_TEX_LEVELS; i++) editor_draw();
        FanLevels fans;
        terrain_set_fan_sink(FanLevels::sink, &fans);
        editor_draw();
        terrain_set_fan_sink(nullptr, nullptr);
        ASSERT_FALSE(fans.levels.empty()) << c.mode;
        EXPECT_EQ(*fans.levels.begin() < TERRAIN_COARSE_LEVEL, c.fine) << c.mode;
        EXPECT_EQ(g_ground_texture_detail, detail) << c.mode;
    }
}

TEST_F(EditorView, EachModeShowsItsWidgetsAndHiddenOnesCannotBeHot)
{
    // Hot items 16-21 show in every mode; the rest only in their mode (36, dummy, never).
    auto shown_in = [](int hot, int mode) {
        if (hot < 22) return true;
        if (hot <= 23) return mode == EDITOR_BILLBOARDS;
        if (hot <= 25) return mode == EDITOR_GRADIENT_PLACEMENT;
        if (hot <= 29) return mode == EDITOR_GRADIENT_EDIT;
        if (hot <= 31) return mode == EDITOR_TIMING_GATE;
        if (hot == 32) return mode == EDITOR_TILEMAP;
        if (hot <= 35) return mode == EDITOR_DECALS;
        return false;
    };
    const int panel_right = 21 * H / 64;
    for (int mode = 0; mode < EDITOR_MODE_COUNT; mode++) {
        g_editor.mode = mode;
        if (mode == EDITOR_GRADIENT_EDIT) {
            // For the picture: a gradient whose profile graph lies in the open.
            for (size_t i = 0; i < g_editor.gradients.count; i++) {
                int px, py;
                pixel_of(g_editor.gradients.items[i].x0, g_editor.gradients.items[i].z0, &px, &py);
                if (px > 300 && px < 900 && py > 250 && py < 650) g_editor.gradient = static_cast<int>(i);
            }
            g_editor.point = 1;
        }
        // The cursor on the map, for the overlays that follow it.
        g_mouse_x = 800;
        g_mouse_y = 300;
        Frame f = draw();
        int last_top = -1;
        for (int hot = 0; hot < EDITOR_HOT_ITEMS; hot++) {
            const Rect& r = *g_editor_hot_items[hot];
            bool shown = r.x1 > r.x0 && r.y1 > r.y0;
            EXPECT_EQ(shown, shown_in(hot, mode)) << "mode " << mode << " hot " << hot;
            if (!shown) {
                EXPECT_EQ(r.x0, -1) << "mode " << mode << " hot " << hot;
                continue;
            }
            EXPECT_LE(r.x1, panel_right) << "mode " << mode << " hot " << hot;
            // The mode buttons, then the common rows, go down the panel in table order.
            if (hot < 22) {
                EXPECT_GT(r.y0, last_top) << "mode " << mode << " hot " << hot;
                last_top = r.y0;
            }
            // The mouse over a shown widget makes it hot.
            g_mouse_x = (r.x0 + r.x1) / 2;
            g_mouse_y = (r.y0 + r.y1) / 2;
            EXPECT_EQ(widget_hit_list(g_editor_hot_items), hot) << "mode " << mode;
            // The panel under it is drawn, not the clear colour.
            EXPECT_FALSE(f.clear(g_mouse_x, g_mouse_y));
        }
        const char* names[EDITOR_MODE_COUNT] = {};
        names[EDITOR_SNAP] = "editor_snap.png";
        names[EDITOR_LINEAR_PAINT] = "editor_linear_paint.png";
        names[EDITOR_GRADIENT_PLACEMENT] = "editor_gradient_placement.png";
        names[EDITOR_GRADIENT_EDIT] = "editor_gradient_edit.png";
        names[EDITOR_TIMING_GATE] = "editor_timing_gate.png";
        names[EDITOR_BILLBOARDS] = "editor_billboards.png";
        names[EDITOR_TILEMAP] = "editor_tilemap.png";
        if (names[mode]) save(f, names[mode]);
    }
    // Where the Tile slider was in Tilemap Edit, nothing is hot in another mode.
    g_editor.mode = EDITOR_TILEMAP;
    draw();
    Rect tile = g_editor_tile.rect;
    g_editor.mode = EDITOR_RAISE;
    draw();
    g_mouse_x = (tile.x0 + tile.x1) / 2;
    g_mouse_y = (tile.y0 + tile.y1) / 2;
    EXPECT_NE(widget_hit_list(g_editor_hot_items), 32);
}

TEST_F(EditorView, TheSelectedGateAndStatueAreDrawnWhite)
{
    ASSERT_GT(g_gate_count, 14);
    g_editor_zoom.value = 2;
    // Gate 14's handle lies below its centre on the screen, clear of its number above.
    const TimingGate& gate = g_gates[14];
    g_editor.view_x = gate.pos[0] + 60;
    g_editor.view_z = gate.pos[2];
    float len = std::hypot(gate.facing[0], gate.facing[2]);
    int hx, hy;
    pixel_of(gate.pos[0] + gate.facing[0] / len * gate.radius, gate.pos[2] + gate.facing[2] / len * gate.radius, &hx, &hy);
    g_editor.mode = EDITOR_TIMING_GATE;
    g_editor.gate = 3;
    EXPECT_FALSE(near_white(draw(), hx, hy, 4));
    g_editor.gate = 14;
    Frame f = draw();
    EXPECT_TRUE(near_white(f, hx, hy, 4));
    save(f, "editor_gate_selected.png");

    // A statue of the track's own, away from the start gates.
    int s = g_statues_first_saved + 5;
    ASSERT_LT(s, static_cast<int>(g_statues.count));
    const Statue& st = g_statues.items[s];
    g_editor.view_x = st.x;
    g_editor.view_z = st.z;
    g_editor_zoom.value = 4;
    int sx, sy;
    pixel_of(st.x, st.z, &sx, &sy);
    g_editor.mode = EDITOR_STATUES;
    g_editor.statue = -1;
    EXPECT_FALSE(near_white(draw(), sx, sy, 4));
    g_editor.statue = s;
    Frame g = draw();
    EXPECT_TRUE(near_white(g, sx, sy, 4));
    save(g, "editor_statue_selected.png");
}

TEST_F(EditorView, DecalsModeShowsTheDecalsNearTheCursor)
{
    Terrain* t = g_terrain;
    ASSERT_TRUE(t->decals.items);
    ASSERT_GT(t->decals.count, 0u);
    const Decal& d = t->decals.items[0];
    g_editor.mode = EDITOR_DECALS;
    g_editor_zoom.value = 3;
    g_editor.view_x = d.x;
    g_editor.view_z = d.z;
    g_editor.decal = 0;
    aim(d.x + 10, d.z + 10);
    for (int i = 0; i < 2 * 16 * TERRAIN_TEX_LEVELS; i++) editor_draw();
    Frame f = draw();
    int px, py;
    pixel_of(d.x, d.z, &px, &py);
    EXPECT_TRUE(near_white(f, px, py, 4));
    save(f, "editor_decals.png");
    // Beyond 100 units of the cursor no decal symbol is drawn.
    aim(d.x + 150, d.z + 150);
    EXPECT_FALSE(near_white(draw(), px, py, 4));
}

}  // namespace
