// The terrain record and its ground queries: heights on the checkerboard of grid
// triangles, a smoothed height over a disc, and the triangle normal.
#include "terrain/terrain.h"
#include <cmath>
#include <cstring>

Terrain g_terrain_storage;
Terrain* g_terrain = &g_terrain_storage;

float g_terrain_detail = 0.125f / 50.0f;
int g_ground_texture_detail = 1;  // 10 - the default 9 levels
int g_ground_texture_size = 128;

void terrain_reset(Terrain* t)
{
    std::memset(static_cast<void*>(t), 0, sizeof(*t));
    t->camera_cell_x = TERRAIN_NO_CAMERA_CELL;
    t->camera_cell_z = TERRAIN_NO_CAMERA_CELL;
    t->tex_size = 128;
}

// Grid coordinate of a world coordinate, clamped in floating point first so that
// huge or non-finite inputs never reach the conversion to int (NaN goes to the
// low border). One cell of margin keeps the border continuing flat.
static inline float grid_coord(const Terrain* t, float w)
{
    float f = w * (1.0f / t->cell);
    float hi = static_cast<float>(t->side);
    if (!(f >= -1.0f)) return -1.0f;
    if (f > hi) return hi;
    return f;
}

// The triangle of cell (i, j) holding (u, v): its right-angle corner P0 and the
// neighbours P1 (along x) and P2 (along z), as grid offsets within the cell.
struct CellTriangle {
    int x0, z0;  // P0
    int x1, z1;  // P1: P0 moved along x
    int x2, z2;  // P2: P0 moved along z
};

static inline CellTriangle cell_triangle(int i, int j, float u, float v)
{
    if ((i ^ j) & 1) {
        if (u + v <= 1.0f) return {i, j, i + 1, j, i, j + 1};
        return {i + 1, j + 1, i, j + 1, i + 1, j};
    }
    if (v <= u) return {i + 1, j, i, j, i + 1, j + 1};
    return {i, j + 1, i + 1, j + 1, i, j};
}

float terrain_height_at(const Terrain* t, float x, float z)
{
    // The empty record before the first track: a state can be decoded (and its feet
    // placed) before any ground is loaded.
    if (!t->heights) return 0.0f;
    float fx = grid_coord(t, x), fz = grid_coord(t, z);
    float fi = std::floor(fx), fj = std::floor(fz);
    int i = static_cast<int>(fi), j = static_cast<int>(fj);
    float u = fx - fi, v = fz - fj;
    if ((i ^ j) & 1) {
        if (u + v <= 1.0f) {
            float h = terrain_sample(t, i, j);
            return h + u * (terrain_sample(t, i + 1, j) - h) + v * (terrain_sample(t, i, j + 1) - h);
        }
        float h = terrain_sample(t, i + 1, j + 1);
        return h + (1.0f - u) * (terrain_sample(t, i, j + 1) - h) + (1.0f - v) * (terrain_sample(t, i + 1, j) - h);
    }
    if (v <= u) {
        float h = terrain_sample(t, i + 1, j);
        return h + (1.0f - u) * (terrain_sample(t, i, j) - h) + v * (terrain_sample(t, i + 1, j + 1) - h);
    }
    float h = terrain_sample(t, i, j + 1);
    return h + u * (terrain_sample(t, i + 1, j + 1) - h) + (1.0f - v) * (terrain_sample(t, i, j) - h);
}

void terrain_normal_at(const Terrain* t, float x, float z, float out[3])
{
    if (!t->heights) {
        out[0] = out[2] = 0.0f;
        out[1] = 1.0f;
        return;
    }
    float fx = grid_coord(t, x), fz = grid_coord(t, z);
    float fi = std::floor(fx), fj = std::floor(fz);
    int i = static_cast<int>(fi), j = static_cast<int>(fj);
    CellTriangle c = cell_triangle(i, j, fx - fi, fz - fj);
    float cell = t->cell;
    float h0 = terrain_sample(t, c.x0, c.z0);
    // Edges e1 = P1 - P0 = (sx*cell, dh1, 0) and e2 = P2 - P0 = (0, dh2, sz*cell).
    float sx = static_cast<float>(c.x1 - c.x0) * cell;
    float sz = static_cast<float>(c.z2 - c.z0) * cell;
    float dh1 = terrain_sample(t, c.x1, c.z1) - h0;
    float dh2 = terrain_sample(t, c.x2, c.z2) - h0;
    // e1 x e2
    float nx = dh1 * sz;
    float ny = -sx * sz;
    float nz = sx * dh2;
    if (ny < 0.0f) {
        nx = -nx;
        ny = -ny;
        nz = -nz;
    }
    out[0] = nx;
    out[1] = ny;
    out[2] = nz;
}

// Far outside the field every sample near p repeats the border, so moving p by whole
// cells towards the field keeps the smoothed height and bounds the box of samples.
static float smoothed_near_field(float p, float r, float cell, float far)
{
    float margin = r + 2.0f * cell;
    if (!std::isfinite(p) || !std::isfinite(margin)) return p;
    if (p < -margin) return -margin - std::fmod(-margin - p, cell);
    if (p > far + margin) return far + margin + std::fmod(p - far - margin, cell);
    return p;
}

float terrain_height_smoothed(const Terrain* t, float x, float z, float r)
{
    float cell = t->cell;
    float lim = static_cast<float>(t->side) + 1.0f;
    auto index = [lim](float f) {
        if (!(f >= -lim)) return -static_cast<int>(lim);
        if (f > lim) return static_cast<int>(lim);
        return static_cast<int>(f);
    };
    if (!(r >= 0.0f)) r = 0.0f;
    float far = static_cast<float>(t->side - 1) * cell;
    x = smoothed_near_field(x, r, cell, far);
    z = smoothed_near_field(z, r, cell, far);
    int x0 = index(std::floor((x - r) / cell)), x1 = index(std::ceil((x + r) / cell));
    int z0 = index(std::floor((z - r) / cell)), z1 = index(std::ceil((z + r) / cell));
    float r2 = r * r, outer = (r + cell) * (r + cell);
    float sum = 0.0f, wsum = 0.0f;
    for (int b = z0; b <= z1; b++) {
        float dz = static_cast<float>(b) * cell - z;
        for (int a = x0; a <= x1; a++) {
            float dx = static_cast<float>(a) * cell - x;
            float d2 = dx * dx + dz * dz;
            float w;
            if (d2 < r2) w = 1.0f;
            else if (d2 < outer) w = (r + cell - std::sqrt(d2)) / cell;
            else continue;
            sum += w * terrain_sample(t, a, b);
            wsum += w;
        }
    }
    if (wsum == 0.0f) return terrain_sample(t, x0, z0);
    return sum / wsum;
}
