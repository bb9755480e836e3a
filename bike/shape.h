// Collision shapes: named sets of spheres read from ".shp" files, and the contacts
// built on spheres (sphere pairs, shape pairs, shape and wheel, shape and terrain).
#pragma once
#include <ode/ode.h>
#include "bike/contact.h"

struct Terrain;

struct ShapeSphere {
    float x, y, z;  // centre: part coordinates in a master, world position in an instance
    float radius;
    float mu;
    float kp;  // spring stiffness
    float kd;  // damping
};

// An axis-aligned box round spheres (each centre less and plus its radius, axis by
// axis) and the largest of their radii, which the rounding slack of box tests grows with.
struct ShapeBox {
    float lo[3], hi[3];
    float radius;
};

// One allocation: these fields, then count spheres, then the NUL-terminated name.
struct Shape {
    char* name;
    int count;
    ShapeSphere* spheres;
    Shape* master;  // NULL in the cached master
    float bound;    // largest |centre| + radius; 0 without spheres
    // The box of the master's centres (part coordinates; zero without spheres) and the
    // largest radius.
    float centre_lo[3], centre_hi[3];
    float widest;
    // The pose an instance's spheres were last placed at, so that a part tried against
    // many others in a tick is placed once, and how far at most its placed spheres reach
    // from the pose's position (feet). Only the contacts write an instance's spheres.
    bool placed;
    float placed_p[3], placed_r[9];
    double placed_reach;
    // The box of the placed spheres (radius: the bound), which spares the sphere pairs of
    // parts whose boxes are apart.
    ShapeBox placed_box;
};

// One sphere contact: the fields of WheelContact from point on, in their order, so a
// shape contact can stand in for a wheel's ground contact.
struct ContactReport {
    float point[3];
    float velocity[3];  // of the first body at point; zero without one
    float normal[3];    // from the first sphere's centre towards the second's
    float depth;
    dJointFeedback feedback;
};

// Spheres in a file beyond this are refused as a broken file.
constexpr int SHAPE_MAX_SPHERES = 4096;
// Centre coordinates and radii beyond this (feet) are refused likewise: two such spheres
// would overlap by an infinite depth, which the solver cannot take.
constexpr float SHAPE_MAX_EXTENT = 10000.0f;

// The cached master of the file, loaded on first use; NULL when it cannot be read.
Shape* shape_load(const char* name);
// A new instance (the caller frees it with free); NULL when shape_load fails.
Shape* shape_get(const char* name);
const char* shape_name(const Shape* s);
// Frees every cached master, so the next shape_load reads its file again (tools and
// fuzzing rewrite shape files between loads). No instance may be in use.
void shape_cache_clear();
float shape_radius(const Shape* s);

// Puts an instance's spheres at the part's pose (world = r local + p), as the contacts
// below do before trying them, keeping the pose, reach and box; a pose the same bits as
// the last finds them there already. false for a master, which never moves.
bool shape_place(Shape* s, const float p[3], const float r[9]);
// A box holding every sphere of the instance once placed at the pose, found from the
// corners of its centres' box without placing it; false where it cannot be placed.
bool shape_pose_box(const Shape* s, const float p[3], const float r[9], ShapeBox* box);
// Whether no sphere held by one box can overlap a sphere held by the other: they lie
// apart on some axis by more than the rounding of the overlap test and of the boxes can
// bridge. NaN compares as near.
bool shape_boxes_apart(const ShapeBox& a, const ShapeBox& b);

// Modes of the sphere contacts.
constexpr int SHAPE_MODE_JOINT = 0;
constexpr int SHAPE_MODE_TEST = -1;
constexpr int SHAPE_MODE_FORCE = 1;  // any other value

// 1 when the spheres overlap. Bodies may be NULL (static objects); report may be NULL.
int collide_sphere_sphere(const ShapeSphere* s1, dBodyID b1, const ShapeSphere* s2, dBodyID b2, int mode,
                          ContactReport* report);
// p is the part's world position, r its rotation, row-major (world = r local + p).
int collide_shape_shape(Shape* a, dBodyID ba, const float pa[3], const float ra[9], Shape* b, dBodyID bb,
                        const float pb[3], const float rb[9], int mode);
int collide_shape_wheel(Shape* s, dBodyID bs, const float ps[3], const float rs[9], WheelContact* w, int mode);
// The wheel's centre and world axle as collide_shape_wheel reads them from its body, and
// that contact with them given (read once for many shapes while the bodies stand still).
void shape_wheel_pose(const WheelContact* w, float c[3], float a[3]);
int collide_shape_wheel_posed(Shape* s, dBodyID bs, const float ps[3], const float rs[9], WheelContact* w,
                              const float c[3], const float a[3], int mode);
int collide_shape_terrain(Shape* s, dBodyID bs, const float ps[3], const float rs[9], const Terrain* terrain);

// Writes spheres in the ".shp" text form that shape_load reads. 1 on success.
struct Stream;
int shape_write(Stream* s, const ShapeSphere* spheres, int count);
