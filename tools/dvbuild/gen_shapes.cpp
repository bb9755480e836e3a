// Collision shapes: spheres fitted to the bike's parts and the rider in the catalogue's
// shared geometry, and to the trackside models, written as ".shp" archive members with
// the game's own writer. Each part's spheres are relative to its body's position.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/shape.h"
#include "core/file.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/shapes.h"

namespace {

struct V {
    float x, y, z;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(V a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float length(V a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
V unit(V a)
{
    float l = length(a);
    return l > 0 ? a * (1 / l) : a;
}
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
V vec(const float p[3]) { return {p[0], p[1], p[2]}; }

// Surface of a part: friction and the contact spring and damper.
struct Surface {
    float mu, kp, kd;
};
constexpr Surface METAL{0.5f, 20000.0f, 2000.0f};  // frame, fork, swingarm, wheels
constexpr Surface BODY{0.8f, 5000.0f, 600.0f};     // the rider gives more than the bike
constexpr Surface HAY{0.9f, 4000.0f, 800.0f};
constexpr Surface GATE{0.5f, 25000.0f, 2500.0f};

struct ShapeBuild {
    std::vector<ShapeSphere> spheres;
    void add(V c, float radius, Surface s) { spheres.push_back({c.x, c.y, c.z, radius, s.mu, s.kp, s.kd}); }
    // Spheres from a to b, count of them, ends included.
    void line(V a, V b, int count, float radius, Surface s)
    {
        for (int i = 0; i < count; i++) add(a + (b - a) * (count > 1 ? float(i) / float(count - 1) : 0.5f), radius, s);
    }
    // The part as given and its mirror image at -x.
    void pair(V c, float radius, Surface s)
    {
        add({-c.x, c.y, c.z}, radius, s);
        add(c, radius, s);
    }
};

// The middle joint of a two-segment limb from a to b (lengths la, lb), bent towards
// hint; out of reach, the limb is straight.
V limb_joint(V a, V b, float la, float lb, V hint)
{
    V ab = b - a;
    float d = length(ab);
    V u = unit(ab);
    if (d >= la + lb || d <= 0) return a + u * la;
    float along = (la * la - lb * lb + d * d) / (2 * d);
    float across = std::sqrt(std::fmax(la * la - along * along, 0.0f));
    V side = unit(cross(cross(u, hint), u));
    return a + u * along + side * across;
}

// A ring of spheres round the axle (x) of a wheel: the tyre's tube, as solid to other
// bikes as the torus is to the ground.
std::vector<ShapeSphere> wheel_shape(const WheelSpec& w)
{
    ShapeBuild s;
    const int count = 12;
    for (int i = 0; i < count; i++) {
        float a = 2.0f * 3.14159265f * float(i) / float(count);
        s.add({0, w.major_radius * std::cos(a), w.major_radius * std::sin(a)}, w.minor_radius, METAL);
    }
    s.add({0, 0, 0}, w.hub_radius * 0.5f, METAL);
    return s.spheres;
}

int gen_shapes(BuildContext& ctx)
{
    const BikeInfo& in = *g_bikeinfo_list[0];  // every model shares the geometry
    V frame = vec(in.frame_position), head = vec(in.head_position), fork_lower = vec(in.fork_lower_position);
    V swingarm = vec(in.swingarm_position), pivot = vec(in.pivot_position), rider = vec(in.rider_position);
    V front = vec(in.front_wheel.position), rear = vec(in.rear_wheel.position);
    V axis = unit(head - fork_lower);  // the steering axis, pointing up

    // Frame: the engine and its skid plate, tank, shrouds, seat, head tube, rear fender
    // and the pegs (world points taken to the frame body).
    ShapeBuild f;
    auto at = [&](V world) { return world - frame; };
    f.add(at({0, 1.6f, 3.55f}), 0.5f, METAL);   // crankcase
    f.add(at({0, 1.25f, 3.4f}), 0.35f, METAL);  // skid plate
    f.add(at({0, 2.25f, 3.2f}), 0.35f, METAL);  // cylinder
    f.add(at({0, 2.9f, 2.85f}), 0.35f, METAL);  // tank, front
    f.add(at({0, 2.95f, 3.35f}), 0.35f, METAL); // tank, back
    f.pair(at({0.4f, 2.5f, 2.7f}), 0.3f, METAL);  // shrouds and radiators
    f.line(at({0, 3.12f, 3.9f}), at({0, 3.12f, 5.5f}), 4, 0.27f, METAL);  // seat
    f.add(at({0, 3.0f, 6.5f}), 0.28f, METAL);   // rear fender
    f.add(at(head - axis * 0.1f), 0.22f, METAL);  // head tube
    f.add(at({0.4f, 2.7f, 5.1f}), 0.22f, METAL);  // silencer
    for (int s = 0; s < 2; s++) f.add(vec(in.peg[s]), 0.12f, METAL);
    if (!build_shape(ctx, "generic_frame.shp", f.spheres)) return 0;

    // Fork upper: the clamps, both grips and the bar between them, the number plate.
    ShapeBuild fu;
    V grip[2] = {vec(in.grip[0]), vec(in.grip[1])};
    fu.add({0, 0, 0}, 0.3f, METAL);
    fu.line(grip[0], grip[1], 5, 0.14f, METAL);
    fu.add(axis * 0.3f + V{0, 0.1f, -0.35f}, 0.3f, METAL);  // front plate
    fu.add(V{0, 2.42f, 1.35f} - head, 0.3f, METAL);       // front fender
    if (!build_shape(ctx, "generic_fork_upper.shp", fu.spheres)) return 0;

    // Fork lower: the two legs from the axle up the steering axis.
    ShapeBuild fl;
    float half = in.fork_leg_spacing / 2;
    V axle = front - fork_lower;
    for (float sx : {-half, half}) fl.line(axle + V{sx, 0, 0}, axle + axis * 1.4f + V{sx, 0, 0}, 4, 0.13f, METAL);
    if (!build_shape(ctx, "generic_fork_lower.shp", fl.spheres)) return 0;

    // Swingarm: two arms from the pivot to the rear axle, beside the tyre.
    ShapeBuild sa;
    float w = in.frame_size[0] / 2;
    for (float sx : {-w, w}) sa.line(pivot - swingarm + V{sx, 0, 0}, rear - swingarm + V{sx, 0, 0}, 4, 0.14f, METAL);
    if (!build_shape(ctx, "generic_swingarm.shp", sa.spheres)) return 0;

    if (!build_shape(ctx, "front_wheel.shp", wheel_shape(in.front_wheel))) return 0;
    if (!build_shape(ctx, "rear_wheel.shp", wheel_shape(in.rear_wheel))) return 0;

    // Rider in the riding pose, in rider-body coordinates: helmet over the neck, the
    // torso from the hips to the neck, shoulders, arms bent out to the grips, legs bent
    // forward to the pegs.
    ShapeBuild r;
    V neck = vec(in.neck);
    V hip_mid = (vec(in.hip[0]) + vec(in.hip[1])) * 0.5f;
    r.add(neck + V{0, 0.5f, 0}, 0.5f, BODY);
    r.line(hip_mid, neck - V{0, 0.25f, 0}, 3, 0.45f, BODY);
    for (int s = 0; s < 2; s++) {
        float out = s == 0 ? -1.0f : 1.0f;
        V shoulder = vec(in.shoulder[s]), hip = vec(in.hip[s]);
        V hand = head + vec(in.grip[s]) - rider;
        V foot = frame + vec(in.peg[s]) - rider;
        V elbow = limb_joint(shoulder, hand, in.upper_arm_length, in.forearm_length, V{out, -0.5f, 0});
        V knee = limb_joint(hip, foot, in.thigh_length, in.shin_length, V{0.3f * out, 0.3f, -1});
        r.add(shoulder, 0.25f, BODY);
        r.add(elbow, 0.2f, BODY);
        r.add((elbow + hand) * 0.5f, 0.17f, BODY);
        r.add((hip + knee) * 0.5f, 0.28f, BODY);
        r.add(knee, 0.25f, BODY);
        r.add((knee + foot) * 0.5f, 0.22f, BODY);
    }
    if (!build_shape(ctx, "generic_rider.shp", r.spheres)) return 0;

    // Hay bale: 3 ft long, 1.5 ft high, 1.75 ft deep, standing on y = 0.
    ShapeBuild hay;
    hay.line({-0.75f, 0.75f, 0}, {0.75f, 0.75f, 0}, 3, 0.75f, HAY);
    if (!build_shape(ctx, "haybale.shp", hay.spheres)) return 0;

    // Start gate: the foot of the panel across the lane, where the front tyre rests. The
    // shape turns with the gate: the model (and so this shape) is the fallen gate, leaning
    // 3 pi / 16 toward the riders (+z), and the race stands both up before the drop. Up,
    // the spheres hold the tyre; down, they are a bar of a few inches that every lap rolls
    // over at speed, low enough not to throw a bike.
    ShapeBuild gate;
    const float swing = 3.0f * 3.14159265f / 16.0f, foot = 0.16f;
    gate.line({-1.1f, foot * std::cos(swing), foot * std::sin(swing)}, {1.1f, foot * std::cos(swing), foot * std::sin(swing)}, 9,
              0.15f, GATE);
    return build_shape(ctx, "startgate.shp", gate.spheres);
}

}  // namespace

int build_shape(const BuildContext& ctx, const std::string& name, const std::vector<ShapeSphere>& spheres)
{
    std::string scratch = ctx.scratch + name;
    Stream* s = fs_open(scratch.c_str(), "wb");
    if (!s) {
        fprintf(stderr, "dvbuild: can't write %s\n", scratch.c_str());
        return 0;
    }
    int ok = shape_write(s, spheres.data(), static_cast<int>(spheres.size()));
    fs_close(s);
    Bytes bytes = build_read_file(scratch);
    if (!ok || bytes.empty()) {
        fprintf(stderr, "dvbuild: can't write %s\n", scratch.c_str());
        return 0;
    }
    build_add_member(name, std::move(bytes));
    return 1;
}

DV_DATA_GENERATOR("shapes", 45, gen_shapes);
