// Ground texture windows and updates: the stale-texture bookkeeping that shading,
// height and decal changes go through.
// NOTE: only the bookkeeping exists yet; moving the windows with the camera, the
// per-frame choice of what to compose (ground_tex_update) and the shading-block
// uploads (shading_tex_upload) come with the ground-texture rendering.
#include "terrain/ground_tex.h"

int g_have_mmx = 0;

// NOTE: the processor test alone; the packed row routines that read the flag come with
// the ground-texture composition.
void mmx_detect()
{
    g_have_mmx = __builtin_cpu_supports("mmx") && __builtin_cpu_supports("sse2");
}

static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

void ground_tex_window_start(const Terrain* t, int level, int cx, int cz, int* x0, int* z0)
{
    int hi = (1 << (t->n - level)) - 4;
    // Arithmetic shifts: negative camera cells round down.
    *x0 = clampi(((cx - (1 << level)) >> (level + 1)) - 1, 0, hi);
    *z0 = clampi(((cz - (1 << level)) >> (level + 1)) - 1, 0, hi);
}

void ground_tex_mark_coarse(Terrain* t, int x0, int z0, int x1, int z1)
{
    if (!t->coarse_dirty || t->n < 6) return;
    int per_side = 1 << (t->n - 6), hi = per_side - 1;
    int c0 = clampi(x0 >> 7, 0, hi), c1 = clampi(x1 >> 7, 0, hi);
    int r0 = clampi(z0 >> 7, 0, hi), r1 = clampi(z1 >> 7, 0, hi);
    for (int r = r0; r <= r1; r++)
        for (int c = c0; c <= c1; c++) {
            int bit = r * per_side + c;
            t->coarse_dirty[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        }
}

void ground_tex_stamp_windows(Terrain* t, int x0, int z0, int x1, int z1)
{
    int first = g_ground_texture_detail < 0 ? 0 : g_ground_texture_detail;
    for (int level = first; level < TERRAIN_TEX_LEVELS && level <= t->n; level++) {
        int wx, wz;
        ground_tex_window_start(t, level, t->camera_cell_x, t->camera_cell_z, &wx, &wz);
        int w = 2 << level;  // samples per level-t texture
        for (int row = 0; row < 4; row++) {
            int sz0 = (wz + row) * w, sz1 = sz0 + w;
            if (sz0 > z1 || sz1 < z0) continue;
            for (int col = 0; col < 4; col++) {
                int sx0 = (wx + col) * w, sx1 = sx0 + w;
                if (sx0 > x1 || sx1 < x0) continue;
                if (t->window_stamp[level][row][col] == 0) t->window_stamp[level][row][col] = t->frame;
            }
        }
    }
}

void ground_tex_invalidate_rect(Terrain* t, int x0, int z0, int x1, int z1)
{
    if (t->method == 1) {
        ground_tex_mark_coarse(t, x0, z0, x1, z1);
        ground_tex_stamp_windows(t, x0, z0, x1, z1);
        return;
    }
    // Hardware methods: the textures over a block are flagged when it is uploaded.
    int b = t->shading_blocks;
    if (!t->shading_dirty || b <= 0) return;
    int bx0 = clampi(x0 / 448, 0, b - 1), bx1 = clampi(x1 / 448, 0, b - 1);
    int bz0 = clampi(z0 / 448, 0, b - 1), bz1 = clampi(z1 / 448, 0, b - 1);
    for (int bz = bz0; bz <= bz1; bz++)
        for (int bx = bx0; bx <= bx1; bx++) {
            int bit = bz * b + bx;
            t->shading_dirty[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
        }
}

static int block_side(int remaining)
{
    int side = 1;
    while (side < remaining && side < 512) side <<= 1;
    return side;
}

void shading_block_fill(const Terrain* t, int f, uint8_t* out, int* w, int* h)
{
    int b = t->shading_blocks, s2 = t->side - 1;
    int bx = f % b, bz = f / b;
    *w = block_side(s2 - bx * 448 + 64);
    *h = block_side(s2 - bz * 448 + 64);
    for (int j = 0; j < *h; j++) {
        int z = clampi(bz * 448 + j - 32, 0, s2);
        for (int k = 0; k < *w; k++) {
            int x = clampi(bx * 448 + k - 32, 0, s2);
            const uint8_t* src = t->shading + (static_cast<size_t>(z) * t->side + x) * 3;
            uint8_t* dst = out + (static_cast<size_t>(j) * *w + k) * 3;
            dst[0] = src[0];
            dst[1] = src[1];
            dst[2] = src[2];
        }
    }
}
