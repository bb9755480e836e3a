// Bike collisions: the ground under all seven parts, the statues near the bike through
// the statue grid, and bike against bike with the blame rules.
#include "bike/collide.h"
#include <cmath>
#include <initializer_list>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/contact.h"
#include "bike/crash.h"
#include "bike/geom.h"
#include "bike/shape.h"
#include "bike/step.h"
#include "terrain/deform.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"

DynArray<int> g_statue_query[2];

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float MOVING_SPEED = 10.0f;  // ft/s: a bike at least this fast takes blame
constexpr float SLOW_SPEED = 5.0f;
constexpr float OBJECT_THROW_SPEED2 = 400.0f;  // 20 ft/s against an object
constexpr float GROUND_THROW_SPEED2 = 25.0f;   // 5 ft/s upside down on the ground
constexpr float STATUE_REACH = 6.0f;           // ft around the frame

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

float frame_speed(const Bike* b)
{
    float v[3];
    body_linear_velocity(b->body[BODY_FRAME], v);
    return v3_length(v);
}

int shape_terrain(Shape* s, dBodyID body)
{
    if (!s) return 0;
    float p[3], r[9];
    body_pose(body, p, r);
    return collide_shape_terrain(s, body, p, r, g_terrain);
}

int shape_shape(Shape* part, dBodyID body, Shape* s, dBodyID bs, const float ps[3], const float rs[9], int mode)
{
    if (!part) return 0;
    float p[3], r[9];
    body_pose(body, p, r);
    return collide_shape_shape(part, body, p, r, s, bs, ps, rs, mode);
}

// A sphere round the frame holding everything of the bike that can touch another bike:
// every part's shape, and the wheels' tyres. Bikes whose spheres stay apart cannot
// touch, so no part pair of theirs need be tried.
double bike_reach(const Bike* b, const double frame[3])
{
    struct Part {
        dBodyID body;
        const Shape* shape;
        double tyre;
    } parts[7] = {
        {b->body[BODY_FRONT_WHEEL], b->front_wheel_shape, double(b->front_contact.major_radius) + b->front_contact.minor_radius},
        {b->body[BODY_REAR_WHEEL], b->rear_wheel_shape, double(b->rear_contact.major_radius) + b->rear_contact.minor_radius},
        {b->body[BODY_FRAME], b->frame_shape, 0},
        {b->body[BODY_FORK_UPPER], b->fork_upper_shape, 0},
        {b->body[BODY_FORK_LOWER], b->fork_lower_shape, 0},
        {b->body[BODY_SWINGARM], b->swingarm_shape, 0},
        {b->body[BODY_RIDER], b->rider_shape, 0},
    };
    double reach = 0;
    for (const Part& p : parts) {
        double r = p.tyre;
        if (p.shape && p.shape->bound > r) r = p.shape->bound;
        if (r <= 0) continue;
        const dReal* q = dBodyGetPosition(p.body);
        double d = std::sqrt((q[0] - frame[0]) * (q[0] - frame[0]) + (q[1] - frame[1]) * (q[1] - frame[1]) +
                             (q[2] - frame[2]) * (q[2] - frame[2]));
        if (d + r > reach) reach = d + r;
    }
    return reach;
}

// Whether any part of a can come near any part of b. Conservative: the part tests work in
// single precision, so a margin covers their rounding.
bool within_reach(const Bike* a, const Bike* b)
{
    const dReal* pa = dBodyGetPosition(a->body[BODY_FRAME]);
    const dReal* pb = dBodyGetPosition(b->body[BODY_FRAME]);
    double fa[3] = {pa[0], pa[1], pa[2]}, fb[3] = {pb[0], pb[1], pb[2]};
    double reach = bike_reach(a, fa) + bike_reach(b, fb) + 0.01;
    double d2 = (fa[0] - fb[0]) * (fa[0] - fb[0]) + (fa[1] - fb[1]) * (fa[1] - fb[1]) + (fa[2] - fb[2]) * (fa[2] - fb[2]);
    // NaN positions fall through to the part tests, which refuse them one by one.
    return !(d2 >= reach * reach);
}

// Merges a sorted list into out (emptied first), keeping equal entries once.
void merge_sorted(const DynArray<int>& a, const DynArray<int>& b, DynArray<int>& out)
{
    out.count = 0;
    size_t i = 0, j = 0;
    while (i < a.count || j < b.count) {
        int v;
        if (j >= b.count || (i < a.count && a.items[i] < b.items[j])) v = a.items[i++];
        else if (i >= a.count || b.items[j] < a.items[i]) v = b.items[j++];
        else {
            v = a.items[i++];
            j++;
        }
        if (!dyn_push(out, v)) return;
    }
}

void blame(Bike* runner, Bike* struck)
{
    if (struck->crash_timer > 0 || frame_speed(struck) < SLOW_SPEED) return;
    if (frame_speed(runner) >= MOVING_SPEED) runner->collision_timer = std::fmax(runner->collision_timer, 256.0f);
    // 640 ticks (5 s) in which the struck rider cannot be thrown off.
    if (struck->collision_timer <= 0.0f) struck->collision_timer = std::fmin(struck->collision_timer, -640.0f);
}

}  // namespace

int bike_collide_terrain(Bike* b)
{
    float scale = 1.0f;
    if (b->flags & BIKE_FLAG_ARCADE) {
        float lean = body_lean_angle(b->body[BODY_FRAME]);
        scale = 1.0f - 0.375f * clampf(4.0f * std::fabs(lean / PI), 0.0f, 1.0f);
    }
    int wheels = collide_wheel_ground(g_terrain, &b->front_contact, scale) | collide_wheel_ground(g_terrain, &b->rear_contact, scale);
    wheels |= shape_terrain(b->frame_shape, b->body[BODY_FRAME]);
    int others = shape_terrain(b->fork_upper_shape, b->body[BODY_FORK_UPPER]);
    others |= shape_terrain(b->fork_lower_shape, b->body[BODY_FORK_LOWER]);
    others |= shape_terrain(b->swingarm_shape, b->body[BODY_SWINGARM]);
    dBodyID rider = b->body[BODY_RIDER];
    if (shape_terrain(b->rider_shape, rider)) {
        others |= 1;
        float up[3], v[3];
        body_axis(rider, 1, up);
        body_linear_velocity(rider, v);
        if (up[1] < 0.0f && v3_dot(v, v) > GROUND_THROW_SPEED2 && b->crash_timer <= 0 && b->collision_timer >= 0.0f) bike_throw_off(b);
    }
    // A bike lying on its fork, swingarm or rider counts as stopped.
    if (others && b->stopped == 0) b->stopped = 1;
    return wheels | others;
}

int bike_collide_none() { return 0; }

int bike_collide_shape(Bike* b, Shape* s, dBodyID bs, const float ps[3], const float rs[9], int mode, int front_test_only)
{
    if (!s) return 0;
    int front_mode = front_test_only ? SHAPE_MODE_TEST : mode;
    int bits = 0;
    if (collide_shape_wheel(s, bs, ps, rs, &b->front_contact, front_mode)) bits |= BIKE_PART_FRONT_WHEEL;
    if (collide_shape_wheel(s, bs, ps, rs, &b->rear_contact, mode)) bits |= BIKE_PART_REAR_WHEEL;
    if (shape_shape(b->frame_shape, b->body[BODY_FRAME], s, bs, ps, rs, mode)) bits |= BIKE_PART_FRAME;
    if (shape_shape(b->fork_upper_shape, b->body[BODY_FORK_UPPER], s, bs, ps, rs, front_mode)) bits |= BIKE_PART_FORK_UPPER;
    if (shape_shape(b->fork_lower_shape, b->body[BODY_FORK_LOWER], s, bs, ps, rs, front_mode)) bits |= BIKE_PART_FORK_LOWER;
    if (shape_shape(b->swingarm_shape, b->body[BODY_SWINGARM], s, bs, ps, rs, mode)) bits |= BIKE_PART_SWINGARM;
    if (shape_shape(b->rider_shape, b->body[BODY_RIDER], s, bs, ps, rs, mode)) bits |= BIKE_PART_RIDER;
    return bits;
}

int bike_collide_object(Bike* b, Shape* s, dBodyID bs, const float ps[3], const float rs[9])
{
    int bits = bike_collide_shape(b, s, bs, ps, rs, SHAPE_MODE_JOINT, 0);
    if (bits & BIKE_PART_RIDER && b->crash_timer == 0) {
        float v[3];
        body_linear_velocity(b->body[BODY_RIDER], v);
        if (bs) {
            float o[3];
            body_linear_velocity(bs, o);
            v3_sub(v, o, v);
        }
        if (v3_dot(v, v) > OBJECT_THROW_SPEED2 && b->collision_timer >= 0.0f) bike_throw_off(b);
    }
    return bits;
}

void statue_collide_bike(Bike* b)
{
    bike_collide_terrain(b);
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    int x0 = statue_grid_coord(p[0] - STATUE_REACH), x1 = statue_grid_coord(p[0] + STATUE_REACH);
    int z0 = statue_grid_coord(p[2] - STATUE_REACH), z1 = statue_grid_coord(p[2] + STATUE_REACH);
    const DynArray<int>* list = &g_statue_grid[z0 * STATUE_GRID_SIDE + x0];
    if (x0 != x1 || z0 != z1) {
        // Each cell's list is in ascending order; merging them in turn gives every
        // candidate once, in order.
        int into = 0;
        g_statue_query[0].count = 0;
        const DynArray<int>* merged = &g_statue_query[0];
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                into ^= 1;
                merge_sorted(*merged, g_statue_grid[z * STATUE_GRID_SIDE + x], g_statue_query[into]);
                merged = &g_statue_query[into];
            }
        list = merged;
    }
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < list->count; i++) {
        Statue* st = dyn_at(g_statues, static_cast<size_t>(list->items[i]));
        if (!st || !st->shape) continue;
        // Statues that turn to face the camera collide unturned.
        const float* r = st->facing_distance != 0.0f ? identity : st->orient;
        float pos[3] = {st->x, st->y, st->z};
        if (bike_collide_object(b, st->shape, nullptr, pos, r)) st->last_contact_tick = g_tick;
    }
}

int bike_collide_bikes(Bike* a, Bike* b, int online)
{
    if (!within_reach(a, b)) return 0;
    int mode = a->bike_contact_tick == g_tick || b->bike_contact_tick == g_tick ? SHAPE_MODE_FORCE : SHAPE_MODE_JOINT;
    struct Part {
        Shape* shape;
        dBodyID body;
        int bit;
        int rear;  // the parts whose contacts with a remote front end only test online
    } parts[7] = {
        {a->front_wheel_shape, a->body[BODY_FRONT_WHEEL], BIKE_PART_FRONT_WHEEL, 0},
        {a->rear_wheel_shape, a->body[BODY_REAR_WHEEL], BIKE_PART_REAR_WHEEL, 1},
        {a->frame_shape, a->body[BODY_FRAME], BIKE_PART_FRAME, 1},
        {a->fork_upper_shape, a->body[BODY_FORK_UPPER], BIKE_PART_FORK_UPPER, 0},
        {a->fork_lower_shape, a->body[BODY_FORK_LOWER], BIKE_PART_FORK_LOWER, 0},
        {a->swingarm_shape, a->body[BODY_SWINGARM], BIKE_PART_SWINGARM, 1},
        {a->rider_shape, a->body[BODY_RIDER], BIKE_PART_RIDER, 1},
    };
    int hits_a = 0, hits_b = 0;
    for (const Part& part : parts) {
        if (!part.shape) continue;
        float p[3], r[9];
        body_pose(part.body, p, r);
        int hits = bike_collide_shape(b, part.shape, part.body, p, r, mode, part.rear ? online : 0);
        hits_b |= hits;
        if (hits) hits_a |= part.bit;
    }
    if (!hits_b) return 0;
    bool front_a = hits_a & BIKE_PART_FRONT_END, front_b = hits_b & BIKE_PART_FRONT_END;
    if (front_a && front_b) {
        for (Bike* k : {a, b})
            if (frame_speed(k) >= MOVING_SPEED) k->collision_timer = std::fmax(k->collision_timer, 192.0f);
    } else if (front_a && !front_b) {
        blame(a, b);
    } else if (front_b && !front_a) {
        blame(b, a);
    }
    for (Bike* k : {a, b}) {
        k->bike_contact_tick = g_tick;
        for (int& serial : k->line_serials) serial = 0;
    }
    return hits_b;
}
