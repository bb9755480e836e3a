// Tile materials: the tile types of a track with their pictures, friction and
// rolling-resistance curves and thrown-dirt kinds, read from tileinfo or texturelist.
#pragma once
#include "core/file.h"
#include "terrain/terrain.h"

// Reads a whole tileinfo file into the tile tables and tile_count. Always 1: bad
// lines are warned about and skipped.
int tileinfo_read(Terrain* t, Stream* s);
// Reads a texturelist file (the simpler form used when tileinfo is missing). Always 1.
int texturelist_read(Terrain* t, Stream* s);
// Material code of a picture name among the type names: (type << 16) | (second << 8)
// | corner mask; -1 when its first part names no type, -256 when its second does not.
int tile_name_parse(const char* name, const char* const* names, int count);
// The defaults of a roost slot (kind 0).
RoostParams roost_defaults();
