// The software mixer of the SDL and readback audio drivers: 8-bit mono voices mixed into
// 8- or 16-bit blocks with 32 gain levels, the loudest sides first up to a budget.
#pragma once
#include <cstddef>
#include <cstdint>

// A reference-counted block of 8-bit unsigned samples (128 = silence).
struct SoundData {
    int references;
    int64_t length;
    uint8_t* samples;
};

struct VelkSound;

struct VelkSoundSide {
    VelkSound* voice;
    VelkSoundSide* next;
    VelkSoundSide* prev;
    int64_t position;
    uint32_t fraction;
    int gain;
    int previous_gain;
};

enum : uint8_t {
    VELK_SOUND_LOOP = 1,
    VELK_SOUND_PLAYING = 2,
    VELK_SOUND_STEREO = 4,
    VELK_SOUND_RESTART = 8,
    VELK_SOUND_ENDED = 16,
};

struct VelkSound {
    VelkSoundSide left;
    VelkSoundSide right;
    int output_rate;
    int rate;
    int volume;
    int pan;
    uint8_t flags;
    SoundData* data;
};

struct Mixer {
    uint8_t* output;  // samples-per-block frames, 1 or 2 bytes a sample, interleaved when stereo
    int32_t* left;
    int32_t* right;   // only with stereo
    int budget;
    int stereo;
    int rate;
    int samples;
    int out16;
};

// NULL for an empty voice or one whose length after resampling is 0 or too large.
VelkSound* mixer_voice_create(Mixer* mixer, int count, const uint8_t* samples, int rate);
VelkSound* mixer_voice_duplicate(VelkSound* voice);
void mixer_voice_free(VelkSound* voice);
void mixer_voice_play(VelkSound* voice);
void mixer_voice_stop(VelkSound* voice);
void mixer_voice_set_rate(VelkSound* voice, int rate);
void mixer_voice_set_volume(VelkSound* voice, int volume);
void mixer_voice_set_pan(VelkSound* voice, int pan);
void mixer_voice_set_loop(VelkSound* voice, int loop);
int mixer_voice_position(VelkSound* voice);
void mixer_voice_write(VelkSound* voice, int count, const uint8_t* samples, int position);
void mixer_mix_block(Mixer* mixer);

// The gain table's entry for a gain level 0..31 and a sample.
int mixer_gain_value(int gain, int sample);
