// Track centre lines: the closed spline, its even resampling, queries by distance
// and by position, and the sample track's own line with its features.
#include "tools/dvbuild/track_line.h"
#include <cmath>

namespace {

struct Vec2 {
    double x, z;
};

// Uniform Catmull-Rom between p1 and p2.
Vec2 catmull(const Vec2& p0, const Vec2& p1, const Vec2& p2, const Vec2& p3, double u)
{
    double u2 = u * u, u3 = u2 * u;
    auto f = [&](double a, double b, double c, double d) {
        return 0.5 * (2 * b + (-a + c) * u + (2 * a - 5 * b + 4 * c - d) * u2 + (-a + 3 * b - 3 * c + d) * u3);
    };
    return {f(p0.x, p1.x, p2.x, p3.x), f(p0.z, p1.z, p2.z, p3.z)};
}

double smooth01(double u)
{
    return u * u * (3 - 2 * u);
}

}  // namespace

void track_line_build(TrackLine* line, const std::vector<TrackControl>& c, float step)
{
    const int sub = 256;  // spline pieces per control segment before resampling
    size_t n = c.size();
    std::vector<Vec2> dense;
    std::vector<double> dense_w, dense_s;
    std::vector<size_t> control_at;
    for (size_t i = 0; i < n; i++) {
        const TrackControl& a = c[(i + n - 1) % n];
        const TrackControl& b = c[i];
        const TrackControl& d = c[(i + 1) % n];
        const TrackControl& e = c[(i + 2) % n];
        control_at.push_back(dense.size());
        for (int k = 0; k < sub; k++) {
            double u = static_cast<double>(k) / sub;
            dense.push_back(catmull({a.x, a.z}, {b.x, b.z}, {d.x, d.z}, {e.x, e.z}, u));
            dense_w.push_back(b.width + (d.width - b.width) * smooth01(u));
        }
    }
    dense.push_back(dense[0]);
    dense_w.push_back(dense_w[0]);
    dense_s.assign(dense.size(), 0.0);
    for (size_t i = 1; i < dense.size(); i++)
        dense_s[i] = dense_s[i - 1] + std::hypot(dense[i].x - dense[i - 1].x, dense[i].z - dense[i - 1].z);
    double total = dense_s.back();
    int count = static_cast<int>(std::floor(total / step));
    line->step = static_cast<float>(total / count);  // an even spacing that closes exactly
    line->length = static_cast<float>(total);
    line->points.assign(static_cast<size_t>(count), TrackPoint{});
    line->control_s.clear();
    for (size_t i : control_at) line->control_s.push_back(static_cast<float>(dense_s[i]));
    size_t j = 0;
    for (int k = 0; k < count; k++) {
        double s = k * static_cast<double>(line->step);
        while (j + 1 < dense.size() && dense_s[j + 1] < s) j++;
        double seg = dense_s[j + 1] - dense_s[j];
        double u = seg > 0 ? (s - dense_s[j]) / seg : 0.0;
        TrackPoint& p = line->points[static_cast<size_t>(k)];
        p.x = static_cast<float>(dense[j].x + (dense[j + 1].x - dense[j].x) * u);
        p.z = static_cast<float>(dense[j].z + (dense[j + 1].z - dense[j].z) * u);
        p.width = static_cast<float>(dense_w[j] + (dense_w[j + 1] - dense_w[j]) * u);
    }
    // Tangents and curvature from the neighbours, so they are smooth and wrap.
    for (int k = 0; k < count; k++) {
        const TrackPoint& a = line->points[static_cast<size_t>((k + count - 1) % count)];
        const TrackPoint& b = line->points[static_cast<size_t>((k + 1) % count)];
        TrackPoint& p = line->points[static_cast<size_t>(k)];
        double dx = b.x - a.x, dz = b.z - a.z, len = std::hypot(dx, dz);
        p.tx = static_cast<float>(dx / len);
        p.tz = static_cast<float>(dz / len);
    }
    for (int k = 0; k < count; k++) {
        const TrackPoint& a = line->points[static_cast<size_t>((k + count - 1) % count)];
        const TrackPoint& b = line->points[static_cast<size_t>((k + 1) % count)];
        TrackPoint& p = line->points[static_cast<size_t>(k)];
        double turn = std::atan2(a.tx * b.tz - a.tz * b.tx, a.tx * b.tx + a.tz * b.tz);
        p.curvature = static_cast<float>(turn / (2.0 * line->step));
    }
}

float track_line_wrap(const TrackLine& line, float s)
{
    float w = std::fmod(s, line.length);
    if (w < 0) w += line.length;
    return w;
}

TrackPoint track_line_at(const TrackLine& line, float s)
{
    float f = track_line_wrap(line, s) / line.step;
    size_t count = line.points.size();
    size_t i = static_cast<size_t>(f) % count, j = (i + 1) % count;
    float u = f - std::floor(f);
    const TrackPoint& a = line.points[i];
    const TrackPoint& b = line.points[j];
    TrackPoint p;
    p.x = a.x + (b.x - a.x) * u;
    p.z = a.z + (b.z - a.z) * u;
    float tx = a.tx + (b.tx - a.tx) * u, tz = a.tz + (b.tz - a.tz) * u;
    float len = std::hypot(tx, tz);
    p.tx = tx / len;
    p.tz = tz / len;
    p.width = a.width + (b.width - a.width) * u;
    p.curvature = a.curvature + (b.curvature - a.curvature) * u;
    return p;
}

float track_line_nearest(const TrackLine& line, float x, float z, float* lateral)
{
    size_t best = 0;
    float best_d2 = 1e30f;
    for (size_t i = 0; i < line.points.size(); i++) {
        float dx = x - line.points[i].x, dz = z - line.points[i].z;
        float d2 = dx * dx + dz * dz;
        if (d2 < best_d2) {
            best_d2 = d2;
            best = i;
        }
    }
    const TrackPoint& p = line.points[best];
    float dx = x - p.x, dz = z - p.z;
    float along = dx * p.tx + dz * p.tz;
    if (lateral) *lateral = dx * -p.tz + dz * p.tx;
    return track_line_wrap(line, static_cast<float>(best) * line.step + along);
}

std::vector<const TrackFeature*> track_line_features(const TrackLine& line, TrackFeatureKind kind)
{
    std::vector<const TrackFeature*> out;
    for (const auto& f : line.features)
        if (f.kind == kind) out.push_back(&f);
    return out;
}

float track_feature_offset(const TrackLine& line, const TrackFeature& f, float s)
{
    // The offset from s0 in (-length/2, length/2], so ranges that wrap past the end work.
    float d = track_line_wrap(line, s - f.s0);
    if (d > line.length * 0.5f) d -= line.length;
    return d;
}

int track_feature_contains(const TrackLine& line, const TrackFeature& f, float s)
{
    float d = track_feature_offset(line, f, s);
    return d >= 0 && d <= f.s1 - f.s0;
}

namespace {

// One piece of a jump's profile from offset o0 to o1, rising or falling from h0 to h1.
// A kicker (angle > 0) is a take-off face: it leaves the flat on a curved transition
// whose slope grows evenly until it reaches tan(angle), and holds that slope up to the
// lip at o1, so the rider is launched at that angle without a kink to buck him at its
// foot. Other pieces are straight.
struct JumpPiece {
    float o0, o1, h0, h1;
    float angle_deg;
};

float piece_height(const JumpPiece& p, float o)
{
    float u = o - p.o0, len = p.o1 - p.o0;
    if (p.angle_deg <= 0) return p.h0 + (p.h1 - p.h0) * u / len;
    float k = std::tan(p.angle_deg * 3.14159265f / 180.0f);
    // The transition's length makes the face rise by exactly h1 - h0.
    float t = std::fmax(0.0f, std::fmin(len, 2.0f * (len - (p.h1 - p.h0) / k)));
    if (u <= t) return p.h0 + k * u * u / (2.0f * t);
    return p.h0 + k * t * 0.5f + k * (u - t);
}

// The pieces of each kind of jump, h its height: faces of 25-27 degrees, tables and
// gentle landing ramps, and no face steeper than the take-offs where a short rider lands.
std::vector<JumpPiece> jump_pieces(const TrackFeature& f)
{
    float h = f.height;
    switch (f.kind) {
    case TrackFeatureKind::TableTop:
        return {{0, 18, 0, h, 27}, {18, 44, h, h, 0}, {44, 84, h, 0, 0}};
    case TrackFeatureKind::Double:
        return {{0, 13, 0, h, 25}, {13, 30, h, 0, 0}, {30, 32, 0, 0, 0}, {32, 45, 0, h, 25}, {45, 72, h, 0, 0}};
    case TrackFeatureKind::Triple:
        return {{0, 15, 0, h, 25},  {15, 32, h, 0, 0}, {32, 34, 0, 0, 0}, {34, 49, 0, h, 25},
                {49, 66, h, 0, 0},  {66, 68, 0, 0, 0}, {68, 83, 0, h, 25}, {83, 113, h, 0, 0}};
    case TrackFeatureKind::StepUp:
        // A kicker onto a short table, then a face up onto the deck and a long roll-down.
        return {{0, 11, 0, h * 0.5f, 26}, {11, 17, h * 0.5f, h * 0.5f, 0}, {17, 25, h * 0.5f, h, 0},
                {25, 75, h, h, 0},        {75, f.s1 - f.s0, h, 0, 0}};
    case TrackFeatureKind::FinishJump:
        return {{0, 16, 0, h, 27}, {16, 42, h, h, 0}, {42, 80, h, 0, 0}};
    default:
        return {};
    }
}

}  // namespace

float track_feature_height(const TrackFeature& f, float o)
{
    if (o < 0 || o > f.s1 - f.s0) return 0.0f;
    for (const JumpPiece& p : jump_pieces(f))
        if (o >= p.o0 && o <= p.o1) return piece_height(p, o);
    return 0.0f;
}

std::vector<TrackJump> track_feature_jumps(const TrackFeature& f)
{
    switch (f.kind) {
    case TrackFeatureKind::TableTop: return {{18, 44}};
    case TrackFeatureKind::Double: return {{13, 45}};
    case TrackFeatureKind::Triple: return {{15, 83}};
    case TrackFeatureKind::StepUp: return {{11, 25}};
    case TrackFeatureKind::FinishJump: return {{16, 42}};
    default: return {};
    }
}

namespace {

// The direction of a turn from the heading change over its range.
int turn_side(const TrackLine& line, float s0, float s1)
{
    TrackPoint a = track_line_at(line, s0), b = track_line_at(line, s1);
    double turn = std::atan2(a.tx * b.tz - a.tz * b.tx, a.tx * b.tx + a.tz * b.tz);
    return turn >= 0 ? 1 : -1;
}

TrackLine make_rabbithill()
{
    // Travel order around the lap; feet in the 1024 ft field. The gate stands on
    // the wide start straight along the south edge; the lap runs east into the first
    // turn, west past the table-top, east through the rhythm section, north up the
    // step-up, west across the whoops, round the off-camber turn on the flank of the
    // hill and south down the west side to the finish-line jump.
    static const std::vector<TrackControl> controls = {
        {230, 900, 140},  // 0  start straight, the gate
        {330, 900, 130},  // 1
        {580, 900, 56},   // 2  narrowing into the first turn
        {700, 884, 40},   // 3  first turn (bermed, left-hand)
        {772, 828, 38},   // 4
        {762, 758, 36},   // 5
        {680, 733, 32},   // 6
        {540, 734, 30},   // 7  table-top
        {380, 740, 30},   // 8
        {282, 716, 30},   // 9  bermed right-hander
        {242, 650, 30},   // 10
        {272, 582, 30},   // 11
        {380, 560, 30},   // 12 rhythm section: double, triple
        {560, 558, 30},   // 13
        {760, 560, 30},   // 14
        {880, 530, 32},   // 15 bermed left-hander
        {922, 440, 32},   // 16 step-up
        {922, 320, 30},   // 17
        {890, 200, 30},   // 18
        {800, 112, 32},   // 19 bermed left-hander
        {660, 92, 30},    // 20 whoops
        {500, 100, 30},   // 21
        {380, 150, 30},   // 22 off-camber left-hander on the hill's flank
        {262, 222, 30},   // 23
        {162, 252, 32},   // 24 bermed right-hander
        {92, 340, 30},    // 25
        {76, 480, 30},    // 26 finish-line jump
        {76, 620, 30},    // 27
        {86, 760, 32},    // 28
        {118, 872, 60},   // 29 left turn onto the start straight
        {172, 900, 100},  // 30 on the straight's line: the straight runs true through the gate
    };
    TrackLine line;
    track_line_build(&line, controls, 1.0f);
    const std::vector<float>& cs = line.control_s;
    auto add = [&line](TrackFeatureKind kind, const char* name, float s0, float s1, float height) {
        line.features.push_back(TrackFeature{kind, name, s0, s1, height, 0});
    };
    line.gate_s = cs[0] + 10.0f;
    line.start_end_s = cs[2];
    add(TrackFeatureKind::StartStraight, "start straight", cs[0], cs[2], 0.0f);
    add(TrackFeatureKind::Berm, "first turn", cs[2] + 20.0f, cs[6], 0.32f);
    add(TrackFeatureKind::TableTop, "table-top", cs[7] + 20.0f, cs[7] + 125.0f, 7.0f);
    add(TrackFeatureKind::Berm, "mechanics' turn", cs[9] - 30.0f, cs[11] + 10.0f, 0.34f);
    add(TrackFeatureKind::Double, "rhythm double", cs[12] + 10.0f, cs[12] + 110.0f, 5.0f);
    add(TrackFeatureKind::Triple, "rhythm triple", cs[13] + 20.0f, cs[13] + 150.0f, 5.5f);
    add(TrackFeatureKind::Berm, "east berm", cs[14] + 40.0f, cs[16], 0.34f);
    // Far enough past the berm for a rider to be upright, up to speed and lined up at the
    // kicker: two seconds of riding straight at the ramp.
    add(TrackFeatureKind::StepUp, "step-up", cs[16] + 80.0f, cs[16] + 220.0f, 7.0f);
    add(TrackFeatureKind::Berm, "north berm", cs[18], cs[20] - 20.0f, 0.34f);
    add(TrackFeatureKind::Whoops, "whoops", cs[20] + 10.0f, cs[20] + 150.0f, 2.2f);
    add(TrackFeatureKind::OffCamber, "off-camber", cs[21] + 40.0f, cs[23], 0.14f);
    add(TrackFeatureKind::Berm, "west berm", cs[23] + 30.0f, cs[25] + 20.0f, 0.32f);
    add(TrackFeatureKind::FinishJump, "finish-line jump", cs[26] + 20.0f, cs[26] + 160.0f, 6.5f);
    line.finish_s = cs[26] + 175.0f;
    for (auto& f : line.features)
        if (f.kind == TrackFeatureKind::Berm || f.kind == TrackFeatureKind::OffCamber) f.turn = turn_side(line, f.s0, f.s1);
    return line;
}

}  // namespace

const TrackLine& rabbithill_line()
{
    static const TrackLine line = make_rabbithill();
    return line;
}
