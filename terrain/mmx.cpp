// The packed row routines of the software ground composition. They stand in for the
// MMX routines: SSE2 registers hold a pixel (or two) as 16-bit channels, an 8-bit value
// v is widened to v * 257, products keep the high 16 bits, and results are the high
// byte. They agree with the plain rows of terrain/ground_compose.cpp within one step.
#include "terrain/mmx.h"
#include <emmintrin.h>
#include <cstring>

namespace {

inline int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

inline uint32_t load_texel(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// An RGB pixel as 16-bit channels (alpha lane 0).
inline __m128i load_rgb16(const uint8_t* p)
{
    uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    __m128i b = _mm_cvtsi32_si128(static_cast<int>(v));
    return _mm_unpacklo_epi8(b, b);  // each byte v becomes v * 257
}

inline void store_rgb(uint8_t* p, __m128i c16)
{
    uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_srli_epi16(c16, 8), _mm_setzero_si128())));
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// ((s * a) >> 16 + (d * (65535 - a)) >> 16) in each lane: the blend of s over d by a,
// all three widened; the caller takes the high byte.
inline __m128i blend16(__m128i s, __m128i d, __m128i a)
{
    __m128i na = _mm_xor_si128(a, _mm_set1_epi16(-1));
    return _mm_adds_epu16(_mm_mulhi_epu16(s, a), _mm_mulhi_epu16(d, na));
}

// Blends one texel (RGBA, packed) over an RGB pixel: alpha 0 leaves it, 255 replaces it.
inline void blend_texel(uint8_t* d, uint32_t texel)
{
    uint32_t a = texel >> 24;
    if (a == 0) return;
    if (a == 255) {
        d[0] = static_cast<uint8_t>(texel);
        d[1] = static_cast<uint8_t>(texel >> 8);
        d[2] = static_cast<uint8_t>(texel >> 16);
        return;
    }
    __m128i t = _mm_cvtsi32_si128(static_cast<int>(texel));
    __m128i s = _mm_unpacklo_epi8(t, t);
    __m128i alpha = _mm_shufflelo_epi16(s, 0xff);
    store_rgb(d, blend16(s, load_rgb16(d), alpha));
}

inline __m128i splat16(int v)
{
    return _mm_set1_epi16(static_cast<short>(v));
}

}  // namespace

void mmx_blend_row_nearest(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv)
{
    for (int i = 0; i < count; i++, dst += 3, u += du, v += dv) {
        int x = clampi(u >> 16, 0, w - 1), y = clampi(v >> 16, 0, h - 1);
        blend_texel(dst, load_texel(src + (static_cast<size_t>(y) * w + x) * 4));
    }
}

void mmx_blend_row_bilinear(uint8_t* dst, int count, const uint8_t* src, int w, int h, int u, int v, int du, int dv)
{
    // A one-texel level has no neighbour to the right or below: the texel itself is used.
    int umax = 256 * w - 257 > 0 ? 256 * w - 257 : 0, vmax = 256 * h - 257 > 0 ? 256 * h - 257 : 0;
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < count; i++, dst += 3, u += du, v += dv) {
        int U = clampi((u - 32768) >> 8, 0, umax), V = clampi((v - 32768) >> 8, 0, vmax);
        int xi = U >> 8, yi = V >> 8, fu = U & 255, fv = V & 255;
        int xn = xi + 1 < w ? xi + 1 : w - 1, yn = yi + 1 < h ? yi + 1 : h - 1;
        const uint8_t* r0 = src + static_cast<size_t>(yi) * w * 4;
        const uint8_t* r1 = src + static_cast<size_t>(yn) * w * 4;
        // Both rows at once: [upper-left | lower-left] and [upper-right | lower-right].
        __m128i left = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load_texel(r0 + xi * 4))),
                                          _mm_cvtsi32_si128(static_cast<int>(load_texel(r1 + xi * 4))));
        __m128i right = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(load_texel(r0 + xn * 4))),
                                           _mm_cvtsi32_si128(static_cast<int>(load_texel(r1 + xn * 4))));
        left = _mm_unpacklo_epi8(left, zero);
        right = _mm_unpacklo_epi8(right, zero);
        // The weights are 8-bit fractions and every product is kept whole, so the texel
        // is exactly the plain row's; only the blend below is the packed approximation.
        __m128i across = _mm_add_epi16(_mm_mullo_epi16(left, splat16(256 - fu)), _mm_mullo_epi16(right, splat16(fu)));
        __m128i wv = _mm_unpacklo_epi64(splat16(256 - fv), splat16(fv));
        __m128i lo = _mm_mullo_epi16(across, wv), hi = _mm_mulhi_epu16(across, wv);
        __m128i sum = _mm_add_epi32(_mm_unpacklo_epi16(lo, hi), _mm_unpackhi_epi16(lo, hi));
        __m128i p = _mm_packs_epi32(_mm_srli_epi32(sum, 16), zero);
        blend_texel(dst, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(p, zero))));
    }
}

namespace {

// One pixel of the shading multiply from the row's column table (see below): the same
// arithmetic as the packed loop, for the pixels it leaves over.
inline void shade_pixel(uint8_t* d, const uint16_t* col, int fx)
{
    uint32_t w1 = uint32_t(fx) << 8;
    for (int c = 0; c < 3; c++) {
        uint32_t s = col[c] - ((col[c] * w1) >> 16) + ((col[4 + c] * w1) >> 16);
        uint32_t v = ((uint32_t(d[c]) << 8) * s >> 16) >> 7;
        d[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

}  // namespace

namespace {

constexpr int kShadeCols = 1024;  // sample columns a table holds at once

// z is the same along a row, so the vertical half of the bilinear weights is done once
// per sample column: table[4k + c] = S(first + k, zi) (256 - fz) + S(first + k, zi + 1) fz,
// 16 bits a channel, four lanes a column, for the columns first..last.
inline void shade_table(uint16_t* table, const uint8_t* row0, const uint8_t* row1, int first, int last, int fz)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(256 - fz)), w1 = _mm_set1_epi16(static_cast<short>(fz));
    int k = first;
    // Two columns a step from 8 bytes of each row; the last columns (whose 8 bytes could
    // reach past the shading) go one at a time.
    for (; k + 3 <= last; k += 2) {
        __m128i a = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row0 + 3 * k)), zero);
        __m128i b = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(row1 + 3 * k)), zero);
        a = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_slli_si128(a, 2)), _mm_castsi128_pd(a)));
        b = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_slli_si128(b, 2)), _mm_castsi128_pd(b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(table + 4 * (k - first)),
                         _mm_add_epi16(_mm_mullo_epi16(a, w0), _mm_mullo_epi16(b, w1)));
    }
    for (; k <= last; k++)
        for (int c = 0; c < 4; c++)
            table[4 * (k - first) + c] = c < 3 ? static_cast<uint16_t>(row0[3 * k + c] * (256 - fz) + row1[3 * k + c] * fz) : 0;
}

// Two pixels of [R G B - R G B -] 16-bit lanes: the shading at X and at X + dx times the
// pixels' six bytes held in the low bytes of rgb; the six results in lanes 0..5.
__attribute__((always_inline)) inline __m128i shade_pair(__m128i rgb, const uint16_t* table, int xa, int xb)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i la = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + (xa >> 8) * 4));  // [column | next]
    __m128i lb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + (xb >> 8) * 4));
    __m128i c0 = _mm_unpacklo_epi64(la, lb), c1 = _mm_unpackhi_epi64(la, lb);
    __m128i w1 = _mm_cvtsi32_si128(((xa & 255) << 8) | ((xb & 255) << 24));
    w1 = _mm_unpacklo_epi16(w1, w1);
    w1 = _mm_unpacklo_epi32(w1, w1);  // [a a a a b b b b]
    // c0 - c0 f + c1 f: exact where the shading is even (128 leaves colours alone).
    __m128i sh = _mm_add_epi16(_mm_sub_epi16(c0, _mm_mulhi_epu16(c0, w1)), _mm_mulhi_epu16(c1, w1));
    __m128i d = _mm_unpacklo_epi8(rgb, zero);  // R0 G0 B0 R1 G1 B1 . .
    __m128i spread = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(_mm_slli_si128(d, 2)), _mm_castsi128_pd(d)));
    __m128i r = _mm_srli_epi16(_mm_mulhi_epu16(_mm_slli_epi16(spread, 8), sh), 7);
    return _mm_or_si128(_mm_and_si128(r, _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1)),
                        _mm_and_si128(_mm_srli_si128(r, 2), _mm_set_epi16(0, 0, -1, -1, -1, 0, 0, 0)));
}

}  // namespace

void mmx_shade_row(uint8_t* dst, int count, const uint8_t* shading, int side, int x, int z, int dx)
{
    if (count <= 0) return;
    int lim = 256 * side - 257;
    int Z = clampi(z >> 8, 0, lim), zi = Z >> 8, fz = Z & 255;
    const uint8_t* row0 = shading + static_cast<size_t>(zi) * side * 3;
    const uint8_t* row1 = row0 + static_cast<size_t>(side) * 3;
    alignas(16) uint16_t table[(kShadeCols + 2) * 4];
    const __m128i zero = _mm_setzero_si128();
    int64_t pos = x;
    int i = 0;
    while (i < count) {
        // A piece of the row whose sample columns fit in the table.
        int X0 = clampi(static_cast<int>(pos >> 8), 0, lim), base = X0 >> 8;
        int n = count - i;
        if (dx > 0) {
            int64_t fit = (int64_t(kShadeCols - 2) << 16) / dx;
            if (fit < n) n = static_cast<int>(fit < 8 ? 8 : fit);
            if (n > count - i) n = count - i;
        }
        int X1 = clampi(static_cast<int>((pos + int64_t(dx) * (n - 1)) >> 8), 0, lim);
        shade_table(table, row0, row1, base, (X1 >> 8) + 1, fz);
        int off = base << 8;  // the table's first column in 8-bit fractions
        int end = i + n;
        // Eight pixels (24 bytes) a step, loaded and stored whole, so that no load waits
        // on a store it overlaps; the last few pixels go one at a time.
        // Inside the field no position needs its clamp.
        bool inside = dx >= 0 && pos >= 0 && ((pos + int64_t(dx) * (n - 1)) >> 8) <= lim;
        for (; i + 8 <= end; i += 8, dst += 24) {
            int X[8];
            if (inside) {
                int64_t p = pos - (int64_t(off) << 8);
                for (int k = 0; k < 8; k++, p += dx) X[k] = static_cast<int>(p >> 8);
            } else {
                for (int k = 0; k < 8; k++) X[k] = clampi(static_cast<int>((pos + int64_t(dx) * k) >> 8), 0, lim) - off;
            }
            pos += 8 * int64_t(dx);
            __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst));
            __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(dst + 16));
            __m128i p0 = shade_pair(lo, table, X[0], X[1]);
            __m128i p1 = shade_pair(_mm_srli_si128(lo, 6), table, X[2], X[3]);
            __m128i p2 = shade_pair(_mm_or_si128(_mm_srli_si128(lo, 12), _mm_slli_si128(hi, 4)), table, X[4], X[5]);
            __m128i p3 = shade_pair(_mm_srli_si128(hi, 2), table, X[6], X[7]);
            __m128i v0 = _mm_or_si128(p0, _mm_slli_si128(p1, 12));
            __m128i v1 = _mm_or_si128(_mm_srli_si128(p1, 4), _mm_slli_si128(p2, 8));
            __m128i v2 = _mm_or_si128(_mm_srli_si128(p2, 8), _mm_slli_si128(p3, 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_packus_epi16(v0, v1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + 16), _mm_packus_epi16(v2, zero));
        }
        for (; i < end; i++, dst += 3, pos += dx) {
            int X = clampi(static_cast<int>(pos >> 8), 0, lim) - off;
            shade_pixel(dst, table + (X >> 8) * 4, X & 255);
        }
    }
}
