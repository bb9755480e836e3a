// The software mixer's gains, budget, zero-crossing changes, resampling, ring writes and
// output bytes, on blocks mixed directly.
#include <gtest/gtest.h>
#include <vector>
#include "platform/mixer.h"

namespace {

// Mixes blocks straight into memory, with no audio device, and compares the results with
// worked-out numbers. TestMixer owns the buffers its Mixer points into: the left and right sums
// and the final output bytes. A test creates voices on t.m, sets their volume, pan, loop or rate,
// starts them with play, calls mix once a block, then reads the sums, the bytes or the voice
// itself. Voices are freed before their TestMixer goes, and a copied TestMixer would still point
// at the first one's buffers.
struct TestMixer {
    Mixer m{};
    std::vector<int32_t> left, right;
    std::vector<uint8_t> out;
    TestMixer(int rate, int frames, int stereo, int budget = 16, int out16 = 0)
        : left(frames), right(frames), out(static_cast<size_t>(frames) * (stereo ? 2 : 1) * (out16 ? 2 : 1))
    {
        // Filled in here and not in the initializer list, because m is declared before the vectors
        // and so is initialized before they have storage. Four stereo frames of 16 bits take 4 * 2
        // * 2 = 16 output bytes.
        m = Mixer{out.data(), left.data(), stereo ? right.data() : nullptr, budget, stereo, rate, frames, out16};
    }
    void mix() { mixer_mix_block(&m); }
};

std::vector<uint8_t> constant(int n, uint8_t v)
{
    return std::vector<uint8_t>(static_cast<size_t>(n), v);
}

TEST(MixerGains, VolumeAndPanGiveTheLevels)
{
    struct Case {
        int stereo, volume, pan, left, right;
    };
    // Out-of-range volumes act like the nearest limit: 40000 like 32767, -5 like 0. Mono ignores
    // pan and reaches 31 where centred stereo gives 15 a side. Half volume at the centre is
    // uneven, 7 and 8, so the rounding of the two sides is part of what is pinned.
    const Case cases[] = {
        {1, 32767, 0, 15, 15},       {1, 32767, 32767, 0, 31},  {1, 32767, -32768, 31, 0},
        {0, 32767, 0, 31, 0},        {0, 32767, 32767, 31, 0},  {1, 0, 0, 0, 0},
        {1, 40000, 0, 15, 15},       {1, -5, 0, 0, 0},          {1, 16384, 0, 7, 8},
    };
    for (const Case& c : cases) {
        TestMixer t(22050, 16, c.stereo);
        auto data = constant(100, 128);
        VelkSound* v = mixer_voice_create(&t.m, 100, data.data(), 0);
        ASSERT_TRUE(v);
        mixer_voice_set_volume(v, c.volume);
        mixer_voice_set_pan(v, c.pan);
        EXPECT_EQ(v->left.gain, c.left) << c.volume << " " << c.pan << " stereo " << c.stereo;
        if (c.stereo) {
            EXPECT_EQ(v->right.gain, c.right) << c.volume << " " << c.pan;
        }
        mixer_voice_free(v);
    }
}

TEST(MixerGains, TableValues)
{
    EXPECT_EQ(mixer_gain_value(31, 255), 122);
    EXPECT_EQ(mixer_gain_value(31, 0), -123);
    EXPECT_EQ(mixer_gain_value(31, 128), 0);
    EXPECT_EQ(mixer_gain_value(31, 129), 0);  // |d| - 1 = 0
    // The magnitude is cut towards zero, and the sign is put back afterwards: 200 is 72 above 128,
    // so 71 * 16 / 32 = 35, and 56, as far below, gives -35.
    EXPECT_EQ(mixer_gain_value(16, 200), 71 * 16 / 32);
    EXPECT_EQ(mixer_gain_value(16, 56), -(71 * 16 / 32));
    EXPECT_EQ(mixer_gain_value(0, 255), 0);
}

TEST(MixerOutput, TwoFullVoicesClampToTheTopByte)
{
    TestMixer t(22050, 8, 0);
    auto data = constant(64, 255);
    VelkSound* a = mixer_voice_create(&t.m, 64, data.data(), 0);
    VelkSound* b = mixer_voice_create(&t.m, 64, data.data(), 0);
    mixer_voice_play(a);
    mixer_voice_play(b);
    t.mix();
    // The sum is kept unclipped, 122 + 122 = 244; clipping shows only in the output bytes.
    EXPECT_EQ(t.left[0], 244);
    for (uint8_t byte : t.out) EXPECT_EQ(byte, 255);
    mixer_voice_free(a);
    mixer_voice_free(b);
}

TEST(MixerOutput, SixteenBitStereoInterleaves)
{
    TestMixer t(22050, 4, 1, 16, 1);
    auto data = constant(64, 255);
    VelkSound* v = mixer_voice_create(&t.m, 64, data.data(), 0);
    mixer_voice_set_pan(v, 32767);  // right only, gain 31
    mixer_voice_play(v);
    t.mix();
    const int16_t* out = reinterpret_cast<const int16_t*>(t.out.data());
    EXPECT_EQ(out[0], 0);
    // The sum scaled by 256 is 31232, which still fits 16 bits, so no clamping hides a wrong gain
    // here.
    EXPECT_EQ(out[1], 122 * 256);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 122 * 256);
    mixer_voice_free(v);
}

TEST(MixerBudget, OnlyTheLouderIsHeardAndTheQuieterKeepsItsPlace)
{
    TestMixer t(22050, 10, 0, 1);
    auto loud = constant(1000, 200);
    auto quiet = constant(1000, 60);
    VelkSound* a = mixer_voice_create(&t.m, 1000, loud.data(), 0);
    VelkSound* b = mixer_voice_create(&t.m, 1000, quiet.data(), 0);
    mixer_voice_set_volume(b, 16000);
    mixer_voice_play(a);
    mixer_voice_play(b);
    t.mix();
    // Voice a alone gives 71 * 31 / 32 = 68. The data of b lies below the midpoint, so mixing it
    // in as well would pull the sum lower.
    EXPECT_EQ(t.left[0], mixer_gain_value(31, 200));
    // Two blocks of 10 frames, at one sample a frame, should leave both voices at 20.
    t.mix();
    EXPECT_EQ(mixer_voice_position(b), 20);  // silent, yet it went on through its data
    EXPECT_EQ(mixer_voice_position(a), 20);
    mixer_voice_free(a);
    mixer_voice_free(b);
}

TEST(MixerGainChange, WaitsForTheZeroCrossing)
{
    TestMixer t(22050, 16, 0);
    // Four samples above the midpoint, then below.
    std::vector<uint8_t> data = {200, 200, 200, 200, 60, 60, 60, 60, 200, 200, 200, 200, 60, 60, 60, 60};
    VelkSound* v = mixer_voice_create(&t.m, 16, data.data(), 0);
    mixer_voice_set_loop(v, 1);
    mixer_voice_play(v);
    t.mix();
    mixer_voice_set_volume(v, 0);
    // Start the next block in the middle of a positive half-wave.
    v->left.position = 2;
    t.mix();
    // Samples 2 and 3 are still 200 and keep the old gain. Sample 4 is 60, across the midpoint,
    // and there the new gain of 0 takes over. A change in mid-wave would be a sudden step in the
    // signal, heard as a click.
    EXPECT_EQ(t.left[0], mixer_gain_value(31, 200));
    EXPECT_EQ(t.left[1], mixer_gain_value(31, 200));
    for (int f = 2; f < 16; f++) EXPECT_EQ(t.left[f], 0) << f;
    mixer_voice_free(v);
}

TEST(MixerEnd, ANonLoopingVoiceIsUnlinkedAndReplaysFromTheStart)
{
    TestMixer t(22050, 8, 0);
    std::vector<uint8_t> data = {140, 150, 160, 170, 180};
    VelkSound* v = mixer_voice_create(&t.m, 5, data.data(), 0);
    mixer_voice_play(v);
    t.mix();
    // Five samples fill frames 0 to 4 of the eight; the rest of the block must be silence, not
    // data read past the end.
    EXPECT_EQ(t.left[4], mixer_gain_value(31, 180));
    EXPECT_EQ(t.left[5], 0);
    // Nothing called stop: the mix itself clears the flag and rewinds when the data runs out.
    EXPECT_FALSE(v->flags & VELK_SOUND_PLAYING);
    EXPECT_EQ(mixer_voice_position(v), 0);
    mixer_voice_play(v);
    t.mix();
    EXPECT_EQ(t.left[0], mixer_gain_value(31, 140));
    mixer_voice_free(v);
}

TEST(MixerEnd, StopFadesAtTheCrossingAndUnlinks)
{
    TestMixer t(22050, 8, 0);
    std::vector<uint8_t> data = {200, 200, 200, 60, 60, 60, 200, 200};
    VelkSound* v = mixer_voice_create(&t.m, 8, data.data(), 0);
    // Without the loop, the eight samples would run out in the first eight-frame block and the
    // voice would have ended before stop is called.
    mixer_voice_set_loop(v, 1);
    mixer_voice_play(v);
    t.mix();
    mixer_voice_stop(v);
    t.mix();  // starts at 0 again after the loop: 200 x3, then the crossing
    EXPECT_EQ(t.left[2], mixer_gain_value(31, 200));
    EXPECT_EQ(t.left[3], 0);
    EXPECT_FALSE(v->flags & VELK_SOUND_PLAYING);
    mixer_voice_free(v);
}

TEST(MixerResample, RateHalfTheOutputDoublesEverySample)
{
    TestMixer t(22050, 8, 0);
    std::vector<uint8_t> src(1000);
    // The value wraps at 256, so the comparison below casts k / 2 in the same way.
    for (int i = 0; i < 1000; i++) src[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    VelkSound* v = mixer_voice_create(&t.m, 1000, src.data(), 11025);
    ASSERT_TRUE(v);
    ASSERT_EQ(v->data->length, 2000);
    for (int k = 0; k < 2000; k++) ASSERT_EQ(v->data->samples[k], static_cast<uint8_t>(k / 2)) << k;
    // The data has been converted to the mixer's rate, so the voice must report that rate; with
    // 11025 it would be slowed down a second time.
    EXPECT_EQ(v->rate, 22050);
    mixer_voice_free(v);
    // A length that would come out 0 is refused.
    EXPECT_EQ(mixer_voice_create(&t.m, 1, src.data(), 44100), nullptr);
    EXPECT_EQ(mixer_voice_create(&t.m, 0, src.data(), 0), nullptr);
}

TEST(MixerResample, FractionalStepsFollowTheRate)
{
    TestMixer t(22050, 100, 0);
    auto data = constant(10000, 128);
    VelkSound* v = mixer_voice_create(&t.m, 10000, data.data(), 0);
    mixer_voice_set_rate(v, 33075);  // 1.5 samples a frame
    mixer_voice_play(v);
    // Two blocks show that the fraction is carried over: dropped at the block's end, each block
    // would advance 149 samples and the total would be 298.
    t.mix();
    t.mix();
    // The fraction steps by 2 * 11025 * floor(2^31 / 22050), a shade under one half, so 200
    // frames advance 299 samples rather than 300.
    EXPECT_EQ(mixer_voice_position(v), 299);
    mixer_voice_free(v);
}

TEST(MixerWrite, RingWriteWrapsAndKeepsTheLastLength)
{
    TestMixer t(22050, 8, 0);
    auto silence = constant(32768, 128);
    VelkSound* v = mixer_voice_create(&t.m, 32768, silence.data(), 0);
    std::vector<uint8_t> ten = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Eight bytes fit before the end at 32768; the remaining two go to positions 0 and 1.
    mixer_voice_write(v, 10, ten.data(), 32760);
    const uint8_t* d = v->data->samples;
    for (int i = 0; i < 8; i++) EXPECT_EQ(d[32760 + i], i + 1);
    EXPECT_EQ(d[0], 9);
    EXPECT_EQ(d[1], 10);
    EXPECT_EQ(d[2], 128);
    mixer_voice_free(v);

    std::vector<uint8_t> four = {9, 9, 9, 9};
    VelkSound* small = mixer_voice_create(&t.m, 4, four.data(), 0);
    std::vector<uint8_t> six = {1, 2, 3, 4, 5, 6};
    mixer_voice_write(small, 6, six.data(), 1);  // only 3, 4, 5, 6 survive, from (1 + 2) mod 4
    EXPECT_EQ(std::vector<uint8_t>(small->data->samples, small->data->samples + 4), (std::vector<uint8_t>{4, 5, 6, 3}));
    mixer_voice_write(small, 2, six.data(), -1);  // negative positions wrap too
    EXPECT_EQ(small->data->samples[3], 1);
    mixer_voice_free(small);
}

TEST(MixerVoices, DuplicateSharesTheDataUntilTheLastFree)
{
    TestMixer t(22050, 8, 1);
    auto data = constant(16, 200);
    VelkSound* v = mixer_voice_create(&t.m, 16, data.data(), 0);
    mixer_voice_set_loop(v, 1);
    mixer_voice_play(v);
    VelkSound* d = mixer_voice_duplicate(v);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->data, v->data);
    EXPECT_EQ(v->data->references, 2);
    EXPECT_TRUE(d->flags & VELK_SOUND_LOOP);
    EXPECT_TRUE(d->flags & VELK_SOUND_STEREO);
    EXPECT_FALSE(d->flags & VELK_SOUND_PLAYING);
    // The voice freed here is the one playing. Its data must outlive it, since d still uses it,
    // and it must leave the mix, or the sums below would be twice 71 * 15 / 32 = 33.
    mixer_voice_free(v);
    EXPECT_EQ(d->data->references, 1);
    mixer_voice_play(d);
    t.mix();
    EXPECT_EQ(t.left[0], mixer_gain_value(15, 200));
    EXPECT_EQ(t.right[0], mixer_gain_value(15, 200));
    mixer_voice_free(d);
    // Freeing a voice that is still playing has to unlink it; the zero also shows that the sums
    // start afresh with each block.
    t.mix();
    EXPECT_EQ(t.left[0], 0);
}

}  // namespace
