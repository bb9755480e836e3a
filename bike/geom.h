// The contact-geometry kernel: how deep a sphere or a wheel torus sits in one terrain
// triangle, and how close a triangle's edges and corners come to a wheel's rim.
// Pure functions of their arguments, single precision, nothing allocated.
#pragma once
#include <cmath>

// Three-float vector arithmetic shared by the contact code.
inline float v3_dot(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void v3_sub(const float a[3], const float b[3], float out[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}
inline void v3_cross(const float a[3], const float b[3], float out[3])
{
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline void v3_add(const float a[3], const float b[3], float out[3])
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}
// out = a + b * k
inline void v3_add_scaled(const float a[3], const float b[3], float k, float out[3])
{
    out[0] = a[0] + b[0] * k;
    out[1] = a[1] + b[1] * k;
    out[2] = a[2] + b[2] * k;
}
inline void v3_set(float out[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}
inline void v3_copy(const float a[3], float out[3]) { v3_set(out, a[0], a[1], a[2]); }
inline float v3_length(const float a[3]) { return std::sqrt(v3_dot(a, a)); }
inline bool v3_finite(const float a[3]) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// depth > 0 is penetration; normal is the direction to push the wheel or sphere out,
// point lies on its surface.
struct GeomContact {
    float depth;
    float point[3];
    float normal[3];
};

// The point of the circle (centre o, axis a of any length, radius r) nearest to q.
void circle_closest_point(const float o[3], const float a[3], float r, const float q[3], float out[3]);
// Distance of q from the plane through p0 with normal n (n need not be unit).
float plane_distance(const float p0[3], const float n[3], const float q[3]);
// Where the line p0 + t d meets the plane through q0 with normal n; 0 (out = p0)
// when the line is parallel to the plane.
int line_plane_intersect(const float p0[3], const float d[3], const float q0[3], const float n[3], float out[3]);

// t[0..2] are the triangle's vertices in the terrain's winding (its normal points up).
void sphere_triangle_depth(const float o[3], float r, const float t[3][3], GeomContact* c);
// The torus (rim o, axis a, rim radius big_r, tube radius r) against a triangle, with
// the edge-and-corner fallback.
void torus_triangle_depth(const float o[3], const float a[3], float big_r, float r, const float t[3][3], GeomContact* c);
// The same without the fallback: those cases give depth 0 and return 1, where the full
// test's result is torus_triangle_depth_edges's (elsewhere it is this one's).
int torus_triangle_depth_quick(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                               GeomContact* c);
// The full test's result where the quick one returns 1: the edge-and-corner fallback.
void torus_triangle_depth_edges(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                                GeomContact* c);
// Smallest distance between the triangle's edges and corners and the rim; n is the
// triangle's unnormalised normal. Returns the distance; point and normal in c.
float torus_edge_distance(const float o[3], const float a[3], float big_r, float r, const float t[3][3],
                          const float n[3], GeomContact* c);
