// The gate, billboard and statue tools on a small terrain of the test's own: what a press
// picks, what a drag moves or turns, the trails of billboard copies, deletion with its
// selection, statue copies and the even spread. At Zoom 0 over the 512-unit field one
// pixel is one world unit, the pick radius 2.56 and the handle distance 20.48.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "editor/editor.h"
#include "editor/input.h"
#include "editor/objects.h"
#include "editor_fixture.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track_fixture.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// Ground rising 0.25 a unit along x, so that re-seating shows in y.
float sloped(int x, int) { return 0.25f * 2.0f * static_cast<float>(x); }

struct ObjectTest : EditorTest {
    Terrain* saved_terrain = g_terrain;
    ObjectTest() : EditorTest(7, 2.0f, sloped)
    {
        g_terrain = ground.t;
        g_statues_first_saved = 0;
        g_billboards_first_saved = 0;
    }
    ~ObjectTest() override
    {
        free_track_objects();
        g_terrain = saved_terrain;
    }
    // A press of the left button on the map at (x, z), as the mode's press action sees it.
    static void press(int mode, float x, float z)
    {
        g_editor.mode = mode;
        aim(x, z);
        g_editor.left = 1;
        g_editor.stroke = 0;
        editor_map_press();
    }
    static void drag_to(float x, float z)
    {
        aim(x, z);
        editor_map_frame();
    }
    static void gates(std::initializer_list<TimingGate> list)
    {
        g_gate_count = static_cast<int>(list.size());
        g_gates = static_cast<TimingGate*>(std::malloc(sizeof(TimingGate) * list.size()));
        std::memcpy(g_gates, list.begin(), sizeof(TimingGate) * list.size());
    }
};

TimingGate gate(float x, float z, float fx, float fz, float radius)
{
    return TimingGate{{x, 7.0f, z}, {fx, 0.0f, fz}, radius, 0};
}

TEST_F(ObjectTest, AGatePressPicksTheCentreTheHandleOrTheHalfDiscUnderTheCursor)
{
    // Gate 0 faces +x with its handle at (120, 100); gate 1 faces -z, handle (300, 270).
    gates({gate(100, 100, 1, 0, 20), gate(300, 300, 0, -2, 30)});
    struct Case {
        float x, z;
        int gate, drag;
    };
    const Case cases[] = {
        {101, 100, 0, 1},  // on the centre
        {120, 101, 0, 2},  // on the handle
        {300, 272, 1, 2},
        {299, 301, 1, 1},
        {110, 108, 0, 0},  // inside gate 0's half disc, on its facing side
        {90, 100, -1, 0},  // inside its radius but behind it
        {305, 290, 1, 0},
        {400, 400, -1, 0},
    };
    for (const Case& c : cases) {
        g_editor.gate = 5;
        g_editor.drag = 7;
        press(EDITOR_TIMING_GATE, c.x, c.z);
        EXPECT_EQ(g_editor.gate, c.gate) << c.x << "," << c.z;
        EXPECT_EQ(g_editor.drag, c.drag) << c.x << "," << c.z;
    }
}

TEST_F(ObjectTest, GatesMoveByTheirCentreAndTurnByTheirHandle)
{
    gates({gate(100, 100, 1, 0, 20)});
    press(EDITOR_TIMING_GATE, 100, 100);
    drag_to(150, 160);
    EXPECT_FLOAT_EQ(g_gates[0].pos[0], 150);
    EXPECT_FLOAT_EQ(g_gates[0].pos[2], 160);
    EXPECT_EQ(ground.t->modified, 1);
    // The handle now lies at (170, 160); pulled to 25 units below the centre the gate
    // faces +z with that radius.
    press(EDITOR_TIMING_GATE, 170, 160);
    ASSERT_EQ(g_editor.drag, 2);
    drag_to(150, 185);
    EXPECT_NEAR(g_gates[0].facing[0], 0, 1e-6);
    EXPECT_NEAR(g_gates[0].facing[2], 25, 1e-4);
    EXPECT_NEAR(g_gates[0].radius, 25, 1e-4);
    // Dropped on the centre the handle keeps the facing it had: a gate facing nowhere
    // could never be crossed.
    drag_to(150, 160);
    EXPECT_NEAR(g_gates[0].facing[2], 25, 1e-4);
    EXPECT_NEAR(g_gates[0].radius, 25, 1e-4);
    float hx, hz;
    ASSERT_TRUE(editor_gate_handle(0, &hx, &hz));
    EXPECT_NEAR(hx, 150, 1e-3);
    EXPECT_NEAR(hz, 185, 1e-3);
}

TEST_F(ObjectTest, ALockedTerrainKeepsItsGatesAndStatues)
{
    gates({gate(100, 100, 1, 0, 20)});
    statue_add(200, 0, 200, 0, "@bale.zm", "@bale.png", nullptr);
    ground.t->locked = 1;
    press(EDITOR_TIMING_GATE, 100, 100);
    drag_to(150, 160);
    EXPECT_FLOAT_EQ(g_gates[0].pos[0], 100);
    g_editor.statue = 0;
    g_editor.mode = EDITOR_STATUES;
    aim(300, 300);
    editor_key('d', 1);
    EXPECT_EQ(g_statues.count, 1u);
    aim(200, 200);
    editor_key('x', 1);
    EXPECT_EQ(g_statues.count, 1u);
    EXPECT_EQ(ground.t->modified, 0);
}

// ---- Billboards ----

struct BillboardTest : ObjectTest {
    BillboardTest()
    {
        // Two trees 10 units tall and as wide, the first tinted.
        billboard_add(100, 1.5f, 100, 10, 1, "#ff8000#@tree.png");
        billboard_add(300, 0, 300, 10, 1, "@tree2.png");
        g_editor.billboard = 0;
    }
};

TEST_F(BillboardTest, ClickingGroundCopiesTheSelectionAndClickingABillboardSelectsIt)
{
    press(EDITOR_BILLBOARDS, 200, 220);
    ASSERT_EQ(g_billboards.count, 3u);
    const Billboard& copy = g_billboards.items[2];
    EXPECT_EQ(g_editor.new_billboard, 2);
    EXPECT_FLOAT_EQ(copy.x, 200);
    EXPECT_FLOAT_EQ(copy.z, 220);
    EXPECT_FLOAT_EQ(copy.y_offset, 1.5f);
    EXPECT_FLOAT_EQ(copy.y, terrain_height_at(ground.t, 200, 220) + 1.5f);
    EXPECT_STREQ(copy.texture_name, "@tree.png");
    EXPECT_EQ(copy.tint[0], 255);
    EXPECT_EQ(copy.tint[1], 128);
    EXPECT_EQ(copy.tint[2], 0);
    EXPECT_EQ(g_billboard_order.count, 6u);

    press(EDITOR_BILLBOARDS, 301, 300);
    EXPECT_EQ(g_billboards.count, 3u);
    EXPECT_EQ(g_editor.billboard, 1);
    EXPECT_EQ(g_editor.new_billboard, -1);
    EXPECT_EQ(g_editor_height.value, 0.0);
}

TEST_F(BillboardTest, AStrokeLaysCopiesASpacingApart)
{
    g_editor_billboard_spacing.value = 2;  // 2 x 10 wide: a copy every 20 units
    press(EDITOR_BILLBOARDS, 200, 200);
    for (int x = 201; x <= 265; x++) drag_to(static_cast<float>(x), 200);
    // Copies at 200 (the press), 220, 240 and 260.
    ASSERT_EQ(g_billboards.count, 6u);
    for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(g_billboards.items[2 + k].x, 200.0f + 20.0f * k) << k;
    EXPECT_EQ(g_editor.new_billboard, 5);
    // Back over the trail nothing is added: a billboard lies within the spacing.
    for (int x = 264; x >= 200; x--) drag_to(static_cast<float>(x), 200);
    EXPECT_EQ(g_billboards.count, 6u);
}

TEST_F(BillboardTest, DeletionKeepsTheSelectionOnItsBillboard)
{
    // 0 tree (100, 100), 1 tree2 (300, 300), 2 tree2 (400, 100), 3 tree (400, 300), 4 tree2 (50, 400).
    billboard_add(400, 0, 100, 10, 1, "@tree2.png");
    billboard_add(400, 0, 300, 10, 1, "@tree.png");
    billboard_add(50, 0, 400, 10, 1, "@tree2.png");
    g_editor.mode = EDITOR_BILLBOARDS;
    g_editor.billboard = 3;
    aim(300, 300);
    EXPECT_EQ(editor_key('x', 1), 1);
    ASSERT_EQ(g_billboards.count, 4u);
    EXPECT_EQ(g_editor.billboard, 2);
    EXPECT_FLOAT_EQ(g_billboards.items[2].x, 400);
    EXPECT_FLOAT_EQ(g_billboards.items[2].z, 300);
    EXPECT_EQ(g_billboard_order.count, 8u);
    // The selected one itself: the last billboard of its picture takes its place.
    g_editor.billboard = 0;
    aim(100, 100);
    editor_key(127, 1);
    ASSERT_EQ(g_billboards.count, 3u);
    EXPECT_EQ(g_editor.billboard, 1);
    EXPECT_STREQ(g_billboards.items[1].texture_name, "@tree.png");
    // Billboards before the saved ones (particles, flaggers) stay.
    g_billboards_first_saved = 1;
    aim(400, 100);
    editor_key('x', 1);
    EXPECT_EQ(g_billboards.count, 3u);
}

// ---- Statues ----

struct StatueTest : ObjectTest {
    StatueTest()
    {
        statue_add(100, 0, 100, 0, "@bale.zm", "@bale.png", "@bale.shp");
        statue_add(200, 2, 200, 1, "@bale.zm", "@bale.png", nullptr);
        statue_add(300, 0, 300, 4.0f, "@flag.zm", "@flag.png", nullptr);
        statue_add(400, 0, 100, -7.0f, "@bale.zm", "@bale.png", nullptr);
        g_editor.statue = 0;
    }
};

TEST_F(StatueTest, APressPicksAStatueOrItsHandle)
{
    float hx, hz;
    editor_statue_handle(1, &hx, &hz);
    EXPECT_NEAR(hx, 200 - 20.48f * std::sin(1.0f), 1e-3);
    EXPECT_NEAR(hz, 200 - 20.48f * std::cos(1.0f), 1e-3);
    struct Case {
        float x, z;
        int statue, drag;
    };
    const Case cases[] = {
        {201, 201, 1, 1},
        {std::round(hx), std::round(hz), 1, 2},
        {100, 80, 0, 2},  // statue 0 faces +z: its handle is 20.48 towards -z
        {250, 250, -1, 0},
    };
    for (const Case& c : cases) {
        press(EDITOR_STATUES, c.x, c.z);
        EXPECT_EQ(g_editor.statue, c.statue) << c.x << "," << c.z;
        EXPECT_EQ(g_editor.drag, c.drag) << c.x << "," << c.z;
    }
}

TEST_F(StatueTest, DraggingMovesAStatueOntoTheGroundAndTurnsIt)
{
    press(EDITOR_STATUES, 200, 200);
    drag_to(150, 250);
    const Statue& s = g_statues.items[1];
    EXPECT_FLOAT_EQ(s.x, 150);
    EXPECT_FLOAT_EQ(s.z, 250);
    EXPECT_NEAR(s.y, terrain_height_at(ground.t, 150, 250) + 2, 1e-4);
    EXPECT_EQ(ground.t->modified, 1);

    // The handle pulled round to 10 units in +x from the statue: it then faces -x.
    struct Case {
        int statue;
        float angle;  // expected after the turn
    };
    const float facing_minus_x = std::atan2(-10.0f, 0.0f);
    const Case cases[] = {
        {1, facing_minus_x},
        {2, 4.0f},                             // a camera-facing statue keeps its facing distance
        {3, facing_minus_x - 4.0f * kPi},      // an upright statue stays in its band below -2 pi
    };
    for (const Case& c : cases) {
        Statue& st = g_statues.items[c.statue];
        g_editor.mode = EDITOR_STATUES;
        g_editor.statue = c.statue;
        g_editor.drag = 2;
        g_editor.left = 1;
        drag_to(st.x + 10, st.z);
        EXPECT_NEAR(st.angle, c.angle, 1e-5) << c.statue;
    }
    // Upright: its up axis stays vertical on the slope; statue 1 leans with the ground.
    EXPECT_NEAR(g_statues.items[3].orient[4], 1.0f, 1e-6);
    EXPECT_LT(g_statues.items[1].orient[4], 0.99f);
}

TEST_F(StatueTest, DIsACopyAtTheCursorAndXDeletesWithTheSelectionKept)
{
    g_editor.mode = EDITOR_STATUES;
    g_editor.statue = 1;
    aim(250, 120);
    EXPECT_EQ(editor_key('d', 1), 1);
    ASSERT_EQ(g_statues.count, 5u);
    const Statue& c = g_statues.items[4];
    EXPECT_FLOAT_EQ(c.x, 250);
    EXPECT_FLOAT_EQ(c.z, 120);
    EXPECT_FLOAT_EQ(c.y_offset, 2);
    EXPECT_FLOAT_EQ(c.angle, 1);
    EXPECT_STREQ(c.model_name, "@bale.zm");
    EXPECT_STREQ(c.texture_name, "@bale.png");
    EXPECT_EQ(c.shape_name, nullptr);

    // Statue 0 goes: the selection stays on the same statue, now at index 0.
    aim(100, 100);
    EXPECT_EQ(editor_key('x', 1), 1);
    ASSERT_EQ(g_statues.count, 4u);
    EXPECT_EQ(g_editor.statue, 0);
    EXPECT_FLOAT_EQ(g_statues.items[0].x, 200);
    // The selected one itself: the last of its kind (the copy) is selected.
    aim(200, 200);
    editor_key('x', 1);
    ASSERT_EQ(g_statues.count, 3u);
    EXPECT_EQ(g_editor.statue, 2);
    EXPECT_FLOAT_EQ(g_statues.items[2].x, 250);
    // Start-gate statues (before the saved ones) are never deleted.
    g_statues_first_saved = 1;
    aim(300, 300);
    editor_key('x', 1);
    EXPECT_EQ(g_statues.count, 3u);
}

TEST_F(StatueTest, InterpolateSpreadsMatchingStatuesEvenly)
{
    // Three more bales in a row after statue 3: 3 (400,100) .. 6 (100,400).
    statue_add(10, 0, 10, 0, "@bale.zm", "@bale.png", nullptr);
    statue_add(20, 0, 500, 0, "@bale.zm", "@bale.png", nullptr);
    statue_add(100, 0, 400, 0, "@bale.zm", "@bale.png", nullptr);
    g_editor.mode = EDITOR_STATUES;
    struct Case {
        int selected;
        const char* status;
        bool moves;
    };
    const Case cases[] = {
        {5, "OK", false},                         // second to last: nothing to spread
        {1, "Bad match for interpolate!", false},  // the flag after it is no bale
        {3, "OK", true},
    };
    for (const Case& c : cases) {
        g_editor.statue = c.selected;
        g_editor.status = "OK";
        float before = g_statues.items[4].x;
        EXPECT_EQ(editor_key('i', 1), 1);
        EXPECT_STREQ(g_editor.status, c.status) << c.selected;
        EXPECT_EQ(g_statues.items[4].x != before, c.moves) << c.selected;
    }
    for (int i = 4; i <= 5; i++) {
        float t = (i - 3) / 3.0f;
        EXPECT_NEAR(g_statues.items[i].x, 400 + (100 - 400) * t, 1e-3) << i;
        EXPECT_NEAR(g_statues.items[i].z, 100 + (400 - 100) * t, 1e-3) << i;
        EXPECT_NEAR(g_statues.items[i].y, terrain_height_at(ground.t, g_statues.items[i].x, g_statues.items[i].z), 1e-3);
    }
    // Elsewhere "i" does nothing but is still the editor's key.
    g_editor.mode = EDITOR_RAISE;
    g_editor.statue = 3;
    EXPECT_EQ(editor_key('i', 1), 1);
}

}  // namespace
