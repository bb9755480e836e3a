// The console: every command's messages, results and effects, chat with its flood
// guard offline and online, the history and scrolling of the line, the track
// information file and the naming of a recorded demo.
#include "shell/console.h"
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/world.h"
#include "gl_context.h"
#include "menu_fixture.h"
#include "race/demo.h"
#include "race/setup.h"
#include "shell/camera.h"
#include "shell/hud.h"
#include "shell/sound.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/track.h"

namespace {

// Runs console lines and checks three things for each: the result, the messages printed, and the
// globals or files changed. Most tests go through run(), which executes a line and gathers what it
// added to the message log; the history test presses keys instead, so that editing and Enter are
// covered too. The state is global, so SetUp puts the shared parts at known values and TearDown
// undoes what a test may have left. Commands that act on the watched bike first need ride(), and
// those tests are skipped where no GL context can be made.
struct Console : testing::Test {
    MenuGameData data;
    void SetUp() override
    {
        menu_state_reset();
        msglog_clear();
        g_now = 100;
        // Far enough back that the first chat line of a test is never held off by the flood guard,
        // whatever an earlier test sent.
        g_last_chat_time = -1e9;
        g_view_slot = 0;
    }
    void TearDown() override
    {
        // Bikes go before the physics is closed. The close also runs after tests that never opened
        // it.
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) {
                bike_destroy(g_bikes[s]);
                g_bikes[s] = nullptr;
            }
        startup_physics_close();
        g_track_dir = nullptr;
        // The demo naming test leaves a pointer here that is no real stream, so it must not
        // outlive that test.
        g_demo_out = nullptr;
        g_time_trial = 0;
    }
    // Runs a line; the result and every message it printed.
    struct Run {
        int result;
        std::vector<std::string> messages;
    };
    Run run(const std::string& line)
    {
        const int head = g_msglog_head;
        Run r{console_execute(line.c_str()), {}};
        for (int i = head; i != g_msglog_head; i = (i + 1) % MSGLOG_LINES) r.messages.push_back(g_msglog_lines[i]);
        return r;
    }
    // Puts a bike in slot 0, the slot SetUp makes the watched one. Returns null before opening the
    // physics when there is no GL context; callers must check for that and skip.
    Bike* ride(const char* model, int kind)
    {
        if (!gl) gl = std::make_unique<TestGlContext>();
        if (!gl->ok()) return nullptr;
        startup_physics_open();
        g_bikes[0] = bike_create(model, 0, "7", nullptr, nullptr, nullptr, nullptr);
        g_rider_kind[0] = kind;
        return g_bikes[0];
    }
    // Made by the first ride(), so tests without a bike need no GL. As a member it lives past
    // TearDown, where the bikes are destroyed.
    std::unique_ptr<TestGlContext> gl;
};

using Msgs = std::vector<std::string>;

TEST_F(Console, CommandsWithoutAWatchedBike)
{
    // The look-ahead and the flags start away from the values checked after the loop, except the
    // spy flag, which is toggled twice and must come back to 0.
    g_billboard_lookahead = 8;
    g_spy = 0;
    g_keycam_enabled = 0;
    g_draw_render_stats = 0;
    g_force_reload = 0;
    // The cases run in order and build on each other: "/bbopt many" reports the 5 set just before
    // it. Result 1 means the line was taken as a command, even if it then failed or printed its
    // usage; 0 means it was not. With no bike in the watched slot, "/pipe" and "/camangle" give 0
    // although their arguments are good.
    struct Case {
        const char* line;
        int result;
        Msgs messages;
    } cases[] = {
        {"/savetrackinfo", 1, {}},  // no track: nothing written, nothing said
        {"/savetrackinfo now", 0, {}},
        {"/renderstats", 1, {}},
        {"/togglespy", 1, {"Spy mode ON"}},
        {"\\togglespy", 1, {"Spy mode OFF"}},
        {"/bbopt 5", 1, {"Billboard optimization window is now 5"}},
        {"/bbopt many", 1, {"Billboard optimization window is now 5"}},
        {"/pipe 1 2 3 4 5", 0, {}},
        {"/camangle 10 20", 0, {}},
        {"/fov 90", 1, {"fov set"}},
        {"/fovx", 1, {"Usage: fov <degrees>"}},
        {"/fov 500", 1, {"fov set"}},
        {"/forcereload", 1, {"Track will be reloaded on next restart"}},
        {"/readsetup nothere", 1, {"Error reading setup"}},
        {"/togglekeycam", 1, {"Keycam mode ON"}},
        {"/togglekeycam", 1, {"Keycam mode OFF"}},
        {"/namedemo race1", 1, {"Not currently recording a demo"}},
        {"/writesetup ../away", 1, {"Can't write setup"}},
        {"/nosuchthing", 0, {}},
        {"/", 0, {}},
    };
    for (const Case& c : cases) {
        Run r = run(c.line);
        EXPECT_EQ(r.result, c.result) << c.line;
        EXPECT_EQ(r.messages, c.messages) << c.line;
    }
    EXPECT_EQ(g_draw_render_stats, 1);
    EXPECT_EQ(g_spy, 0);
    EXPECT_EQ(g_billboard_lookahead, 5);
    // "/fov 500" reports success like a value in range, but is held to 170.
    EXPECT_EQ(g_cfg_fov.value, 170);
    EXPECT_EQ(g_force_reload, 1);
    EXPECT_EQ(g_rider_info_dirty, 1);  // even when the setup was not read
    // Relative to the setups folder, "../away" would land in the home folder itself, so that is
    // where to look.
    EXPECT_FALSE(std::filesystem::exists(data.home() + "away"));
}

TEST_F(Console, FrameHistogramIsPrintedAndCleared)
{
    // Bin i is printed under the label 128 >> i, so the 1 in bin 2 appears as "32=1". The trailing
    // space is part of the expected text.
    const int bins[8] = {3, 0, 1, 0, 0, 0, 0, 7};
    std::copy(std::begin(bins), std::end(bins), g_frame_histogram);
    Run r = run("/fpshist");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, Msgs{"128=3 64=0 32=1 16=0 8=0 4=0 2=0 1=7 "});
    for (int b : g_frame_histogram) EXPECT_EQ(b, 0);
}

TEST_F(Console, KeyframesAreAddedAndListedInTimeOrder)
{
    g_keyframes.count = 0;
    g_cfg_fov.value = 75;
    // Times are ticks at 128 a second, so tick 64 lists as 0.50. The second key goes in before the
    // first, and the third, at the same time as the first, goes after it: x reads 2, 1, 3.
    struct Add {
        int tick;
        float x;
    } adds[] = {{128, 1}, {64, 2}, {128, 3}};
    for (const Add& a : adds) {
        g_tick = a.tick;
        g_freecam_pos[0] = a.x;
        g_freecam_pos[1] = 2;
        g_freecam_pos[2] = -3;
        g_freecam_yaw = 0;
        g_freecam_pitch = 0;
        EXPECT_EQ(run("/addkey").messages, Msgs{"Keyframe added"});
    }
    Run r = run("/listkeys");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, (Msgs{"pos = { 2.00, 2.00, -3.00 }, rot = { 0.00, 0.00, -0.00, 1.00 }, time = 0.50",
                                "pos = { 1.00, 2.00, -3.00 }, rot = { 0.00, 0.00, -0.00, 1.00 }, time = 1.00",
                                "pos = { 3.00, 2.00, -3.00 }, rot = { 0.00, 0.00, -0.00, 1.00 }, time = 1.00"}));
    // A key also keeps the field of view set when it was added.
    EXPECT_EQ(g_keyframes.items[0].fov, 75);
    dyn_free(g_keyframes);
    g_tick = 0;
}

TEST_F(Console, PipeAndCameraNeedAWatchedBike)
{
    if (!ride("crf450(2011)", RIDER_ROBOT)) GTEST_SKIP() << "no GL context";
    SoundDesc& d = g_engine_sounds[0].desc;
    // A value no command here produces, so a tap that "/pipe" failed to write would show.
    for (float& g : d.tap_gain) g = 9;
    // The four-stroke's pipe: missing values take its defaults, 16 taps sharing -0.85.
    EXPECT_EQ(run("/pipe").messages, Msgs{"Pipe updated"});
    for (float g : d.tap_gain) EXPECT_FLOAT_EQ(g, -0.85f / 16);
    EXPECT_EQ(run("/pipe 3 1 -0.5 2 5").messages, Msgs{"Pipe updated"});
    // Taps 2 to 5 share the gain: -0.5 / 4 = -0.125. The taps outside that range are not cleared
    // but keep what the call before gave them.
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(d.tap_gain[i], i >= 2 && i <= 5 ? -0.125f : -0.85f / 16) << i;
    EXPECT_EQ(run("/pipe nan").messages, Msgs{"Usage: pipe <length> <spread> <gain> <first tap> <last tap>"});
    EXPECT_EQ(run("/pipe 1 inf").result, 1);
    // A refused call changes nothing; falling back to the defaults would have put -0.85 / 16 here.
    EXPECT_FLOAT_EQ(d.tap_gain[2], -0.125f);

    // Aiming must also stop a turn in progress, or the camera would drift off the angles just set.
    g_freecam_yaw_rate = g_freecam_pitch_rate = 1;
    Run r = run("/camangle 90 -45");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, Msgs{"Camera aimed"});
    EXPECT_FLOAT_EQ(g_freecam_yaw, 3.14159265f / 2);
    EXPECT_FLOAT_EQ(g_freecam_pitch, -3.14159265f / 4);
    EXPECT_EQ(g_freecam_yaw_rate, 0);
    EXPECT_EQ(g_freecam_pitch_rate, 0);
    // Both angles must be present and finite before either is used: "/camangle 1 -inf" has a good
    // yaw, yet the yaw stays at 90 degrees.
    for (const char* bad : {"/camangle 90", "/camangle", "/camangle nan 3", "/camangle 1 -inf"}) {
        EXPECT_EQ(run(bad).messages, Msgs{"Usage: camangle <yaw> <pitch>"}) << bad;
        EXPECT_FLOAT_EQ(g_freecam_yaw, 3.14159265f / 2);
    }

    // A two-stroke's expansion chamber.
    bike_destroy(g_bikes[0]);
    // The same slot again, so d is still the watched bike's sound. ride() is not used because the
    // physics is already open.
    g_bikes[0] = bike_create("125sx", 0, "7", nullptr, nullptr, nullptr, nullptr);
    run("/pipe");
    // The defaults follow the bike: -0.75 over 16 taps is -0.046875, against -0.053125 for the
    // four-stroke.
    EXPECT_FLOAT_EQ(d.tap_gain[0], -0.75f / 16);
}

TEST_F(Console, SetupsAreReadIntoTheLocalBikeAndWrittenWhole)
{
    g_cfg_brake_torque.value = 250;
    // The spaces around the name are not part of it: the file is "mine".
    Run w = run("/writesetup  mine ");
    EXPECT_EQ(w.messages, Msgs{"Setup written"});
    std::string file = read_whole_file(data.home() + "setups/mine");
    EXPECT_NE(file.find("brake_torque=250.000000\n"), std::string::npos) << file;
    EXPECT_FALSE(std::filesystem::exists(data.home() + "setups/mine.tmp"));
    // A name too long for a path is refused, not cut to some other file's name.
    EXPECT_EQ(run("/writesetup " + std::string(1100, 'a')).messages, Msgs{"Can't write setup"});

    write_whole_file(data.home() + "setups/hard", "brake_torque=400\n");
    Bike* b = ride("crf450(2011)", RIDER_LOCAL);
    if (!b) GTEST_SKIP() << "no GL context";
    g_rider_info_dirty = 0;
    Run r = run("/readsetup hard");
    EXPECT_EQ(r.messages, Msgs{"Setup updated"});
    EXPECT_EQ(g_cfg_brake_torque.value, 400);
    EXPECT_EQ(g_rider_info_dirty, 1);
    // The setup reached the player's bike: the same torque as a bike set up from it afresh.
    Bike* fresh = bike_create("crf450(2011)", 1, "8", nullptr, nullptr, nullptr, nullptr);
    bike_apply_setup(fresh);
    EXPECT_EQ(b->front_brake_torque, fresh->front_brake_torque);
    bike_destroy(fresh);

    // A robot's bike is left as it was.
    g_rider_kind[0] = RIDER_ROBOT;
    // Only the rider's kind has changed, so an unchanged torque shows that the kind decides
    // whether a setup reaches the bike.
    const float before = b->front_brake_torque;
    write_whole_file(data.home() + "setups/soft", "brake_torque=20\n");
    run("/readsetup soft");
    EXPECT_EQ(b->front_brake_torque, before);
    g_cfg_brake_torque.value = 250;
}

TEST_F(Console, TrackInfoFile)
{
    // The globals keep pointers to these arrays. The track sits at index 1, so a lookup that
    // always took the first name would fail.
    static const char* dirs[] = {"other", "rabbithill"};
    static const char* names[] = {"Other Place", "Rabbit Hill"};
    g_track_dirs = dirs;
    g_track_names = names;
    g_cfg_track.count = 2;
    g_track_dir = "rabbithill";
    g_firstlap_len = 7;
    g_normallap_len = 6;
    g_start_count = 40;
    // The bytes run from 0 to 19 * 13 = 247. The first two, 00 and 0d, show that each byte is
    // written as two digits.
    for (int i = 0; i < TRACK_DIGEST_BYTES; i++) g_track_digest[i] = static_cast<uint8_t>(i * 13);
    Run r = run("/savetrackinfo");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.messages, Msgs{"Track info saved to rabbithill.trackinfo"});
    EXPECT_EQ(read_whole_file(data.home() + "rabbithill.trackinfo"),
              "dir=rabbithill\nlongname=Rabbit Hill\nfirstlap=7\nnormallap=6\ngatecount=40\n"
              "hash=000d1a2734414e5b6875828f9ca9b6c3d0ddeaf7\n");

    // A folder not in the list is its own long name; a file that can't be made is reported.
    g_track_dir = "elsewhere";
    // A folder standing at the temporary file's path makes opening that file fail; once it is
    // removed the same command succeeds.
    std::filesystem::create_directories(data.home() + "elsewhere.trackinfo.tmp");
    EXPECT_EQ(run("/savetrackinfo").messages, Msgs{"Can't write elsewhere.trackinfo"});
    std::filesystem::remove(data.home() + "elsewhere.trackinfo.tmp");
    run("/savetrackinfo");
    EXPECT_NE(read_whole_file(data.home() + "elsewhere.trackinfo").find("longname=elsewhere\n"), std::string::npos);
    g_track_dirs = g_track_names = nullptr;
    g_cfg_track.count = 0;
}

TEST_F(Console, NamingTheRecordedDemo)
{
    Stream* recording = reinterpret_cast<Stream*>(&g_demo_name);  // only tested for null
    // The cases share g_demo_name, so each refused one must leave the name of the last accepted
    // one. The name ends at the first space, the suffix is added only if absent, and a time trial
    // refuses naming even with a recording open.
    struct Case {
        const char* arg;
        int recording, time_trial;
        Msgs messages;
        const char* name;  // g_demo_name afterwards
    } cases[] = {
        {"race1", 1, 0, {"Demo name updated"}, "race1.dvdemo"},
        {"  race2.dvdemo more", 1, 0, {"Demo name updated"}, "race2.dvdemo"},
        {"race3", 0, 0, {"Not currently recording a demo"}, "race2.dvdemo"},
        {"race3", 1, 1, {"Not currently recording a demo"}, "race2.dvdemo"},
        {"../race3", 1, 0, {"Bad demo name"}, "race2.dvdemo"},
        {"", 1, 0, {"Bad demo name"}, "race2.dvdemo"},
    };
    for (const Case& c : cases) {
        g_demo_out = c.recording ? recording : nullptr;
        g_time_trial = c.time_trial;
        Run r = run(std::string("/namedemo ") + c.arg);
        EXPECT_EQ(r.result, 1);
        EXPECT_EQ(r.messages, c.messages) << c.arg;
        EXPECT_STREQ(g_demo_name, c.name) << c.arg;
    }
    // The buffer holds the name, the suffix and the terminator: 1016 characters at most.
    g_demo_out = recording;
    g_time_trial = 0;
    EXPECT_EQ(demo_set_name(std::string(1017, 'n').c_str()), 0);
    EXPECT_EQ(msg_last(), "Name too long");
    // 1016 + 7 for ".dvdemo" + 1 for the terminator = 1024; one character more was refused above.
    EXPECT_EQ(demo_set_name(std::string(1016, 'n').c_str()), 1);
    EXPECT_EQ(std::string(g_demo_name), std::string(1016, 'n') + ".dvdemo");
}

TEST_F(Console, ChatIsGuardedAndGoesToTheServerOnline)
{
    // A refused line does not restart the wait: 102.5 is only 0.5 s after the refusal at 102.0 but
    // 2.5 s after the line accepted at 100, so it passes. A line accepted offline counts for the
    // guard although it goes nowhere.
    struct Case {
        double now;
        int result;
        const char* message;
    } cases[] = {
        {100, 1, "Not connected to server"},
        {101.5, 0, "No one likes a spammer"},
        {102.0, 0, "No one likes a spammer"},  // exactly 2 s after the last accepted one
        {102.5, 1, "Not connected to server"},
    };
    for (const Case& c : cases) {
        g_now = c.now;
        Run r = run("hello");
        EXPECT_EQ(r.result, c.result) << c.now;
        EXPECT_EQ(r.messages, Msgs{c.message}) << c.now;
    }

    // Online the text goes into the reliable queue: kind 17, slot, connection, sequence,
    // then the chat kind and at most 466 bytes of text, unterminated.
    g_socket = 1000;
    g_net_slot = 3;
    g_net_conn_id = 0x4d;
    g_net_out_seq = 9;
    g_now = 200;
    const std::string line(119, 'x');
    Run r = run(line);
    EXPECT_EQ(r.result, 1);
    EXPECT_TRUE(r.messages.empty());
    ASSERT_TRUE(g_net_out_queue);
    const ReliableMessage* m = g_net_out_queue;
    ASSERT_EQ(m->length, 14 + 119);
    // One byte of kind, three 32-bit numbers with the low byte first, then one byte of chat kind:
    // 1 + 3 * 4 + 1 = 14. The packet carries sequence 9, and the counter moves on to 10
    // afterwards.
    const uint8_t head[] = {17, 3, 0, 0, 0, 0x4d, 0, 0, 0, 9, 0, 0, 0, 19};
    EXPECT_EQ(std::vector<uint8_t>(m->packet, m->packet + 14), std::vector<uint8_t>(head, head + 14));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(m->packet + 14), 119), line);
    EXPECT_EQ(g_net_out_seq, 10);
    g_now = 300;
    run(std::string(600, 'y'));
    ASSERT_TRUE(g_net_out_queue->next);
    // 134 of the 600 characters are dropped. The new message is linked behind the first, so the
    // queue keeps the order of sending.
    EXPECT_EQ(g_net_out_queue->next->length, 14 + 466);
    // The next pointer is read before its message is freed.
    while (ReliableMessage* q = g_net_out_queue) {
        g_net_out_queue = q->next;
        free(q);
    }
    g_socket = -1;
}

TEST_F(Console, LineHistoryAndScroll)
{
    // Entry 0 is the line being edited and entry 1 the newest one run, so an empty history has a
    // count of 1.
    g_console_history_count = 1;
    g_console_history_pos = 0;
    for (auto& e : g_console_history) e[0] = '\0';
    widget_text_set_text(&g_console_line, "");
    g_console_line.cursor = 0;
    g_menu_page = MENU_CONSOLE;
    auto type = [](const std::string& text) {
        for (char c : text) press(static_cast<unsigned char>(c));
    };

    // A line that is no command stays for editing; one that ran goes into the history.
    type("/nosuch");
    press(g_key_enter);
    EXPECT_STREQ(g_console_line.buffer, "/nosuch");
    EXPECT_EQ(g_console_history_count, 1);
    // One backspace for each of the seven characters of "/nosuch".
    for (int i = 0; i < 7; i++) press(8);
    type("/fov 80");
    press(g_key_enter);
    EXPECT_STREQ(g_console_line.buffer, "");
    EXPECT_EQ(g_console_line.cursor, 0);
    EXPECT_EQ(g_cfg_fov.value, 80);
    EXPECT_STREQ(g_console_history[1], "/fov 80");

    // 120 more lines: the history keeps the newest 99.
    for (int i = 0; i < 120; i++) {
        type("/fov " + std::to_string(10 + i));
        press(g_key_kp_enter);
    }
    EXPECT_EQ(g_console_history_count, CONSOLE_HISTORY);
    EXPECT_STREQ(g_console_history[1], "/fov 129");
    // The lines ran from 10 to 129, so the 99th newest is 129 - 98 = 31; "/fov 80" from before and
    // 10 to 30 have dropped out.
    EXPECT_STREQ(g_console_history[99], "/fov 31");

    // Up walks back, stays on the oldest; Down walks forward to the line being edited.
    type("draft");
    press(g_key_up);
    EXPECT_STREQ(g_console_line.buffer, "/fov 129");
    EXPECT_EQ(g_console_line.cursor, 8);
    // With the press above that makes 151, well past the 99 entries, so the position must stop and
    // not wrap.
    press_times(g_key_up, 150);
    EXPECT_EQ(g_console_history_pos, 99);
    EXPECT_STREQ(g_console_line.buffer, "/fov 31");
    press_times(g_key_down, 150);
    EXPECT_EQ(g_console_history_pos, 0);
    EXPECT_STREQ(g_console_line.buffer, "draft");

    g_console_scroll = 0;
    press(g_key_page_down);
    EXPECT_EQ(g_console_scroll, 0);
    // More presses than the scroll range, to reach its upper stop; the Page Down before it tried
    // the lower one.
    press_times(g_key_page_up, 1000);
    EXPECT_EQ(g_console_scroll, CONSOLE_SCROLL_MAX);
    press(g_key_page_down);
    EXPECT_EQ(g_console_scroll, CONSOLE_SCROLL_MAX - 1);
    g_console_scroll = 0;
}

}  // namespace
