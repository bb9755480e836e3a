// Ground texture composition: the tile pictures of a block of tiles, the decals over it
// and the baked shading composed into one ground texture with its mip levels, by the
// processor (Software) or by OpenGL into the back buffer (Hardware/Copy) or into the
// texture through a framebuffer object (Hardware/Direct).
#pragma once
#include <cstdint>
#include "terrain/terrain.h"

// Composes tiles x0..x0+count-1 by z0..z0+count-1 into the texture, by t->method.
// A texture name of 0 (a terrain loaded without GL) is left alone.
void ground_tex_render(Terrain* t, uint32_t texture, int x0, int z0, int count);

// Draws a textured parallelogram into a k x k RGB image. p: the corners in cyclic
// order from the top one (smallest y), p[1] on the left chain; a: the point of source
// texel (0, 0); gx, gy: source texels (u, v) per destination pixel along x and y.
// The source is w x h RGBA; its alpha blends over the image.
void ground_tex_blit_quad(uint8_t* dst, int k, const uint8_t* src, int w, int h, const float p[4][2],
                          const float a[2], const float gx[2], const float gy[2]);

// The plain (--nommx) row routines; the packed ones are in terrain/mmx.h and agree with
// these within one step. One span of ground_tex_blit_quad: count RGB pixels from dst,
// source position (u, v) and its steps in 16.16 texels.
void ground_blend_row_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv);
void ground_blend_row_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv);
// One row of the shading multiply: count RGB pixels from dst, the shading of side x
// side samples sampled at (x + i dx, z) in 16.16 samples; 128 leaves a colour as it is.
void ground_shade_row(uint8_t* dst, int count, const uint8_t* shading, int side, int x, int z, int dx);
