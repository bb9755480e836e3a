// The cameras: where each stands and how it is turned, their per-tick controls, the
// camera keyframes with their interpolation, and the listener velocity for the engine
// sound. Every camera ends in render_world.
#include "shell/camera.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/world.h"
#include "core/settings.h"
#include "shell/render.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

// Turns a bike's pose, the player's controls or stored keyframes into an eye position, a 3x3
// matrix and a field of view for drawing. The view functions fill a CameraView, and their callers
// set the listener velocity and draw. The control functions ease and integrate input into g_orbit
// and the g_freecam values, which later draws read. Keyframes are taken from the free camera's
// pose, kept in time order and blended by tick; camera_trackside prefers them to the free camera
// itself.
OrbitCamera g_orbit = {0.0f, 10.0f, 5.0f, {0.0f, 2.52f, 0.52f}};
float g_freecam_pos[3] = {0.0f, 0.0f, 0.0f};
float g_freecam_yaw = 0.0f;
float g_freecam_pitch = 0.0f;
float g_freecam_yaw_rate = 0.0f;
float g_freecam_pitch_rate = 0.0f;
float g_freecam_speed = 0.0f;
// Ascending by time: the search in camera_keyframe_view relies on it and camera_keyframe_add keeps
// it.
DynArray<CameraKeyframe> g_keyframes;
int g_keycam_enabled = 1;
float g_listener_vel[3] = {0.0f, 0.0f, 0.0f};
int g_print_orientation = 0;

namespace {

constexpr float kPi = 3.14159265358979f;

// The last horizontal direction of the orbit camera (from the bike to the eye), kept
// for the moments when the heading or the travel has none: a bike standing on its tail.
float g_orbit_dir[3] = {0.0f, 0.0f, 1.0f};

// A NaN fails both comparisons and comes back unchanged.
float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// An angle into -pi..pi (a broken one to 0).
float wrap_angle(float a)
{
    // remainder rounds to the nearest whole turn, so 3.5 becomes about -2.78. NaN or infinite
    // input gives NaN, the one value unequal to itself.
    float r = std::remainder(a, 2.0f * kPi);
    return r == r ? r : 0.0f;
}

float field_fov()
{
    return static_cast<float>(g_cfg_fov.value);
}

// The smoothed ground under (x, z) when a terrain is loaded.
bool ground_below(float x, float z, float* h)
{
    // On false *h stays unwritten, so callers must test the result before reading it.
    if (!g_terrain || !g_terrain->heights) return false;
    *h = terrain_height_smoothed(g_terrain, x, z, 10.0f);
    return true;
}

void body_point(dBodyID body, const float p[3], float out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, p[0], p[1], p[2], w);
    out[0] = static_cast<float>(w[0]), out[1] = static_cast<float>(w[1]), out[2] = static_cast<float>(w[2]);
}

void body_velocity(dBodyID body, float out[3])
{
    const dReal* v = dBodyGetLinearVel(body);
    out[0] = static_cast<float>(v[0]), out[1] = static_cast<float>(v[1]), out[2] = static_cast<float>(v[2]);
}

void normalise(float v[3])
{
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // A zero vector stays zero instead of being divided by zero.
    if (l > 0.0f) v[0] /= l, v[1] /= l, v[2] /= l;
}

// A camera at eye looking at target with the world's up axis: columns right, up, back.
void look_at(const float eye[3], const float target[3], float m[9])
{
    float back[3] = {eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]};
    normalise(back);
    float right[3] = {back[2], 0.0f, -back[0]};  // (0, 1, 0) x back
    // The product vanishes when the eye is straight above or below the target, so callers must
    // keep some horizontal distance between them.
    normalise(right);
    // back x right; both are unit length and perpendicular, so the result needs no normalising.
    float up[3] = {back[1] * right[2] - back[2] * right[1], back[2] * right[0] - back[0] * right[2],
                   back[0] * right[1] - back[1] * right[0]};
    for (int r = 0; r < 3; r++) {
        m[3 * r] = right[r];
        m[3 * r + 1] = up[r];
        m[3 * r + 2] = back[r];
    }
}

// Moves rate toward target by at most step, without overshooting.
float approach(float rate, float target, float step)
{
    // With step 0.3 and target 1, a rate of 0 becomes 0.3 and a rate of 0.9 becomes exactly 1.
    if (rate < target) return rate + step < target ? rate + step : target;
    return rate - step > target ? rate - step : target;
}

}  // namespace

void camera_follow_view(dBodyID body, int slot, CameraView* out)
{
    static const float a[3] = {0.0f, 0.5f, -0.4f}, b[3] = {0.0f, 1.0583830f, -1.1933695f};
    float h = static_cast<float>(g_cfg_first_person_height.value);
    // The height setting slides the eye along the line from a (0) to b (1) in the bike's own
    // coordinates; values outside 0..1 carry on past the ends.
    const float p[3] = {a[0] + h * (b[0] - a[0]), a[1] + h * (b[1] - a[1]), a[2] + h * (b[2] - a[2])};
    body_point(body, p, out->pos);
    // ODE stores rotations as three rows of four, hence the stride of 4 here against 3 in the
    // camera matrix.
    const dReal* r = dBodyGetRotation(body);
    float angle = static_cast<float>(g_cfg_first_person_angle.value) * kPi / 180.0f;
    float c = std::cos(angle), s = std::sin(angle);
    // Turns the up and back columns about the bike's right axis. A positive angle lifts the back
    // axis, so the view tips down: at 10 degrees it drops by sin 10, about 0.17 per unit forward.
    for (int row = 0; row < 3; row++) {
        float u = static_cast<float>(r[4 * row + 1]), v = static_cast<float>(r[4 * row + 2]);
        out->matrix[3 * row] = static_cast<float>(r[4 * row]);
        out->matrix[3 * row + 1] = u * c - v * s;
        out->matrix[3 * row + 2] = u * s + v * c;
    }
    out->fov = field_fov();
    out->slot = slot;
}

void camera_follow(dBodyID body, int slot)
{
    CameraView v;
    camera_follow_view(body, slot, &v);
    if (g_print_orientation) {
        // Elements 0, 4, 8 and 2, 6, 10 are the bike's own x and z axes in the world, without the
        // view's tilt.
        const dReal* r = dBodyGetRotation(body);
        // Standard output may carry the --record-video frames.
        std::fprintf(stderr, "t=%f p0=%f p1=%f p2=%f x0=%f x1=%f x2=%f z0=%f z1=%f z2=%f\n", g_tick * g_physics_dt,
                     v.pos[0], v.pos[1], v.pos[2], r[0], r[4], r[8], r[2], r[6], r[10]);
    }
    body_velocity(body, g_listener_vel);
    render_world(v.pos, v.matrix, v.fov, slot);
}

// Also updates g_orbit_dir, so a call affects later ones whose direction comes out empty.
void camera_orbit_view(dBodyID frame, int watching_local, CameraView* out)
{
    float centre[3];
    body_point(frame, g_orbit.centre, centre);
    float d[3], distance = g_orbit.distance, height = g_orbit.height;
    if (watching_local) {
        distance = 10.0f;
        height = 5.0f;
        const dReal* r = dBodyGetRotation(frame);
        float vel[3];
        body_velocity(frame, vel);
        float h[3] = {-static_cast<float>(r[2]), 0.0f, -static_cast<float>(r[10])};  // the heading
        float w[3] = {vel[0], 0.0f, vel[2]};
        float v2 = w[0] * w[0] + w[2] * w[2];
        // Below 10 units/s the heading alone counts, from 30 (900 squared) the travel alone.
        // Between them the travel vector is not normalised, so it soon dominates: at 20, t is 0.5
        // and the travel weighs 10 against the heading's 0.5 at most.
        if (g_cfg_rigid_camera.index == 0) {
            if (v2 >= 900.0f) {
                h[0] = w[0], h[2] = w[2];
            } else {
                float t = clampf((std::sqrt(v2) - 10.0f) * 0.05f, 0.0f, 1.0f);
                h[0] = (1 - t) * h[0] + t * w[0];
                h[2] = (1 - t) * h[2] + t * w[2];
            }
        }
        // The eye goes on the side opposite the heading, behind the bike.
        d[0] = -h[0], d[1] = 0.0f, d[2] = -h[2];
    } else {
        d[0] = std::sin(g_orbit.angle), d[1] = 0.0f, d[2] = std::cos(g_orbit.angle);
    }
    // No direction at all (the frame pointing straight up, standing still): keep the last.
    float len = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    if (len > 1e-6f && len == len) {
        g_orbit_dir[0] = d[0] / len, g_orbit_dir[1] = 0.0f, g_orbit_dir[2] = d[2] / len;
    }
    float* e = out->pos;
    e[0] = centre[0] + g_orbit_dir[0] * distance;
    e[2] = centre[2] + g_orbit_dir[2] * distance;
    e[1] = centre[1] + height;
    float ground;
    // Must come before look_at, so that the raised eye still aims at the centre. With ground at 12
    // an eye at 15 moves to 17.
    if (ground_below(e[0], e[2], &ground) && ground + 5.0f > e[1]) e[1] = ground + 5.0f;
    look_at(e, centre, out->matrix);
    out->fov = field_fov();
    out->slot = -1;
}

void camera_orbit(dBodyID frame, int watching_local)
{
    CameraView v;
    camera_orbit_view(frame, watching_local, &v);
    // The draw runs with a listener at rest; the frame's velocity is stored only afterwards.
    g_listener_vel[0] = g_listener_vel[1] = g_listener_vel[2] = 0.0f;
    render_world(v.pos, v.matrix, v.fov, -1);
    body_velocity(frame, g_listener_vel);
}

void camera_orbit_control(const CameraControls& c, float dt)
{
    // A fixed step per call, whatever dt is: full steer of 1 goes round in 1024 calls.
    g_orbit.angle = wrap_angle(g_orbit.angle + c.steer * 2.0f * kPi / 1024.0f);
    // The floor of 0.25 keeps the eye off the vertical through the centre, where look_at has no
    // right axis.
    if (c.throttle > 0.5f) g_orbit.distance = std::fmax(0.25f, g_orbit.distance - 1.0f / 64.0f);
    if (c.front_brake > 0.5f) g_orbit.distance += 1.0f / 64.0f;
    g_orbit.height += c.shift * dt;
}

// Returns 0 and leaves out untouched when there are no keyframes.
int camera_keyframe_view(int tick, CameraView* out)
{
    size_t n = g_keyframes.count;
    if (n == 0) return 0;
    const CameraKeyframe* k = g_keyframes.items;
    // Ends as the index of the first keyframe later than tick. With times 100 and 200, tick 100
    // gives 1 and tick 200 gives 2.
    size_t next = 0;
    while (next < n && k[next].time <= tick) next++;
    float q[4];
    // Before the first keyframe or from the last one on, that keyframe is held unblended.
    if (next == 0 || next == n) {
        const CameraKeyframe& only = k[next == 0 ? 0 : n - 1];
        std::memcpy(out->pos, only.pos, sizeof(out->pos));
        std::memcpy(q, only.q, sizeof(q));
        out->fov = only.fov;
    } else {
        const CameraKeyframe &k0 = k[next - 1], &k1 = k[next];
        // The search guarantees k0.time <= tick < k1.time, so the divisor is positive even when
        // keyframes share a time. Tick 150 between 100 and 200 gives 0.5.
        float t = clampf(static_cast<float>(tick - k0.time) / static_cast<float>(k1.time - k0.time), 0.0f, 1.0f);
        for (int i = 0; i < 3; i++) out->pos[i] = k0.pos[i] + (k1.pos[i] - k0.pos[i]) * t;
        out->fov = k0.fov + (k1.fov - k0.fov) * t;
        // The shorter way round: q and -q are the same turn.
        float dot = k0.q[0] * k1.q[0] + k0.q[1] * k1.q[1] + k0.q[2] * k1.q[2] + k0.q[3] * k1.q[3];
        float sign = dot < 0.0f ? -1.0f : 1.0f;
        float len = 0.0f;
        for (int i = 0; i < 4; i++) {
            q[i] = sign * k0.q[i] * (1 - t) + k1.q[i] * t;
            len += q[i] * q[i];
        }
        // A straight blend of two unit quaternions comes out shorter than 1 and would scale the
        // matrix.
        len = std::sqrt(len);
        if (len > 0.0f) {
            for (float& c : q) c /= len;
        } else {
            std::memcpy(q, k1.q, sizeof(q));
        }
    }
    // Keyframes store x, y, z, w, while this call takes w first.
    matrix_from_quaternion(out->matrix, q[3], q[0], q[1], q[2]);
    // The free camera's convention: its right and back axes point the other way.
    for (int c = 0; c < 3; c++) {
        // Two sign flips together leave a proper rotation; a single one would mirror the picture.
        out->matrix[c] = -out->matrix[c];
        out->matrix[6 + c] = -out->matrix[6 + c];
    }
    out->slot = -1;
    return 1;
}

void camera_trackside(int tick)
{
    CameraView v;
    if (g_keycam_enabled && camera_keyframe_view(tick, &v)) {
        // The keyframes leave the listener velocity as the last camera set it.
        render_world(v.pos, v.matrix, v.fov, -1);
        return;
    }
    // The free camera counts as at rest for the sound, even while it moves.
    g_listener_vel[0] = g_listener_vel[1] = g_listener_vel[2] = 0.0f;
    float m[9];
    camera_matrix_from_angles(m, g_freecam_pitch, g_freecam_yaw);
    render_world(g_freecam_pos, m, field_fov(), -1);
}

// Picks target turn rates, from the bike when sit_dab is held and a frame is given, else from the
// sticks. The real rates then ease toward them and are integrated, and the position moves along
// the new direction.
void camera_freecam_control(const CameraControls& c, dBodyID frame, int paused, float dt)
{
    float target_yaw, target_pitch;
    if (c.sit_dab > 0.125f && frame) {
        const dReal* p = dBodyGetPosition(frame);
        float vel[3];
        body_velocity(frame, vel);
        float d1[3], d2[3];
        for (int i = 0; i < 3; i++) {
            d1[i] = static_cast<float>(p[i]) - g_freecam_pos[i];
            // Where the bike will lie one tick on, seen from the present camera position.
            d2[i] = d1[i] + vel[i] * dt;
        }
        float a1 = std::atan2(d1[0], d1[2]), a2 = std::atan2(d2[0], d2[2]);
        // The bike's own angular speed around the camera. Wrapping the difference matters at the
        // seam: from 3.1 to -3.1 is a turn of +0.08, not -6.2. While paused the body keeps its
        // velocity but does not move, so there is no lead.
        float r = paused ? 0.0f : clampf(wrap_angle(a2 - a1) / dt, -2.0f * kPi, 2.0f * kPi);
        float e = wrap_angle(a1 - g_freecam_yaw);
        if (r * e < 0.0f) r = 0.0f;  // turning the other way than the bike lies: the error alone
        // The bike's rate keeps pace with it, and the error, limited to a quarter turn per second,
        // closes the gap.
        target_yaw = r + clampf(e, -kPi / 2, kPi / 2);
        float p1 = std::atan2(d1[1], std::sqrt(d1[0] * d1[0] + d1[2] * d1[2]));
        float p2 = std::atan2(d2[1], std::sqrt(d2[0] * d2[0] + d2[2] * d2[2]));
        float q = paused ? 0.0f : clampf((p2 - p1) / dt, -2.0f * kPi, 2.0f * kPi);
        float f = p1 - g_freecam_pitch;
        if (q * f < 0.0f) q = 0.0f;
        target_pitch = q + f * kPi / 4;
    } else {
        // Full steer asks for 67.5 degrees per second, full shift for 45.
        target_yaw = c.steer * 3.0f * kPi / 8.0f;
        target_pitch = c.shift * kPi / 4.0f;
    }
    // An angular acceleration of pi rad/s^2.
    g_freecam_yaw_rate = approach(g_freecam_yaw_rate, target_yaw, kPi * dt);
    g_freecam_pitch_rate = approach(g_freecam_pitch_rate, target_pitch, kPi * dt);
    g_freecam_yaw = wrap_angle(g_freecam_yaw + g_freecam_yaw_rate * dt);
    // Stopping at straight up and down keeps cos(pitch) from going negative, which would reverse
    // the horizontal movement below.
    g_freecam_pitch = clampf(g_freecam_pitch + g_freecam_pitch_rate * dt, -kPi / 2, kPi / 2);

    if (c.throttle > 0.5f) g_freecam_speed = std::fmin(100.0f, g_freecam_speed + 80.0f * dt);
    if (c.front_brake > 0.5f) g_freecam_speed = std::fmax(-100.0f, g_freecam_speed - 80.0f * dt);
    // This drag also acts while a control is held, so speeding up from rest gains only 20 per
    // second each second. Let go at 100, the camera stops in about 1.7 s.
    g_freecam_speed = approach(g_freecam_speed, 0.0f, 60.0f * dt);
    if (std::fabs(g_freecam_speed) > 0.0001f) {
        float s = g_freecam_speed * dt, cp = std::cos(g_freecam_pitch);
        g_freecam_pos[0] += s * std::sin(g_freecam_yaw) * cp;
        g_freecam_pos[1] += s * std::sin(g_freecam_pitch);
        g_freecam_pos[2] += s * std::cos(g_freecam_yaw) * cp;
        float ground;
        // Checked only after a move, so a camera at rest is not lifted.
        if (ground_below(g_freecam_pos[0], g_freecam_pos[2], &ground) && g_freecam_pos[1] < ground + 2.0f)
            g_freecam_pos[1] = ground + 2.0f;
    }
}

void camera_keyframe_add()
{
    CameraKeyframe k{};
    std::memcpy(k.pos, g_freecam_pos, sizeof(k.pos));
    // Quaternions are built from half angles.
    float y = g_freecam_yaw / 2, p = g_freecam_pitch / 2;
    // The yaw about the vertical axis followed by the pitch.
    k.q[0] = std::cos(y) * std::sin(p);
    k.q[1] = std::sin(y) * std::cos(p);
    k.q[2] = -std::sin(y) * std::sin(p);
    k.q[3] = std::cos(y) * std::cos(p);
    k.fov = field_fov();
    k.time = g_tick;
    // The push makes room at the end; if it fails, the list is left as it was.
    if (!dyn_push(g_keyframes, k)) return;
    // After every keyframe of the same time or earlier.
    size_t at = 0;
    while (at + 1 < g_keyframes.count && g_keyframes.items[at].time <= g_tick) at++;
    // count already includes the pushed entry, whose copy at the end is overwritten. Adding time
    // 20 to 10, 20, 30 gives at = 2 and moves one entry, the 30. Of two keyframes with equal times
    // the later added one is thus the one shown at that tick.
    std::memmove(static_cast<void*>(&g_keyframes.items[at + 1]), &g_keyframes.items[at],
                 (g_keyframes.count - 1 - at) * sizeof(CameraKeyframe));
    g_keyframes.items[at] = k;
}
