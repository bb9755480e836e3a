// Timing gates, billboards and statues under the editor's cursor. The objects belong to
// the track; the editor changes their fields in place and re-seats them on the ground.
#include "editor/objects.h"
#include <cmath>
#include <cstdlib>
#include <cstring>
#include "core/model.h"
#include "core/texture.h"
#include "bike/shape.h"
#include "editor/editor.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"

namespace {

// A handle dropped nearer its gate's centre than this keeps the old facing: a facing of
// no length points nowhere and its gate could never be crossed.
constexpr float kMinGateRadius = 1.0f / 1024.0f;

float dist2(float ax, float az, float bx, float bz)
{
    float dx = ax - bx, dz = az - bz;
    return dx * dx + dz * dz;
}

bool cursor(float q[2])
{
    editor_cursor(q);
    return std::isfinite(q[0]) && std::isfinite(q[1]);
}

void mark_modified()
{
    if (g_editor_terrain) g_editor_terrain->modified = 1;
}

bool locked() { return g_editor_terrain && g_editor_terrain->locked; }

TimingGate* selected_gate()
{
    int g = g_editor.gate;
    return g_gates && g >= 0 && g < g_gate_count ? &g_gates[g] : nullptr;
}

bool valid_billboard(int i) { return i >= 0 && static_cast<size_t>(i) < g_billboards.count; }

Statue* selected_statue()
{
    int i = g_editor.statue;
    return i >= 0 && static_cast<size_t>(i) < g_statues.count ? &g_statues.items[i] : nullptr;
}

// The selection after entry `removed` of an array of count (after removal) entries went:
// later entries move down; when the selected one itself went, the last one of its kind
// takes its place (the last entry when none is, 0 when the array is empty).
template <class T, class Same>
int selection_after_removal(int selected, int removed, const T& gone, const DynArray<T>& a, Same same)
{
    if (selected < removed) return selected;
    if (selected > removed) return selected - 1;
    int n = static_cast<int>(a.count);
    for (int k = n - 1; k >= 0; k--)
        if (same(a.items[k], gone)) return k;
    return n > 0 ? n - 1 : 0;
}

// One model with one texture; the names tell apart statues whose files did not load.
bool same_statue_kind(const Statue& a, const Statue& b)
{
    return a.model == b.model && a.texture == b.texture && a.model_name == b.model_name &&
           a.texture_name == b.texture_name;
}

// Index of the first billboard after `after` (clamped), once round the array, whose
// (x, z) lies within r of (x, z) (inclusive when `touching`, else strictly closer); -1 none.
int billboard_near(int after, float x, float z, float r, bool touching)
{
    int n = static_cast<int>(g_billboards.count);
    if (n == 0) return -1;
    int start = after < 0 ? 0 : (after > n - 1 ? n - 1 : after);
    float r2 = r * r;
    for (int k = 1; k <= n; k++) {
        int i = (start + k) % n;
        float d = dist2(x, z, g_billboards.items[i].x, g_billboards.items[i].z);
        if (touching ? d <= r2 : d < r2) return i;
    }
    return -1;
}

// A copy of the selected billboard at (x, z): its height offset, size, picture and tint.
int billboard_copy_at(int from, float x, float z)
{
    Billboard src = g_billboards.items[from];
    const char* name = src.texture_name ? src.texture_name : (src.texture ? tex_name(src.texture) : nullptr);
    int i = billboard_add(x, src.y_offset, z, src.size, src.aspect, name);
    if (i < 0) return -1;
    for (int c = 0; c < 3; c++) g_billboards.items[i].tint[c] = src.tint[c];
    return i;
}

}  // namespace

// ---- Timing gates ----

int editor_gate_handle(int gate, float* x, float* z)
{
    const TimingGate& g = g_gates[gate];
    float len = std::hypot(g.facing[0], g.facing[2]);
    if (!(len > 0.0f) || !std::isfinite(len)) return 0;
    *x = g.pos[0] + g.facing[0] / len * g.radius;
    *z = g.pos[2] + g.facing[2] / len * g.radius;
    return std::isfinite(*x) && std::isfinite(*z);
}

void editor_gate_press()
{
    float q[2];
    if (!g_gates || !cursor(q)) return;
    float r = editor_pick_radius(), r2 = r * r;
    for (int i = 0; i < g_gate_count; i++) {
        const TimingGate& g = g_gates[i];
        float hx, hz;
        if (dist2(q[0], q[1], g.pos[0], g.pos[2]) <= r2) {
            g_editor.gate = i;
            g_editor.drag = 1;
            return;
        }
        if (editor_gate_handle(i, &hx, &hz) && dist2(q[0], q[1], hx, hz) <= r2) {
            g_editor.gate = i;
            g_editor.drag = 2;
            return;
        }
    }
    // Off every centre and handle: the gate whose half disc holds the cursor.
    g_editor.drag = 0;
    g_editor.gate = -1;
    for (int i = 0; i < g_gate_count; i++) {
        const TimingGate& g = g_gates[i];
        float dx = q[0] - g.pos[0], dz = q[1] - g.pos[2];
        if (g.radius * g.radius > dx * dx + dz * dz && dx * g.facing[0] + dz * g.facing[2] > 0.0f) {
            g_editor.gate = i;
            return;
        }
    }
}

void editor_gate_drag()
{
    TimingGate* g = selected_gate();
    float q[2];
    if (!g || locked() || !cursor(q)) return;
    if (g_editor.drag == 1) {
        g->pos[0] = q[0];
        g->pos[1] = 0.0f;
        g->pos[2] = q[1];
    } else if (g_editor.drag == 2) {
        float fx = q[0] - g->pos[0], fz = q[1] - g->pos[2], len = std::hypot(fx, fz);
        if (!(len >= kMinGateRadius)) return;
        g->facing[0] = fx;
        g->facing[1] = 0.0f;
        g->facing[2] = fz;
        g->radius = len;
    } else {
        return;
    }
    mark_modified();
}

// ---- Billboards ----

void editor_billboard_press()
{
    float q[2];
    if (!cursor(q)) return;
    int hit = billboard_near(g_editor.billboard, q[0], q[1], editor_pick_radius(), true);
    if (hit >= 0) {
        g_editor.billboard = hit;
        g_editor.new_billboard = -1;
        g_editor_height.value = g_billboards.items[hit].y_offset;
        return;
    }
    if (!valid_billboard(g_editor.billboard)) return;
    g_editor.new_billboard = billboard_copy_at(g_editor.billboard, q[0], q[1]);
}

void editor_billboard_drag()
{
    float q[2];
    if (!valid_billboard(g_editor.billboard) || !valid_billboard(g_editor.new_billboard) || !cursor(q)) return;
    const Billboard& last = g_billboards.items[g_editor.new_billboard];
    float D = last.size * last.aspect * static_cast<float>(g_editor_billboard_spacing.value);
    if (!(dist2(q[0], q[1], last.x, last.z) >= D * D)) return;
    if (billboard_near(g_editor.billboard, q[0], q[1], D, false) >= 0) return;
    int i = billboard_copy_at(g_editor.billboard, q[0], q[1]);
    if (i >= 0) g_editor.new_billboard = i;
}

void editor_billboard_delete()
{
    float q[2];
    if (!cursor(q)) return;
    int i = billboard_near(g_editor.billboard, q[0], q[1], editor_pick_radius(), false);
    // Particles and flagger boards come before the saved billboards and stay.
    if (i < 0 || i < g_billboards_first_saved) return;
    Billboard gone = g_billboards.items[i];
    size_t n = g_billboards.count;
    std::memmove(&g_billboards.items[i], &g_billboards.items[i + 1], (n - i - 1) * sizeof(Billboard));
    g_billboards.count--;
    // The renderer's scratch keeps its two entries a billboard.
    if (g_billboard_order.count >= 2) g_billboard_order.count -= 2;
    g_editor.billboard = selection_after_removal(g_editor.billboard, i, gone, g_billboards,
                                                 [](const Billboard& a, const Billboard& b) {
                                                     return a.texture == b.texture &&
                                                            a.texture_name == b.texture_name;
                                                 });
    int made = g_editor.new_billboard;
    g_editor.new_billboard = made == i ? -1 : (made > i ? made - 1 : made);
}

// ---- Statues ----

void editor_statue_handle(int statue, float* x, float* z)
{
    const Statue& s = g_statues.items[statue];
    float a = editor_handle_distance();
    *x = s.x - a * std::sin(s.angle);
    *z = s.z - a * std::cos(s.angle);
}

void editor_statue_press()
{
    float q[2];
    if (locked() || !cursor(q)) return;
    float r = editor_pick_radius(), r2 = r * r;
    int n = static_cast<int>(g_statues.count);
    for (int i = 0; i < n; i++)
        if (dist2(q[0], q[1], g_statues.items[i].x, g_statues.items[i].z) <= r2) {
            g_editor.statue = i;
            g_editor.drag = 1;
            return;
        }
    for (int i = 0; i < n; i++) {
        float hx, hz;
        editor_statue_handle(i, &hx, &hz);
        if (dist2(q[0], q[1], hx, hz) <= r2) {
            g_editor.statue = i;
            g_editor.drag = 2;
            return;
        }
    }
    g_editor.drag = 0;
    g_editor.statue = -1;
}

void editor_statue_drag()
{
    Statue* s = selected_statue();
    float q[2];
    if (!s || locked() || !cursor(q)) return;
    if (g_editor.drag == 1) {
        s->x = q[0];
        s->y = 0.0f;
        s->z = q[1];
        statue_reseat(s);
        mark_modified();
        statue_grid_rebuild();
    } else if (g_editor.drag == 2) {
        // Angles of 3.25 and above encode a camera-facing statue's distance, not a heading.
        if (!(s->angle < STATUE_FACING_ANGLE)) return;
        float turned = std::atan2(s->x - q[0], s->z - q[1]);
        // A statue kept upright on slopes (angle at or below -2 pi) stays in that band.
        s->angle = s->angle > -2.0f * 3.14159265f ? turned : turned - 4.0f * 3.14159265f;
        statue_reseat(s);
        mark_modified();
    }
}

void editor_statue_delete()
{
    float q[2];
    if (locked() || !cursor(q)) return;
    float r = editor_pick_radius(), r2 = r * r;
    int first = g_statues_first_saved > 0 ? g_statues_first_saved : 0;
    for (int i = first; i < static_cast<int>(g_statues.count); i++) {
        Statue& s = g_statues.items[i];
        if (!(dist2(q[0], q[1], s.x, s.z) <= r2)) continue;
        Statue gone = s;
        std::free(s.shape);
        std::memmove(&g_statues.items[i], &g_statues.items[i + 1], (g_statues.count - i - 1) * sizeof(Statue));
        g_statues.count--;
        g_editor.statue = selection_after_removal(g_editor.statue, i, gone, g_statues, same_statue_kind);
        statue_grid_rebuild();
        mark_modified();
        return;
    }
}

void editor_statue_place()
{
    Statue* s = selected_statue();
    float q[2];
    if (!s || locked() || !cursor(q)) return;
    // Copied out first: adding may move the array.
    const char* model = s->model_name ? s->model_name : (s->model ? mdl_name(s->model) : nullptr);
    const char* texture = s->texture_name ? s->texture_name : (s->texture ? tex_name(s->texture) : nullptr);
    const char* shape = s->shape_name ? s->shape_name : (s->shape ? shape_name(s->shape) : nullptr);
    float y_offset = s->y_offset, angle = s->angle;
    if (statue_add(q[0], y_offset, q[1], angle, model, texture, shape) < 0) return;
    statue_grid_rebuild();
    mark_modified();
}

void editor_statues_interpolate()
{
    if (locked()) return;
    int s = g_editor.statue, n = static_cast<int>(g_statues.count);
    if (s < 0 || s > n - 3) return;
    const Statue& from = g_statues.items[s];
    for (int i = s + 1; i < n; i++)
        if (!same_statue_kind(g_statues.items[i], from)) {
            g_editor.status = "Bad match for interpolate!";
            return;
        }
    const Statue& to = g_statues.items[n - 1];
    for (int i = s + 1; i < n - 1; i++) {
        Statue& st = g_statues.items[i];
        float t = static_cast<float>(i - s) / static_cast<float>(n - 1 - s);
        st.x = from.x + (to.x - from.x) * t;
        st.y = 0.0f;
        st.z = from.z + (to.z - from.z) * t;
        statue_reseat(&st);
        mark_modified();
    }
    statue_grid_rebuild();
}
