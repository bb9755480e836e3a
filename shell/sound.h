// Engine sound: every rider's engine synthesised from tables of sampled firing cycles,
// one grain per firing blended over speed and load, through the exhaust's delayed taps,
// streamed into the rider's looping voice and placed relative to the camera.
#pragma once
#include <cstdint>

struct Bike;
struct Stream;
struct VelkSound;

constexpr int SOUND_RING = 32768;        // samples of the synthesised signal, a power of two
constexpr int SOUND_RATE = 44100;        // the ring's sample rate
constexpr int SOUND_TAPS = 16;
constexpr int SOUND_LIST_MAX = 100;      // bias and scale entries
constexpr int SOUND_TABLE_MAX_KEYS = 64; // rows or columns of a table
constexpr int SOUND_SLOTS = 160;

// One cell of a table: a grain of sampled engine cycles at one speed and load.
struct SoundCell {
    const float* samples;  // shared with the raw-sample cache
    int count;
    int period;            // engine cycles the samples hold, >= 1
    int* remap;            // cycle to play per firing (already modulo the period), or null
    int remap_count;
    float row_key;         // rpm
    float column_key;      // load 0..1
};

// Cached by file name for the whole run in g_sound_tables.
struct SoundTable {
    SoundTable* next;
    char* name;
    SoundCell* cells;  // row by row
    int rows;
    int columns;
};

extern SoundTable* g_sound_tables;

// One engine's sound, copied into every rider's EngineSound.
struct SoundDesc {
    const SoundTable* table;
    float firings_per_rev;  // 0.5 four-stroke, 1 two-stroke
    float low_torque;       // torques that map to load 0 and load 1
    float high_torque;
    float min_rpm;
    int tap_delay[SOUND_TAPS];  // SOUND_RING - the delay in samples
    float tap_gain[SOUND_TAPS];
    float bias[SOUND_LIST_MAX];  // rpm added per firing, in turn
    float scale[SOUND_LIST_MAX]; // factor on the rpm per firing, in turn
    int bias_count;              // 1..100
    int scale_count;
};

// A grain being played: positions and steps in samples x 1024 (64 bits, so no sample
// count or step of a hostile table can overflow them).
struct SoundVoice {
    const float* samples;
    int count;
    float gain;
    int64_t position;
    int64_t step;
};

struct EngineSound {
    VelkSound* stream;  // null without an audio device
    SoundDesc desc;
    float ring[SOUND_RING];  // the signal, and the exhaust's memory
    float firing_frequency;  // Hz
    float presence;          // playback silences a rider whose record was missing
    float previous_rpm;
    int write_position;
    int phase;           // 24-bit fraction; a firing each time it reaches 2^24
    int firing_counter;
    SoundVoice voice[4];
};

extern EngineSound g_engine_sounds[SOUND_SLOTS];

// Prepares a rider's sound: its stream (with an audio device), the built-in sound of its
// engine class, then the ".braap" file found from the skin path (or the bike's skin).
void sound_engine_setup(EngineSound* sound, const Bike* bike, const char* skin);
// The class default ".braap" file, open, or null.
Stream* sound_default_braap(const Bike* bike);
// The exhaust taps first..last (clamped to 0..15) from a pipe length and spread in feet
// and the gain they share; the other taps keep their values.
void sound_pipe_setup(SoundDesc* desc, float length, float spread, float gain, int first, int last);
// Once a frame per rider with a bike: synthesises up to 0.1 s ahead of the stream's play
// position and sets its rate, volume and pan from the camera.
void sound_engine_mix(const Bike* bike, EngineSound* sound, int slot, float volume);

// Applies the lines of a ".braap" file to a description (the lists are left as read,
// possibly empty).
void sound_braap_read(SoundDesc* desc, Stream* stream);
// The table of that file name, from the cache or read (and cached); null with a message
// when it cannot be read.
const SoundTable* sound_table_get(const char* name);
// Frees every cached table and raw sample file (shut-down).
void sound_tables_free();
// The built-in description for an engine class: "50" its own, a class ending in "f" the
// four-stroke one, any other the two-stroke one.
const SoundDesc* sound_builtin_desc(const char* engine_class);
