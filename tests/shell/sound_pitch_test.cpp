// The engine sound as it is heard: a shipped bike's sound mixed through the readback
// driver while its engine speed steps up, the pitch of each step measured from the
// mixed output, and the recording kept as a WAV file in the build folder.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bike_fixture.h"
#include "bike/controls.h"
#include "bike/engine.h"
#include "core/model.h"
#include "platform/audio.h"
#include "shell/sound.h"
#include "shell/pitch.h"

namespace {

constexpr int OUT_RATE = 88320;  // the recording's rate: 690 frames a tick
constexpr int TICK_FRAMES = 690;

struct Case {
    const char* model;
    float firings_per_rev;
    const char* wav;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.model; }

class EnginePitch : public ::testing::TestWithParam<Case> {};

TEST_P(EnginePitch, FollowsTheEngineSpeedStepByStep)
{
    const Case& c = GetParam();
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    g_audio = velk_audio_open_readback(nullptr, OUT_RATE, TICK_FRAMES);
    ASSERT_NE(g_audio, nullptr);
    Bike* bike = bike_create(c.model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    EngineSound* snd = &g_engine_sounds[0];
    msglog_clear();
    sound_engine_setup(snd, bike, nullptr);
    EXPECT_FALSE(msglog_has("Error")) << g_msglog_lines[0];
    ASSERT_NE(snd->stream, nullptr);
    const dReal* p = dBodyGetPosition(bike_get_frame_body(bike));
    for (int k = 0; k < 3; k++) g_camera_pos[k] = static_cast<float>(p[k]);
    bike_set_throttle(bike, 1.0f);

    // 0.5 s of lead-in at the first speed, then 0.3 s a step; each tick mixes one frame
    // and reads the tick's block, as the main loop does.
    const double lead = 0.5, step = 0.3;
    const int first = 2000, last = 12000, by = 1000;
    const int steps = (last - first) / by + 1;
    std::vector<uint8_t> rec;
    int ticks = static_cast<int>(std::ceil((lead + steps * step) * 128));
    for (int t = 0; t < ticks; t++) {
        double now = t / 128.0;
        int k = now < lead ? 0 : static_cast<int>((now - lead) / step);
        float rpm = static_cast<float>(first + by * (k < steps ? k : steps - 1));
        bike->engine_speed = rpm / 9.549296f;
        sound_engine_mix(bike, snd, 0, 1.0f);
        const ReadbackAudio* block = velk_audio_read(g_audio);
        ASSERT_NE(block, nullptr);
        rec.insert(rec.end(), block->bytes, block->bytes + block->size);
    }
    recording_wav_write(std::string(DV_BUILD_DIR) + "/" + c.wav, rec, OUT_RATE);

    for (int k = 0; k < steps; k++) {
        double rpm = first + by * k;
        double expected = rpm * c.firings_per_rev / 60.0;
        // The last 0.2 s of the step, at a quarter of the recording's rate.
        size_t from = static_cast<size_t>((lead + k * step + 0.1) * OUT_RATE);
        size_t to = static_cast<size_t>((lead + (k + 1) * step) * OUT_RATE);
        std::vector<double> x = recording_mono(rec, from, to, 4);
        double f = fundamental(x, OUT_RATE / 4.0, 10.0, 400.0);
        EXPECT_NEAR(f, expected, 0.04 * expected) << c.model << " at " << rpm << " rpm";
    }
    velk_sound_free(snd->stream);
    snd->stream = nullptr;
    bike_destroy(bike);
    velk_audio_close(g_audio);
    g_audio = nullptr;
    sound_tables_free();
}

// A 125 and a 250f: both rev past 12000 rpm on the open throttle.
INSTANTIATE_TEST_SUITE_P(Shipped, EnginePitch,
                         ::testing::Values(Case{"crf250(2009)", 0.5f, "sound_pitch_four_stroke.wav"},
                                           Case{"125sx", 1.0f, "sound_pitch_two_stroke.wav"}),
                         [](const ::testing::TestParamInfo<Case>& i) { return i.param.firings_per_rev < 1 ? std::string("FourStroke") : std::string("TwoStroke"); });

}  // namespace
