// The auto pilot's personalities, and (for now) a robot that stands braked.
#include "race/autopilot.h"
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "platform/log.h"

const Personality g_personalities[PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"kite", 0, 0, 1.0f, 0.2f, 0.4f},
    {"ardent", 2, 1, 10.0f, 0.2f, 0.4f},
    {"fern", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

void autopilot_set_personality(Bike* b, const char* name)
{
    for (int i = 1; i < PERSONALITY_COUNT; i++)
        if (name && std::strcmp(g_personalities[i].name, name) == 0) {
            b->personality = i;
            return;
        }
    velk_log("auto pilot personality '%s' not found\n", name ? name : "(null)");
    b->personality = 1;
}

void autopilot_step(Bike* b)
{
    // NOTE: the line choice, the start procedure, the riding controller and recovery come
    // with the auto-pilot riding module; until then every robot has an empty line copy and
    // does what a robot with its copy used up does: it stands with both brakes on.
    if (b->personality == 0) return;
    bike_set_throttle(b, 0);
    bike_set_clutch(b, 0);
    bike_set_front_brake(b, 1);
    bike_set_rear_brake(b, 1);
    bike_set_steer(b, 0);
    bike_set_sit_dab(b, 1);
}

float autopilot_line_progress(Bike* b)
{
    // NOTE: the walk back along the line copy comes with the auto-pilot riding module; the
    // target point is the first one ahead of the frame while the robot follows its line.
    return static_cast<float>(b->target_index);
}
