// What the shipped rabbithill gives its editor: corner transitions between every pair of
// its materials, decals that load, and gradients that lie on its jumps.
#include <gtest/gtest.h>
#include <cmath>
#include <set>
#include "editor/tiles.h"
#include "editor_fixture.h"
#include "gl_context.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "terrain/track_fixture.h"

namespace {

struct ShippedTrack : ::testing::Test {
    TestGlContext gl;
    BuiltData data;
    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
        ASSERT_TRUE(data.ok) << "built rabbithill missing under " << DV_GAME_DIR;
        g_editor_enabled = 1;
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1);
        g_screen_w = g_screen_h = 1024;
    }
    void TearDown() override
    {
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
        g_editor_enabled = 0;
    }
};

TEST_F(ShippedTrack, EveryPairOfMaterialsHasAllItsCornerTransitions)
{
    const Terrain* t = g_terrain;
    // The Tile slider offers the three plain materials.
    EXPECT_EQ(g_editor_tile.max, 2.0);
    for (int a = 0; a < 3; a++)
        for (int b = 0; b < 3; b++) {
            if (a == b) continue;
            for (int mask = 1; mask <= 14; mask++) {
                int want[4], found = 0;
                for (int k = 0; k < 4; k++) want[k] = (mask >> k) & 1 ? b : a;
                for (int type = 0; type < t->tile_count && !found; type++) {
                    int c[4];
                    editor_tile_corners(t, type, c);
                    found = c[0] == want[0] && c[1] == want[1] && c[2] == want[2] && c[3] == want[3];
                }
                EXPECT_TRUE(found) << a << " " << b << " mask " << mask;
            }
        }
    for (int type = 3; type < t->tile_count; type++) {
        EXPECT_NE(t->tile_image[type], nullptr) << type;  // every transition has its picture
        int c[4];
        editor_tile_corners(t, type, c);
        EXPECT_EQ(std::set<int>(c, c + 4).size(), 2u) << type;
    }
}

TEST_F(ShippedTrack, PaintingDirtOnGrassBlendsTheNeighbours)
{
    Terrain* t = g_terrain;
    const int S = 1 << t->n;
    // A grass tile well away from the track, with grass all round.
    int col = -1, row = -1;
    for (int r = 2; r < S - 2 && col < 0; r++)
        for (int c = 2; c < S - 2 && col < 0; c++) {
            bool grass = true;
            for (int dr = -1; dr <= 1; dr++)
                for (int dc = -1; dc <= 1; dc++) grass = grass && t->tile_map[(r + dr) * S + c + dc] == 1;
            if (grass) col = c, row = r;
        }
    ASSERT_GE(col, 0);
    t->tile_map[row * S + col] = 0;
    editor_tile_paint_around(t, col, row, 0);
    for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++) {
            if (!dc && !dr) continue;
            int c[4];
            editor_tile_corners(t, t->tile_map[(row + dr) * S + col + dc], c);
            int dirt = (c[0] == 0) + (c[1] == 0) + (c[2] == 0) + (c[3] == 0);
            EXPECT_EQ(dirt, dc && dr ? 1 : 2) << dc << "," << dr;
        }
}

TEST_F(ShippedTrack, ItsDecalsLoad)
{
    ASSERT_NE(g_terrain->decals.items, nullptr);
    EXPECT_GE(g_terrain->decals.count, 20u);
    for (size_t i = 0; i < g_terrain->decals.count; i++) {
        const Decal& d = g_terrain->decals.items[i];
        EXPECT_TRUE(d.texture || d.image) << i;
        EXPECT_GT(d.x, 0);
        EXPECT_LT(d.x, g_terrain->field_size);
    }
}

TEST_F(ShippedTrack, ItsGradientsFollowTheJumps)
{
    ASSERT_GE(g_editor.gradients.count, 5u);
    for (size_t i = 0; i < g_editor.gradients.count; i++) {
        g_editor.gradient = static_cast<int>(i);
        const Gradient& g = g_editor.gradients.items[i];
        ASSERT_GE(g.profile.count, 3u) << i;  // a jump is no straight line
        float len = std::hypot(g.x1 - g.x0, g.z1 - g.z0);
        EXPECT_NEAR(g.profile.items[g.profile.count - 1].distance, len, 0.01f) << i;
        float highest = -1e9f, lowest = 1e9f;
        // Painting the gradient back along its axis gives the ground that is there (the
        // curves round a sharp lip off by a few inches).
        for (float d = 0; d <= len; d += 1.0f) {
            float x = g.x0 + (g.x1 - g.x0) * d / len, z = g.z0 + (g.z1 - g.z0) * d / len;
            float ground = terrain_height_at(g_terrain, x, z);
            EXPECT_NEAR(gradient_linear_height(x, z), ground, 0.5f) << "gradient " << i << " at " << d;
            highest = std::fmax(highest, ground);
            lowest = std::fmin(lowest, ground);
        }
        EXPECT_GT(highest - lowest, 2.0f) << i;  // it does lie on a jump
    }
}

}  // namespace
