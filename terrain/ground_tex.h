// Ground texture windows and updates: the 4 x 4 windows of ground textures that move
// with the camera, the coarse textures under the whole field, what goes stale when
// shading, heights or decals change, and the shading-block uploads.
#pragma once
#include "terrain/terrain.h"

// 1 when the processor runs the packed row routines of the software composition
// (start-up calls mmx_detect and clears it again for --nommx).
extern int g_have_mmx;
// -1 not yet tested, 0 no, 1 the driver is an ATI Radeon X1270 (large decals are split).
extern int g_ati_x1270_workaround;

// Sets g_have_mmx when the processor has MMX (and the SSE2 our row routines use).
void mmx_detect();

// The grid cell of a world coordinate along x or z (rounded down), as the windows and
// the mesh take it; far or broken coordinates are held inside the int range.
int ground_tex_camera_cell(float w, float cell);
// The coarsest window level in use: 5, or less on a small field, where a level with
// fewer than 4 textures a side cannot hold its window.
int ground_tex_top_level(const Terrain* t);
// The finest window level in use: g_ground_texture_detail, at least 0.
int ground_tex_first_level();
// Start (X0, Z0) of the 4 x 4 window of texture level t for camera cell (cx, cz),
// in level-t textures.
void ground_tex_window_start(const Terrain* t, int level, int cx, int cz, int* x0, int* z0);
// Moves the window of one level by (dx, dz) textures: slot [row][col] takes the texture
// of old slot [(row + dz) mod 4][(col + dx) mod 4]; slots that stay keep their state,
// slots that enter are invalid.
void ground_tex_scroll(Terrain* t, int level, int dx, int dz);

// Once per drawn frame, after eye is stored and before terrain_draw: every dirty coarse
// texture and at most one window texture are composed.
void ground_tex_update(Terrain* t);

// Sets the coarse_dirty bits of the coarse textures over samples [x0..x1] x [z0..z1].
void ground_tex_mark_coarse(Terrain* t, int x0, int z0, int x1, int z1);
// Stamps every window slot whose samples overlap [x0..x1] x [z0..z1] (touching counts).
void ground_tex_stamp_windows(Terrain* t, int x0, int z0, int x1, int z1);
// The grid-sample rectangle [x0..x1] x [z0..z1] (inclusive) has changed.
void ground_tex_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1);

// The texels of shading block f (methods 2 and 3) into out, rows of RGB, with its
// width and height: the block's 448 samples and 32 more on each side, clamped.
void shading_block_fill(const Terrain* t, int f, uint8_t* out, int* w, int* h);
// Uploads up to n dirty shading blocks (0: all), searching round-robin; methods 2 and 3.
void shading_tex_upload(Terrain* t, int n);
