// Snapshots of a loaded track and their comparison after a save and a reload.
#include "fuzz/support/track_snapshot.h"
#include <cmath>
#include <cstring>
#include "fuzz/support/fuzz_support.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"

// Copies loaded terrain, gates, billboards and statues into plain values, and checks two such
// copies against each other. The snapshots own their arrays and strings, so they outlast a reload
// that replaces the records they came from; only a decal's picture stays a bare pointer. Each
// comparison checks the counts before it walks the elements, since a failed check does not return
// and the loops index both sides by the first one's size. Elements are paired by position, so a
// changed order counts as a change.
TerrainSnap snap_terrain(const Terrain* t)
{
    TerrainSnap s;
    s.n = t->n;
    s.side = t->side;
    s.cell = t->cell;
    // Widened before multiplying, so the product is not computed in int.
    const size_t samples = static_cast<size_t>(t->side) * static_cast<size_t>(t->side);
    const size_t tiles = static_cast<size_t>(1) << (2 * t->n);
    // A null array leaves its vector empty, so an array that vanishes or appears over the reload
    // shows up as a difference in size.
    if (t->heights) s.heights.assign(t->heights, t->heights + samples);
    if (t->shading) s.shading.assign(t->shading, t->shading + samples * 3);
    if (t->tile_map) s.tile_map.assign(t->tile_map, t->tile_map + tiles);
    if (t->shadows) s.shadows.assign(t->shadows, t->shadows + samples);
    s.tile_count = t->tile_count;
    // Kept apart from the count: a decal list that exists but holds nothing differs from no list
    // at all.
    s.has_decals = t->decals.items != nullptr;
    for (size_t i = 0; i < t->decals.count; i++) {
        const Decal& d = t->decals.items[i];
        // Only an identity to compare, never dereferenced: the image pointer, or the texture
        // number cast to a pointer when there is no image. It matches only if both loads get the
        // same image or number.
        const void* picture = d.image ? static_cast<const void*>(d.image) : reinterpret_cast<const void*>(uintptr_t(d.texture));
        s.decals.push_back({d.x, d.z, d.angle, d.size, d.aspect, picture});
    }
    return s;
}

// Reads the global gate tables, so it must run before a reload replaces them. Missing gate or lap
// arrays give empty vectors.
GatesSnap snap_gates()
{
    GatesSnap s;
    for (int i = 0; i < g_start_count; i++)
        s.starts.push_back({{g_start_pos[i][0], g_start_pos[i][1], g_start_pos[i][2]}, g_start_angle[i]});
    for (int i = 0; g_gates && i < g_gate_count; i++) {
        const TimingGate& g = g_gates[i];
        // Seven floats a gate in this order; snap_compare_gates divides by 7 to name the gate and
        // field, so the two must change together.
        const float f[7] = {g.radius, g.pos[0], g.pos[1], g.pos[2], g.facing[0], g.facing[1], g.facing[2]};
        s.gates.insert(s.gates.end(), f, f + 7);
    }
    // One array holds the first lap's entries followed by the normal lap's. The lengths are kept
    // too, because the same entries split 3 + 5 or 4 + 4 are different laps.
    if (g_lap_gates) s.refs.assign(g_lap_gates, g_lap_gates + g_firstlap_len + g_normallap_len);
    s.firstlap_len = g_firstlap_len;
    s.normallap_len = g_normallap_len;
    return s;
}

std::vector<BillboardSnap> snap_billboards()
{
    std::vector<BillboardSnap> out;
    // A negative first index starts at 0; cast directly to size_t it would become huge and skip
    // every billboard.
    for (size_t i = g_billboards_first_saved > 0 ? static_cast<size_t>(g_billboards_first_saved) : 0;
         i < g_billboards.count; i++) {
        const Billboard& b = g_billboards.items[i];
        // A std::string must not be built from a null pointer, so a missing name becomes "". The
        // tint starts as zeros and is filled by the memcpy, as an array cannot be initialised from
        // another array.
        BillboardSnap s{b.x, b.y_offset, b.z, b.size, b.aspect, {}, b.texture_name ? b.texture_name : ""};
        memcpy(s.tint, b.tint, sizeof s.tint);
        out.push_back(s);
    }
    return out;
}

// Starts at the first saved statue, with a negative index taken as 0. Null names become "", so a
// missing name and an empty one compare equal.
std::vector<StatueSnap> snap_statues()
{
    std::vector<StatueSnap> out;
    for (size_t i = g_statues_first_saved > 0 ? static_cast<size_t>(g_statues_first_saved) : 0; i < g_statues.count;
         i++) {
        const Statue& s = g_statues.items[i];
        out.push_back({s.x, s.y_offset, s.z, s.angle, s.model_name ? s.model_name : "",
                       s.texture_name ? s.texture_name : "", s.shape_name ? s.shape_name : ""});
    }
    return out;
}

// Heights get a tolerance derived from their range, the other reals the "%f" allowance, and bytes
// and counts must match exactly.
void snap_compare_terrain(const TerrainSnap& a, const TerrainSnap& b)
{
    FUZZ_CHECK(a.n == b.n && a.side == b.side, "terrain of n %d came back as n %d", a.n, b.n);
    FUZZ_CHECK(fuzz_same_after_f(a.cell, b.cell), "cell %.9g came back as %.9g", a.cell, b.cell);
    FUZZ_CHECK(a.heights.size() == b.heights.size(), "%zu heights came back as %zu", a.heights.size(), b.heights.size());
    // The range search starts from the first height, so an empty field has to skip it.
    if (!a.heights.empty()) {
        float lo = a.heights[0], hi = a.heights[0];
        for (float h : a.heights) {
            lo = h < lo ? h : lo;
            hi = h > hi ? h : hi;
        }
        // A 16-bit step over the true range, the range's own trip through "%f", and a
        // few float roundings of the largest magnitude in the sum.
        double big = std::fabs(static_cast<double>(lo)) + std::fabs(static_cast<double>(hi));
        // Heights from 0 to 100 allow 100 / 65535 + 0.000002 + 0.000096, about 0.0016; a field
        // flat at 0 allows only 0.000002.
        double tolerance = (static_cast<double>(hi) - lo) / 65535.0 + 2.0e-6 + 8.0 * 1.2e-7 * big;
        // A NaN height on either side makes this comparison false and so stops the run.
        for (size_t i = 0; i < a.heights.size(); i++)
            FUZZ_CHECK(std::fabs(static_cast<double>(a.heights[i]) - b.heights[i]) <= tolerance,
                       "height %zu: %.9g came back as %.9g (range %.9g..%.9g)", i, a.heights[i], b.heights[i], lo, hi);
    }
    FUZZ_CHECK(a.shading == b.shading, "the shading changed");
    FUZZ_CHECK(a.tile_map == b.tile_map, "the tile map changed");
    FUZZ_CHECK(a.shadows == b.shadows, "the shadows changed");
    FUZZ_CHECK(a.tile_count == b.tile_count, "%d tile types came back as %d", a.tile_count, b.tile_count);
    FUZZ_CHECK(a.has_decals == b.has_decals, "the decals file %s", a.has_decals ? "was lost" : "appeared");
    FUZZ_CHECK(a.decals.size() == b.decals.size(), "%zu decals came back as %zu", a.decals.size(), b.decals.size());
    for (size_t i = 0; i < a.decals.size(); i++) {
        const DecalSnap &x = a.decals[i], &y = b.decals[i];
        // The angle is compared as a plain number here, so a decal that comes back a whole turn
        // away counts as changed.
        FUZZ_CHECK(fuzz_same_after_f(x.x, y.x) && fuzz_same_after_f(x.z, y.z) && fuzz_same_after_f(x.angle, y.angle) &&
                       fuzz_same_after_f(x.size, y.size) && fuzz_same_after_f(x.aspect, y.aspect),
                   "decal %zu moved: [%.9g %.9g] %.9g %.9g %.9g became [%.9g %.9g] %.9g %.9g %.9g", i, x.x, x.z, x.angle,
                   x.size, x.aspect, y.x, y.z, y.angle, y.size, y.aspect);
        FUZZ_CHECK(x.picture == y.picture, "decal %zu shows another picture", i);
    }
}

// Start headings may differ by whole turns, positions and gate fields only by the "%f" rounding,
// and lap entries not at all.
void snap_compare_gates(const GatesSnap& a, const GatesSnap& b)
{
    FUZZ_CHECK(a.starts.size() == b.starts.size(), "%zu start positions came back as %zu", a.starts.size(),
               b.starts.size());
    for (size_t i = 0; i < a.starts.size(); i++) {
        const StartSnap &x = a.starts[i], &y = b.starts[i];
        for (int k = 0; k < 3; k++)
            FUZZ_CHECK(fuzz_same_after_f(x.pos[k], y.pos[k]), "start %zu: %.9g became %.9g", i, x.pos[k], y.pos[k]);
        FUZZ_CHECK(fuzz_same_angle_after_f(x.angle, y.angle), "start %zu heading %.9g became %.9g", i, x.angle, y.angle);
    }
    FUZZ_CHECK(a.gates.size() == b.gates.size(), "%zu gates came back as %zu", a.gates.size() / 7, b.gates.size() / 7);
    // Float 9 is reported as gate 1 field 2, the second coordinate of that gate's position.
    for (size_t i = 0; i < a.gates.size(); i++)
        FUZZ_CHECK(fuzz_same_after_f(a.gates[i], b.gates[i]), "gate %zu field %zu: %.9g became %.9g", i / 7, i % 7,
                   a.gates[i], b.gates[i]);
    // Comparing the vectors also compares their sizes, so lists of unequal length fail without
    // being indexed.
    FUZZ_CHECK(a.firstlap_len == b.firstlap_len && a.normallap_len == b.normallap_len && a.refs == b.refs,
               "lap lists of %d and %d came back as %d and %d (or changed)", a.firstlap_len, a.normallap_len,
               b.firstlap_len, b.normallap_len);
}

// Names are checked before positions, so a billboard that was dropped or swapped is reported by
// name and not as one that moved.
void snap_compare_billboards(const std::vector<BillboardSnap>& a, const std::vector<BillboardSnap>& b)
{
    FUZZ_CHECK(a.size() == b.size(), "%zu billboards came back as %zu", a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        const BillboardSnap &x = a[i], &y = b[i];
        FUZZ_CHECK(x.name == y.name, "billboard %zu '%s' came back as '%s'", i, x.name.c_str(), y.name.c_str());
        // The tint is four bytes and gets no rounding allowance.
        FUZZ_CHECK(!memcmp(x.tint, y.tint, sizeof x.tint), "billboard %zu changed its tint", i);
        FUZZ_CHECK(fuzz_same_after_f(x.x, y.x) && fuzz_same_after_f(x.y_offset, y.y_offset) &&
                       fuzz_same_after_f(x.z, y.z) && fuzz_same_after_f(x.size, y.size) &&
                       fuzz_same_after_f(x.aspect, y.aspect),
                   "billboard %zu moved: [%.9g %.9g %.9g] %.9g %.9g became [%.9g %.9g %.9g] %.9g %.9g", i, x.x,
                   x.y_offset, x.z, x.size, x.aspect, y.x, y.y_offset, y.z, y.size, y.aspect);
    }
}

// All three names must match exactly, then the position and angle within the "%f" rounding. Unlike
// a start heading, a statue's angle gets no allowance for whole turns.
void snap_compare_statues(const std::vector<StatueSnap>& a, const std::vector<StatueSnap>& b)
{
    FUZZ_CHECK(a.size() == b.size(), "%zu statues came back as %zu", a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        const StatueSnap &x = a[i], &y = b[i];
        FUZZ_CHECK(x.model == y.model && x.texture == y.texture && x.shape == y.shape,
                   "statue %zu '%s' '%s' '%s' came back as '%s' '%s' '%s'", i, x.model.c_str(), x.texture.c_str(),
                   x.shape.c_str(), y.model.c_str(), y.texture.c_str(), y.shape.c_str());
        FUZZ_CHECK(fuzz_same_after_f(x.x, y.x) && fuzz_same_after_f(x.y_offset, y.y_offset) &&
                       fuzz_same_after_f(x.z, y.z) && fuzz_same_after_f(x.angle, y.angle),
                   "statue %zu moved: [%.9g %.9g %.9g] %.9g became [%.9g %.9g %.9g] %.9g", i, x.x, x.y_offset, x.z,
                   x.angle, y.x, y.y_offset, y.z, y.angle);
    }
}
