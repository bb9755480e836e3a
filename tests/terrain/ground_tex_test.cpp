// Stale ground textures after a change of shading or heights.
#include <gtest/gtest.h>
#include "terrain/ground_tex.h"
#include "terrain_fixture.h"

TEST(GroundTexInvalidate, SoftwareFlagsCoarseAndWindows)
{
    GridTerrain g(1025, 1.0f, {}, 9);  // 8 x 8 coarse textures
    Terrain* t = g.t;
    uint8_t coarse[8] = {};
    t->coarse_dirty = coarse;
    t->method = 1;
    t->frame = 42;
    t->camera_cell_x = 0;
    t->camera_cell_z = 0;
    t->window_stamp[1][0][0] = 7;  // already stale: keeps its first stamp
    ground_tex_invalidate_rect(t, 127, 3, 128, 3);
    EXPECT_EQ(coarse[0], 0x03);  // columns 0 and 1 of row 0
    for (int i = 1; i < 8; i++) EXPECT_EQ(coarse[i], 0);
    EXPECT_EQ(t->window_stamp[1][0][0], 7);
    // Level 5 windows start at 0 here: slot (0, 3) covers samples 192..256, slot (0, 1) 64..128.
    EXPECT_EQ(t->window_stamp[5][0][1], 42);
    EXPECT_EQ(t->window_stamp[5][0][2], 42);  // touching at 128 counts
    EXPECT_EQ(t->window_stamp[5][0][3], 0);
    EXPECT_EQ(t->window_stamp[5][1][1], 0);
    t->coarse_dirty = nullptr;
}

TEST(GroundTexInvalidate, HardwareFlagsShadingBlocksOnly)
{
    GridTerrain g(1025, 1.0f, {}, 9);
    Terrain* t = g.t;
    uint8_t coarse[8] = {}, blocks[2] = {};  // 3 x 3 blocks
    t->coarse_dirty = coarse;
    t->shading_dirty = blocks;
    t->shading_blocks = 3;  // ceil(1024 / 448)
    t->method = 2;
    t->frame = 5;
    ground_tex_invalidate_rect(t, 127, 3, 128, 3);
    EXPECT_EQ(blocks[0], 0x01);
    EXPECT_EQ(coarse[0], 0);
    ground_tex_invalidate_rect(t, 440, 900, 5000, 900);  // clamped to the last block
    EXPECT_EQ(blocks[0], 0x01 | (1 << 6) | (1 << 7));  // row 2, columns 0..2
    EXPECT_EQ(blocks[1], 0x01);
    t->coarse_dirty = nullptr;
    t->shading_dirty = nullptr;
}
