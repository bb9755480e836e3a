// The controls page's capture on a window with a virtual pad: an axis held over when
// the capture starts is passed over, the axis moved furthest past half its range is
// bound with the dead zones of its direction, and Esc leaves the binding as it was.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <string>
#include "menu_fixture.h"
#include "core/texture.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/window.h"
#include "shell/setup_menus.h"

namespace {

struct Capture : testing::Test {
    TempDir dir;
    SDL_Joystick* pad = nullptr;
    KeyBinding binding = {"Throttle", "x", 0x102D, nullptr, nullptr, 0, 1, {-1, -1, -1, -1}};
    void SetUp() override
    {
        menu_state_reset();
        setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
        desc.naxes = 3;
        desc.nbuttons = 2;
        desc.name = "Wheel";
        ASSERT_GE(SDL_JoystickAttachVirtualEx(&desc), 0) << SDL_GetError();
        g_window = velk_window_open("Dirtvane", 320, 240, 32, 0, 16, 0, 0);
        ASSERT_TRUE(g_window);
        VelkDevice* d = velk_device_find(g_window, "Wheel");
        ASSERT_TRUE(d);
        pad = SDL_JoystickFromInstanceID(d->instance);
        g_debug = 1;
    }
    void TearDown() override
    {
        g_debug = 0;
        if (g_capture_binding) binding_capture_end();
        if (binding.axis) velk_axis_close(binding.axis);
        if (g_window) velk_window_close(g_window);
        g_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    void axis(int a, int v)
    {
        SDL_JoystickSetVirtualAxis(pad, a, static_cast<Sint16>(v));
        SDL_JoystickUpdate();
        int code, pressed;
        while (velk_event_next(g_window, &code, &pressed)) {
        }
    }
    std::string log() { return read_whole_file(dir.file("log.txt")); }
};

TEST_F(Capture, AnAxisHeldOverIsPassedOverAndTheMovedOneBound)
{
    axis(0, 30000);  // a pedal resting pressed
    binding_capture_start(&binding);
    ASSERT_EQ(g_capture_binding, &binding);
    // Below half the range nothing is taken yet.
    axis(2, -16000);
    binding_capture_axes();
    EXPECT_EQ(g_capture_binding, &binding);
    axis(2, static_cast<int>(-0.8 * 32768));
    binding_capture_axes();
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_EQ(binding.key_name, nullptr);
    EXPECT_EQ(binding.key_code, 0);
    ASSERT_TRUE(binding.axis_name);
    EXPECT_STREQ(binding.axis_name, "Wheel axis 2");
    EXPECT_FLOAT_EQ(binding.lo, -0.0625f);
    EXPECT_FLOAT_EQ(binding.hi, -0.9375f);
    // The handle was handed over and still reads the axis.
    ASSERT_TRUE(binding.axis);
    EXPECT_EQ(velk_axis_read(binding.axis), static_cast<int>(-0.8 * 32768));
    const std::string text = log();
    EXPECT_NE(text.find("Watching pots\n"), std::string::npos);
    EXPECT_NE(text.find("\tWheel axis 0 Ignored (not centered)\n"), std::string::npos);
    EXPECT_NE(text.find("\tWheel axis 1 Ok\n"), std::string::npos);
    EXPECT_NE(text.find("Done watching pots\n"), std::string::npos);
}

TEST_F(Capture, EscLeavesTheBindingAndTypedCharactersArePassedOver)
{
    binding_capture_start(&binding);
    EXPECT_EQ(binding_capture_key('q'), 1);
    EXPECT_EQ(g_capture_binding, &binding);
    EXPECT_EQ(binding_capture_key(g_key_esc), 1);
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_STREQ(binding.key_name, "x");
    EXPECT_EQ(binding.key_code, 0x102D);
    // A key press binds the key and drops an axis the binding had.
    binding.axis = velk_axis_open(g_window, "Wheel axis 1");
    binding.axis_name = "Wheel axis 1";
    binding_capture_start(&binding);
    EXPECT_EQ(binding_capture_key(key_code("m")), 1);
    EXPECT_EQ(binding.key_code, key_code("m"));
    EXPECT_EQ(binding.axis, nullptr);
    EXPECT_EQ(binding.axis_name, nullptr);
}

}  // namespace
