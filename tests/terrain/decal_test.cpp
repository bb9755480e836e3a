// The decal grid: cells of a decal's box, sorted cell lists, merged queries.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "terrain/decal.h"
#include "terrain_fixture.h"

namespace {

// A record with only what the grid needs: field 512 units (n 8, cell 1), no textures.
struct DecalTerrain {
    GridTerrain g{513, 1.0f, {}, 8};
    DecalTerrain()
    {
        g.t->field_size = 512.0f;
        decal_arrays_create(g.t);
    }
    ~DecalTerrain() { decal_arrays_free(g.t); }
    int add(float x, float z, float size, float aspect = 1.0f, float angle = 0.0f)
    {
        Decal d{};
        d.x = x;
        d.z = z;
        d.size = size;
        d.aspect = aspect;
        d.angle = angle;
        d.sin_angle = std::sin(angle);
        d.cos_angle = std::cos(angle);
        dyn_push(g.t->decals, d);
        return static_cast<int>(g.t->decals.count - 1);
    }
    const DynArray<int>& cell(int cx, int cz) { return g.t->decal_grid[cz * 8 + cx]; }
};

std::vector<int> items(const DynArray<int>* a)
{
    return std::vector<int>(a->items, a->items + a->count);
}

}  // namespace

TEST(DecalGrid, CellsOfADecal)
{
    DecalTerrain d;
    // Size 2 at field_size / 2 - 0.5: x from 254.5 to 256.5, across columns 3 and 4.
    int i = d.add(255.5f, 10.0f, 2.0f);
    decal_grid_insert(d.g.t, i);
    EXPECT_EQ(d.cell(3, 0).count, 1u);
    EXPECT_EQ(d.cell(4, 0).count, 1u);
    EXPECT_EQ(d.cell(2, 0).count, 0u);
    EXPECT_EQ(d.cell(3, 1).count, 0u);
    // Beyond the field: only the border cells.
    int j = d.add(-100.0f, 900.0f, 30.0f);
    decal_grid_insert(d.g.t, j);
    EXPECT_EQ(items(&d.g.t->decal_grid[7 * 8 + 0]), std::vector<int>{1});
    int total = 0;
    for (auto& c : d.g.t->decal_grid) total += static_cast<int>(c.count);
    EXPECT_EQ(total, 3);
}

TEST(DecalGrid, RotatedExtent)
{
    Decal d{};
    d.size = 4.0f;
    d.aspect = 2.0f;
    d.angle = 1.5707964f;
    d.sin_angle = std::sin(d.angle);
    d.cos_angle = std::cos(d.angle);
    float ex, ez;
    decal_extent(&d, &ex, &ez);
    EXPECT_NEAR(ex, 2.0f, 1e-5f);  // the long side now runs along z
    EXPECT_NEAR(ez, 4.0f, 1e-5f);
}

TEST(DecalGrid, SortedInsertRemoveAndRebuild)
{
    DecalTerrain d;
    for (int k = 0; k < 10; k++) d.add(30.0f + k, 30.0f, 1.0f);  // all in cell (0, 0)
    for (int k : {5, 2, 9, 0, 7, 1, 3, 8, 4, 6}) decal_grid_insert(d.g.t, k);
    EXPECT_EQ(items(&d.cell(0, 0)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    decal_grid_insert(d.g.t, 4);  // twice is held twice
    EXPECT_EQ(d.cell(0, 0).count, 11u);
    decal_grid_remove(d.g.t, 4);
    decal_grid_remove(d.g.t, 4);
    decal_grid_remove(d.g.t, 4);  // not there any more: unchanged
    EXPECT_EQ(items(&d.cell(0, 0)), (std::vector<int>{0, 1, 2, 3, 5, 6, 7, 8, 9}));

    // Delete decal 3 of 10 and move decal 9 far away: the rebuild renumbers.
    Decal* a = d.g.t->decals.items;
    std::memmove(&a[3], &a[4], sizeof(Decal) * 6);
    d.g.t->decals.count = 9;
    a[8].x = 500.0f;
    decal_grid_rebuild(d.g.t);
    EXPECT_EQ(items(&d.cell(0, 0)), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(items(&d.cell(7, 0)), std::vector<int>{8});
}

TEST(DecalGrid, Queries)
{
    DecalTerrain d;
    d.add(10, 10, 1);     // 0: cell (0,0)
    d.add(100, 10, 1);    // 1: cell (1,0)
    d.add(64, 10, 4);     // 2: cells (0,0) and (1,0)
    d.add(300, 300, 1);   // 3: cell (4,4)
    for (int k = 0; k < 4; k++) decal_grid_insert(d.g.t, k);
    // Inside one cell: that cell's own list, no copy.
    DynArray<int>* one = decal_grid_query(d.g.t, 5, 5, 20, 20);
    EXPECT_EQ(one, &d.g.t->decal_grid[0]);
    EXPECT_EQ(items(one), (std::vector<int>{0, 2}));
    // Across two cells that both hold decal 2: once.
    EXPECT_EQ(items(decal_grid_query(d.g.t, 5, 5, 120, 20)), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(items(decal_grid_query(d.g.t, 0, 0, 511, 511)), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(items(decal_grid_query(d.g.t, 200, 200, 330, 330)), std::vector<int>{3});
}

TEST(DecalGrid, InvalidateMarksCoarseTextures)
{
    DecalTerrain d;
    Terrain* t = d.g.t;
    uint8_t both[2] = {0, 0};  // n 8: 4 x 4 coarse textures
    t->coarse_dirty = both;
    int k = d.add(130.0f, 10.0f, 8.0f);  // samples 126..134: coarse columns 0 and 1 of row 0
    decal_invalidate(t, k);
    EXPECT_EQ(both[0], 0x03);
    EXPECT_EQ(both[1], 0x00);
    t->coarse_dirty = nullptr;
}
