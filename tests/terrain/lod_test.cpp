// The mesh error pass: budgeted passes equal the unlimited one, bit for bit, and
// the thresholds keep the properties drawing relies on.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "terrain/lod.h"
#include "terrain_fixture.h"

namespace {

// Builds rough but repeatable ground of 2^n tiles a side and owns the two threshold buffers the
// error pass works with. The Terrain holds raw pointers into both vectors, so they must not be
// resized while it is in use. Tests run terrain_lod_errors until it returns 1 and then read the
// finished set through the Terrain.
struct LodTerrain {
    GridTerrain g;
    std::vector<float> a, b;
    explicit LodTerrain(int n, float cell = 2.0f) : g((2 << n) + 1, cell, {}, n)
    {
        Terrain* t = g.t;
        t->field_size = static_cast<float>(2 << n) * cell;
        t->tolerance = 0.125f / 50.0f;
        size_t nodes = terrain_node_count(n);
        a.assign(nodes, 0.0f);
        b.assign(nodes, 0.0f);
        t->lod_thresholds = a.data();
        t->lod_thresholds_next = b.data();
        // The two generations differ, so the first pass has work to do; finishing it sets the done
        // generation to 1.
        t->height_generation = 1;
        t->lod_done_generation = 0;
        t->lod_level = n;
        // Rough ground: a few swells and a step so every level has error.
        uint32_t seed = 12345;
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++) {
                // Unsigned arithmetic wraps the same way each time, so two terrains of the same
                // size get identical heights and can be compared bit for bit.
                seed = seed * 1103515245u + 12345u;
                g.h(x, z) = 8.0f * std::sin(x * 0.05f) * std::cos(z * 0.031f) + (x > 100 ? 3.0f : 0.0f) +
                            static_cast<float>((seed >> 16) & 255) / 255.0f;
            }
    }
    // Copies through the Terrain's pointer rather than from a, since the set in use may be either
    // buffer.
    std::vector<float> in_use() const
    {
        size_t nodes = terrain_node_count(g.t->n);
        return std::vector<float>(g.t->lod_thresholds, g.t->lod_thresholds + nodes);
    }
};

}  // namespace

TEST(LodErrors, BudgetedPassEqualsUnlimited)
{
    LodTerrain whole(7);
    ASSERT_EQ(terrain_lod_errors(whole.g.t, TERRAIN_LOD_UNLIMITED), 1);
    std::vector<float> expect = whole.in_use();

    for (int budget : {1, 7, 1000, 25000}) {
        LodTerrain part(7);
        int calls = 0;
        while (!terrain_lod_errors(part.g.t, budget)) {
            // Stops a pass that makes no progress from looping forever.
            ASSERT_LT(++calls, 10000000);
        }
        if (budget == 1000) {
            EXPECT_GT(calls, 10);  // the pass really was split
        }
        std::vector<float> got = part.in_use();
        EXPECT_EQ(std::memcmp(got.data(), expect.data(), sizeof(float) * got.size()), 0) << "budget " << budget;
        EXPECT_EQ(part.g.t->lod_done_generation, 1);
    }
}

TEST(LodErrors, DoubleBufferedAcrossAnEdit)
{
    LodTerrain l(7);
    Terrain* t = l.g.t;
    ASSERT_EQ(terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED), 1);
    EXPECT_EQ(terrain_lod_errors(t, 1000), 1);  // up to date: nothing to do
    std::vector<float> before = l.in_use();

    l.g.h(60, 60) += 50.0f;
    // Raising the generation is what marks the thresholds as out of date after the edit.
    t->height_generation++;
    int zeros = 0;
    while (terrain_lod_errors(t, 1000) == 0) {
        zeros++;
        // Drawing keeps the complete old set while the pass runs.
        ASSERT_EQ(std::memcmp(t->lod_thresholds, before.data(), sizeof(float) * before.size()), 0);
        // A running pass is marked by the negated generation it works on, here -2, which becomes 2
        // on completion.
        EXPECT_EQ(t->lod_done_generation, -2);
    }
    // At least one unfinished call is needed, or the checks inside the loop never ran.
    EXPECT_GT(zeros, 0);
    EXPECT_EQ(t->lod_done_generation, 2);
    EXPECT_GT(t->lod_thresholds[0], 0.0f);
    EXPECT_NE(std::memcmp(t->lod_thresholds, before.data(), sizeof(float) * before.size()), 0);
}

TEST(LodErrors, ThresholdProperties)
{
    LodTerrain l(7);
    Terrain* t = l.g.t;
    ASSERT_EQ(terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED), 1);
    for (int level = 0; level <= t->n; level++) {
        // Half the node's diagonal. At level 7 of this 512-unit field a node is 4 units wide, so v
        // is about 2.83 and v * v is 8; thresholds are squared distances.
        float v = t->field_size * 0.70710678f * std::ldexp(1.0f, -level);
        for (int b = 0; b < (1 << level); b++)
            for (int a = 0; a < (1 << level); a++) {
                float th = t->lod_thresholds[terrain_node_index(level, a, b)];
                // An eye inside the node is nearer than its half diagonal: always split.
                ASSERT_GE(th, v * v * 0.9999f);
                if (level == t->n) continue;
                for (int c = 0; c < 4; c++) {
                    // The low bit of c picks the child in x and the high bit the child in z. A
                    // parent's threshold is never below a child's, so a node that must split has a
                    // parent that splits too.
                    ASSERT_GE(th, t->lod_thresholds[terrain_node_index(level + 1, 2 * a + (c & 1), 2 * b + (c >> 1))]);
                }
            }
    }
}

TEST(LodErrors, FlatFieldHasNoError)
{
    LodTerrain l(7);
    Terrain* t = l.g.t;
    for (int i = 0; i < t->side * t->side; i++) t->heights[i] = 12.5f;
    ASSERT_EQ(terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED), 1);
    float v = t->field_size * 0.70710678f * std::ldexp(1.0f, -t->n);
    EXPECT_FLOAT_EQ(t->lod_thresholds[terrain_node_index(t->n, 3, 5)], v * v);
}
