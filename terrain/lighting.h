// The track's light: sun, ambient and global ambient colours, the sky box and
// environment textures, the fog and the lens flares, read from its lighting file.
#pragma once
#include <cstdint>
#include "core/mem.h"

struct Lighting {
    float sun_vector[3];
    float sun_color[3];
    float ambient[3];
    float global_ambient[3];
};

constexpr int FLARE_MAX_ELEMENTS = 8;

// One lens-flare source and the pictures drawn along its line through the screen centre.
struct Flare {
    float source[3];  // a point, or a direction for a source at infinity
    float screen_x, screen_y;  // written by the renderer each frame
    float offsets[FLARE_MAX_ELEMENTS][2];
    float colors[FLARE_MAX_ELEMENTS][3];
    float sizes[FLARE_MAX_ELEMENTS];
    uint32_t textures[FLARE_MAX_ELEMENTS];
    int32_t count;      // elements, 0..8
    int32_t direction;  // 0 point, 1 direction
    float visibility;   // written by the renderer each frame
};

enum { SKY_N, SKY_E, SKY_S, SKY_W, SKY_U, SKY_FACES };

extern Lighting g_lighting;
extern uint32_t g_sky_tex[SKY_FACES];  // north, east, south, west, upper
extern uint32_t g_sky_env_tex;
extern float g_fog_color[4];  // kept from track to track
extern float g_fog_density;   // 0 at the start of every read
extern DynArray<Flare> g_flares;

// Reads a lighting file (called with "@" + the track folder + "/lighting").
void lighting_read(const char* name);
// Frees the flare list (the track is going).
void lighting_free();
