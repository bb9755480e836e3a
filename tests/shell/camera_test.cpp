// Cameras and projection: the view extents of every screen shape (and the GL frustum
// that matches them), keyframe interpolation and its agreement with the free camera's
// convention, the orbit camera's placement, the rider's eye, and the free camera's
// controls.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "bike/world.h"
#include "core/model.h"
#include "core/settings.h"
#include "gl_context.h"
#include "shell/camera.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/terrain.h"

namespace {

// Checks camera and projection functions by setting the globals they read, calling them once or
// over many fixed steps, and comparing the result with worked numbers or with a second function
// that must agree. Keyframes are captured through the free camera's own globals, so position,
// angles, field of view and tick must be in place before each capture. The tests never step the
// physics world, so a body keeps the pose and velocity it was given. Terrain, orbit, settings and
// free camera state are shared between tests, which is why several tests set or restore them.
constexpr float kPi = 3.14159265358979f;

// Owns one body in the global physics world for the length of a test. The world has to be open
// before a body can be created in it, and the body must go before the world is closed, so the
// destructor undoes the steps in reverse.
struct Ode {
    dBodyID body = nullptr;
    Ode()
    {
        startup_physics_open();
        body = dBodyCreate(g_ode_world);
    }
    ~Ode()
    {
        dBodyDestroy(body);
        startup_physics_close();
    }
    // Yaw about y (0: facing -z as the bike's build frame does), then pitch about x.
    void pose(float x, float y, float z, float yaw = 0.0f, float pitch = 0.0f)
    {
        dBodySetPosition(body, x, y, z);
        dMatrix3 ry, rx, r;
        dRFromAxisAndAngle(ry, 0, 1, 0, yaw);
        dRFromAxisAndAngle(rx, 1, 0, 0, pitch);
        // The product is yaw times pitch: the body is pitched first and the result is then swung
        // about the world's y axis. With the factors swapped, a yawed body would be pitched about
        // the world's x axis and lean sideways.
        dMultiply0_333(r, ry, rx);
        dBodySetRotation(body, r);
    }
    void velocity(float x, float y, float z) { dBodySetLinearVel(body, x, y, z); }
};

// The view direction (-back) of a camera matrix.
void view_dir(const float m[9], float out[3])
{
    // The matrix is stored by rows with its axes as columns, so elements 2, 5 and 8 together are
    // the back axis.
    out[0] = -m[2], out[1] = -m[5], out[2] = -m[8];
}

void expect_matrix_near(const float a[9], const float b[9], float tol, const char* what)
{
    for (int i = 0; i < 9; i++) EXPECT_NEAR(a[i], b[i], tol) << what << " element " << i;
}

// Empties the global keyframe list on entry and on exit. The destructor also runs when an ASSERT
// leaves the test early, so no keyframes leak into the next one.
struct Keyframes {
    Keyframes() { dyn_free(g_keyframes); }
    ~Keyframes() { dyn_free(g_keyframes); }
    void add(float x, float yaw, float pitch, float fov, int tick)
    {
        // z is set to -x, so a test can check two moving axes from one number. The free camera,
        // field of view and tick keep these values afterwards.
        g_freecam_pos[0] = x, g_freecam_pos[1] = 10.0f, g_freecam_pos[2] = -x;
        g_freecam_yaw = yaw;
        g_freecam_pitch = pitch;
        g_cfg_fov.value = fov;
        g_tick = tick;
        camera_keyframe_add();
    }
};

}  // namespace

TEST(Projection, HalfExtentsByScreenShape)
{
    // The extents are half sizes at distance 1. At 90 degrees tan(45) is 1: 1280x720 gets a half
    // height of 0.75 and a half width of 0.75 * 1280 / 720 = 1.3333, while 600x800 keeps a half
    // width of 1 and gets 800 / 600 = 1.3333 in height. At 60 degrees tan(30) = 0.57735 is the
    // half width, and 0.75 of it is 0.43301. The last case uses tan(55) = 1.42815.
    struct Case {
        float w, h, fov, hw, hh;
    } cases[] = {
        {1280, 720, 90, 4.0f / 3.0f, 0.75f},                  // 16:9: the height of a 4:3 view
        {800, 600, 90, 1.0f, 0.75f},                          // 4:3: the field of view across
        {600, 800, 90, 1.0f, 4.0f / 3.0f},                    // taller than wide
        {1024, 768, 60, 0.57735027f, 0.4330127f},
        {2560, 1080, 110, 0.75f * 1.4281480f * 2560 / 1080, 0.75f * 1.4281480f},
    };
    for (const Case& c : cases) {
        float hw = 0, hh = 0;
        render_view_extent(c.w, c.h, c.fov, &hw, &hh);
        EXPECT_NEAR(hw, c.hw, 1e-4f) << c.w << "x" << c.h;
        EXPECT_NEAR(hh, c.hh, 1e-4f) << c.w << "x" << c.h;
    }
}

TEST(Projection, FrustumMatchesTheExtents)
{
    TestGlContext gl(64);
    // The matrices are read back from GL, so a machine that cannot create a context skips the test
    // instead of failing it.
    if (!gl.ok()) GTEST_SKIP() << gl.error();
    render_set_projection(1280, 720, 90);
    EXPECT_NEAR(g_view_half_w, 4.0f / 3.0f, 1e-5f);
    EXPECT_NEAR(g_view_half_h, 0.75f, 1e-5f);
    float p[16], mv[16];
    glGetFloatv(GL_PROJECTION_MATRIX, p);
    glGetFloatv(GL_MODELVIEW_MATRIX, mv);
    // Indices 0, 5, 10 and 15 are the diagonal, so this asks for an identity modelview. The points
    // below are given in eye space and go through the projection matrix alone.
    for (int i = 0; i < 16; i++) EXPECT_EQ(mv[i], i % 5 == 0 ? 1.0f : 0.0f);
    // Column-major: clip = P (x, y, z, 1).
    auto ndc = [&](float x, float y, float z, float out[3]) {
        float c[4];
        for (int r = 0; r < 4; r++) c[r] = p[r] * x + p[4 + r] * y + p[8 + r] * z + p[12 + r];
        for (int r = 0; r < 3; r++) out[r] = c[r] / c[3];
    };
    float e[3];
    // The extents grow in proportion to distance, so at 7 ahead the corner lies 9.333 across and
    // 5.25 up. After the divide by w both must come out as 1, the edge of the view.
    ndc(4.0f / 3.0f * 7.0f, 0.75f * 7.0f, -7.0f, e);  // the top right corner of the view, 7 ahead
    EXPECT_NEAR(e[0], 1.0f, 1e-4f);
    EXPECT_NEAR(e[1], 1.0f, 1e-4f);
    // A depth of -1 is the near plane, which therefore lies 0.25 ahead of the eye.
    ndc(0, 0, -0.25f, e);
    EXPECT_NEAR(e[2], -1.0f, 1e-4f);
    // Depth is nearly flat this far out: even an infinite far plane would give 1 - 0.5 / 5000 =
    // 0.9999, hence the wider tolerance.
    ndc(0, 0, -5000.0f, e);
    EXPECT_NEAR(e[2], 1.0f, 1e-3f);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 1280);
    EXPECT_EQ(vp[3], 720);
    render_set_projection(0, 720, 90);  // a minimised window keeps the last projection
    EXPECT_NEAR(g_view_half_w, 4.0f / 3.0f, 1e-5f);
}

TEST(Keyframes, InterpolateBetweenAndHoldOutside)
{
    Keyframes k;
    k.add(0.0f, 0.0f, 0.0f, 60.0f, 0);
    k.add(100.0f, kPi / 2, 0.0f, 90.0f, 128);
    // Between ticks 0 and 128 the fraction is tick / 128. Tick 32 is a quarter of the way: 60 + 30
    // * 0.25 = 67.5 degrees and x = 25. Ticks before the first or after the last keyframe take
    // that keyframe unchanged rather than extrapolating.
    struct Case {
        int tick;
        float fov, x, yaw;
    } cases[] = {{64, 75.0f, 50.0f, kPi / 4}, {-50, 60.0f, 0.0f, 0.0f}, {0, 60.0f, 0.0f, 0.0f},
                 {32, 67.5f, 25.0f, -1.0f}, {128, 90.0f, 100.0f, kPi / 2}, {4000, 90.0f, 100.0f, kPi / 2}};
    for (const Case& c : cases) {
        CameraView v;
        ASSERT_EQ(camera_keyframe_view(c.tick, &v), 1);
        EXPECT_NEAR(v.fov, c.fov, 1e-4f) << c.tick;
        EXPECT_NEAR(v.pos[0], c.x, 1e-3f) << c.tick;
        EXPECT_NEAR(v.pos[2], -c.x, 1e-3f) << c.tick;
        // A negative yaw marks a case whose orientation is not compared. Half way between two
        // quaternions is the same turn for a normalised linear blend and a spherical one, but at a
        // quarter the two differ slightly.
        if (c.yaw < 0) continue;
        // The same orientation as the free camera at that yaw.
        float m[9];
        camera_matrix_from_angles(m, 0.0f, c.yaw);
        expect_matrix_near(v.matrix, m, 1e-4f, "keyframe");
    }
}

TEST(Keyframes, QuaternionsTakeTheShortWayRound)
{
    Keyframes k;
    k.add(0.0f, 3.0f, 0.2f, 70.0f, 0);
    k.add(0.0f, -3.0f, 0.2f, 70.0f, 100);  // 0.28 rad apart across +-pi
    CameraView v;
    ASSERT_EQ(camera_keyframe_view(50, &v), 1);
    float m[9];
    // The yaws 3 and -3 are 2 pi - 6 = 0.283 apart the short way, with pi in the middle. Averaging
    // the angles as plain numbers would give 0, facing the opposite way.
    camera_matrix_from_angles(m, 0.2f, kPi);
    expect_matrix_near(v.matrix, m, 2e-3f, "half way across pi");
    // Negating one stored quaternion describes the same turns.
    for (float& q : g_keyframes.items[1].q) q = -q;
    CameraView w;
    // The blend has to choose the sign that brings the two quaternions closest. Without that
    // choice, one of the two stored forms would swing the long way and be at yaw 0 here instead of
    // pi.
    camera_keyframe_view(50, &w);
    expect_matrix_near(w.matrix, v.matrix, 1e-5f, "negated quaternion");
}

TEST(Keyframes, MatchTheFreeCameraAndSortByTime)
{
    Keyframes k;
    // Each pair is pitch, then yaw, the reverse of the order in which add takes them. The values
    // include a pitch of 1.5, close to straight up or down, and yaws near both ends of the -pi..pi
    // range.
    const float angles[][2] = {{0.3f, -2.0f}, {-1.2f, 0.7f}, {1.5f, 3.1f}, {0.0f, -3.1f}};
    for (const auto& a : angles) {
        dyn_free(g_keyframes);
        k.add(1.0f, a[1], a[0], 80.0f, 10);
        CameraView v;
        camera_keyframe_view(10, &v);
        float m[9];
        camera_matrix_from_angles(m, a[0], a[1]);
        expect_matrix_near(v.matrix, m, 1e-5f, "keyframe of the free camera");
    }
    dyn_free(g_keyframes);
    // Added at ticks 20, 5, 20, 10, the keyframes must be stored as 5, 10, 20, 20. The x values 1
    // to 4 record the order of adding, so the expected order 2, 4, 1, 3 also shows that equal
    // ticks keep theirs.
    k.add(1.0f, 0, 0, 50.0f, 20);
    k.add(2.0f, 0, 0, 50.0f, 5);
    k.add(3.0f, 0, 0, 50.0f, 20);  // after the one of equal time
    k.add(4.0f, 0, 0, 50.0f, 10);
    ASSERT_EQ(g_keyframes.count, 4u);
    const float order[] = {2.0f, 4.0f, 1.0f, 3.0f};
    for (int i = 0; i < 4; i++) EXPECT_EQ(g_keyframes.items[i].pos[0], order[i]);
    CameraView none;
    dyn_free(g_keyframes);
    // With no keyframes the call returns 0, so a caller must check the result before using the
    // view.
    EXPECT_EQ(camera_keyframe_view(3, &none), 0);
}

TEST(OrbitCamera, LocalRiderBehindHeadingOrTravel)
{
    Ode o;
    g_terrain = &g_terrain_storage;  // no terrain loaded: no ground clearance
    // At speeds 0 and 10 the camera stays behind the heading, and at 30 and 60 it moves behind the
    // direction of travel, so the switch lies somewhere between 10 and 30. The rigid setting keeps
    // it behind the heading even at 60.
    struct Case {
        int rigid;
        float speed;
        bool behind_travel;
    } cases[] = {{0, 0.0f, false}, {0, 10.0f, false}, {0, 30.0f, true}, {0, 60.0f, true}, {1, 60.0f, false}};
    for (const Case& c : cases) {
        g_cfg_rigid_camera.index = c.rigid;
        o.pose(100.0f, 3.0f, 200.0f, 0.0f);  // heading -z
        o.velocity(c.speed, 0.0f, 0.0f);     // travelling +x
        CameraView v;
        camera_orbit_view(o.body, 1, &v);
        // The body is not rotated here, so the orbit centre's offset can be added straight to its
        // position.
        float centre[3] = {100.0f + g_orbit.centre[0], 3.0f + g_orbit.centre[1], 200.0f + g_orbit.centre[2]};
        float dx = v.pos[0] - centre[0], dz = v.pos[2] - centre[2];
        // The distance 10 and the rise 5 checked here come from g_orbit as it stands on entry,
        // since this test does not set it.
        EXPECT_NEAR(std::sqrt(dx * dx + dz * dz), 10.0f, 1e-3f);
        EXPECT_NEAR(v.pos[1], centre[1] + 5.0f, 1e-3f);
        // Behind a rider travelling along +x means 10 towards -x; behind one heading along -z
        // means 10 towards +z.
        if (c.behind_travel) {
            EXPECT_NEAR(dx, -10.0f, 1e-3f) << c.speed;
        } else {
            EXPECT_NEAR(dz, 10.0f, 1e-3f) << c.speed;
        }
        // It looks at the centre.
        float d[3];
        view_dir(v.matrix, d);
        float to[3] = {centre[0] - v.pos[0], centre[1] - v.pos[1], centre[2] - v.pos[2]};
        float l = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(d[i], to[i] / l, 1e-4f);
        // Element 4 is the y part of the up axis. With the camera 10 back and 5 up, d[1] is -5 /
        // 11.18 = -0.447, so up must have y = 0.894; a rolled camera would have less.
        EXPECT_NEAR(v.matrix[4], std::sqrt(1 - d[1] * d[1]), 1e-4f);  // no roll: up is as high as it goes
    }
    g_cfg_rigid_camera.index = 0;
}

TEST(OrbitCamera, ClearsTheGroundAndKeepsItsDirectionWhenThereIsNone)
{
    Ode o;
    Terrain* t = &g_terrain_storage;
    terrain_reset(t);
    const int side = 65;
    // Samples are stored row by row along z. The terrain only borrows this buffer, so the vector
    // has to outlive its use.
    std::vector<float> heights(side * side);
    for (int z = 0; z < side; z++)
        for (int x = 0; x < side; x++) heights[z * side + x] = x > 30 ? 40.0f : 0.0f;  // a cliff
    t->heights = heights.data();
    t->side = side;
    t->cell = 4.0f;
    g_terrain = t;
    g_orbit.angle = kPi / 2;  // from +x
    g_orbit.distance = 10.0f;
    g_orbit.height = 2.0f;
    o.pose(150.0f, 1.0f, 100.0f);
    CameraView v;
    camera_orbit_view(o.body, 0, &v);
    EXPECT_NEAR(v.pos[0], 150.0f + 10.0f, 1e-3f);
    // Over the cliff top: 5 above the smoothed ground, far above centre + height.
    EXPECT_NEAR(v.pos[1], terrain_height_smoothed(t, v.pos[0], v.pos[2], 10.0f) + 5.0f, 1e-3f);
    EXPECT_GT(v.pos[1], 30.0f);
    // Back on the flat, 5 above the ground is lower than the centre plus the orbit height, so the
    // ground clearance no longer decides the height.
    o.pose(50.0f, 1.0f, 100.0f);
    camera_orbit_view(o.body, 0, &v);
    EXPECT_NEAR(v.pos[1], 1.0f + g_orbit.centre[1] + 2.0f, 1e-3f);

    // The local rider on a frame standing on its tail, at rest: no heading, no travel.
    o.pose(50.0f, 1.0f, 100.0f, 0.0f, kPi / 2);
    o.velocity(0, 0, 0);
    camera_orbit_view(o.body, 1, &v);
    float centre[3];
    dVector3 c;
    // The body is pitched now, so the centre offset has to be turned with it; adding it to the
    // position as before would give the wrong point.
    dBodyGetRelPointPos(o.body, g_orbit.centre[0], g_orbit.centre[1], g_orbit.centre[2], c);
    centre[0] = static_cast<float>(c[0]), centre[2] = static_cast<float>(c[2]);
    // The heading points straight up, so its horizontal part has no length, and dividing by that
    // length would fill the matrix with NaN.
    for (float m : v.matrix) EXPECT_TRUE(std::isfinite(m));
    EXPECT_NEAR(v.pos[0] - centre[0], 10.0f, 1e-3f);  // where the last view put it: from +x
    EXPECT_NEAR(v.pos[2] - centre[2], 0.0f, 1e-3f);
    // The samples belong to the vector, so the terrain drops the pointer before the reset and
    // before the vector is destroyed.
    t->heights = nullptr;
    terrain_reset(t);
}

TEST(OrbitCamera, ControlsTurnZoomAndRise)
{
    g_orbit = {0.0f, 10.0f, 5.0f, {0.0f, 2.52f, 0.52f}};
    CameraControls hold{1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    for (int i = 0; i < 2000; i++) camera_orbit_control(hold, 1.0f / 128);
    EXPECT_FLOAT_EQ(g_orbit.distance, 0.25f);  // in to 0.25 and no closer
    // 2000 steps of 1/128 s are 15.625 s, and the orbit rises by 1 a second, to 20.625.
    EXPECT_NEAR(g_orbit.height, 5.0f + 2000.0f / 128, 1e-3f);
    // 2000 steps of 2 pi / 1024, wrapped into -pi..pi.
    EXPECT_NEAR(g_orbit.angle, std::remainder(2000 * 2 * kPi / 1024, 2 * kPi), 1e-3f);
    CameraControls out{0.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    for (int i = 0; i < 64; i++) camera_orbit_control(out, 1.0f / 128);
    // 64 steps are half a second, in which the distance grows by 1, so zooming out runs at 2 a
    // second from the 0.25 limit.
    EXPECT_NEAR(g_orbit.distance, 1.25f, 1e-5f);
    g_orbit = {0.0f, 10.0f, 5.0f, {0.0f, 2.52f, 0.52f}};
}

TEST(RiderView, EyeOnTheBodyPitchedDownAndListenerMoving)
{
    Ode o;
    o.pose(5.0f, 4.0f, 6.0f);
    o.velocity(1.0f, 2.0f, 3.0f);
    g_cfg_first_person_height.value = 0.0;
    g_cfg_first_person_angle.value = 40.0;
    CameraView v;
    camera_follow_view(o.body, 7, &v);
    // At height setting 0 the eye sits 0.5 above the body and 0.4 ahead of it, towards -z.
    EXPECT_NEAR(v.pos[0], 5.0f, 1e-5f);
    EXPECT_NEAR(v.pos[1], 4.5f, 1e-5f);
    EXPECT_NEAR(v.pos[2], 5.6f, 1e-5f);
    EXPECT_EQ(v.slot, 7);
    float d[3];
    view_dir(v.matrix, d);
    float a = 40.0f * kPi / 180.0f;
    EXPECT_NEAR(d[0], 0.0f, 1e-5f);
    EXPECT_NEAR(d[1], -std::sin(a), 1e-5f);  // facing -z, looking down by the angle
    EXPECT_NEAR(d[2], -std::cos(a), 1e-5f);
    g_cfg_first_person_height.value = 1.0;
    camera_follow_view(o.body, 7, &v);
    EXPECT_NEAR(v.pos[1], 4.0f + 1.0583830f, 1e-5f);
    // Unlike camera_follow_view, which fills the view it is handed, this call updates the global
    // camera and gives the listener the body's velocity.
    camera_follow(o.body, 7);
    EXPECT_FLOAT_EQ(g_listener_vel[2], 3.0f);
    EXPECT_FLOAT_EQ(g_camera_pos[2], v.pos[2]);
    g_cfg_first_person_height.value = 0.0;
    g_cfg_first_person_angle.value = 0.0;
}

TEST(FreeCamera, TurnsWithLimitedAccelerationAndFlies)
{
    g_terrain = &g_terrain_storage;
    g_freecam_pos[0] = g_freecam_pos[1] = g_freecam_pos[2] = 0.0f;
    g_freecam_yaw = g_freecam_pitch = g_freecam_yaw_rate = g_freecam_pitch_rate = g_freecam_speed = 0.0f;
    const float dt = 1.0f / 128;
    CameraControls steer{1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    camera_freecam_control(steer, nullptr, 0, dt);
    EXPECT_NEAR(g_freecam_yaw_rate, kPi * dt, 1e-6f);  // pi rad/s^2
    for (int i = 0; i < 256; i++) camera_freecam_control(steer, nullptr, 0, dt);
    // At pi rad/s^2 the limit of 3 pi / 8 is reached after 0.375 s, or 48 steps, well inside the
    // 256.
    EXPECT_NEAR(g_freecam_yaw_rate, 3 * kPi / 8, 1e-5f);  // and no further
    CameraControls gas{0.0f, 1.0f, 0.0f, 0.0f, 0.0f};
    g_freecam_yaw = g_freecam_yaw_rate = 0.0f;
    for (int i = 0; i < 256; i++) camera_freecam_control(gas, nullptr, 0, dt);
    EXPECT_NEAR(g_freecam_speed, 40.0f, 1e-2f);  // +80 - 60 a second
    // A net gain of 20 a second for 2 s covers about 0.5 * 20 * 4 = 40; the tolerance allows for
    // summing in steps.
    EXPECT_NEAR(g_freecam_pos[2], 40.0f, 0.5f);   // yaw 0 flies along +z
    EXPECT_NEAR(g_freecam_pos[0], 0.0f, 1e-3f);
    for (int i = 0; i < 128 * 10; i++) camera_freecam_control(gas, nullptr, 0, dt);
    EXPECT_LE(g_freecam_speed, 100.0f);
    CameraControls none{};
    // Even from 100, losing 60 a second takes 1.67 s, so 2 s is enough to stop.
    for (int i = 0; i < 128 * 2; i++) camera_freecam_control(none, nullptr, 0, dt);
    EXPECT_EQ(g_freecam_speed, 0.0f);  // decays to rest without crossing zero
}

TEST(FreeCamera, FollowsAWatchedBike)
{
    Ode o;
    g_terrain = &g_terrain_storage;
    g_freecam_pos[0] = g_freecam_pos[1] = g_freecam_pos[2] = 0.0f;
    g_freecam_yaw = g_freecam_pitch = g_freecam_yaw_rate = g_freecam_pitch_rate = g_freecam_speed = 0.0f;
    o.pose(30.0f, 10.0f, -40.0f);
    o.velocity(0, 0, 0);
    CameraControls dab{0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 128 * 8; i++) camera_freecam_control(dab, o.body, 0, 1.0f / 128);
    // The target is 30 across and 40 back, a yaw of 2.498, and 50 away on the level with 10 of
    // height, a pitch of 0.197. The camera has no speed, so these angles stay fixed while it
    // turns.
    EXPECT_NEAR(g_freecam_yaw, std::atan2(30.0f, -40.0f), 0.02f);
    EXPECT_NEAR(g_freecam_pitch, std::atan2(10.0f, 50.0f), 0.02f);
}
