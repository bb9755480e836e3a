// The level-of-detail terrain mesh: per-node refinement thresholds computed from the
// heights by a resumable, double-buffered error pass, and the drawing of the restricted
// quadtree as triangle fans, each bound to the finest ground texture that covers it.
#pragma once
#include <cstdint>
#include "terrain/terrain.h"

constexpr int TERRAIN_LOD_UNLIMITED = 2147483647;
// Texture level of a fan drawn with a coarse texture.
constexpr int TERRAIN_COARSE_LEVEL = 6;

// 1 when the thresholds are up to date (or a pass has just completed), 0 when the
// budget ran out with a pass still in progress.
int terrain_lod_errors(Terrain* t, int budget);
// Once a frame: a slice of the error pass (and the stale shading blocks' uploads).
void terrain_refresh_step(Terrain* t);
// After editing: the whole error pass at once (and every stale shading block).
void terrain_refresh_all(Terrain* t);
// Index of node (a, b) of level L.
inline size_t terrain_node_index(int level, int a, int b)
{
    size_t offset = ((size_t(1) << (2 * level)) - 1) / 3;
    return offset + static_cast<size_t>(a) + (static_cast<size_t>(b) << level);
}
inline bool terrain_node_split(const Terrain* t, size_t index)
{
    return (t->node_bits[index >> 3] >> (index & 7)) & 1;
}

// Draws the terrain for the eye and view stored in the record (after ground_tex_update).
void terrain_draw(Terrain* t);
// The steps of terrain_draw: splitting by distance from the eye, drawing a split node
// (its unsplit quadrants as fans, its split children in turn), one fan through
// immediate mode or vertex arrays, and binding a fan's ground texture.
void terrain_refine(Terrain* t, int level, int a, int b);
void terrain_draw_node(Terrain* t, int level, int a, int b);
void terrain_fan_immediate(Terrain* t, int level, int a, int b, int start, int count, int tex_level);
void terrain_fan_array(Terrain* t, int level, int a, int b, int start, int count, int tex_level);
void terrain_bind_ground_tex(Terrain* t, int level, int a, int b, int tex_level);
// The ground-texture level (0..5, or TERRAIN_COARSE_LEVEL) a node's fans are drawn with.
int terrain_fan_tex_level(const Terrain* t, int level, int a, int b);

// Once a frame from the main loop: the error pass with a budget of 1000 and one
// shading-block upload.
void terrain_refresh_step(Terrain* t);
// Leaving the editor: the whole error pass, one shading-block upload, and every
// ground-texture window rebuilt at the next update.
void terrain_refresh_all(Terrain* t);

// One fan as the mesh emits it: the grid samples (x, z pairs) and the matching world
// positions and texture coordinates, centre first.
struct TerrainFan {
    uint32_t texture;
    int tex_level;
    int count;
    const int* samples;
    const float* xyz;
    const float* st;
};
// With a sink set, terrain_draw hands every fan to it and makes no OpenGL call (tests,
// benchmarks); NULL restores drawing.
using TerrainFanSink = void (*)(void* user, const TerrainFan& fan);
void terrain_set_fan_sink(TerrainFanSink sink, void* user);
