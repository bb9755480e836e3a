// RIPEMD-160 throughput over a megabyte buffer (the game-data check's share of start-up).
#include <benchmark/benchmark.h>
#include <vector>
#include "core/digest.h"

// Hashes the whole buffer in a single update, with the context built anew in each pass, so set-up
// and final padding count in the time.
static void BM_Ripemd160(benchmark::State& state)
{
    std::vector<uint8_t> data(static_cast<size_t>(state.range(0)));
    // 131 is odd, so the low byte runs through all 256 values before it repeats.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (auto _ : state) {
        Ripemd160 c;
        ripemd160_init(&c);
        ripemd160_update(&c, data.data(), data.size());
        ripemd160_final(&c);
        benchmark::DoNotOptimize(c.digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// At 256 bytes, four 64-byte blocks of data need a fifth for the padding; at a megabyte that extra
// block vanishes.
BENCHMARK(BM_Ripemd160)->Arg(1 << 20)->Arg(256);

// The check's own pattern: 256-byte pieces.
static void BM_Ripemd160Pieces(benchmark::State& state)
{
    std::vector<uint8_t> data(1 << 20, 0x5a);
    for (auto _ : state) {
        Ripemd160 c;
        ripemd160_init(&c);
        // The buffer is a multiple of 256, so 4096 updates cover it with no shorter last piece.
        for (size_t at = 0; at < data.size(); at += 256) ripemd160_update(&c, data.data() + at, 256);
        ripemd160_final(&c);
        benchmark::DoNotOptimize(c.digest);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (1 << 20));
}
BENCHMARK(BM_Ripemd160Pieces);
