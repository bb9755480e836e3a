// Wheel and sphere contacts with the terrain: the deepest torus or sphere contact under
// a wheel or sphere becomes one soft ODE contact joint in g_contact_group.
#pragma once
#include <ode/ode.h>

struct Terrain;

// The contact state of one wheel. The first four fields are set when the bike is made;
// the contact code rewrites point..depth every tick and hands feedback to the joint.
// A shape contact (ContactReport) may be copied over point..feedback.
struct WheelContact {
    dBodyID body;
    float axle[3];       // axle direction in the wheel body's own coordinates
    float major_radius;  // R: rim radius of the torus
    float minor_radius;  // r: tyre tube radius
    float point[3];      // world contact point of this tick's contact
    float velocity[3];   // velocity of the wheel body at point
    float normal[3];     // unit, never pointing down
    float depth;         // 0 = no contact this tick
    dJointFeedback feedback;
};

// Surface mode of every soft contact with the ground or between shapes.
constexpr int CONTACT_SOFT_MODE = dContactApprox1 | dContactSoftERP | dContactSoftCFM;

// Stiffness kp and damping kd as ODE's soft_erp and soft_cfm for one tick h, in single
// precision.
void contact_soft_params(float kp, float kd, float* soft_erp, float* soft_cfm);

// The upward normal rule: a terrain contact normal never points down. Normalises n.
void contact_upward_normal(float n[3]);

// The two ground triangles of grid cell (x, z) on the checkerboard split, both wound
// upward; heights outside the field continue flat from the border.
void contact_cell_triangles(const Terrain* terrain, int x, int z, float tri[2][3][3]);

// The tile type under world point p (tile indexes clamped to the map, truncated).
int contact_ground_type(const Terrain* terrain, const float p[3]);

// The deepest torus contact of the wheel with the terrain; 1 and the contact, or 0.
int collide_wheel_terrain(const Terrain* terrain, const WheelContact* w, float p[3], float n[3], float* depth);
// The first touching triangle, searched from the middle of the footprint outward with
// the quick torus test (no edge fallback).
int collide_wheel_terrain_first(const Terrain* terrain, const WheelContact* w, float p[3], float n[3], float* depth);
// The tick's wheel contact: fills w, makes the contact joint (friction from the ground
// type, stiffness from the depth) and adds rolling resistance; 1 when the wheel touches.
int collide_wheel_ground(const Terrain* terrain, WheelContact* w, float friction_scale);

// Past this margin (ft) a triangle is certainly clear of a tyre or sphere whatever the
// rounding of the depth tests at a field's coordinates.
constexpr float CONTACT_CLEAR_MARGIN = 1e-3f;
// Whether a sphere is certainly clear of ground whose highest sample under it is top.
inline bool contact_sphere_above(const float centre[3], float radius, float top)
{
    return centre[1] - radius > top + CONTACT_CLEAR_MARGIN;
}
// 1 when the sphere is certainly clear of the ground: above every grid sample under it.
int contact_sphere_above_ground(const Terrain* terrain, const float centre[3], float radius);
// The highest grid sample under the sphere's footprint; 0 where collide_sphere_terrain
// would refuse to search it.
int contact_ground_top(const Terrain* terrain, const float centre[3], float radius, float* top);
// The deepest contact of a sphere with the terrain; 1 and the contact, or 0.
int collide_sphere_terrain(const Terrain* terrain, const float centre[3], float radius, float p[3], float n[3], float* depth);
// A sphere contact joint with the friction direction n x axis (mu along it, mu2 across).
int collide_sphere_ground_fdir(const Terrain* terrain, const float centre[3], float radius, float mu, float mu2,
                               const float axis[3], dBodyID body);
int collide_sphere_ground(const Terrain* terrain, const float centre[3], float radius, float mu, dBodyID body);
