// Engine, clutch, gearbox and brakes: torque curves, the clutch spring between the
// crankshaft and the rear axle, the shift rules and the antilock brakes.
#include "bike/engine.h"
#include <algorithm>
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/world.h"
#include "terrain/deform.h"

namespace {

constexpr float RAD_TO_RPM = 9.549296f;  // 60 / 2 pi
constexpr float TABLE_STEP = 0.002f;     // one torque point every 500 rpm
constexpr int TABLE_LAST = 49;
// Contact-point speed (squared, ft/s) above which a tyre counts as sliding: 2 ft/s.
constexpr float SLIDE_SPEED2 = 4.0f;
constexpr float PI = 3.14159265358979f;

float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

float wrap_pi(float a)
{
    // A windup blown up by a broken step would take forever to wrap a turn at a time.
    if (!(std::fabs(a) < 1000.0f)) a = std::isfinite(a) ? std::remainder(a, 2.0f * PI) : 0.0f;
    while (a > PI) a -= 2.0f * PI;
    while (a < -PI) a += 2.0f * PI;
    return a;
}

bool touches(const WheelContact& w) { return w.depth > 0.0f; }

bool sliding(const WheelContact& w)
{
    const float* v = w.velocity;
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > SLIDE_SPEED2;
}

// The crank-to-wheel reduction in the current gear. The shift rules never select a
// gear without a ratio; one set from outside steps down like a shift would.
float reduction(Bike* b)
{
    b->gear = std::clamp(b->gear, 0, 5);
    while (b->gear > 0 && b->info.gear_ratio[b->gear] <= 0) b->gear--;
    float ratio = b->info.gear_ratio[b->gear];
    float g = ratio * b->info.primary_ratio * b->final_drive;
    return g > 0.0f && std::isfinite(g) ? g : 1.0f;
}

void set_brake(dJointID axle, float torque)
{
    dJointSetHingeParam(axle, dParamVel, 0);
    dJointSetHingeParam(axle, dParamFMax, torque);
}

}  // namespace

float bike_get_rpm(const Bike* b) { return b->engine_speed * RAD_TO_RPM; }

float bike_get_engine_torque(const Bike* b)
{
    float x = clampf(b->engine_speed * RAD_TO_RPM * TABLE_STEP, 0.0f, static_cast<float>(TABLE_LAST));
    int i = static_cast<int>(std::floor(x));
    float f = x - static_cast<float>(i);
    int j = std::min(i + 1, TABLE_LAST);
    const float* closed = b->info.closed_torque;
    const float* open = b->info.open_torque;
    float tc = closed[i] + (closed[j] - closed[i]) * f;
    float to = open[i] + (open[j] - open[i]) * f;
    float t = tc + (to - tc) * b->throttle;
    if (b->flags & BIKE_FLAG_STOP_WHEELIES_CUT && !touches(b->front_contact) && touches(b->rear_contact)) {
        float axis[3], w[3];
        dBodyID frame = b->body[BODY_FRAME];
        body_axis(frame, 0, axis);
        body_angular_velocity(frame, w);
        float pitch_rate = axis[0] * w[0] + axis[1] * w[1] + axis[2] * w[2];  // > 0 nose up
        // Drive is cut while the front climbs; engine braking stays.
        if (pitch_rate > -1.0f / 32.0f) return std::fmin(t, 0.0f);
    }
    return t;
}

void bike_drivetrain_step(Bike* b)
{
    const BikeInfo& in = b->info;
    float h = static_cast<float>(g_physics_dt);
    dJointID rear_axle = b->joint[JOINT_REAR_AXLE];
    float wheel_rate = static_cast<float>(dJointGetHingeAngleRate(rear_axle));
    float g = reduction(b);

    if (b->flags & BIKE_FLAG_AUTO_SHIFT && dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]) < -0.01 && (g_tick & 31) == 0 &&
        (!touches(b->rear_contact) || !sliding(b->rear_contact))) {
        float wheel_rpm = g * wheel_rate * RAD_TO_RPM;
        int gear = b->gear;
        if (wheel_rpm < in.downshift_rpm) gear = std::clamp(gear - 1, 0, 5);
        else if (wheel_rpm > in.upshift_rpm) gear = std::clamp(gear + 1, 0, 5);
        if (gear != b->gear) {
            b->gear = gear;
            g = reduction(b);
        }
    }

    float torque = bike_get_engine_torque(b);
    float a = static_cast<float>(dJointGetHingeAngle(rear_axle));
    float d = wrap_pi(b->clutch_windup - a);
    float rpm = bike_get_rpm(b);
    // The automatic clutch lets in over the 2000 rpm above its setting.
    float e = b->clutch;
    if (rpm <= b->auto_clutch_rpm + 2000.0f) e = std::fmin(clampf((rpm - b->auto_clutch_rpm) / 2000.0f, 0.0f, 1.0f), b->clutch);
    float slip = clampf((b->engine_speed - g * wheel_rate) * in.clutch_damping, -500.0f, 500.0f);
    float tau = in.clutch_stiffness * d + slip;
    // On the overrun the lever alone decides: an idling engine brakes the wheel.
    if (tau < 0.0f) e = b->clutch;
    tau = clampf(tau, -1000000.0f, 1000000.0f);
    float give = e * PI / 4.0f;
    if (d > give) b->clutch_windup = a + give;
    else if (d < -give) b->clutch_windup = a - give;

    float transmitted = e * e * tau;
    if (std::isfinite(transmitted)) {
        dBodyAddRelTorque(b->body[BODY_REAR_WHEEL], -transmitted, 0, 0);
        dBodyAddRelTorque(b->body[BODY_FRAME], transmitted, 0, 0);
    } else {
        transmitted = 0.0f;
    }
    b->engine_speed += h * (torque - transmitted / g) / b->engine_inertia;
    if (!std::isfinite(b->engine_speed)) b->engine_speed = 0.0f;
    b->clutch_windup = wrap_pi(b->clutch_windup + h * b->engine_speed / g);

    float front = b->front_brake_torque * b->front_brake;
    if (b->flags & BIKE_FLAG_FRONT_ANTILOCK && touches(b->front_contact) && sliding(b->front_contact)) front = 0.0f;
    // No stoppies: the front brake lets go while only the front wheel is down.
    if (b->flags & BIKE_FLAG_STOP_WHEELIES_FRONT && touches(b->front_contact) && !touches(b->rear_contact)) front = 0.0f;
    set_brake(b->joint[JOINT_FRONT_AXLE], front);
    float rear = b->rear_brake_torque * b->rear_brake;
    if (b->flags & BIKE_FLAG_REAR_ANTILOCK && touches(b->rear_contact) && sliding(b->rear_contact)) rear = 0.0f;
    set_brake(rear_axle, rear);
}
