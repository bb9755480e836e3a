// The Decals mode's tools. A decal's turning handle lies behind it, at its position less
// the handle distance along (sin, cos) of its angle.
#include "editor/decals.h"
#include <cmath>
#include <cstring>
#include "editor/editor.h"
#include "terrain/decal.h"
#include "terrain/terrain.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// An index outside the array, such as -1, or 0 when there are no decals, gives nullptr. The
// pointer leads into the array itself, so don't keep it across a push or a delete.
Decal* selected_decal(Terrain* t)
{
    int i = g_editor.decal;
    if (i < 0 || static_cast<size_t>(i) >= t->decals.count) return nullptr;
    return &t->decals.items[i];
}

bool same_kind(const Decal& a, const Decal& b) { return a.texture == b.texture && a.image == b.image; }

// With "Hide different" at "Yes" only decals of the selected one's kind can be picked.
bool pickable(Terrain* t, const Decal& d)
{
    if (g_editor_hide_different.index != 1) return true;
    const Decal* sel = selected_decal(t);
    return !sel || same_kind(d, *sel);
}

float dist2(float ax, float az, float bx, float bz)
{
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

float random_angle() { return editor_random() * 2.0f * kPi - kPi; }

// The decal's tail: half a spacing behind its position.
void tail_of(const Decal& d, float* x, float* z)
{
    // With a spacing value of 1 and a size of 4, back is 2: a decal at (0, 0) with angle 0 has its
    // tail at (0, -2).
    float back = static_cast<float>(g_editor_decal_spacing.value) * d.size * 0.5f;
    *x = d.x - back * d.sin_angle;
    *z = d.z - back * d.cos_angle;
}

Terrain* decal_terrain()
{
    Terrain* t = g_editor_terrain;
    return t && t->decals.items ? t : nullptr;
}

}  // namespace

// Copies the selected decal, so nothing is added without one. Step 0 puts the copy at the cursor,
// step 1 one spacing from the selected decal in the cursor's direction; the orientation then sets
// the angle and, for EDITOR_ORIENT_FLOW2, the position again. The copy becomes the selection, so
// repeated calls build a chain.
void editor_decal_add(int step)
{
    Terrain* t = decal_terrain();
    if (!t) return;
    Decal* sel = selected_decal(t);
    if (!sel) return;
    Decal d = *sel;
    float q[2];
    editor_cursor(q);
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) return;
    float spacing = static_cast<float>(g_editor_decal_spacing.value) * d.size;
    float px = q[0], pz = q[1];
    if (step == 1) {
        float dx = q[0] - d.x, dz = q[1] - d.z, len = std::hypot(dx, dz);
        if (len > 0.0f) {
            dx /= len;
            dz /= len;
        } else {
            // The cursor on the decal: the chain goes on the way it points.
            dx = -d.sin_angle;
            dz = -d.cos_angle;
        }
        px = d.x + dx * spacing;
        pz = d.z + dz * spacing;
    }
    float angle = d.angle;
    switch (g_editor_orientation.index) {
    case EDITOR_ORIENT_COPY:
        break;
    case EDITOR_ORIENT_RANDOM:
        angle = random_angle();
        break;
    case EDITOR_ORIENT_FLOW:
        // The copy's (sin, cos) points from the cursor back to the selected decal.
        angle = std::atan2(d.x - q[0], d.z - q[1]);
        break;
    case EDITOR_ORIENT_FLOW2: {
        float tx, tz;
        tail_of(d, &tx, &tz);
        angle = std::atan2(tx - q[0], tz - q[1]);
        // Joins decals end to end. Take a spacing of 4, the old tail at (0, -2) and the cursor at
        // (0, -10): the angle is 0 and hz is 2. Step 0 gives z = -8, so the new tail lies at the
        // cursor; step 1 gives z = -4, so the new front end touches the old tail.
        float hx = spacing * 0.5f * std::sin(angle), hz = spacing * 0.5f * std::cos(angle);
        if (step == 0) {
            px = q[0] + hx;
            pz = q[1] + hz;
        } else {
            px = tx - hx;
            pz = tz - hz;
        }
        break;
    }
    case EDITOR_ORIENT_UPHILL: {
        float n[3];
        terrain_normal_at(t, px, pz, n);
        // On nearly level ground, where the normal's horizontal part is shorter than 1/32, its
        // direction means little, so the angle is random.
        angle = n[0] * n[0] + n[2] * n[2] >= 1.0f / 1024.0f ? std::atan2(n[0], n[2]) : random_angle();
        break;
    }
    default:
        break;
    }
    d.x = px;
    d.z = pz;
    d.angle = angle;
    d.sin_angle = std::sin(angle);
    d.cos_angle = std::cos(angle);
    // If the push fails, the selection and the grid stay as they were.
    if (!dyn_push(t->decals, d)) return;
    g_editor.decal = static_cast<int>(t->decals.count) - 1;
    decal_grid_insert(t, g_editor.decal);
}

// Sets the drag state that editor_decal_drag reads: 1 moves, 2 turns, 0 paints. Positions are
// tested before handles, so a decal's position wins over another's handle; among equals the lowest
// index wins. A miss adds a copy at once and starts painting.
void editor_decal_select()
{
    Terrain* t = decal_terrain();
    if (!t) return;
    float q[2];
    editor_cursor(q);
    float r2 = editor_pick_radius() * editor_pick_radius(), a = editor_handle_distance();
    for (size_t i = 0; i < t->decals.count; i++) {
        const Decal& d = t->decals.items[i];
        if (pickable(t, d) && dist2(q[0], q[1], d.x, d.z) <= r2) {
            g_editor.drag = 1;
            g_editor.decal = static_cast<int>(i);
            return;
        }
    }
    for (size_t i = 0; i < t->decals.count; i++) {
        const Decal& d = t->decals.items[i];
        if (pickable(t, d) && dist2(q[0], q[1], d.x - a * d.sin_angle, d.z - a * d.cos_angle) <= r2) {
            g_editor.drag = 2;
            g_editor.decal = static_cast<int>(i);
            return;
        }
    }
    g_editor.drag = 0;
    editor_decal_add(0);
}

void editor_decal_drag()
{
    Terrain* t = decal_terrain();
    if (!t) return;
    Decal* d = selected_decal(t);
    if (!d) return;
    float q[2];
    editor_cursor(q);
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) return;
    int index = g_editor.decal;
    if (g_editor.drag == 1) {
        if (std::fabs(q[0] - d->x) < 0.001f && std::fabs(q[1] - d->z) < 0.001f) return;
        // The decal leaves the grid before its fields change and returns afterwards, under its new
        // place.
        decal_grid_remove(t, index);
        d->x = q[0];
        d->z = q[1];
        decal_grid_insert(t, index);
    } else if (g_editor.drag == 2) {
        // The handle lies behind the decal, so the front turns away from the cursor: with the
        // cursor straight below at smaller z, the angle is 0.
        float angle = std::atan2(d->x - q[0], d->z - q[1]);
        if (std::fabs(angle - d->angle) < 0.001f) return;
        decal_grid_remove(t, index);
        d->angle = angle;
        d->sin_angle = std::sin(angle);
        d->cos_angle = std::cos(angle);
        decal_grid_insert(t, index);
    } else {
        // Painting: the next copy once the cursor is a spacing away from the last one.
        float dist = std::sqrt(dist2(q[0], q[1], d->x, d->z));
        // A new copy's tail lies at the cursor, half a spacing from its position; counting the
        // tail makes the distance start again from 0.
        if (g_editor_orientation.index == EDITOR_ORIENT_FLOW2) {
            float tx, tz;
            tail_of(*d, &tx, &tz);
            dist = std::fmin(dist, std::sqrt(dist2(q[0], q[1], tx, tz)));
        }
        // At most one copy per call, placed at the cursor, so a fast stroke leaves wider gaps.
        if (dist > static_cast<float>(g_editor_decal_spacing.value) * d->size) editor_decal_add(0);
    }
}

void editor_decal_delete(float radius)
{
    Terrain* t = decal_terrain();
    if (!t) return;
    float q[2];
    editor_cursor(q);
    if (!(radius > 0.0f)) radius = editor_pick_radius();
    // The kind of the selected decal, noted before anything moves: a lost selection goes
    // to another decal of that kind.
    Decal* sel = selected_decal(t);
    bool had = sel != nullptr;
    Decal kind = had ? *sel : Decal{};
    bool hide = g_editor_hide_different.index == 1 && had;
    bool lost = false;
    size_t i = 0;
    while (i < t->decals.count) {
        const Decal& d = t->decals.items[i];
        // Written as a negated "less than" so that a NaN distance keeps the decal.
        if ((hide && !same_kind(d, kind)) || !(dist2(q[0], q[1], d.x, d.z) < radius * radius)) {
            i++;
            continue;
        }
        decal_grid_remove(t, static_cast<int>(i));
        // Keeps the order of the rest. The next decal slides into slot i, so i must not advance.
        std::memmove(&t->decals.items[i], &t->decals.items[i + 1], (t->decals.count - i - 1) * sizeof(Decal));
        t->decals.count--;
        int s = g_editor.decal;
        if (s == static_cast<int>(i)) {
            g_editor.decal = -1;
            lost = true;
        } else if (s > static_cast<int>(i)) {
            // The selected decal moved down one slot: with 5 selected, deleting 2 makes it 4.
            g_editor.decal = s - 1;
        }
    }
    if (lost) {
        int n = static_cast<int>(t->decals.count);
        // The fallback is the last decal of any kind, replaced below by the last one of the lost
        // kind if there is one.
        g_editor.decal = n > 0 ? n - 1 : 0;
        for (int k = n - 1; k >= 0; k--)
            if (same_kind(t->decals.items[k], kind)) {
                g_editor.decal = k;
                break;
            }
    }
    // Decals enter the grid by index, and each removal shifted the later indices, so the grid is
    // built anew.
    decal_grid_rebuild(t);
}
