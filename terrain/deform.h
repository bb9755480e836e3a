// Terrain deformation (ruts and thrown dirt) and the baked vertex shading.
#pragma once
#include "terrain/terrain.h"

// Ticks since the race began (1/128 s each); the race tick advances it, the rut dither
// reads it.
extern int g_tick;
// 1 where ruts light their vertices eight at a time (the processor has AVX), else four at
// a time; both give the same bytes. Set at start-up.
extern int g_deform_avx;

// Adds amount of height spread smoothly over the 16 samples around (x, z) and
// darkens the shading there into a rut. A locked terrain keeps its heights.
void terrain_deform(Terrain* t, float x, float z, float amount);
// The lit colour of grid vertex (x, z) (indexes clamped), 128 = full light.
void terrain_shade_vertex(const Terrain* t, int x, int z, uint8_t out[3]);
// Moves the stored colour of a vertex towards its lit colour plus target, dithered.
void terrain_rut_recolor(Terrain* t, int x, int z, float amount, const int target[3]);
// Re-lights the vertices of the grid rectangle and marks its ground textures stale.
void terrain_reshade_rect(Terrain* t, int x0, int z0, int x1, int z1);
