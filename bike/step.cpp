// The bike step: what one tick does to a bike between two world steps, in a fixed
// order (stopped flag, crash, assists, rider support, suspension, steering, drivetrain,
// righting, feet), and the small body helpers it and its neighbours share.
#include "bike/step.h"
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/contact.h"
#include "bike/crash.h"
#include "bike/engine.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/shape.h"
#include "bike/world.h"
#include "terrain/deform.h"

namespace {

// Loads forces, torques and joint motors onto one bike's ODE bodies for the next world step to
// solve. bike_step measures the frame's speed once, after the crash handling, and passes it to the
// dab assist and the normal steering. Fork and shock motors are overwritten each active tick,
// while supports, springs and world motors are throwaway joints in g_contact_group that must be
// made anew. The assists may change sit and the brakes, so they run before the rider support and
// drivetrain, and bike_step restores the old values afterwards. During a crash, loose springs to
// the bars replace the rider support and steering.
constexpr float PI = 3.14159265358979f;
constexpr float SLOW_SPEED = 5.0f;  // ft/s
// The rider-support gains are tuned for a 150 lb rider (4.6875 slugs).
constexpr float RIDER_MASS_SCALE = 0.21333334f;
// Springs and support joints: soft ERP and CFM without friction or the Approx1 model.
constexpr int SPRING_MODE = dContactSoftERP | dContactSoftCFM;

// A NaN x comes out as lo, because fmax drops a NaN operand; dab_aid relies on this when it
// divides 0 by 0.
float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// x moved toward 0 by step, and 0 when within step of it.
float toward_zero(float x, float step)
{
    if (x > step) return x - step;
    if (x < -step) return x + step;
    return 0.0f;
}

float speed_of(dBodyID body)
{
    float v[3];
    body_linear_velocity(body, v);
    return v3_length(v);
}

// The steering axis (fork lower to head) in frame-body coordinates, unit length.
void steering_axis(const Bike* b, float out[3])
{
    // The two points must differ, since their distance divides the axis below.
    v3_sub(b->info.head_position, b->info.fork_lower_position, out);
    float len = v3_length(out);
    for (int k = 0; k < 3; k++) out[k] /= len;
}

// A support joint pushing the rider body along normal by depth, in the contact group.
void rider_support(dBodyID rider, dBodyID frame, const float at[3], const float normal[3], float depth, float kp, float kd)
{
    dContact c{};
    c.surface.mode = SPRING_MODE;
    c.surface.mu = 0;
    float erp, cfm;
    contact_soft_params(kp, kd, &erp, &cfm);
    c.surface.soft_erp = erp;
    c.surface.soft_cfm = cfm;
    for (int k = 0; k < 3; k++) {
        c.geom.pos[k] = at[k];
        c.geom.normal[k] = normal[k];
    }
    c.geom.depth = depth;
    // ODE pushes the first attached body along the normal, so the rider must come first; the frame
    // takes the opposite force.
    dJointID j = dJointCreateContact(g_ode_world, g_contact_group, &c);
    dJointAttach(j, rider, frame);
}

void stopped_flag(Bike* b)
{
    double h = g_physics_dt;
    // A latch: nothing in this step clears it. With a 1/128 s tick, the first tick that can set it
    // is 257 ticks after the drop.
    if (b->stopped == 0 && g_tick * h > g_drop_tick * h + 2.0 && speed_of(b->body[BODY_FRAME]) < SLOW_SPEED) b->stopped = 1;
}

void crash_handling(Bike* b)
{
    const BikeInfo& in = b->info;
    dBodyID rider = b->body[BODY_RIDER];
    float rv[3];
    body_linear_velocity(rider, rv);
    // This is 2 ft/s squared. The crash timer counts down only on ticks when the rider is slower
    // than that, so a sliding rider is not reseated.
    if (v3_dot(rv, rv) >= 4.0f) {
        // While he still moves, the rider holds on to the bars.
        float slack = 0.875f * (in.upper_arm_length + in.forearm_length);
        for (int side = 0; side < 2; side++)
            bike_spring_points(rider, in.shoulder[side], b->body[BODY_FORK_UPPER], in.grip[side], slack);
        // True until the countdown has begun. Once the rider has been slow for one tick this pull
        // is gone, even if he speeds up again.
        if (b->crash_timer == BIKE_CRASH_TICKS) {
            float seat[3] = {0.0f, in.hip[1][1], in.hip[1][2]};
            float ahead[3] = {0.0f, in.grip[1][1], in.grip[1][2] + 10.0f};
            bike_spring_points(rider, seat, b->body[BODY_FORK_UPPER], ahead, 8.0f);
        }
        if (b->rider_shape) {
            float pr[3], rr[9];
            body_pose(rider, pr, rr);
            Shape* parts[2] = {b->frame_shape, b->fork_upper_shape};
            dBodyID bodies[2] = {b->body[BODY_FRAME], b->body[BODY_FORK_UPPER]};
            for (int i = 0; i < 2; i++) {
                if (!parts[i]) continue;
                float p[3], r[9];
                body_pose(bodies[i], p, r);
                collide_shape_shape(b->rider_shape, rider, pr, rr, parts[i], bodies[i], p, r, SHAPE_MODE_JOINT);
            }
        }
    } else {
        b->crash_timer--;
    }
    // The crash pose starts with the first counted tick, and the rider is reseated on the tick the
    // count reaches 0.
    if (b->crash_timer < BIKE_CRASH_TICKS) bike_crash_pose(b);
    if (b->crash_timer == 0) bike_seat_rider(b);
}

void back_up_paddling(Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    // One stroke per 128 ticks, from 0 up to about 1 and back. Dividing by 127 makes both ends 0
    // (phase 0 gives 0, 64 gives 0.9998, 127 gives 0), so strokes join without a jolt.
    float w = (1.0f - std::cos(static_cast<float>(g_tick & 127) * 2.0f * PI / 127.0f)) * 0.5f;
    // Up to the first multiple of 128 after the drop, only one stroke in four is made. With a drop
    // at tick 300 the limit is 384: ticks 0 to 127 paddle and 128 to 383 rest.
    if (g_tick < ((g_drop_tick + 128) & ~127) && (g_tick & 0x180) != 0) w = 0.0f;
    b->sit = b->crash_timer > 0 ? 0.0f : 1.0f;
    float back[3];
    body_axis(frame, 2, back);
    for (float& c : back) c *= 4.0f * w;
    body_push_to_velocity(frame, 2000.0f, back);
    const float up[3] = {0.0f, 1.0f, 0.0f};
    // Turns the frame about the vertical in time with the stroke, at up to a quarter turn per
    // second at full steer.
    world_motor(frame, up, -b->steer * w * PI / 2.0f, 2000.0f);
}

void dab_aid(Bike* b, float speed)
{
    float d = b->max_dab_speed;
    // bike_step moves collision_timer one toward 0 each tick, so the wider speed range lasts until
    // the timer has climbed above -512.
    if (b->collision_timer <= -512.0f) d = std::fmax(d, 75.0f);
    dBodyID frame = b->body[BODY_FRAME];
    bool idle = b->throttle == 0.0f || b->clutch == 0.0f;
    // The assist needs a speed within d, and also an idle drive, a near stop or a lean beyond
    // 11.25 degrees. The negated tests make a NaN speed return too.
    if (!(speed * speed <= d * d) || !(idle || speed < SLOW_SPEED || std::fabs(body_lean_angle(frame)) > PI / 16.0f)) return;
    // Sits the rider further down as the bike slows, but never less than he already sits: at speed
    // 5 with d 20, sit is at least 0.75.
    b->sit = b->crash_timer > 0 ? 0.0f : clampf(std::fmax(clampf(1.0f - speed / d, 0.0f, 1.0f), b->sit), 0.0f, 1.0f);
    // Holding the bike still needs both wheels on the ground. The brakes set here last until
    // bike_step restores them after the drivetrain.
    if (speed < SLOW_SPEED && idle && b->front_contact.depth > 0.0f && b->rear_contact.depth > 0.0f) {
        b->front_brake = b->rear_brake = 1.0f;
        const float still[3] = {0.0f, 0.0f, 0.0f};
        body_push_to_velocity(frame, 1000.0f, still);
    }
}

void rider_support_springs(Bike* b)
{
    const BikeInfo& in = b->info;
    dBodyID frame = b->body[BODY_FRAME], rider = b->body[BODY_RIDER];
    float y[3], z[3], seat[3], r[3], d[3];
    body_axis(frame, 1, y);
    body_axis(frame, 2, z);
    float seat_local[3];
    v3_sub(in.rider_position, in.frame_position, seat_local);
    body_point_to_world(frame, seat_local, seat);
    body_position(rider, r);
    v3_sub(seat, r, d);
    // Positive v means the rider is below the seat point, and positive fore means he is ahead of
    // it, since the frame's z axis points back.
    float v = v3_dot(d, y), fore = v3_dot(d, z);
    float m = in.rider_mass * RIDER_MASS_SCALE;

    // The wanted fore-aft offset follows the rider's height and lean, and stays inside the 0.75 ft
    // stops tested below.
    float target = clampf((0.5f * b->sit + 0.5f) * v - b->lean, -0.75f, 0.75f);
    float e = fore - target;
    float kp, kd;
    // Past the stops a stiff, damped spring takes over. Inside them the spring hardens with the
    // error and has no damping of its own, as the rider mount supplies that.
    if (fore < -0.75f || fore >= 0.75f) {
        kp = kd = 2500.0f;
    } else {
        kp = b->rider_forward_spring * 600.0f + std::fabs(e) * 100.0f;
        kd = 0.0f;
    }
    kp *= m;
    kd *= m;
    if (kp > 0.0f) {
        float n[3] = {z[0], z[1], z[2]};
        // Depth must be positive, so a negative error flips the normal instead.
        if (e < 0.0f) v3_set(n, -z[0], -z[1], -z[2]);
        rider_support(rider, frame, r, n, std::fabs(e), kp, kd);
    }

    // The error is 0 at v = 0.5 * sit - 0.125: standing (sit 0) rests 0.125 ft above the seat
    // point, sitting (sit 1) 0.375 ft below it.
    e = v + 0.125f - 0.5f * b->sit;
    if (v > 0.5f || v < -0.75f) {
        kp = kd = 2500.0f;
    } else {
        kp = b->rider_vertical_spring * 400.0f;
        kd = b->rider_vertical_damping * 100.0f;
    }
    kp *= m;
    kd *= m;
    // Damping alone is enough to need the joint; with both gains 0 there is nothing to create.
    if (kp + kd > 0.0f) {
        float n[3] = {y[0], y[1], y[2]};
        if (e < 0.0f) v3_set(n, -y[0], -y[1], -y[2]);
        rider_support(rider, frame, r, n, std::fabs(e), kp, kd);
    }

    dJointID mount = b->joint[JOINT_RIDER_MOUNT];
    // With ERP 0 the suspension corrects no position error and acts as a pure damper, whose CFM is
    // one over the damping. A setting of 1 with m = 1 gives 1/35, and the added 5 keeps some
    // damping at setting 0.
    dJointSetHinge2Param(mount, dParamSuspensionERP, 0);
    dJointSetHinge2Param(mount, dParamSuspensionCFM, 1.0f / ((b->rider_forward_damping * 30.0f + 5.0f) * m));
}

void fork_spring(Bike* b)
{
    dJointID fork = b->joint[JOINT_FORK_SLIDER];
    float x = static_cast<float>(dJointGetSliderPosition(fork));
    float rate = static_cast<float>(dJointGetSliderPositionRate(fork));
    float t = b->info.fork_travel, oil = b->fork_oil_level;
    float c = rate >= 0.0f ? b->fork_rebound : b->fork_compression;
    // The slider reads negative under compression, so g is the compressed length, held within the
    // travel.
    float g = clampf(-x, 0.0f, t);
    // The air above the oil is a spring of its own that stiffens toward full travel.
    float f = 82.46169f * ((t + oil) / (t + oil - g) - 1.0f) + (b->fork_preload - x) * b->fork_spring_rate - rate * c;
    // Fades the force in over the first 1/32 of travel, so a fully extended fork pushes with
    // nothing.
    f *= clampf(x / (-t / 32.0f), 0.0f, 1.0f);
    if (!std::isfinite(f)) f = 0.0f;
    // The force is applied as a motor: a speed of 100 is out of reach, so ODE spends all of FMax
    // extending the fork. A negative force becomes a brake toward speed 0, which can stop the
    // motion but not reverse it.
    dJointSetSliderParam(fork, dParamVel, f >= 0.0f ? 100.0 : 0.0);
    dJointSetSliderParam(fork, dParamFMax, std::fabs(f));
}

void shock_spring(Bike* b)
{
    dJointID pivot = b->joint[JOINT_SWINGARM_PIVOT];
    float angle = static_cast<float>(dJointGetHingeAngle(pivot));
    float rate = static_cast<float>(dJointGetHingeAngleRate(pivot));
    float t = b->info.shock_travel;
    float r0 = b->info.linkage_ratio[0], r1 = b->info.linkage_ratio[1];
    float s = -angle / t;
    float k = (r1 - r0) * s / t;
    float ratio = r0 + k;
    // The leverage ratio runs linearly with s, and travel is its integral. With r0 1, r1 1.5, t
    // 0.5 and angle -0.25, s is 0.5, ratio 1.5 and travel 0.625.
    float travel = r0 * s + k * s / 2.0f;
    float damping = -rate * (rate >= 0.0f ? b->shock_rebound : b->shock_compression);
    // Damping takes the ratio twice, once to turn swingarm rate into shock rate and once to turn
    // shock force into torque; the spring takes it once, as travel already includes it.
    float tau = (damping * ratio * ratio + (travel + b->shock_preload) * b->shock_spring_rate * ratio) *
                clampf(angle / (-t / 32.0f), 0.0f, 1.0f);
    if (!std::isfinite(tau)) tau = 0.0f;
    // The same motor scheme as in fork_spring: drive for positive torque, brake for negative.
    dJointSetHingeParam(pivot, dParamVel, tau >= 0.0f ? 100.0 : 0.0);
    dJointSetHingeParam(pivot, dParamFMax, std::fabs(tau));
}

void arcade_steering(Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    float l = clampf((b->roll_damping - 40.0f) * 0.025f, 0.0f, 1.0f);
    float target = b->steer * (-PI / 4.0f);
    float lean = body_lean_angle(frame);
    // Proportional up to 1/16 rad of error, then constant at 1.5 rad/s, or 1 rad/s once
    // roll_damping reaches 80. Half that error gives half the rate.
    float rate = (1.5f - 0.5f * l) * std::fmin(std::fabs(lean - target), 0.0625f) * 16.0f;
    if (lean >= target) rate = -rate;
    float roll_axis[3];
    body_axis(frame, 2, roll_axis);
    world_motor(frame, roll_axis, rate, 1000.0f);

    // Aims the front wheel along its own motion, offset by up to half a radian of steer.
    bike_apply_steer_torque(b, bike_steer_controller(b, bike_steer_along_velocity(b) - 0.5f * b->steer) * b->steering_strength);

    // A drag far behind the bike keeps its tail following the front.
    const float tail[3] = {0.0f, 0.0f, 20.0f};
    float p[3];
    body_rel_point_velocity(frame, tail, p);
    dBodyAddForceAtRelPos(frame, -0.25f * p[0], -0.25f * p[1], -0.25f * p[2], tail[0], tail[1], tail[2]);
}

void normal_steering(Bike* b, float speed)
{
    dBodyID frame = b->body[BODY_FRAME];
    float h = static_cast<float>(g_physics_dt);
    float direct = b->steering_strength * b->steer * b->direct_steering;
    float g;
    float front_rate = static_cast<float>(dJointGetHingeAngleRate(b->joint[JOINT_FRONT_AXLE]));
    // Leveling and lean control need a front wheel that is both loaded and turning; otherwise the
    // airborne branch runs.
    if (b->front_contact.depth > 0.0f && front_rate > PI / 4.0f) {
        float w[3], wb[3];
        body_angular_velocity(frame, w);
        body_vector_from_world(frame, w, wb);
        // Roll rate about the frame's backward axis; positive rolls left, the direction in which
        // body_lean_angle grows.
        float r = wb[2];
        float damping = r * b->roll_damping * b->landing_factor;
        if (b->landing_factor > 1.0f) {
            // Brings the extra landing damping back to 1 over landing_damping_falloff seconds.
            // From a factor of 3 with 0.5 s and a 1/128 s tick, it loses 1/32 per tick and takes
            // 64 ticks. A falloff of 0 ends it at once and avoids the division.
            if (b->landing_damping_falloff == 0.0f) b->landing_factor = 1.0f;
            else b->landing_factor = std::fmax(b->landing_factor - (b->landing_damping_factor - 1.0f) * h / b->landing_damping_falloff, 1.0f);
        }
        float n = body_lean_angle(frame);
        float level = n * b->leveling;
        // Weakens both terms at low speed, down to slow_damping_factor at rest. A
        // slow_damping_speed of 0 never gets here, so it never divides.
        if (speed < b->slow_damping_speed) {
            float q = b->slow_damping_factor + (1.0f - b->slow_damping_factor) * clampf(speed / b->slow_damping_speed, 0.0f, 1.0f);
            level *= q;
            damping *= q;
        }
        // Equal signs mean the bike is still falling away from upright. Beyond the limit the
        // damping grows: 0.25 rad over with a factor of 4 doubles it.
        if ((r >= 0.0f) == (n >= 0.0f) && std::fabs(n) > b->roll_limit_angle)
            damping *= (std::fabs(n) - b->roll_limit_angle) * b->roll_limit_factor + 1.0f;
        g = level + damping;
        if (b->direct_steering < 1.0f) {
            float allowance = bike_lean_allowance(b, speed * speed, b->max_dab_speed, 4);
            // The roll rate wanted to reach the commanded lean. It is capped at 225 degrees per
            // second, or 562.5 when it brings the bike upright.
            float err = (-b->steer * allowance - n) * 2.5f;
            bool to_upright = (n >= 0.0f && err < 0.0f) || (n < 0.0f && err >= 0.0f);
            float limit = to_upright ? 25.0f * PI / 8.0f : 5.0f * PI / 4.0f;
            float q = clampf(err, -limit, limit);
            // This countersteers: full right steer from upright makes q negative, so u is positive
            // and the bars turn left, tipping the bike right. Rate errors within 0.125 rad/s are
            // ignored.
            float u = clampf(4.0f * (r - q + clampf(q - r, -0.125f, 0.125f)), -1.0f, 1.0f);
            float k = b->steering_strength * u;
            // Blends from lean control at direct_steering 0 to plain bar torque at 1.
            direct = k + (direct - k) * b->direct_steering;
        }
    } else {
        // Rearms the landing damping for the next touchdown, while the term below turns the bars
        // back to center.
        b->landing_factor = b->landing_damping_factor;
        g = -50.0f * static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_STEERING]));
        if (!(b->flags & BIKE_FLAG_STEER_IN_AIR)) direct = 0.0f;
    }
    float t = b->collision_timer;
    // After a collision g is reversed, fully at 256 and fading to 0 at 192. Below that its limit
    // opens from 0 to 200 (100 at t = 96), so the two phases meet at 0.
    if (t > 192.0f) g = -clampf((t - 192.0f) / 64.0f, 0.0f, 1.0f) * g;
    else if (t > 0.0f) {
        float l = 200.0f * clampf((192.0f - t) / 192.0f, 0.0f, 1.0f);
        g = clampf(g, -l, l);
    }
    bike_apply_steer_torque(b, clampf(1.5f * (g + direct), -b->max_steering_force, b->max_steering_force));
}

void front_wheel_damping(Bike* b)
{
    dBodyID wheel = b->body[BODY_FRONT_WHEEL];
    float w[3], a[3];
    body_angular_velocity(wheel, w);
    body_axis(wheel, 0, a);
    float along = v3_dot(w, a);
    float tau[3];
    // Removes the spin about the axle before damping, so only wobble is resisted and the wheel
    // rolls on freely. The frame takes the opposite torque.
    for (int k = 0; k < 3; k++) tau[k] = (a[k] * along - w[k]) * b->steering_damping;
    dBodyAddTorque(wheel, tau[0], tau[1], tau[2]);
    dBodyAddTorque(b->body[BODY_FRAME], -tau[0], -tau[1], -tau[2]);
}

}  // namespace

float body_lean_angle(dBodyID body)
{
    float u[3], back[3];
    body_axis(body, 1, u);
    body_axis(body, 2, back);
    float fx = -back[0], fz = -back[2];
    float len = std::sqrt(fx * fx + fz * fz);
    if (!(len > 0.0f)) return 0.0f;  // pointing straight up or down: no roll to speak of
    float s[3] = {-fz / len, 0.0f, fx / len};
    // s points to the body's right, level. A 30 degree lean right gives a dot product of 0.5, an
    // acos of 60 degrees and a result of -30. The result stays within a quarter turn, so an
    // upside-down body also reads 0.
    return std::acos(clampf(v3_dot(s, u), -1.0f, 1.0f)) - PI / 2.0f;
}

void body_push_to_velocity(dBodyID body, float strength, const float target[3])
{
    float v[3], d[3];
    body_linear_velocity(body, v);
    v3_sub(v, target, d);
    float d2 = v3_dot(d, d);
    if (!(d2 >= 1.0f / 16.0f)) return;
    float m = std::sqrt(d2);
    // Reaches full strength at a difference of 1.5 ft/s; 0.875 gives half.
    float k = clampf((m - 0.25f) * 0.8f, 0.0f, 1.0f);
    float f = -strength * k / m;
    // The vertical part is dropped here though it counts in m, so a falling body gets a weaker
    // horizontal push.
    dBodyAddForce(body, f * d[0], 0, f * d[2]);
}

void bike_spring_points(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float slack)
{
    float pa[3], pb[3], d[3];
    body_point_to_world(a, point_a, pa);
    body_point_to_world(b, point_b, pb);
    v3_sub(pb, pa, d);
    float len = v3_length(d);
    if (!(len > slack)) return;
    dContact c{};
    c.surface.mode = SPRING_MODE;
    c.surface.mu = 0;
    float erp, cfm;
    contact_soft_params(5000.0f, 500.0f, &erp, &cfm);
    c.surface.soft_erp = erp;
    c.surface.soft_cfm = cfm;
    // The normal keeps its length: the pull grows with the stretch.
    for (int k = 0; k < 3; k++) {
        c.geom.pos[k] = pa[k];
        // Points from a to b, and a is attached first, so a is pulled toward b and b toward a.
        c.geom.normal[k] = d[k];
    }
    c.geom.depth = len - slack;
    dJointID j = dJointCreateContact(g_ode_world, g_contact_group, &c);
    dJointAttach(j, a, b);
}

void bike_apply_steer_torque(Bike* b, float torque)
{
    float axis[3], a[3];
    steering_axis(b, axis);
    body_vector_to_world(b->body[BODY_FRAME], axis, a);
    // Equal and opposite torques turn the bars without adding any net spin to the bike.
    dBodyAddTorque(b->body[BODY_FRONT_WHEEL], torque * a[0], torque * a[1], torque * a[2]);
    dBodyAddTorque(b->body[BODY_FRAME], -torque * a[0], -torque * a[1], -torque * a[2]);
}

float bike_steer_along_velocity(const Bike* b)
{
    float a[3], vw[3], v[3];
    steering_axis(b, a);
    // Forward, at right angles to the steering axis in the bike's middle plane.
    float f[3] = {0.0f, a[2], -a[1]};
    body_linear_velocity(b->body[BODY_FRONT_WHEEL], vw);
    body_vector_from_world(b->body[BODY_FORK_UPPER], vw, v);
    float along = v3_dot(v, f);
    if (!(v[0] * v[0] + along * along > 1.0f)) return 0.0f;
    // Motion toward +x gives a negative angle: equal sideways and forward speeds give -pi/4.
    return -std::atan2(v[0], along);
}

float bike_steer_controller(const Bike* b, float target)
{
    dJointID steer = b->joint[JOINT_STEERING];
    float angle = static_cast<float>(dJointGetHingeAngle(steer));
    float rate = static_cast<float>(dJointGetHingeAngleRate(steer));
    // Errors below 1/32 rad are ignored, so the bars don't hunt. An error of 0.125 at rest leaves
    // 0.09375, and the result is about 0.375.
    float e = toward_zero(clampf(target - angle, -0.25f, 0.25f), 1.0f / 32.0f);
    float u = toward_zero(8.0f * e - rate, 1.0f / 2400.0f);
    return clampf(u / 2.0f, -2.0f / 3.0f, 2.0f / 3.0f);
}

float bike_lean_allowance(const Bike* b, float v2, float dab_speed, int power)
{
    float m2 = dab_speed * dab_speed;
    // Tested first, so a standing bike gets no lean even when the dab speed is 0 as well.
    if (v2 == 0.0f) return 0.0f;
    if (v2 >= m2) return 2.0f * PI;
    if (v2 <= 225.0f) {
        float u = 1.0f - clampf(v2 / m2, 0.0f, 1.0f);
        // With D 30, power 4 and v2 225, u is 0.75 and the result is about 0.68 of
        // roll_limit_angle.
        return b->roll_limit_angle * (1.0f - std::pow(u, static_cast<float>(power)));
    }
    // Reached only with v2 above 225 and below m2, so the divisor is positive.
    return b->roll_limit_angle + (2.0f * PI - b->roll_limit_angle) * clampf((v2 - 225.0f) / (m2 - 225.0f), 0.0f, 1.0f);
}

void bike_step(Bike* b, int active)
{
    stopped_flag(b);
    if (!active) {
        // Drops whatever forces were gathered, so none of them move a bike that is placed from
        // outside.
        for (dBodyID body : b->body) {
            dBodySetForce(body, 0, 0, 0);
            dBodySetTorque(body, 0, 0, 0);
        }
        return;
    }
    // Moves one toward 0 from either side and snaps to 0 within 1, so a fractional value can't
    // swing around it.
    b->collision_timer = b->collision_timer < -1.0f ? b->collision_timer + 1.0f
                         : b->collision_timer > 1.0f ? b->collision_timer - 1.0f
                                                     : 0.0f;
    bike_crash_check(b);
    if (b->crash_timer > 0) crash_handling(b);

    // The assists may hold the brakes and seat the rider for this step only.
    float sit = b->sit, front_brake = b->front_brake, rear_brake = b->rear_brake;
    float speed = speed_of(b->body[BODY_FRAME]);
    if (b->back_up > 0.0f && speed < SLOW_SPEED) back_up_paddling(b);
    else if (b->flags & BIKE_FLAG_DAB_WHEN_STOPPED) dab_aid(b, speed);

    // A thrown rider is a loose body, held only by the crash springs.
    if (b->crash_timer <= 0) rider_support_springs(b);
    fork_spring(b);
    shock_spring(b);
    if (b->crash_timer <= 0) {
        if (b->flags & BIKE_FLAG_ARCADE) arcade_steering(b);
        else normal_steering(b, speed);
    }
    bike_drivetrain_step(b);
    front_wheel_damping(b);

    bike_apply_joint_reactions(b);
    bike_righting_aid(b);
    // Restored only after the drivetrain and righting calls, so the assists' values hold through
    // those, and before the feet step.
    b->sit = sit;
    b->front_brake = front_brake;
    b->rear_brake = rear_brake;
    rider_feet_step(b);

    float rv[3];
    body_linear_velocity(b->body[BODY_RIDER], rv);
    // Keeps the rider's velocity for the last four active ticks, indexed by the tick's low two
    // bits.
    v3_copy(rv, b->rider_velocity_ring[g_tick & 3]);
}
