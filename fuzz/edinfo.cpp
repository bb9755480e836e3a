// Fuzz target for the edinfo reader: any bytes as a track's edinfo file. It must never
// crash, and what it keeps must hold: finite numbers, profiles in ascending distance,
// one segment type per point.
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include "editor/edinfo.h"
#include "editor/editor.h"
#include "editor/gradient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static char path[64];
    if (!path[0]) std::snprintf(path, sizeof path, "/tmp/dv-fuzz-edinfo-%d", static_cast<int>(getpid()));
    FILE* f = std::fopen(path, "wb");
    if (!f) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    edinfo_read(path);
    for (size_t i = 0; i < g_editor.gradients.count; i++) {
        const Gradient& g = g_editor.gradients.items[i];
        if (!std::isfinite(g.x0) || !std::isfinite(g.z0) || !std::isfinite(g.x1) || !std::isfinite(g.z1)) std::abort();
        if (g.profile.count != g.types.count) std::abort();
        for (size_t k = 0; k < g.profile.count; k++) {
            const GradientPoint& p = g.profile.items[k];
            if (!std::isfinite(p.distance) || !std::isfinite(p.height) || g.types.items[k] > 1) std::abort();
            if (k > 0 && g.profile.items[k - 1].distance > p.distance) std::abort();
        }
    }
    gradients_free();
    g_editor.gradient = -1;
    std::remove(path);
    return 0;
}
