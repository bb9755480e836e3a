// Collision shapes: the ".shp" reader and cache, sphere pairs in their three modes, and
// shapes against shapes, wheels and the ground.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include "bike/bike.h"
#include "bike/geom.h"
#include "bike/shape.h"
#include "core/file.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "tests/bike/test_terrain.h"
#include "tests/temp_dir.h"

namespace {

const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

TEST(ShapeFile, ReadsCountsSpheresAndBound)
{
    TempDir dir;
    std::string name = dir.file("two.shp");
    // Any white space separates the numbers.
    write_whole_file(name, "2\n0 0 0 1 0.8 25000 2500\n\t0\r\n1  0 0.5 1.2 1000 100\n");
    Shape* s = shape_load(name.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
    EXPECT_FLOAT_EQ(s->bound, 1.5f);  // max(0 + 1, 1 + 0.5)
    EXPECT_EQ(s->master, nullptr);
    EXPECT_STREQ(shape_name(s), name.c_str());
    EXPECT_FLOAT_EQ(shape_radius(s), 1.5f);
    EXPECT_FLOAT_EQ(s->spheres[1].y, 1.0f);
    EXPECT_FLOAT_EQ(s->spheres[1].mu, 1.2f);
    EXPECT_FLOAT_EQ(s->spheres[1].kp, 1000.0f);
    EXPECT_FLOAT_EQ(s->spheres[1].kd, 100.0f);
    EXPECT_EQ(shape_load(name.c_str()), s);  // cached

    Shape* a = shape_get(name.c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->master, s);
    EXPECT_NE(a->spheres, s->spheres);
    EXPECT_NE(a->name, s->name);
    EXPECT_STREQ(a->name, name.c_str());
    EXPECT_FLOAT_EQ(a->spheres[0].kp, 25000.0f);
    free(a);
}

TEST(ShapeFile, BrokenFilesAreRefusedAndTriedAgain)
{
    TempDir dir;
    struct Case {
        const char* what;
        const char* text;
    } cases[] = {
        {"ends inside a sphere", "2\n0 0 0 1 1 1 1\n0 1"},
        {"negative count", "-1\n"},
        {"huge count", "2000000000\n0 0 0 1 1 1 1\n"},
        {"no count", "spheres\n"},
        {"empty", ""},
        {"not a number in a sphere", "1\n0 x 0 1 1 1 1\n"},
        {"non-finite value", "1\n0 0 0 inf 1 1 1\n"},
        {"negative radius", "1\n0 0 0 -1 1 1000 100\n"},
        {"absurd radius", "1\n0 0 0 3e38 1 1000 100\n"},
        {"absurd centre", "1\n0 -2e38 0 1 1 1000 100\n"},
        {"negative stiffness", "1\n0 0 0 1 1 -1000 100\n"},
    };
    int i = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = dir.file("bad" + std::to_string(i++) + ".shp");
        write_whole_file(name, c.text);
        EXPECT_EQ(shape_load(name.c_str()), nullptr);
        EXPECT_EQ(shape_get(name.c_str()), nullptr);
    }
    EXPECT_EQ(shape_get(dir.file("missing.shp").c_str()), nullptr);

    // Nothing was cached for the broken file: mended, it loads.
    std::string name = dir.file("bad0.shp");
    write_whole_file(name, "2\n0 0 0 1 1 1 1\n0 1 0 1 1 1 1\n");
    Shape* s = shape_load(name.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 2);
}

TEST(ShapeFile, ClearedCacheReadsTheFileAgain)
{
    TempDir dir;
    std::string name = dir.file("changing.shp");
    write_whole_file(name, "1\n0 0 0 1 1 1000 100\n");
    Shape* first = shape_load(name.c_str());
    ASSERT_NE(first, nullptr);
    write_whole_file(name, "2\n0 0 0 1 1 1000 100\n0 3 0 1 1 1000 100\n");
    EXPECT_EQ(shape_load(name.c_str())->count, 1);  // cached: the file is not read again
    shape_cache_clear();
    Shape* second = shape_load(name.c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->count, 2);
    EXPECT_FLOAT_EQ(shape_radius(second), 4.0f);
}

TEST(ShapeFile, NoSpheresTouchesNothing)
{
    TempDir dir;
    std::string name = dir.file("none.shp");
    write_whole_file(name, "0\n");
    Shape* s = shape_get(name.c_str());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->count, 0);
    EXPECT_EQ(s->bound, 0.0f);
    TestTerrain flat;
    const float p[3] = {4, 0, 4};
    EXPECT_EQ(collide_shape_terrain(s, nullptr, p, kIdentity, flat.get()), 0);
    EXPECT_EQ(collide_shape_shape(s, nullptr, p, kIdentity, s, nullptr, p, kIdentity, SHAPE_MODE_TEST), 0);
    free(s);
}

TEST(ShapeFile, WrittenShapesReadBack)
{
    TempDir dir;
    std::string name = dir.file("written.shp");
    const ShapeSphere spheres[2] = {{0.25f, -1.5f, 3, 0.75f, 0.9f, 25000, 2500}, {0, 0, -0.125f, 1, 1, 2500, 250}};
    Stream* out = fs_open(name.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(shape_write(out, spheres, 2), 1);
    fs_close(out);
    Shape* s = shape_load(name.c_str());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->count, 2);
    for (int i = 0; i < 2; i++) {
        EXPECT_FLOAT_EQ(s->spheres[i].x, spheres[i].x);
        EXPECT_FLOAT_EQ(s->spheres[i].y, spheres[i].y);
        EXPECT_FLOAT_EQ(s->spheres[i].z, spheres[i].z);
        EXPECT_FLOAT_EQ(s->spheres[i].radius, spheres[i].radius);
        EXPECT_FLOAT_EQ(s->spheres[i].kd, spheres[i].kd);
    }
}

class ShapeContactTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(startup_physics_open(), 1); }
    void TearDown() override { startup_physics_close(); }

    dBodyID body(float x, float y, float z)
    {
        dBodyID b = dBodyCreate(g_ode_world);
        dBodySetPosition(b, x, y, z);
        return b;
    }
    // An instance of a shape written into the test's folder.
    Shape* shape(const std::string& file, const std::string& text)
    {
        std::string name = dir.file(file);
        write_whole_file(name, text);
        return shape_get(name.c_str());
    }
    TempDir dir;
};

TEST_F(ShapeContactTest, SpherePairReportAndStaticPairs)
{
    ShapeSphere a{0, 0, 0, 1, 1, 1000, 100}, b{1.5f, 0, 0, 1, 0.5f, 25000, 2500};
    ContactReport rep;
    ASSERT_EQ(collide_sphere_sphere(&a, nullptr, &b, body(0, 0, 0), SHAPE_MODE_TEST, &rep), 1);
    EXPECT_FLOAT_EQ(rep.depth, 0.5f);
    EXPECT_FLOAT_EQ(rep.point[0], 0.75f);  // the middle of the overlap
    EXPECT_FLOAT_EQ(rep.normal[0], 1.0f);
    EXPECT_EQ(rep.velocity[0], 0.0f);
    EXPECT_EQ(rep.feedback.f1[0], 0.0);

    // Velocity of the first body at the point.
    dBodyID moving = body(0, 0, 0);
    dBodySetLinearVel(moving, 0, 3, 0);
    ASSERT_EQ(collide_sphere_sphere(&a, moving, &b, nullptr, SHAPE_MODE_TEST, &rep), 1);
    EXPECT_FLOAT_EQ(rep.velocity[1], 3.0f);

    ShapeSphere far{2.0f, 0, 0, 1, 1, 1, 1};  // touching exactly: no overlap
    EXPECT_EQ(collide_sphere_sphere(&a, nullptr, &far, moving, SHAPE_MODE_JOINT, nullptr), 0);

    // Two static objects: overlap reported, nothing made, the report untouched.
    rep.depth = -7;
    EXPECT_EQ(collide_sphere_sphere(&a, nullptr, &b, nullptr, SHAPE_MODE_JOINT, &rep), 1);
    EXPECT_EQ(rep.depth, -7);
}

TEST_F(ShapeContactTest, DegenerateSpherePairsStayFinite)
{
    ShapeSphere a{1, 2, 3, 1, 1, 1000, 100}, same{1, 2, 3, 0.5f, 1, 1000, 100};
    ContactReport rep;
    ASSERT_EQ(collide_sphere_sphere(&a, body(1, 2, 3), &same, nullptr, SHAPE_MODE_TEST, &rep), 1);
    EXPECT_FLOAT_EQ(rep.depth, 1.5f);
    EXPECT_FLOAT_EQ(rep.normal[1], 1.0f);  // coincident centres part vertically
    EXPECT_TRUE(v3_finite(rep.point));

    dBodyID b1 = body(0, 0, 0), b2 = body(0, 0, 0);
    ASSERT_EQ(collide_sphere_sphere(&a, b1, &same, b2, SHAPE_MODE_FORCE, nullptr), 1);
    const dReal* f = dBodyGetForce(b2);
    EXPECT_TRUE(std::isfinite(f[0]) && std::isfinite(f[1]) && std::isfinite(f[2]));

    ShapeSphere nan_sphere{NAN, 0, 0, 1, 1, 1, 1};
    EXPECT_EQ(collide_sphere_sphere(&a, b1, &nan_sphere, b2, SHAPE_MODE_JOINT, &rep), 0);

    // One sphere without spring, the other without damper: the pair has neither, and the
    // joint would be 0/0. It still overlaps, but makes no joint, and the world stays finite.
    ShapeSphere soft{0, 0, 0, 1, 1, 0, 100}, dead{1.5f, 0, 0, 1, 1, 100, 0};
    dBodyID c1 = body(0, 0, 0), c2 = body(1.5f, 0, 0);
    dMass m;
    dMassSetSphereTotal(&m, 1, 1);
    dBodySetMass(c1, &m);
    dBodySetMass(c2, &m);
    ASSERT_EQ(collide_sphere_sphere(&soft, c1, &dead, c2, SHAPE_MODE_JOINT, nullptr), 1);
    EXPECT_EQ(dBodyGetNumJoints(c2), 0);
    dWorldStep(g_ode_world, 1.0 / 128);
    EXPECT_TRUE(std::isfinite(dBodyGetLinearVel(c2)[0]) && std::isfinite(dBodyGetLinearVel(c1)[0]));
}

TEST_F(ShapeContactTest, PenaltyForcesUseTheSofterSphereAndClamp)
{
    struct Case {
        float kp1, kp2;
        float force;
    } cases[] = {
        {1000, 25000, 500},  // depth 0.5 times the smaller kp
        {5000, 5000, 1000},  // 2500 clamped
    };
    for (auto& c : cases) {
        ShapeSphere a{0, 0, 0, 1, 1, c.kp1, 100}, b{1.5f, 0, 0, 1, 1, c.kp2, 2500};
        dBodyID b1 = body(0, 0, 0), b2 = body(1.5f, 0, 0);
        ASSERT_EQ(collide_sphere_sphere(&a, b1, &b, b2, SHAPE_MODE_FORCE, nullptr), 1);
        EXPECT_NEAR(dBodyGetForce(b2)[0], c.force, 1e-3);
        EXPECT_NEAR(dBodyGetForce(b1)[0], -c.force, 1e-3);
        // Torque about each centre from the force at the middle of the overlap is zero
        // along the line of centres.
        EXPECT_NEAR(dBodyGetTorque(b2)[2], 0.0, 1e-6);
    }
    // Approaching bodies push harder by kd times the closing speed; a disabled body is
    // left alone.
    ShapeSphere a{0, 0, 0, 1, 1, 1000, 100}, b{1.5f, 0, 0, 1, 1, 1000, 100};
    dBodyID b1 = body(0, 0, 0), b2 = body(1.5f, 0, 0);
    dBodySetLinearVel(b1, 2, 0, 0);
    dBodyDisable(b1);
    ASSERT_EQ(collide_sphere_sphere(&a, b1, &b, b2, SHAPE_MODE_FORCE, nullptr), 1);
    EXPECT_NEAR(dBodyGetForce(b2)[0], 500 + 2 * 100, 1e-3);
    EXPECT_EQ(dBodyGetForce(b1)[0], 0.0);
}

TEST_F(ShapeContactTest, JointPushesTheSecondSphereAway)
{
    ShapeSphere a{0, 0, 0, 1, 1, 1000, 100}, b{0, 1.5f, 0, 1, 1, 1000, 100};
    dBodyID b1 = body(0, 0, 0), b2 = body(0, 1.5f, 0);
    dMass m;
    dMassSetSphereTotal(&m, 1, 1);
    dBodySetMass(b1, &m);
    dBodySetMass(b2, &m);
    dBodySetGravityMode(b1, 0);
    dBodySetGravityMode(b2, 0);
    ASSERT_EQ(collide_sphere_sphere(&a, b1, &b, b2, SHAPE_MODE_JOINT, nullptr), 1);
    ASSERT_EQ(dBodyGetNumJoints(b2), 1);
    dJointID j = dBodyGetJoint(b2, 0);
    EXPECT_EQ(dJointGetBody(j, 0), b2);
    EXPECT_EQ(dJointGetBody(j, 1), b1);
    dWorldStep(g_ode_world, 1.0 / 128);
    EXPECT_GT(dBodyGetLinearVel(b2)[1], 0.0);
    EXPECT_LT(dBodyGetLinearVel(b1)[1], 0.0);
}

TEST_F(ShapeContactTest, ShapesArePlacedAtTheirPoseAndEveryPairActs)
{
    Shape* a = shape("a.shp", "2\n0 1 0 0.5 1 1000 100\n0 -1 0 0.5 1 1000 100\n");
    Shape* b = shape("b.shp", "1\n0 0 0 1.4 1 1000 100\n");
    ASSERT_TRUE(a && b);
    // a turned a quarter about z: its spheres at (-1, 0, 0) and (1, 0, 0) from pa.
    const float rz[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    const float pa[3] = {10, 5, 0}, pb[3] = {10, 5, 0};
    dBodyID bb = body(10, 5, 0);
    ASSERT_EQ(collide_shape_shape(a, nullptr, pa, rz, b, bb, pb, kIdentity, SHAPE_MODE_FORCE), 1);
    EXPECT_FLOAT_EQ(a->spheres[0].x, 9.0f);
    EXPECT_FLOAT_EQ(a->spheres[0].y, 5.0f);
    EXPECT_FLOAT_EQ(a->spheres[1].x, 11.0f);
    EXPECT_FLOAT_EQ(a->master->spheres[0].y, 1.0f);  // the master keeps part coordinates
    // Both pairs overlap by 0.9 and push b in opposite directions along x: they cancel.
    EXPECT_NEAR(dBodyGetForce(bb)[0], 0.0, 1e-3);

    const float far[3] = {10, 5, 3.0f};  // beyond the bounds 1.5 + 1.4
    EXPECT_EQ(collide_shape_shape(a, nullptr, pa, rz, b, bb, far, kIdentity, SHAPE_MODE_TEST), 0);
    // A cached master is never moved.
    EXPECT_EQ(collide_shape_shape(a->master, nullptr, pa, rz, b, bb, pb, kIdentity, SHAPE_MODE_TEST), 0);
    EXPECT_FLOAT_EQ(a->master->spheres[0].x, 0.0f);
    free(a);
    free(b);
}

TEST_F(ShapeContactTest, ShapeContactFillsAWheelWithoutGroundContact)
{
    Shape* s = shape("rock.shp", "1\n0 0 0 0.5 1 1000 100\n");
    ASSERT_NE(s, nullptr);
    WheelContact w{};
    w.body = body(0, 1, 0);
    v3_set(w.axle, 1, 0, 0);
    w.major_radius = 0.8f;
    w.minor_radius = 0.3f;
    // The rock under the rim's lowest point (y 0.2): its top at 0.1, the tyre's bottom
    // at -0.1.
    const float ps[3] = {0, -0.4f, 0};
    ASSERT_EQ(collide_shape_wheel(s, nullptr, ps, kIdentity, &w, SHAPE_MODE_TEST), 1);
    EXPECT_NEAR(w.depth, 0.2f, 1e-5f);
    EXPECT_NEAR(w.point[1], 0.2f - 0.3f + 0.1f, 1e-5f);  // the middle of the overlap
    EXPECT_NEAR(w.normal[1], -1.0f, 1e-5f);  // from the tyre towards the rock
    EXPECT_EQ(w.feedback.f1[1], 0.0);

    // A wheel already on the ground this tick keeps its ground contact.
    const float deeper[3] = {0, -0.3f, 0};
    w.depth = 0.05f;
    v3_set(w.normal, 0, 1, 0);
    ASSERT_EQ(collide_shape_wheel(s, nullptr, deeper, kIdentity, &w, SHAPE_MODE_TEST), 1);
    EXPECT_EQ(w.depth, 0.05f);
    EXPECT_EQ(w.normal[1], 1.0f);

    const float away[3] = {0, -3, 0};
    w.depth = 0;
    EXPECT_EQ(collide_shape_wheel(s, nullptr, away, kIdentity, &w, SHAPE_MODE_TEST), 0);
    free(s);
}

TEST_F(ShapeContactTest, ShapeOnTheGround)
{
    Shape* s = shape("box.shp", "3\n-1 0 0 0.5 0.7 9000 900\n1 0 0 0.5 0.7 9000 900\n0 3 0 0.5 0.7 9000 900\n");
    ASSERT_NE(s, nullptr);
    TestTerrain flat;
    const float p[3] = {5, 0.4f, 5};
    EXPECT_EQ(collide_shape_terrain(s, nullptr, p, kIdentity, flat.get()), 1);
    dBodyID b = body(5, 0.4f, 5);
    EXPECT_EQ(collide_shape_terrain(s, b, p, kIdentity, flat.get()), 1);
    EXPECT_EQ(dBodyGetNumJoints(b), 2);  // the two low spheres; the high one is clear
    const float high[3] = {5, 2, 5};
    EXPECT_EQ(collide_shape_terrain(s, b, high, kIdentity, flat.get()), 0);
    free(s);
}

}  // namespace

namespace {

// Every shape the catalogue and the track objects name comes with the game data, and the
// bike's spheres sit on their parts: clear of the ground the bike stands on, the wheel
// rings on the tyres.
TEST(ShippedShapes, LoadAndFitTheBike)
{
    TempDir home;
    setenv("XDG_DATA_HOME", home.file("xdg").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    const BikeInfo& in = *g_bikeinfo_list[0];
    struct Part {
        const char* shape;
        const float* position;  // the body's build position
    } parts[] = {
        {in.frame_shape, in.frame_position},
        {in.fork_upper_shape, in.head_position},
        {in.fork_lower_shape, in.fork_lower_position},
        {in.swingarm_shape, in.swingarm_position},
        {in.rider_shape, in.rider_position},
    };
    // Standing on its wheels, the lowest tyre point is the ground.
    float ground = std::fmin(in.front_wheel.position[1] - in.front_wheel.major_radius - in.front_wheel.minor_radius,
                             in.rear_wheel.position[1] - in.rear_wheel.major_radius - in.rear_wheel.minor_radius);
    for (auto& p : parts) {
        SCOPED_TRACE(p.shape);
        Shape* s = shape_get(p.shape);
        ASSERT_NE(s, nullptr);
        EXPECT_GT(s->count, 0);
        EXPECT_LT(s->bound, 4.0f);
        for (int i = 0; i < s->count; i++) {
            const ShapeSphere& sp = s->master->spheres[i];
            EXPECT_GT(p.position[1] + sp.y - sp.radius, ground + 0.5f) << "sphere " << i;
            EXPECT_GT(sp.radius, 0.0f);
            EXPECT_GT(sp.kp, 0.0f);
        }
        free(s);
    }
    for (const WheelSpec* w : {&in.front_wheel, &in.rear_wheel}) {
        Shape* s = shape_get(w == &in.front_wheel ? in.front_wheel_shape : in.rear_wheel_shape);
        ASSERT_NE(s, nullptr);
        int on_tyre = 0;
        for (int i = 0; i < s->count; i++) {
            const ShapeSphere& sp = s->spheres[i];
            float d = std::hypot(sp.y, sp.z);
            if (std::fabs(d - w->major_radius) < 1e-4f && std::fabs(sp.radius - w->minor_radius) < 1e-4f) on_tyre++;
        }
        EXPECT_GE(on_tyre, 8);
        EXPECT_NEAR(s->bound, w->major_radius + w->minor_radius, 1e-3f);
        free(s);
    }
    for (const char* name : {"@haybale.shp", "@startgate.shp"}) {
        Shape* s = shape_get(name);
        ASSERT_NE(s, nullptr) << name;
        EXPECT_GT(s->count, 0);
        free(s);
    }
    fs_reset();
}

}  // namespace
