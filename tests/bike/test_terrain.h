// A small terrain made in memory for the contact tests: 2^n tiles a side, every tile
// type with the default materials (friction 1.0, rolling resistance (5, 15)).
#pragma once
#include <functional>
#include <memory>
#include <vector>
#include "terrain/terrain.h"

struct TestTerrain {
    std::unique_ptr<Terrain> t = std::make_unique<Terrain>();
    std::vector<float> heights;
    std::vector<uint8_t> tiles;

    // height(x, z) in world units gives each grid sample.
    explicit TestTerrain(int n = 3, float cell = 1.0f, std::function<float(float, float)> height = nullptr)
    {
        int s = 1 << n;
        t->n = n;
        t->side = 2 * s + 1;
        t->cell = cell;
        t->tile_size = 2 * cell;
        t->field_size = 2 * s * cell;
        heights.assign(size_t(t->side) * t->side, 0.0f);
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++)
                if (height) heights[size_t(z) * t->side + x] = height(x * cell, z * cell);
        tiles.assign(size_t(s) * s, 0);
        t->heights = heights.data();
        t->tile_map = tiles.data();
        for (int k = 0; k < TERRAIN_TILE_TYPES; k++) {
            for (int i = 0; i < TERRAIN_CURVE_POINTS; i++) {
                t->friction_mu[k][i] = 1.0f;
                t->friction_speed[k][i] = i == 0 ? 1.0f : 0.0f;
                t->roll_resist[k][i][0] = 5.0f;
                t->roll_resist[k][i][1] = 15.0f;
                t->roll_resist_speed[k][i] = i == 0 ? 1.0f : 0.0f;
            }
        }
    }
    Terrain* get() { return t.get(); }
    void set_tile(int tx, int tz, uint8_t type) { tiles[size_t(tz) * (size_t(1) << t->n) + tx] = type; }
};
