// Copies of what a track folder loaded into (terrain record, gates, billboards, statues),
// taken before the editor's writers save it and compared with what loads from the saved
// files: a track saved by the editor must load as it was.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct Terrain;

struct DecalSnap {
    float x, z, angle, size, aspect;
    const void* picture;  // the cached image or texture name the decal shows
};

struct TerrainSnap {
    int n = 0, side = 0;
    float cell = 0;
    std::vector<float> heights;
    std::vector<uint8_t> shading, tile_map, shadows;
    int tile_count = 0;
    bool has_decals = false;
    std::vector<DecalSnap> decals;
};

struct StartSnap {
    float pos[3], angle;
};

struct GatesSnap {
    std::vector<StartSnap> starts;
    std::vector<float> gates;  // 7 floats a gate: radius, centre, facing
    std::vector<int> refs;
    int firstlap_len = 0, normallap_len = 0;
};

struct BillboardSnap {
    float x, y_offset, z, size, aspect;
    uint8_t tint[4];
    std::string name;
};

struct StatueSnap {
    float x, y_offset, z, angle;
    std::string model, texture, shape;  // "" for none
};

TerrainSnap snap_terrain(const Terrain* t);
GatesSnap snap_gates();
// The objects the editor saves: from g_billboards_first_saved and g_statues_first_saved on.
std::vector<BillboardSnap> snap_billboards();
std::vector<StatueSnap> snap_statues();

// Each stops the run with a message when the second differs from the first by more
// than the writers' "%f" and the 16-bit height quantisation allow.
void snap_compare_terrain(const TerrainSnap& a, const TerrainSnap& b);
void snap_compare_gates(const GatesSnap& a, const GatesSnap& b);
void snap_compare_billboards(const std::vector<BillboardSnap>& a, const std::vector<BillboardSnap>& b);
void snap_compare_statues(const std::vector<StatueSnap>& a, const std::vector<StatueSnap>& b);
