// Scripted riders for race tests and benchmarks: each holds at the gate until the drop,
// then rides rabbithill's line at the offset from the centre it started at (kept inside the
// track), with arcade physics, looking 30 ft ahead, at a speed the turns ahead allow, and
// backs out of anything it got stuck against.
#pragma once
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "race/setup.h"
#include "terrain/deform.h"
#include "tools/dvbuild/track_line.h"

struct ScriptRider {
    float s = -1.0f;     // where along the centre line the rider is, -1 before the first look
    int slow_ticks = 0;  // ticks crawling after the drop
    int backing = 0;     // ticks of backing up left
    float lateral = 0.0f;  // ft right of the centre line, from the start position
};

inline ScriptRider g_script[RACE_SLOTS];

inline float script_distance2(const TrackLine& line, float s, float x, float z)
{
    TrackPoint p = track_line_at(line, s);
    return (p.x - x) * (p.x - x) + (p.z - z) * (p.z - z);
}

// Hands every bike of the race to the script: kind local (no auto pilot), arcade physics,
// automatic shifting.
inline void script_take_over()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        g_script[s] = ScriptRider{};
        Bike* b = g_bikes[s];
        if (!b) continue;
        g_rider_kind[s] = RIDER_LOCAL;
        b->personality = 0;
        bike_set_arcade(b, 1);
        bike_set_auto_shift(b, 1);
    }
}

// One tick of controls for the bike in slot.
inline void script_ride(int slot)
{
    Bike* b = g_bikes[slot];
    ScriptRider& r = g_script[slot];
    const TrackLine& line = rabbithill_line();
    float p[3], back[3], v[3];
    body_position(b->body[BODY_FRAME], p);
    body_axis(b->body[BODY_FRAME], 2, back);
    body_linear_velocity(b->body[BODY_FRAME], v);
    if (r.s < 0.0f) {
        float lateral;
        r.s = track_line_nearest(line, p[0], p[2], &lateral);
        TrackPoint c = track_line_at(line, r.s);
        r.lateral = (p[0] - c.x) * -c.tz + (p[2] - c.z) * c.tx;
    } else {
        // Follow the line from where the rider was, so a crossing section never steals it.
        float best = r.s, best_d = script_distance2(line, r.s, p[0], p[2]);
        for (float d = -10.0f; d <= 40.0f; d += 1.0f) {
            float e = script_distance2(line, r.s + d, p[0], p[2]);
            if (e < best_d) best_d = e, best = r.s + d;
        }
        r.s = track_line_wrap(line, best);
    }
    bike_set_sit_dab(b, 1);
    bike_set_lean(b, 0);
    if (g_tick <= g_drop_tick) {
        bike_set_back_up(b, 0);
        bike_set_throttle(b, 0);
        bike_set_clutch(b, 0);
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        bike_set_steer(b, 0);
        return;
    }
    float speed = std::sqrt(v[0] * v[0] + v[2] * v[2]);
    r.slow_ticks = speed < 3.0f && b->crash_timer == 0 ? r.slow_ticks + 1 : 0;
    if (r.slow_ticks > 256) {
        r.backing = 192;
        r.slow_ticks = 0;
    }
    if (r.backing > 0) {
        r.backing--;
        bike_set_back_up(b, 1);
        bike_set_throttle(b, 0);
        bike_set_clutch(b, 0);
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
        bike_set_steer(b, 0);
        return;
    }
    bike_set_back_up(b, 0);
    TrackPoint t = track_line_at(line, r.s + 30.0f);
    // Side by side off the gate, each keeps to its own part of the track.
    float room = std::fmax(t.width * 0.5f - 5.0f, 0.0f);
    float off = std::fmin(std::fmax(r.lateral, -room), room);
    float tx = t.x - off * t.tz - p[0], tz = t.z + off * t.tx - p[2];
    float fx = -back[0], fz = -back[2];
    // > 0 when the target lies to the rider's right (y up, forward -z, +x right).
    float cross = fx * tz - fz * tx, dot = fx * tx + fz * tz;
    float error = std::atan2(cross, dot);
    float steer = error * 1.5f;
    // Out of the gate every rider goes straight down its lane, as the straight runs.
    if ((g_tick - g_drop_tick) * g_physics_dt < 3.0) steer = 0.0f;
    bike_set_steer(b, steer > 0.7f ? 0.7f : (steer < -0.7f ? -0.7f : steer));
    // The tightest turn of the next 80 ft sets the speed: 18 ft/s^2 across the track.
    float k = 0.0f;
    for (float d = 0.0f; d <= 80.0f; d += 8.0f) k = std::fmax(k, std::fabs(track_line_at(line, r.s + d).curvature));
    float wanted = k > 0.0f ? std::sqrt(18.0f / k) : 50.0f;
    wanted = std::fmin(50.0f, std::fmax(15.0f, wanted)) * (std::fabs(error) > 0.6f ? 0.5f : 1.0f);
    bool braking = speed > wanted + 8.0f;
    bike_set_clutch(b, 1);
    bike_set_throttle(b, speed < wanted ? 1.0f : 0.2f);
    bike_set_front_brake(b, braking ? 0.6f : 0.0f);
    bike_set_rear_brake(b, braking ? 0.6f : 0.0f);
}

inline void script_ride_all()
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s]) script_ride(s);
}
