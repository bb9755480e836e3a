// Ground texture composition: tiles, then decals (alpha blended), then the shading
// multiplied in twice (128 leaves a colour as it is), by one of three methods. The
// software method works in fixed point, row by row, with packed row routines when the
// processor has them; the hardware methods draw quads at z = -1 into a K x K viewport.
#include "terrain/ground_compose.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstring>
#include "core/msglog.h"
#include "platform/glcaps.h"
#include "terrain/decal.h"
#include "terrain/ground_tex.h"
#include "terrain/mmx.h"

namespace {

inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Float to 16.16 fixed point, held where later additions cannot overflow (a decal
// stretched absurdly far samples its border texels anyway).
inline int fix16(float v)
{
    // The comparison of f with itself fails for NaN, which becomes 0. The limit is 2^29, or 8192
    // texels; 1023 further steps at the fix16_step limit of 2^19 add less than 2^29, so a row's
    // running sum stays below 2^30 and fits an int.
    float f = v * 65536.0f;
    if (!(f == f)) return 0;
    if (f > 536870912.0f) return 536870912;
    if (f < -536870912.0f) return -536870912;
    return static_cast<int>(f);
}

inline int fix16_step(float v)
{
    // The value is added once per pixel along a row, so its bound works together with the one in
    // fix16: raising either limit, or K, needs the sum checked again.
    float f = v * 65536.0f;
    if (!(f == f)) return 0;
    if (f > 524288.0f) return 524288;  // 8 texels a pixel; K is at most 1024 pixels
    if (f < -524288.0f) return -524288;
    return static_cast<int>(f);
}

inline int floor_int(float v)
{
    // NaN gives 0 and the result is held within 2^20 either way. The cast to int is therefore
    // defined, and callers can add 1 without overflow.
    float f = std::floor(v);
    if (!(f == f)) return 0;
    if (f > 1048576.0f) return 1048576;
    if (f < -1048576.0f) return -1048576;
    return static_cast<int>(f);
}

inline void blend_pixel(uint8_t* d, const uint8_t* s)
{
    // Alpha 255 copies and alpha 0 leaves the destination alone, which skips the division for
    // both. Between them the result is truncated: source 200 at alpha 128 over 100 gives (25600 +
    // 12700) / 255 = 150.
    int a = s[3];
    if (a == 255) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    } else if (a) {
        for (int c = 0; c < 3; c++) d[c] = static_cast<uint8_t>((s[c] * a + d[c] * (255 - a)) / 255);
    }
}

}  // namespace

void ground_blend_row_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv)
{
    for (int i = 0; i < count; i++, dst += 3, u += du, v += dv) {
        // The position is clamped at each pixel, so a span that runs past the picture repeats its
        // border texel. A negative u shifts down to -1 or less and lands on texel 0.
        int x = clampi(u >> 16, 0, w - 1), y = clampi(v >> 16, 0, h - 1);
        blend_pixel(dst, src + (static_cast<size_t>(y) * w + x) * 4);
    }
}

void ground_blend_row_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv)
{
    // A one-texel level has no neighbour to the right or below: the texel itself is used.
    int umax = 256 * w - 257 > 0 ? 256 * w - 257 : 0, vmax = 256 * h - 257 > 0 ? 256 * h - 257 : 0;
    for (int i = 0; i < count; i++, dst += 3, u += du, v += dv) {
        // Texel centres lie at half positions, so half a texel (32768) is taken off before
        // splitting into index and 8-bit fraction. With u = 1.75 texels, 114688 - 32768 = 81920,
        // and >> 8 gives 320: texel 1 with fraction 64, three quarters of texel 1 and one quarter
        // of texel 2. The upper clamp 256w - 257 keeps xi at w - 2 or less when w is at least 2,
        // so xi + 1 exists.
        int U = clampi((u - 32768) >> 8, 0, umax), V = clampi((v - 32768) >> 8, 0, vmax);
        int xi = U >> 8, yi = V >> 8, fu = U & 255, fv = V & 255;
        int xn = xi + 1 < w ? xi + 1 : w - 1, yn = yi + 1 < h ? yi + 1 : h - 1;
        const uint8_t* t00 = src + (static_cast<size_t>(yi) * w + xi) * 4;
        const uint8_t* t10 = src + (static_cast<size_t>(yi) * w + xn) * 4;
        const uint8_t* t01 = src + (static_cast<size_t>(yn) * w + xi) * 4;
        const uint8_t* t11 = src + (static_cast<size_t>(yn) * w + xn) * 4;
        // The four weights add up to 65536, which the shift by 16 takes out again. Alpha is
        // interpolated along with the colours, so blend_pixel sees a smooth edge.
        int w00 = (256 - fu) * (256 - fv), w10 = fu * (256 - fv), w01 = (256 - fu) * fv, w11 = fu * fv;
        uint8_t texel[4];
        for (int c = 0; c < 4; c++) texel[c] = static_cast<uint8_t>((w00 * t00[c] + w10 * t10[c] + w01 * t01[c] + w11 * t11[c]) >> 16);
        blend_pixel(dst, texel);
    }
}

void ground_shade_row(uint8_t* dst, int count, const uint8_t* shading, int side, int x, int z, int dx)
{
    // The limit keeps the index at side - 2 or less, so the next sample and next row can be read
    // without a test; side must be at least 2. Shading samples sit on whole positions, so no half
    // sample is subtracted here, unlike in the bilinear texel row.
    int lim = 256 * side - 257;
    int Z = clampi(z >> 8, 0, lim), zi = Z >> 8, fz = Z & 255;
    const uint8_t* row0 = shading + static_cast<size_t>(zi) * side * 3;
    const uint8_t* row1 = row0 + static_cast<size_t>(side) * 3;
    for (int i = 0; i < count; i++, dst += 3, x += dx) {
        int X = clampi(x >> 8, 0, lim), xi = X >> 8, fx = X & 255;
        uint32_t w00 = (256 - fx) * (256 - fz), w10 = fx * (256 - fz), w01 = (256 - fx) * fz, w11 = fx * fz;
        for (int c = 0; c < 3; c++) {
            uint32_t s = w00 * row0[xi * 3 + c] + w10 * row0[xi * 3 + 3 + c] + w01 * row1[xi * 3 + c] + w11 * row1[xi * 3 + 3 + c];
            // The shift is 16 bits for the weights plus 7 for the division by 128. Colour 200
            // under shading 64 becomes 100; under shading 192 it would be 300 and is held at 255.
            // The product needs the full unsigned 32 bits, so signed arithmetic would overflow.
            uint32_t v = (dst[c] * s) >> 23;  // channel x shading / 128; fits: 255 x 255 x 65536 < 2^32
            dst[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
        }
    }
}

void ground_tex_blit_quad(uint8_t* dst, int k, const uint8_t* src, int w, int h, const float p[4][2],
                          const float a[2], const float gx[2], const float gy[2])
{
    // A row belongs to the quad when its centre r + 0.5 is past the top and not past the bottom.
    // With an edge at y = 2.5, the quad ending there gets row 2 and the one starting there begins
    // at row 3, so quads sharing a level edge do not blend a row twice. Columns use the same rule
    // below.
    int r0 = floor_int(p[0][1] - 0.5f) + 1, r1 = floor_int(p[2][1] - 0.5f);
    if (r0 < 0) r0 = 0;
    if (r0 >= k || r1 < 0) return;
    if (r1 > k - 1) r1 = k - 1;
    auto slope = [](const float* from, const float* to) {
        // A level edge has no slope; 0 avoids the division, and the row tests below then move on
        // to the next edge of the chain.
        float dy = to[1] - from[1];
        return dy != 0.0f ? (to[0] - from[0]) / dy : 0.0f;
    };
    float s01 = slope(p[0], p[1]), s12 = slope(p[1], p[2]), s03 = slope(p[0], p[3]), s32 = slope(p[3], p[2]);
    // Less than one texel a pixel along either axis means the picture is magnified, and the
    // smoother bilinear rows are used. Otherwise nearest texels do. The choice holds for the whole
    // quad.
    bool bilinear = gx[0] * gx[0] + gx[1] * gx[1] < 1.0f || gy[0] * gy[0] + gy[1] * gy[1] < 1.0f;
    auto row_fn = g_have_mmx ? (bilinear ? mmx_blend_row_bilinear : mmx_blend_row_nearest)
                             : (bilinear ? ground_blend_row_bilinear : ground_blend_row_nearest);
    int du = fix16_step(gx[0]), dv = fix16_step(gx[1]);
    for (int r = r0; r <= r1; r++) {
        float fr = static_cast<float>(r);
        // The left chain runs p[0], p[1], p[2] and the right chain p[0], p[3], p[2]. Each switches
        // to its second edge once the row centre reaches the middle corner, which is why the
        // corner order in p matters.
        float left = fr < p[1][1] - 0.5f ? p[0][0] + (fr - p[0][1]) * s01 : p[1][0] + (fr - p[1][1]) * s12;
        float right = fr < p[3][1] - 0.5f ? p[0][0] + (fr - p[0][1]) * s03 : p[3][0] + (fr - p[3][1]) * s32;
        int c0 = floor_int(left - 0.5f) + 1, c1 = floor_int(right - 0.5f);
        if (c0 < 0) c0 = 0;
        if (c0 >= k) continue;
        if (c1 > k - 1) c1 = k - 1;
        if (c1 < 0 || c1 < c0) continue;
        // The source position is worked out afresh for each row from the offset of the first
        // pixel's centre to a, so fixed-point step errors build up along one row but not from row
        // to row.
        float ox = static_cast<float>(c0) + 0.5f - a[0], oy = fr + 0.5f - a[1];
        int u = fix16(ox * gx[0] + oy * gy[0]), v = fix16(ox * gx[1] + oy * gy[1]);
        row_fn(dst + (static_cast<size_t>(r) * k + c0) * 3, c1 - c0 + 1, src, w, h, u, v, du, dv);
    }
}

namespace {

// The tile pictures, each from 1/16 to 15/16 of its picture, nearest texel of the mip
// level whose texels come closest to one a pixel without being smaller.
void software_tiles(Terrain* t, uint8_t* img, int k, int x0, int z0, int count)
{
    int s = 1 << t->n;
    float d = 2.0f / static_cast<float>(count), half = static_cast<float>(k) / 2.0f;
    for (int i = 0; i < count; i++)
        for (int j = 0; j < count; j++) {
            int tx = x0 + j, tz = z0 + i;
            // A block may reach past the map; those squares keep the black the image was cleared
            // to.
            if (tx < 0 || tz < 0 || tx >= s || tz >= s) continue;
            int type = t->tile_map[static_cast<size_t>(tz) * s + tx];
            const uint8_t* pix = t->tile_image[type];
            int w = t->tile_image_w[type], h = t->tile_image_h[type];
            if (!pix || w <= 0 || h <= 0) continue;  // no picture: the square stays black
            // The square is computed in -1..1 and then scaled to pixels, the same layout hw_tiles
            // draws. With k = 256 and count = 4, d is 0.5 and tile j = 1 spans pixels 64 to 128.
            float px0 = ((-1.0f + j * d) + 1.0f) * half, px1 = ((-1.0f + (j + 1) * d) + 1.0f) * half;
            float py0 = ((-1.0f + i * d) + 1.0f) * half, py1 = ((-1.0f + (i + 1) * d) + 1.0f) * half;
            float su = 0.875f * w / (px1 - px0), sv = 0.875f * h / (py1 - py0);
            // Mip levels follow one another in memory as RGBA, so pix skips w x h x 4 bytes per
            // level. A 256-texel picture over 64 pixels starts at 0.875 x 256 / 64 = 3.5 texels a
            // pixel, then goes to 1.75 and 0.875, stopping at the 64-texel level.
            while (w > 1 && h > 1 && su > 1.0f && sv > 1.0f) {
                pix += static_cast<size_t>(w) * h * 4;
                w /= 2;
                h /= 2;
                su *= 0.5f;
                sv *= 0.5f;
            }
            int c0 = clampi(floor_int(px0 - 0.5f) + 1, 0, k - 1), c1 = clampi(floor_int(px1 - 0.5f), 0, k - 1);
            int r0 = clampi(floor_int(py0 - 0.5f) + 1, 0, k - 1), r1 = clampi(floor_int(py1 - 0.5f), 0, k - 1);
            // A square so narrow that it covers no pixel centre has nothing to draw.
            if (c1 < c0 || r1 < r0) continue;
            // Sampling starts one sixteenth into the picture, plus the distance from the square's
            // edge to the first pixel centre. Source alpha is ignored: tiles are opaque.
            int u0 = static_cast<int>((w / 16.0f + (c0 + 0.5f - px0) * su) * 65536.0f);
            int du = static_cast<int>(su * 65536.0f);
            for (int r = r0; r <= r1; r++) {
                int sr = static_cast<int>(h / 16.0f + (r + 0.5f - py0) * sv);
                const uint8_t* srow = pix + static_cast<size_t>(clampi(sr, 0, h - 1)) * w * 4;
                uint8_t* out = img + (static_cast<size_t>(r) * k + c0) * 3;
                for (int c = c0, u = u0; c <= c1; c++, u += du, out += 3) {
                    const uint8_t* texel = srow + static_cast<size_t>(clampi(u >> 16, 0, w - 1)) * 4;
                    out[0] = texel[0];
                    out[1] = texel[1];
                    out[2] = texel[2];
                }
            }
        }
    // The counter grows by the whole block, squares skipped above included; hw_tiles counts the
    // same way.
    t->texels_rendered += count * count;
}

// The block's world rectangle and the decals the grid lists for it; NULL when the
// track has no decals.
DynArray<int>* block_decals(Terrain* t, int x0, int z0, int count, float* X0, float* Z0, float* X1, float* Z1)
{
    // The four rectangle outputs are not set on this path, so callers must test the result before
    // using them.
    if (!t->decals.items) return nullptr;
    *X0 = 2.0f * x0 * t->cell;
    *Z0 = 2.0f * z0 * t->cell;
    *X1 = 2.0f * (x0 + count) * t->cell;
    *Z1 = 2.0f * (z0 + count) * t->cell;
    // A tile is two grid cells wide, hence the factor 2 in the world rectangle above.
    return decal_grid_query(t, *X0, *Z0, *X1, *Z1);
}

// The decal's half axes U and V in world units.
void decal_axes(const Decal& dc, float u[2], float v[2])
{
    // The size is the full length along V, and the width is aspect times that. Size 10 with aspect
    // 0.5 gives half axes of 5 and 2.5. At angle 0, U points along x and V along z; the two stay
    // perpendicular at other angles.
    float hw = dc.aspect * dc.size * 0.5f, hl = dc.size * 0.5f;
    u[0] = hw * dc.cos_angle;
    u[1] = -hw * dc.sin_angle;
    v[0] = hl * dc.sin_angle;
    v[1] = hl * dc.cos_angle;
}

// Decals are blended in list order, so a later entry covers an earlier one. The scale turns world
// units into pixels and is taken from the x extent alone, since the block is square.
void software_decals(Terrain* t, uint8_t* img, int k, int x0, int z0, int count)
{
    float X0, Z0, X1, Z1;
    DynArray<int>* list = block_decals(t, x0, z0, count, &X0, &Z0, &X1, &Z1);
    if (!list) return;
    t->texels_rendered += static_cast<int>(list->count);
    float q = 1.0f / (X1 - X0), scale = q * static_cast<float>(k);
    for (size_t n = 0; n < list->count; n++) {
        int index = list->items[n];
        // An index outside the decal array is skipped, so a list entry past the current count does
        // no harm to the rest of the block.
        if (index < 0 || static_cast<size_t>(index) >= t->decals.count) continue;
        const Decal& dc = t->decals.items[index];
        const uint8_t* pix = dc.image;
        int w = dc.image_w, h = dc.image_h;
        if (!pix || w <= 0 || h <= 0) continue;
        float U[2], V[2];
        decal_axes(dc, U, V);
        float cx = (dc.x - X0) * scale, cy = (dc.z - Z0) * scale;
        U[0] *= scale, U[1] *= scale, V[0] *= scale, V[1] *= scale;
        // The picture spans 2U along u and 2V along v: invert that to get texels a pixel.
        float det = 4.0f * (U[0] * V[1] - V[0] * U[1]);
        // Written as a negated comparison so that NaN is rejected along with a decal of
        // practically no area; the divisions below need a usable determinant.
        if (!(std::fabs(det) > 1e-12f)) continue;
        float gx[2] = {w * 2.0f * V[1] / det, -h * 2.0f * U[1] / det};
        float gy[2] = {-w * 2.0f * V[0] / det, h * 2.0f * U[0] / det};
        // Either axis at two or more texels a pixel (squared length 4) moves to the next level. A
        // 128-texel picture with half axes of 32 pixels covers 64 pixels at 2 texels each, so one
        // halving leaves 64 texels at 1 a pixel.
        while (w > 1 && h > 1 && (gx[0] * gx[0] + gx[1] * gx[1] >= 4.0f || gy[0] * gy[0] + gy[1] * gy[1] >= 4.0f)) {
            pix += static_cast<size_t>(w) * h * 4;
            w /= 2;
            h /= 2;
            gx[0] *= 0.5f, gx[1] *= 0.5f, gy[0] *= 0.5f, gy[1] *= 0.5f;
        }
        float corner[4][2] = {{cx - U[0] - V[0], cy - U[1] - V[1]},
                              {cx - U[0] + V[0], cy - U[1] + V[1]},
                              {cx + U[0] + V[0], cy + U[1] + V[1]},
                              {cx + U[0] - V[0], cy + U[1] - V[1]}};
        // Two comparisons find the smallest y of a parallelogram: the first settles the side along
        // U, the second the side along V. Starting the cyclic order there keeps the winding, so
        // p[1] stays on the left chain as ground_tex_blit_quad requires.
        int top = corner[0][1] <= corner[3][1] ? 0 : 3;
        int other = top == 0 ? 1 : 2;
        if (corner[other][1] < corner[top][1]) top = other;
        float p[4][2];
        for (int c = 0; c < 4; c++) {
            p[c][0] = corner[(top + c) & 3][0];
            p[c][1] = corner[(top + c) & 3][1];
        }
        // The texel origin passed is corner[0], not p[0]: the picture's (0, 0) stays at -U - V
        // whichever corner is on top.
        ground_tex_blit_quad(img, k, pix, w, h, p, corner[0], gx, gy);
    }
}

void software_shading(Terrain* t, uint8_t* img, int k, int x0, int z0, int count)
{
    if (!t->shading) return;
    // A tile spans two shading samples, so the block has 2 x count samples over k pixels. For
    // count = 4 and k = 256 the step is 2048, one thirty-second of a sample. The product fits an
    // int while count is below 16384.
    int step = (count * 131072) / k;
    int x = 2 * x0 * 65536, z = 2 * z0 * 65536;
    for (int r = 0; r < k; r++) {
        uint8_t* row = img + static_cast<size_t>(r) * k * 3;
        if (g_have_mmx) mmx_shade_row(row, k, t->shading, t->side, x, z + r * step, step);
        else ground_shade_row(row, k, t->shading, t->side, x, z + r * step, step);
    }
}

void upload_chain(uint32_t texture, uint8_t* img, int k)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are tightly packed RGB, and the small levels are not multiples of four bytes long (6
    // bytes at size 2, 3 at size 1), so the default alignment of 4 would misread them.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    uint8_t* level = img;
    // Each level is built right behind the previous one in the same buffer, down to 1 x 1. The
    // buffer must hold the whole chain, 262143 bytes for k = 256, and k must be a power of two for
    // the halving to cover every texel. The texture needs storage for these levels beforehand, as
    // they are replaced and not created.
    for (int lv = 0, size = k;; lv++) {
        glTexSubImage2D(GL_TEXTURE_2D, lv, 0, 0, size, size, GL_RGB, GL_UNSIGNED_BYTE, level);
        if (size <= 1) break;
        int half = size / 2;
        uint8_t* next = level + static_cast<size_t>(size) * size * 3;
        for (int y = 0; y < half; y++)
            for (int x = 0; x < half; x++)
                for (int c = 0; c < 3; c++) {
                    const uint8_t* a = level + ((static_cast<size_t>(2 * y) * size + 2 * x) * 3 + c);
                    const uint8_t* b = a + static_cast<size_t>(size) * 3;
                    // The mean of a 2 x 2 group, rounded down; offsets of 3 reach the same channel
                    // of the neighbouring texel.
                    next[(static_cast<size_t>(y) * half + x) * 3 + c] = static_cast<uint8_t>((a[0] + a[3] + b[0] + b[3]) >> 2);
                }
        level = next;
        size = half;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

void compose_software(Terrain* t, uint32_t texture, int x0, int z0, int count)
{
    int k = t->tex_size;
    uint8_t* img = t->scratch;
    // Clearing the first level is enough, because upload_chain writes the smaller ones completely.
    // Shading goes last so that it darkens or brightens the decals together with the tiles.
    std::memset(img, 0, static_cast<size_t>(k) * k * 3);
    software_tiles(t, img, k, x0, z0, count);
    software_decals(t, img, k, x0, z0, count);
    software_shading(t, img, k, x0, z0, count);
    upload_chain(texture, img, k);
}

// ---- Hardware methods ----

void hw_tiles(Terrain* t, int x0, int z0, int count)
{
    int s = 1 << t->n;
    float d = 2.0f / static_cast<float>(count);
    const float lo = 1.0f / 16.0f, hi = 15.0f / 16.0f;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    // A value unlike the texture names in use, so the first textured tile binds its picture.
    uint32_t bound = 0xffffffffu;
    for (int i = 0; i < count; i++)
        for (int j = 0; j < count; j++) {
            int tx = x0 + j, tz = z0 + i;
            if (tx < 0 || tz < 0 || tx >= s || tz >= s) continue;
            uint32_t tex = t->tile_tex[t->tile_map[static_cast<size_t>(tz) * s + tx]];
            float xa = -1.0f + j * d, xb = -1.0f + (j + 1) * d, ya = -1.0f + i * d, yb = -1.0f + (i + 1) * d;
            if (!tex) {
                // A type without a picture is black, as under the software method.
                glDisable(GL_TEXTURE_2D);
                glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
                glBegin(GL_QUADS);
                glVertex3f(xa, ya, -1.0f);
                glVertex3f(xb, ya, -1.0f);
                glVertex3f(xb, yb, -1.0f);
                glVertex3f(xa, yb, -1.0f);
                glEnd();
                glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
                glEnable(GL_TEXTURE_2D);
                continue;
            }
            if (tex != bound) {
                glBindTexture(GL_TEXTURE_2D, tex);
                bound = tex;
            }
            glBegin(GL_QUADS);
            glTexCoord2f(lo, lo);
            glVertex3f(xa, ya, -1.0f);
            glTexCoord2f(hi, lo);
            glVertex3f(xb, ya, -1.0f);
            glTexCoord2f(hi, hi);
            glVertex3f(xb, yb, -1.0f);
            glTexCoord2f(lo, hi);
            glVertex3f(xa, yb, -1.0f);
            glEnd();
        }
    t->texels_rendered += count * count;
}

void hw_decals(Terrain* t, int x0, int z0, int count)
{
    float X0, Z0, X1, Z1;
    DynArray<int>* list = block_decals(t, x0, z0, count, &X0, &Z0, &X1, &Z1);
    if (!list) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    // Blending is already enabled when an empty list returns here; hw_shading sets its own blend
    // state and does not depend on what is left.
    if (list->count == 0) return;
    t->texels_rendered += static_cast<int>(list->count);
    // With white, modulate passes the picture's colour and alpha on unchanged, and the blending
    // needs that alpha. The decal mode used for tiles would pass on the fragment's alpha of 1
    // instead.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    float q = 1.0f / (X1 - X0);
    uint32_t bound = 0;
    bool open = false;
    for (size_t n = 0; n < list->count; n++) {
        int index = list->items[n];
        if (index < 0 || static_cast<size_t>(index) >= t->decals.count) continue;
        const Decal& dc = t->decals.items[index];
        // Neighbouring list entries with the same texture share one glBegin. A texture cannot be
        // bound between glBegin and glEnd, so a change closes the batch first; sorting by texture
        // would break the order in which decals cover each other.
        if (!open || dc.texture != bound) {
            if (open) glEnd();
            glBindTexture(GL_TEXTURE_2D, dc.texture);
            bound = dc.texture;
            glBegin(GL_QUADS);
            open = true;
        }
        float U[2], V[2];
        decal_axes(dc, U, V);
        float cx = (dc.x - X0) * 2.0f * q - 1.0f, cy = (dc.z - Z0) * 2.0f * q - 1.0f;
        for (int c = 0; c < 2; c++) U[c] *= 2.0f * q, V[c] *= 2.0f * q;
        // That driver loses large decals: they go in pieces of at most 256 units.
        int pieces = 1;
        if (g_ati_x1270_workaround == 1 && dc.size > 256.0f) {
            // The count doubles until a piece fits: size 1000 goes from 2 pieces (500) to 4 (250),
            // drawn as 4 x 4 quads.
            pieces = 2;
            while (dc.size / pieces > 256.0f && pieces < 65536) pieces *= 2;
        }
        float ox = cx - U[0] - V[0], oy = cy - U[1] - V[1];
        for (int pa = 0; pa < pieces; pa++)
            for (int pc = 0; pc < pieces; pc++) {
                // The same fractions serve as texture coordinates and as position along 2U and 2V
                // from the corner (ox, oy), so neighbouring pieces meet without gaps and the
                // picture runs on across them.
                const float st[4][2] = {{float(pa) / pieces, float(pc) / pieces},
                                        {float(pa + 1) / pieces, float(pc) / pieces},
                                        {float(pa + 1) / pieces, float(pc + 1) / pieces},
                                        {float(pa) / pieces, float(pc + 1) / pieces}};
                for (const auto& e : st) {
                    glTexCoord2f(e[0], e[1]);
                    glVertex3f(ox + e[0] * 2.0f * U[0] + e[1] * 2.0f * V[0], oy + e[0] * 2.0f * U[1] + e[1] * 2.0f * V[1], -1.0f);
                }
            }
    }
    if (open) glEnd();
}

void hw_shading(Terrain* t, int x0, int z0, int count)
{
    if (!t->shading_textures || t->shading_blocks <= 0) return;
    int b = t->shading_blocks;
    float d = 2.0f / static_cast<float>(count);
    glEnable(GL_BLEND);
    glBlendFunc(GL_DST_COLOR, GL_SRC_COLOR);  // 2 x shading x colour
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    int lo_x = 2 * x0, hi_x = 2 * (x0 + count), lo_z = 2 * z0, hi_z = 2 * (z0 + count);
    auto coord = [&](int sample, int block) {
        // A block texture starts 32 samples before its own 448, and the extra half aims at the
        // texel centre. Sample 448 is at 480.5 / 512 in block 0 and at 32.5 / 512 in block 1, so
        // both sides of the seam read the same sample. The last block in a row or column can be
        // smaller than 512, hence its separate scale.
        float off = static_cast<float>(sample - 448 * block + 32) + 0.5f;
        return block == b - 1 ? off * t->shading_tex_scale : off / 512.0f;
    };
    // Pieces of at most 64 x 64 samples, each inside one 448-sample block.
    for (int r = z0 / 32; r <= (z0 + count) / 32; r++)
        for (int c = x0 / 32; c <= (x0 + count) / 32; c++) {
            // 32 tiles are 64 samples, and 448 is 7 x 64, so a piece cannot straddle two blocks.
            // For x0 = 16 and count = 32 the pieces are samples 32..64 and 64..96. When the block
            // ends on a multiple of 32, the last piece is empty and is skipped.
            int sx0 = clampi(64 * c, lo_x, hi_x), sx1 = clampi(64 * c + 64, lo_x, hi_x);
            int sz0 = clampi(64 * r, lo_z, hi_z), sz1 = clampi(64 * r + 64, lo_z, hi_z);
            if (sx0 >= sx1 || sz0 >= sz1) continue;
            int bx = clampi(sx0 / 448, 0, b - 1), bz = clampi(sz0 / 448, 0, b - 1);
            glBindTexture(GL_TEXTURE_2D, t->shading_textures[bz * b + bx]);
            float xa = (sx0 * 0.5f - x0) * d - 1.0f, xb = (sx1 * 0.5f - x0) * d - 1.0f;
            float ya = (sz0 * 0.5f - z0) * d - 1.0f, yb = (sz1 * 0.5f - z0) * d - 1.0f;
            glBegin(GL_QUADS);
            glTexCoord2f(coord(sx0, bx), coord(sz0, bz));
            glVertex3f(xa, ya, -1.0f);
            glTexCoord2f(coord(sx1, bx), coord(sz0, bz));
            glVertex3f(xb, ya, -1.0f);
            glTexCoord2f(coord(sx1, bx), coord(sz1, bz));
            glVertex3f(xb, yb, -1.0f);
            glTexCoord2f(coord(sx0, bx), coord(sz1, bz));
            glVertex3f(xa, yb, -1.0f);
            glEnd();
        }
}

void compose_hardware(Terrain* t, uint32_t texture, int x0, int z0, int count)
{
    int k = t->tex_size;
    // Depth writes are turned on again on each way out. The depth test, viewport, matrices and
    // blend state stay as set for the composition, so drawing that follows has to set its own.
    glDepthMask(GL_FALSE);
    glDisable(GL_DEPTH_TEST);
    glViewport(0, 0, k, k);
    if (t->method == 3) {
        if (!p_glBindFramebufferEXT || !p_glFramebufferTexture2DEXT || !p_glCheckFramebufferStatusEXT) {
            glDepthMask(GL_TRUE);
            return;
        }
        p_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, t->fbo);
        p_glFramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D, texture, 0);
        GLenum status = p_glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
        // An incomplete framebuffer is unbound before leaving, so later drawing goes to the window
        // again; the texture keeps its former contents.
        if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
            msg_printf("Framebuffer error %x", static_cast<unsigned>(status));
            p_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
            glDepthMask(GL_TRUE);
            return;
        }
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane at 0.5 spans -0.5..0.5, so at z = -1 the view spans exactly -1..1. The quads'
    // x and y thus map straight onto the viewport.
    glFrustum(-0.5, 0.5, -0.5, 0.5, 0.5, 2.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    hw_tiles(t, x0, z0, count);
    hw_decals(t, x0, z0, count);
    hw_shading(t, x0, z0, count);
    if (t->method == 2) {
        glBindTexture(GL_TEXTURE_2D, texture);
        // Copies the lower left k x k pixels of the read buffer. The first tile row was drawn at y
        // = -1 and so becomes texture row 0, as in the software upload.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, k, k);
    } else {
        // The texture is detached from drawing before it is bound and its smaller levels are
        // generated from level 0.
        p_glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        glBindTexture(GL_TEXTURE_2D, texture);
        if (p_glGenerateMipmapEXT) p_glGenerateMipmapEXT(GL_TEXTURE_2D);
    }
    glDepthMask(GL_TRUE);
}

}  // namespace

void ground_tex_render(Terrain* t, uint32_t texture, int x0, int z0, int count)
{
    // The scratch buffer is required for the hardware methods too, although just the software one
    // writes to it. A method outside 1 to 3 leaves the texture untouched.
    if (!texture || count <= 0 || !t->tile_map || !t->scratch) return;
    if (t->method == 1) compose_software(t, texture, x0, z0, count);
    else if (t->method == 2 || t->method == 3) compose_hardware(t, texture, x0, z0, count);
}
