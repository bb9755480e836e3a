// The 39-byte bike state record: the byte layout at its edges, a round trip within one
// quantum of every field, velocities rebuilt from two records, the older 26-byte form,
// extrapolation, the fixed height reference, and identical record streams from two runs.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/engine.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "bike_fixture.h"
#include "shell/startup.h"
#include "test_terrain.h"
#include "tick_driver.h"

namespace {

constexpr float PI = 3.14159265f;
constexpr float H = 1.0f / 128.0f;

unsigned field(const uint8_t* r, int offset, int bytes)
{
    unsigned v = 0;
    for (int i = 0; i < bytes; i++) v |= unsigned(r[offset + i]) << (8 * i);
    return v;
}

// The angle between two orientations, from their rotation matrices.
double turn_between(dBodyID a, dBodyID b)
{
    const dReal* ra = dBodyGetRotation(a);
    const dReal* rb = dBodyGetRotation(b);
    double trace = 0;
    for (int i = 0; i < 3; i++)
        for (int k = 0; k < 3; k++) trace += ra[4 * k + i] * rb[4 * k + i];
    return std::acos(std::fmin(1.0, std::fmax(-1.0, (trace - 1) / 2)));
}

struct State : ::testing::Test {
    BikeWorld world;
    TestTerrain ground{7, 2.0f};  // 512 ft
    std::vector<Bike*> bikes;
    void SetUp() override
    {
        g_terrain = ground.get();
        g_tick = 10;
        g_drop_tick = 0;
    }
    void TearDown() override
    {
        for (Bike* b : bikes) bike_destroy(b);
        g_terrain = &g_terrain_storage;
    }
    Bike* add(const char* model = "crf450(2011)")
    {
        Bike* b = bike_create(model, static_cast<int>(bikes.size()), "3", nullptr, nullptr, nullptr, nullptr);
        bikes.push_back(b);
        return b;
    }
    // A bike with every joint away from its rest: riding, steered, on its suspension.
    Bike* ridden()
    {
        Bike* b = add();
        tick_place(b, 256, 300, 0.4f);
        tick_launch(b, 25);
        for (int t = 0; t < 160; t++) {
            bike_set_sit_dab(b, 1);
            bike_set_clutch(b, 1);
            bike_set_throttle(b, 0.6f);
            bike_set_steer(b, t < 40 ? 0.4f : 0.0f);
            tick_run(&b, 1);
        }
        return b;
    }
};

TEST_F(State, RecordSizes)
{
    struct Case {
        int version, size;
    } cases[] = {{4, 26}, {5, 39}, {3, 0}, {6, 0}, {0, 0}, {-5, 0}};
    for (const Case& c : cases) EXPECT_EQ(bikestate_record_size(c.version), c.size) << c.version;
}

TEST_F(State, EdgesOfTheLayout)
{
    Bike* b = add();
    float field_size = g_terrain->field_size;
    struct Case {
        const char* what;
        float dx, dy, dz;  // where the frame is put
        int crash_timer, gear;
        float throttle, foot_down, rpm;
        unsigned x, y, z;  // the position fields
        uint8_t state;     // byte 36
        unsigned rpm_field;
    } cases[] = {
        {"outside the field low", -5, -3, -1, 0, 2, 0.5f, 0.3f, 0, 0, 0, 0, 0x7a, 0},
        {"outside the field high", field_size + 10, field_size + 10, field_size + 10, 0, 0, 1, 0, 40000, 0xffffff, 0xffffff, 0xffffff, 0xf0, 0xffff},
        {"a throttle short of full", 10, 10, 10, 0, 4, 0.999f, 0, 16384, 0, 0, 0, 0xe4, 32767},
        {"just crashed", 10, 10, 10, 512, 3, 0, 0, 0, 0, 0, 0, 0xf7, 0},
        {"crash nearly over", 10, 10, 10, 1, 3, 0, 0, 0, 0, 0, 0, 0x07, 0},
        {"crash under way", 10, 10, 10, 100, 3, 0, 0, 0, 0, 0, 0, 0xb7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bike_reset(b);
        const dReal* p = dBodyGetPosition(b->body[BODY_FRAME]);
        bike_translate(b, static_cast<float>(c.dx - p[0]), static_cast<float>(c.dy - p[1]), static_cast<float>(c.dz - p[2]));
        b->crash_timer = c.crash_timer;
        b->gear = c.gear;
        b->throttle = c.throttle;
        b->foot_down = c.foot_down;
        b->engine_speed = c.rpm / 9.549296f;
        uint8_t r[BIKESTATE_SIZE];
        bikestate_encode(b, r);
        if (c.x || c.dx < 0) {
            EXPECT_EQ(field(r, 0, 3), c.x);
            EXPECT_EQ(field(r, 3, 3), c.y);
            EXPECT_EQ(field(r, 6, 3), c.z);
        }
        EXPECT_EQ(r[36], c.state);
        EXPECT_EQ(field(r, 37, 2), c.rpm_field);
        EXPECT_EQ(r[18] & 1, 1);  // always marks the extra bit as sent
        // An unturned bike at rest: identity quaternions, centred joints.
        EXPECT_EQ(field(r, 9, 2), 65535u);
        EXPECT_EQ(field(r, 11, 2), 32767u);
        EXPECT_EQ(r[17], 127);
    }
}

TEST_F(State, DecodingTheGearThrottleAndCrashByte)
{
    Bike* src = add();
    uint8_t r[BIKESTATE_SIZE];
    bikestate_encode(src, r);
    struct Case {
        const char* model;
        uint8_t state;
        int crash_timer, gear;
        float throttle;
        bool mounted;
    } cases[] = {
        {"crf450(2011)", 0xf7, 128, -1, 0, false},     // a crash decodes to at most 128 ticks
        {"crf450(2011)", 0x07, 1, -1, 0, false},
        {"crf450(2011)", 0x06, 0, 4, 0, true},         // no sixth or fifth-index gear: down to 4
        {"kx125", 0x06, 0, 5, 0, true},                // six gears: 5
        {"kx125", 0x82, 0, 2, 8 / 15.0f, true},        // 16 throttle steps
        {"kx125", 0xf1, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.model << " " << int(c.state));
        Bike* b = add(c.model);
        r[36] = c.state;
        bikestate_decode(b, r, 5, 0);
        EXPECT_EQ(b->crash_timer, c.crash_timer);
        if (c.gear >= 0) {
            EXPECT_EQ(b->gear, c.gear);
        }
        EXPECT_NEAR(b->throttle, c.throttle, 1e-6f);
        EXPECT_EQ(dJointGetBody(b->joint[JOINT_RIDER_MOUNT], 0) != nullptr, c.mounted);
    }
    // A crashed bike decoding a riding record gets its rider back on.
    Bike* b = bikes.back();
    r[36] = 0xf7;
    bikestate_decode(b, r, 5, 0);
    r[36] = 0x01;
    bikestate_decode(b, r, 5, 0);
    EXPECT_EQ(b->crash_timer, 0);
    EXPECT_EQ(dJointGetBody(b->joint[JOINT_RIDER_MOUNT], 0), b->body[BODY_RIDER]);

    // The foot-down flag: each record raises it by 8h after the feet lowered it by 4h.
    r[36] = 0x08;
    b->foot_down = 0;
    bikestate_decode(b, r, 5, 0);
    EXPECT_NEAR(b->foot_down, 8 * H, 1e-6f);
    bikestate_decode(b, r, 5, 0);
    EXPECT_NEAR(b->foot_down, 12 * H, 1e-6f);

    // The extra bit: sent in byte 19, indexed by byte 37, gathered as value and received.
    r[37] = 77;
    r[19] |= 1;
    bikestate_decode(b, r, 5, 0);
    EXPECT_TRUE(b->extra_bits[32 + 77 / 8] & (1 << (77 % 8)));
    EXPECT_TRUE(b->extra_bits[77 / 8] & (1 << (77 % 8)));
    r[19] &= ~1;
    bikestate_decode(b, r, 5, 0);
    EXPECT_FALSE(b->extra_bits[77 / 8] & (1 << (77 % 8)));
}

TEST_F(State, RoundTripWithinOneQuantumOfEveryField)
{
    Bike* a = ridden();
    uint8_t r[BIKESTATE_SIZE];
    bikestate_encode(a, r);
    Bike* b = add();
    bikestate_decode(b, r, 5, 0);
    const BikeInfo& in = a->info;
    float f = g_terrain->field_size;

    const dReal* pa = dBodyGetPosition(a->body[BODY_FRAME]);
    const dReal* pb = dBodyGetPosition(b->body[BODY_FRAME]);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(pb[k], pa[k], f / 16777215 + 1e-4);
    // A quaternion component's step is 2/65535; four of them turn it by at most that much.
    EXPECT_LT(turn_between(a->body[BODY_FRAME], b->body[BODY_FRAME]), 4 * 2.0 / 65535 + 1e-5);
    EXPECT_LT(turn_between(a->body[BODY_RIDER], b->body[BODY_RIDER]), 4 * 2.0 / 65535 + 1e-5);
    const dReal* ra = dBodyGetPosition(a->body[BODY_RIDER]);
    const dReal* rb = dBodyGetPosition(b->body[BODY_RIDER]);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(rb[k] - pb[k], ra[k] - pa[k], 32.0 / 65535 + 1e-4);

    struct Joint {
        const char* what;
        double was, is, quantum;
    } joints[] = {
        {"steering", dJointGetHingeAngle(a->joint[JOINT_STEERING]), dJointGetHingeAngle(b->joint[JOINT_STEERING]), PI / 2 / 255},
        // The lowest bit of both suspension bytes carries no travel: two steps.
        {"swingarm", dJointGetHingeAngle(a->joint[JOINT_SWINGARM_PIVOT]), dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]), 2 * in.shock_travel / 255},
        {"fork", dJointGetSliderPosition(a->joint[JOINT_FORK_SLIDER]), dJointGetSliderPosition(b->joint[JOINT_FORK_SLIDER]), 2 * in.fork_travel / 255},
        {"front axle", dJointGetHingeAngle(a->joint[JOINT_FRONT_AXLE]), dJointGetHingeAngle(b->joint[JOINT_FRONT_AXLE]), 2 * PI / 255},
        {"rear axle", dJointGetHingeAngle(a->joint[JOINT_REAR_AXLE]), dJointGetHingeAngle(b->joint[JOINT_REAR_AXLE]), 2 * PI / 255},
    };
    for (const Joint& j : joints) {
        // A joint of the ridden bike is within its solver's slack of its ideal; the
        // decoded bike is built exactly on it.
        EXPECT_NEAR(j.is, j.was, j.quantum + 2e-3) << j.what;
        EXPECT_NE(j.was, 0) << j.what << " was not exercised";
    }
    EXPECT_EQ(b->gear, a->gear);
    EXPECT_NEAR(b->throttle, a->throttle, 1 / 15.0f);
    EXPECT_NEAR(bike_get_rpm(b), bike_get_rpm(a), 32768.0 / 65535);

    // Encoding the decoded bike gives the record back, to a step in each field.
    uint8_t again[BIKESTATE_SIZE];
    bikestate_encode(b, again);
    struct Field {
        int offset, bytes;
    } fields[] = {{0, 3}, {3, 3}, {6, 3}, {9, 2}, {11, 2}, {13, 2}, {15, 2}, {17, 1}, {18, 1}, {19, 1},
                  {20, 2}, {22, 2}, {24, 2}, {26, 2}, {28, 2}, {30, 2}, {32, 2}, {34, 1}, {35, 1}, {36, 1}, {37, 2}};
    for (const Field& fl : fields) {
        long was = field(r, fl.offset, fl.bytes), is = field(again, fl.offset, fl.bytes);
        EXPECT_LE(std::labs(is - was), fl.offset == 19 ? 2 : 1) << "field at " << fl.offset;
    }
}

TEST_F(State, TwoRecordsRebuildTheVelocities)
{
    Bike* a = add();
    tick_place(a, 256, 256, 0);
    // Move the whole bike as one rigid body for a tick: along v, turning at w.
    const float v[3] = {12, -3, 20}, w[3] = {0.4f, 2.0f, -1.0f};
    uint8_t first[BIKESTATE_SIZE], second[BIKESTATE_SIZE];
    bikestate_encode(a, first);
    float c[3];
    body_position(a->body[BODY_FRAME], c);
    float wl = v3_length(w);
    dMatrix3 turn;
    dRFromAxisAndAngle(turn, w[0], w[1], w[2], wl * H);
    for (dBodyID body : a->body) {
        const dReal* p = dBodyGetPosition(body);
        double d[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
        dBodySetPosition(body, c[0] + turn[0] * d[0] + turn[1] * d[1] + turn[2] * d[2] + v[0] * H,
                         c[1] + turn[4] * d[0] + turn[5] * d[1] + turn[6] * d[2] + v[1] * H,
                         c[2] + turn[8] * d[0] + turn[9] * d[1] + turn[10] * d[2] + v[2] * H);
        dMatrix3 r;
        dMultiply0_333(r, turn, dBodyGetRotation(body));
        dBodySetRotation(body, r);
    }
    bikestate_encode(a, second);

    Bike* b = add();
    bikestate_decode(b, first, 5, 0);
    bikestate_decode(b, second, 5, 1);
    const dReal* lv = dBodyGetLinearVel(b->body[BODY_FRAME]);
    const dReal* av = dBodyGetAngularVel(b->body[BODY_FRAME]);
    // A position step is 3e-5 ft, a tick 1/128 s: within 0.01 ft/s.
    for (int k = 0; k < 3; k++) EXPECT_NEAR(lv[k], v[k], 0.01) << k;
    for (int k = 0; k < 3; k++) EXPECT_NEAR(av[k], w[k], 0.03 * wl) << k;
    // Two ticks between them: half the speed.
    bikestate_decode(b, first, 5, 0);
    bikestate_decode(b, second, 5, 2);
    EXPECT_NEAR(dBodyGetLinearVel(b->body[BODY_FRAME])[2], v[2] / 2, 0.01);
    EXPECT_NEAR(dBodyGetAngularVel(b->body[BODY_FRAME])[1], w[1] / 2, 0.03 * wl);
    // The same record twice: standing still.
    bikestate_decode(b, second, 5, 1);
    for (int k = 0; k < 3; k++) EXPECT_EQ(dBodyGetLinearVel(b->body[BODY_FRAME])[k], 0);
    // Interval 0 leaves the velocities as they were.
    dBodySetLinearVel(b->body[BODY_FRAME], 1, 2, 3);
    bikestate_decode(b, first, 5, 0);
    EXPECT_EQ(dBodyGetLinearVel(b->body[BODY_FRAME])[1], 2);
}

TEST_F(State, AngularVelocityFromTwoOrientations)
{
    struct Case {
        float axis[3], rate;  // rad/s
    } cases[] = {{{1, 0, 0}, 3}, {{0, 1, 0}, -5}, {{0, 0, 1}, 0.5f}, {{1, 2, -2}, 8}, {{-0.3f, 0.1f, 0.9f}, 20}};
    dMatrix3 start;
    dRFromAxisAndAngle(start, 0.2, 0.9, 0.4, 1.1);
    for (const Case& c : cases) {
        dMatrix3 step, next;
        dRFromAxisAndAngle(step, c.axis[0], c.axis[1], c.axis[2], c.rate * H);
        dMultiply0_333(next, step, start);
        dQuaternion q0, q1;
        dQfromR(q0, start);
        dQfromR(q1, next);
        float a[4], b[4], m[9], w[3];
        for (int k = 0; k < 4; k++) a[k] = float(q0[k]), b[k] = float(q1[k]);
        quat_to_matrix(b, m);
        for (int i = 0; i < 3; i++)
            for (int k = 0; k < 3; k++) EXPECT_NEAR(m[3 * i + k], next[4 * i + k], 1e-5);
        body_set_velocity_from_poses(a, b, w);
        float len = v3_length(c.axis);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(w[k], c.axis[k] / len * c.rate, 0.01f * std::fabs(c.rate)) << c.rate;
    }
    float same[4] = {1, 0, 0, 0}, w[3];
    body_set_velocity_from_poses(same, same, w);
    EXPECT_EQ(v3_length(w), 0.0f);
}

TEST_F(State, OlderRecordSeatsTheRiderOnHisSlide)
{
    Bike* a = add();
    uint8_t r5[BIKESTATE_SIZE];
    bikestate_encode(a, r5);
    // The 26-byte form: the pose bytes, then the slide, the two axles, state and rpm.
    uint8_t r4[BIKESTATE_SIZE_V4];
    memcpy(r4, r5, 20);
    r4[20] = 255;
    r4[21] = r5[34];
    r4[22] = r5[35];
    r4[23] = 0x42;
    r4[24] = 0x34;
    r4[25] = 0x12;
    Bike* b = add();
    bikestate_decode(b, r4, 4, 0);
    const BikeInfo& in = b->info;
    // At the top of the slide range along the slide axis, in the frame's orientation.
    float len = v3_length(in.rider_slide_axis);
    const dReal* f = dBodyGetPosition(b->body[BODY_FRAME]);
    const dReal* p = dBodyGetPosition(b->body[BODY_RIDER]);
    for (int k = 0; k < 3; k++)
        EXPECT_NEAR(p[k] - f[k], in.rider_position[k] - in.frame_position[k] + in.rider_slide_range[1] * in.rider_slide_axis[k] / len, 1e-4);
    EXPECT_LT(turn_between(b->body[BODY_FRAME], b->body[BODY_RIDER]), 1e-6);
    EXPECT_EQ(b->gear, 2);
    EXPECT_NEAR(b->throttle, 4 / 15.0f, 1e-6f);
    EXPECT_NEAR(bike_get_rpm(b), 0x1234 / 65535.0 * 32768, 0.01);
}

TEST_F(State, ExtrapolationMovesOnAndLiftsOutOfTheGroundAsOnePiece)
{
    Bike* b = add();
    tick_place(b, 256, 256, 0);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) body_position(b->body[i], b->last_position[i]);
    struct Case {
        float v[3];
        int ticks;
        bool lifted;
    } cases[] = {{{20, 4, 0}, 16, false}, {{20, -40, 0}, 16, true}};
    for (const Case& c : cases) {
        for (dBodyID body : b->body) dBodySetLinearVel(body, c.v[0], c.v[1], c.v[2]);
        bike_extrapolate(b, c.ticks);
        float t = c.ticks * H;
        float s[3] = {c.v[0] * t, c.v[1] * t, c.v[2] * t};
        // The rear tyre's lowest point, moved on; flat ground at 0.
        float low = b->last_position[BODY_REAR_WHEEL][1] + s[1] - b->rear_contact.major_radius;
        float dy = s[1] + (low < 0 ? -low : 0);
        EXPECT_EQ(low < 0, c.lifted);
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            const dReal* p = dBodyGetPosition(b->body[i]);
            EXPECT_NEAR(p[0], b->last_position[i][0] + s[0], 1e-4);
            EXPECT_NEAR(p[1], b->last_position[i][1] + dy, 1e-4);
            EXPECT_NEAR(p[2], b->last_position[i][2] + s[2], 1e-4);
        }
    }
}

TEST_F(State, HeightReferenceStaysWhereTheTrackLoadedWhenRutsDigIn)
{
    Terrain* t = ground.get();
    t->min_height = t->loaded_min_height = -20;
    Bike* b = add();
    tick_place(b, 256, 256, 0);
    uint8_t before[BIKESTATE_SIZE], after[BIKESTATE_SIZE];
    bikestate_encode(b, before);
    t->min_height = -25;  // a rut dug below the lowest ground
    bikestate_encode(b, after);
    EXPECT_EQ(memcmp(before, after, BIKESTATE_SIZE), 0);
    Bike* c = add();
    bikestate_decode(c, after, 5, 0);
    EXPECT_NEAR(dBodyGetPosition(c->body[BODY_FRAME])[1], dBodyGetPosition(b->body[BODY_FRAME])[1], 1e-3);

    // Without a field to measure against, positions are kept at 0 rather than divided by it.
    t->field_size = 0;
    bikestate_encode(b, after);
    EXPECT_EQ(field(after, 0, 3), 0u);
    bikestate_decode(c, after, 5, 0);
    EXPECT_EQ(dBodyGetPosition(c->body[BODY_FRAME])[0], 0);
}

TEST_F(State, FloatSnapshotRoundTrip)
{
    Bike* a = ridden();
    float snap[BIKESTATE_FLOATS];
    a->throttle = 0.7f;
    bikestate_save_floats(a, snap);
    Bike* b = add();
    bikestate_restore_floats(b, snap);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal* p = dBodyGetPosition(a->body[i]);
        const dReal* q = dBodyGetPosition(b->body[i]);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(q[k], p[k], 1e-4);
        EXPECT_LT(turn_between(a->body[i], b->body[i]), 1e-4);
    }
    EXPECT_FLOAT_EQ(b->throttle, 0.7f);
    EXPECT_NEAR(b->engine_speed, a->engine_speed, 1e-2f);
    snap[49] = 5;
    bikestate_restore_floats(b, snap);
    EXPECT_EQ(b->throttle, 1.0f);
    b->crash_timer = 3;
    bikestate_restore_floats(b, snap);
    EXPECT_EQ(b->throttle, 0.0f);
}

// Two bikes: one dropped from 30 ft, one riding and steering into it.
std::vector<uint8_t> recorded_run()
{
    TestTerrain ground(7, 2.0f);
    g_terrain = ground.get();
    g_tick = 0;
    Bike* bikes[2] = {bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr),
                      bike_create("kx125", 1, "2", nullptr, nullptr, nullptr, nullptr)};
    tick_place(bikes[0], 256, 240, 0);
    bike_translate(bikes[0], 0, 30, 0);
    tick_place(bikes[1], 250, 300, 0.1f);
    tick_launch(bikes[1], 20);
    std::vector<uint8_t> stream;
    for (int t = 0; t < 5 * 128; t++) {
        for (Bike* b : bikes) {
            bike_set_sit_dab(b, 1);
            bike_set_clutch(b, 1);
        }
        bike_set_throttle(bikes[1], 0.5f);
        bike_set_steer(bikes[1], t < 30 ? 0.2f : 0.0f);
        tick_run(bikes, 2);
        for (Bike* b : bikes) {
            uint8_t r[BIKESTATE_SIZE];
            bikestate_encode(b, r);
            stream.insert(stream.end(), r, r + BIKESTATE_SIZE);
        }
    }
    for (Bike* b : bikes) bike_destroy(b);
    g_terrain = &g_terrain_storage;
    return stream;
}

TEST(StateStream, ARunRecordedTwiceGivesTheSameBytes)
{
    BikeWorld world;
    std::vector<uint8_t> first = recorded_run();
    // A new physics world, as a new race would have.
    startup_physics_close();
    ASSERT_EQ(startup_physics_open(), 1);
    std::vector<uint8_t> second = recorded_run();
    ASSERT_EQ(first.size(), second.size());
    EXPECT_TRUE(first == second);
    // The run did something worth recording: the dropped bike crashed.
    bool crashed = false;
    for (size_t i = 36; i < first.size(); i += 2 * BIKESTATE_SIZE) crashed |= (first[i] & 7) == 7;
    EXPECT_TRUE(crashed);
}

}  // namespace
