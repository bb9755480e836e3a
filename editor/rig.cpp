// The ground-working rig: its ODE bodies and motorised hinges, the wheels' sphere
// contacts with the ground, and the blade's cut, push, fill and smooth work.
#include "editor/rig.h"
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include "bike/contact.h"
#include "bike/world.h"
#include "editor/tiles.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

// rig_create does not set this; rig_destroy clears it when it destroys the rig it points to.
GroomerRig* g_rig = nullptr;

namespace {

constexpr float kStartHeight = 2.0f;
constexpr float kTrack = 10.0f;
constexpr float kWheelbase = 10.0f;
constexpr float kBladeWidth = 12.0f;
constexpr float kBladeReach = 7.0f;
constexpr float kBladeDrop = 2.0f;
constexpr float kWheelRadius = 1.0f;
constexpr float kMotorForce = 10000.0f;

// Even wheels stand at x = -5, odd ones at +5, two to an axle. Axles 0 to 3 lie at z = -5, -1.67,
// 1.67 and 5. The height of 1 equals the wheel radius, so the wheels start touching ground at
// height 0.
void wheel_start(int k, float p[3])
{
    int axle = k / 2;
    p[0] = (k & 1) ? kTrack * 0.5f : -kTrack * 0.5f;
    p[1] = 1.0f;
    p[2] = (static_cast<float>(axle) / 3.0f - 0.5f) * kWheelbase;
}

// The differential is added on the odd side and taken from the even one: v = 5 with a differential
// of 1 gives 6 and 4.
void set_motors(GroomerRig* r, float v)
{
    for (int k = 0; k < RIG_WHEELS; k++) {
        dJointSetHingeParam(r->hinges[k], dParamVel, (k & 1) ? v + r->differential : v - r->differential);
        // ODE drives a hinge only with a force limit above zero. With speed 0 the same limit makes
        // the motor a brake.
        dJointSetHingeParam(r->hinges[k], dParamFMax, kMotorForce);
    }
}

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Clamps before the cast, since converting a float outside int's range is undefined. The negated
// test also sends NaN to 0.
inline int grid_index(float f, int top)
{
    if (!(f > 0.0f)) return 0;
    if (f > static_cast<float>(top)) return top;
    return static_cast<int>(f);
}

// j counts along x and i along z, row by row. There is no bounds check, so callers must keep both
// within 0..side - 1.
float& height(Terrain* t, int j, int i) { return t->heights[static_cast<size_t>(i) * t->side + j]; }

// Every height the rig writes: never on a locked terrain, never a non-finite value.
bool write_height(Terrain* t, int j, int i, float v)
{
    if (t->locked || !std::isfinite(v)) return false;
    t->modified = 1;
    // The height range only widens here; cutting down the highest vertex leaves max_height as it
    // was.
    if (v > t->max_height) t->max_height = v;
    if (v < t->min_height) t->min_height = v;
    height(t, j, i) = v;
    return true;
}

void paint_vertex_tile(Terrain* t, int j, int i)
{
    // A tile spans two vertex steps, and the vertex on the far edge would fall one tile outside:
    // with n = 8, vertex 512 gives tile 256, clamped to 255.
    int top = (1 << t->n) - 1;
    rig_paint_tiles(t, clampi(j / 2, 0, top), clampi(i / 2, 0, top), 0);
}

// The next vertex of a slide: the lower of the neighbours along the push's x and z
// signs; 0 when both lie outside the grid (or the push has no direction).
int next_vertex(const Terrain* t, int j, int i, int sx, int sz, int* nj, int* ni)
{
    int last = t->side - 1;
    bool xs = sx != 0 && j + sx >= 0 && j + sx <= last;
    bool zs = sz != 0 && i + sz >= 0 && i + sz <= last;
    if (!xs && !zs) return 0;
    const float* h = t->heights;
    size_t side = static_cast<size_t>(t->side);
    // On a tie the x neighbour wins; when one neighbour is off the grid the other is taken
    // whatever its height.
    if (xs && (!zs || h[i * side + j + sx] <= h[(i + sz) * side + j])) {
        *nj = j + sx;
        *ni = i;
    } else {
        *nj = j;
        *ni = i + sz;
    }
    return 1;
}

}  // namespace

GroomerRig* rig_create()
{
    if (!g_ode_world) return nullptr;
    // The zeroed memory also gives the differential, rate and blade mode their starting values.
    auto* r = static_cast<GroomerRig*>(std::calloc(1, sizeof(GroomerRig)));
    if (!r) return nullptr;
    for (dBodyID& b : r->bodies) b = dBodyCreate(g_ode_world);
    dBodyID centre = r->bodies[RIG_CENTRAL];
    dBodySetPosition(centre, 0.0, kStartHeight, 0.0);
    dMass m;
    // The density times the 10 x 5 x 10 box makes a mass of 3906.25. The wheels keep the mass ODE
    // gives a new body.
    dMassSetBox(&m, 7.8125, 10.0, 5.0, 10.0);
    dBodySetMass(centre, &m);
    for (int k = 0; k < RIG_WHEELS; k++) {
        float p[3];
        wheel_start(k, p);
        dBodySetPosition(r->bodies[k], p[0], p[1], p[2]);
        r->hinges[k] = dJointCreateHinge(g_ode_world, nullptr);
        // The order matters: both bodies are placed, then the joint is attached, then the anchor
        // and axis are set, because ODE stores these relative to the attached bodies where they
        // stand at that moment.
        dJointAttach(r->hinges[k], centre, r->bodies[k]);
        dJointSetHingeAnchor(r->hinges[k], p[0], p[1], p[2]);
        // The axis runs along x, so the wheels roll along z.
        dJointSetHingeAxis(r->hinges[k], 1.0, 0.0, 0.0);
    }
    r->control = 0.5f;
    r->target = 0.5f;
    set_motors(r, 0.0f);
    return r;
}

void rig_destroy(GroomerRig* r)
{
    if (!r) return;
    // The hinges go before the bodies they connect, so no joint is left referring to a destroyed
    // body.
    for (dJointID j : r->hinges)
        if (j) dJointDestroy(j);
    for (dBodyID b : r->bodies)
        if (b) dBodyDestroy(b);
    if (g_rig == r) g_rig = nullptr;
    std::free(r);
}

void rig_reset(GroomerRig* r)
{
    dMatrix3 identity;
    dRSetIdentity(identity);
    // The loop runs one past the wheels: the central body sits at that index and takes the default
    // position set below. The hinge motors keep their last speed until rig_set_speed is called.
    for (int k = 0; k <= RIG_WHEELS; k++) {
        float p[3] = {0.0f, kStartHeight, 0.0f};
        if (k < RIG_WHEELS) wheel_start(k, p);
        dBodySetPosition(r->bodies[k], p[0], p[1], p[2]);
        dBodySetRotation(r->bodies[k], identity);
        dBodySetLinearVel(r->bodies[k], 0.0, 0.0, 0.0);
        dBodySetAngularVel(r->bodies[k], 0.0, 0.0, 0.0);
    }
    r->differential = 0.0f;
    r->control = 0.5f;
    r->target = 0.5f;
    r->rate = 0.0f;
    r->blade_mode = RIG_CUT_PUSH;
}

// Every body shifts by the same offset, so the hinges stay aligned and the solver has no gap to
// pull shut.
void rig_move(GroomerRig* r, float dx, float dy, float dz)
{
    for (dBodyID b : r->bodies) {
        const dReal* p = dBodyGetPosition(b);
        dBodySetPosition(b, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

void rig_set_speed(GroomerRig* r, float v) { set_motors(r, v); }

void rig_speed_control(GroomerRig* r)
{
    // A rate of 0 switches the automatic blade control off and leaves control as it is.
    if (r->rate == 0.0f) return;
    const dReal* v = dBodyGetLinearVel(r->bodies[RIG_CENTRAL]);
    float dt = static_cast<float>(g_physics_dt);
    // The speed is the distance covered in one physics step, so the target must be in that unit
    // too. With dt = 0.01 a speed of 40 gives 0.4, below a target of 0.5, and a rate of 2 then
    // raises control by 0.02.
    float speed = static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2])) * dt;
    // Too slow: the blade carries too much, so it lifts; too fast: it bites deeper.
    float c = r->control + (speed < r->target ? 1.0f : -1.0f) * dt * r->rate;
    if (!std::isfinite(c)) return;
    r->control = std::max(-1.0f, std::min(1.0f, c));
}

// Gives the wheels their ground contacts, places the blade line from the central body's pose, then
// works on the vertices near that line according to the blade mode. A blade without a usable
// direction or position ends the step after the contacts.
void rig_step(GroomerRig* r)
{
    Terrain* t = g_terrain;
    if (!t || !t->heights) return;
    for (int k = 0; k < RIG_WHEELS; k++) {
        const dReal* p = dBodyGetPosition(r->bodies[k]);
        dVector3 ax;
        dBodyVectorToWorld(r->bodies[k], -1.0, 0.0, 0.0, ax);
        float centre[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
        float axis[3] = {static_cast<float>(ax[0]), static_cast<float>(ax[1]), static_cast<float>(ax[2])};
        collide_sphere_ground_fdir(t, centre, kWheelRadius, 1.0f, 0.25f, axis, r->bodies[k]);
    }

    dBodyID centre = r->bodies[RIG_CENTRAL];
    dVector3 fw, pw;
    dBodyVectorToWorld(centre, 0.0, 0.0, -1.0, fw);
    float fx = static_cast<float>(fw[0]), fz = static_cast<float>(fw[2]), flen = std::hypot(fx, fz);
    // Facing straight up or down the blade has no direction over the ground.
    if (!(flen > 1e-6f)) return;
    fx /= flen;
    fz /= flen;
    // control is the rise per unit of forward direction, and dividing by dlen keeps the reach at
    // 7. With the body level at height 2, control 0 puts the blade at height 0 and 7 ahead;
    // control 0.5 puts it at 3.13 and 6.26 ahead.
    float dy = r->control, dlen = std::sqrt(fx * fx + dy * dy + fz * fz);
    dBodyGetRelPointPos(centre, 0.0, -kBladeDrop, 0.0, pw);
    float bx = static_cast<float>(pw[0]) + kBladeReach * fx / dlen;
    float by = static_cast<float>(pw[1]) + kBladeReach * dy / dlen;
    float bz = static_cast<float>(pw[2]) + kBladeReach * fz / dlen;
    // The blade: horizontal, across the direction of travel.
    float half = kBladeWidth * 0.5f;
    float e0x = bx - fz * half, e0z = bz + fx * half, e1x = bx + fz * half, e1z = bz - fx * half;
    if (!std::isfinite(bx) || !std::isfinite(by) || !std::isfinite(bz)) return;

    // Without a tile size two cells are used, the same two vertex steps to a tile as in
    // paint_vertex_tile.
    const float cell = t->cell, tile = t->tile_size > 0.0f ? t->tile_size : 2.0f * cell;
    const int top = t->side - 1;
    // The box holds the blade's ends plus a margin of one tile, because the cut reaches that far
    // from the line.
    int x0 = grid_index(std::floor((std::min(e0x, e1x) - tile) / cell), top);
    int x1 = grid_index(std::ceil((std::max(e0x, e1x) + tile) / cell), top);
    int z0 = grid_index(std::floor((std::min(e0z, e1z) - tile) / cell), top);
    int z1 = grid_index(std::ceil((std::max(e0z, e1z) + tile) / cell), top);
    float sx = e1x - e0x, sz = e1z - e0z, slen2 = sx * sx + sz * sz;
    bool changed = false;
    for (int i = z0; i <= z1; i++)
        for (int j = x0; j <= x1; j++) {
            float vx = static_cast<float>(j) * cell, vz = static_cast<float>(i) * cell;
            // u is the vertex's place along the blade, clamped to its ends, so d2 is the squared
            // distance to the nearest point of the segment and the cut is rounded at both ends.
            float u = slen2 > 0.0f ? ((vx - e0x) * sx + (vz - e0z) * sz) / slen2 : 0.0f;
            u = std::max(0.0f, std::min(1.0f, u));
            float qx = e0x + u * sx, qz = e0z + u * sz;
            float ddx = vx - qx, ddz = vz - qz, d2 = ddx * ddx + ddz * ddz;
            float h = height(t, j, i);
            switch (r->blade_mode) {
            case RIG_CUT_PUSH:
            case RIG_CUT: {
                // The cut is a half cylinder of one tile's radius whose lowest line is the blade.
                if (!(d2 < tile * tile)) break;
                // Example with a tile of 2 and the blade at 5: right under it the cut is at 5, at
                // distance 1.2 it is 7 - 1.6 = 5.4, and it nears 7 at the rim.
                float cut = by + tile - std::sqrt(tile * tile - d2);
                // Ground already below the cut is left alone, so cutting never raises a vertex.
                if (!(h > cut) || !write_height(t, j, i, cut)) break;
                changed = true;
                paint_vertex_tile(t, j, i);
                if (r->blade_mode == RIG_CUT_PUSH) {
                    float push[3] = {ddx, 0.0f, ddz};
                    // h was read before the cut, so h - cut is exactly the dirt removed. It is
                    // pushed away from the blade line, and the skip keeps it from landing on the
                    // vertex it came from. Plain RIG_CUT drops the dirt.
                    rig_flatten(t, j, i, push, h - cut, 1);
                }
                break;
            }
            case RIG_FILL:
                // d2 is squared, so 0.25 means within half a unit of the blade line. The fill is
                // the amount missing up to the blade's height; it starts at this vertex and slides
                // forward where it would stand too steep.
                if (d2 <= 0.25f && by > h) {
                    float push[3] = {fx, 0.0f, fz};
                    rig_flatten(t, j, i, push, by - h, 0);
                    paint_vertex_tile(t, j, i);
                    changed = true;
                }
                break;
            case RIG_SMOOTH:
                if (d2 <= 0.25f) {
                    double sum = 0.0;
                    for (int a = -10; a <= 10; a++)
                        for (int b = -10; b <= 10; b++) sum += terrain_sample(t, j + b, i + a);
                    // The mean of 21 x 21 = 441 samples. The write stands before "|| changed"
                    // because the other order would skip it once a vertex had changed. Heights are
                    // replaced in place, so later vertices average values already smoothed.
                    changed = write_height(t, j, i, static_cast<float>(sum / 441.0)) || changed;
                }
                break;
            default:
                break;
            }
        }
    if (changed && !t->locked) {
        terrain_reshade_rect(t, x0, z0, x1, z1);
        t->height_generation++;
    }
}

dBodyID rig_get_body(GroomerRig* r) { return r->bodies[RIG_CENTRAL]; }

// Only stores the value; the wheels take it up at the next rig_set_speed.
void rig_set_differential(GroomerRig* r, float a) { r->differential = a; }
void rig_set_target(GroomerRig* r, float v) { r->target = v; }
void rig_set_rate(GroomerRig* r, float v) { r->rate = v; }
void rig_set_blade_mode(GroomerRig* r, int mode) { r->blade_mode = mode; }

void rig_paint_tiles(Terrain* t, int col, int row, int type)
{
    if (!t->tile_map || t->locked) return;
    int S = 1 << t->n;
    if (col < 0 || row < 0 || col >= S || row >= S) return;
    uint8_t& tile = t->tile_map[static_cast<size_t>(row) * S + col];
    // A tile that already has the type ends the call here, so repeated passes over the same ground
    // do not rework the neighbours.
    if (tile == type) return;
    t->modified = 1;
    tile = static_cast<uint8_t>(type);
    editor_tile_paint_around(t, col, row, type);
}

void rig_set_tile(Terrain* t, int col, int row, int type, int mask) { editor_tile_paint(t, col, row, type, mask); }

// Lets dirt slide from vertex to vertex until it lies at a slope of at most 0.5. With cell 1 on
// flat ground, an amount of 2 leaves 0.5 on each of three vertices and the last 0.5 on a fourth,
// so the total is kept.
void rig_flatten(Terrain* t, int j, int i, const float push[3], float amount, int skip_first)
{
    if (t->locked || !std::isfinite(amount) || j < 0 || i < 0 || j >= t->side || i >= t->side) return;
    int sx = push[0] > 0.0f ? 1 : (push[0] < 0.0f ? -1 : 0);
    int sz = push[2] > 0.0f ? 1 : (push[2] < 0.0f ? -1 : 0);
    const float cell = t->cell;
    bool skip = skip_first != 0;
    // Each step moves one vertex along fixed signs, so the walk ends within two sides.
    for (int steps = 0; steps <= 2 * t->side; steps++) {
        int nj, ni;
        bool more = next_vertex(t, j, i, sx, sz, &nj, &ni);
        float cur = height(t, j, i);
        // The first vertex is passed over once without a deposit, and the slide begins at its
        // neighbour.
        if (skip) {
            skip = false;
            // At the edge of the grid the dirt stays where it was taken.
            if (!more) {
                write_height(t, j, i, cur + amount);
                return;
            }
            j = nj;
            i = ni;
            continue;
        }
        // The grid edge holds whatever reaches it.
        if (!more) {
            write_height(t, j, i, cur + amount);
            return;
        }
        float next = height(t, nj, ni);
        if ((cur + amount - next) / cell > 0.5f) {
            // The vertex rises to half a cell above its neighbour's slope line at most; max keeps
            // one that already stands higher from being lowered, and then the whole amount moves
            // on.
            float raised = std::max(cur, next + cell * 0.5f);
            write_height(t, j, i, raised);
            amount -= raised - cur;
            j = nj;
            i = ni;
            continue;
        }
        // The slope holds here, so all that remains is put down and the walk ends.
        write_height(t, j, i, cur + amount);
        return;
    }
}
