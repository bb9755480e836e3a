// The engine's speed and torque getters.
// NOTE: the torque leaves out the wheelie cut (it needs the contacts and the frame's
// pitch rate); the engine module replaces this file.
#include "bike/engine.h"
#include <cmath>
#include "bike/bike.h"

float bike_get_rpm(const Bike* b) { return b->engine_speed * 9.549296f; }

float bike_get_engine_torque(const Bike* b)
{
    // The curves hold a point every 500 rpm.
    float x = b->engine_speed * 9.549296f * 0.002f;
    x = std::fmin(std::fmax(x, 0.0f), 49.0f);
    int i = static_cast<int>(x);
    float f = x - static_cast<float>(i);
    int j = i + 1 > 49 ? 49 : i + 1;
    const float* closed = b->info.closed_torque;
    const float* open = b->info.open_torque;
    float tc = closed[i] + (closed[j] - closed[i]) * f;
    float to = open[i] + (open[j] - open[i]) * f;
    return tc + (to - tc) * b->throttle;
}
