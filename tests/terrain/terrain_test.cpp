// Height, smoothed height and normal queries on small grids.
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include "terrain_fixture.h"

namespace {

// Heights 0 at (0,0), 1 at (1,0), 0 at (0,1), 1 at (1,1) on a 2 x 2 grid (cell (0,0) is even).
GridTerrain ramp_x()
{
    return GridTerrain(2, 1.0f, {0, 1, 0, 1});
}

}  // namespace

TEST(TerrainHeight, CheckerboardDiagonals)
{
    // 3 x 3 samples, cell 1: a single raised centre shows which diagonal each cell uses.
    GridTerrain g(3, 1.0f, {0, 0, 0, 0, 4, 0, 0, 0, 0});
    struct Case {
        float x, z, h;
    } cases[] = {
        {1.0f, 1.0f, 4.0f},    // exactly on a sample
        {0.5f, 0.5f, 2.0f},    // cell (0,0) even: diagonal (0,0)-(1,1) passes through the peak
        {1.5f, 0.5f, 2.0f},    // cell (1,0) odd: diagonal (2,0)-(1,1)
        {0.25f, 0.75f, 1.0f},  // even cell, triangle with corner (0,1)
        {0.75f, 0.25f, 1.0f},  // even cell, triangle with corner (1,0)
        {1.25f, 0.25f, 1.0f},  // odd cell, triangle with corner (1,0): 4*(1-0.25-0.75)... on the edge
        {1.75f, 0.75f, 1.0f},  // odd cell, triangle with corner (2,1)
    };
    for (const auto& c : cases) EXPECT_NEAR(terrain_height_at(g.t, c.x, c.z), c.h, 1e-5f) << c.x << "," << c.z;
}

TEST(TerrainHeight, PartExample)
{
    GridTerrain g = ramp_x();
    EXPECT_FLOAT_EQ(terrain_height_at(g.t, 0.75f, 0.25f), 0.75f);
    EXPECT_FLOAT_EQ(terrain_height_at(g.t, 0.25f, 0.75f), 0.25f);
}

TEST(TerrainHeight, DiagonalAgreesBothSides)
{
    GridTerrain g(3, 2.0f, {3, 1, 7, 2, 9, 4, 5, 8, 6});
    for (float u = 0.0f; u <= 1.0f; u += 0.125f) {
        // Even cell (0,0): diagonal from (0,0) to (1,1); odd cell (1,0): from (2,0) to (1,1).
        float on_even = terrain_height_at(g.t, u * 2.0f, u * 2.0f);
        float near_even = terrain_height_at(g.t, u * 2.0f + 1e-4f, u * 2.0f - 1e-4f);
        EXPECT_NEAR(on_even, near_even, 1e-2f);
        float on_odd = terrain_height_at(g.t, 2.0f + (1.0f - u) * 2.0f, u * 2.0f);
        float near_odd = terrain_height_at(g.t, 2.0f + (1.0f - u) * 2.0f + 1e-4f, u * 2.0f + 1e-4f);
        EXPECT_NEAR(on_odd, near_odd, 1e-2f);
    }
}

TEST(TerrainHeight, OutsideTheFieldUsesTheBorder)
{
    GridTerrain g(3, 1.0f, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float x, z, h;
    } cases[] = {
        {-5.0f, 0.0f, 1.0f}, {0.0f, -5.0f, 1.0f},  {10.0f, 10.0f, 9.0f}, {-1e30f, 1e30f, 7.0f},
        {1e30f, -1e30f, 3.0f}, {inf, inf, 9.0f}, {-inf, 1.0f, 4.0f},   {nan, nan, 1.0f},
        {-3.0f, 1.5f, 5.5f},  // halfway between the border samples 4 and 7
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(terrain_height_at(g.t, c.x, c.z), c.h) << c.x << "," << c.z;
}

TEST(TerrainNormal, FlatAndSloped)
{
    GridTerrain flat(3, 2.0f);
    float n[3];
    terrain_normal_at(flat.t, 1.3f, 2.9f, n);
    EXPECT_FLOAT_EQ(n[0], 0.0f);
    EXPECT_FLOAT_EQ(n[1], 4.0f);  // cell^2
    EXPECT_FLOAT_EQ(n[2], 0.0f);

    // h = 3x + 5z everywhere (world units, cell 2): n = (-cell^2 * 3, cell^2, -cell^2 * 5) in every triangle.
    GridTerrain slope(3, 2.0f);
    for (int z = 0; z < 3; z++)
        for (int x = 0; x < 3; x++) slope.h(x, z) = 3.0f * x * 2.0f + 5.0f * z * 2.0f;
    for (float p : {0.3f, 0.7f, 1.2f, 2.6f, 3.9f}) {
        terrain_normal_at(slope.t, p, 4.0f - p, n);
        EXPECT_FLOAT_EQ(n[0], -12.0f);
        EXPECT_FLOAT_EQ(n[1], 4.0f);
        EXPECT_FLOAT_EQ(n[2], -20.0f);
    }
    // Never downward, also far outside.
    terrain_normal_at(slope.t, std::numeric_limits<float>::quiet_NaN(), -1e38f, n);
    EXPECT_GT(n[1], 0.0f);
}

TEST(TerrainSmoothed, WeightsAndFallback)
{
    GridTerrain g(5, 1.0f);
    g.h(2, 2) = 10.0f;
    // r = 0 on a sample: only that sample has weight 1, the four neighbours weight 0 (d = cell).
    EXPECT_FLOAT_EQ(terrain_height_smoothed(g.t, 2.0f, 2.0f, 0.0f), 10.0f);
    // r = 0 between samples: linear weights within one cell.
    float mid = terrain_height_smoothed(g.t, 2.5f, 2.0f, 0.0f);
    EXPECT_NEAR(mid, 5.0f, 1e-5f);
    // A wide disc averages towards the flat ground.
    float wide = terrain_height_smoothed(g.t, 2.0f, 2.0f, 1.5f);
    EXPECT_GT(wide, 0.0f);
    EXPECT_LT(wide, 10.0f);
    // Far outside, the box holds only border repeats: the clamped corner sample.
    EXPECT_FLOAT_EQ(terrain_height_smoothed(g.t, 1e30f, 1e30f, 1.0f), 0.0f);
    // However far outside, the disc still averages the border samples along it.
    GridTerrain edge(5, 1.0f);
    for (int z = 0; z < 5; z++)
        for (int x = 0; x < 5; x++) edge.h(x, z) = static_cast<float>(z * z);
    float near_left = terrain_height_smoothed(edge.t, -4.25f, 2.3f, 1.0f);
    EXPECT_GT(near_left, 4.0f);
    EXPECT_NEAR(terrain_height_smoothed(edge.t, -3000.25f, 2.3f, 1.0f), near_left, 1e-4f);
    EXPECT_NEAR(terrain_height_smoothed(edge.t, 3008.75f, 2.3f, 1.0f), terrain_height_smoothed(edge.t, 8.75f, 2.3f, 1.0f), 1e-4f);
    EXPECT_FLOAT_EQ(terrain_height_smoothed(g.t, std::numeric_limits<float>::quiet_NaN(), 0.0f, 1.0f), 0.0f);
}
