// The auto pilot: the riding personalities of the robots and the per-tick riding of a
// robot (rider kind 2): its line copy and the choice of the next line, the start behind
// the gate, recovery when stuck, and the riding controller that turns the line into
// steering, throttle, brakes and clutch.
#pragma once
#include <cstdint>

struct Bike;

// How a robot rides: the plan types it chooses its lines by (leading by more than the
// threshold or not) and how quickly it reacts to the gate drop.
struct Personality {
    const char* name;
    int type;
    int type_leading;
    float lead_threshold;  // seconds
    float reaction_min;    // seconds
    float reaction_max;
};
constexpr int PERSONALITY_COUNT = 5;
// "empty" (not a robot), kite, ardent, fern, "tester".
extern const Personality g_personalities[PERSONALITY_COUNT];

// The personality of that name among entries 1..4 (exact compare); an unknown name is
// logged and gives kite.
void autopilot_set_personality(Bike* b, const char* name);
// One tick of a robot, before its physics step.
void autopilot_step(Bike* b);
// How far along its line copy the robot is (points): the integer part is the first copy
// point ahead of the frame, the fraction how far it came from the point before.
float autopilot_line_progress(Bike* b);
// The clutch-release launch t seconds after the robot's start moment; returns the clutch.
float autopilot_launch(Bike* b, float t);

// A bike's velocity basis: side to the right of its motion, up, and back against it
// (side (1, 0, 0) and back (0, 0, 1) at rest).
struct AutopilotBasis {
    float side[3];
    float up[3];
    float back[3];
};
void autopilot_basis(const Bike* b, AutopilotBasis* out);

// The robot's rider in normal riding, once a tick.
void autopilot_ride(Bike* b);
// Throttle, brakes and clutch for riding at speed v toward the target speed s; the front
// brake gets only the share of it that the lean leaves (autopilot_front_brake_share).
void autopilot_controls(Bike* b, float v, float s);
// How much of the front brake a robot uses at the bike's lean, from the share of the front
// tyre's grip the turn takes (tan(lean) / friction of the ground under the front wheel):
// all of it up to a quarter, none from three quarters.
float autopilot_front_brake_share(const Bike* b);
// The turning radius toward the aim point (> 0 to the right), w being the radius of the
// turn the bike leans into now.
float autopilot_turn_radius(const Bike* b, const float aim[3], float w, const AutopilotBasis& basis);
// The rectangle position + a side + b back for a in a0..a1, b in b0..b1: corners in the
// order (a0, b0), (a0, b1), (a1, b1), (a1, b0).
void autopilot_box(float out[4][3], const float position[3], const AutopilotBasis& basis, float a0, float b0, float a1,
                   float b1);
// The target speed behind another rider: r is the radius of the own turn, v the own speed,
// s the target speed so far.
float autopilot_follow_speed(Bike* b, float r, const AutopilotBasis& basis, float v, float s, const Bike* other);
// How hard (0..1) a robot at speed v brakes to come down to the follow speed s with d feet
// between its frame and the other's: the share of full braking the closing needs.
float autopilot_follow_brake(float v, float s, float d);

// The plan type of the robot's next line choice: its personality's type, or its type
// when leading while it leads the second rider by more than its lead threshold.
int autopilot_plan_type(const Bike* b);
// The aim point on the copy at progress p (t seconds to the take-off at copy point jump,
// -1 for none; theta the lean): 4 points ahead before the first crossing, 3 on a straight
// with the bike upright, else 2; turned to the take-off ramp's direction within 2 s of a
// jump. Returns the straightness factor of the line ahead (0..1) that scales the lean
// gain and rate.
float autopilot_aim(Bike* b, float p, float t, int jump, float theta, const AutopilotBasis& basis, float out[3]);
// Seconds since the robot at progress p passed the landing of a jump on its copy (the
// point after the last airborne one), looking back at most 4 points; 1000000 for none.
float autopilot_time_since_landing(Bike* b, float p);
// The leans (at bike lean theta) that the ground at `at` grips: the ground's bank as the
// bike sees it, give or take the grip angle of its friction (at most 3 pi / 8).
void autopilot_grip_window(const Bike* b, float theta, const float at[3], float* lo, float* hi);

// The rider grid: every bike's frame by cells, built once a tick before the robots ride
// (positions do not move between the world step and the next), so a robot tests the boxes
// only of the riders that can reach its own.
void autopilot_grid_build();
// The rider in the way of b: the nearest other rider ahead whose box overlaps b's own
// (the first slot of equal ones), or NULL. filtered: through the rider grid of this tick
// (when it is not of this tick, the full scan runs instead); else every bike is tested.
Bike* autopilot_rider_in_way(const Bike* b, int filtered);
// Box overlap tests made since the count was last cleared.
extern int64_t g_autopilot_box_tests;
