// Ground texture windows and updates: the windows follow the camera by renaming their
// textures, each frame composes every stale coarse texture and at most one window
// texture, and changes of shading, heights or decals mark what has gone stale.
#include "terrain/ground_tex.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstring>
#include "core/image.h"
#include "platform/glcaps.h"
#include "platform/log.h"
#include "terrain/ground_compose.h"
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

int g_have_mmx = 0;
int g_ati_x1270_workaround = -1;

static int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Positive remainder: window offsets can be any size after a reset.
static int mod4(int v)
{
    return v & 3;
}

void mmx_detect()
{
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // The row routines are SSE2 code that stands in for the MMX ones; every processor
    // with SSE2 has MMX, so both bits are asked for.
    if (__get_cpuid(1, &a, &b, &c, &d) && (d & (1u << 23)) && (d & (1u << 26))) g_have_mmx = 1;
#endif
}

int ground_tex_top_level(const Terrain* t)
{
    // A window is 4 textures a side: level t needs 2^(n - t) >= 4.
    int top = t->n - 2;
    return top < TERRAIN_TEX_LEVELS - 1 ? top : TERRAIN_TEX_LEVELS - 1;
}

int ground_tex_first_level()
{
    return g_ground_texture_detail < 0 ? 0 : g_ground_texture_detail;
}

void ground_tex_window_start(const Terrain* t, int level, int cx, int cz, int* x0, int* z0)
{
    int hi = (1 << (t->n - level)) - 4;
    if (hi < 0) hi = 0;  // a level too coarse for the field (never used) stays at 0
    // Arithmetic shifts: negative camera cells round down.
    *x0 = clampi(((cx - (1 << level)) >> (level + 1)) - 1, 0, hi);
    *z0 = clampi(((cz - (1 << level)) >> (level + 1)) - 1, 0, hi);
}

void ground_tex_scroll(Terrain* t, int level, int dx, int dz)
{
    uint32_t tex[4][4];
    int32_t valid[4][4], stamp[4][4];
    std::memcpy(tex, t->window_tex[level], sizeof(tex));
    std::memcpy(valid, t->window_valid[level], sizeof(valid));
    std::memcpy(stamp, t->window_stamp[level], sizeof(stamp));
    for (int row = 0; row < 4; row++)
        for (int col = 0; col < 4; col++) {
            t->window_tex[level][row][col] = tex[mod4(row + dz)][mod4(col + dx)];
            // The shift can be huge (a reset); compare in 64 bits.
            int64_t r = int64_t(row) + dz, c = int64_t(col) + dx;
            bool stays = r >= 0 && r < 4 && c >= 0 && c < 4;
            t->window_valid[level][row][col] = stays ? valid[r][c] : 0;
            t->window_stamp[level][row][col] = stays ? stamp[r][c] : 0;
        }
}

int ground_tex_camera_cell(float w, float cell)
{
    float f = std::floor(w / cell);
    if (!(f == f)) return 0;
    if (f < -100000000.0f) return -100000000;
    if (f > 100000000.0f) return 100000000;
    return static_cast<int>(f);
}

static void compose_slot(Terrain* t, int level, int row, int col)
{
    int x0, z0;
    ground_tex_window_start(t, level, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
    t->window_valid[level][row][col] = 1;
    t->window_stamp[level][row][col] = 0;
    ground_tex_render(t, t->window_tex[level][row][col], (x0 + col) << level, (z0 + row) << level, 1 << level);
}

void ground_tex_update(Terrain* t)
{
    if (g_ati_x1270_workaround < 0) {
        g_ati_x1270_workaround = g_gl_renderer && std::strstr(g_gl_renderer, "ATI Radeon X1270") ? 1 : 0;
        if (g_ati_x1270_workaround) velk_log("Working around ATI Radeon X1270 bug\n");
    }
    if (!t->heights || t->n < 6) return;
    int top = ground_tex_top_level(t), first = ground_tex_first_level();

    int old_x[TERRAIN_TEX_LEVELS], old_z[TERRAIN_TEX_LEVELS];
    for (int level = top; level >= 0; level--) {
        if (t->camera_cell_x < -999999) {
            old_x[level] = old_z[level] = TERRAIN_NO_CAMERA_CELL;
        } else {
            ground_tex_window_start(t, level, t->camera_cell_x, t->camera_cell_z, &old_x[level], &old_z[level]);
        }
    }

    if (t->coarse_dirty && t->coarse_tex) {
        int per_side = 1 << (t->n - 6);
        for (int r = 0; r < per_side; r++)
            for (int c = 0; c < per_side; c++) {
                int bit = r * per_side + c;
                if (!(t->coarse_dirty[bit >> 3] & (1u << (bit & 7)))) continue;
                ground_tex_render(t, t->coarse_tex[bit], 64 * c, 64 * r, 64);
                t->coarse_dirty[bit >> 3] &= static_cast<uint8_t>(~(1u << (bit & 7)));
            }
    }
    t->texels_rendered = 0;

    t->camera_cell_x = ground_tex_camera_cell(t->eye[0], t->cell);
    t->camera_cell_z = ground_tex_camera_cell(t->eye[2], t->cell);
    for (int level = top; level >= 0; level--) {
        int x0, z0;
        ground_tex_window_start(t, level, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
        ground_tex_scroll(t, level, x0 - old_x[level], z0 - old_z[level]);
    }

    // Invalid slots first, coarsest level first: a coarse level fills the view soonest.
    for (int level = top; level >= first; level--)
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 4; col++)
                if (!t->window_valid[level][row][col]) {
                    compose_slot(t, level, row, col);
                    return;
                }
    // Then the stalest, finest level first on equal stamps.
    int best_level = -1, best_row = 0, best_col = 0, best = 0;
    for (int level = first; level <= top; level++)
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 4; col++) {
                int s = t->window_stamp[level][row][col];
                if (s > 0 && (best_level < 0 || s < best)) {
                    best = s;
                    best_level = level;
                    best_row = row;
                    best_col = col;
                }
            }
    if (best_level >= 0) compose_slot(t, best_level, best_row, best_col);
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
    int top = ground_tex_top_level(t);
    for (int level = ground_tex_first_level(); level <= top; level++) {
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

// The block's texels with their mip chain into its texture, level by level until the
// narrower side is 1 (the levels below keep what they had).
static bool upload_block(Terrain* t, int f)
{
    uint32_t tex = t->shading_textures[f];
    if (!tex) return false;  // a terrain loaded without GL has no textures to fill
    int w = 0, h = 0;
    shading_block_fill(t, f, t->scratch, &w, &h);
    img_build_mips_rgb(t->scratch, w, h);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    const uint8_t* p = t->scratch;
    for (int level = 0;; level++) {
        glTexSubImage2D(GL_TEXTURE_2D, level, 0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, p);
        if (w == 1 || h == 1) break;
        p += static_cast<size_t>(w) * h * 3;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    return true;
}

void shading_tex_upload(Terrain* t, int n)
{
    if (t->method != 2 && t->method != 3) return;
    int b = t->shading_blocks, e = b * b;
    if (!t->shading_dirty || !t->shading_textures || e <= 0 || !t->scratch) return;
    if (n == 0) n = e;
    bool uploaded = false;
    for (int looked = 0; n >= 1 && looked < e; looked++) {
        int f = t->shading_upload_next;
        t->shading_upload_next = f + 1 == e ? 0 : f + 1;
        if (!(t->shading_dirty[f >> 3] & (1u << (f & 7)))) continue;
        t->shading_dirty[f >> 3] &= static_cast<uint8_t>(~(1u << (f & 7)));
        int o = 448 * (f % b), w = 448 * (f / b);
        ground_tex_mark_coarse(t, o, w, o + 448, w + 448);
        ground_tex_stamp_windows(t, o, w, o + 448, w + 448);
        uploaded |= upload_block(t, f);
        n--;
    }
    if (uploaded) glBindTexture(GL_TEXTURE_2D, 0);
}
