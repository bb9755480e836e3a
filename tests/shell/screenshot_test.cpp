// Screenshots: the numbering from the screenshots the home folder holds, the picture read
// at the end of the next frame (the window's size, the top row first, any width) and
// saved as a PNG, and a save that cannot be written said as such.
#include <gtest/gtest.h>
#include <SDL2/SDL_opengl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/image.h"
#include "core/msglog.h"
#include "gl_context.h"
#include "shell/screenshot.h"
#include "shell/widget.h"
#include "temp_dir.h"

namespace {

// The newest message line.
std::string last_message()
{
    return g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES];
}

// A home of its own with the given files in it, the counter not worked out yet.
struct Home {
    TempDir tmp;
    std::string dir;
    explicit Home(const std::vector<std::string>& files)
    {
        setenv("XDG_DATA_HOME", tmp.path.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        dir = tmp.file("Dirtvane");
        std::filesystem::create_directories(dir);
        for (const std::string& f : files) {
            std::filesystem::create_directories(std::filesystem::path(dir + "/" + f).parent_path());
            write_whole_file(dir + "/" + f, "x");
        }
        fs_reset();
        g_screenshot_counter = 0;
    }
    ~Home() { fs_reset(); }
};

TEST(Screenshot, NumbersFollowTheHighestScreenshotThere)
{
    struct Case {
        const char* what;
        std::vector<std::string> files;
        int first, second;
    };
    const Case cases[] = {
        {"none yet", {}, 1, 2},
        {"003 and 010", {"screenshot003.png", "screenshot010.png"}, 11, 12},
        {"any file type counts", {"screenshot7.ppm", "screenshot002.png"}, 8, 9},
        {"four digits", {"screenshot1234.png"}, 1235, 1236},
        {"names that only look alike",
         {"myscreenshot50.png", "screenshot.png", "screenshotX9.png", "screenshot-40.png", "screenshot 30.png",
          "shots/screenshot60.png", "screenshot99999999999999999999.png"},
         1, 2},
    };
    for (const Case& c : cases) {
        Home home(c.files);
        EXPECT_EQ(screenshot_next_number(), c.first) << c.what;
        EXPECT_EQ(screenshot_next_number(), c.second) << c.what;
    }
    // Once worked out the counter goes on without looking again.
    Home home({"screenshot020.png"});
    g_screenshot_counter = 5;
    EXPECT_EQ(screenshot_next_number(), 5);
    EXPECT_EQ(screenshot_next_number(), 6);
}

// Top half green, bottom half red, in a window of an odd width.
void draw_halves(int w, int h)
{
    glEnable(GL_SCISSOR_TEST);
    glScissor(0, 0, w, h / 2);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glScissor(0, h / 2, w, h - h / 2);
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
}

TEST(Screenshot, SavedAtTheEndOfTheNextFrameAsAPictureOfTheWindow)
{
    const int w = 67, h = 41;  // rows of 201 bytes: no multiple of 4
    TestGlContext gl(w, h);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    Home home({"screenshot004.png"});
    g_screen_w = w, g_screen_h = h;
    screenshot_save();
    EXPECT_FALSE(std::filesystem::exists(home.dir + "/screenshot005.png")) << "read before the frame was drawn";
    draw_halves(w, h);
    screenshot_before_swap();
    const std::string name = home.dir + "/screenshot005.png";
    ASSERT_TRUE(std::filesystem::exists(name));
    EXPECT_EQ(last_message(), "Saved \"screenshot005.png\"");
    EXPECT_FALSE(std::filesystem::exists(name + ".tmp"));

    unsigned char* pixels = nullptr;
    int pw = 0, ph = 0, channels = 0;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(name.c_str(), &pixels, &pw, &ph, &channels, &info));
    EXPECT_EQ(pw, w);
    EXPECT_EQ(ph, h);
    ASSERT_EQ(channels, 3);
    // Rows from the top: the green half first.
    const unsigned char* first = pixels;
    const unsigned char* last = pixels + static_cast<size_t>(h - 1) * w * 3 + static_cast<size_t>(w - 1) * 3;
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 255);
    EXPECT_EQ(last[0], 255);
    EXPECT_EQ(last[1], 0);
    free(pixels);
    free(info);

    // Nothing asked for: nothing saved; the next one takes the next number.
    screenshot_before_swap();
    EXPECT_FALSE(std::filesystem::exists(home.dir + "/screenshot006.png"));
    screenshot_save();
    screenshot_before_swap();
    EXPECT_TRUE(std::filesystem::exists(home.dir + "/screenshot006.png"));
}

TEST(Screenshot, AFileOfTheNumberThatCameAfterTheCountIsKept)
{
    TestGlContext gl(16, 16);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    Home home({});
    g_screen_w = g_screen_h = 16;
    EXPECT_EQ(screenshot_next_number(), 1);
    write_whole_file(home.dir + "/screenshot002.png", "another game's");
    draw_halves(16, 16);
    screenshot_save();
    screenshot_before_swap();
    EXPECT_EQ(read_whole_file(home.dir + "/screenshot002.png"), "another game's");
    EXPECT_TRUE(std::filesystem::exists(home.dir + "/screenshot003.png"));
    EXPECT_EQ(last_message(), "Saved \"screenshot003.png\"");
}

TEST(Screenshot, ASaveThatCannotBeWrittenSaysSo)
{
    TestGlContext gl(16, 16);
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    TempDir tmp;
    // The home folder would lie inside a plain file: nothing can be written there.
    write_whole_file(tmp.file("file"), "");
    setenv("XDG_DATA_HOME", tmp.file("file").c_str(), 1);
    fs_reset();
    g_screenshot_counter = 0;
    g_screen_w = g_screen_h = 16;
    draw_halves(16, 16);
    screenshot_save();
    screenshot_before_swap();
    EXPECT_EQ(last_message(), "Can't save \"screenshot001.png\"");
    fs_reset();
}

}  // namespace
