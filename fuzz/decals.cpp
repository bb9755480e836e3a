// The decals file of a track folder: "decals" of the multi-file input, with the pictures
// it names (other files of the input), on a flat terrain of 2^7 tiles. The decals are
// read, entered into the decal grid, saved with the editor's writer and read again: the
// same decals must come back, each with its picture.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/terrain_inputs.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files = fuzz_split(data, size);
    std::vector<FuzzFile> folder = fuzz_flat_terrain("trk");
    for (FuzzFile& f : files)
        folder.push_back({f.name == "decals" ? "trk/decals" : f.name, f.bytes});
    fuzz_begin(folder);
    FUZZ_CHECK(terrain_load(g_terrain, "@trk", 1), "the flat terrain does not load");
    fuzz_terrain_round_trip(g_terrain, folder, "trk");
    fuzz_end();
    return 0;
}
