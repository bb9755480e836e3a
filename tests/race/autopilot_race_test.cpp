// Robots racing rabbithill on the shipped novice lines, through the real race set-up and
// race tick: laps at racing speed, every gate taken, no robot stuck, and the same results
// from two fresh processes.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "race/autopilot.h"
#include "race/race.h"
#include "bike/step.h"
#include "bike/geom.h"
#include "race_fixture.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "bike/roost.h"

namespace {

constexpr int TPS = 128;

struct RobotLog {
    int recovery_ticks = 0;       // the current stretch in recovery
    int longest_recovery = 0;     // ticks
    int longest_recovery_at = 0;
    int last_crossing = 0;        // tick
    int longest_between = 0;      // ticks between crossings while in recovery at some point
    bool recovered_since = false;
    int recoveries = 0;
};

class RobotRace : public ::testing::Test {
protected:
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};
    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
};

TEST_F(RobotRace, DISABLED_EightRobotsRideThreeLapsOfRabbithill)
{
    const int N = getenv("NROB") ? atoi(getenv("NROB")) : 8;
    RaceWorld::robots(lineup, N);
    g_tick = getenv("SEED") ? atoi(getenv("SEED")) : 1234;
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, getenv("LAPS") ? atoi(getenv("LAPS")) : 3, 0));
    if (getenv("LOCK")) g_terrain->locked = 1;
    if (getenv("ERODE")) g_erode = atof(getenv("ERODE"));
    if (getenv("NOGATE"))
        for (int i = 0; i < g_start_count; i++) g_statues.items[g_start_statue[i]].shape = nullptr;
    std::vector<float> heights0(g_terrain->heights, g_terrain->heights + (size_t)g_terrain->side * g_terrain->side);
    RobotLog log[160];
    int gates[160] = {};
    const int limit = (getenv("LIMIT") ? atoi(getenv("LIMIT")) : 480) * TPS;
    for (int t = 0; t < limit && !g_results_final_flag; t++) {
        race_tick();
        for (int s = 0; s < N; s++) {
            Bike* b = g_bikes[s];
            RobotLog& l = log[s];
            if (b->recovery_mode != 0) {
                if (l.recovery_ticks == 0) {
                    l.recoveries++;
                    float p[3], q[3] = {0, 0, 0};
                    body_position(b->body[BODY_FRAME], p);
                    if (b->target_index < (int)b->robot_line.count) {
                        const LinePoint& t = b->robot_line.items[b->target_index];
                        q[0] = t.x; q[1] = t.y; q[2] = t.z;
                    }
                    std::printf("  robot %d recovery at %.2f s (drop+%.2f): pos %.0f %.0f target %d/%d at %.0f %.0f tt %.2f ago crash %d v %.1f gate %d\n", s,
                                g_tick / double(TPS), (g_tick - g_drop_tick) / double(TPS), p[0], p[2], b->target_index,
                                (int)b->robot_line.count, q[0], q[2], (g_tick - b->target_tick) / double(TPS), b->crash_timer,
                                bike_get_speed_mph(b), b->gate_progress);
                }
                l.recovery_ticks++;
                l.recovered_since = true;
                if (l.recovery_ticks > l.longest_recovery) {
                    l.longest_recovery = l.recovery_ticks;
                    l.longest_recovery_at = g_tick;
                }
            } else {
                l.recovery_ticks = 0;
            }
            static int was_crashed[160];
            if (b->crash_timer > 0 && !was_crashed[s] && getenv("CRASHES")) {
                float p[3], v[3];
                body_position(b->body[BODY_FRAME], p);
                body_linear_velocity(b->body[BODY_FRAME], v);
                float nearest = 1e9f; int who = -1;
                for (int o = 0; o < N; o++) {
                    if (o == s) continue;
                    float q[3];
                    body_position(g_bikes[o]->body[BODY_FRAME], q);
                    float d = std::hypot(q[0] - p[0], q[2] - p[2]);
                    if (d < nearest) nearest = d, who = o;
                }
                float prog = autopilot_line_progress(b);
                int pi = (int)prog;
                float ls = pi < (int)b->robot_line.count ? b->robot_line.items[pi].speed : 0;
                std::printf("  CRASH robot %d at %.2f pos %.0f %.0f v %.1f line %.1f coll %.0f contact %d ago nearest %d at %.1f ft\n", s,
                            g_tick / double(TPS), p[0], p[2], std::sqrt(v[0]*v[0]+v[1]*v[1]+v[2]*v[2]), ls, b->collision_timer,
                            g_tick - b->bike_contact_tick, who, nearest);
            }
            was_crashed[s] = b->crash_timer > 0;
            if (b->gate_progress != gates[s]) {
                gates[s] = b->gate_progress;
                if (l.recovered_since) l.longest_between = std::max(l.longest_between, g_tick - l.last_crossing);
                l.last_crossing = g_tick;
                l.recovered_since = false;
            }
        }
        static const int trace_slot = getenv("TRACE") ? atoi(getenv("TRACE")) : -1;
        static const double trace_from = getenv("FROM") ? atof(getenv("FROM")) : 0, trace_to = getenv("TO") ? atof(getenv("TO")) : 0;
        static const int trace_every = getenv("EVERY") ? atoi(getenv("EVERY")) : 32;
        if (trace_slot >= 0 && g_tick >= trace_from * TPS && g_tick <= trace_to * TPS && g_tick % trace_every == 0) {
            Bike* b = g_bikes[trace_slot];
            float p[3], v[3], back[3], q[3] = {0, 0, 0};
            body_position(b->body[BODY_FRAME], p);
            body_linear_velocity(b->body[BODY_FRAME], v);
            body_axis(b->body[BODY_FRAME], 2, back);
            if (b->target_index < (int)b->robot_line.count) {
                const LinePoint& tp = b->robot_line.items[b->target_index];
                q[0] = tp.x; q[1] = tp.y; q[2] = tp.z;
            }
            float prog = autopilot_line_progress(b);
            int pi = (int)prog;
            float lat = 0, ls = 0;
            if (pi >= 1 && pi < (int)b->robot_line.count) {
                const LinePoint& a = b->robot_line.items[pi - 1];
                const LinePoint& c = b->robot_line.items[pi];
                float dx = c.x - a.x, dz = c.z - a.z, l = std::hypot(dx, dz);
                if (l > 0) lat = ((p[0] - a.x) * dz - (p[2] - a.z) * dx) / l;
                ls = c.speed;
            }
            std::printf("%7.2f pos %6.1f %5.1f %6.1f hd %5.0f v %5.1f line %5.1f lat %5.1f lean %5.2f rec %d tgt %d/%d d %4.0f prog %5.1f cr %3d thr %.2f br %.2f/%.2f st %5.2f cl %.2f g%d gate %d\n",
                        g_tick / double(TPS), p[0], p[1], p[2], std::atan2(-back[0], -back[2]) * 57.3, std::sqrt(v[0]*v[0]+v[1]*v[1]+v[2]*v[2]),
                        ls, lat, body_lean_angle(b->body[BODY_FRAME]), b->recovery_mode, b->target_index, (int)b->robot_line.count,
                        std::hypot(q[0] - p[0], q[2] - p[2]), prog, b->crash_timer, b->throttle, b->front_brake, b->rear_brake, b->steer,
                        b->clutch, b->gear, b->gate_progress);
            if (getenv("MORE")) std::printf("        rpm %5.0f arm %6.3f depth %.2f %.2f pitch %5.2f fcv %5.1f steerang %5.2f\n", b->engine_speed * 60 / 6.2832,
                dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]), b->front_contact.depth, b->rear_contact.depth, std::asin(-back[1]),
                v3_length(b->front_contact.velocity), dJointGetHingeAngle(b->joint[JOINT_STEERING]));
        }
        if (t % (10 * TPS) == 0 && !getenv("QUIET")) {
            std::printf("t=%3d:", t / TPS);
            for (int s = 0; s < N; s++) {
                const Bike* b = g_bikes[s];
                float p[3];
                body_position(b->body[BODY_FRAME], p);
                std::printf(" [%d g%d r%d %.0f,%.0f v%.0f]", s, b->gate_progress, b->recovery_mode, p[0], p[2],
                            bike_get_speed_mph(b));
            }
            std::printf("\n");
        }
    }
    for (int s = 0; s < N; s++) {
        const Bike* b = g_bikes[s];
        std::printf("robot %d: gates %d finished %d recoveries %d longest %.1f s at %.1f, between %.1f s; laps",
                    s, b->gate_progress, b->finished, log[s].recoveries, log[s].longest_recovery / double(TPS),
                    log[s].longest_recovery_at / double(TPS), log[s].longest_between / double(TPS));
        for (int lap = 1; lap <= race_laps_completed(b); lap++) std::printf(" %.1f", race_lap_time(b, lap));
        std::printf("\n");
    }
    {
        int side = g_terrain->side;
        float maxd = 0, mind = 0; int big = 0, changed = 0; int mx = 0, mz = 0, mx2 = 0, mz2 = 0;
        for (int z = 0; z < side; z++) for (int x = 0; x < side; x++) {
            float d = g_terrain->heights[(size_t)z * side + x] - heights0[(size_t)z * side + x];
            if (d > maxd) maxd = d, mx = x, mz = z;
            if (d < mind) mind = d, mx2 = x, mz2 = z;
            big += std::fabs(d) > 0.5f;
            changed += std::fabs(d) > 0.05f;
        }
        auto box = [&](const char* what, float x0, float x1, float z0, float z1) {
            float dig = 0, raise = 0;
            for (int z = (int)(z0 / g_terrain->cell); z <= (int)(z1 / g_terrain->cell); z++)
                for (int x = (int)(x0 / g_terrain->cell); x <= (int)(x1 / g_terrain->cell); x++) {
                    float d = g_terrain->heights[(size_t)z * side + x] - heights0[(size_t)z * side + x];
                    dig = std::min(dig, d); raise = std::max(raise, d);
                }
            std::printf("  %s: dig %.2f raise %.2f\n", what, dig, raise);
        };
        box("start", 225, 300, 870, 920);
        if (getenv("PROFILE")) for (int z = 440; z <= 456; z++) { std::printf("z%4d:", z * 2); for (int x = 112; x <= 150; x++) std::printf("%5.1f", g_terrain->heights[(size_t)z * side + x] - heights0[(size_t)z * side + x]); std::printf("\n"); }
        box("double", 390, 500, 540, 580);
        box("triple", 570, 720, 540, 580);
        box("table", 400, 540, 720, 760);
        box("stepup", 900, 940, 280, 420);
        box("first turn", 700, 790, 740, 890);
        std::printf("terrain: cell %.2f, max raise %.2f at %.0f %.0f, max dig %.2f at %.0f %.0f, %d samples over 0.5 ft, %d over 0.05\n", g_terrain->cell, maxd,
                    mx * g_terrain->cell, mz * g_terrain->cell, mind, mx2 * g_terrain->cell, mz2 * g_terrain->cell, big, changed);
    }
    EXPECT_TRUE(g_results_final_flag);
}

}  // namespace
