// Engine sound: every rider's engine synthesised into the rider's looping voice.
// NOTE: only what start-up, the main loop and shut-down use exists yet; the engine-sound
// module replaces it.
#pragma once

struct Bike;
struct VelkSound;

constexpr int SOUND_SLOTS = 160;

struct EngineSound {
    VelkSound* stream;  // null without an audio device
};

extern EngineSound g_engine_sounds[SOUND_SLOTS];

// Once a frame per rider with a bike: synthesises ahead of the stream's play position and
// sets its rate, volume and pan from the camera.
void sound_engine_mix(const Bike* bike, EngineSound* sound, int slot, float volume);
// Frees every cached table and raw sample file (shut-down).
void sound_tables_free();
