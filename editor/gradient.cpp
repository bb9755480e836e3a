// Height gradients: their profiles (lines and Hermite curves through points), the
// linear and radial ramps a brush paints from them, and the tools that place, copy,
// sample and edit them.
#include "editor/gradient.h"
#include <cmath>
#include <cstring>
#include "editor/brush.h"
#include "shell/mainloop.h"
#include "terrain/terrain.h"

namespace {

// The value in types that marks a curve; anything else, 0 in practice, is a straight line. types
// runs parallel to profile: entry k describes the segment from point k to point k + 1, so the last
// point's entry shapes nothing until a point comes after it.
constexpr unsigned char kCurve = 1;

bool is_curve(const Gradient* g, int k) { return g->types.items[k] == kCurve; }

// Slope of segment k; a segment of zero length counts as flat.
float segment_slope(const Gradient* g, int k)
{
    int m = static_cast<int>(g->profile.count);
    if (k < 0 || k >= m - 1) return 0.0f;
    const GradientPoint* p = g->profile.items;
    float dd = p[k + 1].distance - p[k].distance;
    if (!(dd != 0.0f)) return 0.0f;
    float slope = (p[k + 1].height - p[k].height) / dd;
    return std::isfinite(slope) ? slope : 0.0f;
}

// Tangent at point i, which segment_eval uses at both ends of a curve. The two end points take the
// slope of their only segment. Between two curves it is the mean: slopes 1 and 3 give 2, so the
// curves join without a kink.
float point_slope(const Gradient* g, int i)
{
    int m = static_cast<int>(g->profile.count);
    if (m < 2) return 0.0f;
    if (i < 1) return segment_slope(g, 0);
    if (i >= m - 1) return segment_slope(g, m - 2);
    // A curve meets a straight neighbour with the straight segment's slope.
    if (!is_curve(g, i - 1)) return segment_slope(g, i - 1);
    if (!is_curve(g, i)) return segment_slope(g, i);
    return 0.5f * (segment_slope(g, i - 1) + segment_slope(g, i));
}

// Height on segment i at fraction t, whatever the segment's type; profile_eval picks lines itself.
// An index below 0 means the first segment, one past the last segment gives the last height.
float segment_eval(const Gradient* g, int i, float t)
{
    int m = static_cast<int>(g->profile.count);
    if (m == 0) return 0.0f;
    if (i < 0) i = 0;
    const GradientPoint* p = g->profile.items;
    if (i >= m - 1) return p[m - 1].height;
    float delta = p[i + 1].distance - p[i].distance;
    // The slopes are per unit of distance but t runs from 0 to 1, so they are scaled by the
    // segment's length. At t = 0 the cubic gives h0 and at t = 1 the terms add up to h1, so
    // neighbouring segments meet at the points.
    float m0 = point_slope(g, i) * delta, m1 = point_slope(g, i + 1) * delta;
    float h0 = p[i].height, h1 = p[i + 1].height;
    return h0 + m0 * t + (3.0f * (h1 - h0) - 2.0f * m0 - m1) * t * t + (2.0f * (h0 - h1) + m0 + m1) * t * t * t;
}

// Needs the points in ascending distance. Before the first point and from the last one on, the
// height stays that of the end point.
float profile_eval(const Gradient* g, float d)
{
    int m = static_cast<int>(g->profile.count);
    if (m == 0) return 0.0f;
    const GradientPoint* p = g->profile.items;
    if (d < p[0].distance) return p[0].height;
    for (int k = 0; k < m - 1; k++) {
        // Half open, so a distance right on a point belongs to the segment that starts there. Two
        // points at the same distance make a segment that nothing falls in, which also means span
        // is above 0 below; the height simply steps there.
        if (!(p[k].distance <= d && d < p[k + 1].distance)) continue;
        float span = p[k + 1].distance - p[k].distance;
        if (is_curve(g, k)) return segment_eval(g, k, (d - p[k].distance) / span);
        return p[k].height + (d - p[k].distance) * (p[k + 1].height - p[k].height) / span;
    }
    return p[m - 1].height;
}

float length_of(const Gradient* g) { return std::hypot(g->x1 - g->x0, g->z1 - g->z0); }

// The unit axis from start to end; a gradient of zero length points along +x.
void axis_of(const Gradient* g, float* ax, float* az)
{
    float dx = g->x1 - g->x0, dz = g->z1 - g->z0, len = std::hypot(dx, dz);
    // Written as a negated test so that a NaN length takes the fallback as well, and the division
    // below never sees 0.
    if (!(len > 0.0f) || !std::isfinite(len)) {
        *ax = 1.0f;
        *az = 0.0f;
        return;
    }
    *ax = dx / len;
    *az = dz / len;
}

// A gradient that is still a flat line of its own length: its points follow a drag.
bool is_flat(const Gradient* g)
{
    if (g->profile.count > 2) return false;
    for (size_t k = 0; k < g->profile.count; k++)
        if (g->profile.items[k].height != 0.0f) return false;
    return true;
}

// Takes point k and the type of the segment that started there. Segment k - 1 keeps its own type
// and now reaches to the point that followed.
void point_remove(Gradient* g, int k)
{
    size_t n = g->profile.count;
    if (k < 0 || static_cast<size_t>(k) >= n) return;
    std::memmove(&g->profile.items[k], &g->profile.items[k + 1], (n - k - 1) * sizeof(GradientPoint));
    std::memmove(&g->types.items[k], &g->types.items[k + 1], n - k - 1);
    g->profile.count--;
    g->types.count--;
}

// Inserts at k in both arrays, or in neither. 1 on success.
int point_insert(Gradient* g, int k, float distance, float height, unsigned char type)
{
    // Appending first makes room in both arrays, so a failure leaves them as they were. With 3
    // points and k = 1 the new one lands at index 3, is saved in p, then old points 1 and 2 move
    // to 2 and 3 and p goes into 1. k must lie between 0 and the old count.
    if (!gradient_point_append(g, distance, height, type)) return 0;
    size_t n = g->profile.count;
    GradientPoint p = g->profile.items[n - 1];
    std::memmove(&g->profile.items[k + 1], &g->profile.items[k], (n - 1 - k) * sizeof(GradientPoint));
    std::memmove(&g->types.items[k + 1], &g->types.items[k], n - 1 - k);
    g->profile.items[k] = p;
    g->types.items[k] = type;
    return 1;
}

// Height at distance d on the straight line through a and b; a's height when both are at the same
// distance.
float line_between(const GradientPoint& a, const GradientPoint& b, float d)
{
    float span = b.distance - a.distance;
    if (!(span != 0.0f)) return a.height;
    return a.height + (d - a.distance) * (b.height - a.height) / span;
}

bool within(float x, float z, float px, float pz, float r)
{
    float dx = x - px, dz = z - pz;
    return dx * dx + dz * dz <= r * r;
}

}  // namespace

// The pointer goes into the gradients array, so it must not be kept across gradient_add, which can
// move that array.
Gradient* gradient_selected()
{
    int i = g_editor.gradient;
    if (i < 0 || static_cast<size_t>(i) >= g_editor.gradients.count) return nullptr;
    return &g_editor.gradients.items[i];
}

int gradient_add(float x0, float z0, float x1, float z1)
{
    Gradient g{};
    g.x0 = x0;
    g.z0 = z0;
    g.x1 = x1;
    g.z1 = z1;
    dyn_init(g.profile);
    dyn_init(g.types);
    // The selection changes only after the push succeeded, so a failed add leaves the user's
    // gradient selected.
    if (!dyn_push(g_editor.gradients, g)) {
        dyn_free(g.profile);
        dyn_free(g.types);
        return -1;
    }
    g_editor.gradient = static_cast<int>(g_editor.gradients.count) - 1;
    g_editor.point = -1;
    return g_editor.gradient;
}

int gradient_point_append(Gradient* g, float distance, float height, unsigned char type)
{
    if (!dyn_push(g->profile, GradientPoint{distance, height})) return 0;
    if (!dyn_push(g->types, type)) {
        // The arrays stay equal: the point goes again.
        g->profile.count--;
        return 0;
    }
    return 1;
}

void gradient_profile_sort(Gradient* g)
{
    // Insertion sort: profiles are short, and equal distances keep their file order.
    for (size_t i = 1; i < g->profile.count; i++) {
        GradientPoint p = g->profile.items[i];
        unsigned char t = g->types.items[i];
        size_t k = i;
        // Each type moves along with its point; shifting only the points would give the segments
        // each other's shapes.
        while (k > 0 && g->profile.items[k - 1].distance > p.distance) {
            g->profile.items[k] = g->profile.items[k - 1];
            g->types.items[k] = g->types.items[k - 1];
            k--;
        }
        g->profile.items[k] = p;
        g->types.items[k] = t;
    }
}

void gradients_free()
{
    // The inner arrays go first, as their pointers live in the outer one.
    for (size_t i = 0; i < g_editor.gradients.count; i++) {
        dyn_free(g_editor.gradients.items[i].profile);
        dyn_free(g_editor.gradients.items[i].types);
    }
    dyn_free(g_editor.gradients);
}

void gradient_new()
{
    float c[2] = {static_cast<float>(g_screen_w / 2), static_cast<float>(g_screen_h / 2)};
    editor_screen_to_map(c, c);
    // gradient_add selects what it made, which is why the reset below works on the new gradient
    // and not on the one selected before.
    if (gradient_add(c[0], c[1], c[0] + 50.0f, c[1]) < 0) return;
    gradient_profile_reset();
}

void gradient_profile_reset()
{
    Gradient* g = gradient_selected();
    if (!g) return;
    g->profile.count = 0;
    g->types.count = 0;
    gradient_point_append(g, 0.0f, 0.0f, 0);
    gradient_point_append(g, length_of(g), 0.0f, 0);
    g_editor.point = -1;
}

float gradient_profile_slope(int i)
{
    const Gradient* g = gradient_selected();
    return g ? point_slope(g, i) : 0.0f;
}

float gradient_segment_eval(int i, float t)
{
    const Gradient* g = gradient_selected();
    return g ? segment_eval(g, i, t) : 0.0f;
}

float gradient_profile_eval(float d)
{
    const Gradient* g = gradient_selected();
    return g ? profile_eval(g, d) : 0.0f;
}

float gradient_linear_height(float x, float z)
{
    const Gradient* g = gradient_selected();
    if (!g || !g->profile.count) return 0.0f;
    float ax, az;
    axis_of(g, &ax, &az);
    // Projecting onto the unit axis gives the distance, so the height is the same all along a line
    // across the axis. Points before the start have a negative distance and take the first height
    // when the profile starts at 0.
    return profile_eval(g, (x - g->x0) * ax + (z - g->z0) * az);
}

float gradient_radial_height(float x, float z)
{
    const Gradient* g = gradient_selected();
    if (!g || !g->profile.count) return 0.0f;
    float ax, az;
    axis_of(g, &ax, &az);
    float px = x - g->x0, pz = z - g->z0, along = px * ax + pz * az;
    // In front of the start a half disc around it; behind it straight bands along the axis.
    float d = along >= 0.0f ? std::hypot(px, pz) : std::hypot(px - ax * along, pz - az * along);
    return profile_eval(g, d);
}

void gradient_copy()
{
    int old = g_editor.gradient;
    if (!gradient_selected()) {
        g_editor.status = "No gradient selected";
        return;
    }
    gradient_new();
    // An unchanged selection means that nothing was added; going on would make source and target
    // the same gradient and empty its profile.
    if (g_editor.gradient == old || !gradient_selected()) return;
    // The array may have moved: both are reached by index from here on.
    const Gradient& from = g_editor.gradients.items[old];
    Gradient& to = g_editor.gradients.items[g_editor.gradient];
    float ax, az;
    axis_of(&from, &ax, &az);
    // The axis turned by a right angle and scaled to 10: a gradient along +x gets its copy at 10
    // less in z.
    float ox = az * 10.0f, oz = -ax * 10.0f;
    to.x0 = from.x0 + ox;
    to.z0 = from.z0 + oz;
    to.x1 = from.x1 + ox;
    to.z1 = from.z1 + oz;
    // The two flat points from gradient_new have to go before the source's points are appended.
    to.profile.count = 0;
    to.types.count = 0;
    for (size_t k = 0; k < from.profile.count; k++)
        gradient_point_append(&to, from.profile.items[k].distance, from.profile.items[k].height, from.types.items[k]);
}

void gradient_set_from_terrain()
{
    Gradient* g = gradient_selected();
    const Terrain* t = g_editor_terrain;
    if (!g || !t || !t->heights) return;
    g->profile.count = 0;
    g->types.count = 0;
    float L = length_of(g);
    if (std::isfinite(L) && L > 0.0f) {
        float dx = g->x1 - g->x0, dz = g->z1 - g->z0;
        // A point a cell; a gradient reaching far past the field (the ground out there is
        // the border's, flat) takes fewer, so that its profile stays a few thousand points.
        float step = std::fmax(t->cell, L / (4.0f * static_cast<float>(t->side)));
        for (int k = 0;; k++) {
            float d = static_cast<float>(k) * step;
            if (!(d < L)) break;
            float f = d / L;
            if (!gradient_point_append(g, d, reference_height_at_level(t, t->n, g->x0 + dx * f, g->z0 + dz * f), 0)) break;
        }
    }
    // The loop stops short of L, so the end is sampled here and the profile spans exactly the
    // gradient's length. A gradient of zero length gets this single point.
    gradient_point_append(g, std::isfinite(L) ? L : 0.0f, reference_height_at_level(t, t->n, g->x1, g->z1), 0);
    for (size_t k = 0; k < g->types.count; k++) g->types.items[k] = kCurve;

    // Points on the straight line through their neighbours go; the segment left there is a line.
    for (int k = static_cast<int>(g->profile.count) - 2; k >= 1; k--) {
        const GradientPoint* p = g->profile.items;
        if (std::fabs(p[k].height - line_between(p[k - 1], p[k + 1], p[k].distance)) < 1.0f / 1024.0f) {
            point_remove(g, k);
            g->types.items[k - 1] = 0;
        }
    }
    // Inside curves, points that a curve through their neighbours nearly passes anyway go too.
    for (int k = static_cast<int>(g->profile.count) - 2; k >= 1; k--) {
        // A point that touches a straight segment stays, since it marks where the line ends.
        if (!is_curve(g, k - 1) || !is_curve(g, k)) continue;
        const GradientPoint* p = g->profile.items;
        if (std::fabs(p[k].height - line_between(p[k - 1], p[k + 1], p[k].distance)) < 0.0625f) point_remove(g, k);
    }
    g_editor.point = -1;
}

void gradient_placement_press()
{
    float q[2];
    editor_cursor(q);
    float r = editor_pick_radius();
    const Gradient* g = gradient_selected();
    // Only the selected gradient's ends can be grabbed, and the start wins where both are in
    // reach. Pressing on another gradient just selects it, so moving that one takes a second
    // press.
    if (g && within(q[0], q[1], g->x0, g->z0, r)) {
        g_editor.drag = 1;
        return;
    }
    if (g && within(q[0], q[1], g->x1, g->z1, r)) {
        g_editor.drag = 2;
        return;
    }
    g_editor.drag = 0;
    for (size_t i = 0; i < g_editor.gradients.count; i++) {
        const Gradient& c = g_editor.gradients.items[i];
        // The loop goes on after a hit, so among overlapping gradients the last in the array is
        // selected.
        if (within(q[0], q[1], c.x0, c.z0, r) || within(q[0], q[1], c.x1, c.z1, r)) {
            g_editor.gradient = static_cast<int>(i);
            g_editor.point = -1;
        }
    }
}

void gradient_placement_drag()
{
    Gradient* g = gradient_selected();
    if (!g || g_editor.drag == 0) return;
    float q[2];
    editor_cursor(q);
    if (!std::isfinite(q[0]) || !std::isfinite(q[1])) return;
    bool flat = is_flat(g);
    if (g_editor.drag == 1) {
        // A shaped gradient moves as a whole. The end has to shift before x0 and z0 are
        // overwritten: with a start at 10, an end at 60 and the cursor at 15, the end goes to 65.
        if (!flat) {
            g->x1 += q[0] - g->x0;
            g->z1 += q[1] - g->z0;
        }
        g->x0 = q[0];
        g->z0 = q[1];
    } else if (g_editor.drag == 2) {
        if (flat) {
            g->x1 = q[0];
            g->z1 = q[1];
            return;
        }
        // A shaped profile keeps its length: only the direction follows the cursor.
        float dx = q[0] - g->x0, dz = q[1] - g->z0, len = std::hypot(dx, dz);
        if (!(len > 0.0f) || !g->profile.count) return;
        float reach = g->profile.items[g->profile.count - 1].distance;
        g->x1 = g->x0 + dx / len * reach;
        g->z1 = g->z0 + dz / len * reach;
    }
}

void gradient_placement_release()
{
    const Gradient* g = gradient_selected();
    // While a flat gradient is dragged its last point still holds the old length; the reset puts
    // it at the new one.
    if (g && g_editor.drag != 0 && is_flat(g)) gradient_profile_reset();
}

void gradient_edit_press()
{
    Gradient* g = gradient_selected();
    g_editor.drag = 0;
    if (!g || !g->profile.count) return;
    float q[2];
    editor_cursor(q);
    float r = editor_pick_radius();
    int m = static_cast<int>(g->profile.count);
    for (int k = 0; k < m; k++) {
        const GradientPoint& p = g->profile.items[k];
        // The profile is edited as a graph laid on the map from the gradient's start: distance
        // runs along +x and height along -z, whatever the gradient's own direction.
        if (within(q[0], q[1], g->x0 + p.distance, g->z0 - p.height, r)) {
            g_editor.point = k;
            g_editor.drag = 1;
            g_editor_segment_type.index = is_curve(g, k) ? 1 : 0;
            return;
        }
    }
    if (m < 2 || !std::isfinite(q[0]) || !std::isfinite(q[1])) return;
    for (int k = 1; k < m; k++) {
        // Strictly between two neighbours, so an insert never doubles a distance or extends the
        // profile past its ends.
        if (!(g->x0 + g->profile.items[k - 1].distance < q[0] && q[0] < g->x0 + g->profile.items[k].distance)) continue;
        // The new point takes the type of the segment it splits, so both halves keep that shape.
        unsigned char type = g->types.items[k - 1];
        if (!point_insert(g, k, q[0] - g->x0, g->z0 - q[1], type)) return;
        g_editor.point = k;
        g_editor.drag = 1;
        g_editor_segment_type.index = type == kCurve ? 1 : 0;
        return;
    }
}

void gradient_edit_drag()
{
    Gradient* g = gradient_selected();
    int k = g_editor.point;
    if (!g || g_editor.drag != 1 || k < 0 || static_cast<size_t>(k) >= g->profile.count) return;
    float q[2];
    editor_cursor(q);
    float d = q[0] - g->x0, h = g->z0 - q[1];
    float G = static_cast<float>(g_editor_granularity.value);
    // Rounds to the nearest multiple of the granularity, 0 meaning no snapping: with 0.5, a
    // distance of 3.3 becomes 3.5.
    if (G != 0.0f) {
        d = std::floor(d / G + 0.5f) * G;
        h = std::floor(h / G + 0.5f) * G;
    }
    if (!std::isfinite(d) || !std::isfinite(h)) return;
    int m = static_cast<int>(g->profile.count);
    GradientPoint* p = g->profile.items;
    // End points move only in height; their distances hold the profile's start and length.
    if (k == 0 || k == m - 1) {
        p[k].height = h;
        return;
    }
    if (p[k - 1].distance < d && d < p[k + 1].distance) {
        p[k].distance = d;
        p[k].height = h;
        return;
    }
    // Dragged past a neighbour: the point goes.
    point_remove(g, k);
    // Ending the drag here keeps the following frames from moving or removing the point that took
    // index k.
    g_editor.drag = 0;
    g_editor.point = -1;
}
