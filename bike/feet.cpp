// Rider feet: where the drawing puts them (pegs, dab, thrown-off point masses) and the
// point masses' own motion while the rider is off the bike.
#include "bike/feet.h"
#include <algorithm>
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/geom.h"
#include "bike/step.h"
#include "bike/world.h"
#include "terrain/terrain.h"

namespace {

constexpr float GRAVITY = 32.0f;       // ft/s^2
constexpr float FOOT_CLEARANCE = 0.25f;  // the sole above the ground
constexpr float FOOT_DAMPING = 0.9375f;  // 1/16 of the velocity lost every tick
constexpr float DAB_CLEARANCE = 0.125f;

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

float height_at(float x, float z) { return g_terrain ? terrain_height_at(g_terrain, x, z) : 0.0f; }

}  // namespace

void rider_foot_limit(dBodyID body, const float hip[3], float reach, float foot[3], float vel[3])
{
    float d[3];
    v3_sub(foot, hip, d);
    float len = v3_length(d);
    if (!(len >= reach) || len <= 0.0f) return;
    float u[3] = {d[0] / len, d[1] / len, d[2] / len};
    v3_add_scaled(hip, u, reach, foot);
    float p[3];
    body_point_velocity(body, hip, p);
    v3_add_scaled(vel, u, v3_dot(p, u) - v3_dot(vel, u), vel);
}

void rider_foot_bike(dBodyID body, const float point[3], const float normal[3], float foot[3], float vel[3])
{
    float d[3];
    v3_sub(foot, point, d);
    float s = v3_dot(d, normal);
    if (!(s < 0.0f)) return;
    v3_add_scaled(foot, normal, -s, foot);
    float p[3];
    body_point_velocity(body, foot, p);
    v3_add_scaled(vel, normal, v3_dot(p, normal) - v3_dot(vel, normal), vel);
}

void rider_feet_step(Bike* b)
{
    float h = static_cast<float>(g_physics_dt);
    b->foot_down = std::fmax(b->foot_down - 4.0f * h, 0.0f);
    if (b->crash_timer <= 0) return;

    for (int i = 0; i < 2; i++) v3_add_scaled(b->foot_pos[i], b->foot_vel[i], h, b->foot_pos[i]);
    dBodyID rider = b->body[BODY_RIDER];
    float hips[2][3], down[3];
    body_point_to_world(rider, b->info.hip[0], hips[0]);
    body_point_to_world(rider, b->info.hip[1], hips[1]);
    body_axis(rider, 1, down);
    v3_set(down, -down[0], -down[1], -down[2]);
    // Both hips lie at one height in the rider's frame: the pelvis plane is 1 ft below them.
    float pelvis[3];
    v3_add_scaled(hips[0], down, 1.0f, pelvis);
    float reach = b->info.thigh_length + b->info.shin_length;
    for (int i = 0; i < 2; i++) {
        float* p = b->foot_pos[i];
        float* v = b->foot_vel[i];
        v[1] -= GRAVITY * h;
        float g = height_at(p[0], p[2]);
        if (p[1] < g + FOOT_CLEARANCE) {
            p[1] = g + FOOT_CLEARANCE;
            v3_set(v, 0.0f, 0.0f, 0.0f);
        }
        for (int k = 0; k < 3; k++) v[k] *= FOOT_DAMPING;
        rider_foot_limit(rider, hips[i], reach, p, v);
        rider_foot_bike(rider, pelvis, down, p, v);
    }
}

void rider_feet_pose(const Bike* b, float left[3], float* left_weight, float right[3], float* right_weight)
{
    const BikeInfo& in = b->info;
    int t = b->crash_timer;
    float pegs[2][3];
    v3_copy(in.peg[0], pegs[0]);
    v3_copy(in.peg[1], pegs[1]);
    if (t > 0) {
        // Thrown off: the feet leave the pegs up, back and apart.
        float k = static_cast<float>(std::min(t, 128)) / 128.0f;
        float a = 0.5f * clampf(2.0f * k - 1.0f, 0.0f, 1.0f);
        float up = 1.75f * clampf(2.0f * k, 0.0f, 1.0f);
        float back = clampf(k * 1.3333334f, 0.0f, 1.0f);
        pegs[0][0] -= a;
        pegs[1][0] += a;
        for (auto& p : pegs) {
            p[1] += up;
            p[2] += back;
        }
    }
    dBodyID frame = b->body[BODY_FRAME];
    float f[2][3], w[2] = {0.0f, 0.0f};
    body_point_to_world(frame, pegs[0], f[0]);
    body_point_to_world(frame, pegs[1], f[1]);

    if (b->foot_down != 0.0f && t <= 127) {
        dBodyID rider = b->body[BODY_RIDER];
        float hips[2][3], across[3], fwd[3], vel[3];
        body_point_to_world(rider, in.hip[0], hips[0]);
        body_point_to_world(rider, in.hip[1], hips[1]);
        v3_sub(hips[1], hips[0], across);
        body_axis(frame, 2, fwd);
        v3_set(fwd, -fwd[0], -fwd[1], -fwd[2]);
        body_linear_velocity(frame, vel);
        float s = clampf(v3_dot(vel, fwd) / 15.0f, 0.0f, 1.0f);
        float n = body_lean_angle(frame);
        float l = clampf(std::fabs(n) * 1.2732395f, 0.0f, 1.0f);  // 4/pi: full at a lean of pi/4
        float ahead = (1.25f * s - 0.25f) * l * 2.5f;
        // Near upright both feet go down; leaning, only the foot on the low side.
        if (n > -0.1f) {
            float target[3];
            v3_add_scaled(hips[0], across, 0.5f * l - 0.5f, target);
            v3_add_scaled(target, fwd, ahead, target);
            target[1] = height_at(target[0], target[2]) + DAB_CLEARANCE;
            for (int k = 0; k < 3; k++) f[0][k] += (target[k] - f[0][k]) * b->foot_down;
            w[0] = b->foot_down;
        }
        if (n < 0.1f) {
            float target[3];
            v3_add_scaled(hips[1], across, 0.5f - 0.5f * l, target);
            v3_add_scaled(target, fwd, ahead, target);
            target[1] = height_at(target[0], target[2]) + DAB_CLEARANCE;
            for (int k = 0; k < 3; k++) f[1][k] += (target[k] - f[1][k]) * b->foot_down;
            w[1] = b->foot_down;
        }
    }
    if (t > 0) {
        // Until the timer is down to 128 the feet are the point masses; then they go back
        // to the pegs by t = 64.
        float j = static_cast<float>(std::clamp(2 * t - 128, 1, 128)) / 128.0f;
        for (int i = 0; i < 2; i++)
            for (int k = 0; k < 3; k++) f[i][k] += (b->foot_pos[i][k] - f[i][k]) * j;
        w[0] = w[1] = 1.0f;
    }
    v3_copy(f[0], left);
    v3_copy(f[1], right);
    if (left_weight) *left_weight = w[0];
    if (right_weight) *right_weight = w[1];
}
