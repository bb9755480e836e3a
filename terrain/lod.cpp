// The mesh error pass: a refinement threshold for every quadtree node, computed
// level by level from the finest, resumable anywhere so that an editor edit of a
// large field never stalls a frame. Drawing reads lod_thresholds; the pass writes
// lod_thresholds_next and exchanges the two when it completes.
#include "terrain/lod.h"
#include <algorithm>
#include <cmath>
#include <cstdint>

// The eight level-(L+1) nodes bordering a node's block of children, from (2a, 2b).
static constexpr int kBorder[8][2] = {{0, -1}, {1, -1}, {2, 0}, {2, 1}, {1, 2}, {0, 2}, {-1, 1}, {-1, 0}};

// One triangle of node (a, b) of a level whose nodes span `span` cells: its
// right-angle corner, the directions of its legs, and its plane as the corner's
// height and the slopes along the legs (per sample).
struct NodeTriangle {
    int cx, cz;  // right-angle corner (sample)
    int sx, sz;  // leg directions, +1 or -1
    float h0, gx, gz;
};

static NodeTriangle node_triangle(const Terrain* t, int a, int b, int span, int phase)
{
    int x0 = a * span, z0 = b * span, x1 = x0 + span, z1 = z0 + span;
    NodeTriangle tri;
    if (((a ^ b) & 1) == 0) {
        // Split from (x max, z min) to (x min, z max): the (x min, z min) half first.
        tri = phase == 0 ? NodeTriangle{x0, z0, 1, 1, 0, 0, 0} : NodeTriangle{x1, z1, -1, -1, 0, 0, 0};
    } else {
        // Split from (x min, z min) to (x max, z max): the (x min, z max) half first.
        tri = phase == 0 ? NodeTriangle{x0, z1, 1, -1, 0, 0, 0} : NodeTriangle{x1, z0, -1, 1, 0, 0, 0};
    }
    tri.h0 = terrain_sample(t, tri.cx, tri.cz);
    tri.gx = (terrain_sample(t, tri.cx + tri.sx * span, tri.cz) - tri.h0) / static_cast<float>(span);
    tri.gz = (terrain_sample(t, tri.cx, tri.cz + tri.sz * span) - tri.h0) / static_cast<float>(span);
    return tri;
}

// The largest |h - p| along one row of a triangle; p is the triangle's plane.
static float row_deviation(const Terrain* t, const NodeTriangle& tri, int span, int row)
{
    int z = tri.cz + tri.sz * row;
    float base = tri.h0 + tri.gz * static_cast<float>(row);
    const float* line = t->heights + static_cast<size_t>(z) * static_cast<size_t>(t->side) + tri.cx;
    int count = span - row + 1, step = tri.sx;
    float dev = 0.0f;
    for (int k = 0; k < count; k++) dev = std::max(dev, std::fabs(line[step * k] - (base + tri.gx * static_cast<float>(k))));
    return dev;
}

static float node_threshold(const Terrain* t, int level, int a, int b, float maxdev)
{
    const float* next = t->lod_thresholds_next;
    float v = t->field_size * 0.70710678f * std::ldexp(1.0f, -level);
    float k = maxdev / t->tolerance + v;
    k = k * k;
    if (level == t->n) return k;
    int fine = level + 1, side = 1 << fine;
    float o = 0.0f;
    for (const auto& d : kBorder) {
        int x = 2 * a + d[0], z = 2 * b + d[1];
        if (x < 0 || z < 0 || x >= side || z >= side) continue;
        float th = next[terrain_node_index(fine, x, z)];
        if (th > o) o = th;
    }
    float p = std::sqrt(o) + std::ldexp(1.0f, -fine) * t->field_size * 3.1622777f * 0.50048828125f;
    p = p * p;
    for (int c = 0; c < 4; c++) {
        float th = next[terrain_node_index(fine, 2 * a + (c & 1), 2 * b + (c >> 1))];
        if (th > p) p = th;
    }
    return k > p ? k : p;
}

int terrain_lod_errors(Terrain* t, int budget)
{
    if (!t->heights || !t->lod_thresholds || !t->lod_thresholds_next) return 1;
    if (t->lod_done_generation >= 0) {
        if (t->lod_done_generation == t->height_generation) return 1;
        t->lod_done_generation = -t->height_generation;
        t->lod_level = t->n;
        t->lod_row = 0;
        t->lod_col = 0;
        t->lod_phase = 0;
        t->lod_scan = 0;
        t->lod_max_dev = 0.0f;
    }
    // 64 bits: a whole pass over a large field costs more than an int holds.
    int64_t left = budget;
    int level = t->lod_level, row = t->lod_row, col = t->lod_col;
    int phase = t->lod_phase, scan = t->lod_scan;
    float maxdev = t->lod_max_dev;
    for (;;) {
        int span = 2 << (t->n - level);  // cells per node side
        NodeTriangle tri = node_triangle(t, col, row, span, phase);
        if (scan == 0) left -= 10;
        // Row by row; every row makes progress, so even a tiny budget completes the pass.
        for (;;) {
            maxdev = std::max(maxdev, row_deviation(t, tri, span, scan));
            left -= (span - scan + 1) - 2;
            if (++scan > span || left < 0) break;
        }
        if (scan > span) {
            scan = 0;
            if (++phase == 2) {
                phase = 0;
                t->lod_thresholds_next[terrain_node_index(level, col, row)] = node_threshold(t, level, col, row, maxdev);
                maxdev = 0.0f;
                if (++col == (1 << level)) {
                    col = 0;
                    if (++row == (1 << level)) {
                        row = 0;
                        if (--level < 0) {
                            float* in_use = t->lod_thresholds;
                            t->lod_thresholds = t->lod_thresholds_next;
                            t->lod_thresholds_next = in_use;
                            t->lod_done_generation = -t->lod_done_generation;
                            t->lod_level = t->n;
                            t->lod_row = 0;
                            t->lod_col = 0;
                            t->lod_phase = 0;
                            t->lod_scan = 0;
                            t->lod_max_dev = 0.0f;
                            t->lod_budget = static_cast<int>(left < INT32_MIN ? INT32_MIN : (left > INT32_MAX ? INT32_MAX : left));
                            return 1;
                        }
                    }
                }
            }
        }
        if (left < 0) {
            t->lod_level = level;
            t->lod_row = row;
            t->lod_col = col;
            t->lod_phase = phase;
            t->lod_scan = scan;
            t->lod_max_dev = maxdev;
            t->lod_budget = static_cast<int>(left < INT32_MIN ? INT32_MIN : left);
            return 0;
        }
    }
}

// NOTE: the error pass alone; the shading-block uploads come with the ground textures.
void terrain_refresh_step(Terrain* t)
{
    if (t) terrain_lod_errors(t, 1000);
}

void terrain_refresh_all(Terrain* t)
{
    if (t) terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED);
}
