// Tile-map painting: a tile takes a material and its eight neighbours take the
// transition types whose touching corners show it.
#pragma once

struct Terrain;

// Corner bits of a tile type's code: 0 high x high z, 1 low x high z, 2 high x low z,
// 3 low x low z. The material (tile type) each corner of type shows.
void editor_tile_corners(const Terrain* t, int type, int corners[4]);
// Sets the corners of tile (col, row) selected by mask to material, choosing the first
// tile type with the wanted corners; nothing when none has them, the tile lies outside
// the map or the terrain is locked. 1 when the tile changed.
int editor_tile_paint(Terrain* t, int col, int row, int material, int mask);
// The eight neighbours of tile (col, row) take material on the corners they share with it.
void editor_tile_paint_around(Terrain* t, int col, int row, int material);
// One pass of Tilemap Edit: every tile whose centre lies under the brush takes the Tile
// slider's material (a random one of its variants), the neighbours their transitions.
void editor_tile_stroke();
