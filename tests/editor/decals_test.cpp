// The Decals mode: the five orientations of a new decal, picking and dragging, trails,
// and deletion with the selection that follows it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <vector>
#include "editor/decals.h"
#include "editor_fixture.h"
#include "terrain/decal.h"

namespace {

constexpr unsigned kGravel = 1, kSand = 2;

struct DecalTest : EditorTest {
    explicit DecalTest(const std::function<float(int, int)>& h = nullptr) : EditorTest(7, 2.0f, h)
    {
        decal_arrays_create(ground.t);
    }
    int add(unsigned texture, float x, float z, float angle = 0.0f, float size = 4.0f)
    {
        Decal d{};
        d.texture = texture;
        d.x = x;
        d.z = z;
        d.angle = angle;
        d.size = size;
        d.aspect = 1.0f;
        d.sin_angle = std::sin(angle);
        d.cos_angle = std::cos(angle);
        dyn_push(ground.t->decals, d);
        int i = static_cast<int>(ground.t->decals.count) - 1;
        decal_grid_insert(ground.t, i);
        return i;
    }
    const Decal& decal(int i) { return ground.t->decals.items[i]; }
    int count() { return static_cast<int>(ground.t->decals.count); }
    std::vector<int> grid_near(float x, float z)
    {
        DynArray<int>* l = decal_grid_query(ground.t, x - 1, z - 1, x + 1, z + 1);
        return std::vector<int>(l->items, l->items + l->count);
    }
    bool in_grid(int i, float x, float z)
    {
        std::vector<int> v = grid_near(x, z);
        return std::find(v.begin(), v.end(), i) != v.end();
    }
};

// The direction a decal's angle points in: (sin, cos).
void expect_points(const Decal& d, float dx, float dz, const char* what)
{
    float len = std::hypot(dx, dz);
    EXPECT_NEAR(d.sin_angle, dx / len, 1e-4f) << what;
    EXPECT_NEAR(d.cos_angle, dz / len, 1e-4f) << what;
    EXPECT_NEAR(d.sin_angle, std::sin(d.angle), 1e-6f) << what;
    EXPECT_NEAR(d.cos_angle, std::cos(d.angle), 1e-6f) << what;
}

TEST_F(DecalTest, NewDecalsTakeTheirPlaceAndAngleFromTheOrientationChoice)
{
    // The selected decal at (200, 200), pointing along (sin 0.3, cos 0.3); spacing 3.
    const float angle = 0.3f, sx = std::sin(angle), sz = std::cos(angle);
    g_editor_decal_spacing.value = 0.75;
    aim(210, 200);

    auto fresh = [&](int orientation, int step) {
        ground.t->decals.count = 0;
        decal_grid_rebuild(ground.t);
        g_editor.decal = add(kGravel, 200, 200, angle);
        g_editor_orientation.index = orientation;
        editor_decal_add(step);
        EXPECT_EQ(count(), 2);
        EXPECT_EQ(g_editor.decal, 1);
        const Decal& d = decal(1);
        EXPECT_TRUE(in_grid(1, d.x, d.z));
        EXPECT_EQ(d.texture, kGravel);
        EXPECT_FLOAT_EQ(d.size, 4.0f);
        return d;
    };

    Decal d = fresh(EDITOR_ORIENT_COPY, 0);
    EXPECT_FLOAT_EQ(d.x, 210);
    EXPECT_FLOAT_EQ(d.z, 200);
    EXPECT_FLOAT_EQ(d.angle, angle);

    d = fresh(EDITOR_ORIENT_FLOW, 0);  // points from the cursor back to the old decal
    EXPECT_FLOAT_EQ(d.x, 210);
    expect_points(d, -1, 0, "flow");

    d = fresh(EDITOR_ORIENT_FLOW, 1);  // one spacing from the old decal towards the cursor
    EXPECT_NEAR(d.x, 203, 1e-4f);
    EXPECT_NEAR(d.z, 200, 1e-4f);
    expect_points(d, -1, 0, "flow step");

    // Flow2 aims at the old decal's tail, half a spacing behind it.
    const float tx = 200 - 1.5f * sx, tz = 200 - 1.5f * sz;
    d = fresh(EDITOR_ORIENT_FLOW2, 0);
    expect_points(d, tx - 210, tz - 200, "flow2");
    EXPECT_NEAR(std::hypot(d.x - 210, d.z - 200), 1.5f, 1e-4f);  // half a spacing on from the cursor
    d = fresh(EDITOR_ORIENT_FLOW2, 1);
    expect_points(d, tx - 210, tz - 200, "flow2 step");
    EXPECT_NEAR(std::hypot(d.x - tx, d.z - tz), 1.5f, 1e-4f);  // half a spacing before the tail
    EXPECT_GT(d.x, tx);                                        // on the cursor's side

    std::vector<float> angles;
    for (int k = 0; k < 8; k++) {
        d = fresh(EDITOR_ORIENT_RANDOM, 0);
        EXPECT_GE(d.angle, -3.1416f);
        EXPECT_LE(d.angle, 3.1416f);
        angles.push_back(d.angle);
    }
    std::sort(angles.begin(), angles.end());
    EXPECT_EQ(std::unique(angles.begin(), angles.end()), angles.end());
}

struct SlopedDecalTest : DecalTest {
    // The ground rises 0.5 per unit towards +z.
    SlopedDecalTest() : DecalTest([](int, int z) { return static_cast<float>(z); }) {}
};

TEST_F(SlopedDecalTest, UphillDecalsFollowTheFallLine)
{
    g_editor.decal = add(kGravel, 200, 200, 1.0f);
    g_editor_orientation.index = EDITOR_ORIENT_UPHILL;
    aim(260, 300);
    editor_decal_add(0);
    // The ground normal leans towards -z, down the slope: so does the decal.
    expect_points(decal(1), 0, -1, "uphill");
}

TEST_F(DecalTest, UphillOnFlatGroundFallsBackToARandomAngle)
{
    g_editor.decal = add(kGravel, 200, 200, 1.0f);
    g_editor_orientation.index = EDITOR_ORIENT_UPHILL;
    aim(260, 300);
    editor_decal_add(0);
    editor_decal_add(0);
    EXPECT_NE(decal(1).angle, decal(2).angle);
}

TEST_F(DecalTest, PressPicksADecalOrItsHandleOrAddsACopy)
{
    add(kGravel, 100, 100, 0.0f);
    add(kSand, 300, 100, 3.14159265f / 2);  // handle 20.48 behind: at (279.52, 100)
    g_editor.decal = 0;
    aim(300, 101);
    editor_decal_select();
    EXPECT_EQ(g_editor.decal, 1);
    EXPECT_EQ(g_editor.drag, 1);
    aim(280, 100);
    editor_decal_select();
    EXPECT_EQ(g_editor.decal, 1);
    EXPECT_EQ(g_editor.drag, 2);
    aim(400, 400);
    editor_decal_select();
    EXPECT_EQ(g_editor.drag, 0);
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(g_editor.decal, 2);
    EXPECT_EQ(decal(2).texture, kSand);
    EXPECT_FLOAT_EQ(decal(2).x, 400);
}

TEST_F(DecalTest, DragsMoveTurnAndPaintTrails)
{
    g_editor.decal = add(kGravel, 100, 100);
    g_editor.drag = 1;
    aim(150, 120);
    editor_decal_drag();
    EXPECT_FLOAT_EQ(decal(0).x, 150);
    EXPECT_FLOAT_EQ(decal(0).z, 120);
    EXPECT_TRUE(in_grid(0, 150, 120));
    EXPECT_FALSE(in_grid(0, 100, 100));

    g_editor.drag = 2;
    aim(150, 140);  // the cursor behind it along +z: the decal turns to point along -z
    editor_decal_drag();
    expect_points(decal(0), 0, -1, "turned");

    // Painting: a copy each time the cursor is more than a spacing (3) from the last one.
    g_editor.drag = 0;
    g_editor_orientation.index = EDITOR_ORIENT_FLOW;
    for (int x = 151; x <= 180; x++) {
        aim(static_cast<float>(x), 120);
        editor_decal_drag();
    }
    ASSERT_GE(count(), 8);
    for (int i = 1; i < count(); i++) {
        float gap = std::hypot(decal(i).x - decal(i - 1).x, decal(i).z - decal(i - 1).z);
        EXPECT_GT(gap, 3.0f) << i;
        EXPECT_LE(gap, 4.0f) << i;
    }
}

TEST_F(DecalTest, DeletingTheSelectedDecalSelectsAnotherOfItsKind)
{
    add(kGravel, 100, 100);
    add(kSand, 150, 100);
    add(kGravel, 200, 100);
    add(kSand, 250, 100);
    g_editor.decal = 2;
    aim(200, 100);
    editor_decal_delete(0);
    ASSERT_EQ(count(), 3);
    // The slot the deleted gravel held now holds sand; the new selection is gravel still.
    EXPECT_EQ(g_editor.decal, 0);
    EXPECT_EQ(decal(g_editor.decal).texture, kGravel);
    // The grid is renumbered: the sand that was decal 3 is found as 2.
    EXPECT_TRUE(in_grid(2, 250, 100));
    EXPECT_FALSE(in_grid(3, 250, 100));
}

TEST_F(DecalTest, TheSelectionMovesDownWithDeletionsBeforeIt)
{
    add(kGravel, 100, 100);
    add(kSand, 150, 100);
    add(kSand, 250, 100);
    g_editor.decal = 2;
    aim(100, 101);
    editor_decal_delete(0);
    ASSERT_EQ(count(), 2);
    EXPECT_EQ(g_editor.decal, 1);
    EXPECT_FLOAT_EQ(decal(1).x, 250);
    // The last decal of all going leaves the selection on what is left, or 0.
    aim(250, 100);
    editor_decal_delete(0);
    aim(150, 100);
    editor_decal_delete(0);
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(g_editor.decal, 0);
}

TEST_F(DecalTest, HideDifferentDeletesOnlyTheSelectedKind)
{
    add(kGravel, 110, 100);
    add(kSand, 150, 100);
    add(kGravel, 180, 100);
    add(kSand, 190, 100);
    add(kGravel, 400, 400);
    g_editor.decal = 0;
    g_editor_hide_different.index = 1;
    aim(150, 100);
    editor_decal_delete(50);  // "X": everything of that kind within 50
    ASSERT_EQ(count(), 3);
    EXPECT_EQ(decal(0).texture, kSand);
    EXPECT_EQ(decal(1).texture, kSand);
    EXPECT_FLOAT_EQ(decal(2).x, 400);
    EXPECT_EQ(decal(g_editor.decal).texture, kGravel);
    // Picking ignores the other kind too: the press over sand adds a gravel copy.
    aim(150, 100);
    editor_decal_select();
    EXPECT_EQ(g_editor.drag, 0);
    EXPECT_EQ(count(), 4);
    EXPECT_EQ(decal(3).texture, kGravel);
}

TEST_F(EditorTest, ATrackWithoutDecalsHasNoDecalTool)
{
    aim(100, 100);
    editor_decal_select();
    editor_decal_add(1);
    editor_decal_drag();
    editor_decal_delete(50);
    EXPECT_EQ(ground.t->decals.items, nullptr);
}

}  // namespace
