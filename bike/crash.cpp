// Crashes and righting, and the moves of a whole bike: throwing the rider off and
// pulling him back, the righting aid and the line it turns toward, reset, translate,
// rotate, enable, disable and the velocities kept across a world step.
#include "bike/crash.h"
#include <cmath>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/contact.h"
#include "bike/controls.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

namespace {

constexpr float PI = 3.14159265358979f;
// Both limits are squares, so the tests compare squared lengths and need no square root: 31 * 31 =
// 961 and 1376 * 1376 = 1893376.
constexpr float THROW_SPEED2 = 961.0f;         // rider against frame: 31 ft/s
constexpr float THROW_IMPACT2 = 1893376.0f;    // 1376 ft/s^2, gravity taken out
constexpr float RELEASE_SPEED2 = 4.0f;

// A NaN x comes out as lo, because fmax returns its other argument.
float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

void seat_point(const Bike* b, float out[3])
{
    // Bodies are unrotated in the build pose, so the difference of two build positions is already
    // a vector in the frame's own axes.
    float local[3];
    v3_sub(b->info.rider_position, b->info.frame_position, local);
    body_point_to_world(b->body[BODY_FRAME], local, out);
}

void place(dBodyID body, const float p[3])
{
    body_set_position(body, p);
    dMatrix3 r;
    dRSetIdentity(r);
    dBodySetRotation(body, r);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
    // A restarted attempt keeps nothing of the last step's pushes either.
    dBodySetForce(body, 0, 0, 0);
    // ODE keeps added forces and torques on a body until a step uses them, so without clearing
    // them the placed body would jump at the next step.
    dBodySetTorque(body, 0, 0, 0);
}

bool touches(const WheelContact& w) { return w.depth > 0.0f; }

// The lap-sequence entry at a progress index, folded into the normal laps.
int lap_entry(int index)
{
    if (!g_lap_gates || g_firstlap_len + g_normallap_len <= 0) return -1;
    if (index < 0) index = 0;
    if (index >= g_firstlap_len) {
        if (g_normallap_len <= 0) index = g_firstlap_len - 1;
        else index = g_firstlap_len + (index - g_firstlap_len) % g_normallap_len;
    }
    int ref = g_lap_gates[index];
    // An entry may carry GATE_NO_SECTION as an added marker; taking it off leaves the plain gate
    // index.
    if (ref >= GATE_NO_SECTION) ref -= GATE_NO_SECTION;
    return ref;
}

// A section counted along the race, folded into the line table; -1 when there is none.
int fold_section(int s)
{
    if (s < 0) return -1;
    if (s < g_firstlap_sections) return s;
    if (g_normallap_sections <= 0) return -1;
    // Same folding as in lap_entry: with 6 first-lap and 5 normal sections, section 13 becomes 6 +
    // 7 % 5 = 8.
    return g_firstlap_sections + (s - g_firstlap_sections) % g_normallap_sections;
}

// The section's line with the smallest learnt time among those with points (the first
// of equal ones), when it has at least two points; else null.
const RacingLine* best_line(int section)
{
    if (!g_racing_lines || section < 0) return nullptr;
    // The table is flat, with RACING_LINE_SLOTS consecutive entries for each section.
    const RacingLine* slots = g_racing_lines + static_cast<size_t>(section) * RACING_LINE_SLOTS;
    const RacingLine* best = nullptr;
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        const RacingLine& l = slots[i];
        if (l.n < 1 || !l.points) continue;
        if (!best || l.learnt_time < best->learnt_time) best = &l;
    }
    return best && best->n >= 2 ? best : nullptr;
}

void point_of(const LinePoint& p, float out[3]) { v3_set(out, p.x, p.y, p.z); }

void gate_fallback(const Bike* b, float out[3])
{
    // The gate index is checked against the gate table as well, since lap_entry answers -1 when
    // there is no lap sequence.
    int g = lap_entry(b->gate_progress);
    if (g >= 0 && g < g_gate_count && g_gates) {
        v3_copy(g_gates[g].pos, out);
        return;
    }
    // No timing: the bike's own position, so it is not turned anywhere.
    body_position(b->body[BODY_FRAME], out);
}

}  // namespace

void bike_throw_off(Bike* b)
{
    // Attaching to two null bodies suspends the joint without destroying it, so bike_seat_rider
    // can attach the same joint again.
    dJointAttach(b->joint[JOINT_RIDER_MOUNT], nullptr, nullptr);
    rider_feet_pose(b, b->foot_pos[0], nullptr, b->foot_pos[1], nullptr);
    // The foot positions must be filled in first: each foot starts with the velocity the rider's
    // body has at that point, spin included.
    for (int i = 0; i < 2; i++) body_point_velocity(b->body[BODY_RIDER], b->foot_pos[i], b->foot_vel[i]);
    b->crash_timer = BIKE_CRASH_TICKS;
}

void bike_seat_rider(Bike* b)
{
    float seat[3];
    seat_point(b, seat);
    dBodyID rider = b->body[BODY_RIDER];
    body_set_position(rider, seat);
    dBodySetRotation(rider, dBodyGetRotation(b->body[BODY_FRAME]));
    // The rider is moved into place before the mount is attached, because ODE measures a joint's
    // rest pose from where the bodies stand.
    dJointAttach(b->joint[JOINT_RIDER_MOUNT], rider, b->body[BODY_FRAME]);
}

void bike_crash_check(Bike* b)
{
    // A rider already off is not thrown again, and a negative collision_timer switches detection
    // off.
    if (b->crash_timer != 0 || b->collision_timer < 0.0f) return;
    dBodyID rider = b->body[BODY_RIDER];
    float r[3], u[3], w[3], d[3];
    body_position(rider, r);
    // The frame's velocity is taken at the rider's position, so a frame that merely rotates with
    // its rider shows no relative speed.
    body_point_velocity(b->body[BODY_FRAME], r, u);
    body_linear_velocity(rider, w);
    v3_sub(w, u, d);
    bool thrown = v3_dot(d, d) > THROW_SPEED2;
    if (!thrown) {
        // The mean acceleration over the last four ticks: the ring slot still holds the
        // velocity of four ticks ago. Free fall is no impact.
        float h = static_cast<float>(g_physics_dt);
        float a[3];
        v3_sub(w, b->rider_velocity_ring[g_tick & 3], a);
        // Four ticks last 4h, hence the division. If h were 0.01 s, the velocity would have to
        // change by about 55 ft/s over the four ticks to reach the limit.
        for (float& c : a) c *= 0.25f / h;
        // In free fall a[1] is -32 and this brings it to 0, while a rider held up at constant
        // velocity reads 32.
        a[1] += 32.0f;
        thrown = v3_dot(a, a) > THROW_IMPACT2;
    }
    if (thrown) bike_throw_off(b);
}

void bike_crash_pose(Bike* b)
{
    const BikeInfo& in = b->info;
    // The slack shrinks as the timer runs down: 5 at 512, 2.5 at 320, and 0 from 128 on.
    float slack = 5.0f * clampf(static_cast<float>(b->crash_timer - 128) / 384.0f, 0.0f, 1.0f);
    float seat[3];
    v3_sub(in.rider_position, in.frame_position, seat);
    dBodyID frame = b->body[BODY_FRAME], rider = b->body[BODY_RIDER];
    // The seat point and two points 10 ft above it, 5 ft either side: position and
    // orientation together.
    const float offsets[3][3] = {{0, 0, 0}, {-5, 10, 0}, {5, 10, 0}};
    for (const auto& o : offsets) {
        float on_frame[3] = {seat[0] + o[0], seat[1] + o[1], seat[2] + o[2]};
        bike_spring_points(frame, on_frame, rider, o, slack);
    }
    if (b->crash_timer > 319) return;
    // The foot on the high side goes back toward its peg.
    int side = body_lean_angle(frame) < 0.0f ? 0 : 1;
    float peg[3] = {in.peg[side][0], in.peg[side][1] + 3.0f, in.peg[side][2] + 1.0f}, target[3], d[3];
    body_point_to_world(frame, peg, target);
    v3_sub(target, b->foot_pos[side], d);
    if (d[0] == 0.0f && d[1] == 0.0f && d[2] == 0.0f) return;
    // The foot heads for the peg at 4 ft/s and slows within the last 1/32 ft, so it does not
    // overshoot. At 1/64 ft the scaled length is 0.5, which gives 2 ft/s.
    for (float& c : d) c *= 32.0f;
    float len2 = v3_dot(d, d);
    if (len2 > 1.0f) {
        float len = std::sqrt(len2);
        for (float& c : d) c /= len;
    }
    for (int k = 0; k < 3; k++) b->foot_vel[side][k] = 4.0f * d[k];
}

void bike_apply_joint_reactions(Bike* b)
{
    // While the rider is off, the mount has no bodies and the sum over the joints would be
    // incomplete.
    if (g_tick <= 1 || b->crash_timer >= 1) return;
    const dReal* p0 = dBodyGetPosition(b->body[BODY_FRAME]);
    double f[3] = {0, 0, 0}, t[3] = {0, 0, 0};
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) {
        dJointID j = b->joint[i];
        dBodyID b1 = dJointGetBody(j, 0), b2 = dJointGetBody(j, 1);
        // One unattached joint drops the whole correction, since a partial sum would push the
        // frame with forces that the other joints balance.
        if (!b1 || !b2) return;
        const dJointFeedback& fb = b->joint_feedback[i];
        const dReal* q1 = dBodyGetPosition(b1);
        const dReal* q2 = dBodyGetPosition(b2);
        // The arms start at the frame's position, which in ODE is its centre of mass, so the
        // summed torque can be applied to the frame directly.
        double r1[3] = {q1[0] - p0[0], q1[1] - p0[1], q1[2] - p0[2]};
        double r2[3] = {q2[0] - p0[0], q2[1] - p0[1], q2[2] - p0[2]};
        for (int k = 0; k < 3; k++) f[k] += fb.f1[k] + fb.f2[k];
        t[0] += r1[1] * fb.f1[2] - r1[2] * fb.f1[1] + fb.t1[0] + r2[1] * fb.f2[2] - r2[2] * fb.f2[1] + fb.t2[0];
        t[1] += r1[2] * fb.f1[0] - r1[0] * fb.f1[2] + fb.t1[1] + r2[2] * fb.f2[0] - r2[0] * fb.f2[2] + fb.t2[1];
        t[2] += r1[0] * fb.f1[1] - r1[1] * fb.f1[0] + fb.t1[2] + r2[0] * fb.f2[1] - r2[1] * fb.f2[0] + fb.t2[2];
    }
    // Forces inside the bike should cancel in pairs. Whatever force and torque remain in the sum
    // are applied to the frame with opposite sign.
    dBodyAddForce(b->body[BODY_FRAME], -f[0], -f[1], -f[2]);
    dBodyAddTorque(b->body[BODY_FRAME], -t[0], -t[1], -t[2]);
}

void autoline_nearest_point(const Bike* b, float out[3], int k)
{
    // A bike with a personality follows its own robot_line at target_index; a negative index means
    // the first point, and one past the end falls back to the gate.
    if (b->personality != 0) {
        const DynArray<LinePoint>& line = b->robot_line;
        int count = static_cast<int>(line.count);
        if (count > 0 && b->target_index < count) {
            int i = b->target_index < 0 ? 0 : b->target_index;
            point_of(line.items[i], out);
        } else {
            gate_fallback(b, out);
        }
        return;
    }
    int section = fold_section(autopilot_segment_of_gate(b->gate_progress) + k);
    // The limit on k also ends the recursion below: sections 0 and 1 ahead are tried, then the
    // gate is used.
    const RacingLine* line = k > 1 ? nullptr : best_line(section);
    if (!line) {
        gate_fallback(b, out);
        return;
    }
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    int nearest = 0;
    float best = 0.0f;
    for (int i = 0; i < line->n; i++) {
        const LinePoint& q = line->points[i];
        float d[3] = {q.x - p[0], q.y - p[1], q.z - p[2]};
        float d2 = v3_dot(d, d);
        if (i == 0 || d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    // Being nearest to the last point means this line is used up, so the search starts over on the
    // next section.
    if (nearest == line->n - 1) {
        autoline_nearest_point(b, out, k + 1);
        return;
    }
    int ahead = nearest + 4;
    if (ahead < line->n) {
        point_of(line->points[ahead], out);
        return;
    }
    // Past this line's end the point continues on the next section's best line.
    const RacingLine* next = best_line(fold_section(autopilot_segment_of_gate(b->gate_progress) + k + 1));
    if (!next) {
        point_of(line->points[nearest], out);
        return;
    }
    // With 20 points and the nearest at 18, ahead is 22 and i is 2, the third point of the next
    // line. A shorter next line gives its last point.
    int i = ahead - line->n;
    point_of(next->points[i < next->n ? i : next->n - 1], out);
}

void bike_righting_aid(Bike* b)
{
    float h = static_cast<float>(g_physics_dt);
    if (b->crash_timer > 0) {
        // At 8 per second the foot goes from up to fully down in an eighth of a second.
        b->foot_down = std::fmin(b->foot_down + 8.0f * h, 1.0f);
        return;
    }
    if (b->sit == 0.0f) return;
    dBodyID frame = b->body[BODY_FRAME];
    if (!touches(b->front_contact)) {
        // In the air or on the rear wheel alone only while the bike is near the ground.
        float c[3], p[3], n[3], depth;
        body_position(b->body[BODY_RIDER], c);
        if (!g_terrain || !collide_sphere_terrain(g_terrain, c, b->info.rider_position[1] + 1.0f, p, n, &depth)) return;
    }
    float v[3];
    body_linear_velocity(frame, v);
    float v2 = v3_dot(v, v);
    float dab = b->max_dab_speed;
    // A collision_timer at or below -512 lets the aid work up to at least 75 ft/s, whatever the
    // dab speed setting.
    if (b->collision_timer <= -512.0f) dab = std::fmax(dab, 75.0f);
    // Written as a negated comparison so that a NaN speed also leaves here.
    if (!(v2 <= dab * dab)) return;
    float lean = body_lean_angle(frame);
    // Above 15 ft/s the aid needs both wheels on the ground and a lean of at least 33.75 degrees,
    // so ordinary cornering is left alone.
    if (v2 > 225.0f && !(touches(b->front_contact) && touches(b->rear_contact) && std::fabs(lean) >= 3.0f * PI / 16.0f)) return;

    b->foot_down = std::fmin(b->foot_down + 8.0f * h, 1.0f);
    if (b->flags & BIKE_FLAG_ARCADE || b->collision_timer > 0.0f) return;

    float mass = b->total_mass;
    // Turning is for a bike below 5 ft/s that leans between 22.5 and 63 degrees and has passed the
    // start of the gate sequence.
    if (v2 < 25.0f && std::fabs(lean) > PI / 8.0f && std::fabs(lean) < 1.0995574f && g_gate_count > 0 && b->gate_progress > 0 &&
        !b->finished) {
        if (bike_check_finished(b)) {
            // The race is over for him: no turning, only righting.
        } else if (b->flags & BIKE_FLAG_DAB_WHEN_STOPPED && b->back_up <= 0.125f) {
            float target[3], p[3], d[3], back[3];
            autoline_nearest_point(b, target, 0);
            body_position(frame, p);
            v3_sub(target, p, d);
            body_axis(frame, 2, back);
            float bx = back[0], bz = back[2], bb = bx * bx + bz * bz;
            // With the bike standing nearly on end, its back axis has hardly any horizontal part
            // and gives no usable heading.
            if (bb > 1.0f / 1024.0f) {
                float len = std::sqrt(bb);
                bx /= len;
                bz /= len;
                float behind = bx * d[0] + bz * d[2];  // > 0: the point is behind
                float across = bz * d[0] - bx * d[2];
                float speed = b->collision_timer < 0.0f ? PI : PI / 2.0f;
                const float up[3] = {0.0f, 1.0f, 0.0f};
                float turn = across < 0.0f ? speed : -speed;
                // With the back axis along +z, a point 3 to the right and 8 ahead gives across 3
                // and behind -8. As 3 >= 2, the bike is swung round and the righting below is
                // skipped.
                if (behind >= 0.0f || std::fabs(across) >= -0.25f * behind) {
                    // Far off to the side or behind: the rider lifts the bike and swings it round.
                    world_motor(frame, up, turn, 320.0f * mass);
                    if (touches(b->front_contact)) dBodyAddForce(b->body[BODY_FRONT_WHEEL], 0, 32.0f * mass, 0);
                    if (touches(b->rear_contact)) dBodyAddForce(b->body[BODY_REAR_WHEEL], 0, 32.0f * mass, 0);
                    return;
                }
                // Nearly ahead, the strength follows the angle: 1 to the side and 8 ahead gives
                // half. At the border of the two cases it reaches the full 320 * mass, so there is
                // no jump. Righting continues below.
                world_motor(frame, up, turn, 320.0f * mass * std::fabs(4.0f * across / behind));
            }
        }
    }

    float w[3], wb[3];
    body_angular_velocity(frame, w);
    body_vector_from_world(frame, w, wb);
    // q is the wanted roll rate, against the lean. Below 11.25 degrees it shrinks in proportion,
    // so at half that angle it is halved and the bike does not swing past upright.
    float q = lean >= 0.0f ? -PI / 8.0f : PI / 8.0f;
    if (b->flags & BIKE_FLAG_DAB_WHEN_STOPPED && b->collision_timer < 0.0f) q *= 3.0f;
    if (std::fabs(lean) < PI / 16.0f) q *= std::fabs(lean) * 16.0f / PI;
    float t = 0.0f;
    // The push is made only while the roll rate falls short of q. Its sign is opposite to q
    // because a sideways force above the centre rolls the frame the other way about its z axis.
    if (q > 0.0f && q > wb[2]) t = -400.0f;
    else if (q < 0.0f && q < wb[2]) t = 400.0f;
    if (std::fabs(lean) < PI / 32.0f) t *= std::fabs(lean) * 32.0f / PI;
    // A lean within the allowance is left to the rider unless he steers hard. With allowance 0.3,
    // lean 0.35 and s 0.75, wgt is 0.2 and e is 0.5, so t is scaled by 0.2 + 0.8 * 0.5 = 0.6.
    if (b->back_up < 0.125f) {
        float allowance = 1.25f * bike_lean_allowance(b, v2, b->max_dab_speed, 32);
        float s = q >= 0.0f ? -b->steer : b->steer;
        float e = clampf(2.0f * s - 1.0f, 0.0f, 1.0f);
        float wgt = clampf((std::fabs(lean) - allowance) / 0.25f, 0.0f, 1.0f);
        t *= wgt + (1.0f - wgt) * e;
    }
    if (t == 0.0f) return;
    float up[3];
    body_axis(frame, 1, up);
    // Within about 45 degrees of upright a sideways push rights the bike. Further over, the push
    // would point largely up or down, so a plain upward force at the same point does the lifting.
    if (up[1] >= 0.707f) {
        dBodyAddForceAtRelPos(frame, 0, std::fabs(t) / 8.0f, 0, 0, 4, 0);
        dBodyAddRelForceAtRelPos(frame, t, 0, 0, 0, 4, 0);
    } else {
        dBodyAddForceAtRelPos(frame, 0, std::fabs(t), 0, 0, 4, 0);
    }
}

void bike_reset(Bike* b)
{
    const BikeInfo& in = b->info;
    place(b->body[BODY_FORK_UPPER], in.head_position);
    place(b->body[BODY_FORK_LOWER], in.fork_lower_position);
    place(b->body[BODY_SWINGARM], in.swingarm_position);
    place(b->body[BODY_FRAME], in.frame_position);
    place(b->body[BODY_FRONT_WHEEL], in.front_wheel.position);
    place(b->body[BODY_REAR_WHEEL], in.rear_wheel.position);

    b->gate_progress = 0;
    b->gear = 0;
    b->last_shift = 0;
    b->gate_ticks.count = 0;
    b->path_points[0].count = 0;
    b->path_points[1].count = 0;
    b->robot_line.count = 0;
    b->cancel_bits = 0;
    b->next_section = b->target_index = b->target_tick = b->recovery_mode = b->personality = 0;
    b->start_timer = b->last_throttle = 0;
    // Far enough in the past that no recent tick counts as grip-limited.
    b->grip_limited_tick = -1000000;
    memset(b->line_serials, 0, sizeof b->line_serials);
    b->throttle = b->clutch = b->front_brake = b->rear_brake = 0;
    b->steer = b->sit = b->foot_down = b->back_up = b->lean = 0;
    b->clutch_windup = 0;
    b->engine_speed = 0;
    b->collision_timer = 0;
    b->finished = 0;
    b->stopped = 0;
    b->crash_timer = 0;
    memset(b->rider_velocity_ring, 0, sizeof b->rider_velocity_ring);
    memset(b->extra_bits, 0, sizeof b->extra_bits);
    b->bike_contact_tick = -1;
    b->landing_factor = 1;

    // Placing the rider clears his velocities and forces, which bike_seat_rider does not do; that
    // call then attaches the mount.
    place(b->body[BODY_RIDER], in.rider_position);
    bike_seat_rider(b);

    // This runs after all bodies are placed, so the reset itself does not show up as movement
    // since the last position.
    for (int i = 0; i < BIKE_BODY_COUNT; i++) body_position(b->body[i], b->last_position[i]);
    memset(b->joint_feedback, 0, sizeof b->joint_feedback);
}

// Moving all bodies by the same offset keeps the joints satisfied; rotations and velocities stay
// as they are.
void bike_translate(Bike* b, float dx, float dy, float dz)
{
    for (dBodyID body : b->body) {
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}

void bike_rotate(Bike* b, float x, float y, float z, float angle)
{
    dMatrix3 r;
    dRFromAxisAndAngle(r, x, y, z, angle);
    for (dBodyID body : b->body) {
        const dReal* p = dBodyGetPosition(body);
        // ODE stores the matrix in rows of four, so elements 3, 7 and 11 are skipped. The result
        // goes into q first because p points at the body's own position.
        dReal q[3] = {r[0] * p[0] + r[1] * p[1] + r[2] * p[2], r[4] * p[0] + r[5] * p[1] + r[6] * p[2],
                      r[8] * p[0] + r[9] * p[1] + r[10] * p[2]};
        dBodySetPosition(body, q[0], q[1], q[2]);
        dBodySetRotation(body, r);
    }
}

void bike_disable(Bike* b)
{
    // ODE leaves disabled bodies out of its steps until they are enabled again.
    for (dBodyID body : b->body) dBodyDisable(body);
}

void bike_enable(Bike* b)
{
    for (dBodyID body : b->body) dBodyEnable(body);
}

void bike_save_velocities(Bike* b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        body_linear_velocity(b->body[i], b->saved_linear_velocity[i]);
        body_angular_velocity(b->body[i], b->saved_angular_velocity[i]);
    }
}

// Needs an earlier bike_save_velocities. Positions and rotations reached in the meantime are kept;
// only the velocities go back.
void bike_restore_velocities(Bike* b)
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float* v = b->saved_linear_velocity[i];
        const float* w = b->saved_angular_velocity[i];
        dBodySetLinearVel(b->body[i], v[0], v[1], v[2]);
        dBodySetAngularVel(b->body[i], w[0], w[1], w[2]);
    }
}
