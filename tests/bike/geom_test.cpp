// Contact geometry: spheres and wheel tori against single triangles, and the edge and
// corner distance checked against a brute-force search.
#include <gtest/gtest.h>
#include <cmath>
#include <random>
#include "bike/geom.h"

namespace {

constexpr float TOUCH = 0.00000095367431640625f;  // 2^-20

// Upward-wound triangles: T0 (0,0,0), T1 (0,0,2), T2 (2,0,0); edge 0 runs along x = 0,
// edge 1 is the diagonal x + z = 2, edge 2 runs along z = 0.
const float kTri[3][3] = {{0, 0, 0}, {0, 0, 2}, {2, 0, 0}};
// A large flat triangle around the origin.
const float kBig[3][3] = {{-10, 0, -10}, {-10, 0, 30}, {30, 0, -10}};

void expect_vec(const float* v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

bool finite_contact(const GeomContact& c)
{
    return std::isfinite(c.depth) && v3_finite(c.point) && v3_finite(c.normal);
}

TEST(CircleClosestPoint, NearestRimPointAndPointsOnTheAxis)
{
    struct Case {
        float axis[3];
        float q[3];
        float expect[3];
    } cases[] = {
        {{1, 0, 0}, {5, 0, 3}, {0, 0, 2}},   // axial part of q dropped, then onto the rim
        {{0, 0, 7}, {0, -1, 4}, {0, -2, 0}},  // axis of any length
        {{1, 0, 0}, {3, 0, 0}, {0, 2, 0}},    // on the axis: (0, R, 0) is the first across it
        {{0, 1, 0}, {0, 9, 0}, {2, 0, 0}},    // on the axis: (R, 0, 0)
        // At the centre: (R,0,0) less its part along (1,1,0) is (1,-1,0), scaled to R.
        {{1, 1, 0}, {0, 0, 0}, {std::sqrt(2.0f), -std::sqrt(2.0f), 0}},
    };
    const float o[3] = {0, 0, 0};
    for (auto& c : cases) {
        float out[3];
        circle_closest_point(o, c.axis, 2.0f, c.q, out);
        expect_vec(out, c.expect[0], c.expect[1], c.expect[2]);
    }
}

TEST(CircleClosestPoint, ZeroRadiusGivesTheCentre)
{
    const float o[3] = {1, 2, 3}, a[3] = {1, 0, 0}, q[3] = {1, 2, 3};
    float out[3];
    circle_closest_point(o, a, 0.0f, q, out);
    expect_vec(out, 1, 2, 3);
}

TEST(PlaneHelpers, DistanceAndLineIntersection)
{
    const float p0[3] = {0, 1, 0}, n[3] = {0, 5, 0}, q[3] = {3, -2, 1};
    EXPECT_FLOAT_EQ(plane_distance(p0, n, q), 3.0f);

    const float start[3] = {1, 4, 1}, down[3] = {0, -2, 0}, along[3] = {1, 0, 0};
    float x[3];
    EXPECT_EQ(line_plane_intersect(start, down, p0, n, x), 1);
    expect_vec(x, 1, 1, 1);
    EXPECT_EQ(line_plane_intersect(start, along, p0, n, x), 0);  // parallel: the start point
    expect_vec(x, 1, 4, 1);
}

TEST(SphereTriangle, FaceEdgeAndCornerCases)
{
    struct Case {
        const char* what;
        float o[3];
        float depth;
        float normal[3];  // expected direction (normalised here)
    } cases[] = {
        {"resting on the face", {0.5f, 1.0f, 0.5f}, 0.0f, {0, 1, 0}},
        {"sunk 0.25 into the face", {0.5f, 0.75f, 0.5f}, 0.25f, {0, 1, 0}},
        // Outside the diagonal but inside edge 0's extent: edge 0 is measured, though
        // the diagonal is nearer.
        {"first edge in order wins", {1.5f, 0.2f, 1.5f}, 1.0f - std::sqrt(2.29f), {1.5f, 0.2f, 0}},
        {"beyond corner T2", {2.5f, 0.3f, -0.5f}, 1.0f - std::sqrt(0.59f), {0.5f, 0.3f, -0.5f}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        GeomContact gc;
        sphere_triangle_depth(c.o, 1.0f, kTri, &gc);
        EXPECT_NEAR(gc.depth, c.depth, 1e-5f);
        float len = v3_length(c.normal);
        expect_vec(gc.normal, c.normal[0] / len, c.normal[1] / len, c.normal[2] / len);
        // The point lies on the sphere, opposite the normal.
        float p[3];
        v3_add_scaled(c.o, gc.normal, -1.0f, p);
        expect_vec(gc.point, p[0], p[1], p[2]);
    }
}

TEST(SphereTriangle, CentreFarBelowTheFaceIsPushedUp)
{
    GeomContact gc;
    const float under[3] = {0.5f, -3.0f, 0.5f};
    sphere_triangle_depth(under, 1.0f, kTri, &gc);
    EXPECT_FLOAT_EQ(gc.depth, 4.0f);  // r minus the signed height, larger than 2r
    expect_vec(gc.normal, 0, 1, 0);
    ASSERT_TRUE(finite_contact(gc));
    expect_vec(gc.point, 0.5f, -4.0f, 0.5f);

    // Below the face's plane but beside the triangle: not this triangle's business.
    const float beside[3] = {3.0f, -3.0f, 0.5f};
    sphere_triangle_depth(beside, 1.0f, kTri, &gc);
    EXPECT_LE(gc.depth, 0.0f);
}

TEST(SphereTriangle, DegenerateTriangleGivesNoContact)
{
    const float flat[3][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
    const float o[3] = {1, 0.1f, 0};
    GeomContact gc;
    sphere_triangle_depth(o, 1.0f, flat, &gc);
    EXPECT_EQ(gc.depth, 0.0f);
    EXPECT_TRUE(finite_contact(gc));
}

struct TorusCase {
    const char* what;
    float o[3];
    float axis[3];
    const float (*tri)[3];
    float quick_depth;  // the quick test's depth
    float full_depth;   // NAN: the full test agrees with the quick one
    float normal[3];    // expected unit normal of the quick test (ignored when quick_depth is 0)
};

constexpr float R = 0.8333f, r = 0.3333f;

TEST(TorusTriangle, TheThreeCases)
{
    // The ridge: edge 0 of this triangle runs across the wheel's plane inside the disc,
    // while the foot below the centre lies outside the face.
    static const float ridge[3][3] = {{1, 0, 0.5f}, {-1, 0, 0.5f}, {0, 0, 2}};
    const TorusCase cases[] = {
        {"rim above, tyre 0.05 in", {0, R + r - 0.05f, 0}, {1, 0, 0}, kBig, 0.05f, NAN, {0, 1, 0}},
        {"rim above the plane, clear", {0, R + r + 0.5f, 0}, {1, 0, 0}, kBig, -0.5f, NAN, {0, 1, 0}},
        {"upright, rim 0.1 below", {0, R - 0.1f, 0}, {1, 0, 0}, kBig, 0.1f + r, NAN, {0, 1, 0}},
        {"rim wholly below, in the prism", {0, -2, 0}, {1, 0, 0}, kBig, 2 * R, NAN, {0, 1, 0}},
        {"ridge through the disc", {0, 0.5f, 0}, {1, 0, 0}, ridge, r - TOUCH, NAN, {0, std::sqrt(0.5f), -std::sqrt(0.5f)}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        GeomContact q, f;
        torus_triangle_depth_quick(c.o, c.axis, R, r, c.tri, &q);
        torus_triangle_depth(c.o, c.axis, R, r, c.tri, &f);
        EXPECT_NEAR(q.depth, c.quick_depth, 1e-5f);
        EXPECT_NEAR(f.depth, std::isnan(c.full_depth) ? c.quick_depth : c.full_depth, 1e-5f);
        expect_vec(q.normal, c.normal[0], c.normal[1], c.normal[2]);
        EXPECT_TRUE(finite_contact(q));
        EXPECT_TRUE(finite_contact(f));
    }
}

TEST(TorusTriangle, ContactPointOnTheTyreBelowTheRim)
{
    const float o[3] = {0.5f, R + r - 0.05f, 0.25f}, a[3] = {1, 0, 0};
    GeomContact gc;
    torus_triangle_depth(o, a, R, r, kBig, &gc);
    expect_vec(gc.point, 0.5f, -0.05f, 0.25f);
}

TEST(TorusTriangle, FallbackCasesFindTheEdges)
{
    // The wheel beside the triangle (its low rim point outside an edge), tyre over the
    // edge x = 0: the quick test says nothing, the full one measures the edge.
    const float o[3] = {-0.2f, R + 0.1f, 1.0f}, a[3] = {0, 0, 1};
    GeomContact q, f;
    torus_triangle_depth_quick(o, a, R, r, kTri, &q);
    torus_triangle_depth(o, a, R, r, kTri, &f);
    EXPECT_EQ(q.depth, 0.0f);
    EXPECT_GT(f.depth, 0.0f);
    EXPECT_LT(f.depth, r);
    EXPECT_TRUE(finite_contact(f));

    // Wholly below and outside the prism: the quick test gives 0, the full test's
    // fallback a finite (here negative) depth.
    const float deep[3] = {5, -3, 5};
    torus_triangle_depth_quick(deep, a, R, r, kTri, &q);
    torus_triangle_depth(deep, a, R, r, kTri, &f);
    EXPECT_EQ(q.depth, 0.0f);
    EXPECT_LT(f.depth, 0.0f);
    EXPECT_TRUE(finite_contact(f));
}

TEST(TorusTriangle, WheelLyingFlatHasDefinedResults)
{
    const float up[3] = {0, 1, 0};
    struct Case {
        float y;
        float depth;
    } cases[] = {
        {0.2f, r - 0.2f},  // tube 0.1333 into the face
        {1.0f, r - 1.0f},  // clear of it
        {-0.2f, 2 * R},    // rim below the face: pushed up as a buried wheel
    };
    for (auto& c : cases) {
        const float o[3] = {0.1f, c.y, 0.2f};
        GeomContact q, f;
        torus_triangle_depth_quick(o, up, R, r, kBig, &q);
        torus_triangle_depth(o, up, R, r, kBig, &f);
        EXPECT_NEAR(q.depth, c.depth, 1e-5f);
        EXPECT_NEAR(f.depth, c.depth, 1e-5f);
        EXPECT_TRUE(finite_contact(q));
        EXPECT_TRUE(finite_contact(f));
        if (q.depth > 0) expect_vec(q.normal, 0, 1, 0);
    }
}

// ---- torus_edge_distance against a brute-force search ----

struct D3 {
    double x, y, z;
};
D3 d3(const float* v) { return {v[0], v[1], v[2]}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 sub(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 add(D3 a, D3 b, double k) { return {a.x + b.x * k, a.y + b.y * k, a.z + b.z * k}; }

// Distance from p to the circle (o, a, R), in double precision.
double rim_distance(D3 o, D3 a, double rr, D3 p)
{
    D3 d = sub(p, o);
    double axial = dot(d, a) / std::sqrt(dot(a, a));
    double radial = std::sqrt(std::max(0.0, dot(d, d) - axial * axial));
    return std::hypot(radial - rr, axial);
}

double disc_distance(D3 o, D3 a, double rr, D3 p)
{
    D3 d = sub(p, o);
    double axial = dot(d, a) / std::sqrt(dot(a, a));
    double radial = std::sqrt(std::max(0.0, dot(d, d) - axial * axial));
    return std::hypot(std::max(0.0, radial - rr), axial);
}

// The smallest distance from the three edges to the rim and from the corners to the disc.
double brute_distance(D3 o, D3 a, double rr, const float t[3][3])
{
    double best = 1e30;
    for (int i = 0; i < 3; i++) {
        D3 p0 = d3(t[i]), e = sub(d3(t[(i + 1) % 3]), p0);
        const int steps = 2000;
        int best_k = 0;
        double edge_best = 1e30;
        for (int k = 0; k <= steps; k++) {
            double d = rim_distance(o, a, rr, add(p0, e, double(k) / steps));
            if (d < edge_best) {
                edge_best = d;
                best_k = k;
            }
        }
        // Refine around the best sample by ternary search.
        double lo = std::max(0.0, (best_k - 1.0) / steps), hi = std::min(1.0, (best_k + 1.0) / steps);
        for (int it = 0; it < 60; it++) {
            double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            if (rim_distance(o, a, rr, add(p0, e, m1)) < rim_distance(o, a, rr, add(p0, e, m2))) hi = m2;
            else lo = m1;
        }
        best = std::min({best, edge_best, rim_distance(o, a, rr, add(p0, e, (lo + hi) / 2))});
        best = std::min(best, disc_distance(o, a, rr, p0));
    }
    return best;
}

// The triangle's unnormalised normal, as the terrain code hands it to the edge test.
void face_normal(const float t[3][3], float n[3])
{
    float e1[3], e2[3];
    v3_sub(t[1], t[0], e1);
    v3_sub(t[2], t[0], e2);
    v3_cross(e1, e2, n);
}

TEST(TorusEdgeDistance, MatchesBruteForceOnRandomEdges)
{
    std::mt19937 rng(20261218);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    const int trials = 4000;
    int close = 0;
    double worst = 0;
    for (int n = 0; n < trials; n++) {
        float o[3] = {0, 0, 0};
        float a[3] = {u(rng), u(rng), u(rng)};
        if (v3_dot(a, a) < 0.01f) a[0] = 1.0f;
        float big_r = 0.5f + 0.5f * (u(rng) + 1.0f);
        float t[3][3];
        for (auto& v : t) v3_set(v, 1.8f * u(rng), 1.8f * u(rng), 1.8f * u(rng));
        float nrm[3];
        face_normal(t, nrm);
        if (v3_dot(nrm, nrm) < 1e-3f) continue;
        GeomContact c{};  // depth is the caller's to set
        float d = torus_edge_distance(o, a, big_r, 0.3f, t, nrm, &c);
        ASSERT_TRUE(std::isfinite(d));
        ASSERT_TRUE(finite_contact(c));
        double want = brute_distance(d3(o), d3(a), big_r, t);
        // It measures a real point, so it never claims to be nearer than the truth.
        ASSERT_GE(d, want - 1e-4) << "trial " << n;
        double err = d - want;
        worst = std::max(worst, err);
        if (err < 1e-3) close++;
    }
    // Four Newton steps from two starts find the nearest point of nearly every edge; the
    // misses are edges that nearly touch the rim (a near double root converges slowly)
    // and stay within a few hundredths.
    EXPECT_GE(close, trials * 93 / 100);
    EXPECT_LT(worst, 0.1);
}

TEST(TorusEdgeDistance, EdgeCuttingTheRimPushesAcrossTheEdge)
{
    // An edge crossing the rim of an upright wheel at its lowest point, slanting up.
    const float o[3] = {0, 1, 0}, a[3] = {1, 0, 0};
    const float t[3][3] = {{-1, -1, 0}, {1, 1, 0}, {0, 0, 5}};
    float n[3];
    face_normal(t, n);
    GeomContact c{};
    float d = torus_edge_distance(o, a, 1.0f, 0.3f, t, n, &c);
    EXPECT_NEAR(d, 0.0f, 1e-6f);
    // Across the edge within the wheel's plane, normalised, the point on the tyre.
    expect_vec(c.normal, std::sqrt(0.5f), -std::sqrt(0.5f), 0);
    expect_vec(c.point, -0.3f * std::sqrt(0.5f), 0.3f * std::sqrt(0.5f), 0);
}

TEST(TorusEdgeDistance, NearEdgeGivesTheGapTowardsTheRim)
{
    // An edge along the axis 0.1 below the lowest rim point: the gap and the vector
    // from the edge point up to the rim.
    const float o[3] = {0, 1, 0}, a[3] = {1, 0, 0};
    const float t[3][3] = {{-1, -0.1f, 0}, {1, -0.1f, 0}, {0, -0.1f, 5}};
    float n[3];
    face_normal(t, n);
    GeomContact c{};
    float d = torus_edge_distance(o, a, 1.0f, 0.3f, t, n, &c);
    EXPECT_NEAR(d, 0.1f, 1e-3f);
    EXPECT_NEAR(c.point[1], -0.1f, 1e-6f);
    EXPECT_NEAR(c.normal[1], d, 1e-3f);  // not normalised: the callers do that
}

TEST(TorusEdgeDistance, FlatQuarticKeepsTheStartPoints)
{
    // An edge along the axis itself: G is zero everywhere, its slope below 2^-30, so
    // Newton never moves and the starts t0 -+ 0.001 R (no spread within the wheel's
    // plane) are measured: 0.004 either side of the centre on an edge 4 long.
    const float o[3] = {0, 0, 0}, a[3] = {1, 0, 0};
    const float t[3][3] = {{-2, 0, 0}, {2, 0, 0}, {0, 0, 10}};
    float n[3];
    face_normal(t, n);
    GeomContact c{};
    float d = torus_edge_distance(o, a, 1.0f, 0.3f, t, n, &c);
    EXPECT_NEAR(d, std::sqrt(1.0f + 0.004f * 0.004f), 1e-6f);
    EXPECT_NEAR(std::fabs(c.point[0]), 0.004f, 1e-5f);
    EXPECT_EQ(c.point[1], 0.0f);
    EXPECT_EQ(c.point[2], 0.0f);
}

TEST(TorusEdgeDistance, CornerNearestPushesAlongTheAxis)
{
    // Only a corner reaches near the wheel, beside its plane: the normal is the axis,
    // pointing from the corner's side through the wheel.
    const float o[3] = {0, 0, 0}, a[3] = {1, 0, 0};
    const float t[3][3] = {{0.3f, 0.5f, 0}, {3, 0.5f, 3}, {3, 0.5f, -3}};
    float n[3];
    face_normal(t, n);
    GeomContact c{};
    float d = torus_edge_distance(o, a, 1.0f, 0.4f, t, n, &c);
    EXPECT_NEAR(d, 0.3f, 1e-5f);  // over the disc: its distance is the axial offset
    expect_vec(c.normal, -1, 0, 0);
    expect_vec(c.point, 0.3f, 0.5f, 0);
}

}  // namespace
