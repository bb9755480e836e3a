// The engine sound's sampled firing cycles: one sketch of an engine's firing (exhaust
// blow-down, header or expansion-chamber ring, valve ticks or piston rasp) made at a
// speed and load, several cycles to a cell, for the sound tables of gen_sound.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

constexpr int CELL_RATE = 44100;  // the game synthesises at this rate
constexpr int CELL_CYCLES = 6;    // firing cycles a cell holds (its period)

// One engine's character.
struct EngineVoice {
    const char* name;    // "450f": the table is "@sound_450f.table"
    bool two_stroke;
    float top_rpm;       // the last row; rows run from 1000 every 1000 rpm
    float ring_hz;       // header resonance (four-stroke) or expansion-chamber ring (two-stroke)
    float ring_ms;       // its decay time
    float band_rpm[2];   // the rpm where the chamber rings strongest (two-stroke), or the torque peak
    float thump;         // low body of the pulse
    float noise;         // flow noise at full load
    float mechanical;    // valve ticks or piston rasp
    float loudness;      // the table's peak, under 0.9
    uint32_t seed;
};

extern const EngineVoice g_engine_voices[];
extern const int g_engine_voice_count;

struct CellSamples {
    std::vector<float> samples;  // CELL_CYCLES cycles of equal length, each from 0 back to 0
    std::vector<int> remap;      // the cycle each firing plays, or empty
};

// The cell of row (rpm) and column (load 0..1) of an engine's table, before the table's
// loudness is applied (so the table can share one scale).
CellSamples sound_cell_make(const EngineVoice& engine, int row, int column, float rpm, float load);
// Samples of one firing cycle at an rpm.
int sound_cycle_length(const EngineVoice& engine, float rpm);
