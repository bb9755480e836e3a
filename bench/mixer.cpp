// Mixer throughput: 16 looping voices at assorted rates, volumes and pans mixed into 22,050 Hz
// stereo. "x_realtime" is seconds of audio mixed per second of one core.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <vector>
#include "platform/mixer.h"

static void mix_voices(benchmark::State& state)
{
    const int rate = 22050;
    const int frames = rate / 64;  // one fragment of the SDL output driver
    const int budget = static_cast<int>(state.range(0));
    std::vector<int32_t> left(frames), right(frames);
    std::vector<uint8_t> out(static_cast<size_t>(frames) * 2);
    Mixer m{out.data(), left.data(), right.data(), budget, 1, rate, frames, 0};
    std::vector<uint8_t> wave(22050);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<uint8_t>(128 + ((i * 7) % 200) - 100);
    std::vector<VelkSound*> voices;
    for (int v = 0; v < 16; v++) {
        // Half at the output rate (the one-sample step), half resampled on the fly.
        VelkSound* s = mixer_voice_create(&m, static_cast<int>(wave.size()), wave.data(), 0);
        mixer_voice_set_loop(s, 1);
        mixer_voice_set_rate(s, v % 2 ? 11025 + v * 997 : rate);
        mixer_voice_set_volume(s, 32767 - v * 1500);
        mixer_voice_set_pan(s, -30000 + v * 4000);
        mixer_voice_play(s);
        voices.push_back(s);
    }
    for (auto _ : state) {
        mixer_mix_block(&m);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["x_realtime"] =
        benchmark::Counter(static_cast<double>(frames) / rate, benchmark::Counter::kIsIterationInvariantRate);
    for (VelkSound* s : voices) mixer_voice_free(s);
}
// 16 = the default "sound-channels" budget (16 of the 32 sides audible); 32 mixes every side.
BENCHMARK(mix_voices)->Arg(16)->Arg(32);
