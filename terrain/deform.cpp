// Terrain deformation and shading: the smooth bump or dent that ruts and landing
// dirt make, the rut colour they leave, and the baked light of a vertex.
#include "terrain/deform.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define DEFORM_AVX 1
#endif
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"

int g_tick = 0;

#if defined(DEFORM_AVX)
static int have_avx()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") ? 1 : 0;
}
int g_deform_avx = have_avx();
#else
int g_deform_avx = 0;
#endif

// Added to a freshly lit vertex's colour where a wheel digs.
static constexpr int kRutColour[3] = {-32, -64, -64};

static inline int clamp_index(const Terrain* t, int v)
{
    return v < 0 ? 0 : (v > t->side - 1 ? t->side - 1 : v);
}

// The eight neighbours of a vertex in turn round it, (x, z) steps.
static constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};

// Channel c of the colour of a vertex getting light (0..1) of the sun. Every step of it
// keeps the order of its input, so the colours of all lights lie between those of 0 and 1.
static inline uint8_t lit_channel(const Lighting& l, int c, float light)
{
    float v = 0.5f * (l.sun_color[c] * light + l.ambient[c]) * 255.0f;
    return static_cast<uint8_t>(!(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
}

void terrain_shade_vertex(const Terrain* t, int x, int z, uint8_t out[3])
{
    x = clamp_index(t, x);
    z = clamp_index(t, z);
    float cell = t->cell;
    float py = terrain_sample(t, x, z);
    // The ring as three rows of nine, the first entry repeated at the end, so each pair
    // (k, k + 1) of neighbours lines up four at a time.
    alignas(16) float q[3][12];
    const bool interior = x > 0 && z > 0 && x < t->side - 1 && z < t->side - 1;
    const float* row = t->heights + static_cast<size_t>(z) * t->side + x;
    for (int k = 0; k < 8; k++) {
        // Positions are not clamped, only the index the height is read at.
        q[0][k] = static_cast<float>(kRing[k][0]) * cell;
        float h = interior ? row[kRing[k][1] * t->side + kRing[k][0]] : terrain_sample(t, x + kRing[k][0], z + kRing[k][1]);
        q[1][k] = h - py;
        q[2][k] = static_cast<float>(kRing[k][1]) * cell;
    }
    for (int i = 0; i < 3; i++) q[i][8] = q[i][0];
    // The eight unit normals of the ring's triangles: the same operations in the same order
    // as one at a time (every one correctly rounded), four lanes a step.
    alignas(16) float unit[3][8], length[8];
#if defined(__SSE2__)
    for (int h = 0; h < 8; h += 4) {
        __m128 a0 = _mm_loadu_ps(&q[0][h]), a1 = _mm_loadu_ps(&q[1][h]), a2 = _mm_loadu_ps(&q[2][h]);
        __m128 b0 = _mm_loadu_ps(&q[0][h + 1]), b1 = _mm_loadu_ps(&q[1][h + 1]), b2 = _mm_loadu_ps(&q[2][h + 1]);
        __m128 c0 = _mm_sub_ps(_mm_mul_ps(b1, a2), _mm_mul_ps(b2, a1));
        __m128 c1 = _mm_sub_ps(_mm_mul_ps(b2, a0), _mm_mul_ps(b0, a2));
        __m128 c2 = _mm_sub_ps(_mm_mul_ps(b0, a1), _mm_mul_ps(b1, a0));
        __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, c0), _mm_mul_ps(c1, c1)), _mm_mul_ps(c2, c2)));
        _mm_store_ps(&length[h], l);
        // Lanes of zero length are divided too and left out below.
        _mm_store_ps(&unit[0][h], _mm_div_ps(c0, l));
        _mm_store_ps(&unit[1][h], _mm_div_ps(c1, l));
        _mm_store_ps(&unit[2][h], _mm_div_ps(c2, l));
    }
#else
    for (int k = 0; k < 8; k++) {
        float a[3] = {q[0][k], q[1][k], q[2][k]}, b[3] = {q[0][k + 1], q[1][k + 1], q[2][k + 1]};
        float c[3] = {b[1] * a[2] - b[2] * a[1], b[2] * a[0] - b[0] * a[2], b[0] * a[1] - b[1] * a[0]};
        length[k] = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
        for (int i = 0; i < 3; i++) unit[i][k] = length[k] > 0.0f ? c[i] / length[k] : 0.0f;
    }
#endif
    float n[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 8; k++) {
        if (length[k] > 0.0f) {
            n[0] += unit[0][k];
            n[1] += unit[1][k];
            n[2] += unit[2][k];
        }
    }
    float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    if (len > 0.0f) {
        n[0] /= len;
        n[1] /= len;
        n[2] /= len;
    }
    const Lighting& l = g_lighting;
    float d = n[0] * l.sun_vector[0] + n[1] * l.sun_vector[1] + n[2] * l.sun_vector[2];
    if (!(d > 0.0f)) d = 0.0f;
    if (d > 1.0f) d = 1.0f;
    float shadow = t->shadows ? static_cast<float>(t->shadows[static_cast<size_t>(z) * t->side + x]) : 0.0f;
    float light = d * (1.0f - shadow / 255.0f);
    for (int c = 0; c < 3; c++) out[c] = lit_channel(l, c, light);
}

#if defined(__SSE2__)
// The ring's x and z offsets (feet) in every lane, the first repeated at the end.
struct RingLanes {
    __m128 x[9], z[9];
    explicit RingLanes(float cell)
    {
        for (int k = 0; k < 9; k++) {
            x[k] = _mm_set1_ps(static_cast<float>(kRing[k & 7][0]) * cell);
            z[k] = _mm_set1_ps(static_cast<float>(kRing[k & 7][1]) * cell);
        }
    }
};

// terrain_shade_vertex of four interior vertices, a vertex a lane: every lane does that
// function's operations in its order, so each colour comes out the same bytes. The lanes
// are the vertices at height index a and the three after it, or (paired) at a, a + 1, b
// and b + 1.
template <bool Paired>
static void shade_lanes(const Terrain* t, const RingLanes& ring, size_t a, size_t b, uint8_t out[3][8])
{
    const float* heights = t->heights;
    const ptrdiff_t side = t->side;
    auto load = [&](ptrdiff_t at) {
        if constexpr (Paired)
            return _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(heights + a + at)),
                                reinterpret_cast<const __m64*>(heights + b + at));
        else
            return _mm_loadu_ps(heights + a + at);
    };
    const __m128 py = load(0);
    __m128 q1[9];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) q1[k] = _mm_sub_ps(load(kRing[k][1] * side + kRing[k][0]), py);
    q1[8] = q1[0];
    const __m128 zero = _mm_setzero_ps();
    __m128 n0 = zero, n1 = zero, n2 = zero;
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
        __m128 a0 = ring.x[k], a1 = q1[k], a2 = ring.z[k];
        __m128 b0 = ring.x[k + 1], b1 = q1[k + 1], b2 = ring.z[k + 1];
        __m128 c0 = _mm_sub_ps(_mm_mul_ps(b1, a2), _mm_mul_ps(b2, a1));
        __m128 c1 = _mm_sub_ps(_mm_mul_ps(b2, a0), _mm_mul_ps(b0, a2));
        __m128 c2 = _mm_sub_ps(_mm_mul_ps(b0, a1), _mm_mul_ps(b1, a0));
        __m128 l = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(c0, c0), _mm_mul_ps(c1, c1)), _mm_mul_ps(c2, c2)));
        // A normal of zero length is left out; adding +0 in its place changes no sum,
        // which starts at +0 and so never holds -0.
        __m128 keep = _mm_cmpgt_ps(l, zero);
        n0 = _mm_add_ps(n0, _mm_and_ps(keep, _mm_div_ps(c0, l)));
        n1 = _mm_add_ps(n1, _mm_and_ps(keep, _mm_div_ps(c1, l)));
        n2 = _mm_add_ps(n2, _mm_and_ps(keep, _mm_div_ps(c2, l)));
    }
    __m128 len = _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, n0), _mm_mul_ps(n1, n1)), _mm_mul_ps(n2, n2)));
    __m128 scale = _mm_cmpgt_ps(len, zero);
    n0 = _mm_or_ps(_mm_and_ps(scale, _mm_div_ps(n0, len)), _mm_andnot_ps(scale, n0));
    n1 = _mm_or_ps(_mm_and_ps(scale, _mm_div_ps(n1, len)), _mm_andnot_ps(scale, n1));
    n2 = _mm_or_ps(_mm_and_ps(scale, _mm_div_ps(n2, len)), _mm_andnot_ps(scale, n2));
    const Lighting& lt = g_lighting;
    __m128 d = _mm_add_ps(_mm_add_ps(_mm_mul_ps(n0, _mm_set1_ps(lt.sun_vector[0])), _mm_mul_ps(n1, _mm_set1_ps(lt.sun_vector[1]))),
                          _mm_mul_ps(n2, _mm_set1_ps(lt.sun_vector[2])));
    d = _mm_and_ps(_mm_cmpgt_ps(d, zero), d);  // NaN too becomes 0
    d = _mm_min_ps(d, _mm_set1_ps(1.0f));
    __m128 shadow = zero;
    if (const uint8_t* s = t->shadows) {
        size_t c = Paired ? b : a + 2;
        shadow = _mm_set_ps(static_cast<float>(s[c + 1]), static_cast<float>(s[c]), static_cast<float>(s[a + 1]), static_cast<float>(s[a]));
    }
    __m128 light = _mm_mul_ps(d, _mm_sub_ps(_mm_set1_ps(1.0f), _mm_div_ps(shadow, _mm_set1_ps(255.0f))));
    for (int c = 0; c < 3; c++) {
        __m128 v = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(0.5f), _mm_add_ps(_mm_mul_ps(_mm_set1_ps(lt.sun_color[c]), light), _mm_set1_ps(lt.ambient[c]))),
                              _mm_set1_ps(255.0f));
        // lit_channel's rounding: 0 for no light (or NaN), 255 at most, else truncated.
        v = _mm_min_ps(_mm_and_ps(_mm_cmpgt_ps(v, zero), v), _mm_set1_ps(255.0f));
        // 0..255 by then: packing to bytes keeps every value.
        __m128i i32 = _mm_cvttps_epi32(v), i16 = _mm_packs_epi32(i32, i32);
        int32_t bytes = _mm_cvtsi128_si32(_mm_packus_epi16(i16, i16));
        std::memcpy(out[c], &bytes, 4);
    }
}
#if defined(DEFORM_AVX)
// The height at lane offset off of eight lanes: with Quads, four vertices from at[0] and
// four from at[1]; otherwise two from each of at[0..3].
template <bool Quads>
__attribute__((target("avx"), always_inline)) static inline __m256 load_lanes(const float* h, const size_t at[4], ptrdiff_t off)
{
    if constexpr (Quads) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(h + at[0] + off)), _mm_loadu_ps(h + at[1] + off), 1);
    } else {
        auto pair = [](const float* p) { return reinterpret_cast<const __m64*>(p); };
        __m128 lo = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(h + at[0] + off)), pair(h + at[1] + off));
        __m128 hi = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), pair(h + at[2] + off)), pair(h + at[3] + off));
        return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
    }
}

template <bool Quads>
static inline size_t lane_index(const size_t at[4], int k)
{
    return Quads ? at[k >> 2] + static_cast<size_t>(k & 3) : at[k >> 1] + static_cast<size_t>(k & 1);
}

// shade_lanes on eight interior vertices (placed as load_lanes reads them): every lane
// does the same operations in the same order, so each colour comes out the same bytes.
template <bool Quads>
__attribute__((target("avx"))) static void shade_lanes8(const Terrain* t, const size_t at[4], uint8_t out[3][8])
{
    const float* heights = t->heights;
    const ptrdiff_t side = t->side;
    const float cell = t->cell;
    const __m256 py = load_lanes<Quads>(heights, at, 0);
    __m256 q1[9], rx[9], rz[9];
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
        q1[k] = _mm256_sub_ps(load_lanes<Quads>(heights, at, kRing[k][1] * side + kRing[k][0]), py);
        rx[k] = _mm256_set1_ps(static_cast<float>(kRing[k][0]) * cell);
        rz[k] = _mm256_set1_ps(static_cast<float>(kRing[k][1]) * cell);
    }
    q1[8] = q1[0];
    rx[8] = rx[0];
    rz[8] = rz[0];
    const __m256 zero = _mm256_setzero_ps();
    __m256 n0 = zero, n1 = zero, n2 = zero;
#pragma GCC unroll 8
    for (int k = 0; k < 8; k++) {
        __m256 a0 = rx[k], a1 = q1[k], a2 = rz[k];
        __m256 b0 = rx[k + 1], b1 = q1[k + 1], b2 = rz[k + 1];
        __m256 c0 = _mm256_sub_ps(_mm256_mul_ps(b1, a2), _mm256_mul_ps(b2, a1));
        __m256 c1 = _mm256_sub_ps(_mm256_mul_ps(b2, a0), _mm256_mul_ps(b0, a2));
        __m256 c2 = _mm256_sub_ps(_mm256_mul_ps(b0, a1), _mm256_mul_ps(b1, a0));
        __m256 l = _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(c0, c0), _mm256_mul_ps(c1, c1)), _mm256_mul_ps(c2, c2)));
        __m256 keep = _mm256_cmp_ps(l, zero, _CMP_GT_OQ);
        n0 = _mm256_add_ps(n0, _mm256_and_ps(keep, _mm256_div_ps(c0, l)));
        n1 = _mm256_add_ps(n1, _mm256_and_ps(keep, _mm256_div_ps(c1, l)));
        n2 = _mm256_add_ps(n2, _mm256_and_ps(keep, _mm256_div_ps(c2, l)));
    }
    __m256 len = _mm256_sqrt_ps(_mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(n0, n0), _mm256_mul_ps(n1, n1)), _mm256_mul_ps(n2, n2)));
    __m256 scale = _mm256_cmp_ps(len, zero, _CMP_GT_OQ);
    n0 = _mm256_or_ps(_mm256_and_ps(scale, _mm256_div_ps(n0, len)), _mm256_andnot_ps(scale, n0));
    n1 = _mm256_or_ps(_mm256_and_ps(scale, _mm256_div_ps(n1, len)), _mm256_andnot_ps(scale, n1));
    n2 = _mm256_or_ps(_mm256_and_ps(scale, _mm256_div_ps(n2, len)), _mm256_andnot_ps(scale, n2));
    const Lighting& lt = g_lighting;
    __m256 d = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(n0, _mm256_set1_ps(lt.sun_vector[0])), _mm256_mul_ps(n1, _mm256_set1_ps(lt.sun_vector[1]))),
                             _mm256_mul_ps(n2, _mm256_set1_ps(lt.sun_vector[2])));
    d = _mm256_and_ps(_mm256_cmp_ps(d, zero, _CMP_GT_OQ), d);
    d = _mm256_min_ps(d, _mm256_set1_ps(1.0f));
    __m256 shadow = zero;
    if (const uint8_t* s = t->shadows) {
        alignas(32) float lanes[8];
        for (int k = 0; k < 8; k++) lanes[k] = static_cast<float>(s[lane_index<Quads>(at, k)]);
        shadow = _mm256_load_ps(lanes);
    }
    __m256 light = _mm256_mul_ps(d, _mm256_sub_ps(_mm256_set1_ps(1.0f), _mm256_div_ps(shadow, _mm256_set1_ps(255.0f))));
    for (int c = 0; c < 3; c++) {
        __m256 v = _mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(lt.sun_color[c]), light), _mm256_set1_ps(lt.ambient[c]))),
                                 _mm256_set1_ps(255.0f));
        v = _mm256_min_ps(_mm256_and_ps(_mm256_cmp_ps(v, zero, _CMP_GT_OQ), v), _mm256_set1_ps(255.0f));
        __m256i i32 = _mm256_cvttps_epi32(v);
        __m128i i16 = _mm_packs_epi32(_mm256_castsi256_si128(i32), _mm256_extractf128_si256(i32, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out[c]), _mm_packus_epi16(i16, i16));
    }
}
#endif
#endif

// The dither threshold (0..1) of a rut colour step at vertex (x, z) this tick.
static inline float rut_threshold(int x, int z)
{
    uint32_t seed = static_cast<uint32_t>(x) + static_cast<uint32_t>(z) + static_cast<uint32_t>(g_tick);
    uint32_t r = seed * 1103515245u + 12345u;
    return static_cast<float>((r >> 16) & 4095u) / 4095.0f;
}

// How far a stored colour channel lying offset from its lit colour moves towards target
// by amount, the fraction dithered against threshold.
static inline int rut_step(int target, int offset, float amount, float threshold)
{
    float o = static_cast<float>(target - offset) * amount;
    float fl = std::floor(o);
    return static_cast<int>(fl) + (o - fl > threshold ? 1 : 0);
}

static inline uint8_t clamp_byte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Moves the stored colour of clamped vertex (x, z), whose lit colour is lit.
static void recolor_lit(Terrain* t, int x, int z, const uint8_t lit[3], float amount, const int target[3])
{
    float threshold = rut_threshold(x, z);
    uint8_t* s = t->shading + (static_cast<size_t>(z) * t->side + x) * 3;
    for (int c = 0; c < 3; c++) s[c] = clamp_byte(s[c] + rut_step(target[c], s[c] - lit[c], amount, threshold));
}

void terrain_rut_recolor(Terrain* t, int x, int z, float amount, const int target[3])
{
    if (!t->shading) return;
    x = clamp_index(t, x);
    z = clamp_index(t, z);
    uint8_t lit[3];
    terrain_shade_vertex(t, x, z, lit);
    recolor_lit(t, x, z, lit, amount, target);
}

// A deformation changes the 4 x 4 grid samples around its point one after another. After
// each, every vertex whose light reads that height takes the change of its light into its
// stored colour (it keeps its offset from the lit colour: a re-light), and the vertex at
// the sample darkens a little towards the rut colour, by its offset alone. Without the
// clamping to 0..255 a vertex's offset changes only by its rut steps, so its last colour is
// its lit colour at the end plus that offset, and the lights in between are never needed.
// The vertices where clamping might happen, with any light between the darkest and the
// brightest the lighting gives, go through every step as written; all others are lit
// twice, before and after, whatever the number of samples that touch them.

// The vertices a deformation can re-light: clamped indexes x0..x0 + 5 by z0..z0 + 5.
constexpr int kBlock = 6;

// A set of the block's vertices: bit (z - z0) x kBlock + (x - x0).
using VertexSet = uint64_t;
static_assert(kBlock * kBlock <= 64);

// The 3 x 3 vertices round block vertex (1, 1).
constexpr VertexSet kAround = 7u | 7u << kBlock | 7u << 2 * kBlock;
// Columns 0..3 of row 0, columns 4 and 5 of row 0.
constexpr VertexSet kLeftFour = 0xf, kRightTwo = 0x30;

struct DeformBlock {
    int x0, z0;
    VertexSet used;     // re-lit by some sample
    VertexSet stepped;  // might clamp: every step as written
    // The lit colours by channel, row and column (a row has room for eight, so that lanes
    // are stored a row at a time): before the deformation; for stepped ones, the latest.
    uint8_t lit[3][kBlock][8];
    int offset[kBlock][kBlock][3];  // the stored colour less the lit one
    int bit(int x, int z) const { return (z - z0) * kBlock + (x - x0); }
    bool is_stepped(int x, int z) const { return (stepped >> bit(x, z)) & 1u; }
    void get_lit(int x, int z, uint8_t out[3]) const
    {
        for (int c = 0; c < 3; c++) out[c] = lit[c][z - z0][x - x0];
    }
    void set_lit(int x, int z, const uint8_t in[3])
    {
        for (int c = 0; c < 3; c++) lit[c][z - z0][x - x0] = in[c];
    }
};

// Whether the block and the rings of its vertices lie inside the border, none clamped.
static bool block_inside(const Terrain* t, const DeformBlock& b)
{
    return b.x0 > 0 && b.z0 > 0 && b.x0 + kBlock < t->side && b.z0 + kBlock < t->side;
}

// The lit colours of the block's vertices in want and maybe of others: the set of those
// it lit.
static VertexSet light_block(const Terrain* t, DeformBlock* b, VertexSet want)
{
#if defined(__SSE2__)
    // A block wholly inside the border, whose vertices' rings are all in the field: every
    // vertex in lanes of four (columns 0..3 of each row, columns 4 and 5 of two rows
    // together), or of eight (columns 0..3 of two rows, columns 4 and 5 of four). A group
    // none of whose vertices is wanted is passed over.
    if (block_inside(t, *b)) {
        VertexSet lit_set = 0;
        const size_t side = static_cast<size_t>(t->side);
        const RingLanes ring(t->cell);
        // Each channel's lanes side by side.
        alignas(16) uint8_t lit[3][8];
        // Lanes 4 k.. 4 k + 3 to columns 0..3 of row j; lanes 2 k, 2 k + 1 to columns 4, 5.
        auto four = [&](int k, int j) {
            for (int c = 0; c < 3; c++) std::memcpy(&b->lit[c][j][0], &lit[c][4 * k], 4);
        };
        auto two = [&](int k, int j) {
            for (int c = 0; c < 3; c++) std::memcpy(&b->lit[c][j][4], &lit[c][2 * k], 2);
        };
        auto at = [&](int i, int j) { return (b->z0 + j) * side + b->x0 + i; };
        int pairs_from = 0;
#if defined(DEFORM_AVX)
        if (g_deform_avx) {
            for (int j = 0; j < kBlock; j += 2) {
                const VertexSet g = (kLeftFour | kLeftFour << kBlock) << j * kBlock;
                if (!(want & g)) continue;
                lit_set |= g;
                const size_t from[4] = {at(0, j), at(0, j + 1), 0, 0};
                shade_lanes8<true>(t, from, lit);
                four(0, j);
                four(1, j + 1);
            }
            constexpr VertexSet rows4 = kRightTwo | kRightTwo << kBlock | kRightTwo << 2 * kBlock | kRightTwo << 3 * kBlock;
            if (want & rows4) {
                lit_set |= rows4;
                const size_t from[4] = {at(4, 0), at(4, 1), at(4, 2), at(4, 3)};
                shade_lanes8<false>(t, from, lit);
                for (int k = 0; k < 4; k++) two(k, k);
            }
            pairs_from = 4;
        } else
#endif
        {
            for (int j = 0; j < kBlock; j++) {
                if (!(want & kLeftFour << j * kBlock)) continue;
                lit_set |= kLeftFour << j * kBlock;
                shade_lanes<false>(t, ring, at(0, j), 0, lit);
                four(0, j);
            }
        }
        for (int j = pairs_from; j < kBlock; j += 2) {
            const VertexSet g = (kRightTwo | kRightTwo << kBlock) << j * kBlock;
            if (!(want & g)) continue;
            lit_set |= g;
            shade_lanes<true>(t, ring, at(4, j), at(4, j + 1), lit);
            two(0, j);
            two(1, j + 1);
        }
        return lit_set;
    }
#endif
    for (VertexSet left = want; left; left &= left - 1) {
        int k = __builtin_ctzll(left);
        uint8_t lit[3];
        terrain_shade_vertex(t, b->x0 + k % kBlock, b->z0 + k / kBlock, lit);
        b->set_lit(b->x0 + k % kBlock, b->z0 + k / kBlock, lit);
    }
    return want;
}

// The lit colours a deformation leaves in a block inside the border, kept for the next
// one there: ruts are dug where the wheel dug a moment before, and checking that nothing
// a vertex is lit from has changed (its ring's heights, its shadow, the cell and the
// light, to the bit) costs far less than lighting it again.
struct LitMemo {
    int x0, z0;
    VertexSet known;  // the vertices whose colours are kept
    float heights[kBlock + 2][kBlock + 2];
    uint8_t shadows[kBlock][kBlock];
    float cell;
    float light[9];  // sun vector, sun colour, ambient
    uint8_t lit[3][kBlock][8];
};
constexpr int kMemos = 8;
static LitMemo s_memo[kMemos];
static int s_memo_count = 0, s_memo_next = 0;

static void memo_light(const Terrain* t, LitMemo* m)
{
    m->cell = t->cell;
    const Lighting& l = g_lighting;
    for (int c = 0; c < 3; c++) {
        m->light[c] = l.sun_vector[c];
        m->light[3 + c] = l.sun_color[c];
        m->light[6 + c] = l.ambient[c];
    }
}

static void memo_inputs(const Terrain* t, int x0, int z0, LitMemo* m)
{
    const size_t side = static_cast<size_t>(t->side);
    for (int r = 0; r < kBlock + 2; r++)
        std::memcpy(m->heights[r], t->heights + (z0 - 1 + r) * side + x0 - 1, sizeof m->heights[r]);
    for (int r = 0; r < kBlock; r++) {
        if (t->shadows) std::memcpy(m->shadows[r], t->shadows + (z0 + r) * side + x0, kBlock);
        else std::memset(m->shadows[r], 0, kBlock);  // no shadow map lights as no shadow
    }
    memo_light(t, m);
}

// Whether the kept inputs are those of the block now.
static bool memo_current(const Terrain* t, const LitMemo& m)
{
    const size_t side = static_cast<size_t>(t->side);
    for (int r = 0; r < kBlock + 2; r++)
        if (std::memcmp(m.heights[r], t->heights + (m.z0 - 1 + r) * side + m.x0 - 1, sizeof m.heights[r])) return false;
    static const uint8_t none[kBlock] = {};
    for (int r = 0; r < kBlock; r++)
        if (std::memcmp(m.shadows[r], t->shadows ? t->shadows + (m.z0 + r) * side + m.x0 : none, kBlock)) return false;
    LitMemo now;
    memo_light(t, &now);
    return !std::memcmp(&m.cell, &now.cell, sizeof now.cell) && !std::memcmp(m.light, now.light, sizeof now.light);
}

// The kept colours still right for the block (inside the border), or 0.
static VertexSet memo_take(const Terrain* t, DeformBlock* b)
{
    for (int k = 0; k < s_memo_count; k++) {
        const LitMemo& m = s_memo[k];
        if (m.x0 != b->x0 || m.z0 != b->z0) continue;
        if (!memo_current(t, m)) return 0;
        std::memcpy(b->lit, m.lit, sizeof b->lit);
        return m.known;
    }
    return 0;
}

static void memo_keep(const Terrain* t, const DeformBlock& b, VertexSet known)
{
    LitMemo* m = nullptr;
    for (int k = 0; k < s_memo_count && !m; k++)
        if (s_memo[k].x0 == b.x0 && s_memo[k].z0 == b.z0) m = &s_memo[k];
    if (!m) {
        m = &s_memo[s_memo_next];
        s_memo_next = (s_memo_next + 1) % kMemos;
        if (s_memo_count < kMemos) s_memo_count++;
    }
    m->x0 = b.x0;
    m->z0 = b.z0;
    m->known = known;
    memo_inputs(t, b.x0, b.z0, m);
    std::memcpy(m->lit, b.lit, sizeof m->lit);
}

// The offsets of a stored colour from its lit one that no light can clamp: with the sun's
// light anywhere in 0..1, lit colour channel c lies between the colours of 0 and 1, and
// an offset from least[c] to least[c] + span[c] keeps every such colour plus it in 0..255.
struct SafeOffsets {
    int least[3];
    unsigned span[3];
};

static SafeOffsets safe_offsets()
{
    SafeOffsets r;
    for (int c = 0; c < 3; c++) {
        int a = lit_channel(g_lighting, c, 0.0f), b = lit_channel(g_lighting, c, 1.0f);
        int lo = a < b ? a : b, hi = a < b ? b : a;
        r.least[c] = -lo;
        r.span[c] = static_cast<unsigned>(255 - hi + lo);
    }
    return r;
}

static inline bool may_clamp(const int offset[3], const SafeOffsets& safe)
{
    bool out = false;
    for (int c = 0; c < 3; c++) out |= static_cast<unsigned>(offset[c] - safe.least[c]) > safe.span[c];
    return out;
}

// Starts fetching the rows of heights, colours and shadows a deformation at grid point
// (i, j) reads: a rut lands anywhere on a field of megabytes, far from what is cached,
// and the rows are otherwise missed one after another.
static void fetch_block(const Terrain* t, int i, int j)
{
    const size_t side = static_cast<size_t>(t->side);
    const int x0 = clamp_index(t, i - 3), x1 = clamp_index(t, i + 4);
    for (int z = clamp_index(t, j - 3), z1 = clamp_index(t, j + 4);; z++) {
        const size_t row = static_cast<size_t>(z) * side;
        __builtin_prefetch(t->heights + row + x0);
        __builtin_prefetch(t->heights + row + x1);
        if (t->shading) {
            __builtin_prefetch(t->shading + (row + x0) * 3);
            __builtin_prefetch(t->shading + (row + x1) * 3 + 2);
        }
        if (t->shadows) __builtin_prefetch(t->shadows + row + x0);
        if (z >= z1) break;
    }
}

void terrain_deform(Terrain* t, float x, float z, float amount)
{
    if (amount == 0.0f || !t->heights) return;
    if (!std::isfinite(x) || !std::isfinite(z) || !std::isfinite(amount)) return;
    float inv = 1.0f / t->cell;
    // Far outside the field every kernel sample is clamped to the border anyway;
    // the float clamp keeps the conversion to int defined.
    float lim = static_cast<float>(t->side) + 4.0f;
    float fx = x * inv, fz = z * inv;
    fx = fx < -lim ? -lim : (fx > lim ? lim : fx);
    fz = fz < -lim ? -lim : (fz > lim ? lim : fz);
    int i = static_cast<int>(std::floor(fx)), j = static_cast<int>(std::floor(fz));
    fetch_block(t, i, j);

    float w[4][4];
    float sum = 0.0f;
    for (int dj = 0; dj < 4; dj++)
        for (int di = 0; di < 4; di++) {
            float dx = static_cast<float>(i - 1 + di) - fx, dz = static_cast<float>(j - 1 + dj) - fz;
            float d = std::sqrt(dx * dx + dz * dz);
            float u = d / 2.0f;
            w[dj][di] = d <= 2.0f ? 1.0f - 3.0f * u * u + 2.0f * u * u * u : 0.0f;
            sum += w[dj][di];
        }
    if (!(sum > 0.0f)) return;

    const bool shaded = t->shading != nullptr;
    DeformBlock block;
    block.x0 = clamp_index(t, i - 2);
    block.z0 = clamp_index(t, j - 2);
    block.used = block.stepped = 0;
    const bool inside = shaded && block_inside(t, block);
    VertexSet known = 0;
    if (shaded) {
        // Away from the border no index is clamped: sample (di, dj) is block vertex (di + 1, dj + 1).
        const bool unclamped = i >= 2 && j >= 2 && i + 3 < t->side && j + 3 < t->side;
        for (int dj = 0; dj < 4; dj++)
            for (int di = 0; di < 4; di++) {
                if (w[dj][di] == 0.0f) continue;
                if (unclamped) {
                    block.used |= kAround << (dj * kBlock + di);
                    continue;
                }
                for (int vz = -1; vz <= 1; vz++)
                    for (int vx = -1; vx <= 1; vx++)
                        block.used |= VertexSet{1} << block.bit(clamp_index(t, i - 1 + di + vx), clamp_index(t, j - 1 + dj + vz));
            }
        // Colours kept from a deformation just before need no light of their own.
        if (inside) known = memo_take(t, &block);
        known |= light_block(t, &block, block.used & ~known);
        const SafeOffsets safe = safe_offsets();
        for (int vz = 0; vz < kBlock; vz++) {
            const uint8_t* row = t->shading + (static_cast<size_t>(block.z0 + vz) * t->side + block.x0) * 3;
            for (VertexSet left = block.used >> vz * kBlock & 0x3f; left; left &= left - 1) {
                int vx = __builtin_ctzll(left);
                int* offset = block.offset[vz][vx];
                for (int c = 0; c < 3; c++) offset[c] = row[vx * 3 + c] - block.lit[c][vz][vx];
                if (may_clamp(offset, safe)) block.stepped |= VertexSet{1} << (vz * kBlock + vx);
            }
        }
        // The rut steps, by the offsets alone; a vertex whose offset leaves the safe range
        // on the way goes back to the start and through every step.
        for (int dj = 0; dj < 4; dj++)
            for (int di = 0; di < 4; di++) {
                if (w[dj][di] == 0.0f) continue;
                int cx = clamp_index(t, i - 1 + di), cz = clamp_index(t, j - 1 + dj);
                if (block.is_stepped(cx, cz)) continue;
                int* offset = block.offset[cz - block.z0][cx - block.x0];
                float wn = w[dj][di] / sum, threshold = rut_threshold(cx, cz);
                for (int c = 0; c < 3; c++) offset[c] += rut_step(kRutColour[c], offset[c], 0.0625f * wn, threshold);
                if (may_clamp(offset, safe)) block.stepped |= VertexSet{1} << block.bit(cx, cz);
            }
    }
    const bool any_stepped = block.stepped != 0;

    for (int dj = 0; dj < 4; dj++)
        for (int di = 0; di < 4; di++) {
            int sx = i - 1 + di, sz = j - 1 + dj;
            if (w[dj][di] == 0.0f) {
                // Beyond the kernel's reach: the height stays and so does every colour (a
                // re-light without a change of light, a darkening by nothing), so the
                // vertices need not be lit; the terrain counts as changed all the same.
                if (sx >= 0 && sz >= 0 && sx < t->side && sz < t->side && !t->locked) {
                    float h = t->heights[static_cast<size_t>(sz) * t->side + sx];
                    t->modified = 1;
                    if (h > t->max_height) t->max_height = h;
                    if (h < t->min_height) t->min_height = h;
                }
                continue;
            }
            float wn = w[dj][di] / sum;
            float delta = wn * amount;
            int vx_at[3], vz_at[3], offset[3][3][3];
            if (any_stepped)
                for (int k = 0; k < 3; k++) {
                    vx_at[k] = clamp_index(t, sx - 1 + k);
                    vz_at[k] = clamp_index(t, sz - 1 + k);
                }
            if (any_stepped)
                for (int vz = 0; vz < 3; vz++)
                    for (int vx = 0; vx < 3; vx++) {
                        if (!block.is_stepped(vx_at[vx], vz_at[vz])) continue;
                        uint8_t lit[3];
                        block.get_lit(vx_at[vx], vz_at[vz], lit);
                        const uint8_t* s = t->shading + (static_cast<size_t>(vz_at[vz]) * t->side + vx_at[vx]) * 3;
                        for (int c = 0; c < 3; c++) offset[vz][vx][c] = s[c] - lit[c];
                    }
            float h = terrain_sample(t, sx, sz) + delta;
            bool inside = sx >= 0 && sz >= 0 && sx < t->side && sz < t->side;
            if (inside && !t->locked) {
                t->modified = 1;
                if (h > t->max_height) t->max_height = h;
                if (h < t->min_height) t->min_height = h;
                t->heights[static_cast<size_t>(sz) * t->side + sx] = h;
            }
            if (!any_stepped) continue;
            for (int vz = 0; vz < 3; vz++)
                for (int vx = 0; vx < 3; vx++) {
                    if (!block.is_stepped(vx_at[vx], vz_at[vz])) continue;
                    uint8_t lit[3];
                    terrain_shade_vertex(t, vx_at[vx], vz_at[vz], lit);
                    block.set_lit(vx_at[vx], vz_at[vz], lit);
                    recolor_lit(t, vx_at[vx], vz_at[vz], lit, 1.0f, offset[vz][vx]);
                }
            int cx = clamp_index(t, sx), cz = clamp_index(t, sz);
            if (block.is_stepped(cx, cz)) {
                uint8_t lit[3];
                block.get_lit(cx, cz, lit);
                recolor_lit(t, cx, cz, lit, 0.0625f * wn, kRutColour);
            }
        }
    if (!shaded) return;

    const VertexSet smooth = block.used & ~block.stepped;
    known |= light_block(t, &block, smooth);
    for (int vz = 0; vz < kBlock; vz++) {
        uint8_t* row = t->shading + (static_cast<size_t>(block.z0 + vz) * t->side + block.x0) * 3;
        for (VertexSet left = smooth >> vz * kBlock & 0x3f; left; left &= left - 1) {
            int vx = __builtin_ctzll(left);
            for (int c = 0; c < 3; c++) row[vx * 3 + c] = clamp_byte(block.lit[c][vz][vx] + block.offset[vz][vx][c]);
        }
    }
    // Every used vertex is lit at its last heights by now (the smooth ones just above, the
    // stepped ones after each of their steps); an unused one never saw a height change.
    if (inside) memo_keep(t, block, known | block.used);
}

void terrain_reshade_rect(Terrain* t, int x0, int z0, int x1, int z1)
{
    x0 = clamp_index(t, x0);
    z0 = clamp_index(t, z0);
    x1 = clamp_index(t, x1);
    z1 = clamp_index(t, z1);
    if (t->shading)
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) terrain_shade_vertex(t, x, z, t->shading + (static_cast<size_t>(z) * t->side + x) * 3);
    ground_tex_invalidate_rect(t, x0, z0, x1, z1);
}
