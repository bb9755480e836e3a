// Ground texture windows: stale textures after a change of shading or heights, the
// windows following the camera, what each frame composes, and shading uploads.
#include <gtest/gtest.h>
#include <cstring>
#include <random>
#include <set>
#include <vector>
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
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

namespace {

// A headless field of 2^n tiles whose ground textures are plain numbers: composing is
// a no-op without tile map and scratch, so only the bookkeeping shows.
struct Windows {
    GridTerrain g;
    std::vector<uint8_t> coarse_bits;
    std::vector<uint32_t> coarse;
    explicit Windows(int n) : g((2 << n) + 1, 1.0f, {}, n)
    {
        Terrain* t = g.t;
        t->method = 1;
        int per_side = 1 << (n - 6);
        coarse.assign(static_cast<size_t>(per_side) * per_side, 0);
        for (size_t i = 0; i < coarse.size(); i++) coarse[i] = static_cast<uint32_t>(5000 + i);
        coarse_bits.assign((coarse.size() + 7) / 8, 0);
        t->coarse_tex = coarse.data();
        t->coarse_dirty = coarse_bits.data();
        uint32_t name = 1;
        for (auto& level : t->window_tex)
            for (auto& row : level)
                for (auto& slot : row) slot = name++;
    }
    ~Windows()
    {
        g.t->coarse_tex = nullptr;
        g.t->coarse_dirty = nullptr;
    }
    Terrain* t() { return g.t; }
    void eye(float x, float z)
    {
        g.t->eye[0] = x;
        g.t->eye[2] = z;
    }
    // All slots current; stamps 0.
    void settle()
    {
        for (int i = 0; i < 200; i++) ground_tex_update(g.t);
    }
    int invalid(int level) const
    {
        int n = 0;
        for (auto& row : g.t->window_valid[level])
            for (int v : row) n += v == 0;
        return n;
    }
};

}  // namespace

TEST(GroundTexWindows, ScrollingRenamesTexturesAsAPermutation)
{
    Windows w(9);
    Terrain* t = w.t();
    int saved = g_ground_texture_detail;
    g_ground_texture_detail = 0;
    w.eye(400.0f, 600.0f);
    w.settle();
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> step(-90.0f, 90.0f);
    for (int move = 0; move < 60; move++) {
        uint32_t before[TERRAIN_TEX_LEVELS][4][4];
        std::memcpy(before, t->window_tex, sizeof(before));
        int old_x[TERRAIN_TEX_LEVELS], old_z[TERRAIN_TEX_LEVELS];
        for (int lv = 0; lv < TERRAIN_TEX_LEVELS; lv++)
            ground_tex_window_start(t, lv, t->camera_cell_x, t->camera_cell_z, &old_x[lv], &old_z[lv]);
        // Wander, now and then far across the field or off it.
        float x = t->eye[0] + (move % 17 == 0 ? 700.0f : step(rng)), z = t->eye[2] + step(rng);
        w.eye(x, z);
        ground_tex_update(t);
        for (int lv = 0; lv < TERRAIN_TEX_LEVELS; lv++) {
            std::multiset<uint32_t> a, b;
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++) a.insert(before[lv][r][c]), b.insert(t->window_tex[lv][r][c]);
            ASSERT_EQ(a, b) << "level " << lv << " move " << move;
            int x0, z0;
            ground_tex_window_start(t, lv, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
            // Each slot shows the texture that showed the same place before, where it did.
            for (int r = 0; r < 4; r++)
                for (int c = 0; c < 4; c++) {
                    int orow = r + z0 - old_z[lv], ocol = c + x0 - old_x[lv];
                    if (orow >= 0 && orow < 4 && ocol >= 0 && ocol < 4) {
                        EXPECT_EQ(t->window_tex[lv][r][c], before[lv][orow][ocol]);
                    }
                }
        }
    }
    g_ground_texture_detail = saved;
}

TEST(GroundTexWindows, OneTextureStepMovesOneColumn)
{
    Windows w(9);
    Terrain* t = w.t();
    int saved = g_ground_texture_detail;
    g_ground_texture_detail = 0;
    w.eye(512.0f, 512.0f);
    w.settle();
    const int level = 3;  // 16 samples a texture
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) t->window_stamp[level][r][c] = 100 + 4 * r + c;
    uint32_t before[4][4];
    std::memcpy(before, t->window_tex[level], sizeof(before));
    t->window_stamp[1][0][0] = 1;  // keep the one composition of this update off level 3
    w.eye(512.0f + 16.0f, 512.0f);
    ground_tex_update(t);
    for (int r = 0; r < 4; r++) {
        EXPECT_EQ(t->window_tex[level][r][3], before[r][0]);
        EXPECT_EQ(t->window_valid[level][r][3], 0);
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(t->window_tex[level][r][c], before[r][c + 1]);
            EXPECT_EQ(t->window_valid[level][r][c], 1);
            EXPECT_EQ(t->window_stamp[level][r][c], 100 + 4 * r + c + 1);
        }
    }
    // At the border the windows stay where they are: nothing scrolls.
    w.eye(2.0f, 3.0f);
    w.settle();
    std::memcpy(before, t->window_tex[level], sizeof(before));
    w.eye(20.0f, 9.0f);
    ground_tex_update(t);
    EXPECT_EQ(std::memcmp(before, t->window_tex[level], sizeof(before)), 0);
    EXPECT_EQ(w.invalid(level), 0);
    g_ground_texture_detail = saved;
}

TEST(GroundTexWindows, OneWindowTexturePerFrameCoarsestInvalidFirst)
{
    Windows w(9);
    Terrain* t = w.t();
    int saved = g_ground_texture_detail;
    g_ground_texture_detail = 2;
    std::memset(w.coarse_bits.data(), 0xff, w.coarse_bits.size());
    w.eye(300.0f, 300.0f);
    ground_tex_update(t);  // the first update: every slot scrolls out
    for (uint8_t b : w.coarse_bits) EXPECT_EQ(b, 0);  // every coarse texture at once
    EXPECT_EQ(w.invalid(5), 15);
    EXPECT_EQ(t->window_valid[5][0][0], 1);
    for (int lv = 0; lv < 5; lv++) EXPECT_EQ(w.invalid(lv), 16);
    for (int frame = 1; frame < 16; frame++) ground_tex_update(t);
    EXPECT_EQ(w.invalid(5), 0);
    EXPECT_EQ(w.invalid(4), 16);
    for (int frame = 0; frame < 48; frame++) ground_tex_update(t);
    EXPECT_EQ(w.invalid(2), 0);
    EXPECT_EQ(w.invalid(1), 16);  // below the texture detail: never composed
    EXPECT_EQ(w.invalid(0), 16);

    // Stale slots: the smallest stamp first, on a tie the finer level.
    t->window_stamp[4][1][2] = 9;
    t->window_stamp[2][3][3] = 9;
    t->window_stamp[3][0][0] = 12;
    ground_tex_update(t);
    EXPECT_EQ(t->window_stamp[2][3][3], 0);
    EXPECT_EQ(t->window_stamp[4][1][2], 9);
    ground_tex_update(t);
    EXPECT_EQ(t->window_stamp[4][1][2], 0);
    EXPECT_EQ(t->window_stamp[3][0][0], 12);
    ground_tex_update(t);
    EXPECT_EQ(t->window_stamp[3][0][0], 0);

    // A reset makes every window slot invalid again.
    t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
    ground_tex_update(t);
    EXPECT_EQ(w.invalid(5), 15);
    EXPECT_EQ(w.invalid(2), 16);

    g_ground_texture_detail = 6;  // coarse textures only: no window slot is composed
    w.settle();
    EXPECT_EQ(w.invalid(5), 15);
    for (int lv = 0; lv < 5; lv++) EXPECT_EQ(w.invalid(lv), 16) << lv;
    g_ground_texture_detail = saved;
}

TEST(GroundTexWindows, SmallFieldLeavesOutLevelsThatDoNotFit)
{
    Windows w(6);  // 64 tiles: two level-5 textures a side
    Terrain* t = w.t();
    int saved = g_ground_texture_detail;
    g_ground_texture_detail = 0;
    EXPECT_EQ(ground_tex_top_level(t), 4);
    w.eye(100.0f, 20.0f);
    w.settle();
    EXPECT_EQ(w.invalid(5), 16);
    for (int lv = 0; lv <= 4; lv++) EXPECT_EQ(w.invalid(lv), 0) << lv;
    int x0, z0;
    ground_tex_window_start(t, 4, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
    EXPECT_EQ(x0, 0);  // four level-4 textures: the window is the whole field
    g_ground_texture_detail = saved;
}

TEST(GroundTexWindows, ShadingUploadsOneDirtyBlockRoundRobin)
{
    Windows w(10);  // 2048 samples: 5 x 5 shading blocks
    Terrain* t = w.t();
    t->method = 2;
    uint32_t textures[25] = {};  // no GL: the bookkeeping only
    std::vector<uint8_t> dirty(4, 0);
    t->shading_textures = textures;
    t->shading_dirty = dirty.data();
    t->shading_blocks = 5;
    t->frame = 77;
    w.g.add_shading(128);
    std::vector<uint8_t> scratch(TERRAIN_SCRATCH_BYTES);
    t->scratch = scratch.data();
    t->camera_cell_x = 900;
    t->camera_cell_z = 100;

    t->shading_upload_next = 7;
    shading_tex_upload(t, 1);  // nothing dirty: one look at every block, back where it began
    EXPECT_EQ(t->shading_upload_next, 7);

    ground_tex_invalidate_rect(t, 950, 10, 950, 10);  // block (2, 0)
    ground_tex_invalidate_rect(t, 10, 1400, 10, 1400);  // block (0, 3)
    EXPECT_EQ(w.coarse_bits[0], 0);                    // nothing stale before the upload
    shading_tex_upload(t, 1);
    EXPECT_EQ(t->shading_upload_next, 16);  // found block 15 after 7..14
    EXPECT_TRUE(dirty[0] & 0x04);           // block 2 still waits
    EXPECT_FALSE(dirty[1] & 0x80);
    // Coarse textures over samples 0..448 x 1344..1792: columns 0..3, rows 10..14.
    int per_side = 16;
    for (int r = 0; r < per_side; r++)
        for (int c = 0; c < per_side; c++) {
            int bit = r * per_side + c;
            bool set = w.coarse_bits[bit >> 3] & (1 << (bit & 7));
            EXPECT_EQ(set, r >= 10 && r <= 14 && c <= 3) << r << " " << c;
        }
    shading_tex_upload(t, 1);
    EXPECT_EQ(t->shading_upload_next, 3);
    // The windows around (900, 100) lie over block 2: their slots are stamped.
    EXPECT_EQ(t->window_stamp[5][0][1], 77);
    t->shading_textures = nullptr;
    t->shading_dirty = nullptr;
    t->scratch = nullptr;
}

TEST(GroundTexWindows, FieldOfSixtyFourTilesLoadsAndDraws)
{
    // 2^6 tiles: one coarse texture, and no room for a level-5 window.
    TrackFolder f;
    f.put_minimal(6);
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    terrain_reset(t);
    ASSERT_EQ(terrain_load(t, f.at().c_str(), 1), 1);
    EXPECT_EQ(t->n, 6);
    EXPECT_EQ(t->side, 129);
    EXPECT_EQ(ground_tex_top_level(t), 4);
    int saved = g_ground_texture_detail;
    g_ground_texture_detail = 0;
    t->eye[0] = 50.0f, t->eye[1] = 20.0f, t->eye[2] = 70.0f;
    t->view[1] = -1.0f;
    for (int i = 0; i < 100; i++) ground_tex_update(t);
    struct Count {
        int fans = 0, level5 = 0;
    } count;
    terrain_set_fan_sink(
        [](void* user, const TerrainFan& fan) {
            auto* c = static_cast<Count*>(user);
            c->fans++;
            c->level5 += fan.tex_level == 5;
        },
        &count);
    terrain_draw(t);
    terrain_set_fan_sink(nullptr, nullptr);
    EXPECT_GT(count.fans, 10);
    EXPECT_EQ(count.level5, 0);
    g_ground_texture_detail = saved;
    terrain_free(t);
    std::free(t);
}
