// The rider's feet: on the pegs, dabbing on the low side, and as point masses of a
// thrown rider that fall, stop on the ground and stay within the legs' reach and below
// the pelvis.
#include <gtest/gtest.h>
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/crash.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "bike_fixture.h"
#include "test_terrain.h"

namespace {

constexpr float H = 1.0f / 128.0f;

struct Feet : ::testing::Test {
    BikeWorld world;
    TestTerrain ground{4, 2.0f, [](float, float) { return 1.0f; }};
    Bike* b = nullptr;
    void SetUp() override
    {
        g_terrain = ground.get();
        b = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
        bike_translate(b, 16, 1, 16);  // on the ground at height 1
    }
    void TearDown() override
    {
        bike_destroy(b);
        g_terrain = &g_terrain_storage;
    }
    void world_point(dBodyID body, const float local[3], float out[3]) { body_point_to_world(body, local, out); }
    void lean(float roll)
    {
        float p[3];
        body_position(b->body[BODY_FRAME], p);
        bike_reset(b);
        bike_rotate(b, 0, 0, 1, roll);
        bike_translate(b, 16, 1, 16);
    }
};

TEST_F(Feet, RidingOnlyTheFootDownAmountChanges)
{
    b->foot_down = 1;
    float pos[2][3] = {{1, 2, 3}, {4, 5, 6}}, vel[2][3] = {{7, 8, 9}, {1, 1, 1}};
    memcpy(b->foot_pos, pos, sizeof pos);
    memcpy(b->foot_vel, vel, sizeof vel);
    for (int t = 1; t <= 40; t++) {
        rider_feet_step(b);
        // 4 per second down, to 0.
        EXPECT_NEAR(b->foot_down, std::fmax(1.0f - 4 * H * t, 0.0f), 1e-5f);
    }
    EXPECT_EQ(memcmp(b->foot_pos, pos, sizeof pos), 0);
    EXPECT_EQ(memcmp(b->foot_vel, vel, sizeof vel), 0);
}

TEST_F(Feet, OnThePegsOrDabbingOnTheLowSide)
{
    const BikeInfo& in = b->info;
    struct Case {
        float roll;  // > 0 leaning left
        float foot_down;
        bool left_down, right_down;
    } cases[] = {
        {0, 0, false, false},     // riding: both on the pegs
        {0, 1, true, true},       // upright and stopped: both down
        {-0.3f, 1, false, true},  // leaning right: the right foot only
        {0.3f, 1, true, false},
        {0.05f, 1, true, true},   // within 0.1 rad both go down
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.roll);
        lean(c.roll);
        b->foot_down = c.foot_down;
        float feet[2][3], w[2];
        rider_feet_pose(b, feet[0], &w[0], feet[1], &w[1]);
        bool down[2] = {c.left_down, c.right_down};
        float hips[2][3], across[3];
        world_point(b->body[BODY_RIDER], in.hip[0], hips[0]);
        world_point(b->body[BODY_RIDER], in.hip[1], hips[1]);
        v3_sub(hips[1], hips[0], across);
        float l = std::fmin(std::fabs(c.roll) * 4 / 3.14159265f, 1.0f);
        for (int i = 0; i < 2; i++) {
            float peg[3];
            world_point(b->body[BODY_FRAME], in.peg[i], peg);
            if (!down[i]) {
                EXPECT_EQ(w[i], 0.0f) << i;
                for (int k = 0; k < 3; k++) EXPECT_NEAR(feet[i][k], peg[k], 1e-5f) << i;
                continue;
            }
            EXPECT_EQ(w[i], 1.0f) << i;
            // On the ground, an eighth of a foot up, out from the hip by half the hip
            // width upright and under it from a lean of pi/4; at rest a quarter l behind.
            EXPECT_NEAR(feet[i][1], 1.125f, 1e-4f) << i;
            float out = i == 0 ? 0.5f * l - 0.5f : 0.5f - 0.5f * l;
            float forward[3];
            body_axis(b->body[BODY_FRAME], 2, forward);
            for (int k = 0; k < 3; k += 2) {
                float want = hips[i][k] + across[k] * out + forward[k] * 0.25f * l * 2.5f;
                EXPECT_NEAR(feet[i][k], want, 1e-4f) << i << " axis " << k;
            }
        }
    }
}

TEST_F(Feet, ThrownFeetMoveBackToThePegsAsTheTimerRunsOut)
{
    const BikeInfo& in = b->info;
    float far[3] = {30, 1.25f, 30};
    struct Case {
        int timer;
        float toward_mass;  // how much of the way from the lifted peg to the point mass
    } cases[] = {{512, 1}, {128, 1}, {96, 0.5f}, {64, 1.0f / 128}, {1, 1.0f / 128}};
    for (const Case& c : cases) {
        b->crash_timer = c.timer;
        b->foot_down = 0;
        v3_copy(far, b->foot_pos[0]);
        v3_copy(far, b->foot_pos[1]);
        float feet[2][3], w[2];
        rider_feet_pose(b, feet[0], &w[0], feet[1], &w[1]);
        EXPECT_EQ(w[0], 1.0f);
        EXPECT_EQ(w[1], 1.0f);
        // The pegs lifted up, back and apart by how far the crash still has to run.
        float k = std::fmin(c.timer, 128) / 128.0f;
        float a = 0.5f * std::fmin(std::fmax(2 * k - 1, 0.0f), 1.0f), up = 1.75f * std::fmin(2 * k, 1.0f);
        float back = std::fmin(k * 1.3333334f, 1.0f);
        for (int i = 0; i < 2; i++) {
            float lifted[3] = {in.peg[i][0] + (i ? a : -a), in.peg[i][1] + up, in.peg[i][2] + back}, p[3];
            world_point(b->body[BODY_FRAME], lifted, p);
            for (int ax = 0; ax < 3; ax++) EXPECT_NEAR(feet[i][ax], p[ax] + (far[ax] - p[ax]) * c.toward_mass, 1e-3f) << c.timer;
        }
    }
}

TEST_F(Feet, ThrownFeetFallStopOnTheGroundAndStayWithinTheLegs)
{
    const BikeInfo& in = b->info;
    b->crash_timer = 300;
    float hip[3], down[3];
    world_point(b->body[BODY_RIDER], in.hip[0], hip);
    body_axis(b->body[BODY_RIDER], 1, down);
    float reach = in.thigh_length + in.shin_length;

    // Falling from rest, under the pelvis and within reach: gravity for one tick, damped.
    float start[3] = {hip[0], hip[1] - 2.0f, hip[2]};
    v3_copy(start, b->foot_pos[0]);
    v3_set(b->foot_vel[0], 0, 0, 0);
    rider_feet_step(b);
    EXPECT_NEAR(b->foot_vel[0][1], -32 * H * 0.9375f, 1e-6f);
    EXPECT_EQ(b->foot_pos[0][1], start[1]);  // moved with last tick's velocity: none

    // Too far below the hip: back on the sphere of the leg's reach, still moving across
    // the leg but not along it (the rider's body is at rest).
    float hip1[3];
    world_point(b->body[BODY_RIDER], in.hip[1], hip1);
    // 7 ft out along (0, -0.504, 0.864), moving across it and away along it.
    v3_set(b->foot_pos[1], hip1[0], hip1[1] - 3.5f, hip1[2] + 6);
    v3_set(b->foot_vel[1], 3, -2.52f, 4.32f);
    rider_feet_step(b);
    float d[3];
    v3_sub(b->foot_pos[1], hip1, d);
    EXPECT_NEAR(v3_length(d), reach, 1e-4f);
    EXPECT_NEAR(v3_dot(b->foot_vel[1], d) / v3_length(d), 0.0f, 1e-4f);
    EXPECT_NEAR(b->foot_vel[1][0], 3 * 0.9375f, 0.03f);  // the foot moved a little across first

    // Lying on the ground, his foot below it: lifted to a quarter foot above it and
    // stopped dead.
    dBodySetPosition(b->body[BODY_RIDER], 16, 3.5, 20);
    float low_hip[3];
    world_point(b->body[BODY_RIDER], in.hip[0], low_hip);
    v3_set(b->foot_pos[0], low_hip[0], 0.5f, low_hip[2] + 0.5f);
    v3_set(b->foot_vel[0], 3, -10, 2);
    rider_feet_step(b);
    EXPECT_NEAR(b->foot_pos[0][1], 1.25f, 1e-5f);
    EXPECT_EQ(v3_length(b->foot_vel[0]), 0.0f);
    dBodySetPosition(b->body[BODY_RIDER], hip[0] - in.hip[0][0], hip[1] - in.hip[0][1], hip[2] - in.hip[0][2]);

    // Above the pelvis: pushed down onto the plane 1 ft below the hips.
    v3_set(b->foot_pos[0], hip[0], hip[1], hip[2] + 0.2f);
    v3_set(b->foot_vel[0], 0, 0, 0);
    rider_feet_step(b);
    float rel[3];
    v3_sub(b->foot_pos[0], hip, rel);
    EXPECT_NEAR(-v3_dot(rel, down), 1.0f, 1e-4f);
}

}  // namespace
