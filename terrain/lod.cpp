// The level-of-detail mesh. The error pass computes a refinement threshold for every
// quadtree node, level by level from the finest, resumable anywhere so that an editor
// edit of a large field never stalls a frame; drawing reads lod_thresholds while the
// pass writes lod_thresholds_next, and the two are exchanged when it completes.
// Drawing splits nodes by distance and around the camera, and draws the split nodes'
// unsplit quadrants as triangle fans that share every edge's vertices with their
// neighbours.
#include "terrain/lod.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include "core/model.h"
#include "terrain/ground_tex.h"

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

// ---- Drawing ----

namespace {

// Fan ring around a node centre in units of E: even positions are edge midpoints,
// odd ones corners.
constexpr int kRing[8][2] = {{0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}};
// Children nearest the camera first, by camera quadrant.
constexpr int kChildOrder[4][4] = {{0, 1, 2, 3}, {1, 3, 0, 2}, {2, 0, 3, 1}, {3, 2, 1, 0}};
constexpr int kRingRotation[4] = {0, 6, 2, 4};
// Partial fans by child mask: where the ring starts and how many positions it takes.
constexpr int kFanStart[16] = {0, 2, 0, 2, 0, 4, 0, 4, 6, 0, 0, 2, 6, 6, 0, 0};
constexpr int kFanLength[16] = {0, 7, 0, 5, 0, 5, 0, 3, 7, 0, 5, 3, 5, 3, 3, 0};

TerrainFanSink g_sink = nullptr;
void* g_sink_user = nullptr;

// What terrain_bind_ground_tex bound last in this frame.
uint32_t g_bound_tex = 0;
int g_bound_level = -1;

// A fan has at most the centre and nine ring positions.
float g_fan_xyz[10 * 3];
float g_fan_st[10 * 2];
uint8_t g_fan_rgba[10 * 4];
int g_fan_samples[10 * 2];

void set_split(Terrain* t, size_t index)
{
    t->node_bits[index >> 3] |= static_cast<uint8_t>(1u << (index & 7));
}

// The node's camera quadrant: bit 0 when the camera cell is at or beyond its centre in
// x, bit 1 likewise in z.
int quadrant(const Terrain* t, int level, int a, int b)
{
    int e = 1 << (t->n - level);
    return (t->camera_cell_x >= (2 * a + 1) * e ? 1 : 0) | (t->camera_cell_z >= (2 * b + 1) * e ? 2 : 0);
}

// The fan's vertices into the static arrays; the vertex count.
int build_fan(Terrain* t, int level, int a, int b, int start, int count, int tex_level)
{
    int e = 1 << (t->n - level), side = 1 << level;
    int cx = (2 * a + 1) * e, cz = (2 * b + 1) * e;
    int h = 2 << tex_level;  // samples a side of the ground texture
    int ox = cx & ~(h - 1), oz = cz & ~(h - 1);
    float inv = 1.0f / static_cast<float>(h);
    int n = 0;
    auto emit = [&](int x, int z) {
        g_fan_samples[2 * n] = x;
        g_fan_samples[2 * n + 1] = z;
        g_fan_xyz[3 * n] = static_cast<float>(x) * t->cell;
        g_fan_xyz[3 * n + 1] = terrain_sample(t, x, z);
        g_fan_xyz[3 * n + 2] = static_cast<float>(z) * t->cell;
        g_fan_st[2 * n] = static_cast<float>(x - ox) * inv;
        g_fan_st[2 * n + 1] = static_cast<float>(z - oz) * inv;
        n++;
    };
    emit(cx, cz);
    for (int k = 0; k < count; k++) {
        int p = (start + k) & 7, dx = kRing[p][0], dz = kRing[p][1];
        if ((p & 1) == 0) {
            // An edge midpoint exists only where the neighbour across that edge is split,
            // so both sides of the edge have the same vertices. On the field's border
            // there is no neighbour: the midpoint is always there, since a partial fan
            // ends on it beside a split child.
            int na = a + dx, nb = b + dz;
            bool inside = na >= 0 && nb >= 0 && na < side && nb < side;
            if (inside && !terrain_node_split(t, terrain_node_index(level, na, nb))) continue;
        }
        emit(cx + dx * e, cz + dz * e);
        t->fans_drawn++;
    }
    return n;
}

void sink_fan(int vertices, int tex_level)
{
    TerrainFan fan{g_bound_tex, tex_level, vertices, g_fan_samples, g_fan_xyz, g_fan_st};
    g_sink(g_sink_user, fan);
}

void draw_fan(Terrain* t, int level, int a, int b, int start, int count, int tex_level)
{
    terrain_bind_ground_tex(t, level, a, b, tex_level);
    if (g_no_vertex_arrays && !g_sink) terrain_fan_immediate(t, level, a, b, start, count, tex_level);
    else terrain_fan_array(t, level, a, b, start, count, tex_level);
}

// One of the window rectangles of the forced splits: nodes [x0, x1) x [z0, z1).
struct Window {
    int x0, x1, z0, z1;
};

}  // namespace

void terrain_set_fan_sink(TerrainFanSink sink, void* user)
{
    g_sink = sink;
    g_sink_user = user;
}

void terrain_fan_immediate(Terrain* t, int level, int a, int b, int start, int count, int tex_level)
{
    int n = build_fan(t, level, a, b, start, count, tex_level);
    if (g_sink) {
        sink_fan(n, tex_level);
        return;
    }
    glBegin(GL_TRIANGLE_FAN);
    for (int i = 0; i < n; i++) {
        glTexCoord2fv(g_fan_st + 2 * i);
        glVertex3fv(g_fan_xyz + 3 * i);
    }
    glEnd();
}

void terrain_fan_array(Terrain* t, int level, int a, int b, int start, int count, int tex_level)
{
    int n = build_fan(t, level, a, b, start, count, tex_level);
    if (g_sink) {
        sink_fan(n, tex_level);
        return;
    }
    glDrawArrays(GL_TRIANGLE_FAN, 0, n);
}

int terrain_fan_tex_level(const Terrain* t, int level, int a, int b)
{
    int first = std::max({t->n - level, g_ground_texture_detail, 0});
    int top = ground_tex_top_level(t);
    int fx = a << (t->n - level), fz = b << (t->n - level);  // the node's first finest node
    for (int tl = first; tl <= top; tl++) {
        int x0, z0;
        ground_tex_window_start(t, tl, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
        int xt = fx >> tl, zt = fz >> tl;
        if (xt >= x0 && xt < x0 + 4 && zt >= z0 && zt < z0 + 4 && t->window_valid[tl][zt - z0][xt - x0] == 1) return tl;
    }
    return TERRAIN_COARSE_LEVEL;
}

void terrain_bind_ground_tex(Terrain* t, int level, int a, int b, int tex_level)
{
    int fx = a << (t->n - level), fz = b << (t->n - level);
    uint32_t tex;
    if (tex_level < TERRAIN_COARSE_LEVEL) {
        int x0, z0;
        ground_tex_window_start(t, tex_level, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
        tex = t->window_tex[tex_level][((fz >> tex_level) - z0) & 3][((fx >> tex_level) - x0) & 3];
    } else {
        tex = t->coarse_tex ? t->coarse_tex[(fz >> 6) * (1 << (t->n - 6)) + (fx >> 6)] : 0;
    }
    if (tex == g_bound_tex && tex_level == g_bound_level) return;
    g_bound_tex = tex;
    g_bound_level = tex_level;
    if (g_sink) return;
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
}

void terrain_refine(Terrain* t, int level, int a, int b)
{
    int e = 1 << (t->n - level);
    // The horizontal distance only: height plays no part.
    float dx = static_cast<float>((2 * a + 1) * e) * t->cell - t->eye[0];
    float dz = static_cast<float>((2 * b + 1) * e) * t->cell - t->eye[2];
    size_t index = terrain_node_index(level, a, b);
    if (!(t->lod_thresholds[index] > dx * dx + dz * dz)) return;
    set_split(t, index);
    if (level == t->n) return;
    terrain_refine(t, level + 1, 2 * a, 2 * b);
    terrain_refine(t, level + 1, 2 * a + 1, 2 * b);
    terrain_refine(t, level + 1, 2 * a, 2 * b + 1);
    terrain_refine(t, level + 1, 2 * a + 1, 2 * b + 1);
}

void terrain_draw_node(Terrain* t, int level, int a, int b)
{
    int e = 1 << (t->n - level);
    // Cull by the box corner furthest along the view.
    float cell = t->cell;
    float x = static_cast<float>((t->view[0] >= 0.0f ? 2 * a + 2 : 2 * a) * e) * cell;
    float y = t->view[1] >= 0.0f ? t->max_height : t->min_height;
    float z = static_cast<float>((t->view[2] >= 0.0f ? 2 * b + 2 : 2 * b) * e) * cell;
    if ((x - t->eye[0]) * t->view[0] + (y - t->eye[1]) * t->view[1] + (z - t->eye[2]) * t->view[2] < 0.0f) return;

    if (level == t->n) {
        draw_fan(t, level, a, b, 1, 9, terrain_fan_tex_level(t, level, a, b));
        return;
    }
    int r = quadrant(t, level, a, b);
    const int* order = kChildOrder[r];
    int ca[4], cb[4], w = 0;
    for (int k = 0; k < 4; k++) {
        ca[k] = 2 * a + (order[k] & 1);
        cb[k] = 2 * b + (order[k] >> 1);
        if (terrain_node_split(t, terrain_node_index(level + 1, ca[k], cb[k]))) w |= 1 << k;
    }
    auto child = [&](int k) { terrain_draw_node(t, level + 1, ca[k], cb[k]); };
    if (w == 15) {
        for (int k = 3; k >= 0; k--) child(k);  // nearest last
        return;
    }
    int tl = terrain_fan_tex_level(t, level, a, b);
    auto fan = [&](int start, int count) { draw_fan(t, level, a, b, ((start % 8) + 8) % 8, count, tl); };
    int rot = kRingRotation[r];
    switch (w) {
        case 0: fan(1, 9); return;
        case 2: fan(rot + 3, 4); child(1); fan(rot, 4); return;
        case 4: fan(rot + 4, 4); child(2); fan(rot - 1, 4); return;
        case 6: fan(rot + 4, 3); child(1); child(2); fan(rot, 3); return;
        case 9: child(3); fan(rot - 2, 3); fan(rot + 2, 3); child(0); return;
        default: break;
    }
    int o = (kFanStart[w] + rot) % 8, c = kFanLength[w];
    if (w & 8) {
        child(3);
        if (w & 4) child(2);
        if (w & 2) child(1);
        fan(o, c);
    } else {
        fan(o, c);
        if (w & 4) child(2);
        if (w & 2) child(1);
    }
    if (w & 1) child(0);
}

void terrain_draw(Terrain* t)
{
    if (!t->heights || !t->node_bits || !t->lod_thresholds || t->n < 6) return;
    g_bound_tex = 0;
    g_bound_level = -1;
    bool arrays = !g_no_vertex_arrays && !g_sink;
    if (!g_sink) {
        glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
        if (arrays) {
            for (int i = 0; i < 10 * 4; i++) g_fan_rgba[i] = 255;
            glVertexPointer(3, GL_FLOAT, 0, g_fan_xyz);
            glTexCoordPointer(2, GL_FLOAT, 0, g_fan_st);
            glColorPointer(4, GL_UNSIGNED_BYTE, 0, g_fan_rgba);
            glEnableClientState(GL_VERTEX_ARRAY);
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glDisableClientState(GL_COLOR_ARRAY);
        }
    }
    int n = t->n;
    t->camera_cell_x = ground_tex_camera_cell(t->eye[0], t->cell);
    t->camera_cell_z = ground_tex_camera_cell(t->eye[2], t->cell);
    t->fans_drawn = 0;
    t->eye_octant = (t->view[0] >= 0.0f ? 1 : 0) | (t->view[1] >= 0.0f ? 2 : 0) | (t->view[2] >= 0.0f ? 4 : 0);

    // Forced splits: every node of the levels whose fans would be wider than a coarse
    // texture, and the first node of the next level.
    std::memset(t->node_bits, 0, (terrain_node_count(n) + 7) / 8);
    size_t forced = (((size_t(1) << (2 * (n - 5))) - 1) / 3) + 1;
    for (size_t i = 0; i < forced; i++) set_split(t, i);

    // Camera windows: 4 x 4 nodes of every level around the camera, widened so that a
    // finer window never touches the edge of the coarser one. Each is kept inside its
    // level, which has fewer than 4 nodes a side at levels 0 and 1.
    Window finer{0, 0, 0, 0};
    for (int level = n; level >= 1; level--) {
        int s = n - level + 1, nodes = 1 << level;
        auto start = [&](int cell) {
            int raw = ((cell - (1 << (n - level))) >> s) - 1;  // arithmetic shift rounds down
            return std::max(0, std::min(raw, nodes - 4));
        };
        Window w{start(t->camera_cell_x), 0, start(t->camera_cell_z), 0};
        w.x1 = std::min(w.x0 + 4, nodes);
        w.z1 = std::min(w.z0 + 4, nodes);
        if (level < n) {
            Window grown = w;
            if (finer.x0 == 2 * w.x0) grown.x0 = std::max(0, w.x0 - 1);
            if (finer.x1 == 2 * w.x1) grown.x1 = std::min(nodes, w.x1 + 1);
            if (finer.z0 == 2 * w.z0) grown.z0 = std::max(0, w.z0 - 1);
            if (finer.z1 == 2 * w.z1) grown.z1 = std::min(nodes, w.z1 + 1);
            w = grown;
        }
        for (int b = w.z0; b < w.z1; b++)
            for (int a = w.x0; a < w.x1; a++) set_split(t, terrain_node_index(level, a, b));
        finer = w;
    }

    terrain_refine(t, 0, 0, 0);
    terrain_draw_node(t, 0, 0, 0);

    if (arrays) {
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
    }
    t->frame = t->frame == 2147483647 ? 1 : t->frame + 1;
}

void terrain_refresh_step(Terrain* t)
{
    terrain_lod_errors(t, 1000);
    shading_tex_upload(t, 1);
}

void terrain_refresh_all(Terrain* t)
{
    terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED);
    shading_tex_upload(t, 1);
    t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
}
