// Thrown dirt: the spray of a wheel by the roost kinds of the ground under it, the
// particle pool, the flight under drag and gravity, and the ruts and mounds through
// terrain_deform.
#include "bike/roost.h"
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/contact.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "core/random.h"
#include "terrain/billboard.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

RoostParticle g_roost_pool[ROOST_PARTICLES];
RoostParticle* g_roost_free = nullptr;
RoostParticle* g_roost_active = nullptr;
int g_roost_density = 250;
float g_erode = 1.0f;

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float GRAVITY = 32.0f;
// The amount byte's scale: 255 stands for a little more than 0.25 (0.25 x 1020 = 255).
constexpr float AMOUNT_SCALE = 1020.0f;

// The flying particles in the order of the active list as last seen, with their
// boards: those spawned since the last step (newest last), then those that flew on in
// it. Only a hint of where the step's memory lies, fetched a few particles ahead (the
// list and its boards are cold by the time the step comes round again); the step itself
// always follows the list.
struct Ahead {
    const RoostParticle* particle;
    const Billboard* board;
};
Ahead s_spawned[ROOST_PARTICLES];
int s_spawned_count = 0;
Ahead s_flown[2][ROOST_PARTICLES];
int s_flown_count = 0, s_flown_which = 0;
constexpr int FETCH_AHEAD = 8;

void fetch(const void* first, size_t bytes)
{
    const char* p = static_cast<const char*>(first);
    __builtin_prefetch(p);
    __builtin_prefetch(p + bytes - 1);
}

// Starts fetching the k-th flying particle of the hint, if there is one.
void fetch_ahead(int k)
{
    const Ahead* a = nullptr;
    if (k < s_spawned_count) a = &s_spawned[s_spawned_count - 1 - k];
    else if (k - s_spawned_count < s_flown_count) a = &s_flown[s_flown_which][k - s_spawned_count];
    if (!a) return;
    fetch(a->particle, sizeof(RoostParticle));
    if (a->board) fetch(a->board, sizeof(Billboard));
}

// The low 31 bits as a number in [0, 1).
float fraction() { return static_cast<float>(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f); }
// The low 24 bits as a number in [0, 1).
float unit() { return static_cast<float>(mt_next() & 0xffffffu) * (1.0f / 16777216.0f); }

Billboard* particle_board(const RoostParticle* p)
{
    if (p->billboard < 0 || static_cast<size_t>(p->billboard) >= g_billboards.count) return nullptr;
    return &g_billboards.items[p->billboard];
}

// How many particles a roost kind throws this time: the count's whole part, one more by
// chance for its fraction, never more than the limit. A huge or broken count in a
// tileinfo file is held to the pool's size before it becomes an int.
int particle_count(float count, int limit)
{
    float c = count > 0.0f ? (count < static_cast<float>(ROOST_PARTICLES) ? count : static_cast<float>(ROOST_PARTICLES)) : 0.0f;
    float whole = std::floor(c);
    int m = static_cast<int>(whole);
    if (fraction() < c - whole) m++;
    return m < limit ? m : limit;
}

// v turned about the unit axis a by angle (right-handed).
void rotate_about(const float a[3], float angle, const float v[3], float out[3])
{
    float c = std::cos(angle), s = std::sin(angle);
    float axv[3];
    v3_cross(a, v, axv);
    float k = v3_dot(a, v) * (1.0f - c);
    for (int i = 0; i < 3; i++) out[i] = v[i] * c + axv[i] * s + a[i] * k;
}

// randomize x (u1 - 0.5, u2 - 0.5, u3 - 0.5) added to v.
void jitter(const float v[3], float randomize, float out[3])
{
    for (int i = 0; i < 3; i++) out[i] = v[i] + randomize * (unit() - 0.5f);
}

void throw_splash(const WheelContact* w, RoostParams* slot, int n, float amount)
{
    const float h = static_cast<float>(g_physics_dt);
    float v[3];
    body_linear_velocity(w->body, v);
    const float* normal = w->normal;
    float vt[3];
    v3_add_scaled(v, normal, -v3_dot(v, normal), vt);
    float length = v3_length(vt);
    // A wheel standing still on the water splashes straight up with no speed; its
    // direction over the ground is then left at zero instead of dividing by it.
    float t[3] = {0.0f, 0.0f, 0.0f};
    if (length > 0.0f) v3_set(t, vt[0] / length, vt[1] / length, vt[2] / length);
    float b[3];
    v3_cross(normal, t, b);
    float k = length / std::sqrt(2.0f);
    float d0[3], d1[3];
    for (int i = 0; i < 3; i++) {
        d0[i] = (normal[i] + b[i]) * k;
        d1[i] = (normal[i] - b[i]) * k;
    }
    for (int i = 0; i < n; i++) {
        const float* d = ((static_cast<unsigned>(g_tick) ^ static_cast<unsigned>(i)) & 1u) == 0 ? d0 : d1;
        float pos[3], vel[3];
        v3_add_scaled(w->point, d, static_cast<float>(i) * h / static_cast<float>(n), pos);
        jitter(d, slot->randomize, vel);
        float scale = slot->vscale * fraction();
        for (float& c : vel) c *= scale;
        roost_spawn(pos, vel, amount, slot);
    }
}

// The spread up the tyre: a skidding wheel throws close to its contact, a spinning one
// the further the faster it spins.
float spread_angle(const WheelContact* w, const RoostParams* slot, float max_angle)
{
    float v[3], omega[3];
    body_linear_velocity(w->body, v);
    if (v3_dot(v, w->velocity) >= 0.0f) return PI / 64.0f;
    body_angular_velocity(w->body, omega);
    float w2 = v3_dot(omega, omega);
    float slow2 = slot->slow_speed * slot->slow_speed, fast2 = slot->fast_speed * slot->fast_speed;
    float s;
    if (fast2 != slow2)
        s = (w2 - slow2) / (fast2 - slow2);
    else  // equal speeds in tileinfo: a step from the slow angle to the fast one
        s = w2 >= slow2 ? 1.0f : 0.0f;
    s = s > 0.0f ? (s < 1.0f ? s : 1.0f) : 0.0f;
    float a = slot->slow_angle + (slot->fast_angle - slot->slow_angle) * s;
    return a < max_angle ? a : max_angle;
}

void throw_dirt(const WheelContact* w, RoostParams* slot, int n, float amount, float max_angle)
{
    if (v3_length(w->velocity) < slot->slip_threshold) return;
    const float h = static_cast<float>(g_physics_dt);
    float angle = spread_angle(w, slot, max_angle);
    float centre[3], axis[3], rel[3];
    body_position(w->body, centre);
    body_axis(w->body, 0, axis);
    v3_sub(w->point, centre, rel);
    for (int i = 0; i < n; i++) {
        float theta = unit() * angle;
        float turned[3], p[3], v[3];
        rotate_about(axis, -theta, rel, turned);
        v3_add(centre, turned, p);
        body_point_velocity(w->body, p, v);
        float pos[3], vel[3];
        v3_add_scaled(p, v, static_cast<float>(i) * h / static_cast<float>(n), pos);
        jitter(v, slot->randomize, vel);
        for (float& c : vel) c *= slot->vscale;
        roost_spawn(pos, vel, amount, slot);
    }
}

}  // namespace

void roost_assign_billboards(int first)
{
    for (int i = 0; i < ROOST_PARTICLES; i++) g_roost_pool[i].billboard = first + i;
}

void roost_reset()
{
    g_roost_active = nullptr;
    for (int i = 0; i < ROOST_PARTICLES; i++) {
        RoostParticle* p = &g_roost_pool[i];
        p->next = i + 1 < ROOST_PARTICLES ? &g_roost_pool[i + 1] : nullptr;
        if (Billboard* b = particle_board(p)) b->texture = 0;
    }
    g_roost_free = &g_roost_pool[0];
    s_spawned_count = s_flown_count = 0;
}

void bike_spray_dirt(Bike* b, int simulated)
{
    int d = g_roost_density > 0 ? g_roost_density : 0;
    int limit = d / 100;
    if (static_cast<int>(mt_next() % 100u) < d % 100) limit++;
    // More than the pool can never fly at once.
    if (limit > ROOST_PARTICLES) limit = ROOST_PARTICLES;
    if (limit <= 0) return;
    wheel_spray_dirt(&b->front_contact, simulated, limit, PI / 8.0f);
    wheel_spray_dirt(&b->rear_contact, simulated, limit, 2.0f * PI);
}

void wheel_spray_dirt(WheelContact* w, int simulated, int limit, float max_angle)
{
    const Terrain* t = g_terrain;
    if (!w->body || !t || !t->heights) return;
    if (!simulated) {
        float p[3], n[3], depth;
        if (collide_wheel_terrain_first(t, w, p, n, &depth)) {
            v3_copy(p, w->point);
            v3_copy(n, w->normal);
            w->depth = depth;
            body_point_velocity(w->body, p, w->velocity);
        } else {
            w->depth = 0.0f;
        }
    }
    if (!(w->depth > 0.0f)) return;
    int type = contact_ground_type(t, w->point);
    RoostParams* slots = g_terrain->roost[type];
    float depth = w->depth < 0.1f ? w->depth : 0.1f;
    for (int k = 0; k < TERRAIN_ROOST_SLOTS && slots[k].kind != 0; k++) {
        RoostParams* slot = &slots[k];
        int n = particle_count(slot->count, limit);
        float amount = depth * slot->dig;
        if (slot->kind == 2)
            throw_splash(w, slot, n, amount);
        else if (slot->kind == 1)
            throw_dirt(w, slot, n, amount, max_angle);
    }
}

int roost_spawn(const float pos[3], const float vel[3], float amount, RoostParams* type)
{
    RoostParticle* p = g_roost_free;
    if (!p) return 0;
    g_roost_free = p->next;
    v3_copy(pos, p->pos);
    v3_copy(vel, p->vel);
    p->type = type;
    float a = amount > 0.0f ? (amount < ROOST_MAX_AMOUNT ? amount : ROOST_MAX_AMOUNT) : 0.0f;
    int bytes = static_cast<int>(a * AMOUNT_SCALE);
    p->amount = static_cast<uint8_t>(bytes > 255 ? 255 : bytes);
    terrain_deform(g_terrain, pos[0], pos[2], -static_cast<float>(p->amount) * g_erode / AMOUNT_SCALE);
    if (Billboard* b = particle_board(p)) {
        b->x = pos[0];
        b->y = pos[1];
        b->z = pos[2];
        b->size = type->size;
        b->texture = type->texture;
        b->tint[0] = type->r;
        b->tint[1] = type->g;
        b->tint[2] = type->b;
        b->tint[3] = type->a;
    }
    p->next = g_roost_active;
    g_roost_active = p;
    if (s_spawned_count < ROOST_PARTICLES) s_spawned[s_spawned_count++] = Ahead{p, particle_board(p)};
    return 1;
}

void roost_step()
{
    const float h = static_cast<float>(g_physics_dt);
    Ahead* flown = s_flown[s_flown_which ^ 1];
    int kept = 0;
    for (int k = 0; k < FETCH_AHEAD; k++) fetch_ahead(k);
    int k = 0;
    RoostParticle** link = &g_roost_active;
    while (RoostParticle* p = *link) {
        fetch_ahead(FETCH_AHEAD + k++);
        const RoostParams* type = p->type;
        for (int i = 0; i < 3; i++) p->pos[i] += p->vel[i] * h;
        float drag = h * type->drag;
        for (float& v : p->vel) v -= v * drag;
        p->vel[1] -= GRAVITY * h;
        Billboard* b = particle_board(p);
        if (b) {
            b->x = p->pos[0];
            b->y = p->pos[1];
            b->z = p->pos[2];
            b->size += h * type->grow;
            const int8_t fade[4] = {type->fade_r, type->fade_g, type->fade_b, type->fade_a};
            for (int c = 0; c < 4; c++) {
                int v = b->tint[c] + fade[c];
                b->tint[c] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
        }
        // A particle thrown by a bike whose numbers broke down would fly for ever and
        // keep its place in the pool: it is dropped, its dirt with it.
        bool lost = !v3_finite(p->pos) || !v3_finite(p->vel);
        // Rising particles are never tested against the ground, even under a ledge.
        if (!lost && (p->vel[1] >= 0.0f || !(terrain_height_at(g_terrain, p->pos[0], p->pos[2]) > p->pos[1]))) {
            if (kept < ROOST_PARTICLES) flown[kept++] = Ahead{p, b};
            link = &p->next;
            continue;
        }
        if (b) b->texture = 0;
        if (!lost) terrain_deform(g_terrain, p->pos[0], p->pos[2], static_cast<float>(p->amount) * g_erode / AMOUNT_SCALE);
        *link = p->next;
        p->next = g_roost_free;
        g_roost_free = p;
    }
    s_flown_which ^= 1;
    s_flown_count = kept;
    s_spawned_count = 0;
}
