// Settings records: their text forms, the catalogue's defaults and ranges, and the
// choice, slider, text and button input rules.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "core/settings.h"

namespace {

// Each test builds a settings record by hand, or reads one from the global catalogue, passes it
// through a widget function and compares the return code and the changed fields with expected
// values. Input functions take the key as an argument but read the pointer position from g_mouse_x
// and g_mouse_y, so a mouse case must write those globals before the call. The key codes are
// globals too, which is why the input tests run on a fixture that sets them, while the catalogue
// and text-form tests need no setup. Table-driven input tests build a fresh record for every row,
// so no row depends on an earlier one.
constexpr int KEY_LEFT = 0x1050, KEY_RIGHT = 0x104f, KEY_ENTER = 0x1028, KEY_KP_ENTER = 0x1058, MOUSE_LEFT = 0x2000;

// The widget code compares keys with global variables, not constants. SetUp runs before every
// TEST_F, so the codes used in the case tables match whatever order the tests run in.
class Widgets : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_key_left = KEY_LEFT;
        g_key_right = KEY_RIGHT;
        g_key_enter = KEY_ENTER;
        g_key_kp_enter = KEY_KP_ENTER;
        g_key_mouse_left = MOUSE_LEFT;
        // The pointer globals outlive a test, so they are reset to keep one test's last position
        // out of the next.
        g_mouse_x = g_mouse_y = 0;
    }
};

const char* const kNoYes[] = {"No", "Yes"};

// The rect spans x 0 to 100 and y 0 to 20, so a click at x 50 lands on the item and one at x 150
// misses it.
ChoiceSetting two_choice(int index)
{
    return ChoiceSetting{"Test", kNoYes, 2, index, {0, 0, 100, 20}};
}

// The rect (x 0 to 300) is wider than the bar (x 100 to 200), so tests can click beside the bar
// and still be inside the item.
NumberSetting slider(double value, double step, double min, double max)
{
    return NumberSetting{"Test", value, step, min, max, {0, 0, 300, 20}, 100, 200};
}

// The record points into this object's own buffer, so a copy of the fixture would still edit the
// original's text. The buffer holds at most seven characters and the terminator; keep text and max
// within that.
struct TextFixture {
    char buffer[8];
    TextSetting s;
    TextFixture(const char* text, int max, int insert, int cursor)
    {
        memset(buffer, 0, sizeof buffer);
        strcpy(buffer, text);
        // The record takes cursor before insert mode, the reverse of the constructor's parameters.
        s = TextSetting{"Test", max, buffer, cursor, insert, {-1, -1, -1, -1}};
    }
};

TEST(SettingsCatalogue, DefaultsRangesAndLabels)
{
    struct Case {
        const NumberSetting* s;
        const char* label;
        double value, step, min, max;
    };
    const Case cases[] = {
        {&g_cfg_laps, "Laps", 5, 1, 0, 50},
        {&g_cfg_minutes, "Minutes", 0, 1, 0, 60},
        {&g_cfg_ghost_fade_distance, "Ghost Fade Distance", 10, 1, 0, 40},
        {&g_cfg_stability, "Stability", 100, 1, 0, 100},
        {&g_cfg_auto_clutch_rpms, "Auto Clutch RPMs", 5000, 100, 0, 5000},
        {&g_cfg_max_dab_speed, "Max Dab Speed (MPH)", 20, 1, 5, 20},
        {&g_cfg_front_sprocket_adjustment, "Countershaft Sprocket", 0, 1, -2, 2},
        {&g_cfg_rider_mass_distribution, "Rider Mass Distribution", 0.33, 0.01, 0.33, 0.5},
        {&g_cfg_max_steering_force, "Max Steering Force", 400, 5, 0, 1000},
        {&g_cfg_direct_steering, "Direct Steering", 1, 0.125, 0, 1},
        {&g_cfg_land_damping_falloff, "Landing Damping Falloff", 0.25, 0.0625, 0, 0.5},
        {&g_cfg_fov, "Field Of View", 110, 1, 10, 170},
        {&g_cfg_first_person_height, "1st Person Height", 0, 0.03125, 0, 1},
        {&g_cfg_roost_density, "Roost Density", 250, 10, 0, 1000},
    };
    // The doubles are compared exactly, so a default stored at single precision, such as 0.33f,
    // would fail here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_STREQ(c.s->label, c.label);
        EXPECT_EQ(c.s->value, c.value);
        EXPECT_EQ(c.s->step, c.step);
        EXPECT_EQ(c.s->min, c.min);
        EXPECT_EQ(c.s->max, c.max);
        EXPECT_EQ(c.s->rect.x0, -1);
    }
    struct ChoiceCase {
        const ChoiceSetting* s;
        const char* selected;
        int count;
    };
    const ChoiceCase choices[] = {
        {&g_cfg_skill, "Novice", 3},          {&g_cfg_time_trial_abort, "Yes", 2},
        {&g_cfg_bike, "450sxf(2011)", 33},    {&g_cfg_stop_wheelies, "No", 3},
        {&g_cfg_front_brake, "Antilock", 2},  {&g_cfg_ground_texture_dim, "128x128", 6},
        {&g_cfg_render_texture, "Hardware/Direct", 3}, {&g_cfg_use_fbo, "Yes", 2},
        {&g_cfg_playback_mode, "Playback Only", 2},    {&g_cfg_video_mode, "Default Fullscreen", 2},
    };
    for (const ChoiceCase& c : choices) {
        SCOPED_TRACE(c.s->label);
        // Checking the selected text as well as the count catches an option inserted ahead of the
        // default without its index being moved.
        EXPECT_STREQ(widget_choice_text(c.s), c.selected);
        EXPECT_EQ(c.s->count, c.count);
    }
    // The line-up gates: the player in gate 20 between five robots.
    for (int i = 0; i < CFG_SLOT_COUNT; i++) {
        // The index is zero-based: 19 is gate 20, and the robots at 17, 18, 20, 21 and 22 are
        // gates 18, 19, 21, 22 and 23.
        const char* expect = i == 19 ? "Human" : (i >= 17 && i <= 22) ? "Robot" : "Empty";
        EXPECT_STREQ(widget_choice_text(&g_cfg_slot[i]), expect) << g_cfg_slot[i].label;
    }
    EXPECT_STREQ(g_cfg_slot[39].label, "Gate 40");
    EXPECT_STREQ(g_cfg_name.buffer, "Ned Roostline");
    EXPECT_EQ(g_cfg_name.max_length, 63);
    EXPECT_EQ(g_cfg_number.insert_mode, 0);
    EXPECT_EQ(g_console_line.max_length, 119);
    EXPECT_STREQ(g_cfg_rewind_key.key_name, "\\");
    EXPECT_STREQ(g_cfg_dab_key.key_name, "right ctrl");
}

TEST(SettingsText, ChoiceMatchesExactOptionOnly)
{
    ChoiceSetting s = two_choice(0);
    EXPECT_EQ(widget_choice_set_text(&s, "yes"), 0);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(widget_choice_set_text(&s, "Yes"), 1);
    EXPECT_EQ(s.index, 1);
    // With a null option list, the search has to be bounded by the count of 0 and never read the
    // pointer.
    ChoiceSetting empty{"Empty", nullptr, 0, 0, {-1, -1, -1, -1}};
    EXPECT_EQ(widget_choice_set_text(&empty, "Yes"), 0);
}

TEST(SettingsText, NumberIsClampedAndRefusesNonNumbers)
{
    // Finite values outside the range are accepted and clamped, so "500" gives 170. Refused text
    // returns 0 and leaves 110 in place. "1e300" is refused, not clamped, because it fits a double
    // but overflows the float it is read as.
    struct Case {
        const char* text;
        int ok;
        double value;
    };
    const Case cases[] = {
        {"500", 1, 170}, {"5", 1, 10}, {"95.5", 1, 95.5}, {"abc", 0, 110}, {"", 0, 110},
        {"nan", 0, 110}, {"inf", 0, 110}, {"-inf", 0, 110}, {"1e300", 0, 110},
    };
    for (const Case& c : cases) {
        NumberSetting s = slider(110, 1, 10, 170);
        EXPECT_EQ(widget_number_set_text(&s, c.text), c.ok) << c.text;
        EXPECT_EQ(s.value, c.value) << c.text;
    }
    // Read at single precision: the stored value is the float nearest the text.
    NumberSetting m = slider(0.33, 0.01, 0.33, 0.5);
    EXPECT_EQ(widget_number_set_text(&m, "0.4"), 1);
    // 0.4f widened to double is slightly more than 0.4, so comparing with the plain literal would
    // fail.
    EXPECT_EQ(m.value, static_cast<double>(0.4f));
}

TEST(SettingsText, WrittenFormsReadBack)
{
    char out[64];
    NumberSetting s = slider(2.5, 1, 0, 10);
    ASSERT_EQ(widget_number_text(&s, out, sizeof out), 1);
    EXPECT_STREQ(out, "2.500000");
    KeyBinding key{"Throttle", "x", 0, nullptr, nullptr, 0, 1, {-1, -1, -1, -1}};
    ASSERT_EQ(widget_binding_text(&key, out, sizeof out), 1);
    EXPECT_STREQ(out, "(k)x");
    // With no key name, the axis form is written: the two range ends in parentheses, then the axis
    // name.
    KeyBinding axis{"Steer", nullptr, 0, "Joystick1.axis[0]", nullptr, -0.5f, 1.0f, {-1, -1, -1, -1}};
    ASSERT_EQ(widget_binding_text(&axis, out, sizeof out), 1);
    EXPECT_STREQ(out, "(-0.500000,1.000000)Joystick1.axis[0]");
    KeyBinding unbound{"None", nullptr, 0, nullptr, nullptr, 0, 1, {-1, -1, -1, -1}};
    EXPECT_EQ(widget_binding_text(&unbound, out, sizeof out), 0);
    // "(k)x" needs five bytes with its terminator. A buffer too small gives 0 and an empty string,
    // not a cut binding that could be read back as something else.
    EXPECT_EQ(widget_binding_text(&key, out, 3), 0);
    EXPECT_STREQ(out, "");
}

TEST(SettingsText, TextIsCutZeroFilledAndKeepsTheCursorInside)
{
    TextFixture t("abcdef", 6, 1, 6);
    EXPECT_EQ(widget_text_set_text(&t.s, "xyz"), 1);
    EXPECT_STREQ(t.buffer, "xyz");
    // This byte held 'e' from the old text, so the check shows that the whole tail is cleared, not
    // just the terminator at index 3.
    EXPECT_EQ(t.buffer[4], 0);
    EXPECT_EQ(t.s.cursor, 3);  // a cursor past the new end would edit beyond the text
    EXPECT_EQ(widget_text_set_text(&t.s, "0123456789"), 1);
    EXPECT_STREQ(t.buffer, "012345");
    // Longer text does not move the cursor: it stays at 3 although the text now has six
    // characters.
    EXPECT_EQ(t.s.cursor, 3);
}

TEST_F(Widgets, ChoiceStepsAndWraps)
{
    // The result tells the caller what happened: 2 for right, -1 for left, 1 for Enter, space or a
    // click inside, 0 for no change. With two options, right from 1 wraps to 0 and left from 0
    // wraps to 1.
    struct Case {
        int start, key, mouse_x, result, index;
    };
    const Case cases[] = {
        {1, KEY_RIGHT, 0, 2, 0},   {0, KEY_LEFT, 0, -1, 1},    {0, KEY_ENTER, 0, 1, 1},
        {0, KEY_KP_ENTER, 0, 1, 1}, {0, 32, 0, 1, 1},           {0, MOUSE_LEFT, 50, 1, 1},
        {0, MOUSE_LEFT, 150, 0, 0}, {0, 'a', 0, 0, 0},
    };
    for (const Case& c : cases) {
        ChoiceSetting s = two_choice(c.start);
        g_mouse_x = c.mouse_x;
        g_mouse_y = 10;
        EXPECT_EQ(widget_choice_input(&s, c.key), c.result) << c.key;
        EXPECT_EQ(s.index, c.index) << c.key;
    }
    // Options not listed yet: the index stays valid.
    ChoiceSetting empty{"Empty", nullptr, 0, 0, {-1, -1, -1, -1}};
    // With a count of 0, stepping left must neither leave -1 in the index nor take a remainder by
    // zero.
    widget_choice_input(&empty, KEY_LEFT);
    EXPECT_EQ(empty.index, 0);
}

TEST_F(Widgets, SliderKeysAndMouseBand)
{
    // Ten pixels make one step, and positions round to the nearest: x 134 is 3.4 and gives 3, x
    // 136 is 3.6 and gives 4. Clicks a little past either end still count and clamp, so 90 gives 0
    // and 215 gives 10, while 80 and 216 leave the value at 5.
    struct Case {
        int key, mouse_x;
        double value;
    };
    // Bar from x 100 to 200 over 0..10 step 1, starting at 5.
    const Case cases[] = {
        {KEY_LEFT, 0, 4},       {KEY_RIGHT, 0, 6},      {MOUSE_LEFT, 90, 0},   {MOUSE_LEFT, 80, 5},
        {MOUSE_LEFT, 215, 10},  {MOUSE_LEFT, 216, 5},   {WIDGET_KEY_DRAG, 134, 3}, {MOUSE_LEFT, 136, 4},
        {'x', 150, 5},
    };
    for (const Case& c : cases) {
        NumberSetting s = slider(5, 1, 0, 10);
        g_mouse_x = c.mouse_x;
        g_mouse_y = 10;
        widget_slider_input(&s, c.key);
        EXPECT_EQ(s.value, c.value) << c.key << " at " << c.mouse_x;
    }
    NumberSetting low = slider(0, 1, 0, 10);
    widget_slider_input(&low, KEY_LEFT);
    EXPECT_EQ(low.value, 0);
    // Outside the item's rect nothing changes, even within the bar's band.
    NumberSetting s = slider(5, 1, 0, 10);
    g_mouse_x = 150;
    g_mouse_y = 30;
    widget_slider_input(&s, MOUSE_LEFT);
    EXPECT_EQ(s.value, 5);
    // A bar never drawn (both ends 0) gives no position rather than a division by zero.
    NumberSetting undrawn = slider(5, 1, 0, 10);
    undrawn.bar_x0 = undrawn.bar_x1 = 0;
    // The left edge moves to -20 because edges count as outside; at 0 the pointer at x 0 would be
    // rejected before the bar's zero width mattered.
    undrawn.rect = {-20, 0, 300, 20};
    g_mouse_x = 0;
    g_mouse_y = 10;
    widget_slider_input(&undrawn, MOUSE_LEFT);
    EXPECT_EQ(undrawn.value, 5);
}

TEST_F(Widgets, TextEditing)
{
    // With insert 1 the tail shifts right, so 'x' at cursor 1 turns "abc" into "axbc" if max
    // allows. With insert 0 the character under the cursor is replaced, or the text grows if the
    // cursor is at its end.
    struct Case {
        const char* text;
        int max, insert, cursor, key;
        const char* result;
        int new_cursor;
    };
    const Case cases[] = {
        {"999", 3, 0, 0, '1', "199", 1},      // overwrite
        {"999", 3, 0, 3, '1', "999", 3},      // cursor at the end of a full field
        {"abc", 3, 1, 1, 'x', "axb", 2},      // full insert buffer drops its last character
        {"abc", 5, 1, 1, 'x', "axbc", 2},
        {"abc", 5, 1, 3, 'x', "abcx", 4},
        {"ab", 5, 0, 2, 'x', "abx", 3},
        {"abc", 5, 1, 2, 8, "ac", 1},         // backspace
        {"abc", 5, 1, 0, 8, "abc", 0},
        {"abc", 5, 1, 1, 127, "ac", 1},       // delete
        {"abc", 5, 1, 3, 127, "abc", 3},
        {"abc", 5, 1, 1, KEY_LEFT, "abc", 0},
        {"abc", 5, 1, 0, KEY_LEFT, "abc", 0},
        {"abc", 5, 1, 3, KEY_RIGHT, "abc", 3},
        {"abc", 5, 1, 1, ' ', "a bc", 2},
        {"abc", 5, 1, 1, '\n', "abc", 1},     // not a printable class
        {"abc", 5, 1, 1, 0x1234, "abc", 1},   // above 255
        {"abc", 5, 1, 1, 0xe9, "abc", 1},     // beyond ASCII: not a class of the C locale
        {"abc", 5, 1, 9, 'x', "abcx", 4},     // a stale cursor is pulled back to the text
    };
    for (const Case& c : cases) {
        TextFixture t(c.text, c.max, c.insert, c.cursor);
        widget_text_input(&t.s, c.key);
        EXPECT_STREQ(t.buffer, c.result) << c.text << " key " << c.key;
        EXPECT_EQ(t.s.cursor, c.new_cursor) << c.text << " key " << c.key;
        // The byte at max has to stay zero after every edit, since it terminates a full field.
        EXPECT_EQ(t.buffer[c.max], 0);
    }
}

TEST_F(Widgets, ButtonsAndHitLists)
{
    Button b{"OK", {10, 10, 50, 30}};
    g_mouse_x = 20;
    g_mouse_y = 20;
    EXPECT_EQ(widget_button_activated(&b, MOUSE_LEFT), 1);
    EXPECT_EQ(widget_button_activated(&b, KEY_ENTER), 1);
    EXPECT_EQ(widget_button_activated(&b, 32), 1);
    EXPECT_EQ(widget_button_activated(&b, 'a'), 0);
    g_mouse_x = 10;  // edges are outside
    EXPECT_EQ(widget_button_activated(&b, MOUSE_LEFT), 0);

    Rect a{0, 0, 10, 10}, c{20, 0, 30, 10}, cleared{5, 5, 6, 6};
    widget_rect_clear(&cleared);
    // The list ends at the null pointer; no length is passed.
    const Rect* list[] = {&a, &cleared, &c, nullptr};
    g_mouse_x = 25;
    g_mouse_y = 5;
    // The cleared rect still occupies its place, so the third entry is reported as 2 and indices
    // stay stable when an item is hidden.
    EXPECT_EQ(widget_hit_list(list), 2);
    g_mouse_x = -1;
    g_mouse_y = -1;
    EXPECT_EQ(widget_hit_list(list), -1);
    const Rect* empty[] = {nullptr, &a};
    g_mouse_x = 5;
    g_mouse_y = 5;
    // The pointer is inside a, but a lies after the terminator and must not be examined. A miss is
    // -1 because 0 is a valid index.
    EXPECT_EQ(widget_hit_list(empty), -1);
}

}  // namespace
