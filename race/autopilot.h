// The auto pilot: the riding personalities of the robots and the per-tick riding of a
// robot (rider kind 2).
// NOTE: the personalities and autopilot_set_personality are whole; autopilot_step and
// autopilot_line_progress are placeholders of the least behaviour (a robot stands braked,
// as one without racing lines does), until the auto-pilot riding module replaces them.
#pragma once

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
// How far along its line copy the robot is (points).
float autopilot_line_progress(Bike* b);
