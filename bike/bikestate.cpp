// The bike state record: quantising a bike into 39 (or 26) bytes and rebuilding the
// seven bodies from the joint geometry, with velocities from two successive records.
#include "bike/bikestate.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/crash.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

namespace {

constexpr float PI = 3.14159265358979f;
// The largest 24-bit value. A float holds every integer up to 2^24 exactly, so quantise can still
// return each of these steps without rounding.
constexpr float POS_STEPS = 16777215.0f;  // 24 bits
constexpr float Q16 = 65535.0f;
constexpr float RIDER_RANGE = 16.0f;      // rider offset from the frame, ft either way
constexpr float RPM_RANGE = 32768.0f;
// Turns rad/s into rpm, about 9.549 per rad/s; the record and the saved floats carry rpm while
// Bike::engine_speed is in rad/s.
constexpr float RPM_PER_RAD = 60.0f / (2.0f * PI);
constexpr int CRASHED = 7;                // the gear field of a crashed rider

// The bits sent one per record in byte 19, chosen by the rpm's low byte.
constexpr uint8_t EXTRA_TABLE[32] = {'D', 'i', 'r', 't', 'v', 'a', 'n', 'e', ' ', 'b', 'i', 'k', 'e', ' ', 's', 't',
                                     'a', 't', 'e', ' ', 'r', 'e', 'c', 'o', 'r', 'd', ' ', 'v', '5', 0,   0,   0};

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// Clamped, then floored; the clamp puts NaN on the low end.
unsigned quantise(float x, float lo, float hi, float steps)
{
    // Flooring means a decoded value is up to one step below the original. A steering angle of 0
    // over -45..45 degrees in 255 steps gives floor(127.5) = 127, which decodes to about -0.18
    // degrees.
    float v = std::floor((clampf(x, lo, hi) - lo) / (hi - lo) * steps);
    return v <= 0.0f ? 0u : (v >= steps ? static_cast<unsigned>(steps) : static_cast<unsigned>(v));
}

// Low byte first whatever the machine's byte order: 0x123456 in 3 bytes is stored as 56 34 12. get
// must read in the same order.
void put(uint8_t* out, unsigned v, int bytes)
{
    for (int i = 0; i < bytes; i++) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

unsigned get(const uint8_t* in, int bytes)
{
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<unsigned>(in[i]) << (8 * i);
    return v;
}

// The record's field: x and z over 0..F, y over m..m + F. A record without a terrain
// (or with a broken one) keeps positions at 0 rather than dividing by nothing.
float field_size()
{
    float f = g_terrain ? g_terrain->field_size : 0.0f;
    return f > 0.0f && std::isfinite(f) ? f : 0.0f;
}

float height_base() { return g_terrain && std::isfinite(g_terrain->loaded_min_height) ? g_terrain->loaded_min_height : 0.0f; }

void put_quaternion(uint8_t* out, const dReal* q)
{
    for (int k = 0; k < 4; k++) put(out + 2 * k, quantise(static_cast<float>(q[k]), -1.0f, 1.0f, Q16), 2);
}

// The 16-bit steps leave the four values slightly off unit length; dBodySetQuaternion normalises
// what it is given, so callers pass the result straight on.
void get_quaternion(const uint8_t* in, dQuaternion q)
{
    for (int k = 0; k < 4; k++) q[k] = get(in + 2 * k, 2) / Q16 * 2.0f - 1.0f;
}

void set_pose(dBodyID body, const dReal p[3], const dMatrix3 r)
{
    dBodySetPosition(body, p[0], p[1], p[2]);
    dBodySetRotation(body, r);
}

// The world position of a point given in build coordinates relative to a body's own
// build position.
void rel_point(dBodyID body, const float build[3], const float origin[3], dReal out[3])
{
    dVector3 w;
    dBodyGetRelPointPos(body, build[0] - origin[0], build[1] - origin[1], build[2] - origin[2], w);
    out[0] = w[0], out[1] = w[1], out[2] = w[2];
}

// parent's rotation times the rotation by angle about axis (build coordinates).
void turned(dBodyID parent, const float axis[3], float angle, dMatrix3 out)
{
    dMatrix3 local;
    dRFromAxisAndAngle(local, axis[0], axis[1], axis[2], angle);
    dMultiply0_333(out, dBodyGetRotation(parent), local);
}

void quaternion_of(dBodyID body, float q[4])
{
    const dReal* b = dBodyGetQuaternion(body);
    for (int k = 0; k < 4; k++) q[k] = static_cast<float>(b[k]);
}

}  // namespace

// An unknown version gives 0, which no real record size equals.
int bikestate_record_size(int version)
{
    if (version == 4) return BIKESTATE_SIZE_V4;
    if (version == 5) return BIKESTATE_SIZE;
    return 0;
}

void bikestate_encode(const Bike* b, uint8_t out[BIKESTATE_SIZE])
{
    const BikeInfo& in = b->info;
    float f = field_size(), m = height_base();
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    if (f > 0.0f) {
        // All three coordinates share the horizontal field size as their range, and height counts
        // from the terrain's lowest point. With a 1000 ft field one step is about 0.00006 ft.
        // Anything outside is clamped to the edge, and bikestate_decode must see the same terrain
        // to get the same place back.
        put(out + 0, quantise(p[0], 0.0f, f, POS_STEPS), 3);
        put(out + 3, quantise(p[1] - m, 0.0f, f, POS_STEPS), 3);
        put(out + 6, quantise(p[2], 0.0f, f, POS_STEPS), 3);
    } else {
        std::memset(out, 0, 9);
    }
    put_quaternion(out + 9, dBodyGetQuaternion(b->body[BODY_FRAME]));
    float steer = static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_STEERING]));
    out[17] = static_cast<uint8_t>(quantise(steer, -PI / 4.0f, PI / 4.0f, 255.0f));
    float swing = static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]));
    // Bit 0 is forced on to tell bikestate_decode that byte 19 carries an extra bit. The swingarm
    // angle is therefore left with 128 distinct levels.
    out[18] = static_cast<uint8_t>(quantise(swing, -in.shock_travel, 0.0f, 255.0f) | 1u);
    float fork = static_cast<float>(dJointGetSliderPosition(b->joint[JOINT_FORK_SLIDER]));
    out[19] = static_cast<uint8_t>(quantise(fork, -in.fork_travel, 0.0f, 255.0f));

    float r[3];
    body_position(b->body[BODY_RIDER], r);
    // The offset is taken along world axes, not the frame's, so decoding needs no frame rotation.
    // One step is 32/65535, about 0.0005 ft; a thrown rider more than 16 ft away on an axis is
    // held at that limit.
    for (int k = 0; k < 3; k++) put(out + 20 + 2 * k, quantise(r[k] - p[k], -RIDER_RANGE, RIDER_RANGE, Q16), 2);
    put_quaternion(out + 26, dBodyGetQuaternion(b->body[BODY_RIDER]));
    out[34] = static_cast<uint8_t>(quantise(static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_FRONT_AXLE])), -PI, PI, 255.0f));
    out[35] = static_cast<uint8_t>(quantise(static_cast<float>(dJointGetHingeAngle(b->joint[JOINT_REAR_AXLE])), -PI, PI, 255.0f));

    if (b->crash_timer >= 1) {
        // Squeezes the remaining ticks into four bits: 1 gives 0, 64 gives 945/127 = 7, and 128 or
        // more gives 15. Decoding 7 yields 7 * 127 / 15 + 1 = 60, and the added 1 keeps a crashed
        // rider's timer from ever decoding as 0.
        int left = std::min((b->crash_timer * 15 - 15) / 127, 15);
        out[36] = static_cast<uint8_t>(CRASHED | (left << 4));
    } else {
        // The float is clamped before the cast, because converting a huge value or NaN to int is
        // undefined; NaN ends up as 0.
        int throttle = std::clamp(static_cast<int>(std::trunc(clampf(b->throttle, -1.0f, 2.0f) * 15.0f)), 0, 15);
        // Bits 0-2 hold the gear, bit 3 the foot, bits 4-7 the throttle. Gear 3 with a foot down
        // and throttle 0.5 is 3 + 8 + (7 << 4) = 123. The gear stops at 6 because 7 means crashed.
        out[36] = static_cast<uint8_t>(std::clamp(b->gear, 0, 6) | (b->foot_down > 0.0f ? 8 : 0) | (throttle << 4));
    }
    put(out + 37, quantise(b->engine_speed * RPM_PER_RAD, 0.0f, RPM_RANGE, Q16), 2);
    // Has to follow the rpm, whose low byte picks the table bit: 77 selects bit 5 of table byte 9.
    // That bit replaces the lowest bit of the fork position, costing the fork at most one step of
    // its travel.
    int i = out[37];
    out[19] = static_cast<uint8_t>((out[19] & ~1u) | ((EXTRA_TABLE[i >> 3] >> (i & 7)) & 1u));
}

void bikestate_decode(Bike* b, const uint8_t* rec, int version, int interval)
{
    const BikeInfo& in = b->info;
    float h = static_cast<float>(g_physics_dt);
    bool v4 = version == 4;
    float old_q[BIKE_BODY_COUNT][4];
    // The old rotations must be read before any pose below is written; the angular velocities at
    // the end are the difference between these and the new ones.
    if (g_tick > 0)
        for (int i = 0; i < BIKE_BODY_COUNT; i++) quaternion_of(b->body[i], old_q[i]);

    dBodyID frame = b->body[BODY_FRAME];
    float f = field_size(), m = height_base();
    dReal p[3] = {get(rec + 0, 3) / POS_STEPS * f, get(rec + 3, 3) / POS_STEPS * f + m, get(rec + 6, 3) / POS_STEPS * f};
    dQuaternion q;
    get_quaternion(rec + 9, q);
    dBodySetPosition(frame, p[0], p[1], p[2]);
    dBodySetQuaternion(frame, q);

    // From here each body is placed from its parent's fresh pose, so the order matters: frame,
    // fork upper, fork lower, front wheel on one side, and frame, swingarm, rear wheel on the
    // other.
    dBodyID upper = b->body[BODY_FORK_UPPER];
    float steer_axis[3];
    v3_sub(in.head_position, in.fork_lower_position, steer_axis);
    dMatrix3 r;
    dReal at[3];
    rel_point(frame, in.head_position, in.frame_position, at);
    turned(frame, steer_axis, rec[17] / 255.0f * (PI / 2.0f) - PI / 4.0f, r);
    set_pose(upper, at, r);

    dBodyID swingarm = b->body[BODY_SWINGARM];
    // Byte 255 is the build position, angle 0, and byte 0 is the full -shock_travel.
    float swing = in.shock_travel * rec[18] / 255.0f - in.shock_travel;
    const float x_axis[3] = {1.0f, 0.0f, 0.0f};
    dMatrix3 rb;
    dRFromAxisAndAngle(rb, 1, 0, 0, swing);
    float arm[3];
    v3_sub(in.swingarm_position, in.pivot_position, arm);
    // The swingarm's centre circles the pivot, so its offset from the pivot is turned first and
    // then added back. dMatrix3 rows are four wide, which is why the indices skip 3 and 7.
    float arm_point[3] = {in.pivot_position[0] + static_cast<float>(rb[0] * arm[0] + rb[1] * arm[1] + rb[2] * arm[2]),
                          in.pivot_position[1] + static_cast<float>(rb[4] * arm[0] + rb[5] * arm[1] + rb[6] * arm[2]),
                          in.pivot_position[2] + static_cast<float>(rb[8] * arm[0] + rb[9] * arm[1] + rb[10] * arm[2])};
    rel_point(frame, arm_point, in.frame_position, at);
    turned(frame, x_axis, swing, r);
    set_pose(swingarm, at, r);

    dBodyID lower = b->body[BODY_FORK_LOWER];
    float slide = in.fork_travel * rec[19] / 255.0f - in.fork_travel;
    float leg[3];
    v3_sub(in.fork_lower_position, in.head_position, leg);
    float leg_len = v3_length(leg);
    float leg_point[3];
    // leg points from the head down to the fork lower, so a negative slide moves the lower back up
    // towards the head; slide 0 is the build position.
    for (int k = 0; k < 3; k++) leg_point[k] = in.head_position[k] + leg[k] + slide * leg[k] / leg_len;
    rel_point(upper, leg_point, in.head_position, at);
    // A slider lets its two bodies shift but not turn against each other, so the lower takes the
    // upper's rotation as it is.
    set_pose(lower, at, dBodyGetRotation(upper));

    dBodyID rider = b->body[BODY_RIDER];
    // Both versions share bytes 0-19. Version 4 then has one byte for the rider at 20, the wheels
    // at 21 and 22, the gear byte at 23 and the rpm at 24; the newer layout stores a full rider
    // pose first, which pushes these to 34, 36 and 37.
    int wheels = v4 ? 21 : 34;
    int gear_byte = v4 ? rec[23] : rec[36];
    unsigned rpm_field = v4 ? get(rec + 24, 2) : get(rec + 37, 2);
    if (v4) {
        float axis[3];
        v3_copy(in.rider_slide_axis, axis);
        float len = v3_length(axis);
        float along = in.rider_slide_range[0] + (in.rider_slide_range[1] - in.rider_slide_range[0]) * rec[20] / 255.0f;
        float seat[3];
        // Version 4 knows the rider only as a point along the slide axis, upright with the frame.
        // The axis need not be of unit length, and a zero axis leaves him at his home position.
        for (int k = 0; k < 3; k++) seat[k] = in.rider_position[k] + (len > 0.0f ? along * axis[k] / len : 0.0f);
        rel_point(frame, seat, in.frame_position, at);
        set_pose(rider, at, dBodyGetRotation(frame));
    } else {
        for (int k = 0; k < 3; k++) at[k] = p[k] + (get(rec + 20 + 2 * k, 2) / Q16 * 32.0f - RIDER_RANGE);
        dQuaternion rq;
        get_quaternion(rec + 26, rq);
        dBodySetPosition(rider, at[0], at[1], at[2]);
        dBodySetQuaternion(rider, rq);
    }

    // The axle hinges measure the fork's turn against the wheel's: the wheel turns the
    // other way.
    const float back_axle[3] = {-1.0f, 0.0f, 0.0f};
    dBodyID front = b->body[BODY_FRONT_WHEEL], rear = b->body[BODY_REAR_WHEEL];
    rel_point(lower, in.front_wheel.position, in.fork_lower_position, at);
    turned(lower, back_axle, rec[wheels] / 255.0f * 2.0f * PI - PI, r);
    set_pose(front, at, r);
    rel_point(swingarm, in.rear_wheel.position, in.swingarm_position, at);
    turned(swingarm, back_axle, rec[wheels + 1] / 255.0f * 2.0f * PI - PI, r);
    set_pose(rear, at, r);

    bool foot_flag;
    if ((gear_byte & 7) == CRASHED) {
        // Tested before crash_timer is overwritten, so the throw happens once, on the first
        // crashed record, and not again while the crash lasts.
        if (b->crash_timer == 0) bike_throw_off(b);
        dJointAttach(b->joint[JOINT_RIDER_MOUNT], nullptr, nullptr);
        b->throttle = 0.0f;
        b->crash_timer = (gear_byte >> 4) * 127 / 15 + 1;
        foot_flag = true;
    } else {
        if (b->crash_timer != 0) {
            // The mount takes its hold at the seat; the rider then goes where the record
            // has him.
            dReal rp[3] = {dBodyGetPosition(rider)[0], dBodyGetPosition(rider)[1], dBodyGetPosition(rider)[2]};
            // ODE returns a pointer into the body itself, so the pose is copied out before
            // bike_seat_rider is called; afterwards the pointer could show a different rotation.
            const dReal* src = dBodyGetQuaternion(rider);
            dQuaternion rq = {src[0], src[1], src[2], src[3]};
            bike_seat_rider(b);
            dBodySetPosition(rider, rp[0], rp[1], rp[2]);
            dBodySetQuaternion(rider, rq);
        }
        b->crash_timer = 0;
        // The field can hold 6, but gear_ratio has only entries 0 to 5. The loop below then steps
        // down past gears this model lacks, stopping at first gear.
        b->gear = std::min(gear_byte & 7, 5);
        while (b->gear > 0 && in.gear_ratio[b->gear] <= 0) b->gear--;
        b->throttle = clampf((gear_byte >> 4) / 15.0f, 0.0f, 1.0f);
        foot_flag = (gear_byte & 8) != 0;
    }
    rider_feet_step(b);
    // The step is added per decoded record, not per tick elapsed since the last one, and stops at
    // 1.
    if (foot_flag) b->foot_down = std::fmin(b->foot_down + 8.0f * h, 1.0f);
    b->engine_speed = rpm_field / Q16 * RPM_RANGE / RPM_PER_RAD;

    if (rec[18] & 1) {
        int i = static_cast<int>(rpm_field & 0xff);
        uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
        // The upper 32 bytes of extra_bits mark which of the 256 positions have arrived, the lower
        // 32 hold their values. Since the rpm chooses the position, bits come in no fixed order
        // and may repeat.
        b->extra_bits[32 + (i >> 3)] |= mask;
        if (rec[19] & 1) b->extra_bits[i >> 3] |= mask;
        else b->extra_bits[i >> 3] &= static_cast<uint8_t>(~mask);
    }

    float now[BIKE_BODY_COUNT][3];
    for (int i = 0; i < BIKE_BODY_COUNT; i++) body_position(b->body[i], now[i]);
    // Without an earlier pose there is nothing to subtract from, and an interval of 0 would divide
    // by zero; the bodies then keep the velocities they had.
    if (interval > 0 && g_tick > 0) {
        float dt = static_cast<float>(interval) * h;
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            float v[3], nq[4], w[3];
            // Measured from the last record's position, not from where the body stood on entry,
            // since bike_extrapolate may have moved it in between. That function leaves rotations
            // alone.
            for (int k = 0; k < 3; k++) v[k] = (now[i][k] - b->last_position[i][k]) / dt;
            dBodySetLinearVel(b->body[i], v[0], v[1], v[2]);
            quaternion_of(b->body[i], nq);
            body_set_velocity_from_poses(old_q[i], nq, w);
            // body_set_velocity_from_poses assumes the turn took a single tick, so its result is
            // divided by the number of ticks between the records.
            dBodySetAngularVel(b->body[i], w[0] / interval, w[1] / interval, w[2] / interval);
        }
    }
    // Stored even when no velocity was set, so the next record and bike_extrapolate have a
    // position to start from.
    std::memcpy(b->last_position, now, sizeof now);
}

// Places the bike n ticks past the last decoded record at the frame's velocity. It starts from
// last_position every time and does not change it, so repeated calls with growing n do not add up.
void bike_extrapolate(Bike* b, int n)
{
    float v[3], up[3];
    body_linear_velocity(b->body[BODY_FRAME], v);
    float t = static_cast<float>(n) * static_cast<float>(g_physics_dt);
    float s[3] = {v[0] * t, v[1] * t, v[2] * t};
    body_axis(b->body[BODY_FRAME], 1, up);
    float probe[3];
    v3_add(b->last_position[BODY_REAR_WHEEL], s, probe);
    // The probe is the underside of the rear wheel after the move, found along the frame's own up
    // axis so that it follows the bike's lean.
    v3_add_scaled(probe, up, -b->rear_contact.major_radius, probe);
    float g = g_terrain ? terrain_height_at(g_terrain, probe[0], probe[2]) : probe[1];
    float dy = s[1];
    // Only ever lifts. If the move sinks 0.5 ft and the ground is 0.3 ft above the probe, dy
    // becomes -0.2. All bodies get the same shift, so the joints stay together.
    if (g > probe[1]) dy += g - probe[1];
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const float* l = b->last_position[i];
        dBodySetPosition(b->body[i], l[0] + s[0], l[1] + dy, l[2] + s[2]);
    }
}

// Expects a unit quaternion with w first, as ODE orders it, and writes nine floats row by row
// without the padding column of dMatrix3. Column k is therefore m[k], m[3 + k], m[6 + k].
void quat_to_matrix(const float q[4], float m[9])
{
    float w = q[0], x = q[1], y = q[2], z = q[3];
    m[0] = 1 - 2 * (y * y + z * z);
    m[1] = 2 * (x * y - w * z);
    m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z);
    m[4] = 1 - 2 * (x * x + z * z);
    m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y);
    m[7] = 2 * (y * z + w * x);
    m[8] = 1 - 2 * (x * x + y * y);
}

// Gives the turn as a vector: its direction is the axis, its length the angle in radians. For axis
// (0, 0, 2), column (1, 0, 0) and change (-1, 1, 0) the column ends at (0, 1, 0), so out is (0, 0,
// 1.571). A zero axis, or a column lying along it, gives zero.
void rotation_between(const float axis[3], const float column[3], const float change[3], float out[3])
{
    v3_set(out, 0.0f, 0.0f, 0.0f);
    float aa = v3_dot(axis, axis);
    if (!(aa > 0.0f)) return;
    float c[3], u[3];
    // Only the part of the column perpendicular to the axis sweeps through the full angle; the
    // part along the axis would make it look smaller.
    v3_add_scaled(column, axis, -v3_dot(column, axis) / aa, c);
    float len = std::sqrt(aa);
    v3_set(u, axis[0] / len, axis[1] / len, axis[2] / len);
    // Right-handed about u: a turn by a positive angle moves the column along u x column.
    float side[3];
    v3_cross(u, c, side);
    // The caller's axis comes from a cross product whose sign is arbitrary, so it is flipped when
    // a positive turn would go against the observed change.
    if (v3_dot(side, change) < 0.0f) v3_set(u, -u[0], -u[1], -u[2]);
    float moved[3];
    v3_add(c, change, moved);
    float lc = v3_length(c), lm = v3_length(moved);
    if (!(lc > 0.0f) || !(lm > 0.0f)) return;
    // Rounding can push the cosine just past 1, where acos returns NaN; the clamp prevents that.
    float angle = std::acos(clampf(v3_dot(c, moved) / (lc * lm), -1.0f, 1.0f));
    v3_set(out, u[0] * angle, u[1] * angle, u[2] * angle);
}

// Only writes the angular velocity to out, in rad/s for a turn made in one tick; no body is
// touched. Going through matrices makes q and -q, which are the same rotation, give the same
// answer.
void body_set_velocity_from_poses(const float old_q[4], const float new_q[4], float out[3])
{
    float m0[9], m1[9], col[3][3], d[3][3];
    quat_to_matrix(old_q, m0);
    quat_to_matrix(new_q, m1);
    for (int k = 0; k < 3; k++) {
        v3_set(col[k], m0[k], m0[3 + k], m0[6 + k]);
        v3_set(d[k], m1[k] - m0[k], m1[3 + k] - m0[3 + k], m1[6 + k] - m0[6 + k]);
    }
    // The change of every column is perpendicular to the axis of a small turn, so the
    // cross product of two changes lies along it.
    float cand[3][3];
    // Candidate i is built from the changes of columns i and i + 1, so column i is sure to have
    // moved whenever that candidate wins. The longest one is used because a column near the axis
    // hardly moves and gives a poor direction.
    int from[3] = {0, 1, 2};
    v3_cross(d[0], d[1], cand[0]);
    v3_cross(d[1], d[2], cand[1]);
    v3_cross(d[2], d[0], cand[2]);
    int best = 0;
    float best2 = v3_dot(cand[0], cand[0]);
    for (int i = 1; i < 3; i++) {
        float c2 = v3_dot(cand[i], cand[i]);
        if (c2 > best2) {
            best2 = c2;
            best = i;
        }
    }
    if (!(best2 > 0.0f)) {
        v3_set(out, 0.0f, 0.0f, 0.0f);
        return;
    }
    rotation_between(cand[best], col[from[best]], d[from[best]], out);
    float h = static_cast<float>(g_physics_dt);
    for (int k = 0; k < 3; k++) out[k] /= h;
}

// Each body takes seven floats, position then quaternion, so the swingarm, index 5, fills 35 to
// 41. Velocities are not stored; bikestate_restore_floats derives them.
void bikestate_save_floats(const Bike* b, float out[BIKESTATE_FLOATS])
{
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        body_position(b->body[i], out + 7 * i);
        quaternion_of(b->body[i], out + 7 * i + 3);
    }
    out[49] = b->throttle;
    out[50] = b->engine_speed * RPM_PER_RAD;
}

void bikestate_restore_floats(Bike* b, const float in[BIKESTATE_FLOATS])
{
    float h = static_cast<float>(g_physics_dt);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodyID body = b->body[i];
        const float* p = in + 7 * i;
        const float* q = in + 7 * i + 3;
        // The velocities come from the body's present pose, so they must be worked out before the
        // new one is set, and they are right only if that pose is one tick old.
        if (g_tick > 0) {
            float old_p[3], old_q[4], w[3];
            body_position(body, old_p);
            quaternion_of(body, old_q);
            dBodySetLinearVel(body, (p[0] - old_p[0]) / h, (p[1] - old_p[1]) / h, (p[2] - old_p[2]) / h);
            body_set_velocity_from_poses(old_q, q, w);
            dBodySetAngularVel(body, w[0], w[1], w[2]);
        }
        dBodySetPosition(body, p[0], p[1], p[2]);
        dQuaternion dq = {q[0], q[1], q[2], q[3]};
        dBodySetQuaternion(body, dq);
    }
    // The crash timer is not among the saved floats, so the bike's current one decides whether the
    // throttle stays shut.
    b->throttle = b->crash_timer > 0 ? 0.0f : clampf(in[49], 0.0f, 1.0f);
    b->engine_speed = in[50] / RPM_PER_RAD;
}
