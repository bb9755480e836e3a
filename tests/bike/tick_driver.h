// One race tick for tests and benchmarks, in the race tick's order: every bike against
// the ground and the statues, every pair of bikes fastest first, the world step with the
// contact group emptied, then every bike's step. Each phase can also run alone (the
// benchmarks time them apart).
#pragma once
#include <algorithm>
#include <cmath>
#include <vector>
#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/crash.h"
#include "bike/step.h"
#include "bike/world.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

inline float tick_frame_speed(const Bike* b)
{
    const dReal* v = dBodyGetLinearVel(b->body[BODY_FRAME]);
    return static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

inline void tick_collide_objects(Bike* const* bikes, int n)
{
    for (int i = 0; i < n; i++) statue_collide_bike(bikes[i]);
}

// All pairs, fastest rider first (ties keep slot order).
inline void tick_collide_pairs(Bike* const* bikes, int n)
{
    struct Rider {
        float speed;
        Bike* bike;
    };
    static std::vector<Rider> order;
    static std::vector<Bike*> list;
    order.resize(static_cast<size_t>(n));
    list.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) order[i] = Rider{tick_frame_speed(bikes[i]), bikes[i]};
    std::stable_sort(order.begin(), order.end(), [](const Rider& a, const Rider& b) { return a.speed > b.speed; });
    for (int i = 0; i < n; i++) list[i] = order[i].bike;
    bike_collide_pairs(list.data(), n);
}

inline void tick_world_step()
{
    dWorldStep(g_ode_world, g_physics_dt);
    dJointGroupEmpty(g_contact_group);
}

inline void tick_bike_steps(Bike* const* bikes, int n)
{
    for (int i = 0; i < n; i++) bike_step(bikes[i], 1);
}

inline void tick_run(Bike* const* bikes, int n)
{
    tick_collide_objects(bikes, n);
    tick_collide_pairs(bikes, n);
    tick_world_step();
    tick_bike_steps(bikes, n);
    g_tick++;
}

// Stands the bike on the ground at (x, z) facing heading (its forward is (-sin a, -cos a)),
// as the race's grid does: from the ground height under it, raised in quarter feet until
// nothing touches.
inline void tick_place(Bike* b, float x, float z, float heading)
{
    const Terrain* t = g_terrain;
    int m = t->side - 1;
    int gx = std::clamp(static_cast<int>(x / t->cell), 0, m), gz = std::clamp(static_cast<int>(z / t->cell), 0, m);
    float h = terrain_sample(t, gx, gz);
    for (int tries = 0; tries < 400; tries++) {
        bike_reset(b);
        bike_rotate(b, 0, 1, 0, heading);
        bike_translate(b, x, h, z);
        h += 0.25f;
        int touching = bike_collide_terrain(b);
        dJointGroupEmpty(g_contact_group);
        if (!touching) break;
    }
}

// Sets the whole bike moving forward at speed (ft/s), its wheels rolling, as if it had
// ridden at that speed for a while (the rider's velocity history too, so the sudden
// start is no impact).
inline void tick_launch(Bike* b, float speed)
{
    dVector3 fwd, axle;
    dBodyVectorToWorld(b->body[BODY_FRAME], 0, 0, -1, fwd);
    dBodyVectorToWorld(b->body[BODY_FRAME], 1, 0, 0, axle);
    for (dBodyID body : b->body) dBodySetLinearVel(body, fwd[0] * speed, fwd[1] * speed, fwd[2] * speed);
    const WheelContact* wheels[2] = {&b->front_contact, &b->rear_contact};
    for (const WheelContact* w : wheels) {
        // Rolling forward turns a wheel backward about its axle.
        float spin = -speed / (w->major_radius + w->minor_radius);
        dBodySetAngularVel(w->body, axle[0] * spin, axle[1] * spin, axle[2] * spin);
    }
    for (auto& v : b->rider_velocity_ring)
        for (int k = 0; k < 3; k++) v[k] = static_cast<float>(fwd[k] * speed);
}
