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

// One start of the race: where its ticks begin in the recording, its bike's idle and rev
// limit, the floor of its sound and the engine speed after every tick.
struct Start {
    int first_tick;
    double idle, limit, floor_rpm;
    std::vector<double> rpm;
};

// Stretches of 0.3 s where the engine speed holds within 2%, or glides by at most 12%
// (falling back to the idle after a blip takes longer than the robot waits for the next
// one); speeds under the sound's floor are left out. At 1500 rpm a four-stroke fires 12.5
// times a second: the pitch wants two firings beyond the longest period looked for.
constexpr int SPAN = TICKS_PER_S * 3 / 10;
template <class F>
void stretches(const Start& s, F&& each)
{
    const std::vector<double>& rpm = s.rpm;
    for (size_t t = static_cast<size_t>(0.3 * TICKS_PER_S); t + SPAN <= rpm.size(); t += TICKS_PER_S / 16) {
        auto [lo, hi] = std::minmax_element(rpm.begin() + t, rpm.begin() + t + SPAN);
        double mean = 0;
        for (size_t k = t; k < t + SPAN; k++) mean += rpm[k];
        mean /= SPAN;
        double sweep = (*hi - *lo) / mean;
        if (sweep <= 0.12 && *lo >= 1.02 * s.floor_rpm) each(t, mean, sweep);
    }
}

// The two halves' loudness within 40% of each other.
bool even_loudness(const std::vector<double>& x)
{
    double e[2] = {0, 0}, mean = 0;
    for (double v : x) mean += v;
    mean /= static_cast<double>(x.size());
    for (size_t i = 0; i < x.size(); i++) e[2 * i / x.size()] += (x[i] - mean) * (x[i] - mean);
    double ratio = std::sqrt(std::max(e[0], e[1]) / std::max(std::min(e[0], e[1]), 1e-9));
    return ratio <= 1.4;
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
    velk_event_push_now(g_window, g_key_esc, 1);
    velk_event_push_now(g_window, g_key_esc, 0);

    // Up to the gate's drop: the robot waits in gear, blips, then revs against the gate.
    // Whether its engine comes back near the idle between blips is up to the robot's
    // draws: the race starts again (at most twice more, the recording going on) until the
    // engine speeds have been near the idle and at the rev limit.
    std::vector<Start> starts;
    int ticks = 0;
    for (bool idled = false, limited = false; starts.size() < 3 && !(idled && limited);) {
        ASSERT_NE(race_start(g_lineup, 0, 0, 0, 1000, g_cfg_skill.index), 0);
        Bike* bike = g_bikes[0];
        ASSERT_NE(bike, nullptr);
        ASSERT_STREQ(bike_get_engine_class(bike), r.engine) << bike->info.name;
        Start s{ticks, idle_rpm(bike), free_rev_rpm(bike), g_engine_sounds[0].desc.min_rpm, {}};
        ASSERT_GT(s.idle, s.floor_rpm);
        ASSERT_GT(s.limit, s.idle);
        while (g_tick < g_drop_tick) {
            ASSERT_EQ(g.frame(), 1);
            ASSERT_EQ(g_bikes[0], bike);
            ASSERT_EQ(g_tick, static_cast<int>(s.rpm.size()) + 1) << "one tick a frame";
            s.rpm.push_back(bike_get_rpm(bike));
            if (ticks + s.rpm.size() == 1) {
                EXPECT_EQ(g_menu_page, -1);
            }
        }
        stretches(s, [&](size_t, double mean, double) {
            idled = idled || mean < 1.25 * s.idle;
            limited = limited || mean > 0.95 * s.limit;
        });
        ticks += g_tick;
        starts.push_back(std::move(s));
    }
    EXPECT_EQ(g.end(), 0);
    std::vector<uint8_t> rec = file_bytes(path);
    ASSERT_EQ(rec.size(), static_cast<size_t>(ticks) * TICK_BYTES);
    recording_wav_write(std::string(DV_BUILD_DIR) + "/" + r.wav, rec, RATE);

    const size_t frames = rec.size() / 2, tick_frames = TICK_BYTES / 2;
    bool idled = false, limited = false;
    for (const Start& s : starts) {
        SCOPED_TRACE("start " + std::to_string(&s - starts.data() + 1));
        const size_t begin = static_cast<size_t>(s.first_tick) * tick_frames, end = begin + s.rpm.size() * tick_frames;
        // Never silent once the stream is 0.1 s ahead and the first firings have come round.
        const size_t window = RATE / 10;
        for (size_t from = begin + static_cast<size_t>(0.3 * RATE); from + window <= end; from += window / 4) {
            std::vector<double> x = recording_mono(rec, from, from + window, 1);
            double mean = 0, var = 0;
            for (double v : x) mean += v;
            mean /= static_cast<double>(x.size());
            for (double v : x) var += (v - mean) * (v - mean);
            EXPECT_GT(std::sqrt(var / static_cast<double>(x.size())), 0.5)
                << "silent at " << static_cast<double>(from - begin) / RATE << " s";
        }

        // Each stretch heard 0.1 s later: a glide's pitch may stray by half its sweep more,
        // it need only repeat itself loosely, and one whose sound changes too fast to
        // repeat itself at all, or grows or fades by more than 40% (the blend of the
        // loads moving on as the engine reaches the limit), tells no pitch.
        std::vector<Heard> heard;
        stretches(s, [&](size_t t, double mean, double sweep) {
            size_t from = begin + t * tick_frames + RATE / 10, to = from + SPAN * tick_frames;
            if (to > frames) return;
            std::vector<double> x = recording_mono(rec, from, to, 4);
            bool steady = sweep <= 0.02, voiced;
            double pitch = fundamental(x, RATE / 4.0, 10.0, 500.0, &voiced, steady ? 0.25 : 0.5);
            double at = static_cast<double>(t) / TICKS_PER_S;
            if (steady) {
                EXPECT_TRUE(voiced) << "no pitch at a steady " << mean << " rpm, " << at << " s";
            } else if (!voiced || !even_loudness(x)) {
                return;
            }
            heard.push_back({at, mean, mean * r.firings_per_rev / 60.0, pitch, steady ? 0.06 : 0.06 + sweep / 2});
        });
        for (const Heard& h : heard) {
            EXPECT_NEAR(h.pitch, h.expected, h.tolerance * h.expected) << "at " << h.rpm << " rpm, " << h.at << " s";
            idled = idled || h.rpm < 1.25 * s.idle;
            limited = limited || h.rpm > 0.95 * s.limit;
        }
        // Speeds apart by more than the tolerances are heard in the same order.
        std::sort(heard.begin(), heard.end(), [](const Heard& a, const Heard& b) { return a.rpm < b.rpm; });
        for (size_t i = 0; i < heard.size(); i++)
            for (size_t j = i + 1; j < heard.size(); j++)
                if (heard[j].rpm > 1.3 * heard[i].rpm) {
                    EXPECT_GT(heard[j].pitch, heard[i].pitch) << heard[i].rpm << " and " << heard[j].rpm << " rpm";
                }
    }
    EXPECT_TRUE(idled) << "never heard near the idle at the gate";
    EXPECT_TRUE(limited) << "never heard at the rev limit";
}

INSTANTIATE_TEST_SUITE_P(Robot, GateRevs,
                         ::testing::Values(Ride{LINEUP_ROBOT_250, "250f", 0.5f, "sound_gate_250f.wav"},
                                           Ride{LINEUP_ROBOT_125, "125", 1.0f, "sound_gate_125.wav"}),
                         [](const ::testing::TestParamInfo<Ride>& i) {
                             return std::string(i.param.lineup == LINEUP_ROBOT_250 ? "FourStroke250f" : "TwoStroke125");
                         });

}  // namespace
