// The edinfo file: reading odd lines, writing them back in the file's own format, the
// editor opening a track with and without one, and a write that cannot be made.
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/fs_fixture.h"
#include "core/msglog.h"
#include "editor/edinfo.h"
#include "editor_fixture.h"
#include "terrain/track.h"

namespace {

std::string last_message() { return g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES]; }

struct EdinfoTest : EditorTest {
    FsFolders dirs;
    void TearDown() override { g_track_dir = nullptr; }
    std::string put_data(const std::string& text)
    {
        FsFolders::put(dirs.data, "trk/edinfo", text);
        return "@trk/edinfo";
    }
};

const std::string kOdd = std::string() +
    "add_point 1 5 5\n"               // before any gradient
    "  \tadd_gradient 10 20 110 20\n"  // leading white space
    "add_point 0 50 4\n"
    "add_point 1 0 0\n"               // out of order
    "add_point 2 100 8\r\n"           // type 2 is a line; a carriage return
    "add_point 1 nan 3\n"             // not finite
    "add_point 1 30 inf\n"
    "add_point 1 20\n"                // too few numbers
    "add_gradientx 1 2 3 4\n"         // the keyword runs on
    "add_points 1 2 3\n"
    "\n"
    "# a note\n"
    "add_gradient inf 0 1 1\n"        // not finite: skipped, and its point with it
    "add_point 1 7 7\n"
    "add_gradient 1 2 3\n"            // too few: the same
    "add_point 1 8 8\n"
    "add_gradient -5 -6 7 8\n" +
    std::string(1500, ' ') + "add_point 1 1 1\n"  // the rest of an over-long line is no line
    "add_point 1 3 4";                              // the last line has no newline

const std::string kWritten =
    "add_gradient 10.000000 20.000000 110.000000 20.000000\n"
    "add_point 1 0.000000 0.000000\n"
    "add_point 0 50.000000 4.000000\n"
    "add_point 0 100.000000 8.000000\n"
    "add_gradient -5.000000 -6.000000 7.000000 8.000000\n"
    "add_point 1 3.000000 4.000000\n";

TEST_F(EdinfoTest, OddLinesAreReadAsTheyShouldAndWrittenBackInTheFileFormat)
{
    edinfo_read(put_data(kOdd).c_str());
    ASSERT_EQ(g_editor.gradients.count, 2u);
    EXPECT_EQ(g_editor.gradient, 1);
    const Gradient& a = g_editor.gradients.items[0];
    EXPECT_FLOAT_EQ(a.x0, 10);
    EXPECT_FLOAT_EQ(a.z1, 20);
    ASSERT_EQ(a.profile.count, 3u);
    ASSERT_EQ(a.types.count, 3u);
    EXPECT_FLOAT_EQ(a.profile.items[0].distance, 0);
    EXPECT_FLOAT_EQ(a.profile.items[2].distance, 100);
    EXPECT_EQ(a.types.items[0], 1);  // the type moved with its point
    EXPECT_EQ(a.types.items[2], 0);
    const Gradient& b = g_editor.gradients.items[1];
    ASSERT_EQ(b.profile.count, 1u);
    EXPECT_FLOAT_EQ(b.profile.items[0].height, 4);

    std::string out = dirs.tmp.file("written");
    ASSERT_EQ(edinfo_write_to(out.c_str()), 1);
    EXPECT_EQ(read_whole_file(out), kWritten);
    // Read back, the file gives the same gradients again.
    gradients_free();
    edinfo_read(out.c_str());
    ASSERT_EQ(g_editor.gradients.count, 2u);
    ASSERT_EQ(edinfo_write_to(dirs.tmp.file("again").c_str()), 1);
    EXPECT_EQ(read_whole_file(dirs.tmp.file("again")), kWritten);
}

TEST_F(EdinfoTest, ATrackWithoutEdinfoOpensWithNoGradients)
{
    g_track_dir = "trk";
    open();
    EXPECT_EQ(g_editor.gradients.count, 0u);
    EXPECT_EQ(g_editor.gradient, -1);
    EXPECT_STREQ(g_editor.status, "OK");
    EXPECT_EQ(g_editor.undo_count, 1);
}

TEST_F(EdinfoTest, OpeningTheEditorReadsTheTracksEdinfoAndSaveWritesItHome)
{
    g_track_dir = "trk";
    put_data("add_gradient 1 2 3 4\nadd_point 0 0 5\nadd_point 1 2.5 6\n");
    open();
    ASSERT_EQ(g_editor.gradients.count, 1u);
    EXPECT_EQ(g_editor.gradient, 0);
    EXPECT_STREQ(g_editor.status, "OK");
    gradient_new();
    ASSERT_EQ(edinfo_write(), 1);
    std::string home = read_whole_file(dirs.home + "trk/edinfo");
    EXPECT_EQ(home.rfind("add_gradient 1.000000 2.000000 3.000000 4.000000\nadd_point 0 0.000000 5.000000\n", 0), 0u);
    EXPECT_NE(home.find("add_gradient 256.000000 256.000000 306.000000 256.000000\n"), std::string::npos);
}

TEST_F(EdinfoTest, AWriteThatCannotBeMadeKeepsTheOldFileAndSaysSo)
{
    g_track_dir = "trk";
    const std::string old = "add_gradient 1 2 3 4\n";
    FsFolders::put(dirs.home, "trk/edinfo", old);
    std::filesystem::create_directories(dirs.home + "trk/edinfo.tmp");
    gradient_new();
    EXPECT_EQ(edinfo_write(), 0);
    EXPECT_NE(last_message().find("Can't open 'edinfo'"), std::string::npos) << last_message();
    EXPECT_EQ(read_whole_file(dirs.home + "trk/edinfo"), old);
}

}  // namespace
