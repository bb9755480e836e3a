// Fixtures for the track-object tests: a plane terrain installed as g_terrain, and
// search folders holding a copy of the built game data (archive and rabbithill).
#pragma once
#include <filesystem>
#include <string>
#include <vector>
#include "core/fs_fixture.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/lighting.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Heights h = slope_x * x + slope_z * z over a field of 2^n tiles a side.
struct PlaneTerrain {
    std::vector<float> heights;
    PlaneTerrain(int n, float cell, float slope_x, float slope_z = 0.0f)
    {
        terrain_reset(g_terrain);
        int side = 2 * (1 << n) + 1;
        heights.resize(static_cast<size_t>(side) * side);
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++) heights[static_cast<size_t>(z) * side + x] = (slope_x * x + slope_z * z) * cell;
        g_terrain->heights = heights.data();
        g_terrain->side = side;
        g_terrain->n = n;
        g_terrain->cell = cell;
        g_terrain->tile_size = 2 * cell;
        g_terrain->field_size = 2.0f * static_cast<float>(1 << n) * cell;
    }
    ~PlaneTerrain() { terrain_reset(g_terrain); }
};

// Frees every track object list (what track_free does apart from the terrain).
inline void free_track_objects()
{
    for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
    dyn_free(g_statues);
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);
    statue_grid_free();
    lighting_free();
    gates_free();
    g_statues_first_saved = g_billboards_first_saved = 0;
}

// The built game data copied into the fixture's data folder, so a test may change it.
struct BuiltData : FsFolders {
    bool ok = false;
    BuiltData()
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        std::string build = DV_GAME_DIR;
        fs::copy_file(build + "/zzzz.dvz", data + "zzzz.dvz", ec);
        if (ec) return;
        fs::copy(build + "/rabbithill", data + "rabbithill", fs::copy_options::recursive, ec);
        ok = !ec;
        fs_reset();
    }
    std::string track(const std::string& file) const { return data + "rabbithill/" + file; }
};
