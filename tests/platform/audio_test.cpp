// The audio drivers: options, the readback blocks, and SDL's dummy output playing, updating
// and closing without deadlock.
#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include "platform/audio.h"
#include "platform/log.h"
#include "platform/mixer.h"
#include "temp_dir.h"

namespace {

// Every test gets its own temporary directory and log file. The close in TearDown runs before dir
// is destroyed, so the log's directory outlasts the driver.
struct AudioLog : testing::Test {
    TempDir dir;
    void SetUp() override
    {
        // The last argument overwrites the path the previous test left in the environment.
        setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
        // No sound card in CI: SDL plays to its dummy driver unless told otherwise.
        setenv("SDL_AUDIODRIVER", "dummy", 0);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test early with its driver still open. The next test's
        // velk_audio_open would then do nothing and return null.
        if (g_audio_driver) velk_audio_close(nullptr);
    }
    std::string log() { return read_whole_file(dir.file("log.txt")); }
};

TEST(AudioOptions, MixAheadBecomesFragments)
{
    struct Case {
        int ms, fragments;
    };
    // A fragment lasts 1/64 s, so the count is ms * 64 / 1000 rounded down and held between 1 and
    // 32: 125 gives 8, 1000 gives 64 and is cut to 32, 5 gives 0 and is raised to 1.
    const Case cases[] = {{125, 8}, {1000, 32}, {5, 1}, {0, 1}, {-50, 1}, {500, 32}, {250, 16}};
    for (const Case& c : cases) EXPECT_EQ(velk_audio_mixahead_fragments(c.ms), c.fragments) << c.ms;
}

TEST_F(AudioLog, BothDriversOffLeavesTheGameSilent)
{
    setenv("VELK_OPTIONS", "[dsnd:off][waveout:off]", 1);
    EXPECT_EQ(velk_audio_open(nullptr), nullptr);
    EXPECT_EQ(g_audio_driver, nullptr);
    // With no driver open the game holds a null one, and asking it for a sound must give null too.
    EXPECT_EQ(velk_sound_create(nullptr, 10, nullptr, 0), nullptr);
}

TEST_F(AudioLog, ReadbackMixesOneTickABlock)
{
    // Options stay in the environment from one test to the next, so each test sets them before it
    // opens a driver.
    setenv("VELK_OPTIONS", "", 1);
    // 88320 frames a second in blocks of 690 make 128 blocks a second.
    VelkAudio* a = velk_audio_open_readback(nullptr, 88320, 690);
    ASSERT_TRUE(a);
    // A second open while a driver is current does nothing.
    EXPECT_EQ(velk_audio_open(nullptr), nullptr);
    const ReadbackAudio* silent = velk_audio_read(a);
    ASSERT_TRUE(silent);
    EXPECT_EQ(silent->frames, 690);
    // 690 frames of two channels, one byte each.
    EXPECT_EQ(silent->size, 1380u);
    // Samples are unsigned bytes, so 128 is the silent midpoint and not 0.
    for (size_t i = 0; i < silent->size; i++) ASSERT_EQ(silent->bytes[i], 128);

    std::vector<uint8_t> tone(1000, 200);
    VelkSound* v = velk_sound_create(a, 1000, tone.data(), 0);
    ASSERT_TRUE(v);
    velk_sound_set_pan(v, -32768);  // left only
    velk_sound_set_loop(v, 1);
    velk_sound_play(v);
    const ReadbackAudio* block = velk_audio_read(a);
    // Left and right bytes alternate. With the pan fully left, byte 0 carries the tone as an
    // offset from 128 and byte 1 stays silent.
    EXPECT_EQ(block->bytes[0], 128 + mixer_gain_value(31, 200));
    EXPECT_EQ(block->bytes[1], 128);
    // The silent block was read before the voice existed, so only one block of 690 frames has
    // moved it.
    EXPECT_EQ(velk_sound_position(v), 690 % 1000);
    EXPECT_EQ(velk_audio_update(a), 1);
    velk_sound_free(v);
    velk_audio_close(a);
    // Close clears the global, which also keeps TearDown from closing a second time.
    EXPECT_EQ(g_audio_driver, nullptr);
    std::string text = log();
    EXPECT_NE(text.find("Opening readback audio...\n"), std::string::npos);
    EXPECT_NE(text.find("Audio opened!\n"), std::string::npos);
}

TEST_F(AudioLog, SdlOutputPlaysUpdatesAndClosesWithoutDeadlock)
{
    setenv("VELK_OPTIONS", "[sound-rate:22050][sound-mixahead:125]", 1);
    VelkAudio* a = velk_audio_open(nullptr);
    ASSERT_TRUE(a) << log();
    std::vector<uint8_t> tone(4000);
    // A square wave of 40 samples a period, 52 above and 52 below the midpoint.
    for (size_t i = 0; i < tone.size(); i++) tone[i] = static_cast<uint8_t>(i % 40 < 20 ? 180 : 76);
    VelkSound* v = velk_sound_create(a, static_cast<int>(tone.size()), tone.data(), 11025);
    ASSERT_TRUE(v);
    velk_sound_set_loop(v, 1);
    velk_sound_play(v);
    VelkSound* d = velk_sound_duplicate(v);
    velk_sound_play(d);
    // The game's frame: write, change and update while the audio thread mixes.
    for (int frame = 0; frame < 20; frame++) {
        // The write lands where the audio thread is reading, which makes the two compete for the
        // same voice.
        velk_sound_write(v, 100, tone.data(), velk_sound_position(v));
        velk_sound_set_volume(d, 32767 - frame * 1000);
        velk_sound_set_pan(d, frame * 1000);
        velk_sound_set_rate(d, 22050 + frame * 100);
        EXPECT_EQ(velk_audio_update(a), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The thread has been mixing: the voice moved on through its data.
    EXPECT_NE(velk_sound_position(v), 0);
    velk_sound_stop(d);
    velk_sound_free(d);
    velk_sound_free(v);
    auto start = std::chrono::steady_clock::now();
    velk_audio_close(a);
    // A full deadlock would never reach this check; the bound catches a close that returns only
    // after long waits.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    std::string text = log();
    // The options leave DirectSound on, so open reports it missing and still ends up with a
    // working waveout driver.
    EXPECT_NE(text.find("DirectSound is not available"), std::string::npos);
    EXPECT_NE(text.find("Waveout rate: 22050\n"), std::string::npos);
    EXPECT_NE(text.find("Waveout channels: 16\n"), std::string::npos);
    EXPECT_NE(text.find("Waveout mixahead: 125\n"), std::string::npos);
    EXPECT_NE(text.find("Audio thread begin\n"), std::string::npos);
    // The log is read after the close, so this line shows that the thread had ended by then.
    EXPECT_NE(text.find("Audio thread end\n"), std::string::npos);
    EXPECT_EQ(text.find("Timeout on fragment"), std::string::npos);
}

TEST_F(AudioLog, FragmentsAreOneSixtyFourthOfTheRate)
{
    setenv("VELK_OPTIONS", "[sound-rate:22050]", 1);
    VelkAudio* a = velk_audio_open(nullptr);
    ASSERT_TRUE(a) << log();
    // Stored as it is and stepped one sample a frame, so the voice moves on by whole fragments.
    std::vector<uint8_t> tone(100000, 128);
    // The data lasts about 4.5 s at 22050 Hz, far beyond the 200 ms sleep. After a wrap the
    // position would no longer be a multiple of 344, as 100000 is not one.
    VelkSound* v = velk_sound_create(a, static_cast<int>(tone.size()), tone.data(), 0);
    ASSERT_TRUE(v);
    velk_sound_set_loop(v, 1);
    velk_sound_play(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int position = velk_sound_position(v);
    EXPECT_GT(position, 0);
    EXPECT_EQ(position % 344, 0) << position;  // 22050 / 64
    velk_sound_free(v);
    velk_audio_close(a);
}

TEST_F(AudioLog, RatesBelowSixtyFourFallBackToTheDefault)
{
    // A fragment is the rate divided by 64, so a rate of 10 would give fragments of 0 frames.
    setenv("VELK_OPTIONS", "[sound-rate:10][dsnd:off]", 1);
    VelkAudio* a = velk_audio_open(nullptr);
    ASSERT_TRUE(a);
    velk_audio_close(a);
    std::string text = log();
    EXPECT_NE(text.find("Waveout rate: 22050\n"), std::string::npos);
    EXPECT_EQ(text.find("DirectSound"), std::string::npos);
}

}  // namespace
