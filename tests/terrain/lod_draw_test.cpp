// The drawn mesh, taken through the fan sink without OpenGL: it covers the field once,
// every inner edge has the same vertices on both sides (no cracks), the camera's tiles
// are drawn whole, culling drops what lies behind, and every fan lies inside the ground
// texture it is bound to.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <random>
#include <set>
#include <vector>
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
#include "terrain_fixture.h"

namespace {

// A field of 2^n tiles with thresholds and node bits, heights from a seed.
struct MeshTerrain {
    GridTerrain g;
    std::vector<float> a, b;
    std::vector<uint8_t> bits;
    MeshTerrain(int n, float cell, float roughness, uint32_t seed) : g((2 << n) + 1, cell, {}, n)
    {
        Terrain* t = g.t;
        t->field_size = static_cast<float>(2 << n) * cell;
        t->tolerance = 0.125f / 50.0f;
        size_t nodes = terrain_node_count(n);
        a.assign(nodes, 0.0f);
        b.assign(nodes, 0.0f);
        bits.assign((nodes + 7) / 8, 0);
        t->lod_thresholds = a.data();
        t->lod_thresholds_next = b.data();
        t->node_bits = bits.data();
        t->height_generation = 1;
        t->lod_level = n;
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> unit(0.0f, 1.0f);
        float f1 = 0.01f + 0.05f * unit(rng), f2 = 0.01f + 0.08f * unit(rng);
        float lo = 1e9f, hi = -1e9f;
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++) {
                float h = roughness * (6.0f * std::sin(x * f1) * std::cos(z * f2) + unit(rng));
                g.h(x, z) = h;
                lo = std::min(lo, h);
                hi = std::max(hi, h);
            }
        t->min_height = lo;
        t->max_height = hi;
        while (!terrain_lod_errors(t, TERRAIN_LOD_UNLIMITED)) {
        }
    }
    Terrain* t() { return g.t; }
};

struct Tri {
    int v[3][2];  // samples
};

struct Collected {
    std::vector<Tri> tris;
    std::vector<TerrainFan> fans;  // pointers are not kept; only counts and textures
    std::vector<std::vector<int>> fan_samples;
    std::vector<std::vector<float>> fan_st;
    std::vector<std::vector<float>> fan_xyz;
};

void collect(void* user, const TerrainFan& f)
{
    auto* c = static_cast<Collected*>(user);
    c->fans.push_back(f);
    c->fan_samples.emplace_back(f.samples, f.samples + 2 * f.count);
    c->fan_st.emplace_back(f.st, f.st + 2 * f.count);
    c->fan_xyz.emplace_back(f.xyz, f.xyz + 3 * f.count);
    for (int i = 1; i + 1 < f.count; i++) {
        Tri t;
        for (int k = 0; k < 2; k++) {
            t.v[0][k] = f.samples[k];
            t.v[1][k] = f.samples[2 * i + k];
            t.v[2][k] = f.samples[2 * (i + 1) + k];
        }
        c->tris.push_back(t);
    }
}

Collected draw(Terrain* t, float ex, float ey, float ez, float vx = 0.0f, float vy = -1.0f, float vz = 0.0f)
{
    t->eye[0] = ex, t->eye[1] = ey, t->eye[2] = ez;
    t->view[0] = vx, t->view[1] = vy, t->view[2] = vz;
    Collected c;
    terrain_set_fan_sink(collect, &c);
    terrain_draw(t);
    terrain_set_fan_sink(nullptr, nullptr);
    return c;
}

int64_t cross(const Tri& t)
{
    int64_t ax = t.v[1][0] - t.v[0][0], az = t.v[1][1] - t.v[0][1];
    int64_t bx = t.v[2][0] - t.v[0][0], bz = t.v[2][1] - t.v[0][1];
    return ax * bz - az * bx;
}

// The mesh is one sheet over the field: every triangle turns the same way, their areas
// add up to the field's, and every directed edge is met once, with its reverse once on
// the other side unless it lies on the border. A crack (an edge with a vertex on one
// side only) or a hole leaves an edge without its reverse.
void expect_watertight(const Collected& c, int last, const char* what)
{
    ASSERT_FALSE(c.tris.empty()) << what;
    // A directed edge as one number: its two samples, 13 bits a coordinate.
    auto point = [](const int* p) { return (uint64_t(p[0]) << 13) | uint64_t(p[1]); };
    auto edge = [](uint64_t a, uint64_t b) { return (a << 26) | b; };
    std::vector<uint64_t> edges;
    edges.reserve(c.tris.size() * 3);
    int64_t area = 0;
    for (const Tri& t : c.tris) {
        int64_t cr = cross(t);
        ASSERT_LT(cr, 0) << what << ": a triangle is degenerate or turned over";
        area -= cr;
        for (int e = 0; e < 3; e++) edges.push_back(edge(point(t.v[e]), point(t.v[(e + 1) % 3])));
    }
    EXPECT_EQ(area, 2 * int64_t(last) * last) << what << ": the triangles do not cover the field once";
    std::sort(edges.begin(), edges.end());
    ASSERT_EQ(std::adjacent_find(edges.begin(), edges.end()), edges.end()) << what << ": an edge is drawn twice the same way";
    const uint64_t mask = (uint64_t(1) << 26) - 1;
    int open = 0;
    for (uint64_t e : edges) {
        uint64_t a = e >> 26, b = e & mask;
        int64_t ax = a >> 13, az = a & 8191, bx = b >> 13, bz = b & 8191;
        bool border = (ax == bx && (ax == 0 || ax == last)) || (az == bz && (az == 0 || az == last));
        if (border) continue;
        if (!std::binary_search(edges.begin(), edges.end(), edge(b, a))) open++;
    }
    EXPECT_EQ(open, 0) << what << ": inner edges without the same vertices on the other side";
}

}  // namespace

TEST(TerrainMesh, NoCracksAndCoversTheField)
{
    struct Case {
        int n;
        float cell, roughness;
    } cases[] = {{6, 2.0f, 1.0f}, {7, 2.0f, 0.0f}, {7, 1.0f, 3.0f}, {8, 2.0f, 1.0f}, {8, 0.5f, 10.0f}};
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (const Case& cs : cases) {
        for (int trial = 0; trial < 5; trial++) {
            MeshTerrain m(cs.n, cs.cell, cs.roughness, 100 + trial);
            Terrain* t = m.t();
            float size = t->field_size;
            // Inside, near the border, outside and far above the field.
            float ex = (unit(rng) * 1.4f - 0.2f) * size, ez = (unit(rng) * 1.4f - 0.2f) * size;
            if (trial == 0) ex = 0.0f, ez = 0.0f;
            if (trial == 1) ex = size, ez = size * 0.5f;
            float ey = t->max_height + 2.0f + unit(rng) * (trial == 4 ? 2000.0f : 20.0f);
            Collected c = draw(t, ex, ey, ez);
            char what[128];
            std::snprintf(what, sizeof what, "n %d cell %g rough %g eye (%g, %g)", cs.n, cs.cell, cs.roughness, ex, ez);
            expect_watertight(c, t->side - 1, what);
            // Every vertex lies on the ground.
            for (size_t f = 0; f < c.fan_xyz.size(); f += 7)
                for (size_t i = 0; i < c.fan_xyz[f].size(); i += 3)
                    ASSERT_NEAR(c.fan_xyz[f][i + 1], terrain_height_at(t, c.fan_xyz[f][i], c.fan_xyz[f][i + 2]), 1e-3f);
        }
    }
}

TEST(TerrainMesh, CameraTilesAreDrawnWhole)
{
    MeshTerrain m(8, 2.0f, 1.0f, 3);
    Terrain* t = m.t();
    float ex = 301.0f, ez = 517.0f;
    Collected c = draw(t, ex, t->max_height + 5.0f, ez);
    std::set<std::pair<int, int>> centres;
    for (const auto& s : c.fan_samples) centres.insert({s[0], s[1]});
    // The 4 x 4 tiles around the camera's cell, each a fan of its own about its centre.
    int cx = static_cast<int>(ex / t->cell), cz = static_cast<int>(ez / t->cell);
    int x0 = ((cx - 1) >> 1) - 1, z0 = ((cz - 1) >> 1) - 1;
    for (int b = z0; b < z0 + 4; b++)
        for (int a = x0; a < x0 + 4; a++) EXPECT_TRUE(centres.count({2 * a + 1, 2 * b + 1})) << a << " " << b;
}

TEST(TerrainMesh, FlatFieldFarAwayIsTheForcedSplitsOnly)
{
    MeshTerrain m(9, 2.0f, 0.0f, 1);
    Terrain* t = m.t();
    Collected c = draw(t, 1.0f, 1.0f, 1.0f);  // a corner of the field
    int fans_far = 0;
    for (const auto& s : c.fan_samples) {
        int reach = 0;  // E of the fan's node: its ring's distance from the centre
        for (size_t i = 2; i < s.size(); i += 2) reach = std::max({reach, std::abs(s[i] - s[0]), std::abs(s[i + 1] - s[1])});
        // The camera windows of the coarsest split levels reach 5 nodes of 64 samples
        // from the corner; beyond them nothing is split below the always-split levels
        // 0..n-6, whose nodes span 128 samples: their fans reach 64.
        if (std::max(s[0], s[1]) < 400) continue;
        fans_far++;
        EXPECT_EQ(reach, 64) << s[0] << " " << s[1];
    }
    EXPECT_GT(fans_far, 20);
    expect_watertight(c, t->side - 1, "flat");
}

TEST(TerrainMesh, NodesBehindTheEyeAreNotDrawn)
{
    MeshTerrain m(7, 2.0f, 1.0f, 9);
    Terrain* t = m.t();
    float ex = 0.5f * t->field_size;
    Collected all = draw(t, ex, t->max_height + 3.0f, ex);
    Collected ahead = draw(t, ex, t->max_height + 3.0f, ex, 1.0f, 0.0f, 0.0f);  // looking along +x
    EXPECT_LT(ahead.tris.size(), all.tris.size() * 3 / 4);
    for (const auto& s : ahead.fan_samples) {
        int reach = 0;
        for (size_t i = 2; i < s.size(); i += 2) reach = std::max({reach, std::abs(s[i] - s[0]), std::abs(s[i + 1] - s[1])});
        // The fan's node (centre and reach) has its far side ahead of the eye.
        EXPECT_GE(static_cast<float>(s[0] + reach) * t->cell, ex) << s[0];
    }
}

TEST(TerrainMesh, FansUseTheGroundTextureThatCoversThem)
{
    MeshTerrain m(8, 2.0f, 1.0f, 5);
    Terrain* t = m.t();
    uint32_t coarse[16];
    for (int i = 0; i < 16; i++) coarse[i] = 9000 + i;
    t->coarse_tex = coarse;
    int saved_detail = g_ground_texture_detail;
    g_ground_texture_detail = 1;
    t->eye[0] = 700.0f, t->eye[2] = 300.0f;
    t->camera_cell_x = ground_tex_camera_cell(t->eye[0], t->cell);
    t->camera_cell_z = ground_tex_camera_cell(t->eye[2], t->cell);
    // Window textures named by what they show: level, then texture index (tx, tz).
    for (int lv = 0; lv < TERRAIN_TEX_LEVELS; lv++) {
        int x0, z0;
        ground_tex_window_start(t, lv, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 4; col++) {
                t->window_tex[lv][row][col] = static_cast<uint32_t>((lv + 1) << 20 | (x0 + col) << 10 | (z0 + row));
                t->window_valid[lv][row][col] = lv == 3 ? 0 : 1;  // level 3 not ready yet
            }
    }
    Collected c = draw(t, 700.0f, t->max_height + 4.0f, 300.0f);
    int levels_seen[8] = {};
    for (size_t f = 0; f < c.fans.size(); f++) {
        const TerrainFan& fan = c.fans[f];
        ASSERT_NE(fan.tex_level, 0);  // below the texture detail
        ASSERT_NE(fan.tex_level, 3);  // not valid
        levels_seen[fan.tex_level]++;
        const auto& s = c.fan_samples[f];
        const auto& st = c.fan_st[f];
        int span = 2 << fan.tex_level, min_x = s[0], min_z = s[1];
        for (size_t i = 0; i < s.size(); i += 2) min_x = std::min(min_x, s[i]), min_z = std::min(min_z, s[i + 1]);
        for (float v : st) {
            ASSERT_GE(v, 0.0f);
            ASSERT_LE(v, 1.0f);
        }
        int tx = min_x / span, tz = min_z / span;
        if (fan.tex_level == TERRAIN_COARSE_LEVEL) {
            EXPECT_EQ(fan.texture, coarse[tz * 4 + tx]);
        } else {
            EXPECT_EQ(fan.texture, static_cast<uint32_t>((fan.tex_level + 1) << 20 | tx << 10 | tz));
        }
    }
    EXPECT_GT(levels_seen[1], 0);
    EXPECT_GT(levels_seen[2], 0);
    EXPECT_GT(levels_seen[4], 0);
    EXPECT_GT(levels_seen[TERRAIN_COARSE_LEVEL], 0);
    g_ground_texture_detail = saved_detail;
    t->coarse_tex = nullptr;
}

TEST(TerrainMesh, FrameCounterWrapsToOne)
{
    MeshTerrain m(6, 2.0f, 1.0f, 2);
    Terrain* t = m.t();
    t->frame = 2147483646;
    draw(t, 10.0f, 50.0f, 10.0f);
    EXPECT_EQ(t->frame, 2147483647);
    draw(t, 10.0f, 50.0f, 10.0f);
    EXPECT_EQ(t->frame, 1);
}
