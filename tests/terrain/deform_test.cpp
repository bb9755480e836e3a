// Deformation weights, locked terrain, the rut colour and the vertex shading.
#include <gtest/gtest.h>
#include <cmath>
#include "terrain/deform.h"
#include "terrain/deform.h"
#include "terrain/lighting.h"
#include "terrain_fixture.h"

namespace {

GridTerrain flat_field(int side = 9, float cell = 2.0f)
{
    GridTerrain g(side, cell);
    g.t->field_size = static_cast<float>(side - 1) * cell;
    g.add_shading(137);
    return g;
}

}  // namespace

TEST(TerrainDeform, WeightsOnAGridSample)
{
    GridTerrain g = flat_field();
    terrain_deform(g.t, 4 * 2.0f, 4 * 2.0f, 1.0f);
    float corner = 1.0f - 1.5f + 2.0f * std::pow(std::sqrt(2.0f) / 2.0f, 3.0f);
    float sum = 1.0f + 4 * 0.5f + 4 * corner;
    struct Case {
        int x, z;
        float w;
    } cases[] = {
        {4, 4, 1.0f}, {3, 4, 0.5f}, {5, 4, 0.5f}, {4, 3, 0.5f}, {4, 5, 0.5f},
        {3, 3, corner}, {5, 5, corner}, {3, 5, corner}, {5, 3, corner},
        {2, 4, 0.0f}, {6, 4, 0.0f}, {2, 2, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(g.h(c.x, c.z), c.w / sum, 1e-6f) << c.x << "," << c.z;
    EXPECT_EQ(g.t->modified, 1);
    EXPECT_NEAR(g.t->max_height, 1.0f / sum, 1e-6f);
}

TEST(TerrainDeform, ChangesAddUpToTheAmount)
{
    for (float amount : {0.3f, -0.7f}) {
        GridTerrain g = flat_field();
        terrain_deform(g.t, 7.3f, 8.9f, amount);
        double total = 0;
        for (int i = 0; i < 81; i++) total += g.t->heights[i];
        EXPECT_NEAR(total, amount, 1e-5);
        if (amount < 0) {
            EXPECT_LT(g.t->min_height, 0.0f);
        }
    }
}

TEST(TerrainDeform, LockedKeepsHeightsButShowsRuts)
{
    GridTerrain g = flat_field();
    g.t->locked = 1;
    uint8_t lit[3];
    terrain_shade_vertex(g.t, 4, 4, lit);
    for (int i = 0; i < 9 * 9 * 3; i++) g.t->shading[i] = lit[i % 3];
    for (int k = 0; k < 20; k++) terrain_deform(g.t, 8.0f, 8.0f, -0.5f);
    for (int i = 0; i < 81; i++) ASSERT_EQ(g.t->heights[i], 0.0f);
    EXPECT_EQ(g.t->modified, 0);
    EXPECT_EQ(g.t->min_height, 0.0f);
    EXPECT_EQ(g.t->max_height, 0.0f);
    const uint8_t* centre = g.t->shading + (4 * 9 + 4) * 3;
    EXPECT_LT(centre[1], lit[1]);  // darker towards the rut colour
    EXPECT_LE(centre[0], lit[0]);
}

TEST(TerrainDeform, OutsideTheFieldChangesNoHeight)
{
    GridTerrain g = flat_field();
    for (float x : {-40.0f, 1e30f, std::nanf("")}) terrain_deform(g.t, x, 5.0f, 1.0f);
    for (int i = 0; i < 81; i++) ASSERT_EQ(g.t->heights[i], 0.0f);
    terrain_deform(g.t, 8.0f, 8.0f, 0.0f);
    EXPECT_EQ(g.t->modified, 0);
}

TEST(TerrainShade, FlatGroundAndShadow)
{
    GridTerrain g = flat_field();
    uint8_t out[3];
    terrain_shade_vertex(g.t, 3, 3, out);
    EXPECT_EQ(out[0], 137);
    EXPECT_EQ(out[1], 137);
    EXPECT_EQ(out[2], 137);
    // Fully shadowed: ambient only, 0.5 * 0.5 * 255.
    g.t->shadows = static_cast<uint8_t*>(std::calloc(81, 1));
    g.t->shadows[3 * 9 + 3] = 255;
    terrain_shade_vertex(g.t, 3, 3, out);
    EXPECT_EQ(out[0], 63);
    // A slope facing away from the sun gets less light.
    for (int z = 0; z < 9; z++)
        for (int x = 0; x < 9; x++) g.h(x, z) = 3.0f * x;
    terrain_shade_vertex(g.t, 4, 4, out);
    EXPECT_LT(out[0], 137);
}

TEST(TerrainShade, RutRecolorToTarget)
{
    GridTerrain g = flat_field();
    const int target[3] = {-32, -64, -64};
    terrain_rut_recolor(g.t, 2, 2, 1.0f, target);
    const uint8_t* s = g.t->shading + (2 * 9 + 2) * 3;
    EXPECT_EQ(s[0], 137 - 32);
    EXPECT_EQ(s[1], 137 - 64);
    EXPECT_EQ(s[2], 137 - 64);
}

TEST(TerrainShade, ReshadeRect)
{
    GridTerrain g = flat_field();
    g.add_shading(0);
    terrain_reshade_rect(g.t, 5, 5, 4, 4);  // x1 < x0: nothing
    EXPECT_EQ(g.t->shading[(4 * 9 + 4) * 3], 0);
    terrain_reshade_rect(g.t, -10, 2, 3, 2);
    EXPECT_EQ(g.t->shading[(2 * 9 + 0) * 3], 137);
    EXPECT_EQ(g.t->shading[(2 * 9 + 3) * 3 + 2], 137);
    EXPECT_EQ(g.t->shading[(2 * 9 + 4) * 3], 0);
    EXPECT_EQ(g.t->shading[(3 * 9 + 0) * 3], 0);
}
