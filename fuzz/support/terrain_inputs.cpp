// Companion files and the save-and-reload trip of the terrain targets.
#include "fuzz/support/terrain_inputs.h"
#include "core/file.h"
#include "core/scan.h"
#include "fuzz/support/track_snapshot.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

static bool has(const std::vector<FuzzFile>& files, const std::string& name)
{
    for (const FuzzFile& f : files)
        if (f.name == name) return true;
    return false;
}

int fuzz_terrain_n(const std::string& folder)
{
    Stream* s = fs_open(("@" + folder + "/terrain.hf").c_str(), "rb");
    if (!s) return -1;
    int n = -1;
    // A header without a leading number ends as -1, which the range test in fuzz_complete_terrain
    // rejects.
    if (fs_scanf(s, "%d", &n) != 1) n = -1;
    fs_close(s);
    return n;
}

static std::string flat_shading(int side)
{
    // Three bytes a pixel follow the header, all 0x80: side 257 gives 257 * 257 * 3 = 198147
    // bytes.
    std::string ppm = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
    return ppm + std::string(static_cast<size_t>(side) * side * 3, '\x80');
}

void fuzz_complete_terrain(const std::vector<FuzzFile>& files, const std::string& folder)
{
    int n = fuzz_terrain_n(folder);
    // Tested before the shifts below, which a negative or huge n would make undefined.
    if (n < TERRAIN_MIN_N || n > FUZZ_TERRAIN_MAX_N) return;
    const std::string at = folder + "/";
    if (!has(files, at + "shadingx2.ppm") && !has(files, at + "shading.ppm"))
        fuzz_add_file(at + "shadingx2.ppm", flat_shading(2 * (1 << n) + 1));
    if (!has(files, at + "tileinfo") && !has(files, at + "texturelist")) fuzz_add_file(at + "texturelist", "tile.png\n");
    // One byte a tile, 2^n by 2^n: n 7 gives 1 << 14 = 16384.
    if (!has(files, at + "tilemap")) fuzz_add_file(at + "tilemap", std::string(size_t(1) << (2 * n), '\0'));
}

std::vector<FuzzFile> fuzz_flat_terrain(const std::string& folder)
{
    const std::string at = folder + "/";
    return {{at + "terrain.hf", "7 1.000000 0.000000 0.000000\n"},
            {at + "shadingx2.ppm", flat_shading(257)},
            {at + "texturelist", "tile.png\n"},
            {at + "tilemap", std::string(size_t(1) << 14, '\0')}};
}

void fuzz_terrain_round_trip(Terrain* t, const std::vector<FuzzFile>& files, const std::string& folder)
{
    // Taken first, because the reload below writes into the same t.
    TerrainSnap before = snap_terrain(t);
    FUZZ_CHECK(terrain_save_to(t, "@out"), "the editor's save failed");
    for (const char* name : {"tileinfo", "texturelist", "shadows.pgm"})
        for (const FuzzFile& f : files)
            if (f.name == folder + "/" + name) fuzz_add_file(std::string("out/") + name, f.bytes);
    const std::string texturelist = folder + "/texturelist";
    if (!has(files, folder + "/tileinfo") && !has(files, texturelist)) fuzz_add_file("out/texturelist", "tile.png\n");
    FUZZ_CHECK(terrain_load(t, "@out", t->method), "the saved terrain does not load");
    snap_compare_terrain(before, snap_terrain(t));
}
