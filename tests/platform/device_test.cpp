// Input devices on SDL virtual joysticks (and the mouse and keyboard devices): names, axes,
// buffered and immediate buttons, timestamps, and the options that leave devices out.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <cstdlib>
#include <string>
#include <vector>
#include "platform/device.h"
#include "platform/log.h"
#include "platform/window.h"
#include "temp_dir.h"

namespace {

// Milliseconds on the clock of velk_time, the one event limits are compared with. The LL keeps the
// product in 64 bits where long has only 32.
long long now_ms()
{
    long s, us;
    velk_time(&s, &us);
    return s * 1000LL + us / 1000;
}

// Adds a virtual joystick to SDL and returns its device index, or a negative number on failure.
// SDL checks the version field, so it must be set after the zeroing.
int attach(const char* name, int axes, int buttons)
{
    SDL_VirtualJoystickDesc desc;
    SDL_zero(desc);
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = static_cast<Uint16>(axes);
    desc.nbuttons = static_cast<Uint16>(buttons);
    desc.name = name;
    return SDL_JoystickAttachVirtualEx(&desc);
}

// Each test calls open itself, since the options and the sticks differ and both must be in place
// before the window lists its devices. A failed ASSERT inside open leaves only open, with w still
// null.
struct Sticks : testing::Test {
    TempDir dir;
    VelkWindow* w = nullptr;
    // Opens the window after the virtual joysticks are attached, as devices are listed then.
    void open(const char* options, std::vector<std::pair<const char*, std::pair<int, int>>> sticks)
    {
        setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
        setenv("VELK_OPTIONS", options, 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK), 0);
        // The inner pair holds the number of axes, then the number of buttons.
        for (auto& s : sticks) ASSERT_GE(attach(s.first, s.second.first, s.second.second), 0) << SDL_GetError();
        w = velk_window_open("Dirtvane", 320, 240, 32, 0, 16, 0, 0);
        ASSERT_TRUE(w);
    }
    void TearDown() override
    {
        // A test may close the window itself and set w to null. Otherwise the window goes first,
        // while SDL's joysticks are still up.
        if (w) velk_window_close(w);
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    }
    std::string log() { return read_whole_file(dir.file("log.txt")); }
    SDL_Joystick* stick(const char* name)
    {
        // SDL finds a joystick by instance only while it is open, so this relies on the window
        // having opened the device. An unknown name gives null.
        VelkDevice* d = velk_device_find(w, name);
        return d ? SDL_JoystickFromInstanceID(d->instance) : nullptr;
    }
    // Empties the window's queue into pairs of code and pressed. Tests also call it just to make
    // the window poll, and then ignore the result.
    std::vector<std::pair<int, int>> events()
    {
        std::vector<std::pair<int, int>> got;
        int code, pressed;
        while (velk_event_next(w, &code, &pressed)) got.push_back({code, pressed});
        return got;
    }
};

TEST_F(Sticks, SameNamesGetNumbersAndAbsoluteAxesGetNames)
{
    // Blanks and dots are dropped from the names, so "Pedals v1.2" is found as "Pedalsv12". The
    // second pad of the same name gets "#2".
    open("", {{"Game Pad", {2, 4}}, {"Game Pad", {3, 2}}, {"Pedals v1.2", {1, 0}}});
    VelkDevice* a = velk_device_find(w, "GamePad");
    VelkDevice* b = velk_device_find(w, "GamePad#2");
    VelkDevice* c = velk_device_find(w, "Pedalsv12");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(a->axis_count, 2);
    EXPECT_EQ(b->axis_count, 3);
    EXPECT_EQ(b->button_count, 2);
    // A button's code is the device id combined with its number, so equal ids would mix up the two
    // pads.
    EXPECT_NE(a->id, b->id);
    std::vector<std::string> names;
    // The list ends with a null pointer. Its order is device by device, then by axis number.
    for (const char* const* n = velk_axis_names(w); *n; n++) names.push_back(*n);
    EXPECT_EQ(names, (std::vector<std::string>{"GamePad axis 0", "GamePad axis 1", "GamePad#2 axis 0",
                                               "GamePad#2 axis 1", "GamePad#2 axis 2", "Pedalsv12 axis 0"}));
    std::string text = log();
    EXPECT_NE(text.find("DirectInput roll call...\n"), std::string::npos);
    EXPECT_NE(text.find("Game Pad (Game Pad)\n"), std::string::npos);
    EXPECT_NE(text.find("3 axes, 2 keys\n"), std::string::npos);
    EXPECT_NE(text.find("Adding axis \"GamePad#2 axis 2\"\n"), std::string::npos);
    // The aliases of the first two joysticks name them by number, which these are not.
    int code = 0;
    EXPECT_FALSE(velk_key_code(w, &code, "joystick-a-1"));
}

TEST_F(Sticks, ButtonsBeyondTheCodeRangeAreLeftOut)
{
    // Button codes carry the number in 8 bits: a larger device keeps its first 256.
    open("", {{"Console", {1, 300}}});
    VelkDevice* d = velk_device_find(w, "Console");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->button_count, 256);
    int code = 0;
    ASSERT_TRUE(velk_key_code(w, &code, "Console.key[255]"));
    // The id leaves the low 8 bits free for the button number, and 255 fills them. Button 256
    // would spill into the bits of the id, so its name must not be found.
    EXPECT_EQ(code, d->id | 255);
    EXPECT_FALSE(velk_key_code(w, &code, "Console.key[256]"));
    std::string text = log();
    // The log gives the count the device reports, not the 256 that are kept.
    EXPECT_NE(text.find("1 axes, 300 keys\n"), std::string::npos);
    EXPECT_NE(text.find("Wow! This thing has a lot of buttons!\n"), std::string::npos);
}

TEST_F(Sticks, AxesReadScaledValues)
{
    open("", {{"Joystick1", {2, 2}}});
    // One axis is opened by its alias and the other by its full name; both ways must lead to the
    // same device.
    VelkAxis* x = velk_axis_open(w, "joystick-a-x");
    VelkAxis* y = velk_axis_open(w, "Joystick1 axis 1");
    ASSERT_TRUE(x && y);
    SDL_JoystickSetVirtualAxis(stick("Joystick1"), 0, 16000);
    SDL_JoystickSetVirtualAxis(stick("Joystick1"), 1, -32768);
    events();  // pumps SDL, which buffers the motion for the device
    EXPECT_EQ(velk_axis_read(x), 16000);
    // The lowest value is raised by one, which makes the range symmetric around zero.
    EXPECT_EQ(velk_axis_read(y), -32767);
    velk_axis_close(x);
    velk_axis_close(y);
}

TEST_F(Sticks, BufferedButtonsArriveInOrderWithTheirTimes)
{
    open("", {{"Joystick1", {0, 3}}});
    int code = 0;
    // Aliases count buttons from 1, so "joystick-a-2" is button 1. Looking up the code also binds
    // the button, which is what sets poll.
    ASSERT_TRUE(velk_key_code(w, &code, "joystick-a-2"));
    VelkDevice* d = velk_device_find(w, "Joystick1");
    ASSERT_TRUE(d->buffered);
    EXPECT_EQ(code, d->id | 1);
    EXPECT_EQ(d->poll, 1);
    long long before = now_ms();
    // Each change gets its own SDL update. Without the first one SDL would see the button up both
    // times and report nothing.
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 1, 1);
    SDL_JoystickUpdate();
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 1, 0);
    SDL_JoystickUpdate();
    long long after = now_ms();
    int c = 0, pressed = 0;
    // The limit is split into seconds and microseconds: 1234567 ms becomes 1234 s and 567000 us.
    ASSERT_TRUE(velk_event_next_before(w, &c, &pressed, after / 1000, after % 1000 * 1000));
    EXPECT_EQ(c, d->id | 1);
    EXPECT_EQ(pressed, 1);
    ASSERT_TRUE(velk_event_next(w, &c, &pressed));
    EXPECT_EQ(c, d->id | 1);
    EXPECT_EQ(pressed, 0);
    EXPECT_FALSE(velk_event_next(w, &c, &pressed));
    EXPECT_GE(after, before);
    // The full name counts from 0, unlike the alias used above.
    EXPECT_STREQ(velk_key_name(w, d->id | 1), "Joystick1 button 1");
}

TEST_F(Sticks, ImmediateModeSeesOnlyTheStateAtEachPoll)
{
    open("", {{"Joystick1", {0, 2}}});
    VelkDevice* d = velk_device_find(w, "Joystick1");
    int code = 0;
    // The lookup binds the button. Without it the pad would not be polled, and the empty result
    // below would prove nothing.
    ASSERT_TRUE(velk_key_code(w, &code, "Joystick1.key[0]"));
    d->buffered = 0;
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 0, 1);
    SDL_JoystickUpdate();
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 0, 0);
    SDL_JoystickUpdate();
    // The press came and went between two polls, so the state is the same as before. Buffered mode
    // would report both changes.
    EXPECT_TRUE(events().empty());
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 0, 1);
    // For button 0 the code is the id itself. No SDL update is needed here, as events() pumps SDL.
    EXPECT_EQ(events(), (std::vector<std::pair<int, int>>{{d->id, 1}}));
}

TEST_F(Sticks, TimestampsAheadOfTheClockAreHeldBackAndLaterOnesShifted)
{
    open("", {{"Joystick1", {0, 2}}});
    VelkDevice* d = velk_device_find(w, "Joystick1");
    int code = 0;
    ASSERT_TRUE(velk_key_code(w, &code, "Joystick1.key[0]"));
    events();
    long long t = now_ms();
    // Say the clock reads p, at or just after t. The press at t + 5000 is held at p, which makes
    // the adjustment t + 5000 - p. The release at t + 3000 less that adjustment lands at p - 2000,
    // ahead of the press although it was fed later.
    velk_device_feed(d, 1, 0, 1, t + 5000);
    velk_device_feed(d, 1, 0, 0, t + 3000);
    velk_device_feed(d, 1, 0, 0, t + 3500);  // unchanged: skipped
    long long polled = now_ms();
    int c, pressed;
    // The first event is held at the clock, the second 2 s before it.
    EXPECT_FALSE(velk_event_next_before(w, &c, &pressed, (t - 2100) / 1000, (t - 2100) % 1000 * 1000));
    // The 50 ms leave room for the clock moving on between this reading and the time the press was
    // held at.
    long long limit = polled + 50;
    ASSERT_TRUE(velk_event_next_before(w, &c, &pressed, limit / 1000, limit % 1000 * 1000));
    EXPECT_EQ(pressed, 0);  // the shifted release sorts first
    ASSERT_TRUE(velk_event_next_before(w, &c, &pressed, limit / 1000, limit % 1000 * 1000));
    EXPECT_EQ(pressed, 1);
    // The adjustment is 5000 less the time that passed after t, so the lower bound allows a delay
    // of 100 ms.
    EXPECT_GE(d->adjustment, 4900);
    EXPECT_LE(d->adjustment, 5000);
    velk_window_close(w);
    // Keeps TearDown from closing the window a second time; the log is wanted after the close.
    w = nullptr;
    EXPECT_NE(log().find("Timestamp adjustment was"), std::string::npos);
}

TEST_F(Sticks, LostEntriesAreCaughtUpFromTheState)
{
    open("", {{"Joystick1", {0, 2}}});
    VelkDevice* d = velk_device_find(w, "Joystick1");
    int code = 0;
    ASSERT_TRUE(velk_key_code(w, &code, "Joystick1.key[1]"));
    // More entries than the buffer holds, all for button 0. The surplus is dropped and the count
    // stays at the buffer's size.
    for (int i = 0; i < 40; i++) velk_device_feed(d, 1, 0, i & 1, now_ms());
    EXPECT_EQ(d->entry_count, VELK_DEVICE_BUFFER);
    // The buffer is already full when button 1 goes down, so its press can only come from reading
    // the state. That is done after the buffered entries, hence the check on the last event.
    SDL_JoystickSetVirtualButton(stick("Joystick1"), 1, 1);
    SDL_JoystickUpdate();
    auto got = events();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), std::make_pair(d->id | 1, 1));
}

// A pad is polled only while one of its buttons is bound; while every pad is watched (a
// binding capture) its buttons come through all the same, and afterwards no longer.
TEST_F(Sticks, UnboundPadsComeThroughOnlyWhileEveryPadIsWatched)
{
    open("", {{"Joystick1", {0, 3}}});
    VelkDevice* d = velk_device_find(w, "Joystick1");
    ASSERT_TRUE(d);
    // Finding a device does not bind it.
    EXPECT_EQ(d->poll, 0);
    // Presses and releases one button with an SDL update for each, then returns what the window
    // reports.
    auto tap = [&](int button) {
        SDL_JoystickSetVirtualButton(stick("Joystick1"), button, 1);
        SDL_JoystickUpdate();
        SDL_JoystickSetVirtualButton(stick("Joystick1"), button, 0);
        SDL_JoystickUpdate();
        return events();
    };
    using Events = std::vector<std::pair<int, int>>;
    EXPECT_EQ(tap(0), Events{});

    velk_devices_watch_all(w, 1);
    EXPECT_EQ(tap(2), (Events{{d->id | 2, 1}, {d->id | 2, 0}}));
    velk_devices_watch_all(w, 0);
    EXPECT_EQ(tap(2), Events{});
    // Once the watch ends, a pad with nothing bound is released again.
    EXPECT_EQ(d->acquired, 0);

    // Once a button is bound the pad is polled, watched or not.
    int code = 0;
    ASSERT_TRUE(velk_key_code(w, &code, "Joystick1 button 1"));
    // Switching the watch on and off must not undo the polling that the binding asked for.
    velk_devices_watch_all(w, 1);
    velk_devices_watch_all(w, 0);
    EXPECT_EQ(tap(1), (Events{{d->id | 1, 1}, {d->id | 1, 0}}));
}

// An axis moved while its pad was released reads where it stands once opened.
TEST_F(Sticks, AnAxisOpenedLateReadsItsPresentPosition)
{
    open("", {{"Joystick1", {2, 0}}});
    // The motion passes through SDL and the window before any axis is open. Opening the axis must
    // therefore fetch the position itself, as no later motion will bring it.
    SDL_JoystickSetVirtualAxis(stick("Joystick1"), 1, -30000);
    SDL_JoystickUpdate();
    events();
    VelkAxis* a = velk_axis_open(w, "Joystick1 axis 1");
    ASSERT_TRUE(a);
    EXPECT_EQ(velk_axis_read(a), -30000);
    velk_axis_close(a);
}

TEST_F(Sticks, DevicesOffLeavesOnlyTheCursor)
{
    open("[dinput:off]", {{"Joystick1", {2, 2}}});
    // The stick is attached in SDL all the same; the option keeps it off the window's list, and
    // its aliases fail with it.
    EXPECT_EQ(velk_device_find(w, "Joystick1"), nullptr);
    EXPECT_TRUE(velk_device_find(w, "cursor"));
    int code = 0;
    EXPECT_FALSE(velk_key_code(w, &code, "mouse-x"));
    EXPECT_FALSE(velk_key_code(w, &code, "joystick-a-1"));
    EXPECT_EQ(velk_axis_open(w, "mouse-x"), nullptr);
    EXPECT_NE(log().find("DirectInput disabled\n"), std::string::npos);
}

TEST_F(Sticks, MouseAndKeyboardDevicesWhenNotSticksOnly)
{
    open("[dinputsticksonly:off]", {});
    VelkDevice* mouse = velk_device_find(w, "Mouse");
    VelkDevice* keys = velk_device_find(w, "Keyboard");
    ASSERT_TRUE(mouse && keys);
    EXPECT_TRUE(mouse->relative);
    int left = 0, a_key = 0, pause_key = 0, num_lock_key = 0;
    ASSERT_TRUE(velk_key_code(w, &left, "mouse-left"));
    // The number in brackets is the key code in decimal: 30 is 0x1E, 197 is 0xC5 and 69 is 0x45.
    ASSERT_TRUE(velk_key_code(w, &a_key, "Keyboard.key[30]"));
    ASSERT_TRUE(velk_key_code(w, &pause_key, "Keyboard.key[197]"));
    ASSERT_TRUE(velk_key_code(w, &num_lock_key, "Keyboard.key[69]"));
    VelkAxis* x = velk_axis_open(w, "mouse-x");
    ASSERT_TRUE(x);
    // Takes out whatever opening the window queued, so that only the events pushed below are
    // judged.
    events();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEMOTION;
    e.motion.xrel = 5;
    // SDL copies the event into its queue, so the same variable can be changed and pushed again.
    SDL_PushEvent(&e);
    e.motion.xrel = 2;
    SDL_PushEvent(&e);
    // SDL_Event is a union; without clearing it the motion fields would show up as key fields.
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    SDL_PushEvent(&e);
    e.key.keysym.scancode = SDL_SCANCODE_PAUSE;
    SDL_PushEvent(&e);
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    auto got = events();
    // Looks for a press anywhere in the list, as the order between the window's events and those
    // of the devices is not tested.
    auto has = [&](int code) {
        for (auto& g : got)
            if (g.first == code && g.second == 1) return true;
        return false;
    };
    EXPECT_TRUE(has(0x101E));  // the window's own key event
    EXPECT_TRUE(has(a_key));   // and the keyboard device's button
    // The window's key codes put Pause at 0x45; the keyboard device numbers it 0xC5, and 0x45 is Num Lock.
    EXPECT_TRUE(has(0x1045));
    EXPECT_TRUE(has(pause_key));
    EXPECT_FALSE(has(num_lock_key));
    // The window has its own code for the left button, and the mouse device reports the same press
    // under another.
    EXPECT_TRUE(has(0x2000));
    EXPECT_TRUE(has(left));
    // The two motions of 5 and 2 add up until the axis is read.
    EXPECT_EQ(velk_axis_read(x), 7);
    EXPECT_EQ(velk_axis_read(x), 0);  // relative: motion is read once
    velk_axis_close(x);
}

}  // namespace
