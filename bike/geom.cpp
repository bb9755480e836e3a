// The contact-geometry kernel: sphere and torus against one terrain triangle, and the
// edge-and-corner distance that backs up the torus test.
#include "bike/geom.h"

// 2^-20: the depth margin of an edge that cuts through the disc, and the distance under
// which an edge counts as touching the rim.
static constexpr float GEOM_TOUCH = 0.00000095367431640625f;
static constexpr float NEWTON_MIN_SLOPE = 9.313226e-10f;  // 2^-30

static void contact_none(const float o[3], GeomContact* c)
{
    c->depth = 0.0f;
    v3_copy(o, c->point);
    v3_set(c->normal, 0.0f, 1.0f, 0.0f);
}

// Removes the part of d along a (a of any length; a zero axis leaves d unchanged).
static void remove_axial(float d[3], const float a[3])
{
    float aa = v3_dot(a, a);
    if (aa > 0.0f) v3_add_scaled(d, a, -(v3_dot(d, a) / aa), d);
}

static void normalise_or_up(float v[3])
{
    float len = v3_length(v);
    if (len > 0.0f && std::isfinite(len)) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    } else {
        v3_set(v, 0.0f, 1.0f, 0.0f);
    }
}

void circle_closest_point(const float o[3], const float a[3], float r, const float q[3], float out[3])
{
    float d[3];
    v3_sub(q, o, d);
    remove_axial(d, a);
    float limit = r * 1e-6f;
    if (v3_dot(d, d) < limit) {
        // On the axis every rim point is equally near: take the first of the corner
        // directions that has a part across the axis.
        for (int k = 1; k < 8; k++) {
            float v[3] = {(k & 1) ? r : 0.0f, (k & 2) ? r : 0.0f, (k & 4) ? r : 0.0f};
            remove_axial(v, a);
            if (v3_dot(v, v) >= limit) {
                v3_copy(v, d);
                break;
            }
        }
    }
    float len = v3_length(d);
    if (!(len > 0.0f)) {
        v3_copy(o, out);  // a zero radius or zero axis: the circle is its centre
        return;
    }
    v3_add_scaled(o, d, r / len, out);
}

float plane_distance(const float p0[3], const float n[3], const float q[3])
{
    float d[3];
    v3_sub(q, p0, d);
    return std::fabs(v3_dot(d, n)) / v3_length(n);
}

int line_plane_intersect(const float p0[3], const float d[3], const float q0[3], const float n[3], float out[3])
{
    float k = v3_dot(d, n);
    if (k == 0.0f) {
        v3_copy(p0, out);
        return 0;
    }
    float e[3];
    v3_sub(q0, p0, e);
    v3_add_scaled(p0, d, v3_dot(e, n) / k, out);
    return 1;
}

// The triangle's edges e[i] = T(i+1) - T(i) and outward edge normals m[i] = e[i] x n.
static void triangle_edges(const float t[3][3], const float n[3], float e[3][3], float m[3][3])
{
    for (int i = 0; i < 3; i++) {
        v3_sub(t[(i + 1) % 3], t[i], e[i]);
        v3_cross(e[i], n, m[i]);
    }
}

static void triangle_normal(const float t[3][3], float n[3])
{
    float e1[3], e2[3];
    v3_sub(t[1], t[0], e1);
    v3_sub(t[2], t[0], e2);
    v3_cross(e1, e2, n);
}

static bool outside_edge(const float x[3], const float ti[3], const float mi[3])
{
    float d[3];
    v3_sub(x, ti, d);
    return v3_dot(d, mi) > 0.0f;
}

// Whether x lies outside any edge of the triangle's vertical prism; the vertical
// edge normals are e x (0, 1, 0) = (-e.z, 0, e.x).
static bool outside_prism(const float x[3], const float t[3][3], const float e[3][3])
{
    for (int i = 0; i < 3; i++) {
        float m[3] = {-e[i][2], 0.0f, e[i][0]};
        if (outside_edge(x, t[i], m)) return true;
    }
    return false;
}

void sphere_triangle_depth(const float o[3], float r, const float t[3][3], GeomContact* c)
{
    contact_none(o, c);
    float n[3], e[3][3], m[3][3];
    triangle_normal(t, n);
    float nn = v3_dot(n, n);
    if (!(nn > 0.0f)) return;
    triangle_edges(t, n, e, m);
    bool outside = false;
    for (int i = 0; i < 3 && !outside; i++) outside = outside_edge(o, t[i], m[i]);

    if (outside) {
        // The first edge whose extent covers the centre is measured, even when another
        // edge is nearer.
        float d[3];
        bool found = false;
        for (int j = 0; j < 3; j++) {
            float q[3];
            v3_sub(o, t[j], q);
            float s = v3_dot(q, e[j]) / v3_dot(e[j], e[j]);
            if (s >= 0.0f && s <= 1.0f) {
                v3_add_scaled(q, e[j], -s, d);
                found = true;
                break;
            }
        }
        if (!found) {
            int best = 0;
            float best_d2 = 0.0f;
            for (int k = 0; k < 3; k++) {
                float q[3];
                v3_sub(o, t[k], q);
                float d2 = v3_dot(q, q);
                if (k == 0 || d2 < best_d2) {
                    best = k;
                    best_d2 = d2;
                }
            }
            v3_sub(o, t[best], d);
        }
        float len = v3_length(d);
        if (len > 0.0f) {
            v3_set(c->normal, d[0] / len, d[1] / len, d[2] / len);
        } else {
            // The centre on the edge itself: push along the face.
            float inv = 1.0f / std::sqrt(nn);
            v3_set(c->normal, n[0] * inv, n[1] * inv, n[2] * inv);
        }
        v3_add_scaled(o, c->normal, -r, c->point);
        c->depth = r - len;
        return;
    }

    float inv = 1.0f / std::sqrt(nn);
    float nh[3] = {n[0] * inv, n[1] * inv, n[2] * inv};
    float q[3];
    v3_sub(o, t[0], q);
    float depth = r - v3_dot(nh, q);
    if (depth <= 2.0f * r) {
        v3_copy(nh, c->normal);
        v3_add_scaled(o, nh, -r, c->point);
        c->depth = depth;
        return;
    }
    // The centre is more than r below the face: a contact only straight under the
    // face, pushed up, as the torus test's buried case.
    if (outside_prism(o, t, e)) return;
    v3_set(c->normal, 0.0f, 1.0f, 0.0f);
    v3_set(c->point, o[0], o[1] - r, o[2]);
    c->depth = depth;
}

// A unit direction in the wheel's plane: the first corner direction with a part
// across the axis, for a wheel lying flat on the face where no lowest rim point exists.
static void any_perpendicular(const float a[3], float out[3])
{
    for (int k = 1; k < 8; k++) {
        float v[3] = {(k & 1) ? 1.0f : 0.0f, (k & 2) ? 1.0f : 0.0f, (k & 4) ? 1.0f : 0.0f};
        remove_axial(v, a);
        if (v3_dot(v, v) >= 1e-6f) {
            v3_copy(v, out);
            normalise_or_up(out);
            return;
        }
    }
    v3_set(out, 1.0f, 0.0f, 0.0f);
}

// The three cases of the torus test; fallback chooses whether the exits without a
// contact ask torus_edge_distance. 1 at those exits (taken or not).
static int torus_depth(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                       GeomContact* c, bool fallback)
{
    contact_none(o, c);
    float n[3];
    triangle_normal(t, n);
    float nn = v3_dot(n, n);
    if (!(nn > 0.0f)) return 0;

    float u[3], w[3];
    v3_cross(n, a, u);
    v3_cross(u, a, w);
    if (v3_dot(w, n) > 0.0f) v3_set(w, -w[0], -w[1], -w[2]);
    float ww = v3_dot(w, w);
    float aa = v3_dot(a, a);
    float wh[3];
    // |w| = |n| |a|^2 sin(angle): below a sine of 1e-6 the wheel lies flat and every rim
    // point is equally low, so any direction in its plane serves.
    if (ww > 1e-12f * nn * aa * aa && ww > 0.0f) {
        float inv = 1.0f / std::sqrt(ww);
        v3_set(wh, w[0] * inv, w[1] * inv, w[2] * inv);
    } else {
        any_perpendicular(a, wh);
        v3_copy(wh, w);
    }
    float pl[3], ph[3];
    v3_add_scaled(o, wh, big_r, pl);
    v3_add_scaled(o, wh, -big_r, ph);

    float e[3][3], m[3][3];
    triangle_edges(t, n, e, m);
    float inv_n = 1.0f / std::sqrt(nn);
    float nh[3] = {n[0] * inv_n, n[1] * inv_n, n[2] * inv_n};
    float q[3];
    v3_sub(pl, t[0], q);
    float low = v3_dot(q, n);

    if (low > 0.0f) {
        // Case I: the whole rim above the face's plane.
        for (int i = 0; i < 3; i++) {
            if (outside_edge(pl, t[i], m[i])) {
                if (fallback) c->depth = r - torus_edge_distance(o, a, big_r, r, t, n, c);
                return 1;
            }
        }
        float pp[3], rim[3];
        v3_add_scaled(pl, n, -(low / nn), pp);
        v3_copy(nh, c->normal);
        circle_closest_point(o, a, big_r, pp, rim);
        v3_add_scaled(rim, nh, -r, c->point);
        float gap[3];
        v3_sub(pp, pl, gap);
        c->depth = r - v3_length(gap);
        return 0;
    }

    float qh[3];
    v3_sub(ph, t[0], qh);
    if (v3_dot(qh, n) > 0.0f) {
        // Case II: the rim straddles the plane.
        float x[3];
        line_plane_intersect(o, w, t[0], n, x);
        bool inside = true;
        for (int i = 0; i < 3 && inside; i++) inside = !outside_edge(x, t[i], m[i]);
        if (inside) {
            float rim[3];
            v3_copy(nh, c->normal);
            circle_closest_point(o, a, big_r, pl, rim);
            v3_add_scaled(rim, nh, -r, c->point);
            c->depth = plane_distance(t[0], n, pl) + r;
            return 0;
        }
        bool side[3];
        for (int k = 0; k < 3; k++) {
            float d[3];
            v3_sub(t[k], o, d);
            side[k] = v3_dot(d, a) <= 0.0f;
        }
        for (int j = 0; j < 3; j++) {
            if (!outside_edge(x, t[j], m[j]) || side[j] == side[(j + 1) % 3]) continue;
            float y[3], oy[3];
            line_plane_intersect(t[j], e[j], o, a, y);
            v3_sub(y, o, oy);
            if (!(v3_dot(oy, oy) < big_r * big_r)) continue;
            // The edge passes through the disc: a sharp ridge under the wheel.
            float v[3], nrm[3], rim[3];
            v3_cross(oy, a, v);
            if (v3_dot(v, n) < 0.0f) v3_set(v, -v[0], -v[1], -v[2]);
            v3_cross(e[j], v, nrm);
            float len = v3_length(nrm);
            if (len > 0.0f) v3_set(c->normal, nrm[0] / len, nrm[1] / len, nrm[2] / len);
            else v3_copy(nh, c->normal);
            circle_closest_point(o, a, big_r, y, rim);
            v3_add_scaled(rim, c->normal, -r, c->point);
            c->depth = r - GEOM_TOUCH;
            return 0;
        }
        if (fallback) c->depth = r - torus_edge_distance(o, a, big_r, r, t, n, c);
        return 1;
    }

    // Case III: the whole rim below the plane; only a wheel inside the face's vertical
    // prism counts, and it is pushed straight up by twice the rim radius.
    if (outside_prism(o, t, e)) {
        if (fallback) c->depth = r - torus_edge_distance(o, a, big_r, r, t, n, c);
        return 1;
    }
    v3_copy(pl, c->point);
    v3_set(c->normal, 0.0f, 1.0f, 0.0f);
    c->depth = 2.0f * big_r;
    return 0;
}

void torus_triangle_depth(const float o[3], const float a[3], float big_r, float r, const float t[3][3], GeomContact* c)
{
    torus_depth(o, a, big_r, r, t, c, true);
}

int torus_triangle_depth_quick(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                               GeomContact* c)
{
    return torus_depth(o, a, big_r, r, t, c, false);
}

void torus_triangle_depth_edges(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                                GeomContact* c)
{
    contact_none(o, c);
    float n[3];
    triangle_normal(t, n);
    c->depth = r - torus_edge_distance(o, a, big_r, r, t, n, c);
}

static float point_rim_distance(const float o[3], const float a[3], float big_r, const float p[3])
{
    float q[3], d[3];
    circle_closest_point(o, a, big_r, p, q);
    v3_sub(p, q, d);
    return v3_length(d);
}

static float quartic(const float g[5], float t) { return (((g[4] * t + g[3]) * t + g[2]) * t + g[1]) * t + g[0]; }
static float quartic_slope(const float g[5], float t) { return ((4.0f * g[4] * t + 3.0f * g[3]) * t + 2.0f * g[2]) * t + g[1]; }

// Newton on G from one start: at most four accepted steps, none that makes |G| grow
// (a step to a non-finite value counts as growing).
static float newton(const float g[5], float t)
{
    float gt = quartic(g, t);
    for (int accepted = 0; accepted < 4;) {
        float slope = quartic_slope(g, t);
        if (!(std::fabs(slope) >= NEWTON_MIN_SLOPE)) break;
        float next = t - gt / slope;
        float gn = quartic(g, next);
        if (!(std::fabs(gn) <= std::fabs(gt))) break;
        t = next;
        gt = gn;
        accepted++;
    }
    return t;
}

static float clamp01(float t) { return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t); }

float torus_edge_distance(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                          const float n[3], GeomContact* c)
{
    float aa = v3_dot(a, a);
    float ia = aa > 0.0f ? 1.0f / aa : 0.0f;
    float r2 = big_r * big_r;
    float dist[6];
    float edge_point[3][3];
    float edge[3][3];

    for (int i = 0; i < 3; i++) {
        float* e = edge[i];
        v3_sub(t[(i + 1) % 3], t[i], e);
        float b[3];  // from the centre to the edge's start: q(t) = b + t e
        v3_sub(t[i], o, b);
        float ee = v3_dot(e, e);
        float alpha0 = v3_dot(b, e);  // q.e = alpha0 + alpha1 t
        float alpha1 = ee;
        float beta0 = v3_dot(b, a);  // q.A = beta0 + beta1 t
        float beta1 = v3_dot(e, a);
        float bb = v3_dot(b, b);
        // G(t) = R^2 (p0 + p1 t)^2 - (q.e)^2 (c0 + c1 t + c2 t^2): the stationarity of the
        // distance between the line point and the rim, squared to be polynomial.
        float p0 = alpha0 - beta0 * beta1 * ia;
        float p1 = alpha1 - beta1 * beta1 * ia;
        float c0 = bb - ia * beta0 * beta0;
        float c1 = 2.0f * alpha0 - 2.0f * ia * beta0 * beta1;
        float c2 = ee - ia * beta1 * beta1;
        float g[5];
        g[0] = r2 * p0 * p0 - alpha0 * alpha0 * c0;
        g[1] = 2.0f * r2 * p0 * p1 - (alpha0 * alpha0 * c1 + 2.0f * alpha0 * alpha1 * c0);
        g[2] = r2 * p1 * p1 - (alpha0 * alpha0 * c2 + 2.0f * alpha0 * alpha1 * c1 + alpha1 * alpha1 * c0);
        g[3] = -(2.0f * alpha0 * alpha1 * c2 + alpha1 * alpha1 * c1);
        g[4] = -(alpha1 * alpha1 * c2);

        float t0 = ee > 0.0f ? -alpha0 / ee : 0.0f;
        float ea[3], h[3];
        v3_cross(e, a, ea);
        v3_cross(ea, a, h);
        float hh = v3_dot(h, h);
        float spread = 0.001f * big_r;
        if (hh >= big_r * 1e-6f && ee > 0.0f) spread = std::fabs(big_r * v3_dot(h, e) / std::sqrt(hh)) / ee;

        float best_t = 0.0f, best_d = 0.0f;
        for (int s = 0; s < 2; s++) {
            float ts = clamp01(newton(g, s == 0 ? t0 - spread : t0 + spread));
            float p[3];
            v3_add_scaled(t[i], e, ts, p);
            float d = point_rim_distance(o, a, big_r, p);
            if (s == 0 || d < best_d) {
                best_t = ts;
                best_d = d;
            }
        }
        v3_add_scaled(t[i], e, best_t, edge_point[i]);
        dist[i] = best_d;
    }

    for (int k = 0; k < 3; k++) {
        // Distance to the disc, not to the circle: a corner over the filled wheel.
        float p[3];
        v3_sub(t[k], o, p);
        remove_axial(p, a);
        float pp = v3_dot(p, p);
        if (pp > r2) {
            float s = big_r / std::sqrt(pp);
            v3_set(p, p[0] * s, p[1] * s, p[2] * s);
        }
        float x[3], d[3];
        v3_add_scaled(o, p, 1.0f, x);
        v3_sub(x, t[k], d);
        dist[3 + k] = v3_length(d);
    }

    int best = 0;
    for (int k = 1; k < 6; k++) {
        if (dist[k] < dist[best]) best = k;
    }

    if (best < 3) {
        const float* p = edge_point[best];
        float q[3];
        circle_closest_point(o, a, big_r, p, q);
        if (dist[best] > GEOM_TOUCH) {
            v3_copy(p, c->point);
            v3_sub(q, p, c->normal);  // towards the rim, not normalised
            return dist[best];
        }
        // The edge touches or cuts the rim: push across the edge, within the face.
        float oq[3], w[3], nrm[3];
        v3_sub(q, o, oq);
        v3_cross(oq, a, w);
        if (v3_dot(w, n) < 0.0f) v3_set(w, -w[0], -w[1], -w[2]);
        v3_cross(edge[best], w, nrm);
        if (v3_dot(nrm, nrm) < GEOM_TOUCH) v3_copy(n, nrm);
        normalise_or_up(nrm);
        v3_copy(nrm, c->normal);
        v3_add_scaled(q, nrm, -r, c->point);
        return dist[best];
    }

    int k = best - 3;
    float d[3];
    v3_copy(t[k], c->point);
    v3_sub(c->point, o, d);
    float s = v3_dot(d, a) > 0.0f ? -1.0f : 1.0f;
    v3_set(c->normal, a[0] * s, a[1] * s, a[2] * s);
    return dist[best];
}
