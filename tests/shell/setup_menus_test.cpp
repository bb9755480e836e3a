// The setup menus by their keys: what each Bike Setup item does to the watched bike
// (only when the player rides it), the stability preset on a whole-part change, the
// stability setters, graphics presets and the current-settings name, availability,
// binding rows that start a capture, the video mode switch, and the Multiplayer page's
// connect button, restart request and server history.
#include "shell/setup_menus.h"
#include <gtest/gtest.h>
#include <cmath>
#include <memory>
#include <string>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/roost.h"
#include "gl_context.h"
#include "menu_fixture.h"
#include "platform/glcaps.h"
#include "race/setup.h"
#include "shell/race_menus.h"
#include "shell/startup.h"

namespace {

struct SetupMenus : testing::Test {
    MenuGameData data;
    std::unique_ptr<TestGlContext> gl;
    void SetUp() override
    {
        menu_state_reset();
        msglog_clear();
        g_view_slot = 0;
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) {
                bike_destroy(g_bikes[s]);
                g_bikes[s] = nullptr;
            }
        startup_physics_close();
        g_net_no_arcade = 0;
    }
    Bike* ride(int kind)
    {
        gl = std::make_unique<TestGlContext>();
        if (!gl->ok()) return nullptr;
        startup_physics_open();
        g_bikes[0] = bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        g_rider_kind[0] = kind;
        return g_bikes[0];
    }
    void on(int page, int item)
    {
        g_menu_page = page;
        g_menu_item = item;
    }
};

TEST_F(SetupMenus, BackButtonsAndPageButtonsOpenTheirPages)
{
    struct Case {
        int page, item, opens;
    } cases[] = {
        {MENU_BIKE_SETUP, 0, MENU_MAIN},    {MENU_BIKE_SETUP, 1, MENU_SUSPENSION}, {MENU_BIKE_SETUP, 2, MENU_STABILITY},
        {MENU_SUSPENSION, 0, MENU_BIKE_SETUP}, {MENU_STABILITY, 0, MENU_BIKE_SETUP}, {MENU_CONTROLS, 0, MENU_MAIN},
        {MENU_GRAPHICS, 0, MENU_MAIN},      {MENU_GRAPHICS, 1, MENU_ADVANCED_GRAPHICS},
        {MENU_ADVANCED_GRAPHICS, 0, MENU_GRAPHICS}, {MENU_MULTIPLAYER, 0, MENU_MAIN},
    };
    for (const Case& c : cases) {
        on(c.page, c.item);
        press(' ');
        EXPECT_EQ(g_menu_page, c.opens) << c.page << "/" << c.item;
        EXPECT_EQ(g_menu_item, 0);
    }
}

TEST_F(SetupMenus, BikeChoicesReachOnlyThePlayersBike)
{
    Bike* b = ride(RIDER_ROBOT);
    if (!b) GTEST_SKIP() << "no GL context";
    struct Case {
        int item;
        ChoiceSetting* setting;
        int (*get)(const Bike*);
        int values[3];  // the bike's value for options 0, 1, 2
    } cases[] = {
        {15, &g_cfg_arcade, bike_get_arcade, {0, 1}},
        {16, &g_cfg_front_brake, bike_get_front_antilock, {0, 1}},
        {17, &g_cfg_rear_brake, bike_get_rear_antilock, {0, 1}},
        {18, &g_cfg_stop_wheelies, bike_get_stop_wheelies, {0, 3, 2}},
        {19, &g_cfg_auto_shift, bike_get_auto_shift, {0, 1}},
        {20, &g_cfg_auto_dab, bike_get_dab_when_stopped, {0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting->label);
        // Watching a robot: the setting changes, the robot's bike keeps its own.
        g_rider_kind[0] = RIDER_ROBOT;
        const int kept = c.get(b);
        on(MENU_BIKE_SETUP, c.item);
        const int before = c.setting->index;
        press(g_key_right);
        EXPECT_NE(c.setting->index, before);
        EXPECT_EQ(c.get(b), kept);
        // The player's own bike takes each option as it is chosen.
        g_rider_kind[0] = RIDER_LOCAL;
        for (int k = 0; k < c.setting->count; k++) {
            press(g_key_right);
            EXPECT_EQ(c.get(b), c.values[c.setting->index]) << c.setting->index;
        }
    }
    // A server that rules arcade physics out keeps it off whatever the setting says.
    g_net_no_arcade = 1;
    g_cfg_arcade.index = 0;
    on(MENU_BIKE_SETUP, 15);
    press(g_key_right);
    EXPECT_EQ(g_cfg_arcade.index, 1);
    EXPECT_EQ(bike_get_arcade(b), 0);
}

TEST_F(SetupMenus, StabilitySliderAppliesThePresetOnAWholeChange)
{
    Bike* b = ride(RIDER_LOCAL);
    if (!b) GTEST_SKIP() << "no GL context";
    // What the preset makes of level 0, found on the records themselves.
    setup_apply_stability(0);
    const double level0_leveling = g_cfg_leveling.value;
    setup_apply_stability(1);
    g_cfg_stability.value = 1;

    g_cfg_leveling.value = 77;  // a hand-set value the preset would overwrite
    on(MENU_BIKE_SETUP, 10);
    press(g_key_left);
    EXPECT_EQ(g_cfg_stability.value, 0);
    EXPECT_EQ(g_cfg_leveling.value, level0_leveling);
    EXPECT_FLOAT_EQ(bike_get_leveling(b), static_cast<float>(level0_leveling));
    // Left again at the minimum changes nothing, so the preset stays away.
    g_cfg_leveling.value = 77;
    press(g_key_left);
    EXPECT_EQ(g_cfg_leveling.value, 77);

    // "*" opens the advanced page instead of moving the slider.
    press('*');
    EXPECT_EQ(g_menu_page, MENU_STABILITY);
    EXPECT_EQ(g_cfg_stability.value, 0);
    g_cfg_stability.value = 100;
    setup_apply_stability(100);
}

TEST_F(SetupMenus, StabilityPageSetsTheBikeInItsUnits)
{
    Bike* b = ride(RIDER_LOCAL);
    if (!b) GTEST_SKIP() << "no GL context";
    struct Case {
        int item;
        NumberSetting* setting;
        float (*get)(const Bike*);
        double scale;  // bike units per page unit
    } cases[] = {
        {1, &g_cfg_leveling, bike_get_leveling, 1},
        {2, &g_cfg_roll_damping, bike_get_roll_damping, 1},
        {3, &g_cfg_roll_limit_angle, bike_get_roll_limit_angle, 3.14159265358979 / 180},
        {4, &g_cfg_roll_limit_factor, bike_get_roll_limit_factor, 1},
        {5, &g_cfg_steering_damping, bike_get_steering_damping, 1},
        {6, &g_cfg_steering_strength, bike_get_steering_strength, 1},
        {7, &g_cfg_max_steering_force, bike_get_max_steering_force, 1},
        {8, &g_cfg_direct_steering, bike_get_direct_steering, 1},
        {9, &g_cfg_slow_damping_speed, bike_get_slow_damping_speed, 1},
        {10, &g_cfg_slow_damping_factor, bike_get_slow_damping_factor, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting->label);
        c.setting->value = (c.setting->min + c.setting->max) / 2;
        on(MENU_STABILITY, c.item);
        press(g_key_left);
        EXPECT_NEAR(c.get(b), (c.setting->value) * c.scale, 1e-4);
    }
}

TEST_F(SetupMenus, SuspensionChangesReachThePlayersBike)
{
    Bike* b = ride(RIDER_LOCAL);
    if (!b) GTEST_SKIP() << "no GL context";
    g_cfg_fork_spring_rate_adjustment.value = 50;
    bike_apply_setup(b);
    const float before = b->fork_spring_rate;
    on(MENU_SUSPENSION, 3);
    press_times(g_key_right, 10);
    EXPECT_EQ(g_cfg_fork_spring_rate_adjustment.value, 60);
    EXPECT_GT(b->fork_spring_rate, before);
    // The same as a bike set up afresh from the settings.
    Bike* fresh = bike_create("crf450(2011)", 1, "8", nullptr, nullptr, nullptr, nullptr);
    bike_apply_setup(fresh);
    EXPECT_EQ(b->fork_spring_rate, fresh->fork_spring_rate);
    bike_destroy(fresh);
    g_cfg_fork_spring_rate_adjustment.value = 50;
}

TEST_F(SetupMenus, RiderIdentityFlagsTheDescription)
{
    struct Case {
        int item;
        int key;
    } cases[] = {{4, 'Z'}, {5, '1'}, {6, 0}, {7, 0}, {3, 0}};
    graphics_variants_choose(&g_cfg_rider_texture, GRAPHICS_RIDING_GEAR, "rider_body-");
    graphics_variants_choose(&g_cfg_head_texture, GRAPHICS_HELMET, "rider_head-");
    for (const Case& c : cases) {
        g_rider_info_dirty = 0;
        on(MENU_BIKE_SETUP, c.item);
        press(c.key ? c.key : g_key_right);
        EXPECT_EQ(g_rider_info_dirty, 1) << c.item;
    }
    EXPECT_EQ(std::string(g_cfg_number.buffer), "199");  // overwrite mode at the start
    // Enter on a look opens its chooser; the pick flags the description too.
    on(MENU_BIKE_SETUP, 6);
    g_cfg_rider_texture.index = 0;
    press(g_key_enter);
    ASSERT_EQ(g_menu_page, MENU_CHOOSER);
    EXPECT_STREQ(g_chooser_title, "Choose Riding Gear");
    g_rider_info_dirty = 0;
    g_menu_item = 3;  // the second variant
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_BIKE_SETUP);
    EXPECT_EQ(g_cfg_rider_texture.index, 1);
    EXPECT_EQ(g_rider_info_dirty, 1);
    // Stepping the bike lists its graphics again.
    g_cfg_bike.index = 0;
    g_cfg_bike_texture.index = 1;
    on(MENU_BIKE_SETUP, 3);
    press(g_key_left);
    EXPECT_EQ(g_cfg_bike.index, g_cfg_bike.count - 1);
    EXPECT_EQ(g_cfg_bike_texture.index, 0);
    g_cfg_bike.index = 0;
}

TEST_F(SetupMenus, PresetsAndTheCurrentSettingsName)
{
    for (int p = 0; p < GRAPHICS_PRESET_COUNT; p++) {
        on(MENU_GRAPHICS, 2 + p);
        press(g_key_enter);
        EXPECT_EQ(graphics_preset_current(), p) << g_graphics_presets[p].name;
        EXPECT_EQ(g_roost_density, static_cast<int>(g_graphics_presets[p].roost_density));
    }
    // Normal in every value; one slider moved makes it custom.
    graphics_preset_apply(2);
    EXPECT_EQ(g_cfg_ground_detail.value, 70);
    EXPECT_STREQ(widget_choice_text(&g_cfg_ground_texture_dim), "128x128");
    on(MENU_ADVANCED_GRAPHICS, 7);
    press(g_key_right);
    EXPECT_EQ(graphics_preset_current(), -1);
    press(g_key_left);
    EXPECT_EQ(graphics_preset_current(), 2);
    // Roost density takes effect at once.
    on(MENU_ADVANCED_GRAPHICS, 9);
    press(g_key_left);
    EXPECT_EQ(g_roost_density, 990);
}

TEST_F(SetupMenus, AvailabilityLabels)
{
    struct Method {
        const char* method;
        int fbo, available;
    } methods[] = {{"Hardware/Direct", 0, 0}, {"Hardware/Direct", 1, 1}, {"Software", 0, 1}, {"Hardware/Copy", 0, 1}};
    for (const Method& m : methods) {
        widget_choice_set_text(&g_cfg_render_texture, m.method);
        g_gl_has_fbo = m.fbo;
        EXPECT_EQ(graphics_render_method_available(), m.available) << m.method << m.fbo;
    }
    // What the driver offers counts, even after "Use Shader Programs" = "No" cleared the flag.
    g_gl_has_fragment_shader = 0;
    g_gl_extensions = "GL_ARB_vertex_shader GL_ARB_fragment_shader";
    EXPECT_EQ(graphics_shaders_available(), 1);
    g_gl_extensions = "GL_ARB_vertex_shader GL_ARB_fragment_shader_x";
    EXPECT_EQ(graphics_shaders_available(), 0);
    g_gl_extensions = nullptr;
    EXPECT_EQ(graphics_shaders_available(), 0);
}

TEST_F(SetupMenus, OnlyEnterOrAClickInTheRowStartsACapture)
{
    KeyBinding& b = g_cfg_clutch_key;
    b.rect = {100, 100, 400, 120};
    struct Case {
        int key;
        int mouse_x, mouse_y;
        bool starts;
    } cases[] = {
        {' ', 0, 0, false},
        {'x', 0, 0, false},
        {0, 50, 110, false},   // the left button outside the row
        {0, 250, 110, true},   // inside it
        {1, 0, 0, true},       // Enter
        {2, 0, 0, true},       // keypad Enter
    };
    for (const Case& c : cases) {
        g_capture_binding = nullptr;
        on(MENU_CONTROLS, 6);
        g_mouse_x = c.mouse_x;
        g_mouse_y = c.mouse_y;
        const int key = c.key == 0 ? g_key_mouse_left : c.key == 1 ? g_key_enter : c.key == 2 ? g_key_kp_enter : c.key;
        press(key);
        EXPECT_EQ(g_capture_binding == &b, c.starts) << c.key << " " << c.mouse_x;
        capture_cancel();
    }
    EXPECT_EQ(g_capture_binding, nullptr);
}

TEST_F(SetupMenus, BindingRowTexts)
{
    struct Case {
        const char* key;
        const char* axis;
        float hi;
        bool captured;
        const char* text;
    } cases[] = {
        {"x", nullptr, 1, false, "x"},
        {nullptr, "Pad axis 1", 0.9375f, false, "Pad axis 1 (Positive)"},
        {nullptr, "Pad axis 1", -0.9375f, false, "Pad axis 1 (Negative)"},
        {nullptr, nullptr, 1, false, "None"},
        {"x", nullptr, 1, true, "<<PRESS A KEY>>"},
    };
    for (const Case& c : cases) {
        KeyBinding b = {"Test", c.key, 0, c.axis, nullptr, 0, c.hi, {-1, -1, -1, -1}};
        g_capture_binding = c.captured ? &b : nullptr;
        char text[64];
        binding_text(&b, text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
    g_capture_binding = nullptr;
}

TEST_F(SetupMenus, SwitchingTheVideoMode)
{
    static const char* const modes[] = {"Default Fullscreen", "Windowed", "800x600"};
    g_cfg_video_mode.options = modes;
    g_cfg_video_mode.count = 3;
    for (DisplaySize size : {DisplaySize{0, 0}, DisplaySize{0, 0}, DisplaySize{800, 600}})
        dyn_push(g_display_mode_sizes, size);
    for (int mode : {2, 1, 0}) {
        g_cfg_video_mode.index = mode;
        on(MENU_GRAPHICS, 7);
        press(g_key_enter);
        EXPECT_EQ(g_video_mode_open, mode);
    }
    dyn_free(g_display_mode_sizes);
}

TEST_F(SetupMenus, ConnectKeepsTheServerHistory)
{
    for (auto& h : g_server_name_history) h[0] = '\0';
    snprintf(g_server_name_history[0], SERVER_HISTORY_SIZE, "alpha");
    snprintf(g_server_name_history[15], SERVER_HISTORY_SIZE, "oldest");
    struct Case {
        const char* typed;
        const char* entry0;
        const char* entry1;
    } cases[] = {{"alpha", "alpha", ""}, {"beta", "beta", "alpha"}, {"", "beta", "alpha"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        widget_text_set_text(&g_cfg_server_name, c.typed);
        g_server_address = nullptr;
        on(MENU_MULTIPLAYER, 1);
        press(g_key_enter);
        EXPECT_EQ(g_menu_page, MENU_CLOSED);
        ASSERT_TRUE(g_server_address);
        EXPECT_STREQ(g_server_address, c.typed);
        EXPECT_STREQ(g_server_name_history[0], c.entry0);
        EXPECT_STREQ(g_server_name_history[1], c.entry1);
    }
    EXPECT_STREQ(g_server_name_history[15], "");  // dropped by the one shift
    g_server_address = nullptr;
}

TEST_F(SetupMenus, ServerHistoryPages)
{
    for (auto& h : g_server_name_history) h[0] = '\0';
    const char* entries[] = {"one", "two", "three"};
    for (int i = 0; i < 3; i++) snprintf(g_server_name_history[i], SERVER_HISTORY_SIZE, "%s", entries[i]);
    widget_text_set_text(&g_cfg_server_name, "one");
    g_cfg_server_name.cursor = 3;
    g_server_history_pos = -1;
    struct Step {
        bool up;
        int pos;
        const char* text;
    } steps[] = {
        {true, 1, "two"},  // entry 0 equals the typed text: skipped
        {true, 2, "three"},
        {true, 2, "three"},  // entry 3 is empty
        {false, 1, "two"},
        {false, 0, "one"},
        {false, -1, "one"},  // back to the typed text, the field unchanged
        {false, -1, "one"},
    };
    on(MENU_MULTIPLAYER, 3);
    for (const Step& s : steps) {
        press(s.up ? g_key_page_up : g_key_page_down);
        EXPECT_EQ(g_server_history_pos, s.pos);
        EXPECT_STREQ(g_cfg_server_name.buffer, s.text);
        EXPECT_LE(g_cfg_server_name.cursor, static_cast<int>(strlen(g_cfg_server_name.buffer)));
    }
    press('x');
    EXPECT_STREQ(g_cfg_server_name.buffer, "onex");
}

TEST_F(SetupMenus, RestartAndDisconnect)
{
    // Offline the restart request only closes the menus.
    on(MENU_MULTIPLAYER, 2);
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_socket, -1);

    // Connected, still contacting: the connection is dropped at once and the page stays.
    g_socket = 1000000;  // never a real descriptor
    g_client_state = CLIENT_CONTACTING;
    g_server_address = "somewhere";
    on(MENU_MULTIPLAYER, 1);
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_MULTIPLAYER);
    EXPECT_EQ(g_socket, -1);
    EXPECT_EQ(g_server_address, nullptr);
    EXPECT_TRUE(msg_seen("Disconnected"));

    // Past the handshake it becomes an orderly disconnect.
    g_socket = 1000000;
    g_client_state = CLIENT_RACING;
    press(g_key_enter);
    EXPECT_EQ(g_client_state, CLIENT_DISCONNECTING);
    EXPECT_EQ(g_menu_page, MENU_MULTIPLAYER);
    g_socket = -1;
    g_client_state = CLIENT_CONTACTING;
}

}  // namespace
