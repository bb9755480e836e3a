// The ground-working rig: dirt that slides rather than piles steeper than 0.5, the grid
// edge, the blade's trench, a rig that faces no direction over the ground, a locked
// terrain, and the rig's motors and controls.
#include <gtest/gtest.h>
#include <cmath>
#include <numeric>
#include <vector>
#include "bike/world.h"
#include "editor/rig.h"
#include "editor_fixture.h"
#include "shell/mainloop.h"
#include "shell/startup.h"

namespace {

struct RigTest : EditorTest {
    Terrain* saved = g_terrain;
    GroomerRig* rig = nullptr;
    void SetUp() override
    {
        ASSERT_EQ(startup_physics_open(), 1);
        g_terrain = ground.t;
        Terrain* t = ground.t;
        // Grass everywhere (type 1), so the worked ground's type 0 shows.
        t->tile_count = 2;
        t->tile_code[0] = 0;
        t->tile_code[1] = (1 << 16) | (1 << 8);
        std::memset(t->tile_map, 1, static_cast<size_t>(1) << (2 * t->n));
    }
    void TearDown() override
    {
        if (g_contact_group) dJointGroupEmpty(g_contact_group);
        rig_destroy(rig);
        g_terrain = saved;
        startup_physics_close();
    }
    double total() const
    {
        size_t n = static_cast<size_t>(ground.t->side) * ground.t->side;
        return std::accumulate(ground.t->heights, ground.t->heights + n, 0.0);
    }
    // A rig in the middle of the field with its blade tilted down by control.
    void place(int mode, float control, float z = 200)
    {
        rig = rig_create();
        ASSERT_NE(rig, nullptr);
        rig_move(rig, 200, 0, z);
        rig_set_blade_mode(rig, mode);
        rig->control = control;
    }
    // The blade as the rig carries it: centre P + 7 d, P two units below the body at
    // (200, 2, z0), d the unit vector along (0, control, -1): across x, 12 long.
    static void blade(float control, float* y, float* z, float z0 = 200)
    {
        float len = std::sqrt(1.0f + control * control);
        *y = 7.0f * control / len;
        *z = z0 - 7.0f / len;
    }
    static float to_blade(float x, float z, float bz)
    {
        float dx = x < 194 ? 194 - x : (x > 206 ? x - 206 : 0.0f);
        return std::hypot(dx, z - bz);
    }
};

TEST_F(RigTest, DirtSlidesDownThePushWithoutBuildingSlopesOverAHalf)
{
    struct Case {
        float px, pz;
        int skip;
        float amount;
    };
    const Case cases[] = {
        {1, 0, 0, 10}, {-1, 0, 0, 10}, {0, 1, 0, 6.5f}, {1, 1, 0, 10}, {-1, -1, 1, 7}, {0, 0, 0, 3}, {1, 0, 0, 0.75f},
    };
    for (const Case& c : cases) {
        std::memset(ground.t->heights, 0, sizeof(float) * ground.t->side * ground.t->side);
        float push[3] = {c.px, 0, c.pz};
        rig_flatten(ground.t, 100, 100, push, c.amount, c.skip);
        EXPECT_NEAR(total(), c.amount, 1e-4) << c.px << "," << c.pz;
        if (c.skip) {
            EXPECT_FLOAT_EQ(h(100, 100), 0.0f);
        }
        if (c.px == 0 && c.pz == 0) {
            // Without a direction there is nowhere to slide: it all stays.
            EXPECT_FLOAT_EQ(h(100, 100), c.amount);
            continue;
        }
        // No neighbouring pair of vertices anywhere is steeper than 0.5.
        for (int i = 90; i <= 115; i++)
            for (int j = 90; j <= 115; j++) {
                ASSERT_LE(std::fabs(h(j, i) - h(j + 1, i)) / 2.0f, 0.5f + 1e-5f) << j << "," << i;
                ASSERT_LE(std::fabs(h(j, i) - h(j, i + 1)) / 2.0f, 0.5f + 1e-5f) << j << "," << i;
            }
    }
}

TEST_F(RigTest, DirtReachingTheGridEdgeStaysOnIt)
{
    const int last = ground.t->side - 1;
    struct Case {
        int j, i;
        float px, pz;
        int skip;
    };
    const Case cases[] = {
        {last - 2, 50, 1, 0, 0}, {last, 50, 1, 0, 1}, {1, last - 1, -1, 1, 0}, {last, last, 1, 1, 0}, {0, 0, -1, -1, 1},
    };
    for (const Case& c : cases) {
        std::memset(ground.t->heights, 0, sizeof(float) * ground.t->side * ground.t->side);
        float push[3] = {c.px, 0, c.pz};
        rig_flatten(ground.t, c.j, c.i, push, 20.0f, c.skip);
        EXPECT_NEAR(total(), 20.0, 1e-4) << c.j << "," << c.i;
    }
    // A start outside the grid does nothing.
    std::memset(ground.t->heights, 0, sizeof(float) * ground.t->side * ground.t->side);
    float push[3] = {1, 0, 0};
    rig_flatten(ground.t, last + 1, 5, push, 5.0f, 0);
    rig_flatten(ground.t, -1, 5, push, 5.0f, 0);
    EXPECT_EQ(total(), 0.0);
}

TEST_F(RigTest, TheBladeDownCutsATrenchOfItsRadiusAndPaintsIt)
{
    place(RIG_CUT, -0.5f);
    rig_step(rig);
    float by, bz;
    blade(-0.5f, &by, &bz);
    const float r = 4.0f;  // one tile
    float deepest = 0;
    int cut = 0;
    for (int i = 80; i <= 120; i++)
        for (int j = 85; j <= 115; j++) {
            float x = j * 2.0f, z = i * 2.0f, d = to_blade(x, z, bz);
            float want = d < r ? std::fmin(0.0f, by + r - std::sqrt(r * r - d * d)) : 0.0f;
            ASSERT_NEAR(h(j, i), want, 1e-3f) << j << "," << i;
            deepest = std::fmin(deepest, h(j, i));
            if (h(j, i) < 0) {
                cut++;
                EXPECT_EQ(ground.t->tile_map[(i / 2) * 128 + j / 2], 0) << j << "," << i;
            }
        }
    EXPECT_GT(cut, 20);
    EXPECT_NEAR(deepest, by, 0.02f);
    EXPECT_EQ(ground.t->modified, 1);
    // Discarded, not pushed: the ground lost what the trench holds.
    EXPECT_LT(total(), -20.0);
}

TEST_F(RigTest, CutAndPushMovesTheDirtInsteadOfLosingIt)
{
    place(RIG_CUT_PUSH, -0.3f);
    rig_step(rig);
    float by, bz;
    blade(-0.3f, &by, &bz);
    EXPECT_NEAR(total(), 0.0, 1e-2);
    float highest = 0, lowest = 0;
    for (size_t k = 0; k < static_cast<size_t>(ground.t->side) * ground.t->side; k++) {
        highest = std::fmax(highest, ground.t->heights[k]);
        lowest = std::fmin(lowest, ground.t->heights[k]);
    }
    EXPECT_GT(highest, 0.1f);
    EXPECT_LT(lowest, by + 0.5f);
}

TEST_F(RigTest, FacingStraightUpTheBladeDoesNothing)
{
    place(RIG_CUT, -0.5f);
    dMatrix3 up;
    dRFromAxisAndAngle(up, 1, 0, 0, M_PI / 2);  // the body's forward (-z) now points up
    dBodySetRotation(rig_get_body(rig), up);
    rig_step(rig);
    EXPECT_EQ(total(), 0.0);
    EXPECT_EQ(ground.t->modified, 0);
}

TEST_F(RigTest, ALockedTerrainKeepsItsGroundAndTiles)
{
    ground.t->locked = 1;
    for (int mode : {RIG_CUT_PUSH, RIG_CUT, RIG_FILL, RIG_SMOOTH}) {
        place(mode, mode == RIG_FILL ? 0.8f : -0.5f);
        rig_step(rig);
        rig_destroy(rig);
        rig = nullptr;
    }
    EXPECT_EQ(total(), 0.0);
    EXPECT_EQ(ground.t->modified, 0);
    for (int k = 0; k < 128 * 128; k++) ASSERT_EQ(ground.t->tile_map[k], 1) << k;
}

TEST_F(RigTest, FillRaisesTheGroundUnderAHighBlade)
{
    place(RIG_FILL, 0.0f, 201);  // a level blade at height 0 over grid row 97; the ground at -3
    for (int z = 0; z < ground.t->side; z++)
        for (int x = 0; x < ground.t->side; x++) ground.at(x, z) = -3.0f;
    double before = total();
    rig_step(rig);
    EXPECT_GT(total(), before + 2.9);
    float by, bz;
    blade(0.0f, &by, &bz, 201);
    EXPECT_GT(h(100, static_cast<int>(std::lround(bz / 2))), -3.0f);
    EXPECT_EQ(ground.t->tile_map[(97 / 2) * 128 + 50], 0);
}

TEST_F(RigTest, MotorsDifferentialAndSpeedControl)
{
    rig = rig_create();
    ASSERT_NE(rig, nullptr);
    rig_set_differential(rig, 0.5f);
    rig_set_speed(rig, 3.0f);
    for (int k = 0; k < RIG_WHEELS; k++) {
        EXPECT_FLOAT_EQ(dJointGetHingeParam(rig->hinges[k], dParamVel), k & 1 ? 3.5f : 2.5f) << k;
        EXPECT_FLOAT_EQ(dJointGetHingeParam(rig->hinges[k], dParamFMax), 10000.0f);
    }
    // Standing still, below any positive target: the blade lifts, at rate x tick, up to 1.
    rig_set_target(rig, 0.5f);
    rig_set_rate(rig, 64.0f);
    rig->control = 0.0f;
    rig_speed_control(rig);
    EXPECT_NEAR(rig->control, 64.0f * g_physics_dt, 1e-6);
    for (int k = 0; k < 10; k++) rig_speed_control(rig);
    EXPECT_FLOAT_EQ(rig->control, 1.0f);
    rig_set_rate(rig, 0.0f);
    rig->control = 0.25f;
    rig_speed_control(rig);
    EXPECT_FLOAT_EQ(rig->control, 0.25f);

    rig_move(rig, 10, 1, 10);
    rig_reset(rig);
    const dReal* p = dBodyGetPosition(rig_get_body(rig));
    EXPECT_DOUBLE_EQ(p[1], 2.0);
    EXPECT_DOUBLE_EQ(p[0], 0.0);
    EXPECT_FLOAT_EQ(rig->control, 0.5f);
    EXPECT_EQ(rig->blade_mode, RIG_CUT_PUSH);
    const dReal* w = dBodyGetPosition(rig->bodies[7]);  // right wheel of the rear axle
    EXPECT_DOUBLE_EQ(w[0], 5.0);
    EXPECT_NEAR(w[2], 5.0, 1e-6);
}

}  // namespace
