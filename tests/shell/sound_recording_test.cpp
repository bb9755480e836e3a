// The engine sound as a player hears it through the real program: start-up with
// --record-audio, one robot at the gate under the main loop, shut-down; the recording is
// measured against the engine speed the robot's bike had tick by tick, and kept as a WAV
// file in the build folder. Also a recording file that cannot be opened.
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
#include "shell/sound.h"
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

std::vector<uint8_t> file_bytes(const std::string& name)
{
    std::string s = read_whole_file(name);
    return std::vector<uint8_t>(s.begin(), s.end());
}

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

// Where two runs of a robot at the gate differ: its bike and the WAV file kept.
struct Ride {
    int lineup;
    const char* engine;  // the engine class the line-up code asks for
    float firings_per_rev;
    const char* wav;
};

void PrintTo(const Ride& r, std::ostream* os) { *os << r.engine; }

// A stretch of the race (from `at` s) at about one engine speed, and the pitch heard.
struct Heard {
    double at, rpm, expected, pitch, tolerance;
};

// The rpm at which an engine with the throttle shut neither speeds up nor slows down: the
// first rise of the closed curve through zero (the idle), from the bike's own table.
double idle_rpm(const Bike* b)
{
    const float* c = b->info.closed_torque;
    for (int i = 0; i + 1 < 50; i++)
        if (c[i] > 0 && c[i + 1] <= 0) return 500.0 * (i + c[i] / (c[i] - c[i + 1]));
    return 0;
}

// The same for the open throttle: where the open curve falls through zero.
double free_rev_rpm(const Bike* b)
{
    const float* c = b->info.open_torque;
    for (int i = 0; i + 1 < 50; i++)
        if (c[i] > 0 && c[i + 1] <= 0) return 500.0 * (i + c[i] / (c[i] - c[i + 1]));
    return 0;
}

class GateRevs : public ::testing::TestWithParam<Ride> {};

TEST_P(GateRevs, TheRecordingFollowsTheEngineFromIdleToTheRevLimit)
{
    const Ride& r = GetParam();
    Game g;
    const std::string path = g.tmp.file("engine.raw");
    ASSERT_EQ(g.begin({"--track", "rabbithill", "--record-audio", path, "--lock-fps", "128"}), 1);
    ASSERT_NE(g_audio, nullptr);
    ASSERT_NE(g_loop.record_audio, nullptr);
    // One robot on the asked-for bike, as a race menu sets it up; then Esc closes the menu.
    for (int& code : g_lineup) code = LINEUP_DEMO;
    g_lineup[0] = r.lineup;
    ASSERT_NE(race_start(g_lineup, 0, 0, 0, 1000, g_cfg_skill.index), 0);
    Bike* bike = g_bikes[0];
    ASSERT_NE(bike, nullptr);
    ASSERT_STREQ(bike_get_engine_class(bike), r.engine) << bike->info.name;
    velk_event_push_now(g_window, g_key_esc, 1);
    velk_event_push_now(g_window, g_key_esc, 0);
    const double idle = idle_rpm(bike), limit = free_rev_rpm(bike);
    ASSERT_GT(idle, 0);
    ASSERT_GT(limit, idle);

    // Up to the gate's drop: the robot waits in gear, blips, then revs against the gate.
    std::vector<double> rpm;
    while (g_tick < g_drop_tick) {
        ASSERT_EQ(g.frame(), 1);
        ASSERT_EQ(g_bikes[0], bike);
        ASSERT_EQ(g_tick, static_cast<int>(rpm.size()) + 1) << "one tick a frame";
        rpm.push_back(bike_get_rpm(bike));
        if (rpm.size() == 1) {
            EXPECT_EQ(g_menu_page, -1);
        }
    }
    const int ticks = g_tick;
    const float floor_rpm = g_engine_sounds[0].desc.min_rpm;
    EXPECT_EQ(g.end(), 0);
    std::vector<uint8_t> rec = file_bytes(path);
    ASSERT_EQ(rec.size(), static_cast<size_t>(ticks) * TICK_BYTES);
    recording_wav_write(std::string(DV_BUILD_DIR) + "/" + r.wav, rec, RATE);

    // Never silent once the stream is 0.1 s ahead and the first firings have come round.
    const size_t frames = rec.size() / 2, window = RATE / 10;
    for (size_t from = static_cast<size_t>(0.3 * RATE); from + window <= frames; from += window / 4) {
        std::vector<double> x = recording_mono(rec, from, from + window, 1);
        double mean = 0, var = 0;
        for (double v : x) mean += v;
        mean /= static_cast<double>(x.size());
        for (double v : x) var += (v - mean) * (v - mean);
        EXPECT_GT(std::sqrt(var / static_cast<double>(x.size())), 0.5)
            << "silent at " << static_cast<double>(from) / RATE << " s";
    }

    // Stretches of 0.3 s heard 0.1 s later, where the engine speed holds within 2%, or
    // glides by at most 12% (falling back to the idle after a blip takes longer than the
    // robot waits for the next one): a glide's pitch may stray by half its sweep more, it
    // need only repeat itself loosely, and one whose sound changes too fast to repeat
    // itself at all tells no pitch. At 1500 rpm a
    // four-stroke fires 12.5 times a second: the pitch wants two firings beyond the longest
    // period looked for. Speeds under the sound's floor are left out.
    const int span = TICKS_PER_S * 3 / 10, lag = RATE / 10;
    std::vector<Heard> heard;
    for (int t = static_cast<int>(0.3 * TICKS_PER_S); t + span <= ticks; t += TICKS_PER_S / 16) {
        auto [lo, hi] = std::minmax_element(rpm.begin() + t, rpm.begin() + t + span);
        double mean = 0;
        for (int k = t; k < t + span; k++) mean += rpm[static_cast<size_t>(k)];
        mean /= span;
        double sweep = (*hi - *lo) / mean;
        if (sweep > 0.12 || *lo < 1.02 * floor_rpm) continue;
        size_t from = static_cast<size_t>(t) * (TICK_BYTES / 2) + lag, to = from + static_cast<size_t>(span) * (TICK_BYTES / 2);
        if (to > frames) break;
        std::vector<double> x = recording_mono(rec, from, to, 4);
        bool steady = sweep <= 0.02, voiced;
        double pitch = fundamental(x, RATE / 4.0, 10.0, 500.0, &voiced, steady ? 0.25 : 0.5);
        double at = t / static_cast<double>(TICKS_PER_S);
        if (steady) {
            EXPECT_TRUE(voiced) << "no pitch at a steady " << mean << " rpm, " << at << " s";
        } else if (!voiced) {
            continue;
        }
        heard.push_back({at, mean, mean * r.firings_per_rev / 60.0, pitch, steady ? 0.06 : 0.06 + sweep / 2});
    }
    ASSERT_FALSE(heard.empty()) << "the engine never held or slowly changed its speed";
    for (const Heard& h : heard)
        EXPECT_NEAR(h.pitch, h.expected, h.tolerance * h.expected) << "at " << h.rpm << " rpm, " << h.at << " s";
    std::sort(heard.begin(), heard.end(), [](const Heard& a, const Heard& b) { return a.rpm < b.rpm; });
    EXPECT_LT(heard.front().rpm, 1.25 * idle) << "never near the idle at the gate (idle " << idle << " rpm)";
    EXPECT_GT(heard.back().rpm, 0.95 * limit) << "never at the rev limit (" << limit << " rpm)";
    // Speeds apart by more than the tolerances are heard in the same order.
    for (size_t i = 0; i < heard.size(); i++)
        for (size_t j = i + 1; j < heard.size(); j++)
            if (heard[j].rpm > 1.3 * heard[i].rpm) {
                EXPECT_GT(heard[j].pitch, heard[i].pitch) << heard[i].rpm << " and " << heard[j].rpm << " rpm";
            }
}

INSTANTIATE_TEST_SUITE_P(Robot, GateRevs,
                         ::testing::Values(Ride{LINEUP_ROBOT_250, "250f", 0.5f, "sound_gate_250f.wav"},
                                           Ride{LINEUP_ROBOT_125, "125", 1.0f, "sound_gate_125.wav"}),
                         [](const ::testing::TestParamInfo<Ride>& i) {
                             return std::string(i.param.lineup == LINEUP_ROBOT_250 ? "FourStroke250f" : "TwoStroke125");
                         });

}  // namespace
