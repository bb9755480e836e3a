// The editor's input on a small terrain: Tab is never consumed, what the left and right
// buttons do over the panel and over the map, the key table, widget clicks and drags,
// and the switch-point buttons with the racing-line tables they resize.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <vector>
#include "core/settings.h"
#include "editor/decals.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/input.h"
#include "editor/panel.h"
#include "editor_fixture.h"
#include "platform/input.h"
#include "shell/startup.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/track_fixture.h"

namespace {

// The platform's codes for the keys the editor resolves at start-up.
constexpr int kLeft = VELK_KEY_BASE + 0x14B, kRight = VELK_KEY_BASE + 0x14D;
constexpr int kUp = VELK_KEY_BASE + 0x148, kDown = VELK_KEY_BASE + 0x150;

// The base fixture opens the editor on a 512-unit field in a 512-pixel window, so at Zoom 0 a
// pixel is a map unit. On top of that this one sets up the global input state, with no widget
// anywhere until a test places one.
struct InputTest : EditorTest {
    InputTest()
    {
        g_key_left = kLeft;
        g_key_right = kRight;
        g_key_up = kUp;
        g_key_down = kDown;
        g_key_mouse_left = VELK_MOUSE_LEFT;
        g_key_mouse_right = VELK_MOUSE_RIGHT;
        // The list ends with a null pointer. Widget rectangles are globals that outlive a test, so
        // they are emptied here: one left from earlier could lie under the mouse and take a press
        // or key meant for the map.
        for (const Rect* const* r = g_editor_hot_items; *r; r++) widget_rect_clear(const_cast<Rect*>(*r));
        g_editor.last_mouse_x = g_editor.last_mouse_y = -1;
        g_editor.hot = -1;
    }
    // The body runs before the base part and the terrain are destroyed. It undoes the global
    // changes so that later tests in the same program don't meet these key codes, placed widgets
    // or track objects.
    ~InputTest() override
    {
        for (const Rect* const* r = g_editor_hot_items; *r; r++) widget_rect_clear(const_cast<Rect*>(*r));
        g_key_left = g_key_right = g_key_up = g_key_down = g_key_mouse_left = g_key_mouse_right = -1;
        free_track_objects();
    }
    // A widget drawn at window pixels x0..x1, y0..y1 (a slider's bar over its right half).
    static void place(Rect* r, int x0, int y0, int x1, int y1) { *r = Rect{x0, y0, x1, y1}; }
    // For a slider 0..200 wide the bar runs from 100 to 200, so a mouse at x 150 is halfway along
    // it and one at 175 three quarters.
    static void place(NumberSetting* s, int x0, int y0, int x1, int y1)
    {
        place(&s->rect, x0, y0, x1, y1);
        s->bar_x0 = (x0 + x1) / 2;
        s->bar_x1 = x1;
    }
    // The result is that of the press. The release is sent too, so that no button stays held for
    // the next step, but its result is dropped.
    static int click(int code = VELK_MOUSE_LEFT)
    {
        int r = editor_input(code, 1);
        editor_input(code, 0);
        return r;
    }
};

TEST_F(InputTest, TabIsNeverConsumed)
{
    place(&g_editor_save.rect, 0, 0, 100, 20);
    struct Case {
        const char* what;
        int mouse_x, mouse_y;  // over the Save button or over the map
        int left;              // left-button state when Tab comes
        int mode;
    };
    // A held widget is kept in left with the EDITOR_WIDGET_PRESSED flag, a stroke as a plain 1.
    // Tab has to pass through in both states, and it must leave the value as it is.
    const Case cases[] = {
        {"over a widget", 50, 10, 0, EDITOR_RAISE},
        {"while a widget is pressed", 50, 10, 17 | EDITOR_WIDGET_PRESSED, EDITOR_RAISE},
        {"during a stroke", 300, 300, 1, EDITOR_SMOOTH},
        {"in Decals mode", 300, 300, 0, EDITOR_DECALS},
        {"in Statues mode", 300, 300, 0, EDITOR_STATUES},
    };
    for (const Case& c : cases) {
        g_mouse_x = c.mouse_x;
        g_mouse_y = c.mouse_y;
        g_editor.left = c.left;
        g_editor.mode = c.mode;
        // Other keys replace the status with a "Pressed 0x.." text, so a status that is still "OK"
        // after Tab shows that the editor left it alone.
        g_editor.status = "OK";
        EXPECT_EQ(editor_input(9, 1), 0) << c.what;
        EXPECT_EQ(editor_input(9, 0), 0) << c.what;
        // Not even echoed: the main loop has it untouched.
        EXPECT_STREQ(g_editor.status, "OK") << c.what;
        EXPECT_EQ(g_editor.left, c.left) << c.what;
    }
}

TEST_F(InputTest, TheLeftButtonPressesWidgetsOrStartsStrokes)
{
    place(&g_editor_mode_buttons[EDITOR_SMOOTH].rect, 0, 0, 100, 20);
    // Over the Smooth button: the press goes on to the main loop (which keeps the button
    // state for menus) and selects the mode.
    g_mouse_x = 50;
    g_mouse_y = 10;
    EXPECT_EQ(editor_input(VELK_MOUSE_LEFT, 1), 0);
    EXPECT_EQ(g_editor.left, EDITOR_SMOOTH | EDITOR_WIDGET_PRESSED);
    EXPECT_EQ(g_editor.mode, EDITOR_SMOOTH);
    // The release is consumed although the press was passed on, so the two results of one click
    // differ.
    EXPECT_EQ(editor_input(VELK_MOUSE_LEFT, 0), 1);
    EXPECT_EQ(g_editor.left, 0);
    // On the map the press is the editor's and starts a stroke, which the release commits.
    g_editor.mode = EDITOR_RAISE;
    // Point (300, 300) is pixel (300, 300) here, well outside the button at 0..100 by 0..20, so
    // the same mouse button now reaches the map.
    aim(300, 300);
    EXPECT_EQ(editor_input(VELK_MOUSE_LEFT, 1), 1);
    EXPECT_EQ(g_editor.left, 1);
    editor_frame();
    EXPECT_NEAR(h(150, 150), 8.0f, 1e-4);  // vertex (150, 150) is map point (300, 300)
    // Opening the editor leaves one undo level. The stroke has already changed the heights but
    // isn't a level of its own until the release commits it, which makes the count 2 and clears
    // modified.
    EXPECT_EQ(g_editor.undo_count, 1);
    EXPECT_EQ(editor_input(VELK_MOUSE_LEFT, 0), 1);
    EXPECT_EQ(g_editor.left, 0);
    EXPECT_EQ(g_editor.undo_count, 2);
    EXPECT_EQ(g_editor.modified, 0);
}

TEST_F(InputTest, AModeButtonCommitsOnlyWhenTheModeChanges)
{
    place(&g_editor_mode_buttons[EDITOR_RAISE].rect, 0, 0, 100, 20);
    place(&g_editor_mode_buttons[EDITOR_LOWER].rect, 0, 20, 100, 40);
    g_editor.mode = EDITOR_RAISE;
    // Set by hand to stand for an edit not yet committed. A commit then shows twice: undo_count
    // goes from 1 to 2 and modified goes back to 0. Pressing the button of the current mode must
    // do neither.
    g_editor.modified = 1;
    g_mouse_x = 50;
    g_mouse_y = 10;
    click();
    EXPECT_EQ(g_editor.undo_count, 1);
    EXPECT_EQ(g_editor.modified, 1);
    g_mouse_y = 30;
    click();
    EXPECT_EQ(g_editor.mode, EDITOR_LOWER);
    EXPECT_EQ(g_editor.undo_count, 2);
    EXPECT_EQ(g_editor.modified, 0);
}

TEST_F(InputTest, KeysOverAWidgetGoToIt)
{
    place(&g_editor_strength, 0, 0, 200, 20);
    g_mouse_x = 150;
    g_mouse_y = 10;
    g_editor_strength.value = 3;
    // The right arrow pans when the mouse is over the map. Here it has to step the slider by 0.25
    // instead, so the view centre is kept to show that it didn't move.
    float x = g_editor.view_x;
    EXPECT_EQ(editor_input(kRight, 1), 1);
    EXPECT_EQ(editor_input(kRight, 0), 1);
    EXPECT_DOUBLE_EQ(g_editor_strength.value, 3.25);
    EXPECT_EQ(g_editor.view_x, x);  // not a pan
    // "s" over a widget is the widget's (which ignores it), not Save.
    EXPECT_EQ(editor_input('s', 1), 1);
    EXPECT_STREQ(g_editor.status, "Pressed 0x73 ('s')");
}

TEST_F(InputTest, DraggingOnASliderFollowsTheMouseWhileItStaysOnIt)
{
    // Radius 1..128 on a bar from x 100 to 200.
    place(&g_editor_radius, 0, 0, 200, 20);
    g_mouse_x = 150;
    g_mouse_y = 10;
    EXPECT_EQ(editor_input(VELK_MOUSE_LEFT, 1), 0);
    // Halfway along the bar gives 0.5 * 127 = 63.5, rounded to 64, plus the minimum of 1: a radius
    // of 65. At x 175 it is 95.25, rounded to 95, so 96.
    EXPECT_DOUBLE_EQ(g_editor_radius.value, 1 + std::floor(0.5 * 127 + 0.5));
    g_mouse_x = 175;
    // No input call reports the move. The frame reads the mouse position itself while the button
    // is held.
    editor_frame();
    EXPECT_DOUBLE_EQ(g_editor_radius.value, 1 + std::floor(0.75 * 127 + 0.5));
    // Off the widget the drag stops changing it, and brushes do not run.
    std::vector<float> before = ground.heights();
    // The button is still down, but the press began on a widget. Moving onto the map must not turn
    // it into a stroke, so the heights are compared with the copy taken before.
    g_mouse_y = 300;
    g_mouse_x = 300;
    editor_frame();
    EXPECT_DOUBLE_EQ(g_editor_radius.value, 1 + std::floor(0.75 * 127 + 0.5));
    EXPECT_EQ(ground.heights(), before);
    editor_input(VELK_MOUSE_LEFT, 0);
}

TEST_F(InputTest, TheRightButtonPansWithTheMapPointStayingUnderTheCursor)
{
    // At Zoom 1 the window shows 256 units, so a pixel is half a unit and a pan that mixed up the
    // two would fail. Going from x 100 to 130 has to move the view centre 15 units, from 256 to
    // 241.
    g_editor_zoom.value = 1;
    g_mouse_x = 100;
    g_mouse_y = 200;
    float grabbed[2];
    editor_cursor(grabbed);
    EXPECT_EQ(editor_input(VELK_MOUSE_RIGHT, 1), 1);
    struct Step {
        int x, y;
    };
    // These are mouse positions, not offsets, and each is checked against the point first grabbed,
    // so errors can't build up unseen. The last lies outside the window, where the pan must still
    // follow.
    const Step steps[] = {{130, 180}, {400, 20}, {-50, 600}};
    for (const Step& s : steps) {
        g_mouse_x = s.x;
        g_mouse_y = s.y;
        editor_frame();
        float now[2];
        editor_cursor(now);
        EXPECT_NEAR(now[0], grabbed[0], 1e-3) << s.x;
        EXPECT_NEAR(now[1], grabbed[1], 1e-3) << s.y;
    }
    EXPECT_EQ(editor_input(VELK_MOUSE_RIGHT, 0), 1);
    float view = g_editor.view_x;
    // With the button up, a moved mouse must leave the view where the drag ended.
    g_mouse_x = 0;
    editor_frame();
    EXPECT_EQ(g_editor.view_x, view);
}

TEST_F(InputTest, TheKeyTable)
{
    const float span = 512.0f;  // Zoom 0
    struct Case {
        const char* what;
        int code;
        int mode;
        // 1 when the editor takes the key, 0 when it leaves it to the main loop.
        int result;
        double zoom_before, zoom_after;
        double strength_before, strength_after;
        float dx, dz;  // view centre moves, in pan steps of a quarter of the span
        int mode_after;
    };
    // "=" and "-" change the zoom by half a step: 7.75 becomes 8.25, while -2.75 would become
    // -3.25 and is held at -3. The brackets change the strength by 0.25: 4.9 would become 5.15 and
    // is held at 5.
    const Case cases[] = {
        {"left", kLeft, EDITOR_RAISE, 1, 0, 0, 3, 3, -1, 0, EDITOR_RAISE},
        {"right", kRight, EDITOR_RAISE, 1, 0, 0, 3, 3, 1, 0, EDITOR_RAISE},
        {"up", kUp, EDITOR_RAISE, 1, 0, 0, 3, 3, 0, -1, EDITOR_RAISE},
        {"down", kDown, EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 1, EDITOR_RAISE},
        {"= past the slider's maximum", '=', EDITOR_RAISE, 1, 7.75, 8.25, 3, 3, 0, 0, EDITOR_RAISE},
        {"- down to -3", '-', EDITOR_RAISE, 1, -2.75, -3, 3, 3, 0, 0, EDITOR_RAISE},
        {"- not below -3", '-', EDITOR_RAISE, 1, -3, -3, 3, 3, 0, 0, EDITOR_RAISE},
        {"]", ']', EDITOR_RAISE, 1, 0, 0, 3, 3.25, 0, 0, EDITOR_RAISE},
        {"] not above 5", ']', EDITOR_RAISE, 1, 0, 0, 4.9, 5, 0, 0, EDITOR_RAISE},
        {"[ not below -5", '[', EDITOR_RAISE, 1, 0, 0, -4.9, -5, 0, 0, EDITOR_RAISE},
        {"1 Smooth", '1', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_SMOOTH},
        {"2 Snap", '2', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_SNAP},
        {"3", '3', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_LINEAR_PAINT},
        {"6", '6', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_RADIAL_ADD},
        {"8 Gradient Edit", '8', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_GRADIENT_EDIT},
        {"9 Timing Gate", '9', EDITOR_DECALS, 1, 0, 0, 3, 3, 0, 0, EDITOR_TIMING_GATE},
        {"x outside the object modes", 'x', EDITOR_RAISE, 0, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"x in Decals mode", 'x', EDITOR_DECALS, 1, 0, 0, 3, 3, 0, 0, EDITOR_DECALS},
        {"Delete in Decals mode", 127, EDITOR_DECALS, 1, 0, 0, 3, 3, 0, 0, EDITOR_DECALS},
        {"X in Decals mode", 'X', EDITOR_DECALS, 1, 0, 0, 3, 3, 0, 0, EDITOR_DECALS},
        {"X elsewhere", 'X', EDITOR_STATUES, 0, 0, 0, 3, 3, 0, 0, EDITOR_STATUES},
        {"d in Raise mode", 'd', EDITOR_RAISE, 0, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"d in Statues mode", 'd', EDITOR_STATUES, 1, 0, 0, 3, 3, 0, 0, EDITOR_STATUES},
        {"i in Raise mode", 'i', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"f", 'f', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"u", 'u', EDITOR_RAISE, 1, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"a key of no meaning", 'q', EDITOR_RAISE, 0, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
        {"a key of no meaning", VELK_KEY_BASE + 0x1F, EDITOR_RAISE, 0, 0, 0, 3, 3, 0, 0, EDITOR_RAISE},
    };
    // The widgets were cleared by the fixture, so the keys act on the map and not on a slider
    // under the mouse.
    aim(300, 300);
    for (const Case& c : cases) {
        g_editor.mode = c.mode;
        g_editor_zoom.value = c.zoom_before;
        g_editor_strength.value = c.strength_before;
        g_editor.view_x = g_editor.view_z = 256;
        // The pan step shrinks as the view zooms in. At Zoom 0 it is 0.25 * 512 = 128 units, so
        // the left arrow takes view_x from 256 to 128.
        float step = 0.25f * span / static_cast<float>(std::exp2(c.zoom_before));
        EXPECT_EQ(editor_input(c.code, 1), c.result) << c.what;
        EXPECT_DOUBLE_EQ(g_editor_zoom.value, c.zoom_after) << c.what;
        EXPECT_DOUBLE_EQ(g_editor_strength.value, c.strength_after) << c.what;
        EXPECT_FLOAT_EQ(g_editor.view_x, 256 + c.dx * step) << c.what;
        EXPECT_FLOAT_EQ(g_editor.view_z, 256 + c.dz * step) << c.what;
        EXPECT_EQ(g_editor.mode, c.mode_after) << c.what;
        // Releases of the arrows are left to the main loop.
        if (c.code >= 256) {
            // This holds over the map. Over a widget the release of an arrow is consumed, as
            // KeysOverAWidgetGoToIt checks.
            EXPECT_EQ(editor_input(c.code, 0), 0) << c.what;
        }
    }
}

TEST_F(InputTest, TypedKeysAreEchoedAndTheActionsReportThemselves)
{
    struct Case {
        int code;
        const char* status;
    };
    // A printable code is echoed with its character, the others as hex alone. Keys with an action
    // of their own end with the action's message in place of the echo, which is why 's' shows no
    // "Pressed 0x73" here.
    const Case cases[] = {
        {'q', "Pressed 0x71 ('q')"},
        {1, "Pressed 0x01"},
        {0xE9, "Pressed 0xe9"},
        {8, "No more undo levels!"},  // the editor was opened just before
        {'u', "OK"},
        // No track folder to write to: the failure shows, not "Saved!" or "Pov!".
        {'s', "Can't save 'billboards', 'timing_gates', 'terrain.hf', 'statues', 'edinfo'"},
        {'p', "Can't write 'track.pov'"},
    };
    for (const Case& c : cases) {
        editor_input(c.code, 1);
        EXPECT_STREQ(g_editor.status, c.status) << c.code;
    }
}

TEST_F(InputTest, NumberKeysCommitOnlyWhenTheModeChanges)
{
    g_editor.mode = EDITOR_SMOOTH;
    g_editor.modified = 1;
    // Smooth is already the mode, so the pending edit stays pending. The '2' that follows changes
    // the mode and commits it.
    editor_input('1', 1);
    EXPECT_EQ(g_editor.undo_count, 1);
    editor_input('2', 1);
    EXPECT_EQ(g_editor.mode, EDITOR_SNAP);
    EXPECT_EQ(g_editor.undo_count, 2);
}

TEST_F(InputTest, StrokeUndoAndStrokeAgainThroughTheKeys)
{
    std::vector<float> opened = ground.heights();
    g_editor.mode = EDITOR_RAISE;
    aim(200, 260);
    editor_input(VELK_MOUSE_LEFT, 1);
    for (int f = 0; f < 70; f++) editor_frame();  // three passes; the later two add nothing
    editor_input(VELK_MOUSE_LEFT, 0);
    std::vector<float> raised = ground.heights();
    EXPECT_NEAR(h(100, 130), 8.0f, 1e-4);
    // One undo takes back the whole stroke, not just its last pass, because the passes were
    // committed together on release.
    editor_input(8, 1);
    EXPECT_STREQ(g_editor.status, "Undo!");
    EXPECT_EQ(ground.heights(), opened);
    editor_input(VELK_MOUSE_LEFT, 1);
    // A single pass must give exactly the heights that the long stroke gave. That holds only if
    // the undo also restored what a new stroke starts from, and if repeated passes don't add up.
    editor_frame();
    editor_input(VELK_MOUSE_LEFT, 0);
    EXPECT_EQ(ground.heights(), raised);
}

// ---- Panel actions ----

struct SwitchPointTest : InputTest {
    FsFolders dirs;
    // Gates 0-3; the first lap ends sections at 0, 1 and 3; the normal lap at 1 and 3
    // (0 and 2 flagged).
    void SetUp() override
    {
        // A lap lists gate numbers, and 100000 added to one says that no section ends there:
        // 100002 is gate 2 without a switch point. The first lap therefore has three sections and
        // the normal lap two, the 5 checked below.
        FsFolders::put(dirs.data, "timing_gates",
                       "checkpoints:\n"
                       "10 [ 0 0 0 ] [ 1 0 0 ]\n10 [ 50 0 0 ] [ 1 0 0 ]\n10 [ 100 0 0 ] [ 1 0 0 ]\n"
                       "10 [ 150 0 0 ] [ 1 0 0 ]\n"
                       "firstlap:\n0 1 100002 3\nnormallap:\n100000 1 100002 3\n");
        gates_read((dirs.data + "timing_gates").c_str());
        ASSERT_EQ(g_gate_count, 4);
        ASSERT_EQ(g_firstlap_sections + g_normallap_sections, 5);
        g_editor.mode = EDITOR_TIMING_GATE;
        place(&g_editor_set_switch.rect, 0, 0, 100, 20);
        place(&g_editor_clear_switch.rect, 0, 20, 100, 40);
        g_mouse_x = 50;
    }
    static void press_button(Button& b)
    {
        // The two buttons share the same x range, so only y has to change: 10 for Set and 30 for
        // Clear.
        g_mouse_y = (b.rect.y0 + b.rect.y1) / 2;
        click();
    }
    // The references of both laps lie in one array, the first lap's and then the normal lap's,
    // here four and four.
    static std::vector<int> refs() { return std::vector<int>(g_lap_gates, g_lap_gates + g_firstlap_len + g_normallap_len); }
};

TEST_F(SwitchPointTest, StatusOfEachGate)
{
    // Gate 0 ends a section in the first lap but is flagged in the normal lap, hence Mixed. Gate 2
    // is flagged in both. Gates 4 and -1 appear in neither lap.
    EXPECT_STREQ(editor_switch_point_status(0), "Switch Point: Mixed");
    EXPECT_STREQ(editor_switch_point_status(1), "Switch Point: Yes");
    EXPECT_STREQ(editor_switch_point_status(2), "Switch Point: No");
    EXPECT_STREQ(editor_switch_point_status(4), "Gate not referenced");
    EXPECT_STREQ(editor_switch_point_status(-1), "Gate not referenced");
}

TEST_F(SwitchPointTest, SetAndClearRewriteTheReferencesAndResizeTheLineTables)
{
    struct Case {
        const char* what;
        int gate;
        Button* button;
        std::vector<int> refs;
        int first_sections, normal_sections;
        const char* status;
    };
    // The cases build on each other, so their order matters. Setting gate 2 turns 100002 into 2 in
    // both laps and takes the sections from 3 and 2 to 4 and 3. Clearing gate 0 then changes the
    // first lap alone, as the normal lap had it flagged already.
    Case cases[] = {
        {"set 2", 2, &g_editor_set_switch, {0, 1, 2, 3, 100000, 1, 2, 3}, 4, 3, "OK"},
        {"set 2 again changes nothing", 2, &g_editor_set_switch, {0, 1, 2, 3, 100000, 1, 2, 3}, 4, 3, "OK"},
        {"clear 0", 0, &g_editor_clear_switch, {100000, 1, 2, 3, 100000, 1, 2, 3}, 3, 3, "OK"},
        {"clear 0 again changes nothing", 0, &g_editor_clear_switch, {100000, 1, 2, 3, 100000, 1, 2, 3}, 3, 3, "OK"},
        {"clear 1", 1, &g_editor_clear_switch, {100000, 100001, 2, 3, 100000, 100001, 2, 3}, 2, 2, "OK"},
        {"clear 3", 3, &g_editor_clear_switch, {100000, 100001, 2, 100003, 100000, 100001, 2, 100003}, 1, 1, "OK"},
        // Gate 2 is now the only section end of both laps.
        {"clear 2 refused", 2, &g_editor_clear_switch, {100000, 100001, 2, 100003, 100000, 100001, 2, 100003}, 1, 1,
         "Can't clear a lap's last switch point!"},
        {"no gate selected", -1, &g_editor_set_switch, {100000, 100001, 2, 100003, 100000, 100001, 2, 100003}, 1, 1,
         "OK"},
    };
    for (Case& c : cases) {
        g_editor.gate = c.gate;
        // Put back each time so that a message from the case before, such as the refusal, can't be
        // taken for this one's.
        g_editor.status = "OK";
        press_button(*c.button);
        EXPECT_EQ(refs(), c.refs) << c.what;
        EXPECT_EQ(g_firstlap_sections, c.first_sections) << c.what;
        EXPECT_EQ(g_normallap_sections, c.normal_sections) << c.what;
        EXPECT_STREQ(g_editor.status, c.status) << c.what;
        // The tables have a slot row for every section; the last slot of the last section
        // is there and empty.
        int sections = c.first_sections + c.normal_sections;
        // The indexes below follow the new section count. With 4 + 3 sections the last aux entry
        // is 7 * 3 - 1 = 20, which would lie past the end of a table still sized for the 5
        // sections read at the start.
        ASSERT_NE(g_racing_lines, nullptr);
        EXPECT_EQ(g_racing_lines[sections * RACING_LINE_SLOTS - 1].n, 0) << c.what;
        EXPECT_EQ(g_racing_line_aux[sections * 3 - 1], 0) << c.what;
    }
}

TEST_F(InputTest, HeightSliderLiftsTheSelectedBillboard)
{
    // The billboard is to stand on this test's terrain, so the global is pointed at it. It has to
    // be put back before the fixture frees that terrain, and the EXPECT checks between don't
    // return early, so the last line is reached.
    Terrain* saved = g_terrain;
    g_terrain = ground.t;
    // Sloping ground keeps the height above the ground apart from the height itself. Map z 200 is
    // vertex row 100, so the ground there is 50 and the lifted billboard stands at 75.
    for (int z = 0; z < ground.t->side; z++)
        for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = 0.5f * static_cast<float>(z);
    billboard_add(100, 0, 200, 10, 1, nullptr);
    g_editor.billboard = 0;
    // Height -50..50 on a bar from x 100 to 200: three quarters along is 25.
    place(&g_editor_height, 0, 0, 200, 20);
    g_mouse_x = 175;
    g_mouse_y = 10;
    click();
    EXPECT_DOUBLE_EQ(g_editor_height.value, 25);
    EXPECT_FLOAT_EQ(g_billboards.items[0].y_offset, 25);
    EXPECT_FLOAT_EQ(g_billboards.items[0].y, terrain_height_at(ground.t, 100, 200) + 25);
    g_terrain = saved;
}

TEST_F(InputTest, SegmentTypeSetsTheSelectedPointsSegment)
{
    gradient_add(100, 100, 150, 100);
    gradient_profile_reset();
    // The type of a point is that of the segment after it. Point 0 is selected, so the click must
    // change its entry and leave that of point 1 at 0.
    g_editor.point = 0;
    g_editor_segment_type.index = 0;
    place(&g_editor_segment_type.rect, 0, 0, 200, 20);
    g_mouse_x = 150;
    g_mouse_y = 10;
    click();
    EXPECT_EQ(g_editor_segment_type.index, 1);
    EXPECT_EQ(gradient_selected()->types.items[0], 1);
    EXPECT_EQ(gradient_selected()->types.items[1], 0);
}

TEST_F(InputTest, NewAndCopyGradientButtons)
{
    place(&g_editor_new_gradient.rect, 0, 0, 100, 20);
    place(&g_editor_copy_gradient.rect, 0, 20, 100, 40);
    g_mouse_x = 50;
    // Copy comes first, while no gradient is selected, and must do no more than say so. New then
    // adds one and selects it, which gives the second Copy something to work on; the copy becomes
    // the selection.
    g_mouse_y = 30;
    click();
    EXPECT_STREQ(g_editor.status, "No gradient selected");
    g_mouse_y = 10;
    click();
    ASSERT_EQ(g_editor.gradients.count, 1u);
    g_mouse_y = 30;
    click();
    ASSERT_EQ(g_editor.gradients.count, 2u);
    EXPECT_EQ(g_editor.gradient, 1);
}

}  // namespace
