// Engine sound: every rider's engine synthesised and streamed into its voice.
// NOTE: only the exhaust taps of each rider's description exist yet, for the console's
// "pipe" command; the tables, the descriptions, the set-up and the mixing come with the
// engine-sound module.
#pragma once

struct VelkSound;

constexpr int SOUND_TAPS = 16;
constexpr int SOUND_SLOTS = 160;

struct SoundDesc {
    int tap_delay[SOUND_TAPS];  // 32768 - the delay in samples
    float tap_gain[SOUND_TAPS];
};

struct EngineSound {
    VelkSound* stream;  // null without an audio device
    SoundDesc desc;
};

extern EngineSound g_engine_sounds[SOUND_SLOTS];

// The exhaust taps first..last (clamped to 0..15) from a pipe length and spread in feet
// and the gain they share; the other taps keep their values.
// NOTE: shares the gain out only; the tap delays come with the engine-sound module.
void sound_pipe_setup(SoundDesc* desc, float length, float spread, float gain, int first, int last);
