// The decal grid: an 8 x 8 grid of sorted decal-index lists over the whole field,
// and the merged query that a ground texture asks for the decals over its area.
#include "terrain/decal.h"
#include <cmath>
#include <cstring>
#include "terrain/ground_tex.h"

// The picture is aspect * size wide and size tall; each half extent adds the projections of both
// sides on that axis. With size 10, aspect 2, cos 0 and sin 1, the half extents are ex = 5 and ez
// = 10.
void decal_extent(const Decal* d, float* ex, float* ez)
{
    // Each product rounds to a float before the absolute value.
    float w = d->aspect * d->size;
    float wc = w * d->cos_angle / 2.0f, ws = w * d->sin_angle / 2.0f;
    float lc = d->size * d->cos_angle / 2.0f, ls = d->size * d->sin_angle / 2.0f;
    *ex = std::fabs(wc) + std::fabs(ls);
    *ez = std::fabs(ws) + std::fabs(lc);
}

int decal_grid_cell(const Terrain* t, float p)
{
    // On a field 800 wide, p = 250 gives 2.5 and so cell 2; p = 800 gives 8, which the upper clamp
    // turns into 7.
    float f = std::floor(p / t->field_size * 8.0f);
    // Clamped as a float first: positions far outside (or not finite) fall into the border cells.
    if (!(f >= 0.0f)) return 0;
    if (f > 7.0f) return 7;
    return static_cast<int>(f);
}

struct CellRange {
    int c0, c1, r0, r1;
};

// Columns come from x and rows from z. The cells cover the bounding box, so a turned decal can be
// listed in a cell that only its box touches.
static CellRange decal_cells(const Terrain* t, const Decal* d)
{
    float ex, ez;
    decal_extent(d, &ex, &ez);
    return {decal_grid_cell(t, d->x - ex), decal_grid_cell(t, d->x + ex), decal_grid_cell(t, d->z - ez),
            decal_grid_cell(t, d->z + ez)};
}

// A sample index of a world coordinate, truncated toward zero; clamped as a float
// first so that huge coordinates cannot overflow the conversion.
static int sample_index(const Terrain* t, float w)
{
    float f = w / t->cell;
    // The limit lies two samples beyond the field, so a position off the field keeps an index off
    // the field instead of landing on the border.
    float lim = static_cast<float>(t->side) + 2.0f;
    if (!(f >= -lim)) return -static_cast<int>(lim);
    if (f > lim) return static_cast<int>(lim);
    return static_cast<int>(f);
}

// Here r counts along x and c along z, the reverse of CellRange.
void decal_invalidate(Terrain* t, int index)
{
    Decal* d = dyn_at(t->decals, static_cast<size_t>(index));
    if (!d) return;
    float ex, ez;
    decal_extent(d, &ex, &ez);
    int r0 = sample_index(t, d->x - ex), r1 = sample_index(t, d->x + ex);
    int c0 = sample_index(t, d->z - ez), c1 = sample_index(t, d->z + ez);
    ground_tex_mark_coarse(t, r0, c0, r1, c1);
    ground_tex_stamp_windows(t, r0, c0, r1, c1);
}

// The decal must already be in t->decals with its final position, size and angle, since these pick
// the cells.
void decal_grid_insert(Terrain* t, int index)
{
    decal_invalidate(t, index);
    Decal* d = dyn_at(t->decals, static_cast<size_t>(index));
    if (!d) return;
    CellRange r = decal_cells(t, d);
    for (int z = r.r0; z <= r.r1; z++)
        for (int x = r.c0; x <= r.c1; x++) {
            DynArray<int>& cell = t->decal_grid[z * TERRAIN_DECAL_GRID + x];
            // After the last element <= index, so the list stays sorted.
            size_t at = cell.count;
            while (at > 0 && cell.items[at - 1] > index) at--;
            // The push only makes room, and may move the storage, so items is read after it.
            // Inserting 7 into {2, 5, 9} finds at = 2, shifts the 9 up one place and writes 7
            // before it.
            if (!dyn_push(cell, index)) continue;
            std::memmove(&cell.items[at + 1], &cell.items[at], (cell.count - 1 - at) * sizeof(int));
            cell.items[at] = index;
        }
}

// Call this before changing the decal's position, size or angle: the cells are worked out from its
// present values, and the index would otherwise stay behind in the old ones. Later decals keep
// their indexes.
void decal_grid_remove(Terrain* t, int index)
{
    decal_invalidate(t, index);
    Decal* d = dyn_at(t->decals, static_cast<size_t>(index));
    if (!d) return;
    CellRange r = decal_cells(t, d);
    for (int z = r.r0; z <= r.r1; z++)
        for (int x = r.c0; x <= r.c1; x++) {
            DynArray<int>& cell = t->decal_grid[z * TERRAIN_DECAL_GRID + x];
            for (size_t i = 0; i < cell.count; i++) {
                if (cell.items[i] != index) continue;
                std::memmove(&cell.items[i], &cell.items[i + 1], (cell.count - 1 - i) * sizeof(int));
                cell.count--;
                break;
            }
        }
}

void decal_grid_rebuild(Terrain* t)
{
    for (auto& cell : t->decal_grid) cell.count = 0;
    // Rising order makes each insert an append, with nothing to shift.
    for (size_t i = 0; i < t->decals.count; i++) decal_grid_insert(t, static_cast<int>(i));
}

// Union of two sorted lists, a shared index kept once: {1, 4} and {4, 6} give {1, 4, 6}. The
// output must be neither input, as it is emptied first.
static void merge_into(DynArray<int>& out, const DynArray<int>& a, const DynArray<int>& b)
{
    out.count = 0;
    size_t i = 0, j = 0;
    while (i < a.count || j < b.count) {
        int v;
        if (j == b.count || (i < a.count && a.items[i] < b.items[j])) v = a.items[i++];
        else if (i == a.count || b.items[j] < a.items[i]) v = b.items[j++];
        else {
            v = a.items[i];
            i++;
            j++;
        }
        dyn_push(out, v);
    }
}

DynArray<int>* decal_grid_query(Terrain* t, float x0, float z0, float x1, float z1)
{
    int cx0 = decal_grid_cell(t, x0), cz0 = decal_grid_cell(t, z0);
    // Multiplying by the reciprocal can round differently from the division in decal_grid_cell, so
    // the two may disagree right at a cell boundary.
    float inv = 1.0f / t->field_size;
    auto far_cell = [inv](float p) {
        float f = std::floor(p * inv * 8.0f);
        if (!(f >= 0.0f)) return 0;
        if (f > 7.0f) return 7;
        return static_cast<int>(f);
    };
    int cx1 = far_cell(x1), cz1 = far_cell(z1);
    // Within one cell the caller gets the grid's own list, not a copy, and must not change it.
    if (cx0 == cx1 && cz0 == cz1) return &t->decal_grid[cz0 * TERRAIN_DECAL_GRID + cx0];
    DynArray<int>* lists = t->decal_query;
    lists[0].count = 0;
    lists[1].count = 0;
    int current = 0;
    for (int z = cz0; z <= cz1; z++)
        for (int x = cx0; x <= cx1; x++) {
            // The two lists swap roles at each cell: one holds the union so far, the other
            // receives it merged with the next cell.
            merge_into(lists[current ^ 1], lists[current], t->decal_grid[z * TERRAIN_DECAL_GRID + x]);
            current ^= 1;
        }
    return &lists[current];
}

void decal_arrays_create(Terrain* t)
{
    dyn_init(t->decals);
    dyn_init(t->decal_query[0]);
    dyn_init(t->decal_query[1]);
    for (auto& cell : t->decal_grid) dyn_init(cell);
}

void decal_arrays_free(Terrain* t)
{
    dyn_free(t->decals);
    dyn_free(t->decal_query[0]);
    dyn_free(t->decal_query[1]);
    for (auto& cell : t->decal_grid) dyn_free(cell);
}
