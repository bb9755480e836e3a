// Wheel and sphere contacts with the terrain: the triangles under a wheel or sphere,
// the deepest contact, and the soft ODE contact joint with friction from the ground.
#include "bike/contact.h"
#include <cstring>
#include "bike/body.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "terrain/terrain.h"

static constexpr float NORMAL_FLAT_LIMIT = 0.0009765625f;  // 2^-10
// Farther than this from the origin (in cells) is no place a bike can be; it also keeps
// the footprint's cell numbers inside an int.
static constexpr float FOOTPRINT_LIMIT = 1e8f;
// Cells a side beyond which a search is refused: only a broken shape file asks for a
// sphere that size, and searching it would stall the tick (256 cells is 512 ft on
// rabbithill).
static constexpr float FOOTPRINT_MAX_SPAN = 256.0f;

void contact_soft_params(float kp, float kd, float* soft_erp, float* soft_cfm)
{
    float h = static_cast<float>(g_physics_dt);
    float hk = h * kp;
    *soft_erp = hk / (hk + kd);
    *soft_cfm = 1.0f / (hk + kd);
}

void contact_upward_normal(float n[3])
{
    if (n[1] < 0.0f) {
        if (n[0] * n[0] + n[2] * n[2] >= NORMAL_FLAT_LIMIT) n[1] = 0.0f;
        else v3_set(n, 0.0f, 1.0f, 0.0f);
    }
    float len = v3_length(n);
    if (len > 0.0f && std::isfinite(len)) {
        n[0] /= len;
        n[1] /= len;
        n[2] /= len;
    } else {
        v3_set(n, 0.0f, 1.0f, 0.0f);
    }
}

// The cells under a centre with the given reach, x0..x1 by z0..z1.
struct Footprint {
    int x0, x1, z0, z1;
};

static bool footprint(const Terrain* t, const float c[3], float reach, Footprint* f)
{
    if (!t || !t->heights || t->side < 2 || !(t->cell > 0.0f)) return false;
    float inv = 1.0f / t->cell;
    float lo_x = (c[0] - reach) * inv, hi_x = (c[0] + reach) * inv;
    float lo_z = (c[2] - reach) * inv, hi_z = (c[2] + reach) * inv;
    // Also refuses NaN: one bad centre must not put NaN into the world's joints.
    if (!(std::fabs(lo_x) < FOOTPRINT_LIMIT && std::fabs(hi_x) < FOOTPRINT_LIMIT && std::fabs(lo_z) < FOOTPRINT_LIMIT &&
          std::fabs(hi_z) < FOOTPRINT_LIMIT && std::isfinite(c[1])))
        return false;
    if (hi_x - lo_x > FOOTPRINT_MAX_SPAN || hi_z - lo_z > FOOTPRINT_MAX_SPAN) return false;
    f->x0 = static_cast<int>(std::floor(lo_x));
    f->x1 = static_cast<int>(std::ceil(hi_x)) - 1;
    f->z0 = static_cast<int>(std::floor(lo_z));
    f->z1 = static_cast<int>(std::ceil(hi_z)) - 1;
    return true;
}

// The four corner heights of cell (x, z), h[b][a] at (x + a, z + b), clamped at the
// border as terrain_sample is.
static void cell_corners(const Terrain* t, int x, int z, float h[2][2])
{
    const int m = t->side - 1;
    if (x >= 0 && z >= 0 && x + 1 <= m && z + 1 <= m) {
        const size_t side = static_cast<size_t>(t->side);
        const float* row = t->heights + static_cast<size_t>(z) * side + static_cast<size_t>(x);
        h[0][0] = row[0];
        h[0][1] = row[1];
        h[1][0] = row[side];
        h[1][1] = row[side + 1];
        return;
    }
    for (int b = 0; b < 2; b++)
        for (int a = 0; a < 2; a++) h[b][a] = terrain_sample(t, x + a, z + b);
}

// On the checkerboard split both triangles of a cell are wound upward.
void contact_cell_triangles(const Terrain* t, int x, int z, float tri[2][3][3])
{
    int f = ((x + z) & 1) == 0 ? 1 : 0;
    float h[2][2];
    cell_corners(t, x, z, h);
    const float x0 = static_cast<float>(x) * t->cell, x1 = static_cast<float>(x + 1) * t->cell;
    const float z0 = static_cast<float>(z) * t->cell, z1 = static_cast<float>(z + 1) * t->cell;
    const float zf = static_cast<float>(z + f) * t->cell, zg = static_cast<float>(z + 1 - f) * t->cell;
    v3_set(tri[0][0], x0, h[0][0], z0);
    v3_set(tri[0][1], x0, h[1][0], z1);
    v3_set(tri[0][2], x1, h[f][1], zf);
    v3_set(tri[1][0], x1, h[1][1], z1);
    v3_set(tri[1][1], x1, h[0][1], z0);
    v3_set(tri[1][2], x0, h[1 - f][0], zg);
}

// Whether no point of the triangle can come within reach of the centre, measured to the
// triangle's bounding box but never downward: a wheel buried under a face still gets
// the buried-wheel push. A conservative test, so it only spares the torus test of
// triangles whose depth could not be positive.
static inline float min3(float a, float b, float c)
{
    float m = a < b ? a : b;
    return m < c ? m : c;
}

static inline float max3(float a, float b, float c)
{
    float m = a > b ? a : b;
    return m > c ? m : c;
}

static bool beyond_reach(const float c[3], float reach, const float t[3][3])
{
    float d2 = 0.0f;
    for (int k = 0; k < 3; k += 2) {
        float lo = min3(t[0][k], t[1][k], t[2][k]), hi = max3(t[0][k], t[1][k], t[2][k]);
        float d = c[k] < lo ? lo - c[k] : (c[k] > hi ? c[k] - hi : 0.0f);
        d2 += d * d;
    }
    float top = max3(t[0][1], t[1][1], t[2][1]);
    if (c[1] > top) d2 += (c[1] - top) * (c[1] - top);
    return d2 > reach * reach;
}

// beyond_reach for the whole cell at once (its square and its highest corner), which
// holds both its triangles: neither need be built when the cell is out of reach.
static bool cell_beyond_reach(const Terrain* t, int x, int z, const float c[3], float reach)
{
    float x0 = static_cast<float>(x) * t->cell, x1 = static_cast<float>(x + 1) * t->cell;
    float z0 = static_cast<float>(z) * t->cell, z1 = static_cast<float>(z + 1) * t->cell;
    float dx = c[0] < x0 ? x0 - c[0] : (c[0] > x1 ? c[0] - x1 : 0.0f);
    float dz = c[2] < z0 ? z0 - c[2] : (c[2] > z1 ? c[2] - z1 : 0.0f);
    float d2 = dx * dx + dz * dz;
    if (d2 > reach * reach) return true;
    float h[2][2];
    cell_corners(t, x, z, h);
    float top = max3(h[0][0], h[0][1], h[1][0]);
    top = top > h[1][1] ? top : h[1][1];
    if (c[1] > top) d2 += (c[1] - top) * (c[1] - top);
    return d2 > reach * reach;
}

static constexpr float CLEAR_MARGIN = CONTACT_CLEAR_MARGIN;

// 1 / |a| for beside_wheel, found once a wheel; 0 for a zero or broken axle.
static float axle_inverse(const float a[3])
{
    float aa = v3_dot(a, a);
    return aa > 0.0f ? 1.0f / std::sqrt(aa) : 0.0f;
}

// Whether the whole triangle lies more than the tyre's tube radius to one side of the
// wheel's plane, with the wheel's centre above the triangle's plane. No point of the
// tyre is that far off its plane and the rim cannot be buried under the face, so the
// torus test could find no positive depth: it is spared (its edge fallback is the
// costly part of the wheel's contact search).
static bool beside_wheel(const float c[3], const float a[3], float inv, float r, const float t[3][3])
{
    if (inv == 0.0f) return false;
    float limit = r + CLEAR_MARGIN;
    float h[3];
    for (int i = 0; i < 3; i++) {
        float d[3];
        v3_sub(t[i], c, d);
        h[i] = v3_dot(d, a) * inv;
    }
    bool side = (h[0] > limit && h[1] > limit && h[2] > limit) || (h[0] < -limit && h[1] < -limit && h[2] < -limit);
    if (!side) return false;
    float e1[3], e2[3], n[3], d[3];
    v3_sub(t[1], t[0], e1);
    v3_sub(t[2], t[0], e2);
    v3_cross(e1, e2, n);
    v3_sub(c, t[0], d);
    return v3_dot(d, n) > CLEAR_MARGIN * v3_length(n);
}

// Squared distance from p to the nearest point of the triangle (inside, on an edge or at
// a corner).
static float triangle_distance2(const float p[3], const float t[3][3])
{
    float ab[3], ac[3], ap[3];
    v3_sub(t[1], t[0], ab);
    v3_sub(t[2], t[0], ac);
    v3_sub(p, t[0], ap);
    float d1 = v3_dot(ab, ap), d2 = v3_dot(ac, ap);
    float q[3];
    if (d1 <= 0.0f && d2 <= 0.0f) {
        v3_copy(t[0], q);
    } else {
        float bp[3], cp[3];
        v3_sub(p, t[1], bp);
        v3_sub(p, t[2], cp);
        float d3 = v3_dot(ab, bp), d4 = v3_dot(ac, bp), d5 = v3_dot(ab, cp), d6 = v3_dot(ac, cp);
        float vc = d1 * d4 - d3 * d2, vb = d5 * d2 - d1 * d6, va = d3 * d6 - d5 * d4;
        if (d3 >= 0.0f && d4 <= d3) {
            v3_copy(t[1], q);
        } else if (d6 >= 0.0f && d5 <= d6) {
            v3_copy(t[2], q);
        } else if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) {
            v3_add_scaled(t[0], ab, d1 / (d1 - d3), q);
        } else if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) {
            v3_add_scaled(t[0], ac, d2 / (d2 - d6), q);
        } else if (va <= 0.0f && d4 - d3 >= 0.0f && d5 - d6 >= 0.0f) {
            float bc[3];
            v3_sub(t[2], t[1], bc);
            v3_add_scaled(t[1], bc, (d4 - d3) / ((d4 - d3) + (d5 - d6)), q);
        } else {
            float denom = 1.0f / (va + vb + vc);
            float v = vb * denom, w = vc * denom;
            v3_add_scaled(t[0], ab, v, q);
            v3_add_scaled(q, ac, w, q);
        }
    }
    float d[3];
    v3_sub(p, q, d);
    return v3_dot(d, d);
}

// Whether the wheel's centre is above the triangle's plane and farther from the triangle
// than the tyre reaches (R + r): then nothing of the tyre comes near it and the rim
// cannot be buried under it.
static bool clear_of_wheel(const float c[3], float reach, const float t[3][3])
{
    float e1[3], e2[3], n[3], d[3];
    v3_sub(t[1], t[0], e1);
    v3_sub(t[2], t[0], e2);
    v3_cross(e1, e2, n);
    v3_sub(c, t[0], d);
    if (!(v3_dot(d, n) > CLEAR_MARGIN * v3_length(n))) return false;
    float limit = reach + CLEAR_MARGIN;
    return triangle_distance2(c, t) > limit * limit;
}

// Squared distance from p to the segment a..b.
static float segment_distance2(const float p[3], const float a[3], const float b[3])
{
    float ab[3], ap[3];
    v3_sub(b, a, ab);
    v3_sub(p, a, ap);
    float len2 = v3_dot(ab, ab);
    float u = len2 > 0.0f ? v3_dot(ap, ab) / len2 : 0.0f;
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    float q[3], d[3];
    v3_add_scaled(a, ab, u, q);
    v3_sub(p, q, d);
    return v3_dot(d, d);
}

// The most the torus test's edge fallback can give for this triangle: r less the edges'
// and corners' least distance to the rim, which is at least their distance to the wheel's
// centre less R. Past the deepest contact found so far the fallback need not be run.
static float fallback_bound(const float c[3], float big_r, float r, const float t[3][3])
{
    float d2 = segment_distance2(c, t[0], t[1]);
    float e = segment_distance2(c, t[1], t[2]);
    d2 = e < d2 ? e : d2;
    e = segment_distance2(c, t[2], t[0]);
    d2 = e < d2 ? e : d2;
    return r - (std::sqrt(d2) - big_r) + CLEAR_MARGIN;
}

// The highest grid sample under the footprint.
static float footprint_top(const Terrain* t, const Footprint& f)
{
    const int m = t->side - 1;
    if (f.x0 >= 0 && f.z0 >= 0 && f.x1 + 1 <= m && f.z1 + 1 <= m) {
        // Inside the field no sample is clamped: the rows are read straight, in the
        // same order.
        const size_t side = static_cast<size_t>(t->side);
        const float* row = t->heights + static_cast<size_t>(f.z0) * side + static_cast<size_t>(f.x0);
        const int width = f.x1 + 2 - f.x0;
        float top = row[0];
        for (int z = f.z0; z <= f.z1 + 1; z++, row += side)
            for (int x = 0; x < width; x++) top = row[x] > top ? row[x] : top;
        return top;
    }
    float top = terrain_sample(t, f.x0, f.z0);
    for (int z = f.z0; z <= f.z1 + 1; z++)
        for (int x = f.x0; x <= f.x1 + 1; x++) {
            float h = terrain_sample(t, x, z);
            top = h > top ? h : top;
        }
    return top;
}

// Whether a sphere is above the highest grid sample under its footprint: then no
// triangle there reaches it.
static bool above_footprint(const Terrain* t, const Footprint& f, const float c[3], float radius)
{
    return contact_sphere_above(c, radius, footprint_top(t, f));
}

static int deliver(const GeomContact& best, float p[3], float n[3], float* depth)
{
    v3_copy(best.point, p);
    v3_copy(best.normal, n);
    contact_upward_normal(n);
    *depth = best.depth;
    return 1;
}

// A triangle under a wheel that the torus test could touch, with its quick result.
struct WheelTriangle {
    float t[3][3];
    GeomContact quick;
    int edges;  // the full test's result is the edge fallback's
};

// The footprint's triangles the wheel could touch, in the order of the search, with the
// quick torus test of each; false when there are more than room holds.
static bool wheel_triangles(const Terrain* terrain, const Footprint& f, const float c[3], const float a[3], float big_r,
                            float r, WheelTriangle* out, int room, int* count)
{
    const float inv = axle_inverse(a);
    int n = 0;
    for (int z = f.z0; z <= f.z1; z++) {
        for (int x = f.x0; x <= f.x1; x++) {
            if (cell_beyond_reach(terrain, x, z, c, big_r + r)) continue;
            float tri[2][3][3];
            contact_cell_triangles(terrain, x, z, tri);
            for (auto& t : tri) {
                if (beyond_reach(c, big_r + r, t) || clear_of_wheel(c, big_r + r, t) || beside_wheel(c, a, inv, r, t)) continue;
                if (n == room) return false;
                WheelTriangle& k = out[n++];
                std::memcpy(k.t, t, sizeof k.t);
                k.edges = torus_triangle_depth_quick(c, a, big_r, r, t, &k.quick);
            }
        }
    }
    *count = n;
    return true;
}

int collide_wheel_terrain(const Terrain* terrain, const WheelContact* w, float p[3], float n[3], float* depth)
{
    if (!w->body) return 0;
    float c[3], a[3];
    body_position(w->body, c);
    body_vector_to_world(w->body, w->axle, a);
    float big_r = w->major_radius, r = w->minor_radius;
    Footprint f;
    if (!v3_finite(a) || !footprint(terrain, c, big_r + r, &f)) return 0;
    GeomContact best{};
    constexpr int ROOM = 32;  // a wheel on rabbithill's grid has a dozen at most
    WheelTriangle kept[ROOM];
    int count = 0;
    if (wheel_triangles(terrain, f, c, a, big_r, r, kept, ROOM, &count)) {
        // The full test is the quick one with an edge fallback where the quick one finds
        // nothing. The fallback runs only where it could beat the best so far, and only
        // where it could reach the deepest quick contact of all: one that cannot ends
        // below the best of the search.
        float deepest = 0.0f;
        for (int i = 0; i < count; i++) deepest = kept[i].quick.depth > deepest ? kept[i].quick.depth : deepest;
        for (int i = 0; i < count; i++) {
            const WheelTriangle& k = kept[i];
            GeomContact gc = k.quick;
            if (!(gc.depth > 0.0f) && k.edges) {
                float bound = fallback_bound(c, big_r, r, k.t);
                if (bound > best.depth && !(bound < deepest)) torus_triangle_depth_edges(c, a, big_r, r, k.t, &gc);
            }
            if (gc.depth > best.depth) best = gc;
        }
    } else {
        const float inv = axle_inverse(a);
        for (int z = f.z0; z <= f.z1; z++) {
            for (int x = f.x0; x <= f.x1; x++) {
                if (cell_beyond_reach(terrain, x, z, c, big_r + r)) continue;
                float tri[2][3][3];
                contact_cell_triangles(terrain, x, z, tri);
                for (auto& t : tri) {
                    if (beyond_reach(c, big_r + r, t) || clear_of_wheel(c, big_r + r, t) || beside_wheel(c, a, inv, r, t)) continue;
                    GeomContact gc;
                    if (torus_triangle_depth_quick(c, a, big_r, r, t, &gc) && fallback_bound(c, big_r, r, t) > best.depth)
                        torus_triangle_depth_edges(c, a, big_r, r, t, &gc);
                    if (gc.depth > best.depth) best = gc;
                }
            }
        }
    }
    if (!(best.depth > 0.0f)) return 0;
    return deliver(best, p, n, depth);
}

// The i-th index of lo..hi visited from the middle outward: middle, middle + 1,
// middle - 1, middle + 2, ...
static int middle_out(int lo, int hi, int i)
{
    int mid = lo + ((hi - lo) >> 1);
    return (i & 1) == 0 ? mid - (i >> 1) : mid + (i >> 1) + 1;
}

int collide_wheel_terrain_first(const Terrain* terrain, const WheelContact* w, float p[3], float n[3], float* depth)
{
    if (!w->body) return 0;
    float c[3], a[3];
    body_position(w->body, c);
    body_vector_to_world(w->body, w->axle, a);
    float big_r = w->major_radius, r = w->minor_radius;
    Footprint f;
    if (!v3_finite(a) || !footprint(terrain, c, big_r + r, &f)) return 0;
    int rows = f.z1 - f.z0 + 1, cols = f.x1 - f.x0 + 1;
    for (int i = 0; i < rows; i++) {
        int z = middle_out(f.z0, f.z1, i);
        for (int j = 0; j < cols; j++) {
            int x = middle_out(f.x0, f.x1, j);
            float tri[2][3][3];
            contact_cell_triangles(terrain, x, z, tri);
            for (auto& t : tri) {
                if (beyond_reach(c, big_r + r, t)) continue;
                GeomContact gc;
                torus_triangle_depth_quick(c, a, big_r, r, t, &gc);
                if (gc.depth > 0.0f) return deliver(gc, p, n, depth);
            }
        }
    }
    return 0;
}

// Where a curve stops for the value s (squared speeds for friction): the first point of
// speed 0 (the curve's end) or of a speed past s. k is the point stopped at (8 when the
// walk ran past the last), u the fraction from point k-1 to k, and ends tells that no
// interpolation applies (take point k-1).
struct CurveStop {
    int k;
    float u;
    bool ends;
};

static CurveStop curve_stop(const float speed[TERRAIN_CURVE_POINTS], float s, bool squared)
{
    CurveStop st{TERRAIN_CURVE_POINTS, 0.0f, true};
    for (int k = 0; k < TERRAIN_CURVE_POINTS; k++) {
        float sk = squared ? speed[k] * speed[k] : speed[k];
        if (speed[k] == 0.0f) {
            st.k = k;
            st.ends = true;
            return st;
        }
        if (sk > s) {
            st.k = k;
            st.ends = false;
            if (k > 0) {
                float sp = squared ? speed[k - 1] * speed[k - 1] : speed[k - 1];
                float u = (s - sp) / (sk - sp);
                st.u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
            }
            return st;
        }
    }
    return st;
}

static float friction_at(const Terrain* t, int type, float s2)
{
    const float* mu = t->friction_mu[type];
    CurveStop st = curve_stop(t->friction_speed[type], s2, true);
    if (st.k == 0) return mu[0];
    if (st.ends) return mu[st.k - 1];
    return mu[st.k - 1] + st.u * (mu[st.k] - mu[st.k - 1]);
}

static void roll_resist_at(const Terrain* t, int type, float s, float out[2])
{
    const float(*pair)[2] = t->roll_resist[type];
    CurveStop st = curve_stop(t->roll_resist_speed[type], s, false);
    int k = st.k == 0 ? 0 : st.k - 1;
    out[0] = pair[k][0];
    out[1] = pair[k][1];
    if (st.k > 0 && !st.ends) {
        out[0] += st.u * (pair[st.k][0] - pair[k][0]);
        out[1] += st.u * (pair[st.k][1] - pair[k][1]);
    }
}

int contact_ground_type(const Terrain* t, const float p[3])
{
    if (!t->tile_map) return 0;
    int tiles = 1 << t->n;
    float limit = static_cast<float>(tiles - 1);
    float fx = p[0] * 0.5f / t->cell, fz = p[2] * 0.5f / t->cell;
    fx = fx < 0.0f ? 0.0f : (fx > limit ? limit : fx);
    fz = fz < 0.0f ? 0.0f : (fz > limit ? limit : fz);
    int tx = static_cast<int>(fx), tz = static_cast<int>(fz);
    return t->tile_map[static_cast<size_t>(tz) * static_cast<size_t>(tiles) + static_cast<size_t>(tx)];
}

int collide_wheel_ground(const Terrain* terrain, WheelContact* w, float friction_scale)
{
    float p[3], n[3], depth;
    if (!collide_wheel_terrain(terrain, w, p, n, &depth)) {
        w->depth = 0.0f;
        return 0;
    }
    float v[3], vl[3];
    body_point_velocity(w->body, p, v);
    const dReal* lv = dBodyGetLinearVel(w->body);
    v3_set(vl, static_cast<float>(lv[0]), static_cast<float>(lv[1]), static_cast<float>(lv[2]));
    if (!v3_finite(v) || !v3_finite(vl)) {
        // A body already broken by the solver gets no joint that would spread it.
        w->depth = 0.0f;
        return 0;
    }
    v3_copy(p, w->point);
    v3_copy(v, w->velocity);
    v3_copy(n, w->normal);
    w->depth = depth;

    int type = contact_ground_type(terrain, p);
    float mu = friction_at(terrain, type, v3_dot(v, v)) * friction_scale;

    float m = depth / w->minor_radius;
    if (!(m < 1.0f)) m = 1.0f;
    // The stiffness, the damping and the rolling resistance all grow with the cube of
    // the depth fraction.
    float m3 = m * m * m;
    float kp = 1000.0f + 24000.0f * m3;
    float kd = 200.0f + 2300.0f * m3;

    dContact contact{};
    contact.surface.mode = CONTACT_SOFT_MODE;
    contact.surface.mu = mu;
    float erp, cfm;
    contact_soft_params(kp, kd, &erp, &cfm);
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;

    float d[3];
    v3_cross(n, v, d);
    if (v3_dot(d, d) < NORMAL_FLAT_LIMIT) {
        // No sliding across the normal (a straight drop): rub along the tyre's rolling
        // direction instead.
        float axle[3];
        body_vector_to_world(w->body, w->axle, axle);
        v3_cross(n, axle, d);
    }
    float dd = v3_dot(d, d);
    if (dd > 0.0f) {
        float len = std::sqrt(dd);
        contact.surface.mode |= dContactFDir1;
        contact.fdir1[0] = d[0] / len;
        contact.fdir1[1] = d[1] / len;
        contact.fdir1[2] = d[2] / len;
    }
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = p[i];
        contact.geom.normal[i] = n[i];
    }
    contact.geom.depth = depth;
    dJointID j = dJointCreateContact(g_ode_world, g_contact_group, &contact);
    dJointAttach(j, w->body, nullptr);
    dJointSetFeedback(j, &w->feedback);

    float vt[3];
    v3_add_scaled(vl, n, -v3_dot(vl, n), vt);
    float s = v3_length(vt);
    float pair[2];
    roll_resist_at(terrain, type, s, pair);
    float coef = pair[0] + (pair[1] - pair[0]) * m3;
    // Fades linearly to nothing below 1 ft/s, so a wheel at rest is not pushed about.
    float k = s > 1.0f ? -coef / s : -coef;
    dBodyAddForce(w->body, vt[0] * k, vt[1] * k, vt[2] * k);
    return 1;
}

int contact_sphere_above_ground(const Terrain* terrain, const float centre[3], float radius)
{
    Footprint f;
    if (!std::isfinite(radius) || !footprint(terrain, centre, radius, &f)) return 0;
    return above_footprint(terrain, f, centre, radius) ? 1 : 0;
}

int contact_ground_top(const Terrain* terrain, const float centre[3], float radius, float* top)
{
    Footprint f;
    if (!std::isfinite(radius) || !footprint(terrain, centre, radius, &f)) return 0;
    *top = footprint_top(terrain, f);
    return 1;
}

int collide_sphere_terrain(const Terrain* terrain, const float centre[3], float radius, float p[3], float n[3],
                           float* depth)
{
    Footprint f;
    if (!std::isfinite(radius) || !footprint(terrain, centre, radius, &f)) return 0;
    if (above_footprint(terrain, f, centre, radius)) return 0;
    GeomContact best{};
    for (int z = f.z0; z <= f.z1; z++) {
        for (int x = f.x0; x <= f.x1; x++) {
            float tri[2][3][3];
            contact_cell_triangles(terrain, x, z, tri);
            for (auto& t : tri) {
                if (beyond_reach(centre, radius, t)) continue;
                GeomContact gc;
                sphere_triangle_depth(centre, radius, t, &gc);
                if (gc.depth > best.depth) best = gc;
            }
        }
    }
    if (!(best.depth > 0.0f)) return 0;
    return deliver(best, p, n, depth);
}

static void ground_joint(dBodyID body, const float p[3], const float n[3], float depth, dContact* contact)
{
    float erp, cfm;
    contact_soft_params(2500.0f, 250.0f, &erp, &cfm);
    contact->surface.soft_erp = erp;
    contact->surface.soft_cfm = cfm;
    for (int i = 0; i < 3; i++) {
        contact->geom.pos[i] = p[i];
        contact->geom.normal[i] = n[i];
    }
    contact->geom.depth = depth;
    dJointID j = dJointCreateContact(g_ode_world, g_contact_group, contact);
    dJointAttach(j, body, nullptr);
}

int collide_sphere_ground_fdir(const Terrain* terrain, const float centre[3], float radius, float mu, float mu2,
                               const float axis[3], dBodyID body)
{
    float p[3], n[3], depth;
    if (!collide_sphere_terrain(terrain, centre, radius, p, n, &depth)) return 0;
    if (!body) return 1;
    dContact contact{};
    contact.surface.mode = CONTACT_SOFT_MODE;
    contact.surface.mu = mu;
    float d[3];
    v3_cross(n, axis, d);
    float dd = v3_dot(d, d);
    if (dd > 0.0f && std::isfinite(dd)) {
        float len = std::sqrt(dd);
        contact.surface.mode |= dContactMu2 | dContactFDir1;
        contact.surface.mu2 = mu2;
        contact.fdir1[0] = d[0] / len;
        contact.fdir1[1] = d[1] / len;
        contact.fdir1[2] = d[2] / len;
    }
    ground_joint(body, p, n, depth, &contact);
    return 1;
}

int collide_sphere_ground(const Terrain* terrain, const float centre[3], float radius, float mu, dBodyID body)
{
    float p[3], n[3], depth;
    if (!collide_sphere_terrain(terrain, centre, radius, p, n, &depth)) return 0;
    if (!body) return 1;
    dContact contact{};
    contact.surface.mode = CONTACT_SOFT_MODE;
    contact.surface.mu = mu;
    ground_joint(body, p, n, depth, &contact);
    return 1;
}
