// Small terrains for the terrain tests: a record over a given grid of heights, and
// track folders written into the test's own search folders.
#pragma once
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/fs_fixture.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

// An in-memory record of side x side samples (side need not be 2^(n+1) + 1 for the
// queries); owns its arrays until it goes out of scope.
struct GridTerrain {
    Terrain* t;
    explicit GridTerrain(int side, float cell, const std::vector<float>& heights = {}, int n = 0)
    {
        t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
        terrain_reset(t);
        t->side = side;
        t->n = n;
        t->cell = cell;
        t->field_size = static_cast<float>(side - 1) * cell;
        size_t count = static_cast<size_t>(side) * side;
        t->heights = static_cast<float*>(std::calloc(count, sizeof(float)));
        if (!heights.empty()) std::memcpy(t->heights, heights.data(), sizeof(float) * count);
    }
    GridTerrain(const GridTerrain&) = delete;
    GridTerrain& operator=(const GridTerrain&) = delete;
    GridTerrain(GridTerrain&& o) noexcept : t(o.t) { o.t = nullptr; }
    ~GridTerrain()
    {
        if (!t) return;
        std::free(t->heights);
        std::free(t->shading);
        std::free(t->shadows);
        std::free(t);
    }
    float& h(int x, int z) { return t->heights[static_cast<size_t>(z) * t->side + x]; }
    void add_shading(uint8_t v)
    {
        size_t bytes = static_cast<size_t>(t->side) * t->side * 3;
        std::free(t->shading);
        t->shading = static_cast<uint8_t*>(std::malloc(bytes));
        std::memset(t->shading, v, bytes);
    }
};

// A record in the empty state, for comparing after a failed load or a free.
inline bool terrain_is_empty(const Terrain* t)
{
    static Terrain empty;
    terrain_reset(&empty);
    return std::memcmp(static_cast<const void*>(t), static_cast<const void*>(&empty), sizeof(Terrain)) == 0;
}

// The files of one track folder below the data folder.
struct TrackFolder {
    FsFolders folders;
    std::string name = "trk";

    void put(const std::string& file, const std::string& bytes) { FsFolders::put(folders.data, name + "/" + file, bytes); }
    std::string at() const { return "@" + name; }
    std::string home_file(const std::string& file) const { return folders.home + name + "/" + file; }

    // A PPM of side x side pixels all of one value.
    static std::string ppm(int w, int h, unsigned char v)
    {
        std::string out = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        out.append(static_cast<size_t>(w) * h * 3, static_cast<char>(v));
        return out;
    }
    static std::string pgm(int w, int h, unsigned char v)
    {
        std::string out = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
        out.append(static_cast<size_t>(w) * h, static_cast<char>(v));
        return out;
    }
    // The smallest complete track: n 7 (257 samples a side), flat unless inline heights follow.
    void put_minimal(int n = 7, const std::string& header_tail = "")
    {
        int side = (2 << n) + 1;
        put("terrain.hf", std::to_string(n) + " 1 0 100\n" + header_tail);
        put("shadingx2.ppm", ppm(side, side, 100));
        put("texturelist", "grass.png\ndirt.png\n");
        put("tilemap", std::string(static_cast<size_t>(1) << (2 * n), '\1'));
    }
};
