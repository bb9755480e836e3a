// Ground texture windows and updates: which ground textures are stale after a
// change of shading, heights or decals.
#pragma once
#include "terrain/terrain.h"

// 1 when the processor runs the packed row routines of the software composition
// (start-up calls mmx_detect and clears it again for --nommx).
extern int g_have_mmx;

// Sets g_have_mmx when the processor has MMX (and the SSE2 our row routines use).
void mmx_detect();

// Start (X0, Z0) of the 4 x 4 window of texture level t for camera cell (cx, cz),
// in level-t textures.
void ground_tex_window_start(const Terrain* t, int level, int cx, int cz, int* x0, int* z0);
// Sets the coarse_dirty bits of the coarse textures over samples [x0..x1] x [z0..z1].
void ground_tex_mark_coarse(Terrain* t, int x0, int z0, int x1, int z1);
// Stamps every window slot whose samples overlap [x0..x1] x [z0..z1] (touching counts).
void ground_tex_stamp_windows(Terrain* t, int x0, int z0, int x1, int z1);
// The grid-sample rectangle [x0..x1] x [z0..z1] (inclusive) has changed.
void ground_tex_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1);
// The texels of shading block f (methods 2 and 3) into out, rows of RGB, with its
// width and height: the block's 448 samples and 32 more on each side, clamped.
void shading_block_fill(const Terrain* t, int f, uint8_t* out, int* w, int* h);
