// The sample track "rabbithill": its terrain, shaped from rabbithill_line()
// (tools/dvbuild/track_line.h), for the generators that place things on it.
#pragma once
#include "terrain/terrain.h"

// Fills an empty record with the track's heights, shading and tile map (no GL
// objects, no materials); free it with terrain_free. 1 on success.
int rabbithill_terrain(Terrain* t);

// The tile types of the tile map and the base colour of each one's ground picture.
constexpr int kRabbithillDirt = 0, kRabbithillGrass = 1, kRabbithillSand = 2;
constexpr int kRabbithillTileColour[3][3] = {{120, 88, 58}, {74, 112, 46}, {192, 172, 128}};

// The track's light: the shading baked into the terrain and the lighting file both use
// it, so ground that the editor reshades later matches what was shipped.
struct RabbithillLight {
    float sun_vector[3];  // towards the sun, not normalised
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
};
constexpr RabbithillLight kRabbithillLight = {
    {-0.45f, 0.8f, 0.4f}, {1.0f, 0.96f, 0.88f}, {0.46f, 0.5f, 0.56f}, {0.2f, 0.2f, 0.22f}};
