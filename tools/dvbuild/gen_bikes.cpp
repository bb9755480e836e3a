// Bikes and riders: the frame, fork, swingarm and plate models of every model prefix the
// catalogue names, the shared wheels, rider body (skinned), first-person body, rider
// plate and helmet, and their skins. Parts are modelled in the bike's build frame (y up,
// facing -z, +x to the rider's right) and stored relative to the body they ride on.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/mesh.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int SKIN = 128;  // skins are 4 x 4 atlases of 32-pixel cells

struct Vec {
    float x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(Vec a, float s) { return {a.x * s, a.y * s, a.z * s}; }
Vec unit(Vec a)
{
    float l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return l > 0 ? a * (1 / l) : a;
}
Vec vec(const float p[3]) { return {p[0], p[1], p[2]}; }
Vec mirror(Vec a) { return {-a.x, a.y, a.z}; }

// ---- Pictures ----

constexpr uint32_t kSeed = 0x62696b65u;  // this file's pictures

struct Rgb {
    int r, g, b;
};

struct Picture {
    int w, h;
    std::vector<uint8_t> rgba;
    Picture(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 255) {}
    void put(int x, int y, Rgb c, int grain = 0)
    {
        uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = build_byte(c.r + grain), p[1] = build_byte(c.g + grain), p[2] = build_byte(c.b + grain), p[3] = 255;
    }
};

// Cell (col, row) of the atlas, row 0 at the top of the picture; fn(x, y) gives a colour
// for cell-local pixel coordinates 0..31.
template <typename Fn>
void fill_cell(Picture& pic, int col, int row, Fn fn)
{
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 32; x++) pic.put(col * 32 + x, row * 32 + y, fn(x, y), build_jitter(col * 32 + x, row * 32 + y, kSeed, 4));
}

// The texture rectangle of a cell, inset by a pixel so filtering stays inside it. v runs
// up from the bottom row.
struct Uv {
    float u0, v0, u1, v1;
};
Uv cell_uv(int col, int row)
{
    const float s = 1.0f / 4, e = 1.0f / SKIN;
    return {col * s + e, 1 - (row + 1) * s + e, (col + 1) * s - e, 1 - row * s - e};
}

// Bike skin cells.
const Uv PLASTIC = cell_uv(0, 0);
const Uv GRAPHIC = cell_uv(1, 0);
const Uv FRAME = cell_uv(2, 0);
const Uv ENGINE = cell_uv(3, 0);
const Uv SEAT = cell_uv(0, 1);
const Uv METAL = cell_uv(1, 1);
const Uv BLACK = cell_uv(2, 1);
const Uv CHROME = cell_uv(3, 1);
// Wheel skin cells.
const Uv TYRE = cell_uv(0, 0);
const Uv RIM = cell_uv(1, 0);
const Uv HUB = cell_uv(2, 0);
const Uv SPOKE = cell_uv(3, 0);
const Uv DISC = cell_uv(0, 1);
// Riding gear cells.
const Uv JERSEY = cell_uv(0, 0);
const Uv SLEEVE = cell_uv(1, 0);
const Uv PANTS = cell_uv(2, 0);
const Uv BOOT = cell_uv(3, 0);
const Uv GLOVE = cell_uv(0, 1);
const Uv BACK = cell_uv(1, 1);
// Helmet cells.
const Uv SHELL = cell_uv(0, 0);
const Uv PEAK = cell_uv(1, 0);
const Uv LENS = cell_uv(2, 0);
const Uv STRAP = cell_uv(3, 0);

struct Brand {
    const char* key;  // a prefix starts with it
    Rgb plastic, graphic, frame;
};
const Brand BRANDS[] = {
    {"crf", {206, 22, 28}, {245, 245, 245}, {186, 188, 192}}, {"cr", {206, 22, 28}, {245, 245, 245}, {186, 188, 192}},
    {"kx", {92, 196, 44}, {20, 20, 24}, {40, 120, 40}},       {"rmz", {246, 214, 24}, {30, 50, 150}, {186, 188, 192}},
    {"rm", {246, 214, 24}, {30, 50, 150}, {186, 188, 192}},   {"yz250f_se", {240, 240, 240}, {24, 60, 190}, {40, 40, 46}},
    {"yz", {24, 60, 190}, {245, 245, 245}, {60, 80, 150}},
};
const Brand ORANGE = {"", {250, 110, 10}, {30, 30, 34}, {240, 100, 10}};  // the sx models

const Brand& brand_of(const std::string& prefix)
{
    for (const Brand& b : BRANDS)
        if (prefix.compare(0, strlen(b.key), b.key) == 0) return b;
    return ORANGE;
}

Picture bike_skin(const Brand& b)
{
    Picture pic(SKIN, SKIN);
    fill_cell(pic, 0, 0, [&](int, int) { return b.plastic; });
    fill_cell(pic, 1, 0, [&](int x, int y) { return ((x + y) / 6) % 3 == 0 ? b.graphic : b.plastic; });
    fill_cell(pic, 2, 0, [&](int, int) { return b.frame; });
    fill_cell(pic, 3, 0, [&](int, int y) { return y % 6 < 2 ? Rgb{40, 40, 44} : Rgb{86, 86, 92}; });
    fill_cell(pic, 0, 1, [&](int x, int y) { return (x / 4 + y / 4) % 2 ? Rgb{24, 24, 26} : Rgb{34, 34, 36}; });
    fill_cell(pic, 1, 1, [&](int, int) { return Rgb{160, 162, 168}; });
    fill_cell(pic, 2, 1, [&](int, int) { return Rgb{22, 22, 24}; });
    fill_cell(pic, 3, 1, [&](int, int y) { return Rgb{200 + y, 200 + y, 206 + y}; });
    return pic;
}

Picture wheel_skin(Rgb rim = {170, 172, 178})
{
    Picture pic(SKIN, SKIN);
    // Rubber: the knobs' shapes come from the model, the light picks them out.
    fill_cell(pic, 0, 0, [](int x, int y) { return Rgb{34 + (x * 7 + y * 13) % 5, 33, 31}; });
    fill_cell(pic, 1, 0, [&](int, int y) { return Rgb{rim.r + y, rim.g + y, rim.b + y}; });
    fill_cell(pic, 2, 0, [](int, int) { return Rgb{120, 122, 128}; });
    fill_cell(pic, 3, 0, [](int, int) { return Rgb{210, 210, 214}; });
    fill_cell(pic, 0, 1, [](int x, int) { return x % 5 == 0 ? Rgb{90, 90, 94} : Rgb{150, 150, 156}; });
    for (int col = 1; col < 4; col++) fill_cell(pic, col, 1, [](int, int) { return Rgb{30, 30, 30}; });
    for (int row = 2; row < 4; row++)
        for (int col = 0; col < 4; col++) fill_cell(pic, col, row, [](int, int) { return Rgb{30, 30, 30}; });
    return pic;
}

Picture gear_skin(Rgb blue = {30, 70, 180})
{
    Picture pic(SKIN, SKIN);
    const Rgb white{236, 236, 240}, dark{34, 36, 44};
    fill_cell(pic, 0, 0, [&](int, int y) { return y < 10 ? white : blue; });
    fill_cell(pic, 1, 0, [&](int x, int) { return x > 24 ? white : blue; });
    fill_cell(pic, 2, 0, [&](int x, int) { return x % 16 < 3 ? Rgb{200, 200, 210} : dark; });
    fill_cell(pic, 3, 0, [&](int, int y) { return y > 26 ? dark : white; });
    fill_cell(pic, 0, 1, [&](int, int) { return Rgb{40, 40, 40}; });
    fill_cell(pic, 1, 1, [&](int, int) { return white; });
    for (int row = 1; row < 4; row++)
        for (int col = row == 1 ? 2 : 0; col < 4; col++) fill_cell(pic, col, row, [&](int, int) { return blue; });
    return pic;
}

Picture helmet_skin(Rgb white = {240, 240, 244}, Rgb red = {200, 24, 30})
{
    Picture pic(SKIN, SKIN);
    fill_cell(pic, 0, 0, [&](int x, int) { return (x > 12 && x < 20) ? red : white; });
    fill_cell(pic, 1, 0, [&](int, int y) { return y < 16 ? red : white; });
    fill_cell(pic, 2, 0, [&](int, int y) { return Rgb{30 + y, 50 + y, 80 + y * 2}; });
    fill_cell(pic, 3, 0, [&](int, int) { return Rgb{26, 26, 28}; });
    for (int row = 1; row < 4; row++)
        for (int col = 0; col < 4; col++) fill_cell(pic, col, row, [&](int, int) { return white; });
    return pic;
}

// ---- Geometry ----

// A body's model under construction: parts are placed in build coordinates and stored
// relative to the body's position.
struct Part {
    Vec origin;
    BuildMesh mesh;
    int bones = 0;

    void add(const BuildMesh& m, const BuildXform& x, Uv uv, int bone = -1)
    {
        int first = mesh.vertex_count();
        mesh_append(mesh, m, xform_mul(xform_translate(-origin.x, -origin.y, -origin.z), x));
        mesh_map_uv(mesh, first, uv.u0, uv.v0, uv.u1, uv.v1);
        if (bones) mesh_bind_bone(mesh, first, bone, bones);
    }
    void box(Vec c, Vec size, Uv uv, float tilt_x = 0, int bone = -1)
    {
        add(mesh_box(size.x, size.y, size.z), xform_mul(xform_translate(c.x, c.y, c.z), xform_rotate_x(tilt_x)), uv, bone);
    }
    void tube(Vec a, Vec b, float r, Uv uv, int segments = 10, int bone = -1)
    {
        const float pa[3] = {a.x, a.y, a.z}, pb[3] = {b.x, b.y, b.z};
        add(mesh_tube_between(pa, pb, r, segments, true), BuildXform{}, uv, bone);
    }
    // A tube through the points, each joint rounded by a ball.
    void bent_tube(const std::vector<Vec>& points, float r, Uv uv)
    {
        for (size_t i = 0; i + 1 < points.size(); i++) tube(points[i], points[i + 1], r, uv, 8);
        for (size_t i = 1; i + 1 < points.size(); i++) sphere(points[i], r, uv, 8);
    }
    void sphere(Vec c, float r, Uv uv, int slices = 12, int bone = -1)
    {
        add(mesh_sphere(r, slices, slices / 2 + 1), xform_translate(c.x, c.y, c.z), uv, bone);
    }
    // Both sides: the part as given at +x and mirrored at -x.
    void pair_tube(const std::vector<Vec>& right, float r, Uv uv)
    {
        std::vector<Vec> left;
        for (Vec p : right) left.push_back(mirror(p));
        bent_tube(right, r, uv);
        bent_tube(left, r, uv);
    }
    Bytes bytes(float shininess = 24.0f, const char* name = "model")
    {
        mesh.shininess = shininess;
        BuildModel model;
        model.meshes.push_back(mesh);
        model.bones = bones;
        model.name = name;
        return zm_bytes(model);
    }
};

const BikeInfo& geometry()
{
    return *g_bikeinfo_list[0];  // every model shares the geometry
}

Vec steer_axis()
{
    const BikeInfo& in = geometry();
    return unit(vec(in.head_position) - vec(in.fork_lower_position));
}

// The seat in the build frame. Its foam is thick: the rider's hips ride high over the
// frame, and the rider's model reaches down onto it (rider_body_model).
const Vec kSeatCentre = {0, 3.22f, 4.6f}, kSeatSize = {0.5f, 0.3f, 2.4f};
constexpr float kSeatTilt = 0.05f;

// The seat's top at z (build frame).
float seat_top(float z)
{
    return kSeatCentre.y + 0.5f * kSeatSize.y * std::cos(kSeatTilt) - (z - kSeatCentre.z) * std::sin(kSeatTilt);
}

Bytes frame_model(bool two_stroke)
{
    const BikeInfo& in = geometry();
    Part p{vec(in.frame_position), {}};
    Vec head = vec(in.head_position), a = steer_axis();
    p.tube(head - a * 0.35f, head + a * 0.22f, 0.11f, FRAME, 12);
    // Spars from the head tube over the engine down to the swingarm pivot, and the cradle.
    p.pair_tube({{0.1f, 2.85f, 2.3f}, {0.32f, 2.7f, 3.5f}, {0.3f, 1.95f, 4.1f}, {0.28f, 1.3f, 4.15f}}, 0.07f, FRAME);
    p.tube({0, 2.7f, 2.25f}, {0, 1.45f, 2.75f}, 0.07f, FRAME);
    p.pair_tube({{0.05f, 1.45f, 2.75f}, {0.2f, 1.05f, 3.2f}, {0.25f, 1.1f, 4.0f}, {0.28f, 1.3f, 4.15f}}, 0.06f, FRAME);
    // Subframe under the seat.
    p.pair_tube({{0.3f, 2.65f, 3.9f}, {0.25f, 3.0f, 5.6f}}, 0.045f, FRAME);
    p.pair_tube({{0.3f, 1.95f, 4.2f}, {0.25f, 2.95f, 5.2f}}, 0.04f, FRAME);
    // Engine: crankcase, cylinder and head, the clutch and ignition covers.
    p.box({0, 1.6f, 3.55f}, {0.62f, 0.85f, 1.05f}, ENGINE);
    p.box({0, 2.25f, 3.2f}, {0.5f, 0.55f, 0.5f}, ENGINE, -0.35f);
    p.add(mesh_cylinder(0.3f, 0.1f, 16, true), xform_mul(xform_translate(0.34f, 1.55f, 3.65f), xform_rotate_z(kPi / 2)), METAL);
    p.add(mesh_cylinder(0.22f, 0.1f, 16, true), xform_mul(xform_translate(-0.34f, 1.6f, 3.45f), xform_rotate_z(kPi / 2)), ENGINE);
    // Tank, radiator shrouds, seat, rear fender.
    p.box({0, 2.95f, 3.05f}, {0.72f, 0.38f, 1.1f}, PLASTIC, 0.12f);
    for (int s = -1; s <= 1; s += 2) {
        p.box({0.44f * s, 2.6f, 2.75f}, {0.08f, 0.62f, 0.8f}, GRAPHIC, 0.35f);
        p.box({0.36f * s, 2.35f, 2.7f}, {0.12f, 0.7f, 0.4f}, BLACK);  // radiator
    }
    p.box(kSeatCentre, kSeatSize, SEAT, kSeatTilt);
    p.box({0, 3.05f, 6.3f}, {0.52f, 0.06f, 1.5f}, PLASTIC, -0.22f);
    // The side panels the side plates lie on (the plates' digits alone would float): just
    // inside each plate, as tall and long.
    for (int s = -1; s <= 1; s += 2) p.box({0.29f * s, 2.86f, 5.1f}, {0.04f, 0.48f, 0.8f}, PLASTIC);
    // Exhaust on the right: a four-stroke's header and silencer, a two-stroke's fat pipe.
    // The silencer runs below the side plate and rises to the rear, so the number shows.
    if (two_stroke) {
        p.bent_tube({{0.05f, 2.2f, 2.85f}, {0.25f, 1.55f, 2.6f}, {0.42f, 1.6f, 3.3f}, {0.44f, 1.95f, 4.2f}}, 0.16f, CHROME);
        p.tube({0.44f, 2.02f, 4.3f}, {0.44f, 2.45f, 6.1f}, 0.12f, METAL, 12);
    } else {
        p.bent_tube({{0.0f, 2.3f, 2.95f}, {0.2f, 1.8f, 2.7f}, {0.35f, 1.75f, 3.3f}, {0.42f, 1.95f, 4.35f}}, 0.07f, CHROME);
        p.tube({0.44f, 2.02f, 4.6f}, {0.44f, 2.42f, 6.15f}, 0.15f, METAL, 14);
    }
    // Shock and footpegs.
    p.tube({0, 2.7f, 4.2f}, {0, 1.7f, 4.45f}, 0.09f, CHROME);
    p.tube({0, 2.55f, 4.23f}, {0, 1.95f, 4.39f}, 0.14f, PLASTIC, 12);  // spring
    for (int s = 0; s < 2; s++) {
        Vec peg = vec(in.frame_position) + vec(in.peg[s]);
        p.box(peg, {0.32f, 0.06f, 0.16f}, METAL);
    }
    return p.bytes(28.0f);
}

Bytes side_plates_model()
{
    const BikeInfo& in = geometry();
    Part p{vec(in.frame_position), {}};
    // Under the seat's edge, above the silencer.
    for (int s = -1; s <= 1; s += 2) p.box({0.33f * s, 2.86f, 5.1f}, {0.04f, 0.48f, 0.8f}, {0, 0, 1, 1}, 0.08f);
    return p.bytes(8.0f);
}

Bytes fork_upper_model()
{
    const BikeInfo& in = geometry();
    Vec head = vec(in.head_position), a = steer_axis();
    Part p{head, {}};
    float half = in.fork_leg_spacing / 2;
    for (int s = -1; s <= 1; s += 2) p.tube(head + a * 0.24f + Vec{half * s, 0, 0}, head - a * 1.0f + Vec{half * s, 0, 0}, 0.08f, CHROME);
    // Triple clamps and the stem, square to the fork legs: the legs lean back by the rake.
    const float rake = std::atan2(a.z, a.y);
    p.box(head + a * 0.2f, {in.fork_leg_spacing + 0.3f, 0.1f, 0.3f}, METAL, rake);
    p.box(head - a * 0.35f, {in.fork_leg_spacing + 0.3f, 0.14f, 0.34f}, METAL, rake);
    // Handlebar: risers, bar and grips, reaching the grip points.
    Vec grip[2] = {head + vec(in.grip[0]), head + vec(in.grip[1])};
    for (int s = -1; s <= 1; s += 2) p.tube(head + a * 0.25f + Vec{0.18f * s, 0, 0.05f}, Vec{0.3f * s, grip[0].y - 0.1f, grip[0].z - 0.12f}, 0.045f, BLACK);
    p.bent_tube({grip[0], {-0.5f, grip[0].y - 0.1f, grip[0].z - 0.12f}, {0.5f, grip[1].y - 0.1f, grip[1].z - 0.12f}, grip[1]}, 0.04f, METAL);
    for (int s = 0; s < 2; s++) {
        Vec g = grip[s], in_side = {s == 0 ? 0.3f : -0.3f, 0, 0};
        p.tube(g + in_side, g - in_side * 0.1f, 0.06f, BLACK);
    }
    // Front fender under the lower clamp, over the tyre.
    p.box({0, 2.42f, 1.35f}, {0.5f, 0.05f, 1.1f}, PLASTIC, 0.08f);
    p.box({0, 2.32f, 0.62f}, {0.48f, 0.05f, 0.6f}, PLASTIC, 0.45f);
    // The board the number plate lies on: the plate's texture is clear around its digits,
    // so without it the digits float in front of the bar. Just behind the plate (its
    // +z side, turned by the rake as the plate is), as wide and tall.
    const float tilt = std::atan2(a.z, a.y);
    const Vec plate = head + Vec{0, 0.45f, -0.32f}, back = {0, -std::sin(tilt), std::cos(tilt)};
    p.box(plate + back * 0.04f, {0.85f, 0.8f, 0.04f}, PLASTIC, tilt);
    return p.bytes(30.0f);
}

Bytes front_plate_model()
{
    const BikeInfo& in = geometry();
    Vec head = vec(in.head_position), a = steer_axis();
    Part p{head, {}};
    // Leaning back with the fork, in front of the bar.
    p.box(head + Vec{0, 0.45f, -0.32f}, {0.85f, 0.8f, 0.04f}, {0, 0, 1, 1}, std::atan2(a.z, a.y));
    return p.bytes(8.0f);
}

Bytes fork_lower_model()
{
    const BikeInfo& in = geometry();
    Vec lower = vec(in.fork_lower_position), a = steer_axis(), axle = vec(in.front_wheel.position);
    Part p{lower, {}};
    float half = in.fork_leg_spacing / 2;
    for (int s = -1; s <= 1; s += 2) {
        Vec side = {half * s, 0, 0};
        // Short enough to stay under the top clamp when the fork bottoms out.
        p.tube(axle + side - a * 0.12f, lower + a * 0.5f + side, 0.11f, BLACK, 12);
        p.box(axle + side, {0.14f, 0.24f, 0.24f}, METAL);  // axle lug
    }
    // Brake calliper on the left leg.
    p.box(axle + Vec{-half + 0.12f, 0.3f, 0.25f}, {0.12f, 0.3f, 0.2f}, METAL);
    return p.bytes(30.0f);
}

Bytes swingarm_model(bool left_chain)
{
    const BikeInfo& in = geometry();
    Vec pivot = vec(in.pivot_position), axle = vec(in.rear_wheel.position);
    Part p{vec(in.swingarm_position), {}};
    float half = in.frame_size[0] / 2;
    for (int s = -1; s <= 1; s += 2) {
        Vec side = {half * s, 0, 0};
        p.tube(pivot + side, axle + side + Vec{0, 0, 0.2f}, 0.09f, METAL, 6);
    }
    p.tube(pivot + Vec{-half, 0, 0}, pivot + Vec{half, 0, 0}, 0.08f, METAL, 10);
    p.tube(pivot + Vec{-half, 0.05f, 0.5f}, pivot + Vec{half, 0.05f, 0.5f}, 0.06f, METAL, 8);
    // Chain and its guard on the left.
    float cx = left_chain ? -half - 0.08f : half + 0.08f;
    p.tube({cx, pivot.y + 0.1f, pivot.z - 0.1f}, {cx, axle.y + 0.3f, axle.z}, 0.03f, BLACK, 6);
    p.tube({cx, pivot.y - 0.12f, pivot.z - 0.1f}, {cx, axle.y - 0.3f, axle.z}, 0.03f, BLACK, 6);
    p.box({cx - 0.02f, axle.y - 0.35f, axle.z - 0.7f}, {0.04f, 0.12f, 0.8f}, BLACK);
    return p.bytes(24.0f);
}

// A surface of revolution round the x axis through c: the profile's points (radius,
// axial offset) swept round in `segments` steps, u round the wheel, v along the profile.
BuildMesh lathe(Vec c, const std::vector<std::pair<float, float>>& profile, int segments)
{
    BuildMesh m;
    const int n = static_cast<int>(profile.size());
    for (int i = 0; i <= segments; i++) {
        float t = 2 * kPi * i / segments, ct = std::cos(t), st = std::sin(t);
        for (int k = 0; k < n; k++) {
            // The normal lies in the profile's plane, across the profile's direction.
            int a = k > 0 ? k - 1 : k, b = k + 1 < n ? k + 1 : k;
            float dr = profile[b].first - profile[a].first, dx = profile[b].second - profile[a].second;
            float nr = -dx, nx = dr;
            float r = profile[k].first, x = profile[k].second;
            const float pos[3] = {c.x + x, c.y + r * ct, c.z + r * st};
            const float nrm[3] = {nx, nr * ct, nr * st};
            mesh_add_vertex(m, pos, nrm, static_cast<float>(i) / segments, static_cast<float>(k) / (n - 1));
        }
    }
    for (int i = 0; i < segments; i++)
        for (int k = 0; k + 1 < n; k++) {
            int a = i * n + k, b = (i + 1) * n + k;
            mesh_add_triangle(m, a, b + 1, b);
            mesh_add_triangle(m, a, a + 1, b + 1);
        }
    return m;
}

// A wheel as a motocross wheel looks: a 21-inch front or 19-inch rear rim (its diameter
// three quarters of the tyre's), a knobbly tyre whose outside is the contact torus's,
// spokes, hub and brake disc. The physics keeps its torus; only the picture changes.
Bytes wheel_model(const WheelSpec& w, bool front)
{
    Part p{vec(w.position), {}};
    Vec c = vec(w.position);
    const float outer = w.major_radius + w.minor_radius, rim = 0.75f * outer;
    const float knob = 0.05f, crown = outer - knob, half = front ? 0.14f : 0.18f;
    // The carcass from the bead on the right round the crown to the bead on the left;
    // its profile is mirrored so the normals turn outward.
    std::vector<std::pair<float, float>> tyre;
    const float right_side[][2] = {{rim, 0.09f}, {rim + 0.05f, 0.12f}, {rim + 0.12f, half * 0.97f},
                                   {crown - 0.07f, half}, {crown - 0.025f, half * 0.85f}, {crown, half * 0.55f}};
    for (const auto& q : right_side) tyre.push_back({q[0], q[1]});
    tyre.push_back({crown, 0.0f});
    for (int k = 5; k >= 0; k--) tyre.push_back({right_side[k][0], -right_side[k][1]});
    p.add(lathe(c, tyre, 48), BuildXform{}, TYRE);
    // Knobs in staggered rows: a centre block and two shoulder blocks, then a pair.
    const int rows = 44;
    for (int i = 0; i < rows; i++) {
        float t = 2 * kPi * (i + 0.5f) / rows;
        const float centre[] = {0.0f, half * 0.72f, -half * 0.72f}, pair[] = {half * 0.36f, -half * 0.36f};
        const float* at = i % 2 ? pair : centre;
        int count = i % 2 ? 2 : 3;
        for (int k = 0; k < count; k++) {
            float x = at[k], base = std::fabs(x) > half * 0.6f ? crown - 0.03f : crown;
            float size = std::fabs(x) > half * 0.6f ? 0.075f : 0.09f;
            BuildXform place = xform_mul(xform_translate(c.x + x, c.y, c.z),
                                         xform_mul(xform_rotate_x(t), xform_translate(0, base + (outer - base) * 0.5f - 0.01f, 0)));
            p.add(mesh_box(size, outer - base + 0.02f, size * 0.9f), place, TYRE);
        }
    }
    // The rim: a channel whose flanges reach a little past the bead.
    const std::vector<std::pair<float, float>> channel = {{rim - 0.1f, -0.1f}, {rim - 0.1f, 0.1f}, {rim - 0.03f, 0.13f},
                                                          {rim + 0.02f, 0.13f}, {rim + 0.02f, 0.1f}, {rim - 0.02f, 0.08f},
                                                          {rim - 0.02f, -0.08f}, {rim + 0.02f, -0.1f}, {rim + 0.02f, -0.13f},
                                                          {rim - 0.03f, -0.13f}, {rim - 0.1f, -0.1f}};
    p.add(lathe(c, channel, 48), BuildXform{}, RIM);
    BuildXform onto_x = xform_rotate_z(kPi / 2);  // the generators' y axis becomes the axle
    p.add(mesh_cylinder(0.14f, 0.5f, 14, true), xform_mul(xform_translate(c.x, c.y, c.z), onto_x), HUB);
    for (int i = 0; i < 32; i++) {
        float t = 2 * kPi * i / 32;
        float side = (i % 2 ? 0.18f : -0.18f);
        Vec hub = c + Vec{side, 0.12f * std::cos(t), 0.12f * std::sin(t)};
        Vec at_rim = c + Vec{side * 0.3f, (rim - 0.1f) * std::cos(t + 0.25f), (rim - 0.1f) * std::sin(t + 0.25f)};
        p.tube(hub, at_rim, 0.012f, SPOKE, 4);
    }
    // Brake disc: on the left in front, on the right behind; the rear sprocket on the left.
    float disc_x = front ? -0.2f : 0.2f;
    p.add(mesh_cylinder(front ? 0.44f : 0.36f, 0.02f, 28, true), xform_mul(xform_translate(c.x + disc_x, c.y, c.z), onto_x), DISC);
    if (!front) p.add(mesh_cylinder(0.4f, 0.03f, 28, true), xform_mul(xform_translate(c.x - 0.22f, c.y, c.z), onto_x), HUB);
    return p.bytes(16.0f);
}

// Rider bones, in the skeleton's order.
enum { L_FOREARM, R_FOREARM, L_UPPER_ARM, R_UPPER_ARM, L_SHIN, R_SHIN, L_THIGH, R_THIGH, TORSO, BONES };

// The rider in the skeleton's rest pose (arms out along x, legs straight down), in
// rider-body coordinates. The first-person body leaves the chest out of the eye's way.
Bytes rider_body_model(bool first_person)
{
    const BikeInfo& in = geometry();
    const float* sk = in.skeleton->value;
    auto joint = [&](int i) { return Vec{sk[3 * i], sk[3 * i + 1], sk[3 * i + 2]}; };
    Part p{{0, 0, 0}, {}, BONES};
    Vec pelvis = joint(8);
    if (!first_person) {
        p.box(pelvis + Vec{0, 1.25f, 0}, {1.15f, 0.95f, 0.62f}, JERSEY, 0, TORSO);  // chest
        p.sphere(pelvis + Vec{0, 1.92f, 0}, 0.22f, JERSEY, 10, TORSO);               // neck roll
    }
    p.box(pelvis + Vec{0, 0.4f, 0}, {0.95f, 0.8f, 0.55f}, JERSEY, 0, TORSO);
    p.box(pelvis + Vec{0, 0.0f, 0}, {0.9f, 0.35f, 0.55f}, PANTS, 0, TORSO);
    // The seat of the pants, from the hips down onto the seat, placed where the drawn
    // torso puts it: the torso bone turns the rest pose's up onto the line from the hips
    // to the shoulders, about the pelvis.
    {
        Vec body = vec(in.rider_position);
        Vec hips = body + Vec{0, in.hip[0][1], in.hip[0][2]}, chest = body + Vec{0, in.shoulder[0][1], in.shoulder[0][2]};
        Vec y = unit(chest - hips), z = {0, -y.z, y.y};  // x across, z = x cross y
        float bottom = seat_top(hips.z) - 0.02f;
        Vec centre = {0, 0.5f * (bottom + hips.y + 0.1f), hips.z + 0.05f};
        BuildXform to_rest;
        const Vec axes[3] = {{1, 0, 0}, y, z};
        for (int r = 0; r < 3; r++) to_rest.m[3 * r] = axes[r].x, to_rest.m[3 * r + 1] = axes[r].y, to_rest.m[3 * r + 2] = axes[r].z;
        Vec d = centre - hips;
        to_rest.t[0] = pelvis.x + d.x;
        to_rest.t[1] = pelvis.y + y.y * d.y + y.z * d.z;
        to_rest.t[2] = pelvis.z + z.y * d.y + z.z * d.z;
        p.add(mesh_box(0.82f, hips.y + 0.1f - bottom, 0.62f), to_rest, PANTS, TORSO);
    }
    for (int s = 0; s < 2; s++) {
        float dir = s == 0 ? -1.0f : 1.0f;
        int upper = s == 0 ? L_UPPER_ARM : R_UPPER_ARM, fore = s == 0 ? L_FOREARM : R_FOREARM;
        int thigh = s == 0 ? L_THIGH : R_THIGH, shin = s == 0 ? L_SHIN : R_SHIN;
        Vec shoulder = joint(upper), elbow = joint(fore), hip = joint(thigh), knee = joint(shin);
        Vec hand = elbow + Vec{dir * in.forearm_length, 0, 0};
        Vec foot = knee - Vec{0, in.shin_length, 0};
        p.tube(shoulder, elbow, 0.2f, SLEEVE, 10, upper);
        p.sphere(shoulder, 0.21f, SLEEVE, 10, upper);
        p.tube(elbow, hand - Vec{dir * 0.15f, 0, 0}, 0.16f, SLEEVE, 10, fore);
        p.sphere(hand, 0.15f, GLOVE, 10, fore);
        p.tube(hip, knee, 0.26f, PANTS, 10, thigh);
        p.sphere(knee, 0.24f, PANTS, 10, shin);
        p.tube(knee, foot + Vec{0, 0.6f, 0}, 0.21f, BOOT, 10, shin);
        p.box(foot + Vec{0, 0.35f, -0.12f}, {0.36f, 0.7f, 0.75f}, BOOT, 0, shin);
    }
    return p.bytes(12.0f, "rider");
}

Bytes rider_plate_model()
{
    const BikeInfo& in = geometry();
    const float* sk = in.skeleton->value;
    Vec pelvis = {sk[24], sk[25], sk[26]};
    Part p{{0, 0, 0}, {}, BONES};
    // On the jersey's back (+z: the rider faces -z); the +z face shows the whole plate.
    p.box(pelvis + Vec{0, 1.15f, 0.33f}, {0.7f, 0.6f, 0.02f}, {0, 0, 1, 1}, 0, TORSO);
    return p.bytes(8.0f, "plate");
}

// The helmet round the neck point: shell above it, face to -z.
Bytes rider_head_model()
{
    Part p{{0, 0, 0}, {}};
    p.sphere({0, 0.5f, 0}, 0.5f, SHELL, 16);
    p.box({0, 0.78f, -0.45f}, {0.55f, 0.05f, 0.4f}, PEAK, -0.3f);
    p.box({0, 0.45f, -0.46f}, {0.55f, 0.2f, 0.12f}, LENS);
    p.box({0, 0.18f, -0.42f}, {0.35f, 0.22f, 0.2f}, SHELL, 0.3f);  // chin guard
    p.tube({-0.5f, 0.45f, -0.1f}, {0.5f, 0.45f, -0.1f}, 0.05f, STRAP, 8);
    return p.bytes(40.0f);
}

int add_png(BuildContext& ctx, const std::string& name, const Picture& pic)
{
    Bytes png = build_png_rgba(ctx, name, pic.rgba, pic.w, pic.h);
    if (png.empty()) return 0;
    build_add_member(name, std::move(png));
    return 1;
}

int add_model(const std::string& name, Bytes bytes)
{
    if (bytes.empty()) {
        fprintf(stderr, "dvbuild: can't make %s\n", name.c_str());
        return 0;
    }
    build_add_member(name, std::move(bytes));
    return 1;
}

// The archive member of an "@" name.
std::string member(const char* name)
{
    return name[0] == '@' ? name + 1 : name;
}

int gen_bikes(BuildContext& ctx)
{
    const BikeInfo& shared = geometry();
    int ok = 1;
    std::set<std::string> made;
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo& in = *g_bikeinfo_list[i];
        std::string skin = member(in.bike_skin);
        if (!made.insert(skin).second) continue;  // the 50s and the model years share a prefix's models
        std::string prefix = skin.substr(0, skin.size() - 4);
        bool two_stroke = strcmp(in.engine_class, "250f") != 0 && strcmp(in.engine_class, "450f") != 0;
        const Brand& brand = brand_of(prefix);
        ok &= add_png(ctx, skin, bike_skin(brand));
        // One graphics variant per bike: the colours turned round. A single '-' in the name
        // keeps the plain models (a second one would ask for variant models).
        ok &= add_png(ctx, prefix + "-retro.png", bike_skin(Brand{"", brand.graphic, brand.plastic, {30, 30, 34}}));
        ok &= add_model(member(in.frame_model), frame_model(two_stroke));
        ok &= add_model(member(in.side_plates_model), side_plates_model());
        ok &= add_model(member(in.fork_upper_model), fork_upper_model());
        ok &= add_model(member(in.front_plate_model), front_plate_model());
        ok &= add_model(member(in.fork_lower_model), fork_lower_model());
        ok &= add_model(member(in.swingarm_model), swingarm_model(true));
    }
    ok &= add_model(member(shared.front_wheel_model), wheel_model(shared.front_wheel, true));
    ok &= add_model(member(shared.rear_wheel_model), wheel_model(shared.rear_wheel, false));
    ok &= add_png(ctx, member(shared.wheel_skin), wheel_skin());
    ok &= add_model(member(shared.body_model), rider_body_model(false));
    ok &= add_model(member(shared.body_fp_model), rider_body_model(true));
    ok &= add_model(member(shared.rider_plate_model), rider_plate_model());
    ok &= add_png(ctx, member(shared.gear_skin), gear_skin());
    ok &= add_model(member(shared.head_model), rider_head_model());
    ok &= add_png(ctx, member(shared.helmet_skin), helmet_skin());
    // The menus' graphics variants: "<default picture>-<label>.png".
    ok &= add_png(ctx, "wheels-gold.png", wheel_skin({200, 160, 40}));
    ok &= add_png(ctx, "rider_body-red.png", gear_skin({190, 30, 30}));
    ok &= add_png(ctx, "rider_body-green.png", gear_skin({40, 150, 50}));
    ok &= add_png(ctx, "rider_head-black.png", helmet_skin({30, 30, 34}, {240, 200, 20}));
    return ok;
}

}  // namespace

DV_DATA_GENERATOR("bikes", 50, gen_bikes);
