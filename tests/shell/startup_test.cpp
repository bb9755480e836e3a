// Start-up's option table, its track, demo and graphics-variant lists on fixture folders,
// and the rule that a named track folder must be a listed one.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "bike/roost.h"
#include "core/file.h"
#include "core/model.h"
#include "core/settings.h"
#include "core/texture.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/lines.h"
#include "shell/camera.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "temp_dir.h"
#include "terrain/ground_tex.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

// The option globals a case may set, back to marked values.
void reset_globals()
{
    // Most markers are values the table's clamped options never leave behind: -1 still in
    // g_texture_detail after a parse proves that the option under test did not write it. g_loop
    // and g_orbit are not put back here.
    g_flat_shading = 0;
    g_texture_detail = g_ground_texture_detail = -1;
    g_roost_density = -1;
    g_erode = -1;
    g_terrain_detail = -1;
    g_lod_scale = -1;
    g_lod_bias = -1;
    g_fake_lag = -1;
    g_fake_loss = -1;
    // Null lets a case tell an option that was refused from one that stored something, as the row
    // with --track given last does.
    g_track_dir = nullptr;
    g_server_address = nullptr;
    g_server_password = nullptr;
    g_play_path = nullptr;
    // The width and the line-up setting start at non-zero values, so an unreadable argument stored
    // as 0 would show up as a change.
    g_xres = 640;
    g_rotate_lineup = 7;
    g_debug = 0;
    // These two start at 1 because --nommx and --nolearn are expected to bring them to 0.
    g_have_mmx = 1;
    g_learn_lines = 1;
    g_draw_fps = 0;
}

struct OptionCase {
    const char* what;
    std::vector<const char*> args;  // after the program name
    int code;                       // -1: start-up goes on
    const char* message;            // on standard error, "" for none
    // Called after the parse and before the next reset, so it can read the globals directly. Rows
    // with nothing to check beyond code and message return true.
    std::function<bool()> holds;
};

bool near(double a, double b)
{
    // The comparison has to stay strict. The lod scale floor is itself 0.000001, so a scale left
    // at 0 differs from it by the whole tolerance and fails here, while <= would let it pass.
    return std::fabs(a - b) < 1e-6;
}

TEST(StartupOptions, TableGivesExitCodesMessagesAndSettings)
{
    // A password in the caller's environment would otherwise reach g_server_password in rows that
    // give none.
    unsetenv(STARTUP_PASSWORD_VARIABLE);
    // Bad values are treated in three ways. Some end start-up with code 1, such as "x" for
    // --texture-detail; some are ignored, such as "wide" for --width; numbers out of range are
    // mostly clamped. So --texture-detail 7 becomes 4 in both detail globals,
    // --ground-texture-detail=-3 becomes 0 in its own only, and --fake-lag 5000, being 5 seconds,
    // is cut to 1.0.
    const OptionCase cases[] = {
        {"no options", {}, -1, "", [] { return g_loop.show_paused == 1 && g_loop.show_hud == 1 && g_loop.lock_fps == 0; }},
        {"texture detail clamped into both", {"--texture-detail", "7"}, -1, "",
         [] { return g_texture_detail == 4 && g_ground_texture_detail == 4; }},
        {"texture detail not a number", {"--texture-detail", "x"}, 1, "Bad arg for --texture-detail\n", [] { return true; }},
        {"ground texture detail alone", {"--ground-texture-detail=-3"}, -1, "",
         [] { return g_ground_texture_detail == 0 && g_texture_detail == -1; }},
        {"lock-fps as the next argument", {"--lock-fps", "30"}, -1, "", [] { return g_loop.lock_fps == 30.0f; }},
        {"lock-fps joined by =", {"--lock-fps=30"}, -1, "", [] { return g_loop.lock_fps == 30.0f; }},
        {"lock-fps given last", {"--lock-fps"}, 1, "Bad arg for --lock-fps\n", [] { return true; }},
        {"a text option given last", {"--track"}, 1, "Bad arg for --track\n", [] { return g_track_dir == nullptr; }},
        {"a silent option given last", {"--width"}, 1, "Bad arg for --width\n", [] { return g_xres == 640; }},
        {"an unreadable width keeps the width", {"--width", "wide"}, -1, "", [] { return g_xres == 640; }},
        {"rotate-lineup unreadable", {"--rotate-lineup", "?"}, -1, "", [] { return g_rotate_lineup == 7; }},
        {"draw-fps by atoi", {"--draw-fps", "3x"}, -1, "", [] { return g_draw_fps == 3; }},
        {"-- makes a dash name a demo", {"--", "-odd.dvdemo"}, -1, "",
         [] { return g_play_path && std::string(g_play_path) == "-odd.dvdemo"; }},
        {"-- last ends the arguments", {"--fugly", "--"}, -1, "", [] { return g_play_path == nullptr && g_flat_shading; }},
        {"a flag twice", {"--fugly", "--fugly"}, -1, "", [] { return g_flat_shading == 1; }},
        {"two file names", {"a.dvdemo", "b.dvdemo"}, 1, "Too many files!\n", [] { return true; }},
        {"unknown option", {"--bogus"}, 1, "bad option '--bogus'\n", [] { return true; }},
        {"connect drops the scheme", {"--connect", "dirtvane:host:1234", "--track", "rabbithill"}, -1, "",
         [] { return std::string(g_server_address) == "host:1234" && std::string(g_track_dir) == "rabbithill"; }},
        {"erode clamped", {"--erode", "2.5"}, -1, "", [] { return g_erode == 1.0f; }},
        {"fake lag in milliseconds", {"--fake-lag", "250"}, -1, "", [] { return near(g_fake_lag, 0.25); }},
        {"fake lag at most a second", {"--fake-lag", "5000"}, -1, "", [] { return near(g_fake_lag, 1.0); }},
        {"fake loss clamped", {"--fake-loss", "-3"}, -1, "", [] { return g_fake_loss == 0; }},
        {"roost frequency clamped", {"--roostfrequency", "5000"}, -1, "", [] { return g_roost_density == 1000; }},
        {"lod scale floor", {"--lod-scale", "0"}, -1, "", [] { return near(g_lod_scale, 0.000001); }},
        {"detail not clamped", {"--detail", "-2"}, -1, "", [] { return g_terrain_detail == -2.0f; }},
        {"chase centre short", {"--chase-center", "1,2"}, 1, "Bad arg for --chase-center\n", [] { return true; }},
        {"chase centre", {"--chase-center", "1,2,3"}, -1, "",
         [] { return g_orbit.centre[0] == 1 && g_orbit.centre[1] == 2 && g_orbit.centre[2] == 3; }},
        {"bikes does nothing", {"--bikes", "4"}, -1, "--bikes doesn't do anything anymore\n", [] { return true; }},
        {"nommx", {"--nommx"}, -1, "", [] { return g_have_mmx == 0; }},
        {"super-debug", {"--super-debug"}, -1, "", [] { return g_debug == 2; }},
        {"nolearn", {"--nolearn"}, -1, "", [] { return g_learn_lines == 0; }},
        {"loop flags", {"--warp", "--record-video", "--hidden-pause", "--hidden-hud", "--glfinish"}, -1, "",
         [] {
             // The two hidden options clear flags that the first row expects at 1, while the other
             // three set theirs.
             return g_loop.warp && g_loop.record_video && !g_loop.show_paused && !g_loop.show_hud && g_loop.glfinish;
         }},
        {"password", {"--password", "pw"}, -1, "", [] { return std::string(g_server_password) == "pw"; }},
        {"a demo named", {"race.dvdemo", "--editor"}, -1, "",
         [] { return std::string(g_play_path) == "race.dvdemo" && g_editor_enabled == 1; }},
    };
    for (const OptionCase& c : cases) {
        reset_globals();
        // Unlike the array main receives, this one has no null pointer after the last argument, so
        // the count passed below is the parser's only bound. The strings are literals: they must
        // not be written through these pointers, and they outlive the loop, so a global pointing
        // into one stays valid.
        std::vector<char*> argv = {const_cast<char*>("dirtvane")};
        for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
        // Only the parse is captured. The text is compared exactly, so an empty message requires
        // that nothing at all was printed.
        testing::internal::CaptureStderr();
        int code = startup_parse_options(static_cast<int>(argv.size()), argv.data());
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(err, c.message) << c.what;
        EXPECT_TRUE(c.holds()) << c.what;
        // reset_globals leaves this flag alone, and the row with --editor sets it. Clearing it
        // here keeps it from reaching later rows and tests.
        g_editor_enabled = 0;
    }
}

TEST(StartupOptions, PasswordFromTheEnvironmentUnlessGivenOnTheCommandLine)
{
    char prog[] = "dirtvane", opt[] = "--password", value[] = "typed";
    // The last argument makes setenv replace a value that is already there.
    setenv(STARTUP_PASSWORD_VARIABLE, "from-env", 1);
    reset_globals();
    char* bare[] = {prog};
    EXPECT_EQ(startup_parse_options(1, bare), -1);
    ASSERT_NE(g_server_password, nullptr);
    EXPECT_STREQ(g_server_password, "from-env");
    // Drops the password taken from the environment by the first parse, so the second result
    // cannot be a leftover.
    reset_globals();
    char* given[] = {prog, opt, value};
    EXPECT_EQ(startup_parse_options(3, given), -1);
    EXPECT_STREQ(g_server_password, "typed");
    unsetenv(STARTUP_PASSWORD_VARIABLE);
}

TEST(StartupOptions, CursorMatchesValuesAndStopsAtDoubleDash)
{
    char p[] = "dirtvane", a[] = "--track=x", b[] = "--", c[] = "--track";
    char* argv[] = {p, a, b, c};
    CmdlineCursor cur;
    cmdline_begin(&cur, 4, argv);
    const char* v = nullptr;
    EXPECT_FALSE(cmdline_match(&cur, "--tr", &v));  // a prefix is no match
    // The failed try above consumed nothing, so the same argument can be tested against one option
    // name after another. The value is the part after the equals sign, and the following argument
    // stays in place.
    ASSERT_TRUE(cmdline_match(&cur, "--track", &v));
    EXPECT_STREQ(v, "x");
    EXPECT_FALSE(cmdline_match(&cur, "--track", &v));  // consumes "--"
    // Of the three arguments after the program name, "--track=x" and "--" are now used up, which
    // leaves the last one.
    EXPECT_EQ(cur.remaining, 1);
    // The remaining argument spells an option exactly and is still refused, which is what lets a
    // name starting with a dash be taken as a file.
    EXPECT_FALSE(cmdline_match(&cur, "--track", &v));  // options have ended
    // A flag takes no value, so no place to store one is passed.
    EXPECT_FALSE(cmdline_match(&cur, "--fugly", nullptr));
}

// A data folder of fixture files, made the only search folder besides an empty home.
struct DataFolder {
    TempDir tmp;
    std::string data;
    DataFolder()
    {
        // The trailing slash is needed because put() joins folder and name by plain concatenation.
        data = tmp.file("data") + "/";
        std::filesystem::create_directories(data);
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", data.c_str(), 1);
        // Comes after both variables are set, so that the file layer starts over with this
        // fixture's folders and not those of an earlier test.
        fs_reset();
    }
    // The body runs before the members are destroyed, so the file layer is reset while tmp still
    // exists.
    ~DataFolder() { fs_reset(); }
    // The default content is a placeholder, for tests where only a file's name and folder matter.
    void put(const std::string& name, const std::string& bytes = "x")
    {
        std::filesystem::create_directories(std::filesystem::path(data + name).parent_path());
        write_whole_file(data + name, bytes);
    }
};

TEST(StartupLists, TracksSortedByDisplayNameWithoutRegardToCase)
{
    DataFolder d;
    d.put("beta/terrain.hf");
    // Only the first line counts, without its carriage return, so the expected name is "Beta".
    d.put("beta/desc", "Beta\r\nsecond line");
    d.put("alpha/terrain.hf.gz");
    d.put("alpha/desc", "alpha\n");
    d.put("gamma/terrain.hf");  // no desc: the folder's name
    d.put("other/terrain.hf");
    d.put("other/terrain.hf.gz");  // one track, however many terrain files
    d.put("other/desc", "BETA");
    // A folder without a terrain.hf or terrain.hf.gz is no track, so the five folders give four
    // entries.
    d.put("notes/terrain.txt");
    ASSERT_EQ(startup_track_list(), 4);
    // "Beta" and "BETA" tie when case is ignored, and folder beta is expected before other. A
    // case-sensitive sort would put both ahead of "alpha".
    const char* dirs[] = {"alpha", "beta", "other", "gamma"};
    const char* names[] = {"alpha", "Beta", "BETA", "gamma"};
    for (int i = 0; i < 4; i++) {
        EXPECT_STREQ(g_track_dirs[i], dirs[i]) << i;
        EXPECT_STREQ(g_track_names[i], names[i]) << i;
    }
    // A null pointer follows the last folder, so the list can be walked without its count.
    EXPECT_EQ(g_track_dirs[4], nullptr);
    EXPECT_EQ(g_cfg_track.count, 4);
    // Compares addresses: the menu setting shares the name array and holds no copy.
    EXPECT_EQ(g_cfg_track.options, g_track_names);

    // Folders named by a demo header or a server: only a listed one, as listed.
    EXPECT_EQ(startup_listed_track("gamma"), g_track_dirs[3]);
    EXPECT_EQ(startup_listed_track("../gamma"), nullptr);
    EXPECT_EQ(startup_listed_track("/gamma"), nullptr);
    // Lookup is by exact spelling, although the sort ignores case.
    EXPECT_EQ(startup_listed_track("Gamma"), nullptr);
    EXPECT_EQ(startup_listed_track(""), nullptr);
}

TEST(StartupLists, NoTrackFolderGivesAnEmptyList)
{
    DataFolder d;
    d.put("zzzz.dvz");
    EXPECT_EQ(startup_track_list(), 0);
}

TEST(StartupLists, DemosAndThePlaybackRows)
{
    DataFolder d;
    d.put("demos/race one.dvdemo");
    // Only the final extension is removed for display, so this one is shown as "a.b".
    d.put("demos/a.b.dvdemo");
    d.put("demos/notes.txt");
    d.put("other/elsewhere.dvdemo");
    startup_demo_list();
    ASSERT_EQ(g_demo_count, 2);
    EXPECT_STREQ(g_demo_paths[0], "demos/a.b.dvdemo");
    EXPECT_STREQ(g_demo_names[0], "a.b");
    EXPECT_STREQ(g_demo_paths[1], "demos/race one.dvdemo");
    EXPECT_STREQ(g_demo_names[1], "race one");
    // Index 1 is the second demo, and the null label after it ends the rows.
    EXPECT_STREQ(g_list_rows[1][1].label, "race one");
    EXPECT_EQ(g_list_rows[1][2].label, nullptr);
}

TEST(StartupLists, GraphicsVariantsLeaveOutNormalAndSpecularMaps)
{
    DataFolder d;
    d.put("wheels-gold.png");
    d.put("wheels-gold_norm.png");
    d.put("wheels-gold_spec.png");
    d.put("bikes/wheels-blue.png");
    // The prefix must start the file's own name, so this is left out; the next file is left out
    // because it is no PNG.
    d.put("mywheels-red.png");
    d.put("wheels-green.ppm");
    DynArray<const char*> paths, labels;
    graphics_variants_list(&paths, &labels, "wheels-");
    // One default entry plus two variants. The count is asserted first because the lines below
    // index up to 2.
    ASSERT_EQ(paths.count, 3u);
    ASSERT_EQ(labels.count, 3u);
    // The default entry has a null path, so users of the list must check for it.
    EXPECT_EQ(paths.items[0], nullptr);
    EXPECT_STREQ(labels.items[0], "default");
    // The path keeps its subfolder and gains a leading @, while the label loses folder, prefix and
    // extension, leaving "blue".
    EXPECT_STREQ(paths.items[1], "@bikes/wheels-blue.png");
    EXPECT_STREQ(labels.items[1], "blue");
    EXPECT_STREQ(paths.items[2], "@wheels-gold.png");
    EXPECT_STREQ(labels.items[2], "gold");
    // Listing again starts afresh.
    graphics_variants_list(&paths, &labels, "none-");
    EXPECT_EQ(paths.count, 1u);
    // The arrays belong to the caller, who frees them after the last listing.
    dyn_free(paths);
    dyn_free(labels);
}

TEST(StartupLists, VideoModesFollowTheCurrentDepth)
{
    video_modes_list();
    // Two fixed entries come first. On a machine that reports no display modes the count is 2 and
    // the loop below does not run.
    ASSERT_GE(g_cfg_video_mode.count, 2);
    EXPECT_STREQ(g_cfg_video_mode.options[0], "Default Fullscreen");
    EXPECT_STREQ(g_cfg_video_mode.options[1], "Windowed");
    // The sizes run parallel to the option texts, so one index serves both.
    ASSERT_EQ(g_display_mode_sizes.count, static_cast<size_t>(g_cfg_video_mode.count));
    // The windowed entry has no mode of its own and is stored with width 0.
    EXPECT_EQ(g_display_mode_sizes.items[1].width, 0);
    for (int i = 2; i < g_cfg_video_mode.count; i++) {
        const DisplaySize& s = g_display_mode_sizes.items[i];
        EXPECT_EQ(std::to_string(s.width) + "x" + std::to_string(s.height), g_cfg_video_mode.options[i]);
    }
}

}  // namespace
