// Event queue rate: pushes and pops through the window's locked functions, in time order
// (argument 0) and with every fourth event stamped early, sorting back past fifty (argument 1).
#include <benchmark/benchmark.h>
#include "platform/input.h"
#include "platform/window.h"

static void push_pop(benchmark::State& state)
{
    VelkWindow w{};
    const bool shuffled = state.range(0) != 0;
    long t = 0;
    for (auto _ : state) {
        for (int i = 0; i < 200; i++) {
            long us = shuffled ? (t + (i % 4 == 3 ? -50 : 0)) : t;
            velk_event_push(&w, 0x1000 + (i & 0xFF), i & 1, 0, us);
            t++;
        }
        int code, pressed;
        while (velk_event_next(&w, &code, &pressed)) benchmark::DoNotOptimize(code);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(push_pop)->Arg(0)->Arg(1);
