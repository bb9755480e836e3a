// Sketches of single engine firings for the sound tables: the exhaust blow-down pulse,
// the header's low resonance or the expansion chamber's bright ring, valve ticks or
// piston rasp, flow noise, a few per cent of jitter between cycles, and the weak and
// popping cycles of a closed throttle. Everything is seeded, so every build is the same.
#include <cmath>
#include <vector>
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/sound_cells.h"

// name, two-stroke, top row, ring Hz, ring ms, band rpm, thump, noise, mechanical, loudness, seed
const EngineVoice g_engine_voices[] = {
    {"450f", false, 13000, 128, 14, {6000, 8000}, 1.0f, 0.30f, 0.045f, 0.86f, 0x34353066u},
    {"350f", false, 14000, 156, 12, {7000, 9500}, 0.9f, 0.30f, 0.050f, 0.82f, 0x33353066u},
    {"250f", false, 14000, 190, 10, {8000, 10500}, 0.8f, 0.32f, 0.060f, 0.78f, 0x32353066u},
    {"250", true, 11000, 1050, 5, {6500, 9000}, 0.9f, 0.26f, 0.050f, 0.86f, 0x32353020u},
    {"125", true, 14000, 1650, 4, {9000, 12000}, 0.8f, 0.28f, 0.060f, 0.80f, 0x31323520u},
    {"50", true, 13000, 2400, 3, {9000, 12000}, 0.7f, 0.30f, 0.070f, 0.60f, 0x35302020u},
};
const int g_engine_voice_count = static_cast<int>(sizeof g_engine_voices / sizeof g_engine_voices[0]);

namespace {

constexpr double kPi = 3.14159265358979323846;

// Independent numbers of one cell: (what, index) pairs hashed with the cell and the engine.
struct CellNoise {
    uint32_t seed;
    double unit(int what, int index) const { return build_hash(what, index, seed) / 4294967295.0; }
    double signed_unit(int what, int index) const { return 2.0 * unit(what, index) - 1.0; }
};

enum NoiseUse { JITTER_STRENGTH = 1, JITTER_RING, JITTER_TIME, JITTER_TICK, FLOW, POP_NOISE, POP_SHIFT };

double damped(double t, double hz, double tau)
{
    return t < 0.0 ? 0.0 : std::exp(-t / tau) * std::sin(2.0 * kPi * hz * t);
}

// Fast rise, slower fall, closing smoothly at the end of the opening.
double blowdown(double t, double open, double rise, double fall)
{
    if (t <= 0.0 || t >= open) return 0.0;
    double x = t / open;
    double close = x < 0.7 ? 1.0 : 0.5 * (1.0 + std::cos(kPi * (x - 0.7) / 0.3));
    return (1.0 - std::exp(-t / rise)) * std::exp(-t / fall) * close;
}

// 1 inside the band, falling off over 1500 rpm outside it.
double in_band(const EngineVoice& e, double rpm)
{
    double below = e.band_rpm[0] - rpm, above = rpm - e.band_rpm[1];
    double d = below > 0.0 ? below : above > 0.0 ? above : 0.0;
    return std::exp(-(d / 1500.0) * (d / 1500.0));
}

// One firing cycle of n samples.
// Scales a noise so its energy is `energy` and takes away what it shares with the tone:
// the noise gives the texture, not the level, so cycles differ only by their jitter.
void noise_to_energy(std::vector<double>& noise, const double* tone, double energy)
{
    double shared = 0.0, tone_energy = 0.0;
    for (size_t i = 0; i < noise.size(); i++) shared += noise[i] * tone[i], tone_energy += tone[i] * tone[i];
    if (tone_energy > 0.0)
        for (size_t i = 0; i < noise.size(); i++) noise[i] -= shared / tone_energy * tone[i];
    double e = 0.0;
    for (double v : noise) e += v * v;
    double k = e > 0.0 ? std::sqrt(energy / e) : 0.0;
    for (double& v : noise) v *= k;
}

// One firing cycle of n samples.
void cycle_make(const EngineVoice& e, const CellNoise& rnd, int cycle, int n, double rpm, double load,
                double strength, bool pop, double* out)
{
    const double dt = 1.0 / CELL_RATE;
    const double period = n * dt;
    const double open = period * (e.two_stroke ? 0.5 : 1.0 / 3.0);
    const double ring_hz = e.ring_hz * (1.0 + 0.005 * rnd.signed_unit(JITTER_RING, cycle));
    const double ring_tau = e.ring_ms * 0.001;
    // Events start after the cycle's short fade-in, and run late by up to 1% of it.
    const int head = 8;
    const double shift = (head + 0.01 * n * rnd.unit(JITTER_TIME, cycle)) * dt;
    const double band = e.two_stroke ? 0.3 + 0.7 * in_band(e, rpm) : 1.0;
    const double rise = open * (e.two_stroke ? 0.03 : 0.06), fall = open * (e.two_stroke ? 0.22 : 0.30);
    const double flow = strength * e.noise * (0.15 + 0.85 * load);
    const double rasp = e.mechanical * (0.4 + 0.6 * rpm / e.top_rpm) * (0.5 + 0.5 * load);
    // Valve events of a four-stroke: exhaust opens, intake opens, exhaust and intake close.
    const double valve_at[4] = {0.0, 0.30, 0.36, 0.64};
    const double valve_hz[4] = {3400.0, 4100.0, 3700.0, 4500.0};
    std::vector<double> hiss(static_cast<size_t>(n)), rush(static_cast<size_t>(n));
    double lowpass = 0.0, previous_white = 0.0, pulse_energy = 0.0, gate_energy = 0.0;
    const double smooth = std::exp(-2.0 * kPi * 3000.0 * dt);
    for (int i = 0; i < n; i++) {
        double t = i * dt;
        double te = t - shift > 0.0 ? t - shift : 0.0;
        double pulse = blowdown(te, open, rise, fall);
        double white = rnd.signed_unit(FLOW, cycle * 65536 + i);
        lowpass = smooth * lowpass + (1.0 - smooth) * white;
        // Flow noise rides on the pulse.
        rush[i] = pulse * lowpass;
        pulse_energy += pulse * pulse;
        double v = strength * e.thump * pulse;
        if (e.two_stroke) {
            // The chamber's ring: bright, with its overtones, strongest in the power band.
            double ring = damped(te, ring_hz, ring_tau) + 0.6 * damped(te, 2.02 * ring_hz, ring_tau * 0.8) +
                          0.3 * damped(te, 3.05 * ring_hz, ring_tau * 0.6);
            v += strength * band * 0.45 * ring;
            // Piston rasp: hissing bursts as the ports open, a little all round the cycle.
            double x = t / period;
            double gate = x < 0.35 ? std::sin(kPi * x / 0.35) : 0.15 * std::sin(kPi * x);
            hiss[i] = gate * (white - previous_white);
            gate_energy += gate * gate;
        } else {
            // The header: a low, round resonance with a weak octave.
            double ring = damped(te, ring_hz, ring_tau) + 0.3 * damped(te, 2.0 * ring_hz, ring_tau * 0.6);
            v += strength * 0.5 * ring;
            for (int k = 0; k < 4; k++)
                v += e.mechanical * (0.7 + 0.3 * rnd.unit(JITTER_TICK, cycle * 8 + k)) *
                     damped(te - valve_at[k] * period, valve_hz[k], 0.0003);
            // Combustion knock just before the exhaust opens again.
            v += e.mechanical * 0.6 * strength * damped(te - 0.75 * period, 1800.0, 0.0005);
        }
        if (pop) {
            // Afterfire in the pipe on a closed throttle: a sharp crack late in the cycle.
            double tp = t - (0.45 + 0.1 * rnd.unit(POP_SHIFT, cycle)) * period;
            if (tp > 0.0)
                v += 0.9 * std::exp(-tp / 0.0015) *
                     (0.6 * rnd.signed_unit(POP_NOISE, cycle * 65536 + i) + std::sin(2.0 * kPi * 900.0 * tp));
        }
        previous_white = white;
        out[i] = v;
    }
    noise_to_energy(rush, out, flow * flow * pulse_energy);
    noise_to_energy(hiss, out, 0.5 * rasp * rasp * gate_energy);
    // Open and close smoothly, then take the mean away under a bump that is zero at both
    // ends: no DC, and the cycle still starts and ends at zero.
    int tail = n / 16 < 256 ? n / 16 : 256;
    for (int i = 0; i < n; i++) {
        out[i] += rush[i] + hiss[i];
        if (i < head) out[i] *= 0.5 * (1.0 - std::cos(kPi * i / head));
        if (i >= n - tail) out[i] *= 0.5 * (1.0 + std::cos(kPi * (i - (n - tail - 1)) / tail));
    }
    double mean = 0.0, bump_mean = 0.0;
    for (int i = 0; i < n; i++) {
        double s = std::sin(kPi * i / (n - 1));
        mean += out[i];
        bump_mean += s * s;
    }
    for (int i = 0; i < n; i++) {
        double s = std::sin(kPi * i / (n - 1));
        out[i] -= mean * s * s / bump_mean;
    }
    out[0] = 0.0;
    out[n - 1] = 0.0;
}

}  // namespace

int sound_cycle_length(const EngineVoice& e, float rpm)
{
    double firings = rpm * (e.two_stroke ? 1.0 : 0.5) / 60.0;
    return static_cast<int>(std::lround(CELL_RATE / firings));
}

CellSamples sound_cell_make(const EngineVoice& e, int row, int column, float rpm, float load)
{
    CellNoise rnd{build_hash(row, column, e.seed)};
    int n = sound_cycle_length(e, rpm);
    CellSamples cell;
    cell.samples.assign(static_cast<size_t>(n) * CELL_CYCLES, 0.0f);
    std::vector<double> cycle(static_cast<size_t>(n));
    bool closed = load <= 0.0f;
    double base = 0.3 + 0.7 * std::pow(static_cast<double>(load), 0.8);
    // A closed four-stroke: two weak cycles and one that pops, placed by the row.
    int pop_at = build_hash(row, 0, e.seed ^ 0x706f70u) % CELL_CYCLES;
    for (int c = 0; c < CELL_CYCLES; c++) {
        double strength = base * (1.0 + 0.05 * rnd.signed_unit(JITTER_STRENGTH, c));
        bool pop = false;
        if (closed && !e.two_stroke) {
            int k = (c - pop_at + CELL_CYCLES) % CELL_CYCLES;
            if (k == 0) pop = true;
            if (k == 2 || k == 4) strength *= 0.3;
        }
        // A two-stroke on a closed throttle fires weakly every other time: cycles 3..5
        // are the weak ones, and the remap below alternates them with the strong.
        if (closed && e.two_stroke && c >= CELL_CYCLES / 2) strength *= 0.45;
        cycle_make(e, rnd, c, n, rpm, load, strength, pop, cycle.data());
        for (int i = 0; i < n; i++) cell.samples[static_cast<size_t>(c) * n + i] = static_cast<float>(cycle[i]);
    }
    if (closed && e.two_stroke) cell.remap = {0, 3, 1, 4, 2, 5};
    return cell;
}
