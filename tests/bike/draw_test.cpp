// Bike and rider drawing: the two-bone reach of a limb, the torso tilt near the
// handlebar, the drawn rider's hands on the grips and feet where the feet are, the
// helmet's look ahead, which parts each drawing mode draws, and that drawing leaves the
// simulation's bodies exactly as the physics left them.
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/crash.h"
#include "bike/draw.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "core/model.h"
#include "bike_fixture.h"
#include "test_terrain.h"

namespace {

using V = std::array<float, 3>;

V sub(const V& a, const V& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
float dot(const V& a, const V& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float len(const V& a) { return std::sqrt(dot(a, a)); }
V cross(const V& a, const V& b) { return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}; }
V scale(const V& a, float k) { return {a[0] * k, a[1] * k, a[2] * k}; }
V at(const float* p) { return {p[0], p[1], p[2]}; }
bool finite(const V& a) { return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]); }

// The three axes (x, y, z images) are unit, square to each other and right-handed.
void expect_frame(const V& x, const V& y, const V& z, const char* what)
{
    SCOPED_TRACE(what);
    ASSERT_TRUE(finite(x) && finite(y) && finite(z));
    EXPECT_NEAR(len(x), 1.0f, 1e-4f);
    EXPECT_NEAR(len(y), 1.0f, 1e-4f);
    EXPECT_NEAR(len(z), 1.0f, 1e-4f);
    EXPECT_NEAR(dot(x, y), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(y, z), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(z, x), 0.0f, 1e-4f);
    EXPECT_NEAR(dot(cross(x, y), z), 1.0f, 1e-4f);
}

// Columns of a row-major rotation.
V column(const float m[9], int k) { return {m[k], m[3 + k], m[6 + k]}; }

}  // namespace

TEST(TwoBone, MiddleJointOfALimb)
{
    struct Case {
        const char* name;
        V root, target, pole;
        float a, b;
    };
    const Case cases[] = {
        {"reachable", {0, 0, 0}, {0, -2, 0.5f}, {0, -1, -3}, 1.3f, 1.7f},
        {"reachable, off the axes", {1, 2, 3}, {2.2f, 0.9f, 3.4f}, {1.5f, 1.0f, 1.0f}, 0.9f, 1.15f},
        {"beyond reach", {0, 0, 0}, {0, -5, 0}, {0, -1, -1}, 1.3f, 1.7f},
        {"nearer than the segments' difference", {0, 0, 0}, {0, -0.2f, 0}, {0, 0, -1}, 1.3f, 1.7f},
        {"target on the root", {1, 2, 3}, {1, 2, 3}, {1, 2, 0}, 1.3f, 1.7f},
        {"equal segments, target on the root", {0, 0, 0}, {0, 0, 0}, {0, 0, -1}, 1.0f, 1.0f},
        {"pole on the limb's line", {0, 0, 0}, {0, -2, 0}, {0, -4, 0}, 1.3f, 1.7f},
        {"pole on the root", {0, 0, 0}, {0, -2, 0}, {0, 0, 0}, 1.3f, 1.7f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float out[3];
        ik_two_bone(c.root.data(), c.a, c.target.data(), c.b, c.pole.data(), out);
        V j = at(out);
        ASSERT_TRUE(finite(j));
        // The upper segment keeps its length whatever the target.
        EXPECT_NEAR(len(sub(j, c.root)), c.a, 1e-4f);
        float d = len(sub(c.target, c.root));
        if (d < 1e-6f) continue;
        // The limb's end lies toward the target, as far as the limb folds or reaches:
        // never straight (95% of the full length at most), never folded past |a - b|.
        V u = scale(sub(c.target, c.root), 1.0f / d);
        float reach = std::fmin(std::fmax(d, std::fabs(c.a - c.b)), 0.95f * (c.a + c.b));
        V end = {c.root[0] + u[0] * reach, c.root[1] + u[1] * reach, c.root[2] + u[2] * reach};
        EXPECT_NEAR(len(sub(j, end)), c.b, 1e-3f);
        if (d > 0.95f * (c.a + c.b)) {
            EXPECT_GT(len(sub(j, c.target)), c.b + 0.1f) << "falls short of the target";
        }
        // The joint bends toward the pole, where the pole says anything.
        V p = sub(c.pole, c.root);
        V across = sub(p, scale(u, dot(p, u)));
        if (len(across) > 1e-3f) {
            EXPECT_GE(dot(sub(j, c.root), across), -1e-4f) << "never bent away from it";
        }
    }
}

class BikeDraw : public ::testing::Test {
protected:
    BikeWorld world;
    TestTerrain ground{4, 2.0f, [](float, float) { return 0.0f; }};
    Bike* b = nullptr;

    void SetUp() override
    {
        g_terrain = ground.get();
        b = bike_create("crf450(2011)", 0, "7", nullptr, nullptr, nullptr, nullptr);
        bike_translate(b, 16, 0, 16);
    }
    void TearDown() override
    {
        bike_destroy(b);
        g_terrain = &g_terrain_storage;
    }

    V world_point(dBodyID body, const float local[3])
    {
        float w[3];
        body_point_to_world(body, local, w);
        return at(w);
    }
    V frame_local(const V& p)
    {
        dVector3 l;
        dBodyGetPosRelPoint(b->body[BODY_FRAME], p[0], p[1], p[2], l);
        return {static_cast<float>(l[0]), static_cast<float>(l[1]), static_cast<float>(l[2])};
    }
    V pose_point(const RiderPose& p, const float l[3])
    {
        const float* r = p.rot;
        return {r[0] * l[0] + r[1] * l[1] + r[2] * l[2] + p.pos[0], r[3] * l[0] + r[4] * l[1] + r[5] * l[2] + p.pos[1],
                r[6] * l[0] + r[7] * l[1] + r[8] * l[2] + p.pos[2]};
    }
    // The shoulders' and the grips' centres.
    V shoulder_centre(const RiderPose& p)
    {
        const float l[3] = {0, b->info.shoulder[0][1], b->info.shoulder[0][2]};
        return pose_point(p, l);
    }
    V grip_centre()
    {
        const float l[3] = {0, b->info.grip[0][1], b->info.grip[0][2]};
        return world_point(b->body[BODY_FORK_UPPER], l);
    }
    // Moves the pose so the shoulders' centre lies d from the grips' centre.
    void shoulders_at(RiderPose* p, float d)
    {
        V s = shoulder_centre(*p), g = grip_centre();
        V dir = scale(sub(s, g), 1.0f / len(sub(s, g)));
        for (int k = 0; k < 3; k++) p->pos[k] += g[k] + dir[k] * d - s[k];
    }
    // Where the rider model's vertices end up with the bones of this pose: the rest
    // vertex farthest along the rest axis `axis` (sign s) and its skinned position.
    V skinned_extreme(const RiderPose& pose, int axis, float s)
    {
        float pos[27], rot[81];
        rider_draw_arms(b, &pose, pos, rot);
        rider_draw_legs(b, &pose, pos, rot);
        rider_torso_bone(b, &pose, pos + 24, rot + 72);
        Model* m = b->body_model;
        mesh_skin(m, b->info.skeleton->value, pos, rot, 9);
        const float* rest = m->positions + 3 * m->vertex_count;
        int best = 0;
        for (int i = 1; i < m->vertex_count; i++)
            if (s * rest[3 * i + axis] > s * rest[3 * best + axis]) best = i;
        return at(m->positions + 3 * best);
    }
};

TEST_F(BikeDraw, TorsoTiltsBackNearTheHandlebar)
{
    const float distances[] = {2.0f, 1.25f, 1.0f, 0.75f, 0.25f, 0.1f};
    for (float d : distances) {
        SCOPED_TRACE(d);
        RiderPose pose;
        rider_pose_get(b, &pose);
        shoulders_at(&pose, d);
        const RiderPose before = pose;
        int tilted = rider_torso_tilt(b, &pose);
        float w = std::fmin(std::fmax(1.25f - d, 0.0f), 1.0f);
        if (w == 0.0f) {
            EXPECT_EQ(tilted, 0);
            EXPECT_EQ(std::memcmp(&pose, &before, sizeof pose), 0) << "no tilt leaves the pose alone";
            continue;
        }
        EXPECT_EQ(tilted, 1);
        V x0 = column(before.rot, 0), y0 = column(before.rot, 1), z0 = column(before.rot, 2);
        V x = column(pose.rot, 0), y = column(pose.rot, 1), z = column(pose.rot, 2);
        expect_frame(x, y, z, "tilted axes");
        // A turn about the rider's own x axis, backward (toward +z) by atan(0.375 w).
        EXPECT_NEAR(len(sub(x, x0)), 0.0f, 1e-5f);
        EXPECT_NEAR(std::atan2(dot(y, z0), dot(y, y0)), std::atan(0.375f * w), 1e-4f);
        // The left hip stays where it was; the shoulders come off the bars.
        V h0 = pose_point(before, b->info.hip[0]), h1 = pose_point(pose, b->info.hip[0]);
        EXPECT_NEAR(len(sub(h0, h1)), 0.0f, 1e-4f);
        EXPECT_GT(len(sub(shoulder_centre(pose), grip_centre())), d);
    }
}

TEST_F(BikeDraw, DrawingLeavesTheBodiesAsThePhysicsLeftThem)
{
    // Shoulders on the bars, so the tilt applies, and every body moving.
    RiderPose pose;
    rider_pose_get(b, &pose);
    shoulders_at(&pose, 0.3f);
    dBodySetPosition(b->body[BODY_RIDER], pose.pos[0], pose.pos[1], pose.pos[2]);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dBodySetLinearVel(b->body[i], 20 + i, 0.5, -30);
        dBodySetAngularVel(b->body[i], 0.1 * i, 2, -1);
    }
    RiderPose check;
    rider_pose_get(b, &check);
    ASSERT_EQ(rider_torso_tilt(b, &check), 1);

    struct Snapshot {
        dReal v[BIKE_BODY_COUNT][16];
    };
    auto snap = [&] {
        Snapshot s{};
        for (int i = 0; i < BIKE_BODY_COUNT; i++) {
            dBodyID body = b->body[i];
            std::memcpy(s.v[i], dBodyGetPosition(body), 3 * sizeof(dReal));
            std::memcpy(s.v[i] + 3, dBodyGetQuaternion(body), 4 * sizeof(dReal));
            std::memcpy(s.v[i] + 7, dBodyGetLinearVel(body), 3 * sizeof(dReal));
            std::memcpy(s.v[i] + 10, dBodyGetAngularVel(body), 3 * sizeof(dReal));
        }
        return s;
    };
    const Snapshot before = snap();
    const float eye[3] = {30, 5, 30};
    for (int crash : {0, 300})
        for (int mode : {BIKE_DRAW_FULL, BIKE_DRAW_NO_RIDER, BIKE_DRAW_FIRST_PERSON}) {
            b->crash_timer = crash;
            bike_draw(b, mode, eye);
            Snapshot after = snap();
            EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0) << "mode " << mode << " crash " << crash;
        }
}

TEST_F(BikeDraw, HandsOnTheGripsElbowsDownBackAndOut)
{
    RiderPose pose;
    rider_pose_get(b, &pose);
    rider_torso_tilt(b, &pose);
    float pos[27], rot[81];
    rider_draw_arms(b, &pose, pos, rot);
    const BikeInfo& in = b->info;
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s ? "right" : "left");
        V shoulder = at(pos + 3 * (2 + s)), elbow = at(pos + 3 * s);
        V grip = world_point(b->body[BODY_FORK_UPPER], in.grip[s]);
        ASSERT_LT(len(sub(grip, shoulder)), 0.95f * (in.upper_arm_length + in.forearm_length)) << "within reach";
        EXPECT_NEAR(len(sub(elbow, shoulder)), in.upper_arm_length, 1e-3f);
        EXPECT_NEAR(len(sub(grip, elbow)), in.forearm_length, 1e-3f);
        // In the bike's frame (facing -z, +x to the rider's right): below the shoulder,
        // behind the middle of the shoulder-grip line and outside it.
        V e = frame_local(elbow), mid = frame_local(scale(V{shoulder[0] + grip[0], shoulder[1] + grip[1], shoulder[2] + grip[2]}, 0.5f));
        EXPECT_LT(e[1], frame_local(shoulder)[1]);
        EXPECT_GT(e[2], mid[2]);
        EXPECT_GT(std::fabs(e[0]), std::fabs(mid[0]));
    }
    for (int i = 0; i < 4; i++) expect_frame(at(rot + 9 * i), at(rot + 9 * i + 3), at(rot + 9 * i + 6), "arm bone");
    // The skinned model's hands (the rest pose's outermost vertices) hold the grips.
    for (int s = 0; s < 2; s++) {
        V hand = skinned_extreme(pose, 0, s ? 1.0f : -1.0f);
        V grip = world_point(b->body[BODY_FORK_UPPER], in.grip[s]);
        EXPECT_LT(len(sub(hand, grip)), 0.3f) << (s ? "right" : "left");
    }
}

TEST_F(BikeDraw, FeetOnThePegsKneesForwardAndOut)
{
    b->foot_down = 0.0f;
    RiderPose pose;
    rider_pose_get(b, &pose);
    rider_torso_tilt(b, &pose);
    float pos[27], rot[81];
    rider_draw_legs(b, &pose, pos, rot);
    rider_torso_bone(b, &pose, pos + 24, rot + 72);
    const BikeInfo& in = b->info;
    for (int s = 0; s < 2; s++) {
        SCOPED_TRACE(s ? "right" : "left");
        V hip = at(pos + 3 * (6 + s)), knee = at(pos + 3 * (4 + s));
        V peg = world_point(b->body[BODY_FRAME], in.peg[s]);
        ASSERT_LT(len(sub(peg, hip)), 0.95f * (in.thigh_length + in.shin_length));
        EXPECT_NEAR(len(sub(knee, hip)), in.thigh_length, 1e-3f);
        EXPECT_NEAR(len(sub(peg, knee)), in.shin_length, 1e-3f) << "the foot on its peg";
        V k = frame_local(knee), mid = frame_local(scale(V{hip[0] + peg[0], hip[1] + peg[1], hip[2] + peg[2]}, 0.5f));
        EXPECT_LT(k[2], mid[2]) << "the knee forward";
        EXPECT_GT(std::fabs(k[0]), std::fabs(mid[0]) - 1e-3f) << "and not inward";
    }
    for (int i = 4; i < 9; i++) expect_frame(at(rot + 9 * i), at(rot + 9 * i + 3), at(rot + 9 * i + 6), "leg or torso bone");
    // The torso runs from the pelvis up toward the shoulders.
    V up = at(rot + 72 + 3), spine = sub(shoulder_centre(pose), at(pos + 24));
    EXPECT_NEAR(dot(up, spine) / len(spine), 1.0f, 1e-4f);
    // The skinned model's soles (the rest pose's lowest vertices) stand on the pegs.
    V sole = skinned_extreme(pose, 1, -1.0f);
    V pegs[2] = {world_point(b->body[BODY_FRAME], in.peg[0]), world_point(b->body[BODY_FRAME], in.peg[1])};
    EXPECT_LT(std::fmin(len(sub(sole, pegs[0])), len(sub(sole, pegs[1]))), 0.45f);
}

TEST_F(BikeDraw, HeadLooksAheadAndDown)
{
    struct Case {
        const char* name;
        V velocity;  // rider frame: +x right, +y up, -z forward
        float pitch;  // the rider turned nose-up about x, radians
    };
    const Case cases[] = {
        {"at rest", {0, 0, 0}, 0},
        {"40 ft/s ahead", {0, 0, -40}, 0},
        {"40 ft/s ahead, drifting right", {15, 0, -40}, 0},
        {"rolling back", {0, 0, 10}, 0},
        {"falling straight down", {0, -30, 0}, 0},
        {"rider standing on end, still", {0, 0, 0}, 1.5707964f},
        {"rider standing on end, climbing", {0, 0, -30}, 1.5707964f},
        {"rider upside down", {0, 0, -20}, 3.1415927f},
    };
    float rest_tip = 0.0f, fast_tip = 0.0f;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RiderPose pose{};
        const float ca = std::cos(c.pitch), sa = std::sin(c.pitch);
        const float r[9] = {1, 0, 0, 0, ca, -sa, 0, sa, ca};
        std::memcpy(pose.rot, r, sizeof r);
        V X = column(r, 0), Y = column(r, 1), Z = column(r, 2);
        for (int k = 0; k < 3; k++) pose.vel[k] = c.velocity[0] * X[k] + c.velocity[1] * Y[k] + c.velocity[2] * Z[k];
        pose.pos[0] = 16, pose.pos[1] = 4, pose.pos[2] = 16;
        float m[9], q[3];
        rider_head_pose(b, &pose, m, q);
        V hx = column(m, 0), hy = column(m, 1), hz = column(m, 2);
        expect_frame(hx, hy, hz, "head axes");
        EXPECT_NEAR(len(sub(at(q), pose_point(pose, b->info.neck))), 0.0f, 1e-4f) << "at the neck";
        if (c.pitch != 0.0f) continue;
        V face = scale(hz, -1.0f);
        EXPECT_GT(-dot(face, Z), 0.5f) << "faces the way the bike points";
        EXPECT_LT(face[1], 0.0f) << "looks down ahead";
        if (c.velocity[0] > 0) {
            EXPECT_GT(dot(face, X), 0.02f) << "turns toward the drift";
        }
        if (std::strcmp(c.name, "at rest") == 0) rest_tip = -face[1];
        if (std::strcmp(c.name, "40 ft/s ahead") == 0) fast_tip = -face[1];
    }
    EXPECT_LT(fast_tip, rest_tip) << "looks less far down at speed";
}

TEST_F(BikeDraw, EachModeDrawsItsParts)
{
    // Full models only: the level of detail would change the counts with the distance.
    const float lod_scale = g_lod_scale;
    g_lod_scale = 0.0f;
    auto opaque = [](const Model* m) {
        int n = 0;
        for (const Mesh* s = m; s && s->shininess != MESH_ENVIRONMENT; s = s->next) n += s->triangle_count;
        return m ? n : 0;
    };
    auto env = [](const Model* m) {
        int n = 0;
        for (const Mesh* s = m; s; s = s->next)
            if (s->shininess == MESH_ENVIRONMENT) n += s->triangle_count;
        return n;
    };
    ASSERT_NE(b->body_model, nullptr);
    ASSERT_NE(b->head_model, nullptr);
    ASSERT_NE(b->swingarm_model, nullptr);
    ASSERT_NE(b->rear_wheel_model, nullptr);
    Model* fp = b->body_fp_model;
    struct Case {
        int mode, crash;
        bool fp_model;
        // Expected parts: rear parts, body (0 none, 1 body, 2 first-person body), head.
        bool rear;
        int body;
        bool head;
    };
    const Case cases[] = {
        {BIKE_DRAW_FULL, 0, true, true, 1, true},
        {BIKE_DRAW_NO_RIDER, 0, true, false, 0, false},
        {BIKE_DRAW_FIRST_PERSON, 0, true, false, 2, false},
        {BIKE_DRAW_FIRST_PERSON, 0, false, false, 1, false},
        {BIKE_DRAW_NO_RIDER, 300, true, true, 0, false},
        {BIKE_DRAW_FIRST_PERSON, 300, true, true, 2, false},
        {BIKE_DRAW_FULL, 300, true, true, 1, true},
    };
    const float eye[3] = {20, 4, 20};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " crash " << c.crash << " fp " << c.fp_model);
        b->crash_timer = c.crash;
        b->body_fp_model = c.fp_model ? fp : nullptr;
        // Frame, fork upper and lower, front wheel and both plates always; the environment
        // pass leaves out the fork lower and the wheels too when the rear parts go.
        int expected = opaque(b->frame_model) + opaque(b->fork_upper_model) + opaque(b->fork_lower_model) +
                       opaque(b->front_wheel_model) + opaque(b->front_plate_model) + opaque(b->side_plates_model);
        expected += env(b->frame_model) + env(b->fork_upper_model) + env(b->front_plate_model) + env(b->side_plates_model);
        if (c.rear) {
            expected += opaque(b->swingarm_model) + opaque(b->rear_wheel_model);
            expected += env(b->fork_lower_model) + env(b->swingarm_model) + env(b->front_wheel_model) + env(b->rear_wheel_model);
        }
        Model* body = c.body == 2 && b->body_fp_model ? b->body_fp_model : b->body_model;
        if (c.body) expected += opaque(body) + env(body);
        if (c.head) expected += opaque(b->head_model) + env(b->head_model);
        if (c.head && b->rider_plate_model) expected += opaque(b->rider_plate_model) + env(b->rider_plate_model);
        g_stat_model_triangles = 0;
        bike_draw(b, c.mode, eye);
        EXPECT_EQ(g_stat_model_triangles, expected);
    }
    b->body_fp_model = fp;
    b->crash_timer = 0;
    g_lod_scale = lod_scale;
}
