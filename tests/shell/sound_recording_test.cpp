// The engine sound recorded through the real program: start-up with --record-audio, the
// main loop and shut-down, driven in process.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/engine.h"
#include "core/file.h"
#include "core/settings.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/window.h"
#include "bike/race_state.h"
#include "race/race.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/pitch.h"
#include "shell/startup.h"
#include "temp_dir.h"

namespace {

constexpr int RATE = 88320;       // the recording's sample frames a second
constexpr int TICK_BYTES = 1380;  // 690 stereo frames of one byte each
constexpr int TICKS_PER_S = 128;

// The main loop's clock runs with the frames, so every frame is one whole tick however
// long the offscreen drawing takes.
double s_clock = 0;
double fake_now() { return s_clock; }
void fake_sleep(double seconds) { s_clock += seconds; }

// The game started as the program starts it, with a home folder of its own.
struct Game {
    TempDir tmp;
    int started = 0;

    int begin(std::vector<std::string> args)
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        unsetenv("VELK_LOGFILE");  // the log goes to the home folder
        fs_reset();
        mainloop_set_clock(fake_now, fake_sleep);
        static std::vector<std::string> keep;
        keep = args;
        keep.insert(keep.begin(), "dirtvane");
        static std::vector<char*> argv;
        argv.clear();
        for (std::string& a : keep) argv.push_back(a.data());
        int code = -1;
        started = startup_begin(static_cast<int>(argv.size()), argv.data(), &code);
        return started;
    }
    // One frame of the main loop with the clock one tick on.
    int frame()
    {
        s_clock += 1.0 / TICKS_PER_S;
        return mainloop_frame();
    }
    int end()
    {
        started = 0;
        int code = startup_shutdown();
        mainloop_set_clock(nullptr, nullptr);
        fs_reset();
        return code;
    }
    std::string log() const { return read_whole_file(tmp.file("xdg") + "/Dirtvane/lastlog.txt"); }
    ~Game()
    {
        if (started) end();
    }
};

TEST(SoundRecording, AFileThatCannotBeOpenedIsReportedAndTheRaceGoesOnUnrecorded)
{
    Game g;
    // A folder that cannot be made: a plain file stands in its place.
    write_whole_file(g.tmp.file("plain"), "not a folder");
    const std::string path = g.tmp.file("plain/engine.raw");
    ASSERT_EQ(g.begin({"--track", "rabbithill", "--record-audio", path, "--lock-fps", "128"}), 1);
    // The readback driver stands in for the sound device all the same: nothing is heard.
    EXPECT_NE(g_audio, nullptr);
    EXPECT_EQ(g_loop.record_audio, nullptr);
    for (int i = 0; i < 16; i++) ASSERT_EQ(g.frame(), 1);
    EXPECT_EQ(g_tick, 16) << "the race runs on under the menu";
    EXPECT_EQ(g.end(), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::string log = g.log();
    EXPECT_NE(log.find("Can't open '" + path + "' for the audio recording"), std::string::npos) << log;
    EXPECT_NE(log.find("Window shutdown complete"), std::string::npos) << "an orderly end";
}

}  // namespace
