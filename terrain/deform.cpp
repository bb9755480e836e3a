// Terrain deformation and shading: the smooth bump or dent that ruts and landing
// dirt make, the rut colour they leave, and the baked light of a vertex.
#include "terrain/deform.h"
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"

int g_tick = 0;

// Added to a freshly lit vertex's colour where a wheel digs.
static constexpr int kRutColour[3] = {-32, -64, -64};

static inline int clamp_index(const Terrain* t, int v)
{
    return v < 0 ? 0 : (v > t->side - 1 ? t->side - 1 : v);
}

void terrain_shade_vertex(const Terrain* t, int x, int z, uint8_t out[3])
{
    static constexpr int kRing[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}};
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
    for (int c = 0; c < 3; c++) {
        float v = 0.5f * (l.sun_color[c] * light + l.ambient[c]) * 255.0f;
        out[c] = static_cast<uint8_t>(!(v > 0.0f) ? 0 : (v >= 255.0f ? 255 : static_cast<int>(v)));
    }
}

// Moves the stored colour of clamped vertex (x, z), whose lit colour is lit.
static void recolor_lit(Terrain* t, int x, int z, const uint8_t lit[3], float amount, const int target[3])
{
    uint32_t seed = static_cast<uint32_t>(x) + static_cast<uint32_t>(z) + static_cast<uint32_t>(g_tick);
    uint32_t r = seed * 1103515245u + 12345u;
    float threshold = static_cast<float>((r >> 16) & 4095u) / 4095.0f;
    uint8_t* s = t->shading + (static_cast<size_t>(z) * t->side + x) * 3;
    for (int c = 0; c < 3; c++) {
        float o = static_cast<float>(target[c] - (s[c] - lit[c])) * amount;
        float fl = std::floor(o);
        int step = static_cast<int>(fl) + (o - fl > threshold ? 1 : 0);
        int v = s[c] + step;
        s[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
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

// Lit colours of the vertices a deformation touches, kept while their heights stand:
// a vertex's light depends only on the heights around it, and each kernel sample
// changes one height, so most vertices are lit once instead of three times.
struct LitCache {
    int x0, z0;  // clamped index of the first cached column and row
    uint8_t lit[6][6][3];
    bool valid[6][6];
};

static const uint8_t* cached_lit(const Terrain* t, LitCache* c, int x, int z)
{
    int i = x - c->x0, j = z - c->z0;
    if (!c->valid[j][i]) {
        terrain_shade_vertex(t, x, z, c->lit[j][i]);
        c->valid[j][i] = true;
    }
    return c->lit[j][i];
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

    LitCache cache;
    cache.x0 = clamp_index(t, i - 2);
    cache.z0 = clamp_index(t, j - 2);
    std::memset(cache.valid, 0, sizeof(cache.valid));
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
            int offset[3][3][3];
            int vx_at[3], vz_at[3];
            for (int k = 0; k < 3; k++) {
                vx_at[k] = clamp_index(t, sx - 1 + k);
                vz_at[k] = clamp_index(t, sz - 1 + k);
            }
            if (t->shading)
                for (int vz = 0; vz < 3; vz++)
                    for (int vx = 0; vx < 3; vx++) {
                        const uint8_t* lit = cached_lit(t, &cache, vx_at[vx], vz_at[vz]);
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
                // Every vertex whose light reads this height is lit again.
                for (int z = sz - 1; z <= sz + 1; z++)
                    for (int x = sx - 1; x <= sx + 1; x++) {
                        int ci = x - cache.x0, cj = z - cache.z0;
                        if (ci >= 0 && ci < 6 && cj >= 0 && cj < 6) cache.valid[cj][ci] = false;
                    }
            }
            if (!t->shading) continue;
            for (int vz = 0; vz < 3; vz++)
                for (int vx = 0; vx < 3; vx++)
                    recolor_lit(t, vx_at[vx], vz_at[vz], cached_lit(t, &cache, vx_at[vx], vz_at[vz]), 1.0f, offset[vz][vx]);
            int cx = clamp_index(t, sx), cz = clamp_index(t, sz);
            recolor_lit(t, cx, cz, cached_lit(t, &cache, cx, cz), 0.0625f * wn, kRutColour);
        }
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
