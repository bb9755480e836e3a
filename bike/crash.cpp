// Crashing, righting and whole-bike moves (see crash.h for what is here yet).
#include "bike/crash.h"
#include <cstring>
#include "bike/bike.h"

namespace {

void place(dBodyID body, const float p[3])
{
    dBodySetPosition(body, p[0], p[1], p[2]);
    dMatrix3 r;
    dRSetIdentity(r);
    dBodySetRotation(body, r);
    dBodySetLinearVel(body, 0, 0, 0);
    dBodySetAngularVel(body, 0, 0, 0);
}

}  // namespace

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

    // The seat point is a frame-body point, so the rider follows the frame wherever it is.
    dVector3 seat;
    dBodyGetRelPointPos(b->body[BODY_FRAME], in.rider_position[0] - in.frame_position[0],
                        in.rider_position[1] - in.frame_position[1], in.rider_position[2] - in.frame_position[2], seat);
    dBodyID rider = b->body[BODY_RIDER];
    dBodySetPosition(rider, seat[0], seat[1], seat[2]);
    dBodySetRotation(rider, dBodyGetRotation(b->body[BODY_FRAME]));
    dBodySetLinearVel(rider, 0, 0, 0);
    dBodySetAngularVel(rider, 0, 0, 0);
    dJointAttach(b->joint[JOINT_RIDER_MOUNT], rider, b->body[BODY_FRAME]);

    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal* p = dBodyGetPosition(b->body[i]);
        for (int k = 0; k < 3; k++) b->last_position[i][k] = static_cast<float>(p[k]);
    }
    memset(b->joint_feedback, 0, sizeof b->joint_feedback);
}

// NOTE: the bodies move and nothing else; the crash module's own translate replaces it.
void bike_translate(Bike* b, float dx, float dy, float dz)
{
    for (dBodyID body : b->body) {
        if (!body) continue;
        const dReal* p = dBodyGetPosition(body);
        dBodySetPosition(body, p[0] + dx, p[1] + dy, p[2] + dz);
    }
}
