// The controls page's capture on a window with virtual pads: every listed axis is opened
// for the main loop to watch, one entry per name in order, except one held over when the
// capture starts; every pad is polled while the capture runs, and afterwards only the
// pads with a bound button.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <string>
#include <vector>
#include "menu_fixture.h"
#include "core/texture.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/window.h"
#include "shell/setup_menus.h"

namespace {

struct Capture : testing::Test {
    TempDir dir;
    KeyBinding binding = {"Throttle", "x", 0x102D, nullptr, nullptr, 0, 1, {-1, -1, -1, -1}};
    void SetUp() override
    {
        menu_state_reset();
        setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        for (const char* name : {"Wheel", "Spare"}) {
            SDL_VirtualJoystickDesc desc;
            SDL_zero(desc);
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
            desc.naxes = 3;
            desc.nbuttons = 4;
            desc.name = name;
            ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
        }
        g_window = velk_window_open("Dirtvane", 320, 240, 32, 0, 16, 0, 0);
        ASSERT_TRUE(g_window);
        ASSERT_TRUE(pad("Wheel") && pad("Spare"));
        g_debug = 1;
    }
    void TearDown() override
    {
        g_debug = 0;
        capture_cancel();
        if (binding.axis) velk_axis_close(binding.axis);
        if (g_window) velk_window_close(g_window);
        g_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    SDL_Joystick* pad(const char* name)
    {
        VelkDevice* d = velk_device_find(g_window, name);
        return d ? SDL_JoystickFromInstanceID(d->instance) : nullptr;
    }
    int id(const char* name) { return velk_device_find(g_window, name)->id; }
    std::vector<std::pair<int, int>> events()
    {
        std::vector<std::pair<int, int>> got;
        int code, pressed;
        while (velk_event_next(g_window, &code, &pressed)) got.push_back({code, pressed});
        return got;
    }
    void axis(const char* name, int a, int v)
    {
        SDL_JoystickSetVirtualAxis(pad(name), a, static_cast<Sint16>(v));
        SDL_JoystickUpdate();
        events();
    }
    // A press and a release of a pad's button; the events that came through.
    std::vector<std::pair<int, int>> tap(const char* name, int button)
    {
        SDL_JoystickSetVirtualButton(pad(name), button, 1);
        SDL_JoystickUpdate();
        SDL_JoystickSetVirtualButton(pad(name), button, 0);
        SDL_JoystickUpdate();
        return events();
    }
    std::string log() { return read_whole_file(dir.file("log.txt")); }
};

TEST_F(Capture, AnAxisHeldOverIsLeftOutOfTheWatch)
{
    axis("Wheel", 0, 30000);  // a pedal resting pressed
    binding_capture_start(&binding);
    ASSERT_EQ(g_capture_binding, &binding);
    const char* const* names = velk_axis_names(g_window);
    int listed = 0;
    while (names[listed]) listed++;
    ASSERT_EQ(static_cast<int>(g_capture_axes.count), listed);
    for (int i = 0; i < listed; i++)
        EXPECT_EQ(g_capture_axes.items[i] == nullptr, std::string(names[i]) == "Wheel axis 0") << names[i];
    const std::string text = log();
    EXPECT_NE(text.find("Watching pots\n"), std::string::npos);
    EXPECT_NE(text.find("\tWheel axis 0 Ignored (not centered)\n"), std::string::npos);
    EXPECT_NE(text.find("\tWheel axis 1 Ok\n"), std::string::npos);

    // The loop takes the axis pushed furthest of those watched, not the held one.
    axis("Wheel", 2, static_cast<int>(-0.8 * 32768));
    mainloop_capture_axis();
    EXPECT_EQ(g_capture_binding, nullptr);
    ASSERT_TRUE(binding.axis_name);
    EXPECT_STREQ(binding.axis_name, "Wheel axis 2");
    EXPECT_FLOAT_EQ(binding.hi, -0.9375f);
}

TEST_F(Capture, EveryPadIsPolledWhileACaptureRuns)
{
    using Events = std::vector<std::pair<int, int>>;
    EXPECT_EQ(tap("Wheel", 2), Events{});  // nothing bound to it: not polled
    binding_capture_start(&binding);
    Events got = tap("Wheel", 2);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), std::make_pair(id("Wheel") | 2, 1));
    mainloop_capture_key(got.front().first);
    EXPECT_STREQ(binding.key_name, "Wheel button 2");
    menu_draw();  // the next frame
    // The bound pad is polled from now on; the other one rests again.
    EXPECT_EQ(tap("Wheel", 2), (Events{{id("Wheel") | 2, 1}, {id("Wheel") | 2, 0}}));
    EXPECT_EQ(tap("Spare", 1), Events{});

    // Esc ends a capture with the binding as it was, and the pads rest as before.
    binding_capture_start(&binding);
    EXPECT_FALSE(tap("Spare", 1).empty());
    mainloop_capture_key(g_key_esc);
    menu_draw();
    EXPECT_STREQ(binding.key_name, "Wheel button 2");
    EXPECT_EQ(tap("Spare", 1), Events{});
    EXPECT_FALSE(tap("Wheel", 0).empty());
}

}  // namespace
