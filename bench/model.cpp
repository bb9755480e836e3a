// Load time of a 20,000-triangle .zm model (a 100 x 100 grid of quads) through the file layer.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/model.h"

namespace {

// Builds the whole file in memory: a header with both counts, (n + 1) * (n + 1) vertices row by
// row in z, then two triangles for each cell. The counts are worked out before the loops, so a
// change to either loop must change the header too.
std::string grid_model_text(int n)
{
    std::string text = "ZM1\n32 1 0.2 0.2 0.2 " + std::to_string((n + 1) * (n + 1)) + " " +
                       std::to_string(2 * n * n) + "\n";
    char line[160];
    for (int z = 0; z <= n; z++) {
        for (int x = 0; x <= n; x++) {
            // The height term steps through 0 to 0.10, so the grid is slightly bumpy although each
            // normal is written as straight up.
            snprintf(line, sizeof line, "%.5f %.5f %.5f 0 1 0 %.5f %.5f\n", x * 0.25, 0.01 * ((x * 7 + z * 3) % 11),
                     z * 0.25, static_cast<double>(x) / n, static_cast<double>(z) / n);
            text += line;
        }
    }
    for (int z = 0; z < n; z++) {
        for (int x = 0; x < n; x++) {
            // With n = 100 the first cell has a = 0, b = 1, c = 101, d = 102 and gives 0 101 1 and
            // 1 101 102. Both wind the same way, facing up.
            const int a = z * (n + 1) + x, b = a + 1, c = a + n + 1, d = c + 1;
            snprintf(line, sizeof line, "%d %d %d\n%d %d %d\n", a, c, b, b, c, d);
            text += line;
        }
    }
    return text;
}

void BM_ModelLoad20kTriangles(benchmark::State& state)
{
    // mkdtemp fills in the X's in place and returns this same array, so it must outlive dir.
    char pattern[] = "/tmp/dvbench-XXXXXX";
    const char* dir = mkdtemp(pattern);
    if (!dir) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string path = std::string(dir) + "/grid.zm";
    const std::string text = grid_model_text(100);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    for (auto _ : state) {
        Model* m = mdl_load(path.c_str());
        if (!m || m->triangle_count != 20000) {
            state.SkipWithError("the model did not load");
            break;
        }
        benchmark::DoNotOptimize(m->tangents[0]);
        mdl_free(m);
    }
    state.counters["bytes"] = static_cast<double>(text.size());
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace

BENCHMARK(BM_ModelLoad20kTriangles)->Unit(benchmark::kMillisecond);
