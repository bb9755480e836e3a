// Height brushes: the eight brush modes that pull the vertices under a circular brush
// towards a target height, Snap, and the reference surface re-sampled on coarser grids.
#pragma once

struct Terrain;

// The reference heights read on a grid 2^(n - level) cells coarse, by the ground's
// triangle rule (the coarse cell's parity chooses the diagonal); indices clamped.
float reference_height_at_level(const Terrain* t, int level, float x, float z);
// The same at grid vertex (j, i), i.e. at (j * cell, i * cell).
float reference_height_at_level_grid(const Terrain* t, int level, int j, int i);

// One pass of the current brush mode (0-3, 5-8) around the cursor.
void editor_brush_pass();
// Snap: the coarse cell under the cursor takes the coarsened reference surface.
void editor_snap_pass();
