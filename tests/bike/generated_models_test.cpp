// The bike, rider and trackside models the data builder ships, looked at as a player
// would: wheels with rims about three quarters of the tyre and knobs on the tread, the
// right side plate's number clear of the silencer, the rider sitting on the seat, hay-
// bale twine only on the sides, a start gate standing up before the drop and falling
// toward the riders, number plates lying on the bike rather than in the air. Each view
// is also saved under the build folder's "models" folder (bike_side.png,
// bike_quarter.png, wheel.png, haybale.png, startgate.png, banner.png).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "core/file.h"
#include "core/image.h"
#include "core/model.h"
#include "core/texture.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "temp_dir.h"

namespace {

constexpr int kSide = 512;
constexpr float kPi = 3.14159265358979f;

struct V3 {
    float x, y, z;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V3 unit(V3 a)
{
    float l = std::sqrt(dot(a, a));
    return l > 0 ? a * (1 / l) : a;
}
V3 v3(const float* p) { return {p[0], p[1], p[2]}; }

std::string build_dir()
{
    const char* b = std::getenv("DV_BUILD_DIR");
    return b && b[0] ? b : DV_BUILD_DIR;
}

// The built game data, a GL context and the place the pictures go. The context lives as
// long as the program: the model and texture caches keep what they loaded into it.
struct Models : ::testing::Test {
    static TestGlContext& context()
    {
        static TestGlContext* gl = new TestGlContext(kSide);
        return *gl;
    }
    TestGlContext& gl = context();
    TempDir home;
    std::string out;
    const BikeInfo& info = *g_bikeinfo_list[0];
    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        gl_probe();
        out = build_dir() + "/models/";
        std::filesystem::create_directories(out);
    }
    void TearDown() override { fs_reset(); }

    Model* model(const char* name)
    {
        Model* m = mdl_get(name);
        EXPECT_NE(m, nullptr) << name;
        return m;
    }
    void save(const std::string& name)
    {
        std::vector<unsigned char> px(static_cast<size_t>(kSide) * kSide * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        EXPECT_TRUE(img_write_png_rgb((out + name).c_str(), px.data(), kSide, kSide));
    }
};

// A camera looking from eye toward target, orthographic over half-height h (0 for a
// perspective of 40 degrees).
void view(V3 eye, V3 target, float h, float bg = 0.55f)
{
    glViewport(0, 0, kSide, kSide);
    glClearColor(bg, bg + 0.1f, bg + 0.25f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (h > 0) glOrtho(-h, h, -h, h, 0.1, 100.0);
    else glFrustum(-0.036, 0.036, -0.036, 0.036, 0.1, 100.0);
    glMatrixMode(GL_MODELVIEW);
    V3 back = unit(eye - target), right = unit(cross({0, 1, 0}, back)), up = cross(back, right);
    const float m[16] = {right.x, up.x, back.x, 0, right.y, up.y, back.y, 0, right.z, up.z, back.z, 0, 0, 0, 0, 1};
    glLoadMatrixf(m);
    glTranslatef(-eye.x, -eye.y, -eye.z);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float sun[4] = {0.5f, 0.8f, 0.4f, 0}, white[4] = {1, 1, 1, 1}, grey[4] = {0.45f, 0.45f, 0.45f, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
    glLightfv(GL_LIGHT0, GL_AMBIENT, grey);
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE, white);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
}

void draw_at(Model* m, unsigned tex, V3 at, const float rot[9] = nullptr)
{
    static const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    if (!rot) rot = identity;
    glBindTexture(GL_TEXTURE_2D, tex);
    const float gm[16] = {rot[0], rot[3], rot[6], 0, rot[1], rot[4], rot[7], 0, rot[2], rot[5], rot[8], 0, at.x, at.y, at.z, 1};
    glPushMatrix();
    glMultMatrixf(gm);
    const float eye[3] = {0, 0, 0}, pos[3] = {at.x, at.y, at.z};
    mdl_draw(m, eye, pos, rot);
    mdl_draw_env(m, eye, pos, rot);
    glPopMatrix();
}

// The two-bone reach of a limb: the middle joint for root R, target T and pole P.
V3 knee(V3 r, float a, V3 t, float b, V3 pole)
{
    V3 u = unit(t - r);
    float l = std::min(std::sqrt(dot(t - r, t - r)), 0.95f * (a + b));
    float along = (l * l + a * a - b * b) / (2 * l), h = std::sqrt(std::max(0.0f, a * a - along * along));
    V3 p = pole - r;
    V3 n = unit(p - u * dot(p, u));
    return r + u * along + n * h;
}

// The rider on the bike in the build frame, posed roughly as the game poses him: torso
// along the hip-to-shoulder line, hands on the grips, feet on the pegs.
struct RiderPose {
    float pos[9 * 3], rot[9 * 9];
    void bone(int i, V3 at, V3 x, V3 y, V3 z)
    {
        const V3 axes[3] = {x, y, z};
        pos[3 * i] = at.x, pos[3 * i + 1] = at.y, pos[3 * i + 2] = at.z;
        for (int k = 0; k < 3; k++) rot[9 * i + 3 * k] = axes[k].x, rot[9 * i + 3 * k + 1] = axes[k].y, rot[9 * i + 3 * k + 2] = axes[k].z;
    }
    explicit RiderPose(const BikeInfo& in)
    {
        V3 body = v3(in.rider_position), head = v3(in.head_position), frame = v3(in.frame_position);
        V3 w = body + V3{0, in.shoulder[0][1], in.shoulder[0][2]}, p = body + V3{0, in.hip[0][1], in.hip[0][2]};
        V3 spine = unit(w - p), x{1, 0, 0};
        bone(8, p, x, spine, cross(x, spine));
        for (int s = 0; s < 2; s++) {
            float side = s == 0 ? -1.0f : 1.0f;
            V3 sh = body + v3(in.shoulder[s]), grip = head + v3(in.grip[s]);
            V3 el = knee(sh, in.upper_arm_length, grip, in.forearm_length, sh + V3{side * 0.6f, -1.0f, 2.0f});
            V3 ux = unit(s == 0 ? sh - el : el - sh), fx = unit(s == 0 ? el - grip : grip - el);
            V3 uz = unit(cross(ux, spine)), fy = unit(cross(V3{0, 1, 0}, fx));
            bone(2 + s, sh, ux, cross(uz, ux), uz);
            bone(s, el, fx, fy, cross(fx, fy));
            V3 hip = body + v3(in.hip[s]), foot = frame + v3(in.peg[s]) + V3{0, 0.05f, 0};
            V3 kn = knee(hip, in.thigh_length, foot, in.shin_length, hip + V3{side * 0.5f, 0, -2.0f});
            V3 a = unit(V3{1, 0, 0});
            V3 ty = unit(hip - kn), tz = unit(cross(a, ty));
            bone(6 + s, hip, cross(ty, tz), ty, tz);
            V3 sy = unit(kn - foot), sz = unit(cross(a, sy));
            bone(4 + s, kn, cross(sy, sz), sy, sz);
        }
    }
};

// The whole bike at its build-frame rest: every part at its body's position.
void draw_bike(Models& f, bool rider)
{
    const BikeInfo& in = f.info;
    unsigned bike = tex_get(in.bike_skin), wheels = tex_get(in.wheel_skin), gear = tex_get(in.gear_skin);
    unsigned helmet = tex_get(in.helmet_skin);
    draw_at(f.model(in.frame_model), bike, v3(in.frame_position));
    draw_at(f.model(in.fork_upper_model), bike, v3(in.head_position));
    draw_at(f.model(in.fork_lower_model), bike, v3(in.fork_lower_position));
    draw_at(f.model(in.swingarm_model), bike, v3(in.swingarm_position));
    draw_at(f.model(in.front_wheel_model), wheels, v3(in.front_wheel.position));
    draw_at(f.model(in.rear_wheel_model), wheels, v3(in.rear_wheel.position));
    draw_at(f.model(in.side_plates_model), 0, v3(in.frame_position));
    draw_at(f.model(in.front_plate_model), 0, v3(in.head_position));
    if (!rider) return;
    RiderPose pose(in);
    glBindTexture(GL_TEXTURE_2D, gear);
    const float eye[3] = {0, 0, 0}, identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    mdl_draw_skinned(f.model(in.body_model), eye, in.rider_position, identity, in.skeleton->value, pose.pos, pose.rot, 9);
    // The head turned to look ahead and down a little, at the neck point.
    V3 neck = v3(in.rider_position) + v3(in.neck);
    float a = 0.35f, c = std::cos(a), s = std::sin(a);
    const float head_rot[9] = {1, 0, 0, 0, c, s, 0, -s, c};
    draw_at(f.model(in.head_model), helmet, neck, head_rot);
}

// Vertices of a model's first mesh whose texture coordinates fall in an atlas cell
// (col, row of a 4 x 4 atlas, row 0 at the picture's top).
std::vector<V3> cell_vertices(const Model* m, int col, int row)
{
    std::vector<V3> out;
    for (int i = 0; i < m->vertex_count; i++) {
        float u = m->uvs[2 * i], v = m->uvs[2 * i + 1];  // v counted from the top
        if (static_cast<int>(u * 4) == col && static_cast<int>(v * 4) == row) out.push_back(v3(m->positions + 3 * i));
    }
    return out;
}

// Pixels of a colour in the frame.
int count_colour(const unsigned char c[3])
{
    std::vector<unsigned char> px(static_cast<size_t>(kSide) * kSide * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    int n = 0;
    for (size_t i = 0; i < px.size(); i += 3) n += std::abs(px[i] - c[0]) + std::abs(px[i + 1] - c[1]) + std::abs(px[i + 2] - c[2]) < 24;
    return n;
}

}  // namespace

TEST_F(Models, BikeAndRiderPictures)
{
    view({9.0f, 3.0f, 3.3f}, {0, 2.6f, 3.3f}, 4.3f);
    draw_bike(*this, true);
    save("bike_side.png");
    view({-12.0f, 7.0f, -9.0f}, {0, 2.5f, 3.3f}, 0.0f);
    draw_bike(*this, true);
    save("bike_quarter.png");
    V3 w = v3(info.rear_wheel.position);
    view(w + V3{3.5f, 1.0f, -2.0f}, w, 1.4f);
    draw_at(model(info.rear_wheel_model), tex_get(info.wheel_skin), w);
    save("wheel.png");
}

TEST_F(Models, RimsAreThreeQuartersOfTheTyreAndTheTreadHasKnobs)
{
    for (const char* name : {info.front_wheel_model, info.rear_wheel_model}) {
        Model* m = model(name);
        ASSERT_NE(m, nullptr);
        // The wheel model sits round its axle (x axis) at the origin.
        auto radius = [](V3 p) { return std::sqrt(p.y * p.y + p.z * p.z); };
        float tyre_out = 0, tyre_in = 1e9f, rim_out = 0;
        std::vector<float> tread;
        for (V3 p : cell_vertices(m, 0, 0)) {
            tyre_out = std::max(tyre_out, radius(p));
            tyre_in = std::min(tyre_in, radius(p));
        }
        for (V3 p : cell_vertices(m, 1, 0)) rim_out = std::max(rim_out, radius(p));
        ASSERT_GT(tyre_out, 0) << name;
        EXPECT_GT(rim_out / tyre_out, 0.70f) << name;
        EXPECT_LT(rim_out / tyre_out, 0.80f) << name;
        EXPECT_NEAR(tyre_in, rim_out, 0.06f) << name << ": the tyre sits on the rim";
        // The knobs stand off the carcass: tread vertices at two distinct radii.
        int tops = 0, near_top = 0;
        for (V3 p : cell_vertices(m, 0, 0)) {
            float r = radius(p);
            if (r > tyre_out - 0.01f) tops++;
            else if (r > tyre_out - 0.08f && r < tyre_out - 0.03f) near_top++;
        }
        EXPECT_GT(tops, 200) << name;
        EXPECT_GT(near_top, 100) << name;
    }
}

TEST_F(Models, RightSidePlateNumberIsInSight)
{
    // Seen from the right, in flat colours: how much of the side plates shows alone and
    // how much with the whole bike in front of or behind them.
    const unsigned char red[3] = {255, 0, 0};
    auto flat = [](float r, float g, float b) {
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glColor3f(r, g, b);
    };
    view({12.0f, 2.8f, 5.0f}, {0, 2.8f, 5.0f}, 2.0f);
    flat(1, 0, 0);
    const float eye[3] = {0, 0, 0}, identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    auto plates = [&] {
        glPushMatrix();
        glTranslatef(info.frame_position[0], info.frame_position[1], info.frame_position[2]);
        mdl_draw(model(info.side_plates_model), eye, info.frame_position, identity);
        glPopMatrix();
    };
    plates();
    int alone = count_colour(red);
    ASSERT_GT(alone, 2000);
    view({12.0f, 2.8f, 5.0f}, {0, 2.8f, 5.0f}, 2.0f);
    draw_bike(*this, false);
    save("bike_right_plate.png");
    flat(0, 0, 0);
    view({12.0f, 2.8f, 5.0f}, {0, 2.8f, 5.0f}, 2.0f);
    flat(0, 0, 0);
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glColor3f(0, 0, 0);
    const BikeInfo& in = info;
    for (auto [name, at] : {std::pair{in.frame_model, in.frame_position}, {in.swingarm_model, in.swingarm_position},
                            {in.rear_wheel_model, in.rear_wheel.position}}) {
        glPushMatrix();
        glTranslatef(at[0], at[1], at[2]);
        mdl_draw(model(name), eye, at, identity);
        mdl_draw_env(model(name), eye, at, identity);
        glPopMatrix();
    }
    glColor3f(1, 0, 0);
    plates();
    EXPECT_GT(count_colour(red), alone * 9 / 10) << "the silencer or the frame hides the number";
}

// A number plate's texture is clear around its digits, so the bike itself must show
// behind every plate: seen square on from the front, the right and the left, the part
// the plate rides on (the fork's upper part, the frame) covers the plate's outline.
TEST_F(Models, NumberPlatesLieOnBoards)
{
    const BikeInfo& in = info;
    const V3 head = v3(in.head_position), frame = v3(in.frame_position);
    const struct {
        const char* what;
        const char *plate, *board;
        V3 at, eye, target;
    } cases[] = {
        {"front plate", in.front_plate_model, in.fork_upper_model, head, head + V3{0, 0.45f, -12}, head + V3{0, 0.45f, 0}},
        {"right side plate", in.side_plates_model, in.frame_model, frame, {12, 2.86f, 5.1f}, {0, 2.86f, 5.1f}},
        {"left side plate", in.side_plates_model, in.frame_model, frame, {-12, 2.86f, 5.1f}, {0, 2.86f, 5.1f}},
    };
    auto pixels = [] {
        std::vector<unsigned char> px(static_cast<size_t>(kSide) * kSide * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSide, kSide, GL_RGB, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    for (const auto& c : cases) {
        // The plate alone in red, then the part alone in green, in flat colours.
        std::vector<unsigned char> shot[2];
        for (int pass = 0; pass < 2; pass++) {
            view(c.eye, c.target, 1.0f, 0.0f);
            glDisable(GL_LIGHTING);
            glDisable(GL_TEXTURE_2D);
            glColor3f(pass == 0 ? 1.0f : 0.0f, pass == 0 ? 0.0f : 1.0f, 0.0f);
            draw_at(model(pass == 0 ? c.plate : c.board), 0, c.at);
            shot[pass] = pixels();
        }
        int outline = 0, covered = 0;
        for (size_t i = 0; i < shot[0].size(); i += 3) {
            if (shot[0][i] < 200 || shot[0][i + 1] > 50) continue;
            outline++;
            covered += shot[1][i + 1] > 200 && shot[1][i] < 50;
        }
        ASSERT_GT(outline, 2000) << c.what;
        EXPECT_GT(covered, outline * 95 / 100) << c.what << ": the world would show through the clear part of the plate";
    }
}

TEST_F(Models, RiderSitsOnTheSeat)
{
    const BikeInfo& in = info;
    RiderPose pose(in);
    Model* body = model(in.body_model);
    Model* frame = model(in.frame_model);
    ASSERT_TRUE(body && frame);
    mesh_skin(body, in.skeleton->value, pose.pos, pose.rot, 9);
    // The seat's top where the rider sits, and the rider's lowest point over it: both
    // from points spread over the triangles (boxes have vertices at their corners only).
    V3 hips = v3(in.rider_position) + V3{0, in.hip[0][1], in.hip[0][2]};
    auto over_seat = [&](V3 p) { return std::fabs(p.z - hips.z) < 0.3f && std::fabs(p.x) < 0.2f; };
    auto each_point = [](const Model* m, V3 offset, bool (*in_cell)(float u, float v), auto&& fn) {
        for (int t = 0; t < m->triangle_count; t++) {
            const int* tri = m->triangles + 3 * t;
            const float* uv = m->uvs + 2 * tri[0];
            if (in_cell && !in_cell(uv[0], uv[1])) continue;
            V3 a = v3(m->positions + 3 * tri[0]), b = v3(m->positions + 3 * tri[1]), c = v3(m->positions + 3 * tri[2]);
            for (int i = 0; i <= 12; i++)
                for (int j = 0; i + j <= 12; j++) fn(offset + a + (b - a) * (i / 12.0f) + (c - a) * (j / 12.0f));
        }
    };
    float seat = -1e9f, lowest = 1e9f;
    each_point(frame, v3(in.frame_position), [](float u, float v) { return static_cast<int>(u * 4) == 0 && static_cast<int>(v * 4) == 1; },
               [&](V3 p) {
                   if (over_seat(p)) seat = std::max(seat, p.y);
               });
    each_point(body, V3{0, 0, 0}, nullptr, [&](V3 p) {
        if (over_seat(p)) lowest = std::min(lowest, p.y);
    });
    ASSERT_GT(seat, 0.0f);
    EXPECT_LT(lowest - seat, 0.06f) << "the rider floats above the seat";
    EXPECT_GT(lowest - seat, -0.15f) << "the rider sinks into the seat";
}

TEST_F(Models, HayBaleTwineOnlyOnTheSides)
{
    Model* bale = model("@haybale.zm");
    ASSERT_NE(bale, nullptr);
    unsigned char* pix = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(img_get("@haybale.png", &pix, &w, &h));
    // Twine is darker than any straw: count dark texels under each face's texture rectangle.
    auto dark_under = [&](int first_vertex) {
        float u0 = 1, v0 = 1, u1 = 0, v1 = 0;
        for (int k = 0; k < 4; k++) {
            const float* uv = bale->uvs + 2 * (first_vertex + k);
            u0 = std::min(u0, uv[0]), u1 = std::max(u1, uv[0]), v0 = std::min(v0, uv[1]), v1 = std::max(v1, uv[1]);
        }
        int n = 0;
        for (int y = static_cast<int>(v0 * h); y < static_cast<int>(v1 * h); y++)
            for (int x = static_cast<int>(u0 * w); x < static_cast<int>(u1 * w); x++) {
                const unsigned char* p = pix + (static_cast<size_t>(y) * w + x) * 4;
                n += p[0] + p[1] + p[2] < 300;
            }
        return n;
    };
    ASSERT_EQ(bale->vertex_count % 4, 0);
    int sides = 0;
    for (int f = 0; f < bale->vertex_count; f += 4) {
        V3 n = v3(bale->normals + 3 * f);
        bool side = std::fabs(n.z) > 0.9f;  // the long faces: the bale lies along x
        if (side) {
            EXPECT_GT(dark_under(f), 20) << "face " << f / 4;
            sides++;
        } else {
            EXPECT_EQ(dark_under(f), 0) << "face " << f / 4 << " normal " << n.x << " " << n.y << " " << n.z;
        }
    }
    EXPECT_EQ(sides, 2);
    view({4.0f, 3.0f, 5.0f}, {0, 0.6f, 0}, 2.2f);
    draw_at(bale, tex_get("@haybale.png"), {0, 0, 0});
    save("haybale.png");
}

TEST_F(Models, StartGateStandsThenFallsTowardTheRiders)
{
    Model* gate = model("@startgate.zm");
    ASSERT_NE(gate, nullptr);
    // The race holds the gate at u = 1 and lets it fall to u = 0: the model turned about
    // its x axis by u 3 pi / 16 (rows {1, 0, 0}, {0, cos, sin}, {0, -sin, cos}). The riders
    // wait on the model's +z side (its forward axis points back along the bikes' heading).
    auto top_of_plate = [&](float u) {
        float a = u * 3 * kPi / 16, c = std::cos(a), s = std::sin(a);
        V3 top{0, -1e9f, 0};
        for (int i = 0; i < gate->vertex_count; i++) {
            V3 p = v3(gate->positions + 3 * i);
            V3 r{p.x, c * p.y + s * p.z, -s * p.y + c * p.z};
            if (r.y > top.y) top = r;
        }
        return top;
    };
    V3 up = top_of_plate(1.0f), down = top_of_plate(0.0f);
    EXPECT_GT(up.y, 1.3f) << "the gate stands as high as a front wheel's axle";
    EXPECT_NEAR(up.z, 0.0f, 0.12f) << "up, the gate stands upright";
    EXPECT_GT(down.z, 0.6f) << "it falls toward the riders";
    EXPECT_LT(down.y, up.y - 0.2f);
    unsigned tex = tex_get("@startgate.ppm");
    for (float u : {1.0f, 0.0f}) {
        float a = u * 3 * kPi / 16, c = std::cos(a), s = std::sin(a);
        const float rot[9] = {1, 0, 0, 0, c, s, 0, -s, c};
        view({-5.0f, 2.5f, 4.5f}, {0, 0.7f, 0}, 1.9f);
        for (int k = -1; k <= 1; k++) draw_at(gate, tex, {3.2f * k, 0, 0}, rot);
        save(u > 0 ? "startgate.png" : "startgate_dropped.png");
    }
}

TEST_F(Models, BannerPicture)
{
    Model* banner = model("@banner.zm");
    ASSERT_NE(banner, nullptr);
    view({3.0f, 5.0f, 13.0f}, {0, 4.5f, 0}, 6.0f);
    draw_at(banner, tex_get("@banner.png"), {0, 0, 0});
    save("banner.png");
}
