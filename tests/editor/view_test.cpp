// The editor's view and state: pixels to map points at Zoom 0 and 1, the start values,
// the hot-item order of the panel's widgets, and which frames of a stroke do work.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "core/settings.h"
#include "editor_fixture.h"

namespace {

using ViewTest = EditorTest;

TEST_F(ViewTest, ScreenToMapAtZoomZeroAndOne)
{
    // An 800 x 600 window over the 512-unit field, centred on its middle.
    g_screen_w = 800;
    g_screen_h = 600;
    struct Case {
        double zoom;
        float px, py, x, z;
    };
    const Case cases[] = {
        // Zoom 0: the whole field spans the window's height.
        {0, 400, 300, 256, 256},
        {0, 400, 0, 256, 0},
        {0, 400, 600, 256, 512},
        {0, 700, 300, 256 + 512 * 0.5f, 256},
        // Zoom 1: half of it.
        {1, 400, 0, 256, 128},
        {1, 400, 600, 256, 384},
        {1, 100, 450, 256 - 128, 256 + 64},
    };
    for (const Case& c : cases) {
        g_editor_zoom.value = c.zoom;
        float in[2] = {c.px, c.py}, out[2];
        editor_screen_to_map(in, out);
        EXPECT_NEAR(out[0], c.x, 1e-3f) << c.zoom << " " << c.px << "," << c.py;
        EXPECT_NEAR(out[1], c.z, 1e-3f) << c.zoom << " " << c.px << "," << c.py;
        // The same array may be both.
        editor_screen_to_map(in, in);
        EXPECT_FLOAT_EQ(in[0], out[0]);
        EXPECT_FLOAT_EQ(in[1], out[1]);
    }
    // Odd sizes halve to whole pixels: the middle pixel is the view centre exactly.
    g_screen_w = 801;
    g_screen_h = 601;
    float mid[2] = {400, 300};
    editor_screen_to_map(mid, mid);
    EXPECT_FLOAT_EQ(mid[0], 256);
    EXPECT_FLOAT_EQ(mid[1], 256);
    // A window without height maps every pixel to the view centre.
    g_screen_h = 0;
    float any[2] = {17, 900};
    editor_screen_to_map(any, any);
    EXPECT_FLOAT_EQ(any[0], g_editor.view_x);
    EXPECT_FLOAT_EQ(any[1], g_editor.view_z);
}

TEST_F(ViewTest, TheEditorOpensWithItsStartValues)
{
    EXPECT_EQ(g_editor_terrain, ground.t);
    EXPECT_EQ(g_editor.mode, EDITOR_RAISE);
    EXPECT_FLOAT_EQ(g_editor.view_x, 256);
    EXPECT_FLOAT_EQ(g_editor.view_z, 256);
    EXPECT_EQ(g_editor.gate, -1);
    EXPECT_EQ(g_editor.gradient, -1);
    EXPECT_EQ(g_editor.point, -1);
    EXPECT_EQ(g_editor.billboard, 0);
    EXPECT_EQ(g_editor.new_billboard, -1);
    EXPECT_EQ(g_editor.statue, 0);
    EXPECT_EQ(g_editor.decal, 0);
    EXPECT_EQ(g_editor.left, 0);
    EXPECT_EQ(g_editor.modified, 0);
    EXPECT_EQ(g_editor.undo_count, 1);
    EXPECT_EQ(g_editor.undo_next, 1);
    EXPECT_STREQ(g_editor.status, "OK");
    EXPECT_EQ(g_editor.gradients.count, 0u);
    // The reference and the first snapshot hold the loaded ground.
    EXPECT_EQ(std::vector<float>(g_editor.reference, g_editor.reference + 257 * 257), ground.heights());
    EXPECT_EQ(std::vector<float>(g_editor.undo[0].heights, g_editor.undo[0].heights + 257 * 257), ground.heights());
}

TEST_F(ViewTest, TheHotItemIsTheWidgetsPlaceInTheTable)
{
    struct Case {
        Rect* rect;
        int hot;
    };
    const Case cases[] = {
        {&g_editor_mode_buttons[0].rect, 0},  {&g_editor_mode_buttons[15].rect, 15}, {&g_editor_submode.rect, 16},
        {&g_editor_save.rect, 17},            {&g_editor_zoom.rect, 18},             {&g_editor_radius.rect, 21},
        {&g_editor_height.rect, 23},          {&g_editor_granularity.rect, 27},      {&g_editor_clear_switch.rect, 31},
        {&g_editor_tile.rect, 32},            {&g_editor_decal_spacing.rect, 33},    {&g_editor_dummy.rect, 36},
    };
    g_mouse_x = 50;
    g_mouse_y = 15;
    EXPECT_EQ(widget_hit_list(g_editor_hot_items), -1);
    for (const Case& c : cases) {
        *c.rect = Rect{10, 10, 100, 20};
        EXPECT_EQ(widget_hit_list(g_editor_hot_items), c.hot);
        widget_rect_clear(c.rect);
    }
}

TEST_F(ViewTest, BrushesWorkEveryThirtySecondFrameAndSnapEverySixteenth)
{
    struct Case {
        int mode;
        int period;
    };
    const Case cases[] = {{EDITOR_RAISE, 32}, {EDITOR_SMOOTH, 32}, {EDITOR_SNAP, 16}};
    for (const Case& c : cases) {
        for (int z = 0; z < 257; z++)
            for (int x = 0; x < 257; x++) ground.at(x, z) = bumpy(x, z);
        g_editor.modified = 1;
        editor_commit();
        g_editor.mode = c.mode;
        g_editor.left = 1;
        g_editor.stroke = 0;
        g_editor_radius.value = 3;
        // A new place every frame: a frame that works changes the ground under it.
        std::vector<int> worked;
        for (int f = 0; f < 70; f++) {
            aim(20.0f + 6.0f * f, 100.0f);
            std::vector<float> before = ground.heights();
            editor_map_frame();
            if (!std::equal(before.begin(), before.end(), ground.t->heights)) worked.push_back(f);
        }
        std::vector<int> want;
        for (int f = 0; f < 70; f += c.period) want.push_back(f);
        EXPECT_EQ(worked, want) << c.mode;
        g_editor.left = 0;
        editor_map_release();
        EXPECT_EQ(g_editor.modified, 0) << "the release commits";
        EXPECT_STREQ(g_editor.status, "OK");
    }
}

}  // namespace
