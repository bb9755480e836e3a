// Bike collisions: the ground under all seven parts, the statues near the bike through
// the statue grid, and bike against bike with the blame rules.
#include "bike/collide.h"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/contact.h"
#include "bike/crash.h"
#include "bike/geom.h"
#include "bike/race_state.h"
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

// A bike's parts as the contacts between bikes take them: each shape's pose and box, and
// the wheels' centres and axles. Read once for every pair of a tick,
// since no pair moves a body; indexed by the body. The boxes spare the tests of parts
// whose spheres and tyres are apart: those touch nothing and change nothing.
struct BikePose {
    struct Part {
        Shape* shape;
        dBodyID body;
        bool placed;  // with its box; a part that cannot be placed touches nothing
        float p[3], r[9];
        ShapeBox box;
    } part[BIKE_BODY_COUNT];
    bool wheel_on[2];
    float wheel_c[2][3], wheel_a[2][3];
    ShapeBox wheel_box[2];  // round the whole tyre
    ShapeBox struck;        // round every part another bike's parts are tried against
};

void box_join(ShapeBox& into, const ShapeBox& b)
{
    for (int k = 0; k < 3; k++) {
        into.lo[k] = b.lo[k] < into.lo[k] ? b.lo[k] : into.lo[k];
        into.hi[k] = b.hi[k] > into.hi[k] ? b.hi[k] : into.hi[k];
    }
    into.radius = b.radius > into.radius ? b.radius : into.radius;
}

// place: also make the boxes (for the pairs of bikes, which try many parts against each
// other).
void bike_pose_read(const Bike* b, BikePose* out, bool place)
{
    Shape* const shapes[BIKE_BODY_COUNT] = {b->frame_shape,      b->front_wheel_shape, b->rear_wheel_shape, b->fork_upper_shape,
                                            b->fork_lower_shape, b->swingarm_shape,    b->rider_shape};
    ShapeBox& struck = out->struck;
    for (int k = 0; k < 3; k++) {
        struck.lo[k] = HUGE_VALF;
        struck.hi[k] = -HUGE_VALF;
    }
    struck.radius = 0.0f;
    for (int k = 0; k < BIKE_BODY_COUNT; k++) {
        BikePose::Part& part = out->part[k];
        part.shape = shapes[k];
        part.body = b->body[k];
        part.placed = false;
        if (!part.shape) continue;
        body_pose(part.body, part.p, part.r);
        if (!place) continue;
        part.placed = shape_pose_box(part.shape, part.p, part.r, &part.box);
        if (!part.placed) continue;
        // The wheels' shapes strike other bikes; their tyres are struck.
        if (k != BODY_FRONT_WHEEL && k != BODY_REAR_WHEEL) box_join(struck, part.box);
    }
    const WheelContact* wheels[2] = {&b->front_contact, &b->rear_contact};
    for (int i = 0; i < 2; i++) {
        out->wheel_on[i] = wheels[i]->body != nullptr;
        if (!out->wheel_on[i]) continue;
        shape_wheel_pose(wheels[i], out->wheel_c[i], out->wheel_a[i]);
        if (!place) continue;
        // Every tyre sphere the contact puts on the rim lies within the rim and tube radii
        // of the centre.
        ShapeBox& box = out->wheel_box[i];
        float reach = wheels[i]->major_radius + wheels[i]->minor_radius;
        for (int k = 0; k < 3; k++) {
            box.lo[k] = out->wheel_c[i][k] - reach;
            box.hi[k] = out->wheel_c[i][k] + reach;
        }
        box.radius = reach;
        box_join(struck, box);
    }
}

int shape_shape(const BikePose::Part& part, const ShapeBox* box, Shape* s, dBodyID bs, const float ps[3], const float rs[9],
                int mode)
{
    if (!part.shape || (box && (!part.placed || shape_boxes_apart(*box, part.box)))) return 0;
    return collide_shape_shape(part.shape, part.body, part.p, part.r, s, bs, ps, rs, mode);
}

// bike_collide_shape with the bike's pose read already; box is that of s placed at its
// pose, or NULL.
int collide_shape_posed(Bike* b, const BikePose& pose, Shape* s, const ShapeBox* box, dBodyID bs, const float ps[3],
                        const float rs[9], int mode, int front_test_only)
{
    if (!s) return 0;
    int front_mode = front_test_only ? SHAPE_MODE_TEST : mode;
    int bits = 0;
    WheelContact* wheels[2] = {&b->front_contact, &b->rear_contact};
    const int wheel_bits[2] = {BIKE_PART_FRONT_WHEEL, BIKE_PART_REAR_WHEEL}, wheel_modes[2] = {front_mode, mode};
    for (int i = 0; i < 2; i++) {
        if (!pose.wheel_on[i] || (box && shape_boxes_apart(*box, pose.wheel_box[i]))) continue;
        if (collide_shape_wheel_posed(s, bs, ps, rs, wheels[i], pose.wheel_c[i], pose.wheel_a[i], wheel_modes[i])) bits |= wheel_bits[i];
    }
    if (shape_shape(pose.part[BODY_FRAME], box, s, bs, ps, rs, mode)) bits |= BIKE_PART_FRAME;
    if (shape_shape(pose.part[BODY_FORK_UPPER], box, s, bs, ps, rs, front_mode)) bits |= BIKE_PART_FORK_UPPER;
    if (shape_shape(pose.part[BODY_FORK_LOWER], box, s, bs, ps, rs, front_mode)) bits |= BIKE_PART_FORK_LOWER;
    if (shape_shape(pose.part[BODY_SWINGARM], box, s, bs, ps, rs, mode)) bits |= BIKE_PART_SWINGARM;
    if (shape_shape(pose.part[BODY_RIDER], box, s, bs, ps, rs, mode)) bits |= BIKE_PART_RIDER;
    return bits;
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

// Each bike's reach, kept for the tick: the race tries every pair of bikes, and the bodies
// do not move between the pairs (only the world step, a reset or a decoded record moves
// them, and each of those moves the frame too). Found by the bike's address, so that a
// pair costs no more than a look at the two frames.
struct ReachCache {
    const Bike* bike;
    int tick;
    double frame[3];
    double reach;
};
constexpr int REACH_CACHE_SIZE = 512;  // a power of two, well over the 160 riders
ReachCache g_reach_cache[REACH_CACHE_SIZE];

double cached_reach(const Bike* b, const dReal* frame)
{
    size_t i = (reinterpret_cast<uintptr_t>(b) >> 6) & (REACH_CACHE_SIZE - 1);
    for (int probe = 0; probe < 4; probe++) {
        ReachCache& c = g_reach_cache[(i + probe) & (REACH_CACHE_SIZE - 1)];
        if (c.bike == b && c.tick == g_tick && c.frame[0] == frame[0] && c.frame[1] == frame[1] && c.frame[2] == frame[2])
            return c.reach;
    }
    // Kept in the first of the probed entries that is free or stale, else the first.
    ReachCache* slot = &g_reach_cache[i];
    for (int probe = 0; probe < 4; probe++) {
        ReachCache& c = g_reach_cache[(i + probe) & (REACH_CACHE_SIZE - 1)];
        if (c.bike == b || c.tick != g_tick) {
            slot = &c;
            break;
        }
    }
    double f[3] = {frame[0], frame[1], frame[2]};
    slot->bike = b;
    slot->tick = g_tick;
    for (int k = 0; k < 3; k++) slot->frame[k] = f[k];
    slot->reach = bike_reach(b, f);
    return slot->reach;
}

// Whether any part of a bike at pa reaching reach_a can come near any part of one at pb
// reaching reach_b. Conservative: the part tests work in single precision, so a margin
// covers their rounding.
bool within_reach(const dReal* pa, double reach_a, const dReal* pb, double reach_b)
{
    double d2 = (pa[0] - pb[0]) * (pa[0] - pb[0]) + (pa[1] - pb[1]) * (pa[1] - pb[1]) + (pa[2] - pb[2]) * (pa[2] - pb[2]);
    double reach = reach_a + reach_b + 0.01;
    // NaN positions fall through to the part tests, which refuse them one by one.
    return !(d2 >= reach * reach);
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
    BikePose pose;
    bike_pose_read(b, &pose, false);
    return collide_shape_posed(b, pose, s, nullptr, bs, ps, rs, mode, front_test_only);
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
    const dReal* frame = dBodyGetPosition(b->body[BODY_FRAME]);
    float p[3] = {static_cast<float>(frame[0]), static_cast<float>(frame[1]), static_cast<float>(frame[2])};
    int x0 = statue_grid_coord(p[0] - STATUE_REACH), x1 = statue_grid_coord(p[0] + STATUE_REACH);
    int z0 = statue_grid_coord(p[2] - STATUE_REACH), z1 = statue_grid_coord(p[2] + STATUE_REACH);
    double reach = cached_reach(b, frame) + 0.01;
    // Only statues within the whole bike's reach can touch any of its parts; the others
    // are passed over before anything is placed.
    auto in_reach = [&](int index) {
        Statue* st = dyn_at(g_statues, static_cast<size_t>(index));
        if (!st || !st->shape) return false;
        double dx = st->x - frame[0], dy = st->y - frame[1], dz = st->z - frame[2], far = reach + st->shape->bound;
        return dx * dx + dy * dy + dz * dz < far * far;
    };
    const DynArray<int>* list = &g_statue_grid[z0 * STATUE_GRID_SIDE + x0];
    if (x0 != x1 || z0 != z1) {
        // The candidates of all the cells, each once and in ascending statue order, as
        // merging the cells' ascending lists gives them.
        DynArray<int>& near = g_statue_query[0];
        near.count = 0;
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                const DynArray<int>& cell = g_statue_grid[z * STATUE_GRID_SIDE + x];
                for (size_t i = 0; i < cell.count; i++)
                    if (in_reach(cell.items[i])) dyn_push(near, cell.items[i]);
            }
        std::sort(near.items, near.items + near.count);
        near.count = static_cast<size_t>(std::unique(near.items, near.items + near.count) - near.items);
        list = &near;
    }
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (size_t i = 0; i < list->count; i++) {
        int index = list->items[i];
        if (!in_reach(index)) continue;
        Statue* st = &g_statues.items[index];
        // Statues that turn to face the camera collide unturned.
        const float* r = st->facing_distance != 0.0f ? identity : st->orient;
        float pos[3] = {st->x, st->y, st->z};
        if (bike_collide_object(b, st->shape, nullptr, pos, r)) st->last_contact_tick = g_tick;
    }
}

namespace {

// bike_collide_bikes once the two are known to be within reach, with their poses; b's
// frame is at fb and reaches reach_b from it.
int collide_pair(Bike* a, const BikePose& pose_a, Bike* b, const BikePose& pose_b, int online, const dReal* fb, double reach_b)
{
    int mode = a->bike_contact_tick == g_tick || b->bike_contact_tick == g_tick ? SHAPE_MODE_FORCE : SHAPE_MODE_JOINT;
    struct Part {
        Shape* shape;
        dBodyID body;
        int index;
        int bit;
        int rear;  // the parts whose contacts with a remote front end only test online
    } parts[7] = {
        {a->front_wheel_shape, a->body[BODY_FRONT_WHEEL], BODY_FRONT_WHEEL, BIKE_PART_FRONT_WHEEL, 0},
        {a->rear_wheel_shape, a->body[BODY_REAR_WHEEL], BODY_REAR_WHEEL, BIKE_PART_REAR_WHEEL, 1},
        {a->frame_shape, a->body[BODY_FRAME], BODY_FRAME, BIKE_PART_FRAME, 1},
        {a->fork_upper_shape, a->body[BODY_FORK_UPPER], BODY_FORK_UPPER, BIKE_PART_FORK_UPPER, 0},
        {a->fork_lower_shape, a->body[BODY_FORK_LOWER], BODY_FORK_LOWER, BIKE_PART_FORK_LOWER, 0},
        {a->swingarm_shape, a->body[BODY_SWINGARM], BODY_SWINGARM, BIKE_PART_SWINGARM, 1},
        {a->rider_shape, a->body[BODY_RIDER], BODY_RIDER, BIKE_PART_RIDER, 1},
    };
    reach_b += 0.01;
    int hits_a = 0, hits_b = 0;
    for (const Part& part : parts) {
        if (!part.shape) continue;
        // A part of a out of reach of the whole of b touches none of b's parts.
        const dReal* q = dBodyGetPosition(part.body);
        double dx = q[0] - fb[0], dy = q[1] - fb[1], dz = q[2] - fb[2], far = reach_b + part.shape->bound;
        if (dx * dx + dy * dy + dz * dz >= far * far) continue;
        const BikePose::Part& at = pose_a.part[part.index];
        if (!at.placed || shape_boxes_apart(at.box, pose_b.struck)) continue;
        int hits = collide_shape_posed(b, pose_b, part.shape, &at.box, part.body, at.p, at.r, mode, part.rear ? online : 0);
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

}  // namespace

int bike_collide_bikes(Bike* a, Bike* b, int online)
{
    const dReal* fa = dBodyGetPosition(a->body[BODY_FRAME]);
    const dReal* fb = dBodyGetPosition(b->body[BODY_FRAME]);
    double reach_b = cached_reach(b, fb);
    if (!within_reach(fa, cached_reach(a, fa), fb, reach_b)) return 0;
    BikePose pose_a, pose_b;
    bike_pose_read(a, &pose_a, true);
    bike_pose_read(b, &pose_b, true);
    return collide_pair(a, pose_a, b, pose_b, online, fb, reach_b);
}

namespace {

// A bike's frame and reach for the search of the pairs in reach.
struct Near {
    double frame[3];
    double reach;
};

// The pairs (i, j), i < j, of the n bikes that are within reach of each other, as
// i << 16 | j in ascending order: those within_reach passes, found by a sweep along x.
// Bikes with a frame or reach off the finite numbers are tried against every other
// (within_reach lets NaN through). false when a list finds no room.
bool pairs_in_reach(const Near* near, int n, DynArray<uint32_t>& pairs)
{
    static DynArray<int> order, wild;
    order.count = wild.count = pairs.count = 0;
    double widest = 0.0;
    for (int i = 0; i < n; i++) {
        bool finite = std::isfinite(near[i].frame[0]) && std::isfinite(near[i].frame[1]) && std::isfinite(near[i].frame[2]) &&
                      std::isfinite(near[i].reach);
        if (!dyn_push(finite ? order : wild, i)) return false;
        if (finite && near[i].reach > widest) widest = near[i].reach;
    }
    std::sort(order.items, order.items + order.count, [&](int a, int b) { return near[a].frame[0] < near[b].frame[0]; });
    auto add = [&](int a, int b) {
        int i = a < b ? a : b, j = a < b ? b : a;
        return !within_reach(near[i].frame, near[i].reach, near[j].frame, near[j].reach) ||
               dyn_push(pairs, static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(j));
    };
    for (size_t k = 0; k < order.count; k++) {
        const Near& a = near[order.items[k]];
        // Past this the x distance alone is beyond the reach of a with any other (with
        // room for the rounding of within_reach's sums), and farther along only grows.
        const double limit = (a.reach + widest + 0.01) * (1.0 + 1e-9) + 1e-9;
        for (size_t m = k + 1; m < order.count; m++) {
            if (near[order.items[m]].frame[0] - a.frame[0] > limit) break;
            if (!add(order.items[k], order.items[m])) return false;
        }
    }
    for (size_t k = 0; k < wild.count; k++)
        for (int o = 0; o < n; o++) {
            // A pair of two wild ones is taken from the first of them.
            bool wild_before = false;
            for (size_t q = 0; q < k && !wild_before; q++) wild_before = wild.items[q] == o;
            if (o == wild.items[k] || wild_before) continue;
            if (!add(wild.items[k], o)) return false;
        }
    std::sort(pairs.items, pairs.items + pairs.count);
    return true;
}

}  // namespace

void bike_collide_pairs(Bike* const* list, int n)
{
    // Each bike's frame and reach once: no pair moves a body, so they hold for every pair;
    // so does the pose, read when the bike is first in reach of another.
    static DynArray<Near> near;
    static DynArray<BikePose> poses;
    static DynArray<bool> posed;
    near.count = posed.count = 0;
    for (int i = 0; i < n; i++) {
        const dReal* f = dBodyGetPosition(list[i]->body[BODY_FRAME]);
        // The poses' room is kept from tick to tick: each is read before it is used.
        bool room = poses.count > static_cast<size_t>(i) || dyn_push(poses, BikePose{});
        if (room && dyn_push(near, Near{{f[0], f[1], f[2]}, cached_reach(list[i], f)}) && dyn_push(posed, false)) continue;
        // No room for the lists: every pair the long way.
        for (int a = 0; a < n; a++)
            for (int b = a + 1; b < n; b++) bike_collide_bikes(list[a], list[b], 0);
        return;
    }
    // The pairs in reach, each as i << 16 | j (i < j), in the order of the walk through
    // every pair; the long way where the lists find no room.
    static DynArray<uint32_t> pairs;
    if (!pairs_in_reach(near.items, n, pairs)) {
        pairs.count = 0;
        for (int i = 0; i < n; i++)
            for (int j = i + 1; j < n; j++)
                if (within_reach(near.items[i].frame, near.items[i].reach, near.items[j].frame, near.items[j].reach) &&
                    !dyn_push(pairs, static_cast<uint32_t>(i) << 16 | static_cast<uint32_t>(j))) {
                    for (int a = 0; a < n; a++)
                        for (int b = a + 1; b < n; b++) bike_collide_bikes(list[a], list[b], 0);
                    return;
                }
    }
    for (size_t k = 0; k < pairs.count; k++) {
        const int i = static_cast<int>(pairs.items[k] >> 16), j = static_cast<int>(pairs.items[k] & 0xffff);
        for (int m : {i, j})
            if (!posed.items[m]) {
                bike_pose_read(list[m], &poses.items[m], true);
                posed.items[m] = true;
            }
        collide_pair(list[i], poses.items[i], list[j], poses.items[j], 0, near.items[j].frame, near.items[j].reach);
    }
}
