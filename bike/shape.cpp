// Collision shapes: the ".shp" reader and cache, and the sphere contacts between
// shapes, wheels and the terrain.
#include "bike/shape.h"
#include <emmintrin.h>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include "bike/geom.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/scan.h"
#include "platform/log.h"
#include "bike/world.h"
#include "terrain/terrain.h"

static_assert(sizeof(ShapeSphere) == 7 * sizeof(float));
// Masters, kept for the run (only shape_cache_clear frees them).
static DynArray<Shape*> g_shape_cache;

static size_t shape_bytes(int count, const char* name)
{
    return sizeof(Shape) + static_cast<size_t>(count) * sizeof(ShapeSphere) + strlen(name) + 1;
}

// Points the block's sphere array and name at its own storage.
static void shape_fix_pointers(Shape* s, int count)
{
    s->spheres = reinterpret_cast<ShapeSphere*>(reinterpret_cast<unsigned char*>(s) + sizeof(Shape));
    s->name = reinterpret_cast<char*>(s->spheres + count);
}

static bool scan_float(Stream* f, float* v)
{
    return fs_scanf(f, "%f", v) == 1 && std::fabs(*v) <= SHAPE_MAX_EXTENT;
}

Shape* shape_load(const char* name)
{
    for (size_t i = 0; i < g_shape_cache.count; i++) {
        if (!strcmp(g_shape_cache.items[i]->name, name)) return g_shape_cache.items[i];
    }
    Stream* f = fs_open(name, "rb");
    if (!f) return nullptr;
    int count = 0;
    // A negative or absurd count is a broken file, not a request for a huge block.
    if (fs_scanf(f, "%d", &count) != 1 || count < 0 || count > SHAPE_MAX_SPHERES) {
        velk_log("Warning: bad sphere count in %.900s\n", name);
        fs_close(f);
        return nullptr;
    }
    Shape* s = static_cast<Shape*>(xmalloc(shape_bytes(count, name)));
    shape_fix_pointers(s, count);
    strcpy(s->name, name);
    s->count = count;
    s->master = nullptr;
    s->bound = 0.0f;
    s->placed = false;
    s->widest = 0.0f;
    for (int k = 0; k < 3; k++) s->centre_lo[k] = s->centre_hi[k] = 0.0f;
    for (int i = 0; i < count; i++) {
        ShapeSphere* sp = &s->spheres[i];
        float rest[4];
        bool ok = scan_float(f, &sp->x) && scan_float(f, &sp->y) && scan_float(f, &sp->z) &&
                  fs_scanf(f, "%f %f %f %f", &rest[0], &rest[1], &rest[2], &rest[3]) == 4;
        // A negative size, friction or stiffness has no meaning and would pull bodies
        // together or give the solver an infinite softness.
        for (int k = 0; ok && k < 4; k++) ok = std::isfinite(rest[k]) && rest[k] >= 0.0f;
        ok = ok && rest[0] <= SHAPE_MAX_EXTENT;
        if (!ok) {
            velk_log("Warning: bad sphere %d in %.900s\n", i, name);
            free(s);
            fs_close(f);
            return nullptr;
        }
        sp->radius = rest[0];
        sp->mu = rest[1];
        sp->kp = rest[2];
        sp->kd = rest[3];
        float c[3] = {sp->x, sp->y, sp->z};
        float b = v3_length(c) + sp->radius;
        if (b > s->bound) s->bound = b;
        if (sp->radius > s->widest) s->widest = sp->radius;
        for (int k = 0; k < 3; k++) {
            if (i == 0 || c[k] < s->centre_lo[k]) s->centre_lo[k] = c[k];
            if (i == 0 || c[k] > s->centre_hi[k]) s->centre_hi[k] = c[k];
        }
    }
    fs_close(f);
    dyn_push(g_shape_cache, s);  // uncached when the list cannot grow: read again next time
    return s;
}

Shape* shape_get(const char* name)
{
    Shape* master = shape_load(name);
    if (!master) return nullptr;
    size_t bytes = shape_bytes(master->count, master->name);
    Shape* s = static_cast<Shape*>(xmalloc(bytes));
    memcpy(s, master, bytes);
    shape_fix_pointers(s, s->count);
    s->master = master;
    return s;
}

const char* shape_name(const Shape* s) { return s->name; }

void shape_cache_clear()
{
    for (size_t i = 0; i < g_shape_cache.count; i++) free(g_shape_cache.items[i]);
    dyn_free(g_shape_cache);
}

float shape_radius(const Shape* s) { return s->bound; }

int shape_write(Stream* s, const ShapeSphere* spheres, int count)
{
    int ok = fs_printf(s, "%d\n", count) > 0;
    for (int i = 0; ok && i < count; i++) {
        const ShapeSphere& sp = spheres[i];
        ok = fs_printf(s, "%g %g %g %g %g %g %g\n", sp.x, sp.y, sp.z, sp.radius, sp.mu, sp.kp, sp.kd) > 0;
    }
    return ok;
}

// From the master's centres; a master itself is never moved (it is the cache's copy).
bool shape_place(Shape* s, const float p[3], const float r[9])
{
    const Shape* m = s->master;
    if (!m || m->count != s->count) return false;
    if (s->placed && !std::memcmp(s->placed_p, p, sizeof s->placed_p) && !std::memcmp(s->placed_r, r, sizeof s->placed_r))
        return true;
    // The reach is taken as the farthest centre plus the largest radius: never nearer
    // than any sphere's own (rounding keeps the order of both sums), and one root.
    // Each sphere is placed in one register, x, y and z a lane each, by the operations
    // and in the order of the lane-by-lane sums r[k] l + p[k]; its radius rides in the
    // fourth lane, so that one store writes the centre and the radius it already has.
    const __m128 col0 = _mm_setr_ps(r[0], r[3], r[6], 0.0f), col1 = _mm_setr_ps(r[1], r[4], r[7], 0.0f),
                 col2 = _mm_setr_ps(r[2], r[5], r[8], 0.0f), at = _mm_setr_ps(p[0], p[1], p[2], 0.0f);
    const __m128 xyz = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128d at_xy = _mm_cvtps_pd(at), at_z = _mm_set_sd(static_cast<double>(p[2]));
    __m128d far2 = _mm_setzero_pd(), broken = _mm_setzero_pd();
    // Spheres off the finite numbers (a broken pose) touch nothing: the comparisons
    // leave them out of the box.
    __m128 lo = _mm_set1_ps(HUGE_VALF), hi = _mm_set1_ps(-HUGE_VALF);
    const ShapeSphere* from = m->spheres;
    ShapeSphere* to = s->spheres;
    for (int i = 0; i < s->count; i++) {
        const __m128 l = _mm_loadu_ps(&from[i].x);  // x, y, z, radius
        const __m128 lx = _mm_shuffle_ps(l, l, 0x00), ly = _mm_shuffle_ps(l, l, 0x55), lz = _mm_shuffle_ps(l, l, 0xaa);
        const __m128 radius = _mm_shuffle_ps(l, l, 0xff);
        __m128 c = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(col0, lx), _mm_mul_ps(col1, ly)), _mm_mul_ps(col2, lz)), at);
        _mm_storeu_ps(&to[i].x, _mm_or_ps(_mm_and_ps(xyz, c), _mm_andnot_ps(xyz, l)));
        // (c - p) squared in double: x and y, then z, summed x + y + z.
        const __m128d d_xy = _mm_sub_pd(_mm_cvtps_pd(c), at_xy);
        const __m128d d_z = _mm_sub_sd(_mm_cvtss_sd(_mm_setzero_pd(), _mm_movehl_ps(c, c)), at_z);
        const __m128d sq = _mm_mul_pd(d_xy, d_xy);
        const __m128d d2 = _mm_add_sd(_mm_add_sd(sq, _mm_unpackhi_pd(sq, sq)), _mm_mul_sd(d_z, d_z));
        far2 = _mm_max_sd(d2, far2);
        broken = _mm_or_pd(broken, _mm_cmpunord_sd(d2, d2));
        lo = _mm_min_ps(_mm_sub_ps(c, radius), lo);
        hi = _mm_max_ps(_mm_add_ps(c, radius), hi);
    }
    float box_lo[4], box_hi[4];
    _mm_storeu_ps(box_lo, lo);
    _mm_storeu_ps(box_hi, hi);
    const float widest = m->widest;
    // NaN (a broken pose) reaches everywhere: nothing is passed over on its account.
    double reach = _mm_movemask_pd(broken) & 1 ? HUGE_VAL : std::sqrt(_mm_cvtsd_f64(far2)) + widest;
    std::memcpy(s->placed_box.lo, box_lo, sizeof s->placed_box.lo);
    std::memcpy(s->placed_box.hi, box_hi, sizeof s->placed_box.hi);
    s->placed_box.radius = s->bound;
    std::memcpy(s->placed_p, p, sizeof s->placed_p);
    std::memcpy(s->placed_r, r, sizeof s->placed_r);
    s->placed_reach = reach;
    s->placed = true;
    return true;
}

// Whether the sphere lies too far from the centre c of spheres reaching reach from it to
// touch any of them. Conservative: the margin holds many times over the rounding of the
// single-precision overlap test (parts in 10^7 of the radii) and of a tyre sphere put
// on the rim (half a unit in the last place of the world coordinates).
static bool out_of_reach(const ShapeSphere& s, const float c[3], double reach)
{
    double far = reach + s.radius;
    double limit = far + 1e-4 * (1.0 + far) + 1e-6 * (std::fabs(c[0]) + std::fabs(c[1]) + std::fabs(c[2]));
    double dx = static_cast<double>(s.x) - c[0], dy = static_cast<double>(s.y) - c[1], dz = static_cast<double>(s.z) - c[2];
    return dx * dx + dy * dy + dz * dz >= limit * limit;
}

// The rounding slack of the box tests below on an axis: as out_of_reach's margin, parts
// in 10^4 of 1 + the radii (a box's radius is at least any of its spheres') and parts in
// 10^6 of the coordinates' magnitudes, many times the rounding of the boxes and of the
// overlap test.

bool shape_pose_box(const Shape* s, const float p[3], const float r[9], ShapeBox* box)
{
    const Shape* m = s->master;
    if (!m || m->count != s->count) return false;
    // Every centre r l + p lies within the middle's image and the half sides taken
    // through |r| (whatever r is), and every sphere within the widest radius of that.
    float mid[3], half[3];
    for (int j = 0; j < 3; j++) {
        mid[j] = 0.5f * (m->centre_lo[j] + m->centre_hi[j]);
        half[j] = 0.5f * (m->centre_hi[j] - m->centre_lo[j]);
    }
    for (int k = 0; k < 3; k++) {
        const float* row = r + 3 * k;
        float c = row[0] * mid[0] + row[1] * mid[1] + row[2] * mid[2] + p[k];
        float h = std::fabs(row[0]) * half[0] + std::fabs(row[1]) * half[1] + std::fabs(row[2]) * half[2] + m->widest;
        box->lo[k] = c - h;
        box->hi[k] = c + h;
    }
    // The radius takes in the half sides too, so the slack covers the rounding of
    // their products with r.
    box->radius = m->bound + m->widest;
    return true;
}

bool shape_boxes_apart(const ShapeBox& a, const ShapeBox& b)
{
    // The three axes at once, a lane each (the fourth lane's answer is dropped).
    const __m128 alo = _mm_loadu_ps(a.lo), ahi = _mm_loadu_ps(a.hi), blo = _mm_loadu_ps(b.lo), bhi = _mm_loadu_ps(b.hi);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 coordinates = _mm_add_ps(_mm_add_ps(_mm_add_ps(_mm_and_ps(alo, magnitude), _mm_and_ps(ahi, magnitude)), _mm_and_ps(blo, magnitude)),
                                          _mm_and_ps(bhi, magnitude));
    const __m128 slack = _mm_add_ps(_mm_set1_ps(1e-4f * (1.0f + (a.radius + b.radius))), _mm_mul_ps(_mm_set1_ps(1e-6f), coordinates));
    const __m128 apart = _mm_or_ps(_mm_cmpgt_ps(_mm_sub_ps(alo, bhi), slack), _mm_cmpgt_ps(_mm_sub_ps(blo, ahi), slack));
    return (_mm_movemask_ps(apart) & 7) != 0;
}

// Whether the sphere lies outside the box of o's placed spheres by more than its own
// radius and any of o's reach across: it touches none of them.
static bool off_box(const ShapeSphere& s, const ShapeBox& o)
{
    // The three axes at once, a lane each (the fourth lane's answer is dropped).
    const __m128 l = _mm_loadu_ps(&s.x);  // x, y, z, radius
    const __m128 radius = _mm_shuffle_ps(l, l, 0xff);
    const __m128 lo = _mm_loadu_ps(o.lo), hi = _mm_loadu_ps(o.hi);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 coordinates = _mm_add_ps(_mm_add_ps(_mm_and_ps(l, magnitude), _mm_and_ps(lo, magnitude)), _mm_and_ps(hi, magnitude));
    const __m128 slack = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1e-4f), _mm_add_ps(_mm_set1_ps(1.0f), _mm_add_ps(radius, _mm_set1_ps(o.radius)))),
                                    _mm_mul_ps(_mm_set1_ps(1e-6f), coordinates));
    const __m128 beyond = _mm_cmpgt_ps(_mm_sub_ps(_mm_sub_ps(l, radius), hi), slack);
    const __m128 before = _mm_cmpgt_ps(_mm_sub_ps(lo, _mm_add_ps(l, radius)), slack);
    return (_mm_movemask_ps(_mm_or_ps(beyond, before)) & 7) != 0;
}

static void point_velocity(dBodyID body, const float p[3], float out[3])
{
    if (!body) {
        v3_set(out, 0.0f, 0.0f, 0.0f);
        return;
    }
    dVector3 v;
    dBodyGetPointVel(body, p[0], p[1], p[2], v);
    v3_set(out, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

static void make_contact(dBodyID first, dBodyID second, const float p[3], const float n[3], float depth, float mu,
                         float kp, float kd)
{
    dContact contact{};
    contact.surface.mode = CONTACT_SOFT_MODE;
    contact.surface.mu = mu;
    float erp, cfm;
    contact_soft_params(kp, kd, &erp, &cfm);
    // No spring and no damper (kp and kd 0, from one sphere each) is a contact without
    // force; given to ODE it would be 0/0 and spread NaN through the world.
    if (!std::isfinite(erp) || !std::isfinite(cfm)) return;
    contact.surface.soft_erp = erp;
    contact.surface.soft_cfm = cfm;
    for (int i = 0; i < 3; i++) {
        contact.geom.pos[i] = p[i];
        contact.geom.normal[i] = n[i];
    }
    contact.geom.depth = depth;
    dJointID j = dJointCreateContact(g_ode_world, g_contact_group, &contact);
    dJointAttach(j, first, second);
}

int collide_sphere_sphere(const ShapeSphere* s1, dBodyID b1, const ShapeSphere* s2, dBodyID b2, int mode,
                          ContactReport* report)
{
    float c1[3] = {s1->x, s1->y, s1->z}, c2[3] = {s2->x, s2->y, s2->z};
    float d[3];
    v3_sub(c2, c1, d);
    float sum = s1->radius + s2->radius;
    float dd = v3_dot(d, d);
    // Written so that a NaN centre is no overlap.
    if (!(dd < sum * sum)) return 0;
    if (!b1 && !b2) return 1;

    float len = std::sqrt(dd);
    float n[3];
    if (len > 0.0f) {
        v3_set(n, d[0] / len, d[1] / len, d[2] / len);
    } else {
        // Coincident centres have no line between them: part them vertically.
        v3_set(n, 0.0f, 1.0f, 0.0f);
    }
    float depth = sum - len;
    float p[3];
    v3_add_scaled(c1, n, s1->radius - depth * 0.5f, p);

    if (report) {
        v3_copy(p, report->point);
        point_velocity(b1, p, report->velocity);
        v3_copy(n, report->normal);
        report->depth = depth;
        memset(&report->feedback, 0, sizeof report->feedback);
    }
    if (mode == SHAPE_MODE_TEST) return 1;

    float mu = s1->mu < s2->mu ? s1->mu : s2->mu;
    float kp = s1->kp < s2->kp ? s1->kp : s2->kp;
    float kd = s1->kd < s2->kd ? s1->kd : s2->kd;
    if (mode == SHAPE_MODE_JOINT) {
        // b2 first, so the contact pushes b2 along n, away from s1.
        make_contact(b2, b1, p, n, depth, mu, kp, kd);
        return 1;
    }
    float u1[3], u2[3];
    point_velocity(b1, p, u1);
    point_velocity(b2, p, u2);
    float force = (v3_dot(u1, n) - v3_dot(u2, n)) * kd + depth * kp;
    force = force < -1000.0f ? -1000.0f : (force > 1000.0f ? 1000.0f : force);
    if (b2 && dBodyIsEnabled(b2)) dBodyAddForceAtPos(b2, force * n[0], force * n[1], force * n[2], p[0], p[1], p[2]);
    if (b1 && dBodyIsEnabled(b1)) dBodyAddForceAtPos(b1, -force * n[0], -force * n[1], -force * n[2], p[0], p[1], p[2]);
    return 1;
}

int collide_shape_shape(Shape* a, dBodyID ba, const float pa[3], const float ra[9], Shape* b, dBodyID bb,
                        const float pb[3], const float rb[9], int mode)
{
    float d[3];
    v3_sub(pb, pa, d);
    float reach = a->bound + b->bound;
    if (!(v3_dot(d, d) < reach * reach)) return 0;
    if (!shape_place(a, pa, ra) || !shape_place(b, pb, rb)) return 0;
    if (shape_boxes_apart(a->placed_box, b->placed_box)) return 0;
    // Only the spheres of each near enough to the other's placed spheres are tried, in
    // the order of every pair: the contacts are made in the same order.
    constexpr int NEAR_MAX = 64;
    int near[NEAR_MAX], n = 0;
    const bool listed = b->count <= NEAR_MAX;
    if (listed)
        for (int j = 0; j < b->count; j++)
            if (!off_box(b->spheres[j], a->placed_box) && !out_of_reach(b->spheres[j], pa, a->placed_reach)) near[n++] = j;
    if (listed && n == 0) return 0;
    int result = 0;
    for (int i = 0; i < a->count; i++) {
        const ShapeSphere* si = &a->spheres[i];
        if (off_box(*si, b->placed_box) || out_of_reach(*si, pb, b->placed_reach)) continue;
        if (listed)
            for (int k = 0; k < n; k++) result |= collide_sphere_sphere(si, ba, &b->spheres[near[k]], bb, mode, nullptr);
        else
            for (int j = 0; j < b->count; j++) result |= collide_sphere_sphere(si, ba, &b->spheres[j], bb, mode, nullptr);
    }
    return result;
}

void shape_wheel_pose(const WheelContact* w, float c[3], float a[3])
{
    const dReal* bp = dBodyGetPosition(w->body);
    v3_set(c, static_cast<float>(bp[0]), static_cast<float>(bp[1]), static_cast<float>(bp[2]));
    dVector3 axle;
    dBodyVectorToWorld(w->body, w->axle[0], w->axle[1], w->axle[2], axle);
    v3_set(a, static_cast<float>(axle[0]), static_cast<float>(axle[1]), static_cast<float>(axle[2]));
}

int collide_shape_wheel(Shape* s, dBodyID bs, const float ps[3], const float rs[9], WheelContact* w, int mode)
{
    if (!w->body) return 0;
    float c[3], a[3];
    shape_wheel_pose(w, c, a);
    return collide_shape_wheel_posed(s, bs, ps, rs, w, c, a, mode);
}

int collide_shape_wheel_posed(Shape* s, dBodyID bs, const float ps[3], const float rs[9], WheelContact* w,
                              const float c[3], const float a[3], int mode)
{
    if (!w->body) return 0;
    float d[3];
    v3_sub(c, ps, d);
    float reach = w->minor_radius + w->major_radius + s->bound;
    if (!(v3_dot(d, d) < reach * reach)) return 0;
    if (!shape_place(s, ps, rs)) return 0;

    int result = 0;
    ContactReport kept{};
    bool have = false;
    // The tyre reaches at most its rim and tube radii from the wheel's centre.
    const double tyre_reach = static_cast<double>(w->major_radius) + w->minor_radius;
    for (int i = 0; i < s->count; i++) {
        const ShapeSphere& sp = s->spheres[i];
        if (out_of_reach(sp, c, tyre_reach)) continue;
        float centre[3] = {sp.x, sp.y, sp.z}, q[3];
        circle_closest_point(c, a, w->major_radius, centre, q);
        // The tyre near this sphere, as a sphere on the rim.
        ShapeSphere tyre{q[0], q[1], q[2], w->minor_radius, 1.0f, 25000.0f, 2500.0f};
        ContactReport report;
        int hit = collide_sphere_sphere(&tyre, w->body, &sp, bs, mode, &report);
        result |= hit;
        if (hit && report.depth > (have ? kept.depth : 0.0f)) {
            kept = report;
            have = true;
        }
    }
    // A ground contact this tick takes precedence over any shape contact.
    if (have && w->depth == 0.0f) {
        v3_copy(kept.point, w->point);
        v3_copy(kept.velocity, w->velocity);
        v3_copy(kept.normal, w->normal);
        w->depth = kept.depth;
        w->feedback = kept.feedback;
    }
    return result;
}

int collide_shape_terrain(Shape* s, dBodyID bs, const float ps[3], const float rs[9], const Terrain* terrain)
{
    // Every sphere lies within the bound of the part's position: a part whose bounding
    // sphere is clear of the ground has no sphere touching it.
    if (contact_sphere_above_ground(terrain, ps, s->bound)) return 0;
    if (!shape_place(s, ps, rs)) return 0;
    // The highest ground under all the placed spheres together (a little wider, so that
    // the rounding of the footprints never leaves one of theirs outside it): a sphere
    // above that is above the ground under it, and needs no search of its own.
    double reach = (s->placed_reach > s->bound ? s->placed_reach : s->bound) + 0.01;
    float top = 0.0f;
    bool have_top = reach < 1000.0 && contact_ground_top(terrain, ps, static_cast<float>(reach), &top);
    int result = 0;
    for (int i = 0; i < s->count; i++) {
        const ShapeSphere& sp = s->spheres[i];
        float centre[3] = {sp.x, sp.y, sp.z}, p[3], n[3], depth;
        if (have_top && contact_sphere_above(centre, sp.radius, top)) continue;
        if (!collide_sphere_terrain(terrain, centre, sp.radius, p, n, &depth)) continue;
        result = 1;
        // The ground's own stiffness, not the sphere's: shapes meet the ground softly.
        if (bs) make_contact(bs, nullptr, p, n, depth, sp.mu, 2500.0f, 250.0f);
    }
    return result;
}
