// The lighting file: sun, ambient colours, sky faces, fog and lens flares. The input is
// the file, read as track loading reads it. The sun must come out as a direction of unit
// length, every flare with at most eight elements of finite colour and size.
#include <cmath>
#include "fuzz/support/fuzz_support.h"
#include "terrain/lighting.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("lighting", data, size);
    lighting_read("@lighting");
    const float* v = g_lighting.sun_vector;
    double len = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    FUZZ_CHECK(std::fabs(len - 1.0) < 1e-4, "sun vector (%g, %g, %g)", v[0], v[1], v[2]);
    for (const float* c : {g_lighting.sun_color, g_lighting.ambient, g_lighting.global_ambient})
        FUZZ_CHECK(std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]), "a colour (%g, %g, %g)", c[0], c[1], c[2]);
    FUZZ_CHECK(std::isfinite(g_fog_density), "fog density %g", g_fog_density);
    for (size_t i = 0; i < g_flares.count; i++) {
        const Flare& f = g_flares.items[i];
        FUZZ_CHECK(f.count >= 0 && f.count <= FLARE_MAX_ELEMENTS, "flare %zu has %d elements", i, f.count);
        for (int k = 0; k < f.count; k++)
            FUZZ_CHECK(std::isfinite(f.sizes[k]) && std::isfinite(f.colors[k][0]) && std::isfinite(f.offsets[k][0]),
                       "flare %zu element %d", i, k);
    }
    fuzz_end();
    return 0;
}
