// The window on SDL's offscreen driver with Mesa: GL context, frames, mode switching and
// events that arrive through SDL; the fullscreen mode choice and the message box alone.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include "platform/log.h"
#include "platform/input.h"
#include "platform/window.h"
#include "temp_dir.h"
// Last: Xlib's macros.
#include <SDL2/SDL_syswm.h>

namespace {

// Checks the window layer from outside: pure size choices and the message box are called directly,
// while the other tests open a real window. Those in OpenWindow get a fresh window and a log file
// in a temporary directory, push SDL events and read them back through velk_event_next as key
// codes. Reading events also carries out pending work such as a mode switch, so drain is both a
// clean-up before a test's own events and the step that makes a requested change happen. The
// environment variables are set before the window opens.
TEST(FullscreenChoice, SmallestModeThatHoldsTheRequest)
{
    const DisplayMode three[] = {{640, 480, 32}, {1024, 768, 32}, {800, 600, 32}, {0, 0, 0}};
    const DisplayMode large[] = {{1280, 1024, 32}, {1024, 768, 16}, {1024, 768, 32}, {0, 0, 0}};
    // Both modes exceed 800x600 by 100 in one direction, and 900x600, the first in the list, is
    // expected.
    const DisplayMode tie[] = {{900, 600, 32}, {800, 700, 16}, {0, 0, 0}};
    struct Case {
        const DisplayMode* modes;
        int w, h, expect_w, expect_h;
    };
    // The desktop's 1920x1080 is the answer when no mode is big enough, as for 1600x1200, and when
    // either requested side is 0. Otherwise the smallest mode that holds both sides wins: 700x500
    // gives 800x600 although 1024x768 comes earlier in the list.
    const Case cases[] = {
        {three, 800, 600, 800, 600},  {large, 800, 600, 1024, 768}, {three, 1600, 1200, 1920, 1080},
        {three, 0, 600, 1920, 1080},  {three, 800, 0, 1920, 1080},  {tie, 800, 600, 900, 600},
        {three, 640, 480, 640, 480},  {three, 700, 500, 800, 600},
    };
    for (const Case& c : cases) {
        // Starting at -1 makes an output that was never written fail the comparison.
        int w = -1, h = -1;
        velk_fullscreen_choose(c.modes, c.w, c.h, 1920, 1080, &w, &h);
        EXPECT_EQ(w, c.expect_w) << c.w << "x" << c.h;
        EXPECT_EQ(h, c.expect_h) << c.w << "x" << c.h;
    }
}

TEST(DisplayModes, NoTwoEntriesAlikeAndAZeroEnd)
{
    const DisplayMode* modes = velk_display_modes();
    ASSERT_TRUE(modes);
    int n = 0;
    // An entry ends the list only when its three fields are all zero. Comparing with the entries
    // before n covers each pair once.
    for (; modes[n].width || modes[n].height || modes[n].bits; n++)
        for (int k = 0; k < n; k++)
            EXPECT_FALSE(modes[k].width == modes[n].width && modes[k].height == modes[n].height &&
                         modes[k].bits == modes[n].bits);
    EXPECT_EQ(modes, velk_display_modes());  // built once
}

TEST(MessageBox, WithoutADisplayItWritesAndReturns)
{
    // Stays set for the rest of the process, so later tests run with it too.
    setenv("CI", "true", 1);
    std::string longer(2000, 'x');
    testing::internal::CaptureStderr();
    velk_message_box("Problem starting Dirtvane", "%s", longer.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    // The formatted text is cut to 1023 characters; the title and the newline do not count towards
    // that limit.
    EXPECT_EQ(err, "Problem starting Dirtvane: " + std::string(1023, 'x') + "\n");
}

// One window per test. gtest calls TearDown before it destroys the members, so the window closes,
// and can still write its log, while the directory exists. TearDown also runs when SetUp fails,
// which is why it checks w for null.
struct OpenWindow : testing::Test {
    TempDir dir;
    VelkWindow* w = nullptr;
    void SetUp() override
    {
        setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
        w = velk_window_open("Dirtvane", 640, 480, 32, 0, 16, 0, 0);
        ASSERT_TRUE(w) << SDL_GetError();
    }
    void TearDown() override
    {
        if (w) velk_window_close(w);
    }
    std::string log() { return read_whole_file(dir.file("log.txt")); }
    // Drains whatever the window and SDL hold.
    void drain()
    {
        int code, pressed;
        // The codes are thrown away; what matters is that the queue ends up empty and that pending
        // window events have been handled.
        while (velk_event_next(w, &code, &pressed)) {
        }
    }
};

TEST_F(OpenWindow, GivesACompatibilityContextAndFrames)
{
    // The GL functions are looked up through SDL, so the test needs no GL library at link time.
    // The lookup needs the current context that opening the window has made.
    auto get_string = reinterpret_cast<const GLubyte* (*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
    auto get_integer = reinterpret_cast<void (*)(GLenum, GLint*)>(SDL_GL_GetProcAddress("glGetIntegerv"));
    ASSERT_TRUE(get_string && get_integer);
    ASSERT_TRUE(get_string(GL_VERSION));
    // Zero to begin with, because a context older than 3.2 does not know this query and leaves the
    // variable alone; such a context has no core profile and passes.
    GLint mask = 0;
    get_integer(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &mask);
    EXPECT_FALSE(mask & 1) << "core profile";  // 1 = core
    int depth = 0, red = 0, doubled = 0;
    SDL_GL_GetAttribute(SDL_GL_DEPTH_SIZE, &depth);
    SDL_GL_GetAttribute(SDL_GL_RED_SIZE, &red);
    SDL_GL_GetAttribute(SDL_GL_DOUBLEBUFFER, &doubled);
    EXPECT_GE(depth, 16);
    EXPECT_GE(red, 8);
    // The offscreen driver draws into an EGL pbuffer, which has one buffer only.
    if (strcmp(SDL_GetCurrentVideoDriver(), "offscreen") != 0) {
        EXPECT_EQ(doubled, 1);
    }

    for (int i = 0; i < 3; i++) {
        VelkFrame* f = velk_frame_begin(w);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->pixels, nullptr);
        EXPECT_EQ(f->pitch, 0);
        EXPECT_EQ(f->width, 640);
        EXPECT_EQ(f->height, 480);
        // The window mutex is held until the frame ends.
        EXPECT_FALSE(w->window_mutex.try_lock());
        EXPECT_EQ(velk_frame_end(w), 1);
    }
    // A successful try_lock takes the mutex, so it has to be given back before TearDown closes the
    // window.
    EXPECT_TRUE(w->window_mutex.try_lock());
    w->window_mutex.unlock();
    // The log is read while the window is still open, so these lines must reach the file as they
    // are written and not at shutdown.
    std::string text = log();
    EXPECT_NE(text.find("Creating window\n"), std::string::npos);
    EXPECT_NE(text.find("Creating OpenGL context\n"), std::string::npos);
    EXPECT_NE(text.find("threaded: [off]\n"), std::string::npos);
}

TEST_F(OpenWindow, HiddenOrSuspendedRefusesFrames)
{
    SDL_HideWindow(w->window);
    EXPECT_EQ(velk_frame_begin(w), nullptr);
    // Shown again first, so that the next refusal can come only from the suspended flag.
    SDL_ShowWindow(w->window);
    w->suspended = 1;
    EXPECT_EQ(velk_frame_begin(w), nullptr);
    EXPECT_TRUE(w->window_mutex.try_lock());  // refused frames leave the mutex free
    w->window_mutex.unlock();
    w->suspended = 0;
    VelkFrame* f = velk_frame_begin(w);
    ASSERT_TRUE(f);
    velk_frame_end(w);
}

TEST_F(OpenWindow, SwitchesToFullscreenAndBack)
{
    EXPECT_EQ(velk_window_set_mode(w, 0, 0, VELK_WINDOW_FULLSCREEN), 1);
    EXPECT_FALSE(w->flags & VELK_WF_FULLSCREEN);  // the switch happens in the window procedure
    // Handling the queued events is what carries out the switch; the call above only asked for it.
    drain();
    EXPECT_TRUE(w->flags & VELK_WF_FULLSCREEN);
    // SDL_WINDOW_FULLSCREEN_DESKTOP contains this bit, so the check passes for either kind of
    // fullscreen; the masked comparison after it tells them apart.
    EXPECT_TRUE(SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN);
    // At the desktop's own size the display mode is left as it is.
    EXPECT_EQ(SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN_DESKTOP, SDL_WINDOW_FULLSCREEN_DESKTOP);
    VelkFrame* f = velk_frame_begin(w);
    ASSERT_TRUE(f);
    velk_frame_end(w);

    velk_window_set_mode(w, 800, 600, 0);
    drain();
    EXPECT_FALSE(w->flags & VELK_WF_FULLSCREEN);
    EXPECT_FALSE(SDL_GetWindowFlags(w->window) & SDL_WINDOW_FULLSCREEN);
    // Leaving fullscreen must not leave the window suspended, or the frame below would be refused.
    EXPECT_EQ(w->suspended, 0);
    f = velk_frame_begin(w);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 800);
    EXPECT_EQ(f->height, 600);
    velk_frame_end(w);
}

// Reads the same clock that the event times are compared with, in whole milliseconds: 2 s and
// 345678 us give 2345. The LL keeps the product in 64 bits where long has only 32.
static long long now_ms()
{
    long s, us;
    velk_time(&s, &us);
    return s * 1000LL + us / 1000;
}

TEST_F(OpenWindow, KeyPushedThroughSdlArrivesWithItsCodeAndTime)
{
    drain();
    long long before = now_ms();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.keysym.sym = SDLK_a;
    e.key.windowID = SDL_GetWindowID(w->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    // The event is reused with a new scancode while sym still says SDLK_a, so the code expected
    // for the release can only come from the scancode.
    e.type = SDL_KEYUP;
    e.key.state = SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    SDL_PushEvent(&e);
    long long after = now_ms();

    int code = 0, pressed = 0;
    // Nothing is due before the push.
    EXPECT_FALSE(velk_event_next_before(w, &code, &pressed, (before - 1) / 1000, (before - 1) % 1000 * 1000));
    // The limit goes in as seconds and microseconds: 2345 ms becomes 2 s and 345000 us.
    ASSERT_TRUE(velk_event_next_before(w, &code, &pressed, after / 1000, after % 1000 * 1000));
    EXPECT_EQ(code, 0x101E);
    EXPECT_EQ(pressed, 1);
    // The release comes straight after the press: a plain letter key adds no character event,
    // since typed letters arrive as SDL_TEXTINPUT.
    ASSERT_TRUE(velk_event_next(w, &code, &pressed));
    EXPECT_EQ(code, 0x114D);
    EXPECT_EQ(pressed, 0);
}

TEST_F(OpenWindow, TypedCharactersAndControlKeys)
{
    drain();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_TEXTINPUT;
    strcpy(e.text.text, "a\xc3\xa9\xe2\x82\xac");  // a, e acute, euro sign (no code)
    SDL_PushEvent(&e);
    // SDL_Event is a union, so the text bytes would otherwise be read as key fields.
    SDL_zero(e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_C;
    e.key.keysym.sym = SDLK_c;
    // With Ctrl held no text input is sent here, so the character has to come from the key event:
    // C is the third letter and gives 3.
    e.key.keysym.mod = KMOD_LCTRL;
    SDL_PushEvent(&e);
    e.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    e.key.keysym.sym = SDLK_BACKSPACE;
    e.key.keysym.mod = 0;
    SDL_PushEvent(&e);
    // Delete types 127, which text fields and the editor take as "delete at the cursor".
    e.key.keysym.scancode = SDL_SCANCODE_DELETE;
    e.key.keysym.sym = SDLK_DELETE;
    SDL_PushEvent(&e);

    std::vector<int> codes;
    int code, pressed;
    while (velk_event_next(w, &code, &pressed)) codes.push_back(code);
    // Eight codes from four events: the text gives two, the euro sign none, and each key press
    // gives its key code followed by its character, such as 0x100E and then 8 for Backspace. The
    // order matters to whoever reads the queue.
    EXPECT_EQ(codes, (std::vector<int>{'a', 0xE9, 0x102E, 3, 0x100E, 8, 0x1153, 127}));
}

TEST_F(OpenWindow, CloseRequestIsAnEventAndTheWindowStays)
{
    drain();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_WINDOWEVENT;
    e.window.event = SDL_WINDOWEVENT_CLOSE;
    e.window.windowID = SDL_GetWindowID(w->window);
    SDL_PushEvent(&e);
    int code = 0, pressed = 0;
    ASSERT_TRUE(velk_event_next(w, &code, &pressed));
    EXPECT_EQ(code, 0xDEAD);
    EXPECT_EQ(pressed, 1);
    EXPECT_STREQ(velk_key_name(w, code), "Close");
    // With SDL's keyboard up, keys take the layout's names, including keys without a built-in one.
    EXPECT_STREQ(velk_key_name(w, 0x1038), "Left Alt");
    int alt = 0;
    // The lookup ignores case: the name reported as "Left Alt" is found as "left alt".
    ASSERT_TRUE(velk_key_code(w, &alt, "left alt"));
    EXPECT_EQ(alt, 0x1038);
    // A frame can still begin after the close request, so closing is left to the program that
    // reads the event.
    VelkFrame* f = velk_frame_begin(w);
    ASSERT_TRUE(f);
    velk_frame_end(w);
}

TEST_F(OpenWindow, MouseButtonsAndCursorAliases)
{
    drain();
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_RIGHT;
    e.button.state = SDL_PRESSED;
    SDL_PushEvent(&e);
    int code = 0, pressed = 0;
    ASSERT_TRUE(velk_event_next(w, &code, &pressed));
    EXPECT_EQ(code, 0x2002);
    int bound = 0;
    // The name must lead to the same code the button event delivered, or a control bound by name
    // would never match the press.
    ASSERT_TRUE(velk_key_code(w, &bound, "cursor-right"));
    EXPECT_EQ(bound, 0x2002);
    VelkAxis* x = velk_axis_open(w, "cursor-x");
    ASSERT_TRUE(x);
    // The value is not checked, as the pointer's place is unknown here; the exact position is
    // tested in the next test.
    velk_axis_read(x);
    velk_axis_close(x);
}

TEST_F(OpenWindow, CursorCountsFromTheWindowsCornerWhereverTheWindowStands)
{
    // A window away from the desktop's corner, the mouse moved into it through SDL. A driver
    // without a desktop-wide pointer query gives the position from the window's corner
    // already; taking the window's place off it again would put the mouse elsewhere.
    SDL_SetWindowPosition(w->window, 200, 120);
    drain();
    VelkAxis* x = velk_axis_open(w, "cursor-x");
    VelkAxis* y = velk_axis_open(w, "cursor-y");
    ASSERT_TRUE(x && y);
    // Two points far apart, both inside 640x480, so a fixed offset or a stuck value cannot pass
    // twice.
    for (auto [px, py] : {std::pair{30, 40}, std::pair{600, 470}}) {
        SDL_WarpMouseInWindow(w->window, px, py);
        drain();
        // Taking off the window's place a second time would turn 30 into 30 - 200 = -170.
        EXPECT_EQ(velk_axis_read(x), px);
        EXPECT_EQ(velk_axis_read(y), py);
    }
    velk_axis_close(x);
    velk_axis_close(y);
}

TEST(WindowOptions, ThreadedIsReadAndTheGameThreadPumps)
{
    TempDir dir;
    setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
    // Has to be set before the window opens. It is not unset afterwards, so windows opened later
    // in this process would find it too.
    setenv("VELK_OPTIONS", "[threaded:yes]", 1);
    VelkWindow* w = velk_window_open("Dirtvane", 320, 240, 32, 0, 16, 0, 0);
    ASSERT_TRUE(w);
    // Asking for threading is recorded in bit 2 of the options, yet the window's own threaded flag
    // stays clear.
    EXPECT_FALSE(w->flags & VELK_WF_THREADED);
    EXPECT_EQ(w->options & 2, 2);
    // Closed before the log is read, because closing writes the shutdown line looked for below.
    velk_window_close(w);
    std::string text = read_whole_file(dir.file("log.txt"));
    EXPECT_NE(text.find("threaded: [on]\n"), std::string::npos);
    EXPECT_NE(text.find("events are pumped by the game thread"), std::string::npos);
    EXPECT_NE(text.find("Window shutdown complete\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(WindowFit, WindowedSizesStayInsideTheUsableArea)
{
    struct Case {
        const char* what;
        int usable_w, usable_h, border_w, border_h, w, h;
        int expect_w, expect_h;
    };
    // The limit is the usable area less the border: 720 - 40 = 680 high, while 1280 - 10 leaves
    // 1024 wide untouched. A usable area of 0 sets no limit. Results never drop below 1, even
    // where the border leaves 100 - 400 = -300.
    const Case cases[] = {
        {"fits", 1920, 1050, 10, 40, 1024, 768, 1024, 768},
        {"1024x768 on a 1280x720 screen", 1280, 720, 0, 0, 1024, 768, 1024, 720},
        {"the frame counts", 1280, 720, 10, 40, 1024, 768, 1024, 680},
        {"too wide and too tall", 800, 600, 0, 0, 4000, 3000, 800, 600},
        {"usable area unknown", 0, 0, 0, 0, 4000, 3000, 4000, 3000},
        {"zero and negative sizes", 1280, 720, 0, 0, 0, -5, 1, 1},
        {"a frame larger than the screen", 100, 100, 400, 400, 300, 300, 1, 1},
    };
    for (const Case& c : cases) {
        int w = c.w, h = c.h;
        velk_window_fit(c.usable_w, c.usable_h, c.border_w, c.border_h, &w, &h);
        EXPECT_EQ(w, c.expect_w) << c.what;
        EXPECT_EQ(h, c.expect_h) << c.what;
    }
}

// A window-manager event as SDL passes on from the X server, carrying its event time.
void push_x_event(int type, unsigned long x_time)
{
    SDL_SysWMmsg msg;
    SDL_zero(msg);
    SDL_VERSION(&msg.version);
    msg.subsystem = SDL_SYSWM_X11;
    msg.msg.x11.event.type = type;
    // Key and button events keep their time in different members of the X event union, so the one
    // matching the type is filled.
    if (type == KeyPress || type == KeyRelease) msg.msg.x11.event.xkey.time = x_time;
    else msg.msg.x11.event.xbutton.time = x_time;
    SDL_Event e;
    SDL_zero(e);
    e.type = SDL_SYSWMEVENT;
    e.syswm.msg = &msg;  // SDL keeps a copy of the message with the queued event
    // A failed ASSERT returns from this helper only; the calling test records the failure and
    // carries on.
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// Pushes the Up key pressed or released, without a time. A test that wants the X server's time on
// it calls push_x_event just before, so that the two stand next to each other in SDL's queue.
void push_key(VelkWindow* w, int down)
{
    SDL_Event e;
    SDL_zero(e);
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = SDL_SCANCODE_UP;
    e.key.windowID = SDL_GetWindowID(w->window);
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// Time of the newest event in the ring, which is left in place. With head 5 and count 3 the newest
// is in slot 7, and the modulo wraps past the end. At least one event must be queued, so call it
// after a pump and before reading events.
long long last_event_ms(VelkWindow* w)
{
    const EventQueue& q = w->queue;
    uint32_t at = (q.head + q.count - 1) % VELK_QUEUE_SIZE;
    return static_cast<long long>(q.seconds[at]) * 1000 + q.microseconds[at] / 1000;
}

TEST_F(OpenWindow, KeyEventsKeepTheXServersSpacingHoweverLateTheyAreRead)
{
    drain();
    // A 30 ms tap whose release is read a frame later than its press.
    push_x_event(KeyPress, 500000);
    push_key(w, 1);
    // Pumped now, apart from the release, so that the two events are read at least 120 ms apart.
    velk_window_pump(w);
    long long press = last_event_ms(w);
    SDL_Delay(120);
    push_x_event(KeyRelease, 500030);
    push_key(w, 0);
    velk_window_pump(w);
    long long release = last_event_ms(w);
    // The X times differ by 500030 - 500000 = 30 ms; stamps taken at reading would differ by 120
    // or more.
    EXPECT_EQ(release - press, 30);

    // Without a window-manager event, the time it was read.
    SDL_Delay(50);
    long long before = now_ms();
    push_key(w, 1);
    velk_window_pump(w);
    // A time left over from the earlier X event would lie before the moment noted above.
    EXPECT_GE(last_event_ms(w), before);

    // A window-manager event of another kind does not lend its time.
    push_x_event(ButtonPress, 400000);
    before = now_ms();
    push_key(w, 0);
    velk_window_pump(w);
    // The button's time is 100 s older than the key times, so borrowing it would put this event
    // far before the moment noted.
    EXPECT_GE(last_event_ms(w), before);
    drain();
}

}  // namespace
