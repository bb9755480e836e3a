// The sample track "rabbithill": its terrain, shaped from rabbithill_line()
// (tools/dvbuild/track_line.h), for the generators that place things on it.
#pragma once
#include "terrain/terrain.h"

// Fills an empty record with the track's heights, shading and tile map (no GL
// objects, no materials); free it with terrain_free. 1 on success.
int rabbithill_terrain(Terrain* t);
