// The packed row routines of the software ground composition, in SSE2 (used when
// g_have_mmx is set): the same sampling and blending as the plain rows of
// terrain/ground_compose.h in 16-bit arithmetic; results may differ by one step.
#pragma once
#include <cstdint>

void mmx_blend_row_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv);
void mmx_blend_row_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv);
void mmx_shade_row(uint8_t* dst, int count, const uint8_t* shading, int side, int x, int z, int dx);
