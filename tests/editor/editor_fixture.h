// The editor over a small terrain of its own: a field of 2^n tiles with heights from a
// function, flat light and an all-type-0 tile map, and a window whose pixels can be
// aimed at map points.
#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include "core/settings.h"
#include "editor/brush.h"
#include "shell/mainloop.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "terrain/terrain.h"

// A terrain record owned by the test (not g_terrain's storage unless asked).
struct EditorTerrain {
    Terrain* t;
    explicit EditorTerrain(int n = 7, float cell = 2.0f, const std::function<float(int, int)>& h = nullptr)
    {
        t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
        terrain_reset(t);
        int S = 1 << n;
        t->n = n;
        t->side = 2 * S + 1;
        t->cell = cell;
        t->tile_size = 2.0f * cell;
        t->field_size = 2.0f * static_cast<float>(S) * cell;
        size_t count = static_cast<size_t>(t->side) * t->side;
        t->heights = static_cast<float*>(std::calloc(count, sizeof(float)));
        t->shading = static_cast<uint8_t*>(std::malloc(count * 3));
        std::memset(t->shading, 100, count * 3);
        t->shadows = static_cast<uint8_t*>(std::calloc(count, 1));
        t->tile_map = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(S) * S, 1));
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++) at(x, z) = h ? h(x, z) : 0.0f;
        t->min_height = t->max_height = t->heights[0];
        for (size_t i = 0; i < count; i++) {
            t->min_height = std::fmin(t->min_height, t->heights[i]);
            t->max_height = std::fmax(t->max_height, t->heights[i]);
        }
    }
    ~EditorTerrain()
    {
        editor_free();
        if (g_editor_terrain == t) g_editor_terrain = nullptr;
        dyn_free(t->decals);
        for (auto& cell : t->decal_grid) dyn_free(cell);
        for (auto& q : t->decal_query) dyn_free(q);
        std::free(t->heights);
        std::free(t->shading);
        std::free(t->shadows);
        std::free(t->tile_map);
        std::free(t);
    }
    EditorTerrain(const EditorTerrain&) = delete;
    EditorTerrain& operator=(const EditorTerrain&) = delete;

    float& at(int x, int z) { return t->heights[static_cast<size_t>(z) * t->side + x]; }
    std::vector<float> heights() const
    {
        return std::vector<float>(t->heights, t->heights + static_cast<size_t>(t->side) * t->side);
    }
    std::vector<uint8_t> shading() const
    {
        return std::vector<uint8_t>(t->shading, t->shading + static_cast<size_t>(t->side) * t->side * 3);
    }
};

// The editor opened over an EditorTerrain in a window as tall as the field is wide, so
// that at Zoom 0 one pixel is one world unit and pixel (x, z) lies over map point (x, z).
struct EditorTest : ::testing::Test {
    EditorTerrain ground;
    explicit EditorTest(int n = 7, float cell = 2.0f, const std::function<float(int, int)>& h = nullptr)
        : ground(n, cell, h)
    {
        open();
    }
    void open()
    {
        g_screen_w = g_screen_h = static_cast<int>(ground.t->field_size);
        editor_init(nullptr, ground.t);
        g_editor_zoom.value = 0;
        g_editor_radius.value = 32;
        g_editor_focus.value = 0;
        g_editor_strength.value = 3;
        g_editor_submode.index = EDITOR_ASSIGN;
        g_editor_granularity.value = 0;
        g_editor_hide_different.index = 0;
    }
    // Puts the mouse over map point (x, z) (to the nearest pixel).
    static void aim(float x, float z)
    {
        float span = editor_view_span();
        g_mouse_x = static_cast<int>(std::lround((x - g_editor.view_x) / span * g_screen_h + g_screen_w / 2));
        g_mouse_y = static_cast<int>(std::lround((z - g_editor.view_z) / span * g_screen_h + g_screen_h / 2));
    }
    // One brush pass of mode at (x, z), as the first frame of a stroke runs it.
    static void pass(int mode, float x, float z)
    {
        g_editor.mode = mode;
        aim(x, z);
        editor_brush_pass();
    }
    // A whole stroke of one pass: the press commits, the release commits again.
    static void stroke(int mode, float x, float z)
    {
        editor_commit();
        pass(mode, x, z);
        editor_commit();
    }
    float h(int x, int z) { return ground.at(x, z); }
};

// Deterministic bumpy heights for the tests that compare against a sum of their own.
inline float bumpy(int x, int z)
{
    uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(z) * 19349663u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    return static_cast<float>(v % 20000u) / 1000.0f;
}
