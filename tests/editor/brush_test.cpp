// Height brushes: the weight fall-off, the never-undo rule, SubModes, Smooth against a
// full sum of its own, Smudge, gradient painting, Snap cells and the coarse reference.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "editor_fixture.h"
#include "terrain/terrain.h"

namespace {

using BrushTest = EditorTest;

struct BumpyBrushTest : EditorTest {
    BumpyBrushTest() : EditorTest(7, 2.0f, bumpy) {}
};

// The cursor vertex (128, 128) lies at map point (256, 256); with Radius 32 at Zoom 0 in a
// 512-pixel window the brush reaches 32 world units (16 cells).
constexpr int kC = 128;
constexpr float kX = 256.0f;

TEST_F(BrushTest, RaiseFallsOffSmoothlyFromTheCursorToTheRim)
{
    g_editor_strength.value = 3;  // 8 units
    pass(EDITOR_RAISE, kX, kX);
    struct Case {
        int dx, dz;
        float rise;
    };
    const Case cases[] = {
        {0, 0, 8.0f},    // Focus 0: only the cursor vertex gets the whole amount
        {8, 0, 4.0f},    // half way out the smooth step is at one half
        {0, -8, 4.0f},
        {16, 0, 0.0f},   // the rim
        {12, 12, 0.0f},  // beyond it
        {20, 0, 0.0f},
    };
    for (const Case& c : cases) EXPECT_NEAR(h(kC + c.dx, kC + c.dz), c.rise, 1e-4f) << c.dx << "," << c.dz;
    // Strictly decreasing on the way out.
    for (int d = 1; d < 16; d++) EXPECT_LT(h(kC + d, kC), h(kC + d - 1, kC)) << d;
    EXPECT_EQ(g_editor.modified, 1);
    EXPECT_STREQ(g_editor.status, "Update needed!");
    EXPECT_EQ(ground.t->modified, 1);
    EXPECT_FLOAT_EQ(ground.t->max_height, 8.0f);
}

TEST_F(BrushTest, FocusKeepsTheWholeAmountInsideItsCore)
{
    g_editor_focus.value = 0.5;  // core of 16 units (8 cells)
    pass(EDITOR_LOWER, kX, kX);
    for (int d = 0; d < 8; d++) EXPECT_FLOAT_EQ(h(kC + d, kC), -8.0f) << d;
    // Half way between core and rim: half the amount.
    EXPECT_NEAR(h(kC + 12, kC), -4.0f, 1e-4f);
    EXPECT_FLOAT_EQ(h(kC + 16, kC), 0.0f);
}

TEST_F(BrushTest, RepeatedPassesAndReversalsNeverUndoAStrongerEffect)
{
    pass(EDITOR_RAISE, kX, kX);
    std::vector<float> once = ground.heights();
    // Holding still: later passes of the stroke find nothing to add.
    for (int k = 0; k < 5; k++) pass(EDITOR_RAISE, kX, kX);
    EXPECT_EQ(ground.heights(), once);
    // Lowering within the same stroke (no commit) moves no vertex back.
    pass(EDITOR_LOWER, kX, kX);
    EXPECT_EQ(ground.heights(), once);
    // A weaker raise beside it leaves the stronger raise standing.
    g_editor_strength.value = 1;
    pass(EDITOR_RAISE, kX + 4, kX);
    for (int d = -3; d <= 3; d++) EXPECT_GE(h(kC + d, kC), once[kC * ground.t->side + kC + d]) << d;
    EXPECT_FLOAT_EQ(h(kC, kC), 8.0f);
    // After a commit the reference follows and the brush works again.
    editor_commit();
    g_editor_strength.value = 3;
    pass(EDITOR_RAISE, kX, kX);
    EXPECT_FLOAT_EQ(h(kC, kC), 16.0f);
}

TEST_F(BrushTest, SubModesLimitTheDirection)
{
    struct Case {
        int submode, mode;
        float centre;
    };
    const Case cases[] = {
        {EDITOR_ASSIGN, EDITOR_RAISE, 13.0f},      {EDITOR_ASSIGN, EDITOR_LOWER, -3.0f},
        {EDITOR_RAISE_ONLY, EDITOR_RAISE, 13.0f},  {EDITOR_RAISE_ONLY, EDITOR_LOWER, 5.0f},
        {EDITOR_LOWER_ONLY, EDITOR_RAISE, 5.0f},   {EDITOR_LOWER_ONLY, EDITOR_LOWER, -3.0f},
    };
    for (const Case& c : cases) {
        for (int z = 0; z < ground.t->side; z++)
            for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = 5.0f;
        g_editor.modified = 1;
        editor_commit();
        g_editor_submode.index = c.submode;
        pass(c.mode, kX, kX);
        EXPECT_FLOAT_EQ(h(kC, kC), c.centre) << c.submode << " " << c.mode;
    }
}

TEST_F(BrushTest, LockedTerrainKeepsItsHeightsAndLight)
{
    ground.t->locked = 1;
    std::vector<float> before = ground.heights();
    std::vector<uint8_t> light = ground.shading();
    for (int mode : {EDITOR_RAISE, EDITOR_SMOOTH, EDITOR_SNAP}) {
        g_editor.mode = mode;
        aim(kX, kX);
        if (mode == EDITOR_SNAP)
            editor_snap_pass();
        else
            editor_brush_pass();
    }
    EXPECT_EQ(ground.heights(), before);
    EXPECT_EQ(ground.shading(), light);
    EXPECT_EQ(ground.t->modified, 0);
}

TEST_F(BrushTest, AWindowWithoutHeightRunsNoBrush)
{
    g_screen_h = 0;
    pass(EDITOR_RAISE, kX, kX);
    EXPECT_FLOAT_EQ(h(kC, kC), 0.0f);
    EXPECT_EQ(g_editor.modified, 0);
}

TEST_F(BrushTest, CursorFarOutsideTheFieldTouchesOnlyTheBorder)
{
    // Map points far off the field are clamped before they become indices.
    g_editor_zoom.value = -3;  // a view of 4096 units: the mouse reaches far past the field
    g_editor.view_x = g_editor.view_z = -1e6f;
    aim(-1e6f, -1e6f);
    g_editor.mode = EDITOR_RAISE;
    editor_brush_pass();
    for (float v : ground.heights()) EXPECT_FLOAT_EQ(v, 0.0f);
}

// The mean of the reference heights over the disc of Y cells around (j, i), indices clamped.
float full_disc_mean(const std::vector<float>& ref, int side, int j, int i, int Y)
{
    double sum = 0;
    int n = 0;
    for (int a = -(Y - 1); a <= Y - 1; a++) {
        int h = static_cast<int>(std::sqrt(static_cast<double>(Y * Y - a * a)));
        int row = std::clamp(i + a, 0, side - 1);
        for (int c = j - h; c <= j + h; c++, n++) sum += ref[static_cast<size_t>(row) * side + std::clamp(c, 0, side - 1)];
    }
    return static_cast<float>(sum / n);
}

TEST_F(BumpyBrushTest, SmoothMatchesTheFullDiscSumEverywhere)
{
    struct Case {
        double strength;
        float x, z;
    };
    // Strength 5: discs of 32 cells; Strength 2.5: of 5. The corner case reaches past
    // two borders, where the clamped samples repeat.
    const Case cases[] = {{5.0, kX, kX}, {2.5, 100.0f, 300.0f}, {5.0, 10.0f, 6.0f}, {2.5, 505.0f, 2.0f}};
    for (const Case& c : cases) {
        for (int z = 0; z < ground.t->side; z++)
            for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = bumpy(x, z);
        g_editor.modified = 1;
        editor_commit();
        std::vector<float> ref = ground.heights();
        g_editor_strength.value = c.strength;
        g_editor_focus.value = 0.25;
        pass(EDITOR_SMOOTH, c.x, c.z);
        int Y = static_cast<int>(std::exp2(c.strength));
        int side = ground.t->side;
        float R = 32.0f, F = 8.0f;
        int checked = 0;
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++) {
                float dx = j * 2.0f - c.x, dz = i * 2.0f - c.z, d = std::sqrt(dx * dx + dz * dz);
                float r = ref[static_cast<size_t>(i) * side + j];
                float want = r;
                if (d < R) {
                    float u = (d - F) / (R - F), w = d < F ? 1.0f : 1.0f - 3 * u * u + 2 * u * u * u;
                    want = r + (full_disc_mean(ref, side, j, i, Y) - r) * w;
                    checked++;
                }
                ASSERT_NEAR(h(j, i), want, 2e-4f) << "strength " << c.strength << " at " << j << "," << i;
            }
        EXPECT_GT(checked, 100);
    }
}

TEST_F(BumpyBrushTest, SmudgeWaitsUntilTheCursorHasMovedAUnit)
{
    g_editor.smudge_x = kX + 0.5f;
    g_editor.smudge_z = kX;
    std::vector<float> before = ground.heights();
    pass(EDITOR_SMUDGE, kX, kX);
    EXPECT_EQ(ground.heights(), before);
    EXPECT_FLOAT_EQ(g_editor.smudge_x, kX + 0.5f);
    // A cursor 10 units on: the anchor trails it by one unit and the ground changes.
    pass(EDITOR_SMUDGE, kX - 10.0f, kX);
    EXPECT_NEAR(g_editor.smudge_x, kX - 9.0f, 1e-4f);
    EXPECT_NE(ground.heights(), before);
}

TEST_F(BrushTest, SmudgeDragsARampAlongTheStroke)
{
    // A step at x = 256: high to the west. Smudging eastward from west of it drags the
    // high ground over the step.
    for (int z = 0; z < ground.t->side; z++)
        for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = x < kC ? 10.0f : 0.0f;
    g_editor.modified = 1;
    editor_commit();
    g_editor_strength.value = 3;  // samples 8 cells back towards the anchor
    g_editor.smudge_x = kX - 10.0f;
    g_editor.smudge_z = kX;
    pass(EDITOR_SMUDGE, kX + 2.0f, kX);
    EXPECT_GT(h(kC + 1, kC), 5.0f);
    EXPECT_FLOAT_EQ(h(kC - 20, kC), 10.0f);
}

TEST_F(BrushTest, GradientPaintApproachesItsTargetAThirtySecondAtATime)
{
    gradient_new();
    Gradient* g = gradient_selected();
    ASSERT_NE(g, nullptr);
    for (size_t k = 0; k < g->profile.count; k++) g->profile.items[k].height = 10.0f;
    g_editor_strength.value = -5;
    g_editor_focus.value = 1;
    for (int k = 1; k <= 34; k++) {
        pass(EDITOR_LINEAR_PAINT, kX, kX);
        float want = std::fmin(10.0f, k * 10.0f / 32.0f);
        ASSERT_NEAR(h(kC, kC), want, 1e-4f) << "pass " << k;
    }
}

TEST_F(BrushTest, GradientBrushesWithoutAGradientChangeNothing)
{
    for (int z = 0; z < ground.t->side; z++)
        for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = 20.0f;
    g_editor.modified = 1;
    editor_commit();
    for (int mode : {EDITOR_LINEAR_PAINT, EDITOR_LINEAR_ADD, EDITOR_RADIAL_PAINT, EDITOR_RADIAL_ADD}) {
        pass(mode, kX, kX);
        EXPECT_FLOAT_EQ(h(kC, kC), 20.0f) << mode;
    }
}

TEST_F(BrushTest, RadialAddRaisesRingsAroundTheStart)
{
    gradient_new();  // start at the view centre (256, 256)
    Gradient* g = gradient_selected();
    g->profile.count = g->types.count = 0;
    gradient_point_append(g, 0, 0, 0);
    gradient_point_append(g, 20, 10, 0);
    g_editor_focus.value = 1;
    g_editor_strength.value = 0;  // gradient brushes move the whole way at strength >= 1
    pass(EDITOR_RADIAL_ADD, kX, kX);
    // 10 units from the start in any direction on the end's side: half way up.
    EXPECT_NEAR(h(kC + 5, kC), 5.0f, 1e-4f);
    EXPECT_NEAR(h(kC, kC + 5), 5.0f, 1e-4f);
    EXPECT_NEAR(h(kC, kC - 5), 5.0f, 1e-4f);
    // Behind the start the bands run along the axis: distance is from the axis line.
    EXPECT_NEAR(h(kC - 5, kC + 3), 3.0f, 1e-4f);
}

// The reference surface on a coarser grid, computed with the ground's own height query
// over a terrain made of every K-th reference sample.
float coarse_query(const std::vector<float>& ref, int side, float cell, int K, float x, float z)
{
    int cs = (side - 1) / K + 1;
    Terrain coarse;
    terrain_reset(&coarse);
    std::vector<float> samples(static_cast<size_t>(cs) * cs);
    for (int i = 0; i < cs; i++)
        for (int j = 0; j < cs; j++) samples[static_cast<size_t>(i) * cs + j] = ref[static_cast<size_t>(i * K) * side + j * K];
    coarse.heights = samples.data();
    coarse.side = cs;
    coarse.cell = cell * K;
    return terrain_height_at(&coarse, x, z);
}

TEST_F(BumpyBrushTest, CoarseReferenceIsTheGroundRuleOnEveryKthSample)
{
    std::vector<float> ref = ground.heights();
    const int side = ground.t->side, n = ground.t->n;
    const float pts[][2] = {{3.3f, 7.9f}, {256.0f, 256.0f}, {101.7f, 33.1f}, {511.0f, 510.2f}, {-20.0f, 40.0f}, {600.0f, 3.0f}};
    for (int level : {n, n - 1, n - 3, n - 5})
        for (auto& p : pts) {
            int K = 1 << (n - level);
            EXPECT_NEAR(reference_height_at_level(ground.t, level, p[0], p[1]), coarse_query(ref, side, 2.0f, K, p[0], p[1]), 1e-4f)
                << "level " << level << " at " << p[0] << "," << p[1];
        }
    // On grid vertices of the coarse grid the value is the sample itself.
    EXPECT_FLOAT_EQ(reference_height_at_level_grid(ground.t, n - 2, 8, 12), ref[12 * side + 8]);
}

TEST_F(BumpyBrushTest, SnapSetsTheCellUnderTheCursorToTheCoarseSurface)
{
    std::vector<float> ref = ground.heights();
    const int side = ground.t->side;
    struct Case {
        double strength;
        int K;  // snap cell in grid cells (cell size 2)
    };
    // Strength 1 (2 units, not above the cell size): the cell itself; 3 (8 units): 4 cells; 5: 16 cells.
    const Case cases[] = {{1.0, 1}, {0.0, 1}, {3.0, 4}, {2.5, 4}, {5.0, 16}};
    for (const Case& c : cases) {
        // Disturb the ground after the commit: Snap puts the reference surface back.
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++) ground.at(x, z) = ref[static_cast<size_t>(z) * side + x] + 100.0f;
        g_editor_strength.value = c.strength;
        g_editor.mode = EDITOR_SNAP;
        aim(101.0f, 203.0f);  // vertex (50.5, 101.5)
        editor_snap_pass();
        int j0 = 50 / c.K * c.K, i0 = 101 / c.K * c.K;
        for (int i = i0 - 2; i <= i0 + c.K + 2; i++)
            for (int j = j0 - 2; j <= j0 + c.K + 2; j++) {
                float base = ref[static_cast<size_t>(i) * side + j];
                bool inside = j >= j0 && j <= j0 + c.K && i >= i0 && i <= i0 + c.K;
                float want = inside ? coarse_query(ref, side, 2.0f, c.K, j * 2.0f, i * 2.0f) : base + 100.0f;
                ASSERT_NEAR(h(j, i), want, 1e-4f) << "strength " << c.strength << " at " << j << "," << i;
            }
        // The snap cell's corners are reference samples themselves.
        EXPECT_FLOAT_EQ(h(j0, i0), ref[static_cast<size_t>(i0) * side + j0]);
    }
}

}  // namespace
