// The level-of-detail mesh's error pass: per-node refinement thresholds computed
// from the heights, resumable within a budget and double-buffered.
#pragma once
#include "terrain/terrain.h"

constexpr int TERRAIN_LOD_UNLIMITED = 2147483647;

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
