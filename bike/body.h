// ODE body reads and moves in the three-float vectors the bike code works in (ODE
// itself runs in double precision here).
#pragma once
#include <ode/ode.h>

inline void body_to_float(const dReal* v, float out[3])
{
    out[0] = static_cast<float>(v[0]);
    out[1] = static_cast<float>(v[1]);
    out[2] = static_cast<float>(v[2]);
}

inline void body_position(dBodyID b, float out[3]) { body_to_float(dBodyGetPosition(b), out); }
inline void body_linear_velocity(dBodyID b, float out[3]) { body_to_float(dBodyGetLinearVel(b), out); }
inline void body_angular_velocity(dBodyID b, float out[3]) { body_to_float(dBodyGetAngularVel(b), out); }

// The body's axis k (0 x, 1 y, 2 z) in world coordinates: column k of its rotation.
inline void body_axis(dBodyID b, int k, float out[3])
{
    const dReal* r = dBodyGetRotation(b);
    out[0] = static_cast<float>(r[k]);
    out[1] = static_cast<float>(r[4 + k]);
    out[2] = static_cast<float>(r[8 + k]);
}

// A point given in body coordinates, in the world.
inline void body_point_to_world(dBodyID b, const float p[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(b, p[0], p[1], p[2], w);
    body_to_float(w, out);
}

inline void body_vector_to_world(dBodyID b, const float v[3], float out[3])
{
    dVector3 w;
    dBodyVectorToWorld(b, v[0], v[1], v[2], w);
    body_to_float(w, out);
}

inline void body_vector_from_world(dBodyID b, const float v[3], float out[3])
{
    dVector3 w;
    dBodyVectorFromWorld(b, v[0], v[1], v[2], w);
    body_to_float(w, out);
}

// Velocity of the body's material point at the world point p.
inline void body_point_velocity(dBodyID b, const float p[3], float out[3])
{
    dVector3 v;
    dBodyGetPointVel(b, p[0], p[1], p[2], v);
    body_to_float(v, out);
}

// Velocity of the body point given in body coordinates.
inline void body_rel_point_velocity(dBodyID b, const float p[3], float out[3])
{
    dVector3 v;
    dBodyGetRelPointVel(b, p[0], p[1], p[2], v);
    body_to_float(v, out);
}

// Position and the rotation as a row-major 3 x 3 matrix (world = r local + p), the pose
// the shape contacts take.
inline void body_pose(dBodyID b, float p[3], float r[9])
{
    body_position(b, p);
    const dReal* m = dBodyGetRotation(b);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) r[i * 3 + j] = static_cast<float>(m[i * 4 + j]);
}

inline void body_set_position(dBodyID b, const float p[3]) { dBodySetPosition(b, p[0], p[1], p[2]); }
