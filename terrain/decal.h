// The decal grid: decals indexed by an 8 x 8 grid of cells over the whole field, so
// that a ground texture finds the decals that may touch it.
#pragma once
#include "terrain/terrain.h"

// Axis-aligned half extents of a decal's rotated rectangle.
void decal_extent(const Decal* d, float* ex, float* ez);
// Grid cell (0..7) of a world coordinate.
int decal_grid_cell(const Terrain* t, float p);
// Flags every ground texture under the decal for composing again.
void decal_invalidate(Terrain* t, int index);
void decal_grid_insert(Terrain* t, int index);
void decal_grid_remove(Terrain* t, int index);
// Empties all 64 cells and inserts every decal again in index order.
void decal_grid_rebuild(Terrain* t);
// Sorted indexes of the decals in the cells the rectangle touches; valid until the next query.
DynArray<int>* decal_grid_query(Terrain* t, float x0, float z0, float x1, float z1);
// Creates the decal array, the query lists and the 64 cells (a track with a decals file).
void decal_arrays_create(Terrain* t);
void decal_arrays_free(Terrain* t);
