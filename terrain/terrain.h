// The terrain record of the loaded track and the height, smoothed-height and normal
// queries that every other subsystem asks of the ground.
#pragma once
#include <cstddef>
#include <cstdint>
#include "core/mem.h"

constexpr int TERRAIN_TILE_TYPES = 256;
constexpr int TERRAIN_CURVE_POINTS = 8;
constexpr int TERRAIN_ROOST_SLOTS = 4;
constexpr int TERRAIN_TEX_LEVELS = 6;     // ground-texture window levels 0..5
constexpr int TERRAIN_DECAL_GRID = 8;     // the decal grid is 8 x 8 cells over the field
constexpr int TERRAIN_MIN_N = 7;          // smaller fields cannot hold the level-5 texture window
constexpr int TERRAIN_MAX_N = 12;
constexpr size_t TERRAIN_SCRATCH_BYTES = 4194304;
constexpr int TERRAIN_NO_CAMERA_CELL = -1000000;

// One kind of thrown dirt of a tile type.
struct RoostParams {
    int32_t kind;        // 0 empty (ends the list), 1 dirt, 2 splash
    uint32_t texture;    // GL texture of the particle picture
    float count;
    float dig;
    float slip_threshold;
    float slow_angle;
    float fast_angle;
    float slow_speed;
    float fast_speed;
    float size;
    float grow;
    float drag;
    float vscale;
    float randomize;
    uint8_t r, g, b, a;
    int8_t fade_r, fade_g, fade_b, fade_a;  // per-tick change of each channel
};

// A picture laid onto the ground: a rectangle aspect*size wide and size long,
// rotated by angle about its centre (x, z).
struct Decal {
    uint8_t* image;      // RGBA pixels of the image cache (Software method), else NULL
    int32_t image_w;
    int32_t image_h;
    uint32_t texture;    // GL texture (hardware methods), else 0
    float x, z;
    float angle;
    float size;
    float aspect;
    float sin_angle;
    float cos_angle;
};

struct Terrain {
    float* heights;               // side x side, row-major (z * side + x)
    float* lod_thresholds;        // floor(4 S^2 / 3) nodes, in use by drawing
    float* lod_thresholds_next;   // being computed by the error pass
    uint32_t* shading_textures;   // b x b GL textures (hardware methods)
    uint8_t* shading;             // RGB per sample, 128 = full light; room for a mip chain behind
    uint8_t* shadows;             // per sample, 0 lit .. 255 fully shaded
    uint8_t* tile_map;            // S x S tile types
    uint8_t* node_bits;           // one bit per quadtree node: split this frame
    uint8_t* shading_dirty;       // one bit per shading block
    uint8_t* coarse_dirty;        // one bit per coarse ground texture
    DynArray<Decal> decals;       // items NULL when the track has no decals file
    DynArray<int> decal_grid[TERRAIN_DECAL_GRID * TERRAIN_DECAL_GRID];  // row z by row
    DynArray<int> decal_query[2];
    uint32_t window_tex[TERRAIN_TEX_LEVELS][4][4];  // [level][row][column]
    uint32_t* coarse_tex;         // (2^(n-6))^2 GL textures, 128 x 128 cells each
    int32_t window_valid[TERRAIN_TEX_LEVELS][4][4];
    int32_t window_stamp[TERRAIN_TEX_LEVELS][4][4];
    int32_t tex_size;             // texels per side of a ground texture
    int32_t method;               // 1 Software, 2 Hardware/Copy, 3 Hardware/Direct; 0 empty
    uint32_t fbo;
    float field_size;             // 2 * S * cell
    float cell;
    float tile_size;              // 2 * cell
    float eye[3];
    float view[3];
    float tolerance;
    float max_height;
    float min_height;
    // min_height as the heights were loaded: the height reference of the bike state
    // record, which must not move when ruts lower the ground during a race.
    float loaded_min_height;
    // Tile-type materials: curves of 8 points sorted by speed, a speed of 0 ends one.
    float friction_mu[TERRAIN_TILE_TYPES][TERRAIN_CURVE_POINTS];
    float friction_speed[TERRAIN_TILE_TYPES][TERRAIN_CURVE_POINTS];
    float roll_resist[TERRAIN_TILE_TYPES][TERRAIN_CURVE_POINTS][2];  // (a, b), b >= a
    float roll_resist_speed[TERRAIN_TILE_TYPES][TERRAIN_CURVE_POINTS];
    RoostParams roost[TERRAIN_TILE_TYPES][TERRAIN_ROOST_SLOTS];
    float shading_tex_scale;
    int32_t n;                    // log2 of the tiles per side
    int32_t side;                 // 2S + 1 samples per side
    int32_t camera_cell_x;
    int32_t camera_cell_z;
    uint32_t tile_tex[TERRAIN_TILE_TYPES];
    uint8_t* tile_image[TERRAIN_TILE_TYPES];
    int32_t tile_image_w[TERRAIN_TILE_TYPES];
    int32_t tile_image_h[TERRAIN_TILE_TYPES];
    int32_t tile_code[TERRAIN_TILE_TYPES];  // (type << 16) | (second type << 8) | corner mask
    int32_t tile_count;
    int32_t fans_drawn;
    int32_t texels_rendered;
    int32_t eye_octant;
    int32_t shading_blocks;       // b
    // Resume state of the mesh error pass.
    int32_t height_generation;
    float lod_max_dev;
    int32_t lod_done_generation;  // negative: the generation being computed
    int32_t lod_budget;
    int32_t lod_level;
    int32_t lod_col;
    int32_t lod_row;
    int32_t lod_phase;
    int32_t lod_scan;
    uint8_t* scratch;             // TERRAIN_SCRATCH_BYTES, allocated by terrain_load
    int32_t shading_upload_next;
    int32_t frame;
    int32_t modified;
    int32_t locked;
};

extern Terrain g_terrain_storage;
extern Terrain* g_terrain;

// Options that start-up sets from "Ground Geometric Detail", "Ground Texture Levels",
// "Ground Texture Resolution" and --detail; the defaults are the settings' defaults.
extern float g_terrain_detail;       // mesh tolerance: 0.125 / "Ground Geometric Detail"
extern int g_ground_texture_detail;  // finest ground-texture window level in use
extern int g_ground_texture_size;    // texels per side of a ground texture

// Puts the record into its empty state (zero, no camera cell, tex_size 128) without
// freeing anything; terrain_free releases first.
void terrain_reset(Terrain* t);

// Ground height at world (x, z); outside the field the border continues flat.
float terrain_height_at(const Terrain* t, float x, float z);
// Weighted mean of the grid heights within r (plus one cell of fall-off) of (x, z).
float terrain_height_smoothed(const Terrain* t, float x, float z, float r);
// Unnormalised upward normal of the ground triangle under (x, z): y is cell^2.
void terrain_normal_at(const Terrain* t, float x, float z, float out[3]);

// The clamped sample at grid index (x, z).
inline float terrain_sample(const Terrain* t, int x, int z)
{
    int m = t->side - 1;
    x = x < 0 ? 0 : (x > m ? m : x);
    z = z < 0 ? 0 : (z > m ? m : z);
    return t->heights[static_cast<size_t>(z) * static_cast<size_t>(t->side) + static_cast<size_t>(x)];
}

// Nodes of the complete quadtree over a field of 2^n tiles a side: floor(4 S^2 / 3).
inline size_t terrain_node_count(int n)
{
    size_t s = size_t(1) << n;
    return 4 * s * s / 3;
}
