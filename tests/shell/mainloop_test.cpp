// The main loop: how far a frame advances, which tick an input event falls in, the
// control table (clutch ramp, sticky sit/dab, axis values and capture) and the view modes.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "platform/device.h"
#include "platform/input.h"
#include "platform/window.h"
#include "race/client.h"
#include "race/race.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "temp_dir.h"
#include "terrain/gates.h"
#include "terrain/track.h"

namespace {

// Checks the main loop in two ways: its pure helpers are called directly with tables of inputs,
// and whole frames are run through mainloop_frame on a fake clock. For the frames, LoopFixture
// sets up a window, physics and a bike, events are pushed with chosen time stamps, and the effects
// are read from globals such as g_loop, g_menu_page and g_tick. Because those globals outlive a
// test, the fixture sets the common ones anew and tests put back most of what they change
// themselves.
constexpr double TICK = 1.0 / 128;

TEST(MainLoopTime, AdvanceTable)
{
    struct Case {
        const char* what;
        double elapsed;
        float lock_fps;
        int warp;
        double advance, sleep;
        int look_again;
    };
    // Without a lock the advance is the elapsed time, capped at 0.125 s or 16 ticks; below one
    // tick it is zero, and look_again asks for another reading after the sleep. A locked rate
    // fixes the advance at 1/fps whatever the elapsed time, so 0.03 s at 10 a second gives 0.1 and
    // sleeps the missing 0.07.
    const Case cases[] = {
        {"a frame of 30 a second", 1.0 / 30, 0, 0, 1.0 / 30, 0, 0},
        {"exactly one tick", TICK, 0, 0, TICK, 0, 0},
        {"a 2 s stall is capped", 2.0, 0, 0, 0.125, 0, 0},
        {"500 a second waits for the tick", 0.002, 0, 0, 0, TICK - 0.002, 1},
        {"locked at 10, quicker: sleeps the rest", 0.03, 10, 0, 0.1, 0.07, 0},
        {"locked at 10, slower: no sleep, still 0.1", 0.3, 10, 0, 0.1, 0, 0},
        {"locked at 4 passes the cap", 0.01, 4, 0, 0.25, 0.24, 0},
        {"warp", 0.001, 0, 1, 100 * TICK, 0, 0},
        {"locked rate wins over warp", 0.5, 16, 1, 1.0 / 16, 0, 0},
    };
    for (const Case& c : cases) {
        TimeAdvance t = time_advance_offline(c.elapsed, TICK, c.lock_fps, c.warp);
        EXPECT_NEAR(t.advance, c.advance, 1e-9) << c.what;
        EXPECT_NEAR(t.sleep, c.sleep, 1e-9) << c.what;
        EXPECT_EQ(t.look_again, c.look_again) << c.what;
    }
}

TEST(MainLoopTime, OnlinePaceFollowsTheServer)
{
    struct Case {
        const char* what;
        int ahead;  // server tick - local tick
        int dropped;
        double factor;
    };
    // The aim is a server one tick ahead, which gives factor 1. Before the drop the pace rises by
    // 3 over 128 ticks: 50 ahead is 49 too many, so 1 + 3 * 49 / 128, about 2.15. After the drop
    // the gain is at most an eighth, reached 16 ticks past the aim. A local clock that leads slows
    // down, to no less than half speed in these cases.
    const Case cases[] = {
        {"level", 1, 0, 1.0},
        {"129 behind before the drop", 129, 0, 4.0},
        {"far behind before the drop", 1000, 0, 4.0},
        {"50 behind before the drop", 50, 0, 1 + 3 * 49.0 / 128},
        {"17 behind after the drop", 17, 1, 1.125},
        {"9 behind after the drop", 9, 1, 1 + 0.125 * 8 * 8.0 / 128},
        {"far behind after the drop", 500, 1, 1.125},
        {"127 ahead", -127, 0, 0.5},
        {"one ahead", -1, 1, 0.5 + 0.5 * (1 - 2.0 / 128)},
    };
    for (const Case& c : cases) {
        // Only the order of tick and drop matters for picking the branch: 4000 lies before tick
        // 5000, so the drop has happened, and 6000 is still to come.
        int tick = 5000, drop = c.dropped ? 4000 : 6000;
        EXPECT_NEAR(time_advance_online_factor(tick + c.ahead, tick, drop, TICK), c.factor, 1e-5) << c.what;
    }
}

TEST(MainLoopTime, HistogramBins)
{
    // Bins double in width: bin 0 is below one tick, bin 1 starts at 1, bin 2 at 2, and so on. 63
    // ticks lie in 32 to 63, bin 6, and 64 opens bin 7.
    EXPECT_EQ(frame_histogram_bin(0.5 * TICK, TICK), 0);
    EXPECT_EQ(frame_histogram_bin(TICK, TICK), 1);
    EXPECT_EQ(frame_histogram_bin(3 * TICK, TICK), 2);
    EXPECT_EQ(frame_histogram_bin(63 * TICK, TICK), 6);
    EXPECT_EQ(frame_histogram_bin(64 * TICK, TICK), 7);
}

TEST(MainLoopViews, RulesAndTheTabCycle)
{
    struct Rule {
        int mode, track, local, bike, expect;
    };
    // With no track the title is the only view. The trackside view gives way to the rider view for
    // a local rider but stays when watching another, and the rider view needs a bike, otherwise it
    // falls back to trackside.
    const Rule rules[] = {
        {VIEW_TITLE, 1, 0, 1, VIEW_RIDER},   {VIEW_TRACKSIDE, 1, 1, 1, VIEW_RIDER}, {VIEW_ORBIT, 1, 1, 1, VIEW_ORBIT},
        {VIEW_EDITOR, 1, 1, 1, VIEW_EDITOR}, {VIEW_RIDER, 1, 0, 0, VIEW_TRACKSIDE}, {VIEW_RIDER, 0, 1, 1, VIEW_TITLE},
        {VIEW_TRACKSIDE, 1, 0, 1, VIEW_TRACKSIDE},
    };
    for (const Rule& r : rules)
        EXPECT_EQ(view_mode_rules(r.mode, r.track, r.local, r.bike), r.expect) << r.mode << r.track << r.local << r.bike;

    // Tab presses with the rules applied before each frame, from the rider view.
    struct Cycle {
        const char* what;
        int local, editor;
        std::vector<int> modes;
    };
    const Cycle cycles[] = {
        {"riding", 1, 0, {VIEW_ORBIT, VIEW_RIDER, VIEW_ORBIT, VIEW_RIDER}},
        {"watching another", 0, 0, {VIEW_ORBIT, VIEW_TRACKSIDE, VIEW_RIDER, VIEW_ORBIT}},
        {"with the editor", 1, 1, {VIEW_EDITOR, VIEW_ORBIT, VIEW_RIDER, VIEW_EDITOR}},
        {"watching another with the editor", 0, 1, {VIEW_EDITOR, VIEW_ORBIT, VIEW_TRACKSIDE, VIEW_RIDER}},
    };
    for (const Cycle& c : cycles) {
        int mode = VIEW_RIDER;
        for (int expect : c.modes) {
            // view_mode_tab isn't told whether the rider is local. The rules applied after it turn
            // trackside into rider for a local one, which is why riding alternates between two
            // views while watching another goes through three.
            mode = view_mode_rules(view_mode_tab(mode, c.editor), 1, c.local, 1);
            EXPECT_EQ(mode, expect) << c.what;
        }
    }
}

TEST(MainLoopControls, ClutchDisengagesAtOnceAndEngagesOverAQuarterSecond)
{
    // The result is how far the clutch is engaged, 1 being fully in. The lever reaches fully out
    // at 7/8 of its travel, so 7/16 is half way and gives 0.5.
    EXPECT_EQ(control_clutch(7.0f / 8, 1.0f, TICK), 0.0f);
    EXPECT_EQ(control_clutch(1.0f, 1.0f, TICK), 0.0f);
    EXPECT_NEAR(control_clutch(7.0f / 16, 1.0f, TICK), 0.5f, 1e-6);
    // Released from fully out: count the ticks until it is fully in.
    float c = 0;
    int ticks = 0;
    // The bound of 1000 ends the loop if the ramp ever stalls. A quarter second is 32 ticks, and
    // the check below leaves room for one more from rounding.
    while (c < 1.0f && ticks < 1000) {
        c = std::min(control_clutch(0.0f, c, TICK), 1.0f);
        ticks++;
    }
    EXPECT_GE(ticks * TICK, 0.25 - 1e-9);
    EXPECT_LE(ticks * TICK, 0.25 + TICK);
}

TEST(MainLoopControls, ShiftThresholdsAndAxisValues)
{
    // The threshold itself does not shift: the input has to go beyond one half in either
    // direction.
    EXPECT_EQ(control_shift(0.6f), 1);
    EXPECT_EQ(control_shift(0.5f), 0);
    EXPECT_EQ(control_shift(-0.6f), -1);
    // The range a capture stores for a stick pushed negative: a sixteenth of dead zone at
    // rest and a sixteenth of full travel at the end.
    float lo = -0.0625f, hi = -0.9375f;
    // Readings are divided by 32768 before the range applies. -1500 is about -0.046, inside the
    // dead zone that ends at -0.0625, so it gives 0; -32000 is about -0.98, beyond hi, and is held
    // at 1.
    EXPECT_EQ(control_axis_value(0, lo, hi), 0.0f);
    EXPECT_EQ(control_axis_value(-1500, lo, hi), 0.0f);
    EXPECT_EQ(control_axis_value(-32000, lo, hi), 1.0f);
    EXPECT_NEAR(control_axis_value(static_cast<int>(-0.5 * 32768), lo, hi), (0.5 - 0.0625) / 0.875, 1e-5);
    EXPECT_EQ(control_axis_value(20000, lo, hi), 0.0f);  // the other way
    // A range of no width is no division by zero.
    float v = control_axis_value(100, 0.5f, 0.5f);
    EXPECT_TRUE(v == 0.0f || v == 1.0f);
}

TEST(MainLoopControls, StickySitDabTogglesOnEachRise)
{
    // The toggle and its last input are globals, so they are cleared first; otherwise the outcome
    // would depend on earlier calls.
    g_sticky_dab_on = 0;
    g_sticky_dab_last = 0;
    // The state flips when the input rises past about one half, not while it is held. The 1 at
    // index 1 switches it on, 0.4 is too low to count, 0.6 at index 5 switches it off, and the 1
    // at index 7 switches it on again.
    const float in[] = {0, 1, 1, 0, 0.4f, 0.6f, 0.2f, 1};
    const float out[] = {0, 1, 1, 1, 1, 0, 0, 1};
    for (size_t i = 0; i < sizeof in / sizeof in[0]; i++) EXPECT_EQ(control_sit_dab(in[i], 1), out[i]) << i;
    // With sticky mode off the input passes through unchanged, including partial values.
    EXPECT_EQ(control_sit_dab(0.3f, 0), 0.3f);
}

TEST(MainLoopControls, TableSumsIntoTheNineAxes)
{
    // The extra entry is the terminator with a null binding. It is copied along with the defaults,
    // because the loop below stops on it.
    ControlDefault table[CONTROL_ENTRIES + 1];
    std::memcpy(table, g_control_defaults, sizeof table);
    for (ControlDefault* c = table; c->binding; c++) c->value = 1;
    ControlAxes a;
    control_axes_sum(table, &a);
    // Opposite bindings cancel; single ones give their sign.
    EXPECT_EQ(a.v[AXIS_STEER], 0);
    EXPECT_EQ(a.v[AXIS_SHIFT], 0);
    EXPECT_EQ(a.v[AXIS_LEAN], 0);
    for (int axis : {AXIS_THROTTLE, AXIS_FRONT_BRAKE, AXIS_REAR_BRAKE, AXIS_CLUTCH, AXIS_SIT_DAB, AXIS_BACK_UP})
        EXPECT_EQ(a.v[axis], 1) << axis;
    // With both steer entries at 1 the sum is -1 + 1 = 0; taking out the negative one leaves +1.
    // The lean pair works the same way.
    table[1].value = 0;   // only "Left"
    table[10].value = 0;  // only "Lean Backward"
    control_axes_sum(table, &a);
    EXPECT_EQ(a.v[AXIS_STEER], 1);
    EXPECT_EQ(a.v[AXIS_LEAN], 1);
}

// ---------------------------------------------------------------- the loop itself

double s_fake_now = 0;
double fake_clock()
{
    return s_fake_now;
}
// Sleeping moves the fake clock on, so code that sleeps and then reads the time again sees it pass
// without the test waiting.
void fake_sleep(double seconds)
{
    s_fake_now += seconds;
}

// A window, a physics world and one bike of the local rider on a track name (no terrain).
struct LoopFixture {
    TempDir tmp;
    Bike* bike = nullptr;
    LoopFixture()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        // The data folders have just changed in the environment, so this reset comes after the two
        // setenv calls and before anything is loaded.
        fs_reset();
        g_window = velk_window_open("loop test", 64, 64, 24, 0, 16, 0, 0);
        // The physics world has to exist before the bike is made in it; the destructor takes them
        // down in the opposite order.
        startup_physics_open();
        bike = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        g_bikes[0] = bike;
        g_rider_kind[0] = RIDER_LOCAL;
        g_view_slot = 0;
        g_track_dir = "fixture";
        g_menu_page = -1;
        std::memcpy(g_loop.controls, g_control_defaults, sizeof g_loop.controls);
        g_loop.paused = 1;  // the controls apply; the world stands still
        g_loop.show_paused = 0;
        g_loop.show_hud = 1;
        g_loop.view_mode = VIEW_RIDER;
        g_quit = 0;
        mainloop_set_clock(fake_clock, fake_sleep);
        // Both shift keys are unbound first and then only the upshift gets a code, so a pushed
        // event can shift up but not down.
        for (KeyBinding* b : {&g_cfg_upshift_key, &g_cfg_downshift_key}) b->key_code = -1;
        g_cfg_upshift_key.key_code = UPSHIFT;
    }
    ~LoopFixture()
    {
        mainloop_set_clock(nullptr, nullptr);
        // The slot is emptied before the bike is destroyed, so the global never points at a freed
        // bike.
        g_bikes[0] = nullptr;
        if (bike) bike_destroy(bike);
        g_track_dir = nullptr;
        startup_physics_close();
        velk_window_close(g_window);
        g_window = nullptr;
        fs_reset();
    }
    static constexpr int UPSHIFT = VELK_KEY_BASE + 0x148;
    // One frame from clock t0 to t1.
    void frame(double t0, double t1)
    {
        // Simulated time starts from zero, so after the call g_loop.simulated is exactly what this
        // one frame advanced. A test that needs the remainder to carry over between frames has to
        // set the clock itself.
        g_loop.last_frame = t0;
        g_loop.simulated = g_loop.target = 0;
        s_fake_now = t1;
        mainloop_frame();
    }
    static void push(double t, int code, int pressed)
    {
        // Events carry whole seconds and microseconds separately: 100.020 becomes 100 and 20000.
        long s = static_cast<long>(std::floor(t));
        velk_event_push(g_window, code, pressed, s, std::lround((t - s) * 1e6));
    }
};

TEST(MainLoopTicks, EventsFallInTheTickTheirTimeIsDueIn)
{
    LoopFixture f;
    ASSERT_TRUE(g_window && f.bike) << "needs the offscreen window and the built bikes";
    // A frame of 16 ticks from t = 100: tick k runs at 100 + k/128 and takes the events
    // stamped at or before that; the last tick takes all the rest.
    struct Case {
        const char* what;
        double press, release;
        int gear;
    };
    // Tick 2 runs at 100.015625, tick 3 at 100.0234 and tick 4 at 100.03125. A press at 100.020
    // therefore falls in tick 3; a release at 100.022 joins it there and the shift is lost, while
    // one at 100.024 waits for tick 4 and the gear changes.
    const Case cases[] = {
        {"a 30 ms tap spans ticks", 100.020, 100.050, 1},
        {"press in tick 3, release in tick 4", 100.020, 100.024, 1},
        {"press and release in tick 3 cancel", 100.017, 100.022, 0},
        {"stamped after the frame: both in the last tick", 100.130, 100.140, 0},
        {"a press older than the frame runs in the first tick", 99.900, 100.010, 1},
        {"a whole tap older than the first tick cancels", 99.900, 100.005, 0},
    };
    for (const Case& c : cases) {
        // Gear, shift input and control values are put back to neutral, so that a case does not
        // start from what the one before left behind.
        bike_set_gear(f.bike, 0);
        bike_shift(f.bike, 0);
        for (ControlDefault* e = g_loop.controls; e->binding; e++) e->value = 0;
        LoopFixture::push(c.press, LoopFixture::UPSHIFT, 1);
        LoopFixture::push(c.release, LoopFixture::UPSHIFT, 0);
        f.frame(100.0, 100.125);
        EXPECT_EQ(bike_get_gear(f.bike), c.gear) << c.what;
        EXPECT_NEAR(g_loop.simulated, 0.125, 1e-9) << c.what;
    }
}

TEST(MainLoopTicks, FramesRunWholeTicksAndKeepTheRest)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    // 30 frames a second: each frame runs 4 or 5 ticks, 128 in a second.
    g_loop.last_frame = 10;
    g_loop.simulated = g_loop.target = 0;
    int total = 0;
    for (int i = 1; i <= 30; i++) {
        double before = g_loop.simulated;
        // Each time is worked out from i instead of being added up, so rounding errors do not
        // build up and cost the last tick.
        s_fake_now = 10 + i / 30.0;
        mainloop_frame();
        int ticks = static_cast<int>(std::lround((g_loop.simulated - before) / TICK));
        EXPECT_TRUE(ticks == 4 || ticks == 5) << i << ": " << ticks;
        total += ticks;
    }
    EXPECT_EQ(total, 128);
    // A 2 s stall: 16 ticks, and the clock keeps the stall's advance only.
    double now_before = g_now;
    double simulated = g_loop.simulated;
    s_fake_now += 2.0;
    mainloop_frame();
    EXPECT_NEAR(g_loop.simulated - simulated, 0.125, 1e-9);
    EXPECT_NEAR(g_now - now_before, 0.125, 1e-9);
}

TEST(MainLoopTicks, EscOpensTheMenuAndHoldsTheOwnRace)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    g_loop.paused = 0;
    g_cfg_throttle_key.key_code = VELK_KEY_BASE + 0x2D;
    g_key_esc = VELK_KEY_BASE + 0x01;
    int tick = g_tick;
    f.frame(50.0, 50.125);
    EXPECT_EQ(g_tick, tick + 16);  // racing offline: one race tick per tick
    LoopFixture::push(50.126, g_key_esc, 1);
    LoopFixture::push(50.127, g_key_esc, 0);
    tick = g_tick;
    // The first tick of this frame is due at about 50.133, so both the press and the release of
    // Esc fall in it and the menu opens at the start of the frame.
    f.frame(50.125, 50.25);
    EXPECT_EQ(g_menu_page, 0);
    // The tick that took the Esc still ran; the rest stood still under the menu.
    EXPECT_LE(g_tick - tick, 1);
    g_menu_page = -1;
}

TEST(MainLoopTicks, CloseRequestEndsTheLoop)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    LoopFixture::push(20.01, VELK_CLOSE, 1);
    g_loop.last_frame = 20.0;
    s_fake_now = 20.125;
    // A return of 0 tells the caller to stop looping, and g_quit records the same request.
    EXPECT_EQ(mainloop_frame(), 0);
    EXPECT_EQ(g_quit, 1);
    g_quit = 0;
}

// A device whose axis readings the test sets.
int s_readings[2];
int fake_read(VelkDevice*, int axis)
{
    return s_readings[axis];
}

TEST(MainLoopCapture, TheAxisPushedFurthestBecomesTheBinding)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    // The axis objects made below point at this device, and its count of open axes starts at 2 to
    // match them.
    static VelkDevice pad = {};
    pad.name = "Pad";
    pad.axis_count = 2;
    pad.read = fake_read;
    pad.open_axes = 2;
    // The window's axis names, in the order the controls page opened the capture axes.
    g_window->axis_building.count = 0;
    dyn_push(g_window->axis_building, static_cast<const char*>("Pad axis 0"));
    dyn_push(g_window->axis_building, static_cast<const char*>("Pad axis 1"));
    dyn_push(g_window->axis_building, static_cast<const char*>(nullptr));
    g_window->axis_names = g_window->axis_building.items;
    for (int i = 0; i < 2; i++) {
        // Each axis is allocated with malloc because ownership moves on: the one that wins ends up
        // in the binding and is freed by this test, and the other is closed by the loop.
        VelkAxis* a = static_cast<VelkAxis*>(malloc(sizeof(VelkAxis)));
        *a = VelkAxis{&pad, i};
        dyn_push(g_capture_axes, a);
    }
    KeyBinding* b = &g_cfg_clutch_key;
    b->key_name = "z";
    g_capture_binding = b;
    g_menu_page = 10;
    g_rider_kind[0] = RIDER_ROBOT;  // the race runs on under the controls page

    // 9000 is about 0.27 of full travel and -12000 about 0.37, so neither passes half and the
    // capture keeps waiting.
    s_readings[0] = 9000;  // pushed, but not past half its travel
    s_readings[1] = -12000;
    f.frame(30.0, 30.0 + TICK);
    EXPECT_EQ(g_capture_binding, b) << "nothing past half yet";

    s_readings[1] = static_cast<int>(-0.8 * 32768);
    f.frame(30.0 + TICK, 30.0 + 2 * TICK);
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_EQ(b->key_name, nullptr);
    ASSERT_NE(b->axis_name, nullptr);
    EXPECT_STREQ(b->axis_name, "Pad axis 1");
    ASSERT_NE(b->axis, nullptr);
    EXPECT_EQ(b->axis->index, 1);
    // The range takes the sign of the push, so a negative push stores negative ends: 1/16 for the
    // dead zone and 15/16 for full travel.
    EXPECT_FLOAT_EQ(b->lo, -0.0625f);
    EXPECT_FLOAT_EQ(b->hi, -0.9375f);
    EXPECT_EQ(g_capture_axes.count, 0u);
    EXPECT_EQ(pad.open_axes, 1);  // the other capture axis was closed
    // The binding is a global, so the freed axis and its name are cleared and the key and range
    // set again before other tests use it.
    free(b->axis);
    b->axis = nullptr;
    b->axis_name = nullptr;
    b->key_name = "z";
    b->lo = 0;
    b->hi = 1;
    g_window->axis_building.count = 0;
    dyn_push(g_window->axis_building, static_cast<const char*>(nullptr));
    g_window->axis_names = g_window->axis_building.items;
    g_menu_page = -1;
}

TEST(MainLoopCapture, AKeyPressBecomesTheBindingAndEscCancels)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    g_key_esc = VELK_KEY_BASE + 0x01;
    KeyBinding* b = &g_cfg_back_up_key;
    const char* old_name = b->key_name;
    g_capture_binding = b;
    g_menu_page = 10;
    LoopFixture::push(40.001, 'q', 1);  // a typed character has no name: the capture waits
    LoopFixture::push(40.002, g_key_esc, 1);
    f.frame(40.0, 40.125);
    EXPECT_EQ(g_capture_binding, nullptr);
    // This compares pointers, not text: a cancelled capture has to leave the very same name in
    // place.
    EXPECT_EQ(b->key_name, old_name);
    EXPECT_EQ(g_menu_page, 10) << "the Esc that ended the capture does not close the page";

    g_capture_binding = b;
    LoopFixture::push(40.130, VELK_KEY_BASE + 0x10, 1);  // Q
    f.frame(40.125, 40.25);
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_EQ(b->key_code, VELK_KEY_BASE + 0x10);
    ASSERT_NE(b->key_name, nullptr);
    int code = 0;
    // The stored name has to translate back to the same code, since the name alone must be enough
    // to find the key again.
    EXPECT_TRUE(velk_key_code(g_window, &code, b->key_name));
    EXPECT_EQ(code, VELK_KEY_BASE + 0x10);
    b->key_name = old_name;
    g_menu_page = -1;
}

TEST(MainLoopWarp, RestartOnlyOnceTheLeaderHasFinished)
{
    LoopFixture f;
    ASSERT_TRUE(g_window);
    g_loop.warp = 1;
    g_loop.paused = 1;
    g_finish_lap = 1;
    g_firstlap_len = 10;
    // The first entry differs from its neighbours, so a turn of the line-up shows up as a change
    // in entry 0.
    for (int& code : g_lineup) code = LINEUP_DEMO;
    g_lineup[0] = LINEUP_ROBOT;
    g_lineup[RACE_SLOTS - 1] = LINEUP_LOCAL;
    struct Case {
        const char* what;
        int results, normal_lap, gates;
        int restarts;
    };
    // The first lap has 10 gates and the race ends after lap 1, so 9 gates is one short and 10 is
    // just enough. The restarting case comes last because it changes the line-up and the bikes.
    const Case cases[] = {
        {"no results yet", 0, 5, 0, 0},
        {"a track without a normal lap", 1, 0, 12, 0},
        {"first lap not done", 1, 5, 9, 0},
        {"one lap done", 1, 5, 10, 1},
    };
    for (const Case& c : cases) {
        g_normallap_len = c.normal_lap;
        g_results_count = c.results;
        g_results[0] = RaceResult{0, c.gates, 100};
        int before = g_lineup[0];
        g_loop.last_frame = 1;
        s_fake_now = 1.5;
        mainloop_frame();
        // A restart turns the line-up one place: entry i moves to i + 1.
        EXPECT_EQ(g_lineup[0] != before, c.restarts == 1) << c.what;
        if (c.restarts) {
            EXPECT_EQ(g_lineup[1], before) << c.what;
        }
        // The fixture destroys the bike it holds, so it has to hold the current one and not one
        // the restart replaced.
        f.bike = g_bikes[0];  // a restart makes the bikes anew
    }
    g_loop.warp = 0;
    g_results_count = 0;
    g_firstlap_len = g_normallap_len = 0;
    g_finish_lap = 1000000;
}

}  // namespace
