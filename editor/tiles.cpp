// Tile-map painting with corner transitions. A tile type's code names its first type
// (bits 16-23), its second type (bits 8-15) and which corners show the second (bits 0-3).
#include "editor/tiles.h"
#include <cmath>
#include <cstddef>
#include "editor/editor.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

namespace {

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline int grid_index(float f, int top)
{
    if (!(f > 0.0f)) return 0;
    if (f > static_cast<float>(top)) return top;
    return static_cast<int>(f);
}

// Neighbour offsets and the corners of each that touch the tile in the middle.
struct Neighbour {
    int dc, dr, mask;
};
constexpr Neighbour kNeighbours[8] = {
    {-1, -1, 1}, {0, -1, 3}, {1, -1, 2}, {-1, 0, 5}, {1, 0, 10}, {-1, 1, 4}, {0, 1, 12}, {1, 1, 8},
};

}  // namespace

void editor_tile_corners(const Terrain* t, int type, int corners[4])
{
    int code = t->tile_code[type & 0xff];
    int first = (code >> 16) & 0xff, second = (code >> 8) & 0xff, mask = code & 15;
    for (int k = 0; k < 4; k++) corners[k] = (mask >> k) & 1 ? second : first;
}

int editor_tile_paint(Terrain* t, int col, int row, int material, int mask)
{
    if (!t->tile_map || t->n < 0) return 0;
    int S = 1 << t->n;
    int cur = t->tile_map[static_cast<size_t>(clampi(row, 0, S - 1)) * S + clampi(col, 0, S - 1)];
    int have[4], want[4];
    editor_tile_corners(t, cur, have);
    bool done = true;
    for (int k = 0; k < 4; k++) {
        want[k] = (mask >> k) & 1 ? material : have[k];
        if (want[k] != have[k]) done = false;
    }
    if (done) return 0;
    for (int type = 0; type < t->tile_count; type++) {
        int c[4];
        editor_tile_corners(t, type, c);
        if (c[0] != want[0] || c[1] != want[1] || c[2] != want[2] || c[3] != want[3]) continue;
        if (col < 0 || row < 0 || col >= S || row >= S || t->locked) return 0;
        t->modified = 1;
        t->tile_map[static_cast<size_t>(row) * S + col] = static_cast<uint8_t>(type);
        return 1;
    }
    return 0;
}

void editor_tile_paint_around(Terrain* t, int col, int row, int material)
{
    for (const Neighbour& n : kNeighbours) editor_tile_paint(t, col + n.dc, row + n.dr, material, n.mask);
}

void editor_tile_stroke()
{
    Terrain* t = g_editor_terrain;
    if (!t || !t->tile_map || t->tile_count <= 0) return;
    float R;
    if (!editor_brush_radius(&R)) return;
    int M = static_cast<int>(g_editor_tile.value);
    if (M < 0 || M >= t->tile_count) return;
    float q[2];
    editor_cursor(q);
    const float cell = t->cell;
    // Clamped to the last vertex, not the one before it: the bound is exclusive below,
    // and the last tile's centre (side - 2) must stay reachable.
    const int top = t->side - 1;
    int x0 = grid_index(std::floor((q[0] - R) / cell), top), x1 = grid_index(std::ceil((q[0] + R) / cell), top);
    int z0 = grid_index(std::floor((q[1] - R) / cell), top), z1 = grid_index(std::ceil((q[1] + R) / cell), top);
    terrain_reshade_rect(t, x0, z0, x1, z1);

    // Variants of the material: every type with the same code.
    int variants[256], count = 0;
    for (int type = 0; type < t->tile_count; type++)
        if (t->tile_code[type] == t->tile_code[M]) variants[count++] = type;
    const int S = 1 << t->n;
    for (int i = z0 | 1; i < z1; i += 2)
        for (int j = x0 | 1; j < x1; j += 2) {
            float dx = static_cast<float>(j) * cell - q[0], dz = static_cast<float>(i) * cell - q[1];
            if (!(std::sqrt(dx * dx + dz * dz) < R)) continue;
            int col = j / 2, row = i / 2;
            int type = count >= 2 ? variants[static_cast<int>(editor_random() * static_cast<float>(count)) % count] : M;
            if (col < S && row < S && !t->locked) {
                t->modified = 1;
                t->tile_map[static_cast<size_t>(row) * S + col] = static_cast<uint8_t>(type);
            }
            editor_tile_paint_around(t, col, row, M);
        }
}
