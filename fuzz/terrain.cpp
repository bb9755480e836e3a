// The terrain files of a track folder: the header and heights of terrain.hf (inline after
// ':' or in the 16-bit terrain.png), the shading, shadows and tile map, as the multi-file
// input "trk/..." gives them (a flat shading, a zero tile map and a texturelist stand in
// when it does not). A terrain that loads is saved with the editor's writer and loaded
// again: heights, shading, tiles, shadows and decals must come back.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/terrain_inputs.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files = fuzz_split(data, size);
    fuzz_begin(files);
    int n = fuzz_terrain_n("trk");
    // Larger fields are refused here before they cost their size (see FUZZ_TERRAIN_MAX_N).
    if (n <= FUZZ_TERRAIN_MAX_N) {
        fuzz_complete_terrain(files, "trk");
        if (terrain_load(g_terrain, "@trk", 1)) {
            FUZZ_CHECK(g_terrain->n == n && g_terrain->side == 2 * (1 << n) + 1, "n %d loaded as %d", n, g_terrain->n);
            fuzz_terrain_round_trip(g_terrain, files, "trk");
        }
    }
    fuzz_end();
    return 0;
}
