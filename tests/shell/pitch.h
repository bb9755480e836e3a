// The engine-sound tests' recordings: the fundamental of a signal by the cumulative-mean-
// normalised difference (YIN), which does not mistake a weaker second cycle for the pitch;
// mono from the recorded 8-bit stereo; and the recording kept as a WAV file to listen to.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Mono from 8-bit stereo frames from..to (128 = silence), averaged down by `by`.
inline std::vector<double> recording_mono(const std::vector<uint8_t>& stereo, size_t from, size_t to, int by)
{
    std::vector<double> out;
    for (size_t f = from; f + by <= to && 2 * (f + by) <= stereo.size(); f += by) {
        double s = 0;
        for (int k = 0; k < by; k++) s += stereo[2 * (f + k)] + stereo[2 * (f + k) + 1] - 256.0;
        out.push_back(s / (2.0 * by));
    }
    return out;
}

// 8-bit stereo PCM in a RIFF WAVE file; false when it cannot be written.
inline bool recording_wav_write(const std::string& path, const std::vector<uint8_t>& stereo, int rate)
{
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; i++) fputc((v >> (8 * i)) & 0xff, f); };
    auto u16 = [&](uint16_t v) { fputc(v & 0xff, f), fputc(v >> 8, f); };
    uint32_t size = static_cast<uint32_t>(stereo.size());
    fwrite("RIFF", 1, 4, f), u32(36 + size), fwrite("WAVEfmt ", 1, 8, f);
    u32(16), u16(1), u16(2), u32(rate), u32(rate * 2), u16(2), u16(8);
    fwrite("data", 1, 4, f), u32(size);
    fwrite(stereo.data(), 1, stereo.size(), f);
    return fclose(f) == 0;
}

// The first dip of the normalised difference below the threshold between the lags
// rate/highest and rate/lowest (else the deepest point), refined by a parabola; in Hz, 0
// when x is too short. `voiced`, when given, tells whether a dip went below the threshold:
// whether x repeats itself at all.
inline double fundamental(const std::vector<double>& x, double rate, double lowest, double highest,
                          bool* voiced = nullptr, double threshold = 0.25)
{
    if (voiced) *voiced = false;
    int most = static_cast<int>(rate / lowest), least = static_cast<int>(rate / highest);
    if (least < 2) least = 2;
    int span = static_cast<int>(x.size()) - most - 1;
    if (span <= 0 || least >= most) return 0;
    std::vector<double> d(most + 2, 0.0), dn(most + 2, 1.0);
    for (int tau = 1; tau <= most + 1; tau++) {
        double s = 0;
        for (int j = 0; j < span; j++) {
            double e = x[j] - x[j + tau];
            s += e * e;
        }
        d[tau] = s;
    }
    double sum = 0;
    for (int tau = 1; tau <= most + 1; tau++) {
        sum += d[tau];
        dn[tau] = sum > 0 ? d[tau] * tau / sum : 1.0;
    }
    // The deepest point of the first dip under the threshold (a ring on top of the
    // firings makes small ripples inside the dip).
    int best = -1;
    for (int tau = least; tau <= most; tau++) {
        if (dn[tau] < threshold) {
            best = tau;
            for (; tau <= most && dn[tau] < threshold; tau++)
                if (dn[tau] < dn[best]) best = tau;
            break;
        }
    }
    if (voiced) *voiced = best >= 0;
    if (best < 0) {
        best = least;
        for (int tau = least; tau <= most; tau++)
            if (dn[tau] < dn[best]) best = tau;
    }
    double a = dn[best - 1], b = dn[best], c = dn[best + 1];
    double shift = (a - 2 * b + c) != 0 ? 0.5 * (a - c) / (a - 2 * b + c) : 0.0;
    return rate / (best + shift);
}
