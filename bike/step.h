// The per-tick physics of one bike and its rider between two world steps: rider
// support, suspension, steering, the stopped flag, crashes, the riding assists and the
// drivetrain. Forces and motors set here act in the next world step.
#pragma once
#include <ode/ode.h>

struct Bike;

// One tick. active is 0 for a rider whose state comes from recorded or remote data:
// such a bike only has its forces cleared.
void bike_step(Bike* b, int active);

// The body's roll: 0 upright, negative leaning toward its +x side (right), +-pi/2 on a side.
float body_lean_angle(dBodyID body);
// A horizontal push toward the target velocity, fading in from 1/4 ft/s of difference.
void body_push_to_velocity(dBodyID body, float strength, const float target[3]);
// A soft spring between two body points (body coordinates) that pulls only when they are
// more than slack apart; it lives in the contact group for one world step.
void bike_spring_points(dBodyID a, const float point_a[3], dBodyID b, const float point_b[3], float slack);
// Torque about the steering axis between the front wheel and the frame (> 0 turns left).
void bike_apply_steer_torque(Bike* b, float torque);
// The steering angle that points the front wheel along its own motion (0 when slow).
float bike_steer_along_velocity(const Bike* b);
// The steering rate command toward a target steering angle, for the arcade model.
float bike_steer_controller(const Bike* b, float target);
// How far the rider may lean at the squared speed v2: roll_limit_angle times
// 1 - (1 - v2/D^2)^power up to 15 ft/s, then opening to a full turn at the dab speed D.
float bike_lean_allowance(const Bike* b, float v2, float dab_speed, int power);
