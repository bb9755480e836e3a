// The settings file: the written form against a golden file, the round trip, the reader's
// handling of odd and bad lines, bindings, and a write that fails keeping the old file.
#include "shell/config.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include "core/fs_fixture.h"
#include "core/settings.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "terrain/track.h"

namespace {

// Runs the settings writer, the settings reader and the binding parser against the global
// settings, with a test home folder holding the file. Values travel from the globals to text and
// back, so most checks either compare the text itself or change the globals, read a file and look
// at what arrived. Choices are stored as text, so their option lists must be filled before a read
// or write; ConfigHome does this. It resets only the track and texture choices, and the other
// settings keep what an earlier test left, so the golden test needs them still at their defaults.
const char* kTrackDirs[] = {"rabbithill", "otherhill"};
const char* const kTrackNames[] = {"Rabbit Hill", "Other Hill"};
const char* const kDefaultOnly[] = {"default"};
// Three choices, so that an index other than 0 has text to be written as and matched against.
const char* const kRiderGear[] = {"default", "red", "blue"};

// A home folder and the lists start-up fills before it reads the settings.
struct ConfigHome {
    FsFolders folders;
    ConfigHome()
    {
        g_track_dirs = kTrackDirs;
        // The global's type lacks the const on the elements, while the array itself is const.
        // Nothing may write through this pointer.
        g_track_names = const_cast<const char**>(kTrackNames);
        // Folders and names are parallel lists: index 1 is "Other Hill" on screen and "otherhill"
        // in the file.
        g_cfg_track.options = kTrackNames;
        g_cfg_track.count = 2;
        g_cfg_track.index = 0;
        for (ChoiceSetting* c : {&g_cfg_head_texture, &g_cfg_bike_texture, &g_cfg_wheel_texture}) {
            c->options = kDefaultOnly;
            c->count = 1;
            c->index = 0;
        }
        g_cfg_rider_texture.options = kRiderGear;
        g_cfg_rider_texture.count = 3;
        g_cfg_rider_texture.index = 0;
    }
    // The name is appended without a separator, so the home string has to end with one for the
    // path to fall inside the folder.
    std::string path() const { return folders.home + "config"; }
    void put(const std::string& text) const { FsFolders::put(folders.home, "config", text); }
    std::string written() const { return read_whole_file(path()); }
};

// Copies the buffer into a string, so that == compares the characters and not two addresses.
std::string text_of(const TextSetting& t) { return t.buffer; }

// The exact bytes of a default file, to be updated in place whenever a setting is added, moved or
// given another default. Integers are written plainly, sliders with six decimals, choices as their
// text, the track as its folder and keys with a leading "(k)". Empty history entries still get a
// line, and slot numbers have two digits. Order matters as well as content, since the reader
// applies lines from top to bottom and a later one can override an earlier one.
const char* kGolden =
    "xres=640\nyres=480\ndraw_fps=0\ndraw_time=0\ndraw_ping=1\nspy=0\ntrack=rabbithill\n"
    "record=No\nskill=Novice\nminutes=0.000000\nlaps=5.000000\n"
    "slot00=Empty\nslot01=Empty\nslot02=Empty\nslot03=Empty\nslot04=Empty\nslot05=Empty\nslot06=Empty\n"
    "slot07=Empty\nslot08=Empty\nslot09=Empty\nslot10=Empty\nslot11=Empty\nslot12=Empty\nslot13=Empty\n"
    "slot14=Empty\nslot15=Empty\nslot16=Empty\nslot17=Robot\nslot18=Robot\nslot19=Human\nslot20=Robot\n"
    "slot21=Robot\nslot22=Robot\nslot23=Empty\nslot24=Empty\nslot25=Empty\nslot26=Empty\nslot27=Empty\n"
    "slot28=Empty\nslot29=Empty\nslot30=Empty\nslot31=Empty\nslot32=Empty\nslot33=Empty\nslot34=Empty\n"
    "slot35=Empty\nslot36=Empty\nslot37=Empty\nslot38=Empty\nslot39=Empty\n"
    "ghost_fade_distance=10.000000\ntime_trial_abort=Yes\n"
    "bike=450sxf(2011)\nname=Ned Roostline\nnumber=999\nrider_texture=default\nhead_texture=default\n"
    "bike_texture=default\nwheel_texture=default\nstability=100.000000\nleveling=20.000000\n"
    "roll_damping=60.000000\nroll_limit_angle=45.000000\nroll_limit_factor=10.000000\n"
    "steering_damping=45.000000\nsteering_strength=75.000000\nmax_steering_force=400.000000\n"
    "direct_steering=1.000000\nslow_damping_speed=40.000000\nslow_damping_factor=2.000000\n"
    "land_damping_falloff=0.250000\nland_damping_factor=2.000000\narcade=Yes\nfront_brake=Antilock\n"
    "rear_brake=Normal\nstop_wheelies=No\nauto_shift=Yes\nauto_dab=Yes\nsticky_dab=No\n"
    "reverse_steering=Yes\nlean_indicator=Yes\nauto_clutch_rpms=5000.000000\nbrake_torque=250.000000\n"
    "rear_brake_torque=250.000000\nmax_dab_speed=20.000000\nfront_sprocket_adjustment=0.000000\n"
    "rear_sprocket_adjustment=0.000000\nfork_compression_adjustment=50.000000\n"
    "fork_rebound_adjustment=50.000000\nfork_spring_rate_adjustment=50.000000\n"
    "fork_preload_adjustment=50.000000\nfork_oil_level_adjustment=50.000000\n"
    "shock_compression_adjustment=50.000000\nshock_rebound_adjustment=50.000000\n"
    "shock_spring_rate_adjustment=50.000000\nshock_preload_adjustment=50.000000\nrider_yspring=50.000000\n"
    "rider_ydamping=50.000000\nrider_zspring=50.000000\nrider_zdamping=50.000000\n"
    "rider_mass_distribution=0.330000\n"
    "video_mode=Default Fullscreen\nserver_name=race.dirtvane.net\n"
    "server_name_hist00=\nserver_name_hist01=\nserver_name_hist02=\nserver_name_hist03=\n"
    "server_name_hist04=\nserver_name_hist05=\nserver_name_hist06=\nserver_name_hist07=\n"
    "server_name_hist08=\nserver_name_hist09=\nserver_name_hist10=\nserver_name_hist11=\n"
    "server_name_hist12=\nserver_name_hist13=\nserver_name_hist14=\nserver_name_hist15=\n"
    "ground_detail=50.000000\nground_texture_detail=9.000000\nground_texture_dim=128x128\n"
    "ground_mipmaps=Yes\nrender_texture=Hardware/Direct\nuse_shader=Yes\nroost_density=250.000000\n"
    "lens_flare=Yes\nhide_rider=No\nrigid_camera=No\nmodel_detail=50.000000\n"
    "model_texture_detail=9.000000\nfov=110.000000\nfirst_person_height=0.000000\n"
    "first_person_angle=0.000000\nvolume=10.000000\nplayback_mode=Playback Only\n"
    "billboard_optimize_lookahead=8\n"
    "throttle_key=(k)x\nfront_brake_key=(k)c\nrear_brake_key=(k)v\nleft_key=(k)left\nright_key=(k)right\n"
    "clutch_key=(k)z\nupshift_key=(k)up\ndownshift_key=(k)down\ndab_key=(k)right ctrl\nback_up_key=(k)b\n"
    "lean_forward_key=(k)n\nlean_backward_key=(k)m\npause_key=(k)pause\nstep_key=(k).\nrewind_key=(k)\\\n"
    "skip_key=(k)/\nprev_key=(k)[\nnext_key=(k)]\nconsole_key=(k)t\nscreenshot_key=(k)s\n";

}  // namespace

// The defaults as a new player's file holds them: every entry, in order, in its format.
TEST(ConfigFile, DefaultsWriteTheGoldenFile)
{
    ConfigHome home;
    ASSERT_EQ(config_write(), 1);
    std::string got = home.written();
    EXPECT_EQ(got, kGolden);
    // Counting newlines also requires the last entry to end with one. The total has to change
    // together with the golden text.
    int lines = 0;
    for (char c : got) lines += c == '\n';
    EXPECT_EQ(lines, 158);
    // The writer fills a temporary file beside the real one, and a successful write must leave
    // none behind.
    EXPECT_FALSE(std::filesystem::exists(home.path() + ".tmp"));
}

// Whatever is written reads back as the same settings, and writes the same file again.
TEST(ConfigFile, WrittenSettingsReadBackTheSame)
{
    ConfigHome home;
    // Each value set here differs from the one it is scrambled to further down, so a match after
    // reading can come only from the file.
    g_xres = 1280;
    g_spy = 1;
    g_cfg_track.index = 1;
    g_cfg_record.index = 1;
    g_cfg_minutes.value = 7;
    g_cfg_slot[5].index = 3;
    // The blanks and the = belong to the name, so the reader may split the line only at its first
    // =.
    widget_text_set_text(&g_cfg_name, "Ann = Fast");
    widget_text_set_text(&g_cfg_number, "12");
    g_cfg_rider_texture.index = 2;
    g_cfg_stability.value = 40;
    g_cfg_roll_damping.value = 33;
    g_cfg_rider_mass_distribution.value = 0.41;
    g_cfg_video_mode.index = 1;
    widget_text_set_text(&g_cfg_server_name, "x.example");
    strcpy(g_server_name_history[3], "h3.example");
    g_cfg_use_shader.index = 0;
    g_cfg_fov.value = 90;
    g_cfg_first_person_height.value = 0.5;
    g_cfg_playback_mode.index = 1;
    g_billboard_lookahead = 3;
    // Binds an axis with a range in place of the key. The next line gives a key without its "(k)";
    // both forms are accepted on input.
    binding_parse(&g_cfg_left_key, "(-1,0.5)joystick-a-x");
    binding_parse(&g_cfg_throttle_key, "space");
    g_cfg_pause_key.key_name = nullptr;  // unbound: no line
    ASSERT_EQ(config_write(), 1);
    // Kept for the comparison at the end, where a second write must reproduce it byte for byte.
    const std::string first = home.written();
    EXPECT_EQ(first.find("pause_key="), std::string::npos);
    EXPECT_NE(first.find("left_key=(-1.000000,0.500000)joystick-a-x\n"), std::string::npos);

    // Scramble, then read it back.
    g_xres = 1;
    g_spy = 0;
    g_cfg_track.index = 0;
    // Reading stores the track's folder here and leaves g_cfg_track alone, so this string is
    // scrambled as well as the index.
    g_config_track = "elsewhere";
    g_cfg_record.index = 0;
    g_cfg_minutes.value = 0;
    g_cfg_slot[5].index = 0;
    widget_text_set_text(&g_cfg_name, "x");
    widget_text_set_text(&g_cfg_number, "1");
    g_cfg_rider_texture.index = 0;
    g_cfg_stability.value = 100;
    g_cfg_roll_damping.value = 1;
    g_cfg_rider_mass_distribution.value = 0.33;
    g_cfg_video_mode.index = 0;
    widget_text_set_text(&g_cfg_server_name, "");
    g_server_name_history[3][0] = 0;
    g_cfg_use_shader.index = 1;
    g_cfg_fov.value = 110;
    g_cfg_first_person_height.value = 0;
    g_cfg_playback_mode.index = 0;
    g_billboard_lookahead = 8;
    // The left control is a key again, so reading its axis line has to clear the key name as well
    // as set the axis. The pause key is not touched: it has no line in the file, so the reader
    // would not restore it.
    binding_parse(&g_cfg_left_key, "left");
    binding_parse(&g_cfg_throttle_key, "x");
    ASSERT_EQ(config_read(), 1);

    EXPECT_EQ(g_xres, 1280);
    EXPECT_EQ(g_spy, 1);
    EXPECT_STREQ(g_config_track, "otherhill");  // start-up selects the track from this
    EXPECT_EQ(g_cfg_record.index, 1);
    EXPECT_EQ(g_cfg_minutes.value, 7);
    EXPECT_EQ(g_cfg_slot[5].index, 3);
    EXPECT_EQ(text_of(g_cfg_name), "Ann = Fast");
    EXPECT_EQ(text_of(g_cfg_number), "12");
    EXPECT_EQ(g_cfg_rider_texture.index, 2);
    EXPECT_EQ(g_cfg_stability.value, 40);
    EXPECT_EQ(g_cfg_roll_damping.value, 33);  // the line after "stability" overrides the preset
    // The file holds six decimals, so a fraction is compared with a tolerance of that size.
    EXPECT_NEAR(g_cfg_rider_mass_distribution.value, 0.41, 1e-6);
    EXPECT_EQ(g_cfg_video_mode.index, 1);
    EXPECT_EQ(text_of(g_cfg_server_name), "x.example");
    EXPECT_STREQ(g_server_name_history[3], "h3.example");
    EXPECT_EQ(g_cfg_use_shader.index, 0);
    EXPECT_EQ(g_cfg_fov.value, 90);
    EXPECT_EQ(g_cfg_first_person_height.value, 0.5);
    EXPECT_EQ(g_cfg_playback_mode.index, 1);
    EXPECT_EQ(g_billboard_lookahead, 3);
    EXPECT_EQ(g_cfg_left_key.key_name, nullptr);
    EXPECT_STREQ(g_cfg_left_key.axis_name, "joystick-a-x");
    // Both ends of the range are exact in binary and in six decimals, so they can be compared
    // without a tolerance.
    EXPECT_EQ(g_cfg_left_key.lo, -1.0f);
    EXPECT_EQ(g_cfg_left_key.hi, 0.5f);
    EXPECT_STREQ(g_cfg_throttle_key.key_name, "space");

    // The writer takes the track from the index, which is still 0 after the read. Without this
    // line the second file would say rabbithill and differ from the first.
    g_cfg_track.index = 1;  // start-up's selection from g_config_track
    ASSERT_EQ(config_write(), 1);
    EXPECT_EQ(home.written(), first);
}

// Lines as players and old versions leave them, each read from a file of its own.
TEST(ConfigFile, OddAndBadLines)
{
    ConfigHome home;
    // The two history strings sit on either side of the limit: 126 characters are stored, while
    // 127 are refused whole and leave the old entry. The 1100 character name is cut to 63 instead,
    // and the rest of its line must be dropped without disturbing the fov line after it.
    const std::string h126(126, 'h'), h127(127, 'h'), long_name(1100, 'n');
    // Each case sets a known state, reads its text and tests one condition. Rejected lines need
    // that starting value to show nothing changed. Numbers are clamped (fov 500 becomes 170), and
    // trailing text after an integer is ignored (800x gives 800), but one too large for an int is
    // refused. Slots need exactly two digits up to 39. use_fbo also sets render_texture, to 1 for
    // No and 2 for Yes, so whichever of the two lines comes last decides. A bike named without its
    // year still finds crf250(2008).
    struct Case {
        const char* name;
        std::string text;
        std::function<void()> before;
        std::function<bool()> holds;
    } cases[] = {
        {"clamped number", "fov=500\n", [] {}, [] { return g_cfg_fov.value == 170; }},
        {"blank before = is part of the key", "fov = 90\n", [] { g_cfg_fov.value = 110; },
         [] { return g_cfg_fov.value == 110; }},
        {"no number", "laps=abc\n", [] { g_cfg_laps.value = 5; }, [] { return g_cfg_laps.value == 5; }},
        {"choices compare exactly", "record=yes\n", [] { g_cfg_record.index = 0; },
         [] { return g_cfg_record.index == 0; }},
        {"exact choice", "record=Yes\r\n", [] { g_cfg_record.index = 0; }, [] { return g_cfg_record.index == 1; }},
        {"use_fbo then render_texture", "use_fbo=No\nrender_texture=Software\n", [] {},
         [] { return g_cfg_render_texture.index == 0; }},
        {"render_texture then use_fbo", "render_texture=Software\nuse_fbo=No\n", [] {},
         [] { return g_cfg_render_texture.index == 1 && g_cfg_use_fbo.index == 0; }},
        {"use_fbo yes", "render_texture=Software\nuse_fbo=Yes\n", [] {},
         [] { return g_cfg_render_texture.index == 2; }},
        {"= in the value", "server_name=a=b=c\n", [] {}, [] { return text_of(g_cfg_server_name) == "a=b=c"; }},
        {"CR LF", "name=Bob\r\n", [] {}, [] { return text_of(g_cfg_name) == "Bob"; }},
        {"integer", "xres=800x\n", [] { g_xres = 640; }, [] { return g_xres == 800; }},
        {"unreadable integer", "xres=wide\nyres=99999999999\n", [] { g_xres = 640, g_yres = 480; },
         [] { return g_xres == 640 && g_yres == 480; }},
        {"line without =", "fov\nfov=90\n", [] { g_cfg_fov.value = 110; }, [] { return g_cfg_fov.value == 90; }},
        {"unknown keys", "nosuch=1\nground_texture_distance=3\n", [] { g_cfg_fov.value = 110; },
         [] { return g_cfg_fov.value == 110; }},
        {"last slot", "slot39=Human\n", [] { g_cfg_slot[39].index = 0; }, [] { return g_cfg_slot[39].index == 1; }},
        {"no such slot", "slot40=Human\nslot5=Human\nslot05x=Human\n", [] { g_cfg_slot[5].index = 0; },
         [] { return g_cfg_slot[5].index == 0; }},
        {"history of 126", "server_name_hist02=" + h126 + "\n", [] { g_server_name_history[2][0] = 0; },
         [h126] { return g_server_name_history[2] == h126; }},
        {"history of 127", "server_name_hist02=" + h127 + "\n", [] { strcpy(g_server_name_history[2], "kept"); },
         [] { return std::string(g_server_name_history[2]) == "kept"; }},
        {"long line", "name=" + long_name + "\nfov=90\n", [] { g_cfg_fov.value = 110; },
         [] { return text_of(g_cfg_name) == std::string(63, 'n') && g_cfg_fov.value == 90; }},
        {"track folder", "track=otherhill\n", [] {}, [] { return std::string(g_config_track) == "otherhill"; }},
        {"setup keys", "bike=crf250\n", [] {}, [] { return std::string(widget_choice_text(&g_cfg_bike)) == "crf250(2008)"; }},
    };
    for (const Case& c : cases) {
        // Adds the case's name to a failure message, which otherwise would show only the shared
        // check in the loop.
        SCOPED_TRACE(c.name);
        // Settings last from one case to the next, so both are put back before each; otherwise a
        // use_fbo case would depend on the one before it. The case's own preparation runs after
        // this and may override it.
        g_cfg_use_fbo.index = 1;
        g_cfg_render_texture.index = 2;
        c.before();
        home.put(c.text);
        // Bad lines are skipped one by one: the read as a whole still returns 1 when a file holds
        // nothing usable.
        ASSERT_EQ(config_read(), 1);
        EXPECT_TRUE(c.holds());
    }
}

// Keys with or without "(k)", axis ranges, and ranges the controls could not scale by.
TEST(ConfigFile, BindingTextForms)
{
    // A result of 1 means the text was taken, and 0 that the binding was left as it was. A range
    // may run downwards, as 0.25 to -0.75 does, but equal ends span nothing, and NaN or infinity
    // is refused. "(x)name" is neither "(k)" nor a pair of numbers, so the whole text becomes the
    // key name.
    struct Case {
        const char* value;
        int result;
        const char* key;   // null: no key
        const char* axis;  // null: no axis
        float lo, hi;
    } cases[] = {
        {"(k)left", 1, "left", nullptr, 0, 1},
        {"left", 1, "left", nullptr, 0, 1},
        {"  \t(k)up", 1, "up", nullptr, 0, 1},
        {"(-1,1)joystick-a-x", 1, nullptr, "joystick-a-x", -1, 1},
        {"(0.25,-0.75)Joystick1.axis[1]", 1, nullptr, "Joystick1.axis[1]", 0.25f, -0.75f},
        {"(x)name", 1, "(x)name", nullptr, 0, 1},
        {"(0.5,0.5)joystick-a-x", 0, "kept", nullptr, 0, 1},
        {"(nan,1)joystick-a-x", 0, "kept", nullptr, 0, 1},
        {"(0,inf)joystick-a-x", 0, "kept", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A fresh binding for each case, with a name and code that no input uses, so that a
        // refused text is seen to leave "kept" and 7 in place.
        KeyBinding b = {"Test", "kept", 7, nullptr, nullptr, 0, 1, {}};
        EXPECT_EQ(binding_parse(&b, c.value), c.result);
        // Key and axis exclude each other: each accepted text leaves exactly one of the two names
        // set and the other null.
        if (c.key)
            EXPECT_STREQ(b.key_name, c.key);
        else
            EXPECT_EQ(b.key_name, nullptr);
        if (c.axis)
            EXPECT_STREQ(b.axis_name, c.axis);
        else
            EXPECT_EQ(b.axis_name, nullptr);
        // Key forms are expected to have the range 0 to 1. The axis limits used are exact in
        // binary, so they are compared with ==.
        EXPECT_EQ(b.lo, c.lo);
        EXPECT_EQ(b.hi, c.hi);
        // An accepted name resets the code to 0, so the old key's code cannot stay attached to the
        // new name.
        EXPECT_EQ(b.key_code, c.result ? 0 : 7);  // names are resolved to codes later
    }
}

// No file changes nothing; a file that cannot be replaced keeps the old settings on disk.
TEST(ConfigFile, MissingFileAndFailedWrite)
{
    ConfigHome home;
    // Not the default of 110, so a reader that fell back to defaults when there is no file would
    // be noticed.
    g_cfg_fov.value = 123;
    EXPECT_EQ(config_read(), 0);
    EXPECT_EQ(g_cfg_fov.value, 123);

    // Put on disk but never read, so the file says 100 while the setting in memory stays at 123.
    home.put("fov=100.000000\n");
    // A directory under the temporary file's name makes opening that file for writing fail,
    // whatever rights the user running the test has.
    std::filesystem::create_directories(home.path() + ".tmp");  // the temporary file cannot be made
    EXPECT_EQ(config_write(), 0);
    // The old file is intact because the writer touches it only after the temporary one is
    // complete.
    EXPECT_EQ(home.written(), "fov=100.000000\n");
    // With the directory gone the same call succeeds, which shows that a failed write leaves
    // nothing behind that would block the next one.
    std::filesystem::remove(home.path() + ".tmp");
    EXPECT_EQ(config_write(), 1);
    // The new file holds 123, so the failed attempt did not disturb the setting in memory either.
    EXPECT_NE(home.written().find("fov=123.000000\n"), std::string::npos);
}
