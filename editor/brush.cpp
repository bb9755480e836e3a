// Height brushes and Snap. Every brush computes from the reference heights (the heights
// of the last commit), so a stroke never feeds on its own output.
#include "editor/brush.h"
#include <cmath>
#include <cstddef>
#include "editor/editor.h"
#include "editor/gradient.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

namespace {

constexpr int kSmoothMaxCells = 1024;

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// A map coordinate in cells as a grid index, clamped while still a float so that huge
// or non-finite map points never reach the conversion (NaN goes to 0).
inline int grid_index(float f, int side)
{
    if (!(f > 0.0f)) return 0;
    if (f > static_cast<float>(side - 1)) return side - 1;
    return static_cast<int>(f);
}

const float* reference_of(const Terrain* t)
{
    return t == g_editor_terrain && g_editor.reference ? g_editor.reference : t->heights;
}

// The ground's triangle rule on the grid of every K-th sample, at coarse coordinates
// (fx, fz); the coarse cell's own parity picks its diagonal.
float coarse_height(const Terrain* t, int K, float fx, float fz)
{
    const float* ref = reference_of(t);
    int last = (t->side - 1) / K;
    float top = static_cast<float>(last);
    fx = !(fx > 0.0f) ? 0.0f : (fx > top ? top : fx);
    fz = !(fz > 0.0f) ? 0.0f : (fz > top ? top : fz);
    float fi = std::floor(fx), fj = std::floor(fz);
    int i = static_cast<int>(fi), j = static_cast<int>(fj);
    float u = fx - fi, v = fz - fj;
    size_t side = static_cast<size_t>(t->side);
    auto H = [&](int a, int b) {
        a = clampi(a, 0, last);
        b = clampi(b, 0, last);
        return ref[static_cast<size_t>(b * K) * side + static_cast<size_t>(a * K)];
    };
    if ((i ^ j) & 1) {
        if (u + v <= 1.0f) {
            float h = H(i, j);
            return h + u * (H(i + 1, j) - h) + v * (H(i, j + 1) - h);
        }
        float h = H(i + 1, j + 1);
        return h + (1.0f - u) * (H(i, j + 1) - h) + (1.0f - v) * (H(i + 1, j) - h);
    }
    if (v <= u) {
        float h = H(i + 1, j);
        return h + (1.0f - u) * (H(i, j) - h) + v * (H(i + 1, j + 1) - h);
    }
    float h = H(i, j + 1);
    return h + u * (H(i + 1, j + 1) - h) + (1.0f - v) * (H(i, j) - h);
}

// Cells per coarse cell at a level; levels finer than the grid read it as it is, and
// no coarse cell grows past the whole field.
int level_step(const Terrain* t, int level)
{
    int k = t->n - level;
    if (k < 0) k = 0;
    if (k > t->n + 1) k = t->n + 1;
    return 1 << k;
}

// Writes a brush result under the editor's rules: never a non-finite height, and the
// range the terrain file stores grows with it.
inline void store_height(Terrain* t, size_t index, float v)
{
    if (!std::isfinite(v)) return;
    t->modified = 1;
    if (v > t->max_height) t->max_height = v;
    if (v < t->min_height) t->min_height = v;
    t->heights[index] = v;
}

void finish_pass(Terrain* t, int x0, int z0, int x1, int z1)
{
    g_editor.modified = 1;
    g_editor.status = "Update needed!";
    terrain_reshade_rect(t, x0 - 1, z0 - 1, x1 + 1, z1 + 1);
    t->height_generation++;
}

// The disc of a Smooth brush: per row offset a (-(Y-1) .. Y-1) the half width h(a).
struct SmoothDisc {
    int rows;  // 2Y - 1
    int half[2 * kSmoothMaxCells - 1];
    int samples;
};

void smooth_disc(SmoothDisc* d, int Y)
{
    d->rows = 2 * Y - 1;
    d->samples = 0;
    for (int r = 0; r < d->rows; r++) {
        int a = r - (Y - 1);
        d->half[r] = static_cast<int>(std::sqrt(static_cast<double>(Y) * Y - static_cast<double>(a) * a));
        d->samples += 2 * d->half[r] + 1;
    }
}

}  // namespace

float reference_height_at_level(const Terrain* t, int level, float x, float z)
{
    int K = level_step(t, level);
    float cs = t->cell * static_cast<float>(K);
    return coarse_height(t, K, x / cs, z / cs);
}

float reference_height_at_level_grid(const Terrain* t, int level, int j, int i)
{
    // From the indices themselves, so that a coarse vertex reads its sample exactly.
    int K = level_step(t, level);
    return coarse_height(t, K, static_cast<float>(j) / static_cast<float>(K), static_cast<float>(i) / static_cast<float>(K));
}

void editor_brush_pass()
{
    Terrain* t = g_editor_terrain;
    if (!t || !t->heights || !g_editor.reference) return;
    // A locked terrain keeps its heights and its light.
    if (t->locked) return;
    float R;
    if (!editor_brush_radius(&R)) return;
    int mode = g_editor.mode;
    bool gradient_mode = mode >= EDITOR_LINEAR_PAINT && mode <= EDITOR_RADIAL_ADD;
    // Without a gradient to follow a gradient brush has no target; painting towards 0
    // would flatten the ground to sea level.
    if (gradient_mode && (!gradient_selected() || !gradient_selected()->profile.count)) return;
    float F = R * static_cast<float>(g_editor_focus.value);
    float s = static_cast<float>(std::exp2(g_editor_strength.value));
    int submode = g_editor_submode.index;
    float q[2];
    editor_cursor(q);

    float ex = 0.0f, ez = 0.0f;  // Smudge: unit vector from the cursor towards the anchor
    if (mode == EDITOR_SMUDGE) {
        float ux = g_editor.smudge_x - q[0], uz = g_editor.smudge_z - q[1];
        float len2 = ux * ux + uz * uz;
        if (!(len2 >= 1.0f)) return;
        float len = std::sqrt(len2);
        ex = ux / len;
        ez = uz / len;
        g_editor.smudge_x = q[0] + ex;
        g_editor.smudge_z = q[1] + ez;
    }

    const float cell = t->cell;
    const int side = t->side;
    int x0 = grid_index(std::floor((q[0] - R) / cell), side), x1 = grid_index(std::ceil((q[0] + R) / cell), side);
    int z0 = grid_index(std::floor((q[1] - R) / cell), side), z1 = grid_index(std::ceil((q[1] + R) / cell), side);
    const float* ref = g_editor.reference;
    const size_t stride = static_cast<size_t>(side);

    static SmoothDisc disc;
    if (mode == EDITOR_SMOOTH) smooth_disc(&disc, clampi(static_cast<int>(s), 1, kSmoothMaxCells));
    const int Y = (disc.rows + 1) / 2;
    double sum = 0.0;
    int sum_samples = 1;
    bool running = false;  // the previous vertex of this row was Smooth's, so sum holds its disc

    float g = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    static const float* rows[2 * kSmoothMaxCells - 1];  // the disc's rows around row i
    for (int i = z0; i <= z1; i++) {
        running = false;
        if (mode == EDITOR_SMOOTH)
            for (int k = 0; k < disc.rows; k++) rows[k] = ref + static_cast<size_t>(clampi(i + k - (Y - 1), 0, side - 1)) * stride;
        for (int j = x0; j <= x1; j++) {
            float x = static_cast<float>(j) * cell, z = static_cast<float>(i) * cell;
            float dx = x - q[0], dz = z - q[1];
            float d = std::sqrt(dx * dx + dz * dz);
            if (!(d < R)) {
                running = false;
                continue;
            }
            float w = 1.0f;
            if (!(d < F)) {
                float u = (d - F) / (R - F);
                w = 1.0f - 3.0f * u * u + 2.0f * u * u * u;
            }
            size_t idx = static_cast<size_t>(i) * stride + static_cast<size_t>(j);
            float r = ref[idx];
            float T;
            switch (mode) {
            case EDITOR_RAISE: T = r + s; break;
            case EDITOR_LOWER: T = r - s; break;
            case EDITOR_SMOOTH: {
                // Away from the side borders no column needs clamping.
                bool inside = j - Y - 1 >= 0 && j + Y <= side - 1;
                if (running) {
                    // The disc moved one column: each row loses its left sample and gains a right one.
                    if (inside) {
                        for (int k = 0; k < disc.rows; k++) sum += static_cast<double>(rows[k][j + disc.half[k]]) - rows[k][j - disc.half[k] - 1];
                    } else {
                        for (int k = 0; k < disc.rows; k++) {
                            int h = disc.half[k];
                            sum += static_cast<double>(rows[k][clampi(j + h, 0, side - 1)]) - rows[k][clampi(j - h - 1, 0, side - 1)];
                        }
                    }
                } else {
                    sum = 0.0;
                    for (int k = 0; k < disc.rows; k++) {
                        int h = disc.half[k];
                        for (int c = j - h; c <= j + h; c++) sum += rows[k][clampi(c, 0, side - 1)];
                    }
                    sum_samples = disc.samples;
                    running = true;
                }
                T = static_cast<float>(sum / sum_samples);
                break;
            }
            case EDITOR_SMUDGE: {
                double acc = 0.0;
                int n = 0;
                for (float step = 0.0f; step < s * cell; step += cell * 0.5f, n++)
                    acc += reference_height_at_level(t, t->n, x + step * ex, z + step * ez);
                T = n ? static_cast<float>(acc / n) : r;
                break;
            }
            case EDITOR_LINEAR_PAINT: T = gradient_linear_height(x, z); break;
            case EDITOR_LINEAR_ADD: T = r + gradient_linear_height(x, z); break;
            case EDITOR_RADIAL_PAINT: T = gradient_radial_height(x, z); break;
            case EDITOR_RADIAL_ADD: T = r + gradient_radial_height(x, z); break;
            default: return;
            }
            float N = r + (T - r) * w;
            float H = t->heights[idx];
            // A stroke never undoes a stronger effect it already made.
            if (std::fabs(N - r) <= std::fabs(H - r)) continue;
            float V = N;
            if (gradient_mode) {
                V = H + g * (N - r);
                V = N > r ? std::fmin(V, N) : std::fmax(V, N);
            }
            if (submode == EDITOR_RAISE_ONLY) V = std::fmax(V, r);
            if (submode == EDITOR_LOWER_ONLY) V = std::fmin(V, r);
            store_height(t, idx, V);
        }
    }
    finish_pass(t, x0, z0, x1, z1);
}

void editor_snap_pass()
{
    Terrain* t = g_editor_terrain;
    if (!t || !t->heights || !g_editor.reference || t->locked) return;
    float s = static_cast<float>(std::exp2(g_editor_strength.value));
    const float cell = t->cell;
    int k = 0;
    if (!(cell >= s)) {
        k = 1;
        while (cell * static_cast<float>(1 << k) < s && k < t->n + 1) k++;
    }
    int K = 1 << k, level = t->n - k;
    float q[2];
    editor_cursor(q);
    const int side = t->side;
    int j0 = grid_index(std::floor(q[0] / cell), side) & ~(K - 1);
    int i0 = grid_index(std::floor(q[1] / cell), side) & ~(K - 1);
    int j1 = clampi(j0 + K, 0, side - 1), i1 = clampi(i0 + K, 0, side - 1);
    for (int i = i0; i <= i1; i++)
        for (int j = j0; j <= j1; j++)
            store_height(t, static_cast<size_t>(i) * static_cast<size_t>(side) + static_cast<size_t>(j),
                         reference_height_at_level_grid(t, level, j, i));
    finish_pass(t, j0, i0, j1, i1);
}
