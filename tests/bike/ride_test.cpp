// How a bike rides, with every joint of the bike record and the rider held on his mount
// by the bike step's own support: at rest, under full throttle, braking, landing drops,
// crashing and being righted, running into another bike, and on rabbithill's start
// straight and table-top. Bounds come from the physics of the situation.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <vector>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike_fixture.h"
#include "terrain/gates.h"
#include "terrain/terrain_file.h"
#include "test_terrain.h"
#include "tick_driver.h"
#include "tools/dvbuild/track_line.h"

namespace {

constexpr float G = 32.0f;
constexpr int TPS = 128;  // ticks a second

float forward_speed(const Bike* b)
{
    float v[3], back[3];
    body_linear_velocity(b->body[BODY_FRAME], v);
    body_axis(b->body[BODY_FRAME], 2, back);
    return -v3_dot(v, back);
}

// Nose up positive.
float pitch(const Bike* b)
{
    float back[3];
    body_axis(b->body[BODY_FRAME], 2, back);
    return std::asin(std::fmax(-1.0f, std::fmin(1.0f, -back[1])));
}

float seat_distance(const Bike* b)
{
    float local[3], seat[3], r[3], d[3];
    v3_sub(b->info.rider_position, b->info.frame_position, local);
    body_point_to_world(b->body[BODY_FRAME], local, seat);
    body_position(b->body[BODY_RIDER], r);
    v3_sub(r, seat, d);
    return v3_length(d);
}

bool mounted(const Bike* b) { return dJointGetBody(b->joint[JOINT_RIDER_MOUNT], 0) != nullptr; }

bool all_finite(const Bike* b)
{
    for (dBodyID body : b->body) {
        const dReal* p = dBodyGetPosition(body);
        const dReal* v = dBodyGetLinearVel(body);
        for (int k = 0; k < 3; k++)
            if (!std::isfinite(p[k]) || !std::isfinite(v[k])) return false;
    }
    return true;
}

// Surface speed of a wheel about its axle (> 0 rolling forward).
float wheel_surface_speed(const Bike* b, int axle, const WheelContact& w)
{
    return static_cast<float>(dJointGetHingeAngleRate(b->joint[axle])) * (w.major_radius + w.minor_radius);
}

// The share of the bike's weight its rear wheel carries at rest, from where its mass is.
float rear_share(const Bike* b)
{
    double m = 0, mz = 0;
    for (dBodyID body : b->body) {
        dMass bm;
        dBodyGetMass(body, &bm);
        m += bm.mass;
        mz += bm.mass * dBodyGetPosition(body)[2];
    }
    double front = dBodyGetPosition(b->body[BODY_FRONT_WHEEL])[2], rear = dBodyGetPosition(b->body[BODY_REAR_WHEEL])[2];
    return static_cast<float>((mz / m - front) / (rear - front));
}

class Ride : public ::testing::Test {
protected:
    BikeWorld world;
    TestTerrain flat{8, 2.0f};  // 1024 ft a side, grip 1 everywhere
    std::vector<Bike*> bikes;

    void SetUp() override
    {
        g_terrain = flat.get();
        g_tick = 0;
        g_drop_tick = 0;
    }
    void TearDown() override
    {
        for (Bike* b : bikes) bike_destroy(b);
        g_terrain = &g_terrain_storage;
    }

    Bike* add(const char* model, float x, float z, float heading)
    {
        Bike* b = bike_create(model, static_cast<int>(bikes.size()), "7", nullptr, nullptr, nullptr, nullptr);
        tick_place(b, x, z, heading);
        bikes.push_back(b);
        return b;
    }

    // Ticks with the rider seated; each(t) sets the tick's other controls.
    void run(int ticks, const std::function<void(int)>& each = nullptr)
    {
        for (int t = 0; t < ticks; t++) {
            for (Bike* b : bikes) bike_set_sit_dab(b, 1);
            if (each) each(t);
            tick_run(bikes.data(), static_cast<int>(bikes.size()));
        }
    }
};

TEST_F(Ride, EveryClassStandsUprightAtRest)
{
    for (const char* model : {"crf450(2011)", "250sx(2012)", "crf250(2009)", "kx125", "rs50cr"}) {
        SCOPED_TRACE(model);
        Bike* b = add(model, 512, 512, 0);
        run(TPS);  // down the quarter foot it was placed above the ground
        float start[3];
        body_position(b->body[BODY_FRAME], start);
        float worst_lean = 0, worst_seat = 0, worst_drift = 0;
        run(5 * TPS, [&](int) {
            float p[3];
            body_position(b->body[BODY_FRAME], p);
            worst_lean = std::fmax(worst_lean, std::fabs(body_lean_angle(b->body[BODY_FRAME])));
            worst_seat = std::fmax(worst_seat, seat_distance(b));
            worst_drift = std::fmax(worst_drift, std::hypot(p[0] - start[0], p[2] - start[2]));
            EXPECT_EQ(b->crash_timer, 0);
        });
        EXPECT_LT(worst_lean, 0.1f);
        EXPECT_LT(worst_drift, 0.5f);
        // The support holds a seated rider 3/8 ft under the seat point, within its
        // 0.75 ft band fore and aft.
        EXPECT_LT(worst_seat, 1.0f);
        EXPECT_TRUE(mounted(b));
        bike_destroy(b);
        bikes.clear();
    }
}

TEST_F(Ride, FullThrottleInFirstGearPullsAwayAndShiftsUp)
{
    Bike* b = add("crf450(2011)", 512, 900, 0);
    bike_set_auto_shift(b, 1);
    run(TPS / 2);
    const BikeInfo& in = b->info;
    // The engine cannot turn past the speed where its open-throttle torque gives out.
    float cut_rpm = 0;
    for (int k = 0; k < 50 && cut_rpm == 0; k++)
        if (in.open_torque[k] <= 0) cut_rpm = k * 500.0f;
    ASSERT_GT(cut_rpm, 0);
    float rear_radius = b->rear_contact.major_radius + b->rear_contact.minor_radius;

    std::vector<float> speed;
    int last_gear = 0, max_gear = 0;
    float worst_pitch = 0, worst_lean = 0, worst_overspin = 0;
    run(6 * TPS, [&](int t) {
        bike_set_clutch(b, 1);
        bike_set_throttle(b, 1);
        if (t % TPS == 0) speed.push_back(forward_speed(b));
        EXPECT_GE(b->gear, last_gear) << "a downshift under full throttle at tick " << t;
        last_gear = b->gear;
        max_gear = std::max(max_gear, b->gear);
        if (t < 3 * TPS) {
            EXPECT_EQ(b->crash_timer, 0) << t;
            worst_pitch = std::fmax(worst_pitch, std::fabs(pitch(b)));
            worst_lean = std::fmax(worst_lean, std::fabs(body_lean_angle(b->body[BODY_FRAME])));
        }
        float g = in.gear_ratio[b->gear] * in.primary_ratio * b->final_drive;
        float limit = cut_rpm / 9.549296f / g * rear_radius;
        worst_overspin = std::fmax(worst_overspin, wheel_surface_speed(b, JOINT_REAR_AXLE, b->rear_contact) / limit);
    });
    speed.push_back(forward_speed(b));
    // No flip, no wheelie past 45 degrees, no fall in the first three seconds.
    EXPECT_LT(worst_pitch, 0.785f);
    EXPECT_LT(worst_lean, 0.2f);
    // Spinning or not, the rear tyre pushes with at least its grip on the weight it
    // carries at rest (acceleration only moves weight onto it), less rolling resistance
    // of at most 15 lbf a wheel. Four-fifths of that allows for the friction model.
    float grip_accel = G * rear_share(b) - 2 * 15.0f / b->total_mass;
    EXPECT_GT(speed[3] - speed[1], 0.8f * grip_accel * 2.0f);
    for (size_t i = 1; i < speed.size(); i++) EXPECT_GT(speed[i], speed[i - 1]) << i << " s";
    // The wheel spins up only as far as the engine turns: it never runs away.
    EXPECT_LT(worst_overspin, 1.1f);
    EXPECT_GE(max_gear, 2);
    // The power the engine can give bounds the speed: 1/2 m v^2 <= P t.
    float power = 0;
    for (int k = 0; k < 50; k++) power = std::fmax(power, in.open_torque[k] * k * 500.0f / 9.549296f);
    EXPECT_LT(speed.back(), std::sqrt(2 * power * 6.5f / b->total_mass));
}

TEST_F(Ride, FullBrakesFromFortyStopWithinTheGrip)
{
    struct Case {
        int rear_antilock;
        bool rear_turns;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rear_antilock);
        Bike* b = add("crf450(2011)", 512, 900, 0);
        bike_set_rear_antilock(b, c.rear_antilock);
        run(TPS);
        const float v0 = 40.0f;
        tick_launch(b, v0);
        float start[3];
        body_position(b->body[BODY_FRAME], start);
        float worst_front_slip = 0, rear_rolling = 0;
        int moving = 0;
        run(6 * TPS, [&](int) {
            bike_set_front_brake(b, 1);
            bike_set_rear_brake(b, 1);
            float v = forward_speed(b);
            if (v > 5.0f) {
                worst_front_slip = std::fmax(worst_front_slip, v - wheel_surface_speed(b, JOINT_FRONT_AXLE, b->front_contact));
                rear_rolling += wheel_surface_speed(b, JOINT_REAR_AXLE, b->rear_contact) / v;
                moving++;
            }
            EXPECT_EQ(b->crash_timer, 0);
        });
        float p[3];
        body_position(b->body[BODY_FRAME], p);
        float d = std::hypot(p[0] - start[0], p[2] - start[2]);
        EXPECT_LT(forward_speed(b), 0.5f);
        // No tyre grips more than mu = 1: the bike cannot stop in less than v^2 / 2 mu g.
        EXPECT_GT(d, v0 * v0 / (2 * G));
        // The front brake alone holds 250 ft lbf at the tyre's radius; antilock lets it
        // go only while the tyre slides, so the bike stops at least that hard.
        float front_force = b->front_brake_torque / (b->front_contact.major_radius + b->front_contact.minor_radius);
        EXPECT_LT(d, v0 * v0 / (2 * front_force / b->total_mass));
        // Antilock keeps the front tyre rolling: it lets go from 2 ft/s of slide.
        EXPECT_LT(worst_front_slip, 4.0f);
        // Without antilock the rear locks; with it, it lets go and bites again.
        rear_rolling /= static_cast<float>(moving);
        if (c.rear_turns) {
            EXPECT_GT(rear_rolling, 0.3f);
        } else {
            EXPECT_LT(rear_rolling, 0.05f);
        }
        bike_destroy(b);
        bikes.clear();
    }
}

TEST_F(Ride, SmallDropsLandBigOnesThrowTheRiderWhoIsThenSeatedAgain)
{
    struct Case {
        float height;  // ft the wheels fall
        bool crash;
    } cases[] = {
        // Landing at sqrt(2 g h) = 8 ft/s: even stopped within one tick, that is a mean
        // 256 ft/s^2 over the four ticks the impact test looks at, far under 1376.
        {1.0f, false},
        // Landing at 50 ft/s: the fork's foot of travel cannot take it.
        {40.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.height);
        Bike* b = add("crf450(2011)", 512, 512, 0);
        bike_translate(b, 0, c.height, 0);
        int crashed_at = -1, seated_at = -1;
        run(14 * TPS, [&](int t) {
            if (b->crash_timer > 0 && crashed_at < 0) crashed_at = t;
            if (crashed_at >= 0 && seated_at < 0 && b->crash_timer == 0) seated_at = t;
            ASSERT_TRUE(all_finite(b)) << t;
        });
        EXPECT_EQ(crashed_at >= 0, c.crash);
        if (c.crash) {
            // Down at sqrt(2 h / g) s, the impact at once.
            float fall = std::sqrt(2 * c.height / G) * TPS;
            EXPECT_NEAR(crashed_at, fall, TPS / 4);
            // The timer runs down 511 ticks once he lies still, then he is back on.
            ASSERT_GE(seated_at, 0);
            EXPECT_GE(seated_at - crashed_at, 511);
        }
        EXPECT_TRUE(mounted(b));
        EXPECT_LT(seat_distance(b), 1.0f);
        // Righted onto its wheels by the end.
        EXPECT_LT(std::fabs(body_lean_angle(b->body[BODY_FRAME])), 0.35f);
        bike_destroy(b);
        bikes.clear();
    }
}

TEST_F(Ride, BikesRunningIntoEachOtherTakeTheBlameTheirSpeedsEarn)
{
    struct Case {
        const char* what;
        float speed_a, speed_b;  // a rides toward +z... b toward a
        bool head_on;
        float timer_a, timer_b;  // expected timers at the contact (0 = unchanged)
    } cases[] = {
        // Both at least 10 ft/s: both to blame.
        {"head-on, both moving", 16, 16, true, 192, 192},
        // Under 10 ft/s neither is.
        {"head-on, both slow", 8, 8, true, 0, 0},
        // a runs into b from behind: a is to blame, b is protected for 5 s.
        {"from behind", 20, 7, false, 256, -640},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // a heads -z from z = 560; b ahead of it, facing a (head-on) or riding away.
        Bike* a = add("crf450(2011)", 512, 560, 0);
        Bike* b = c.head_on ? add("crf450(2011)", 512, 530, 3.14159265f) : add("crf450(2011)", 512, 548, 0);
        run(TPS / 2);
        tick_launch(a, c.speed_a);
        tick_launch(b, c.speed_b);
        float timer_a = 0, timer_b = 0;
        int contact = -1;
        run(4 * TPS, [&](int t) {
            bike_set_clutch(a, 1);
            bike_set_clutch(b, 1);
            if (contact < 0 && a->bike_contact_tick >= 0) {
                contact = t;
                timer_a = a->collision_timer;
                timer_b = b->collision_timer;
            }
            // A protected rider stays on whatever hits him.
            if (b->collision_timer < 0) {
                EXPECT_EQ(b->crash_timer, 0) << t;
            }
            ASSERT_TRUE(all_finite(a) && all_finite(b)) << t;
        });
        ASSERT_GE(contact, 0) << "they never met";
        EXPECT_EQ(a->bike_contact_tick, b->bike_contact_tick);
        // The timers were set on the contact tick and moved one toward 0 a tick since.
        EXPECT_NEAR(timer_a, c.timer_a, 2.0f);
        EXPECT_NEAR(timer_b, c.timer_b, 2.0f);
        for (Bike* k : bikes) bike_destroy(k);
        bikes.clear();
    }
}

TEST_F(Ride, SteersWhereTheRiderPoints)
{
    struct Case {
        const char* what;
        int arcade;
        float steer;
        int hold;  // ticks the bar is held
    } cases[] = {
        // A quarter-second push on the right bar: the bike countersteers, leans right and
        // turns right, then holds the turn.
        {"push right", 0, 0.5f, TPS / 4},
        {"push left", 0, -0.5f, TPS / 4},
        // Arcade physics: the bar leans the bike and it turns as long as it is held.
        {"arcade right", 1, 0.5f, 3 * TPS},
        {"arcade left", 1, -0.5f, 3 * TPS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bike* b = add("crf450(2011)", 512, 900, 0);
        bike_set_arcade(b, c.arcade);
        run(TPS / 2);
        tick_launch(b, 30.0f);
        b->gear = 1;
        float right[3], start[3];
        body_axis(b->body[BODY_FRAME], 0, right);
        body_position(b->body[BODY_FRAME], start);
        float worst_lean = 0;
        run(3 * TPS, [&](int t) {
            bike_set_clutch(b, 1);
            bike_set_throttle(b, 0.3f);
            bike_set_steer(b, t < c.hold ? c.steer : 0.0f);
            worst_lean = std::fmax(worst_lean, std::fabs(body_lean_angle(b->body[BODY_FRAME])));
            EXPECT_EQ(b->crash_timer, 0);
        });
        float fwd[3], p[3], d[3];
        body_axis(b->body[BODY_FRAME], 2, fwd);
        body_position(b->body[BODY_FRAME], p);
        v3_sub(p, start, d);
        float side = c.steer > 0 ? 1.0f : -1.0f;
        // Turned toward the side steered (sin of the turn > 1/4, about 15 degrees) and
        // moved over to it, leaning into the turn, never down on its side.
        EXPECT_GT(-v3_dot(fwd, right) * side, 0.25f);
        EXPECT_GT(v3_dot(d, right) * side, 5.0f);
        EXPECT_LT(body_lean_angle(b->body[BODY_FRAME]) * side, -0.05f);
        EXPECT_LT(worst_lean, 1.0f);
        if (c.arcade) {
            // The lean servo holds steer times pi/4.
            EXPECT_NEAR(body_lean_angle(b->body[BODY_FRAME]), -c.steer * 3.14159265f / 4, 0.05f);
        }
        bike_destroy(b);
        bikes.clear();
    }
}

class RideRabbithill : public Ride {
protected:
    Terrain track{};
    const TrackLine& line = rabbithill_line();

    void SetUp() override
    {
        Ride::SetUp();
        terrain_reset(&track);
        ASSERT_EQ(terrain_load(&track, "@rabbithill", 1), 1);
        g_terrain = &track;
    }
    void TearDown() override
    {
        Ride::TearDown();
        terrain_free(&track);
        gates_free();
    }
    // A bike on the centre line at distance s, facing along it.
    Bike* on_line(float s)
    {
        TrackPoint p = track_line_at(line, s);
        return add("crf450(2011)", p.x, p.z, std::atan2(-p.tx, -p.tz));
    }
};

TEST_F(RideRabbithill, FromTheGridDownTheStartStraight)
{
    gates_read("@rabbithill/timing_gates");
    ASSERT_GT(g_start_count, 20);
    const float* start = g_start_pos[20];
    Bike* b = add("crf450(2011)", start[0], start[2], g_start_angle[20]);
    bike_set_auto_shift(b, 1);
    run(TPS / 2);
    float p0[3];
    body_position(b->body[BODY_FRAME], p0);
    float fx = -std::sin(g_start_angle[20]), fz = -std::cos(g_start_angle[20]);
    float worst_lean = 0, worst_off = 0;
    run(4 * TPS, [&](int) {
        bike_set_clutch(b, 1);
        bike_set_throttle(b, 1);
        float p[3];
        body_position(b->body[BODY_FRAME], p);
        worst_lean = std::fmax(worst_lean, std::fabs(body_lean_angle(b->body[BODY_FRAME])));
        worst_off = std::fmax(worst_off, std::fabs((p[0] - p0[0]) * fz - (p[2] - p0[2]) * fx));
        EXPECT_EQ(b->crash_timer, 0);
    });
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    float along = (p[0] - p0[0]) * fx + (p[2] - p0[2]) * fz;
    // The straight runs true: the bike goes down it without being steered.
    EXPECT_LT(worst_off, 3.0f);
    EXPECT_LT(worst_lean, 0.2f);
    EXPECT_GT(along, 80.0f);
}

TEST_F(RideRabbithill, ClearsTheTableTopAtItsClearingSpeed)
{
    const TrackFeature* table = nullptr;
    for (const TrackFeature& f : line.features)
        if (f.kind == TrackFeatureKind::TableTop) table = &f;
    ASSERT_NE(table, nullptr);
    TrackJump jump = track_feature_jumps(*table)[0];
    float lip = table->s0 + jump.lip, far_edge = table->s0 + jump.clear;
    Bike* b = on_line(lip - 80);
    bike_set_auto_shift(b, 1);
    run(TPS / 2);
    // 42 ft/s at the lip is a little over what the table needs (see the data test).
    tick_launch(b, 40.0f);
    TrackPoint edge = track_line_at(line, far_edge);
    bool airborne = false, past = false;
    run(5 * TPS, [&](int) {
        bike_set_clutch(b, 1);
        bike_set_throttle(b, 0.2f);
        if (b->front_contact.depth == 0 && b->rear_contact.depth == 0) airborne = true;
        float p[3];
        body_position(b->body[BODY_FRAME], p);
        if ((p[0] - edge.x) * edge.tx + (p[2] - edge.z) * edge.tz > 0) past = true;
        EXPECT_EQ(b->crash_timer, 0);
    });
    EXPECT_TRUE(airborne);
    EXPECT_TRUE(past);
    EXPECT_LT(std::fabs(body_lean_angle(b->body[BODY_FRAME])), 0.2f);
    EXPECT_GT(forward_speed(b), 20.0f);
}

}  // namespace
