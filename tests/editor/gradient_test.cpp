// Height gradients: profile values, slopes and curves, the linear and radial distance
// rules, new/copy/flatten, Set From Terrain, and the placement and edit tools.
#include <gtest/gtest.h>
#include <cmath>
#include <vector>
#include "editor_fixture.h"

namespace {

using GradientTest = EditorTest;

struct P {
    float d, h;
    unsigned char type;
};

// A selected gradient from (x0, z0) to (x1, z1) with the given profile.
Gradient* make(float x0, float z0, float x1, float z1, const std::vector<P>& points)
{
    gradient_add(x0, z0, x1, z1);
    Gradient* g = gradient_selected();
    for (const P& p : points) gradient_point_append(g, p.d, p.h, p.type);
    return g;
}

TEST_F(GradientTest, StraightProfileValuesAndSlopes)
{
    for (unsigned char type : {0, 1}) {
        make(0, 0, 50, 0, {{0, 0, type}, {50, 10, type}});
        struct Case {
            float d, h;
        };
        // With type 1 both end slopes are 0.2, so the curve is the same straight line.
        const Case cases[] = {{-5, 0}, {0, 0}, {12.5f, 2.5f}, {25, 5}, {49, 9.8f}, {50, 10}, {80, 10}};
        for (const Case& c : cases) EXPECT_NEAR(gradient_profile_eval(c.d), c.h, 1e-5f) << int(type) << " d " << c.d;
        EXPECT_NEAR(gradient_profile_slope(0), 0.2f, 1e-6f);
        EXPECT_NEAR(gradient_profile_slope(1), 0.2f, 1e-6f);
    }
}

TEST_F(GradientTest, CurvesPassThroughTheirPointsAndMeetLinesWithTheLineSlope)
{
    // A hump of curves: the peak's slope is the mean of its neighbours' (0), so the peak
    // is a smooth top, symmetric on both sides.
    make(0, 0, 20, 0, {{0, 0, 1}, {10, 10, 1}, {20, 0, 1}});
    EXPECT_NEAR(gradient_profile_slope(1), 0.0f, 1e-6f);
    EXPECT_NEAR(gradient_profile_eval(10), 10.0f, 1e-5f);
    EXPECT_LT(gradient_profile_eval(9), 10.0f);
    EXPECT_NEAR(gradient_profile_eval(9), gradient_profile_eval(11), 1e-4f);
    EXPECT_NEAR(gradient_segment_eval(0, 0.0f), 0.0f, 1e-6f);
    EXPECT_NEAR(gradient_segment_eval(0, 1.0f), 10.0f, 1e-5f);
    // The last point has no segment: its own height.
    EXPECT_FLOAT_EQ(gradient_segment_eval(2, 0.5f), 0.0f);

    // A line (0..10 rising 1 per unit), then a curve: the curve leaves with the line's slope.
    make(0, 0, 30, 0, {{0, 0, 0}, {10, 10, 1}, {30, 10, 1}});
    EXPECT_NEAR(gradient_profile_slope(1), 1.0f, 1e-6f);
    float eps = 0.01f;
    EXPECT_NEAR((gradient_profile_eval(10 + eps) - gradient_profile_eval(10)) / eps, 1.0f, 0.02f);
    // A zero-length segment counts as flat instead of dividing by zero.
    make(0, 0, 30, 0, {{0, 0, 1}, {10, 5, 1}, {10, 8, 1}, {20, 8, 1}});
    for (float d = 0; d <= 20; d += 0.5f) EXPECT_TRUE(std::isfinite(gradient_profile_eval(d))) << d;
    EXPECT_FLOAT_EQ(gradient_profile_slope(2), 0.0f);
}

TEST_F(GradientTest, LinearAndRadialDistances)
{
    // Start (100, 100), axis +x; profile rising 1 per unit to 50.
    make(100, 100, 150, 100, {{0, 0, 0}, {50, 50, 0}});
    struct Case {
        float x, z, linear, radial;
    };
    const Case cases[] = {
        {120, 100, 20, 20},
        {120, 130, 20, std::hypot(20.0f, 30.0f)},  // in front: distance from the start
        {90, 103, 0, 3},                             // 10 behind, 3 off the axis: the axis distance
        {90, 100, 0, 0},
        {60, 90, 0, 10},
        {200, 100, 50, 50},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(gradient_linear_height(c.x, c.z), c.linear, 1e-4f) << c.x << "," << c.z;
        EXPECT_NEAR(gradient_radial_height(c.x, c.z), c.radial, 1e-4f) << c.x << "," << c.z;
    }
    // A gradient of zero length takes the +x axis.
    make(100, 100, 100, 100, {{0, 0, 0}, {50, 50, 0}});
    EXPECT_NEAR(gradient_linear_height(110, 100), 10.0f, 1e-4f);
    EXPECT_NEAR(gradient_linear_height(100, 110), 0.0f, 1e-4f);
    EXPECT_NEAR(gradient_radial_height(100, 90), 10.0f, 1e-4f);
}

TEST_F(GradientTest, NothingSelectedEvaluatesToZero)
{
    EXPECT_EQ(gradient_selected(), nullptr);
    EXPECT_FLOAT_EQ(gradient_linear_height(10, 10), 0.0f);
    EXPECT_FLOAT_EQ(gradient_radial_height(10, 10), 0.0f);
    EXPECT_FLOAT_EQ(gradient_profile_eval(3), 0.0f);
    gradient_profile_reset();
    gradient_set_from_terrain();
    gradient_copy();
    EXPECT_STREQ(g_editor.status, "No gradient selected");
    EXPECT_EQ(g_editor.gradients.count, 0u);
}

TEST_F(GradientTest, NewCopyAndFlatten)
{
    gradient_new();
    Gradient* g = gradient_selected();
    ASSERT_NE(g, nullptr);
    EXPECT_FLOAT_EQ(g->x0, 256.0f);  // the view centre
    EXPECT_FLOAT_EQ(g->z0, 256.0f);
    EXPECT_FLOAT_EQ(g->x1, 306.0f);
    EXPECT_FLOAT_EQ(g->z1, 256.0f);
    ASSERT_EQ(g->profile.count, 2u);
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 50.0f);

    g->profile.items[1].height = 7.0f;
    gradient_point_append(g, 60.0f, 3.0f, 1);
    gradient_copy();
    ASSERT_EQ(g_editor.gradients.count, 2u);
    EXPECT_EQ(g_editor.gradient, 1);
    const Gradient& a = g_editor.gradients.items[0];
    const Gradient& b = g_editor.gradients.items[1];
    // Ten units to the side (the right-hand normal of +x is -z), same profile.
    EXPECT_FLOAT_EQ(b.x0, a.x0);
    EXPECT_FLOAT_EQ(b.z0, a.z0 - 10.0f);
    EXPECT_FLOAT_EQ(b.x1, a.x1);
    EXPECT_FLOAT_EQ(b.z1, a.z1 - 10.0f);
    ASSERT_EQ(b.profile.count, 3u);
    EXPECT_FLOAT_EQ(b.profile.items[1].height, 7.0f);
    EXPECT_EQ(b.types.items[2], 1);

    g_editor.point = 1;
    gradient_profile_reset();
    ASSERT_EQ(b.profile.count, 2u);
    EXPECT_FLOAT_EQ(b.profile.items[1].height, 0.0f);
    EXPECT_EQ(g_editor.point, -1);
}

struct RampTerrain : EditorTest {
    // Heights 0.5 per unit along x (1 per cell of 2).
    RampTerrain() : EditorTest(7, 2.0f, [](int x, int) { return static_cast<float>(x); }) {}
};

TEST_F(GradientTest, SetFromTerrainOnFlatGroundKeepsTheEndsJoinedByALine)
{
    make(100, 100, 180, 160, {});
    gradient_set_from_terrain();
    const Gradient* g = gradient_selected();
    ASSERT_EQ(g->profile.count, 2u);
    EXPECT_FLOAT_EQ(g->profile.items[0].distance, 0.0f);
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 100.0f);
    EXPECT_EQ(g->types.items[0], 0);
    EXPECT_EQ(g_editor.point, -1);
    // A gradient reaching far beyond the field (as a hand-edited edinfo may hold) is
    // sampled with a longer step rather than a point every cell.
    make(0, 0, 1e30f, 0, {});
    gradient_set_from_terrain();
    g = gradient_selected();
    ASSERT_EQ(g->profile.count, 2u);
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 1e30f);
}

TEST_F(RampTerrain, SetFromTerrainOnARampFollowsIt)
{
    make(100, 100, 180, 160, {});
    gradient_set_from_terrain();
    const Gradient* g = gradient_selected();
    ASSERT_EQ(g->profile.count, 2u);
    EXPECT_NEAR(g->profile.items[0].height, 50.0f, 1e-4f);
    EXPECT_NEAR(g->profile.items[1].height, 90.0f, 1e-4f);
    EXPECT_EQ(g->types.items[0], 0);
    // Painting it back along the axis gives the ramp itself.
    for (float t = 0; t <= 100; t += 7) EXPECT_NEAR(gradient_linear_height(100 + 0.8f * t, 100 + 0.6f * t), 50 + 0.4f * t, 1e-3f);
}

struct HumpTerrain : EditorTest {
    // A smooth ridge across x = 200 (index 100), 10 high and 20 wide.
    HumpTerrain()
        : EditorTest(7, 2.0f, [](int x, int) {
              float d = (x * 2.0f - 200.0f) / 20.0f;
              return d * d < 1 ? 10.0f * (1 - d * d) * (1 - d * d) : 0.0f;
          })
    {
    }
};

TEST_F(HumpTerrain, SetFromTerrainKeepsCurvesThatFollowAHump)
{
    make(150, 50, 250, 50, {});
    gradient_set_from_terrain();
    const Gradient* g = gradient_selected();
    size_t m = g->profile.count;
    ASSERT_GT(m, 4u);
    ASSERT_LT(m, 51u);  // thinned from a point every cell
    // Ascending distances from 0 to the length, and the profile follows the ridge.
    for (size_t k = 1; k < m; k++) EXPECT_LT(g->profile.items[k - 1].distance, g->profile.items[k].distance);
    EXPECT_FLOAT_EQ(g->profile.items[m - 1].distance, 100.0f);
    for (float d = 0; d <= 100; d += 1.0f) {
        float x = 150 + d, u = (x - 200) / 20;
        float want = u * u < 1 ? 10 * (1 - u * u) * (1 - u * u) : 0;
        EXPECT_NEAR(gradient_profile_eval(d), want, 0.35f) << d;
    }
}

TEST_F(GradientTest, PlacementMovesEndsAndKeepsShapedProfilesTheirLength)
{
    gradient_new();  // (256, 256) to (306, 256), flat
    // A flat gradient's end follows the cursor and its profile the new length on release.
    aim(306, 256);
    gradient_placement_press();
    EXPECT_EQ(g_editor.drag, 2);
    aim(256, 326);
    gradient_placement_drag();
    gradient_placement_release();
    Gradient* g = gradient_selected();
    EXPECT_FLOAT_EQ(g->x1, 256.0f);
    EXPECT_FLOAT_EQ(g->z1, 326.0f);
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 70.0f);

    // Shaped: the end only turns, keeping the last point's distance; the start carries
    // the whole gradient.
    g->profile.items[1].height = 5.0f;
    aim(256, 326);
    gradient_placement_press();
    aim(356, 256);
    gradient_placement_drag();
    EXPECT_NEAR(g->x1, 326.0f, 1e-3f);
    EXPECT_NEAR(g->z1, 256.0f, 1e-3f);
    aim(256, 256);
    gradient_placement_press();
    EXPECT_EQ(g_editor.drag, 1);
    aim(206, 236);
    gradient_placement_drag();
    EXPECT_FLOAT_EQ(g->x0, 206.0f);
    EXPECT_FLOAT_EQ(g->z0, 236.0f);
    EXPECT_NEAR(g->x1, 276.0f, 1e-3f);
    EXPECT_NEAR(g->z1, 236.0f, 1e-3f);
}

TEST_F(GradientTest, PlacementPressSelectsTheLastGradientNearTheCursor)
{
    make(100, 100, 150, 100, {{0, 0, 0}, {50, 0, 0}});
    make(300, 300, 350, 300, {{0, 0, 0}, {50, 0, 0}});
    make(150, 100, 150, 200, {{0, 0, 0}, {100, 0, 0}});
    g_editor.gradient = -1;
    aim(150, 100);  // the end of the first and the start of the third
    gradient_placement_press();
    EXPECT_EQ(g_editor.gradient, 2);
    EXPECT_EQ(g_editor.drag, 0);
    aim(400, 400);
    gradient_placement_press();
    EXPECT_EQ(g_editor.gradient, 2);  // nothing near: the selection stays
}

TEST_F(GradientTest, EditInsertsDragsAndDeletesPoints)
{
    // Start (100, 300): the graph has x = 100 + distance, z = 300 - height.
    make(100, 300, 200, 300, {{0, 0, 0}, {100, 0, 1}});
    aim(140, 290);
    gradient_edit_press();
    Gradient* g = gradient_selected();
    ASSERT_EQ(g->profile.count, 3u);
    EXPECT_EQ(g_editor.point, 1);
    EXPECT_EQ(g_editor.drag, 1);
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 40.0f);
    EXPECT_FLOAT_EQ(g->profile.items[1].height, 10.0f);
    EXPECT_EQ(g->types.items[1], 0);  // the type of the point before it
    // Granularity rounds both coordinates.
    g_editor_granularity.value = 0.5;
    aim(161, 277);
    gradient_edit_drag();
    EXPECT_FLOAT_EQ(g->profile.items[1].distance, 61.0f);
    EXPECT_FLOAT_EQ(g->profile.items[1].height, 23.0f);
    // The first point takes only the height.
    aim(100, 300);
    gradient_edit_press();
    EXPECT_EQ(g_editor.point, 0);
    aim(130, 295);
    gradient_edit_drag();
    EXPECT_FLOAT_EQ(g->profile.items[0].distance, 0.0f);
    EXPECT_FLOAT_EQ(g->profile.items[0].height, 5.0f);
    // Dragging an inner point past its neighbour deletes it.
    aim(161, 277);
    gradient_edit_press();
    EXPECT_EQ(g_editor.point, 1);
    EXPECT_EQ(g_editor_segment_type.index, 0);
    aim(210, 290);
    gradient_edit_drag();
    EXPECT_EQ(g->profile.count, 2u);
    EXPECT_EQ(g->types.count, 2u);
    EXPECT_EQ(g_editor.point, -1);
    EXPECT_EQ(g_editor.drag, 0);
}

}  // namespace
