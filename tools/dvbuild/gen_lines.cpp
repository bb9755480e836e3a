// Rabbithill's shipped racing lines, "lines_novice", "lines_amateur" and "lines_expert":
// lanes along the centre line between the switch points of the track's own timing gates,
// sampled every quarter second of a ride planned from grip, banking, acceleration and
// braking, with every jump flown from a take-off speed that clears its gap. Written
// with the game's own lines writer into the tables its own gate reader allocates.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>
#include "bike/bike.h"
#include "core/file.h"
#include "core/mem.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/rabbithill.h"
#include "tools/dvbuild/track_line.h"

namespace {

constexpr double kG = 32.0;
constexpr int kLanes = 7;
constexpr double kLaneSpacing = 3.0;   // wider than the 2.5 ft a link tolerates: lanes join only themselves
constexpr double kEdgeMargin = 4.0;    // lanes keep this far inside the track's edges
constexpr double kStep = 0.5;          // ft between the samples of a planned ride
constexpr double kPointTime = 0.25;    // s between line points: riders are sampled every 32 ticks
constexpr double kTickRate = 128.0;
constexpr double kTopSpeed = 52.0;     // ft/s on the straights at full speed
constexpr double kGrip = 0.7;          // the cornering grip planned with, below the dirt's friction
constexpr double kBrake = 11.0;        // ft/s^2
constexpr double kContextBefore = 250.0;  // ft of riding before a section that set its entry speed
constexpr double kContextAfter = 300.0;   // and after it, for the braking into what follows
constexpr double kMaxTakeOff = 75.0;   // a gap that needs more is not jumped
constexpr double kFaceSlope = 0.12;    // a rise this steep for 4 ft is a jump's face
constexpr double kTakeOffHeadroom = 4.0;  // ft/s a line's take-off keeps below the most that lands
const double kVariants[2] = {1.0, 0.85};
// The start grid on a lap: from this far before the start positions to this far past them
// the speed stays at most kGridCrossing (ft/s).
constexpr double kGridBefore = 25.0;
constexpr double kGridAfter = 30.0;
constexpr double kGridCrossing = 26.0;
// The laps also cross the grid beside the middle places, where a small field stands and
// its launch digs the deepest: a bike that meets those trenches again at a lap's pace
// drops its front wheel in and stops dead. The lanes move this far over there, easing
// across over kGridSideIn ft before and back over kGridSideOut ft after.
constexpr double kGridSidestep = 24.0;
constexpr double kGridSideIn = 90.0;
constexpr double kGridSideOut = 50.0;
// The first lap's sections down the start straight, where every start position keeps a
// line of its own; their lines are keyed apart from the lanes.
constexpr int kStartSections = 1;
constexpr int kGridKey = 100;
// The three files' speeds, by robot skill; take-off speeds are never scaled.
const double kFileScale[LINES_FILE_COUNT] = {0.8, 0.9, 1.0};

// ft/s^2 of a bike pulling out of a turn, less as the speed grows.
double accel(double v)
{
    return std::max(3.0, 15.0 - 0.15 * v);
}

// Off the grid a robot launches at full throttle for its first two seconds, which takes
// a bike to some 45 ft/s at about this rate; a start line that asked for less would have
// it braking hard, off balance, the moment its riding takes over.
constexpr double kLaunchAccel = 22.0;
constexpr double kLaunchSpeed = 45.0;

double smooth01(double u)
{
    u = std::clamp(u, 0.0, 1.0);
    return u * u * (3 - 2 * u);
}

bool is_jump(TrackFeatureKind k)
{
    return k == TrackFeatureKind::TableTop || k == TrackFeatureKind::Double || k == TrackFeatureKind::Triple ||
           k == TrackFeatureKind::StepUp || k == TrackFeatureKind::FinishJump;
}

// The frame's height above the ground with the wheels on it (the catalogue's first model).
double ride_height()
{
    const BikeInfo* b = g_bikeinfo_list[0];
    double low = std::min(b->front_wheel.position[1] - b->front_wheel.major_radius - b->front_wheel.minor_radius,
                          b->rear_wheel.position[1] - b->rear_wheel.major_radius - b->rear_wheel.minor_radius);
    return b->frame_position[1] - low;
}

// One step of a planned ride.
struct Sample {
    double u;            // distance along the centre line (unwrapped)
    double x, z, ground, p;  // position, ground height, horizontal distance ridden
    double curvature;    // 1/radius, > 0 turning right
    double limit;        // the fastest the grip allows here
    double v;            // speed (magnitude)
    double y;            // ground, or the flight's height while airborne
    double t;            // seconds from the ride's first sample
    double vh;           // horizontal speed while airborne
    int air, lip;
};

struct Ride {
    std::vector<Sample> s;
    size_t first = 0, last = 0;  // samples of the section's start and end
};

struct Plan {
    const TrackLine* line;
    const Terrain* terrain;
    double scale;  // file scale times the variant
    // Where along the centre line the start grid stands, on a lap that rides over it
    // (< 0 for the rides off the grid).
    double grid_u = -1.0;
};

double lane_offset(const TrackLine& line, int lane, double u)
{
    double half = track_line_at(line, static_cast<float>(u)).width * 0.5 - kEdgeMargin;
    return std::clamp((lane - kLanes / 2) * kLaneSpacing, -half, half);
}

// How far the lanes stand aside of the grid at u on a lap that rides over it.
double grid_sidestep(const TrackLine& line, double grid_u, double u)
{
    double d = track_line_wrap(line, static_cast<float>(u - grid_u + kGridBefore + kGridSideIn)) - kGridBefore - kGridSideIn;
    if (d < -kGridBefore - kGridSideIn || d > kGridAfter + kGridSideOut) return 0.0;
    double in = smooth01((d + kGridBefore + kGridSideIn) / kGridSideIn);
    double out = 1.0 - smooth01((d - kGridAfter) / kGridSideOut);
    double half = track_line_at(line, static_cast<float>(u)).width * 0.5 - kEdgeMargin;
    return std::min(kGridSidestep * std::min(in, out), std::max(half - (kLanes / 2) * kLaneSpacing, 0.0));
}

// Speed limits from curvature, grip and bank.
void plan_limits(const Plan& plan, Ride& r)
{
    std::vector<Sample>& s = r.s;
    size_t n = s.size();
    const int k = 4;  // 2 ft each side
    for (size_t i = 0; i < n; i++) {
        size_t a = i >= k ? i - k : 0, b = std::min(n - 1, i + k), m = i;
        double ax = s[m].x - s[a].x, az = s[m].z - s[a].z, bx = s[b].x - s[m].x, bz = s[b].z - s[m].z;
        double la = std::hypot(ax, az), lb = std::hypot(bx, bz);
        double kappa = 0;
        if (la > 1e-6 && lb > 1e-6) kappa = std::atan2(ax * bz - az * bx, ax * bx + az * bz) / (0.5 * (la + lb));
        s[i].curvature = kappa;
        double tx = bx + ax, tz = bz + az, tl = std::hypot(tx, tz);
        double limit = kTopSpeed;
        if (std::fabs(kappa) > 1e-5 && tl > 0) {
            float nrm[3];
            terrain_normal_at(plan.terrain, static_cast<float>(s[i].x), static_cast<float>(s[i].z), nrm);
            // The ground's rise towards the outside of the turn.
            double rx = -tz / tl, rz = tx / tl;
            double bank = (kappa > 0 ? 1 : -1) * (nrm[0] * rx + nrm[2] * rz) / nrm[1];
            double num = std::max(kGrip + bank, 0.05), den = 1 - kGrip * bank;
            if (den > 0.05) limit = std::min(limit, std::sqrt(kG * num / den / std::fabs(kappa)));
        }
        s[i].limit = limit * plan.scale;
        if (plan.grid_u >= 0) {
            // The launch digs a trench under every rear wheel on the grid, right behind the
            // dropped gates' bar: the laps cross both at a pace the suspension soaks up.
            double d = track_line_wrap(*plan.line, static_cast<float>(s[i].u - plan.grid_u + kGridBefore)) - kGridBefore;
            if (d > -kGridBefore && d < kGridAfter) s[i].limit = std::min(s[i].limit, kGridCrossing);
        }
    }
}

// Slope of the ground over the samples a..b.
double slope(const std::vector<Sample>& s, size_t a, size_t b)
{
    double d = s[b].p - s[a].p;
    return d > 1e-6 ? (s[b].ground - s[a].ground) / d : 0.0;
}

// The end of the face that starts rising at or after i (its lip), or n when there is none
// before `limit` feet further on.
size_t next_lip(const std::vector<Sample>& s, size_t i, double limit)
{
    size_t n = s.size();
    size_t run = 0;
    for (size_t k = std::max<size_t>(i, 4); k + 4 < n && s[k].p - s[i].p < limit; k++) {
        if (slope(s, k - 4, k) >= kFaceSlope) {
            run++;
            if (run >= 8 && slope(s, k, k + 4) < kFaceSlope) {
                // The top itself: the terrain's triangles round the knot off and may
                // kink a face, so climb on within 6 ft while the ground still rises more
                // than the gentle slope a deck or table top may have.
                for (int rep = 0; rep < 16; rep++) {
                    size_t top = k;
                    for (size_t m = k + 1; m < n && m <= k + 12; m++)
                        if (s[m].ground - s[k].ground > 0.05 * (s[m].p - s[k].p) + 0.02 && s[m].ground > s[top].ground)
                            top = m;
                    if (top == k) break;
                    k = top;
                }
                return k;
            }
        } else {
            run = 0;
        }
    }
    return n;
}

struct Flight {
    size_t land;
    double vh, vy, v_land;
};

// Flies from the lip at speed v; the first sample where the flight meets the ground.
Flight fly(const std::vector<Sample>& s, size_t lip, double v, double angle)
{
    Flight f{s.size() - 1, v * std::cos(angle), v * std::sin(angle), 0};
    double tan_a = std::tan(angle);
    for (size_t k = lip + 1; k < s.size(); k++) {
        double d = s[k].p - s[lip].p;
        double y = s[lip].ground + d * tan_a - kG * d * d / (2 * f.vh * f.vh);
        if (d > 1.0 && y <= s[k].ground) {
            f.land = k;
            break;
        }
    }
    double d = s[f.land].p - s[lip].p;
    double vy = f.vy - kG * d / f.vh;
    size_t b = std::min(s.size() - 1, f.land + 4);
    double sl = slope(s, f.land, b);
    // What survives of the velocity along the landing.
    f.v_land = std::max((f.vh + vy * sl) / std::sqrt(1 + sl * sl), 0.5 * f.vh);
    return f;
}

// Where the jump off this lip should land: just past the crest of the landing across a
// gap, or past the far edge of a table; 0 when the lip is no jump.
double landing_target(const TrackLine& line, const TrackFeature& f, const std::vector<Sample>& s, size_t lip)
{
    size_t n = s.size();
    if (f.kind == TrackFeatureKind::StepUp) {
        // The kicker throws the rider up onto the deck: he must fly past its edge, and
        // the ground never falls away below the lip to show where.
        for (const TrackJump& j : track_feature_jumps(f)) {
            double o = track_feature_offset(line, f, static_cast<float>(s[lip].u));
            if (std::fabs(o - j.lip) > 4.0) continue;
            for (size_t k = lip; k < n; k++)
                if (track_feature_offset(line, f, static_cast<float>(s[k].u)) >= j.clear + 4.0) return s[k].p;
        }
        return 0;
    }
    double h = s[lip].ground;
    size_t drop = n;
    for (size_t k = lip + 1; k < n && s[k].p - s[lip].p < 80; k++)
        if (s[k].ground < h - 1.0) {
            drop = k;
            break;
        }
    if (drop == n) return 0;
    // The landing belongs to the same jump: a rise past its end is the next turn's bank.
    size_t crest = next_lip(s, drop, 150 - (s[drop].p - s[lip].p));
    if (crest < n && s[crest].ground >= h - 2.5 && track_feature_contains(line, f, static_cast<float>(s[crest].u)))
        return s[crest].p + 4;
    if (s[drop].p - s[lip].p > 60) return 0;
    size_t edge = lip;
    for (size_t k = lip; k < drop; k++)
        if (s[k].ground >= h - 0.3) edge = k;
    return s[edge].p + 6;
}

// A jump of the ride: its lip and the take-off speeds that land it between just past
// the gap and the bottom of the landing.
struct Jump {
    size_t lip;
    double angle, v_min, v_max;
};

// The jumps along the ride, from the ground alone (no speeds yet).
std::vector<Jump> find_jumps(const Plan& plan, const Ride& r)
{
    const std::vector<Sample>& s = r.s;
    size_t n = s.size();
    std::vector<Jump> out;
    for (size_t i = 4; i < n;) {
        size_t lip = next_lip(s, i, 1e9);
        if (lip >= n) break;
        i = lip + 1;
        const TrackFeature* jump = nullptr;
        for (const TrackFeature& f : plan.line->features)
            if (is_jump(f.kind) && track_feature_contains(*plan.line, f, static_cast<float>(s[lip].u))) jump = &f;
        if (jump && jump->kind == TrackFeatureKind::StepUp) {
            // The ground seen alone climbs on over the kicker to the deck's edge; the
            // rider leaves from the kicker's top.
            for (const TrackJump& j : track_feature_jumps(*jump)) {
                double o = track_feature_offset(*plan.line, *jump, static_cast<float>(s[lip].u));
                if (o < j.lip - 4.0 || o > j.clear + 8.0) continue;
                size_t k = lip;
                while (k > 0 && track_feature_offset(*plan.line, *jump, static_cast<float>(s[k].u)) > j.lip) k--;
                lip = k;
            }
        }
        double target = jump ? landing_target(*plan.line, *jump, s, lip) : 0;
        if (target <= 0) continue;
        // The landing runs on while the ground falls away.
        size_t k = lip;
        while (k + 4 < n && s[k].p < target) k++;
        while (k + 4 < n && slope(s, k, k + 4) < -0.05) k++;
        double zone_end = std::max(s[k].p, target);
        // A step-up lands on its deck just past the edge: the deck runs flat well beyond,
        // but a longer flight off the kicker, which throws the rear up, lands nose first.
        // Robots go off a kicker 2 ft/s or more above the line's speed, which carries them
        // some 15 ft further; landed deep on the deck they came down leaning and braking
        // into the bend beyond, so the line takes off barely faster than the least that
        // clears the edge.
        if (jump && jump->kind == TrackFeatureKind::StepUp) zone_end = target + 2.0;
        // The rider leaves along the face, whose last feet the terrain rounds off.
        double face = 0;
        for (size_t k2 = lip - 8; k2 <= lip; k2++) face = std::max(face, slope(s, k2 - 4, k2));
        Jump j{lip, std::atan(face), 0, 0};
        for (j.v_min = 15; j.v_min <= kMaxTakeOff; j.v_min += 0.25)
            if (s[fly(s, lip, j.v_min, j.angle).land].p >= target) break;
        if (j.v_min > kMaxTakeOff) continue;
        for (j.v_max = j.v_min; j.v_max + 0.25 <= kMaxTakeOff; j.v_max += 0.25)
            if (s[fly(s, lip, j.v_max + 0.25, j.angle).land].p > zone_end) break;
        out.push_back(j);
    }
    return out;
}

// Speeds within the limits, accelerating and braking no harder than a bike can, every
// jump taken at the ride's own speed held between what clears it and what still lands
// on its landing; then the clock along the ride.
void plan_speeds(Ride& r, const std::vector<Jump>& jumps, double start_speed, double plan_scale)
{
    std::vector<Sample>& s = r.s;
    size_t n = s.size();
    for (size_t i = 0; i < n; i++) s[i].y = s[i].ground;
    // The approach may build up to the take-off speed whatever the skill.
    for (const Jump& j : jumps)
        for (size_t k = j.lip; k > 0 && s[j.lip].p - s[k].p < 100; k--) s[k].limit = std::max(s[k].limit, j.v_min);
    s[0].v = start_speed >= 0 ? start_speed : s[0].limit;
    size_t next = 0;
    double land_speed = 0;
    bool launching = start_speed == 0;
    double hold_until = -1.0;
    for (size_t i = 1; i < n; i++) {
        if (s[i].air) continue;
        double dp = s[i].p - s[i - 1].p;
        if (s[i - 1].air) {
            s[i].v = std::min(land_speed, s[i].limit);
        } else {
            double a = launching ? std::max(kLaunchAccel, accel(s[i - 1].v)) : accel(s[i - 1].v);
            double free = std::sqrt(s[i - 1].v * s[i - 1].v + 2 * a * dp);
            // A launch is not held to the skill's top speed: every robot goes off the gate
            // alike, and the braking pass below brings the line back down after it.
            double limit = s[i].limit;
            if (launching || s[i].p < hold_until) limit = std::max(limit, std::min(kLaunchSpeed, s[i].limit / plan_scale));
            s[i].v = std::min(limit, free);
            // The launch ends at its speed or where the track first holds the bike back;
            // its speed holds a second longer, while the riding takes over.
            if (launching && (s[i].v >= kLaunchSpeed || s[i].v < free)) {
                launching = false;
                hold_until = s[i].p + kLaunchSpeed;
            }
        }
        while (next < jumps.size() && jumps[next].lip < i) next++;
        if (next >= jumps.size() || jumps[next].lip != i) continue;
        const Jump& j = jumps[next];
        // Robots go off a take-off at least 2 ft/s over the line's speed, and the kick of
        // the face throws a bike further than a point flies: a line at the top of the
        // window sent them past the landing, off the first hump of the triple into the
        // third's face. The line leaves that much room below the most that still lands.
        double v = std::clamp(s[i].v, j.v_min, std::max(j.v_min, j.v_max - kTakeOffHeadroom));
        Flight f = fly(s, i, v, j.angle);
        s[i].v = v;
        s[i].lip = 1;
        double tan_a = std::tan(j.angle);
        for (size_t k = i + 1; k < f.land; k++) {
            double d = s[k].p - s[i].p;
            s[k].air = 1;
            s[k].y = s[i].ground + d * tan_a - kG * d * d / (2 * f.vh * f.vh);
            s[k].v = std::hypot(f.vh, f.vy - kG * d / f.vh);
            s[k].vh = f.vh;
            s[k].t = d / f.vh;  // seconds since the take-off
        }
        land_speed = f.v_land;
    }
    for (size_t i = n - 1; i-- > 0;) {
        if (s[i].air || s[i].lip || s[i + 1].air) continue;
        double dp = s[i + 1].p - s[i].p;
        s[i].v = std::min(s[i].v, std::sqrt(s[i + 1].v * s[i + 1].v + 2 * kBrake * dp));
    }
    double t = 0, take_off = 0, lip_p = 0;
    for (size_t i = 1; i < n; i++) {
        if (s[i].air) {
            if (!s[i - 1].air) {
                take_off = s[i - 1].t;
                lip_p = s[i - 1].p;
            }
            s[i].t += take_off;
            continue;
        }
        // A landing keeps the flight's clock; on the ground the mean speed of the step counts.
        if (s[i - 1].air) t = take_off + (s[i].p - lip_p) / s[i - 1].vh;
        else t += (s[i].p - s[i - 1].p) / std::max(0.5 * (s[i].v + s[i - 1].v), 0.5);
        s[i].t = t;
    }
}

// A planned ride over the section u0..u1 (context before and after), with the rider's
// lateral offset from the centre line at every distance.
template <typename Lateral>
Ride plan_ride(const Plan& plan, double u0, double u1, double before, double start_speed, Lateral lateral)
{
    const TrackLine& line = *plan.line;
    Ride r;
    long k0 = -static_cast<long>(std::floor(before / kStep)), k1 = static_cast<long>(std::ceil((u1 - u0 + kContextAfter) / kStep));
    double p = 0;
    for (long k = k0; k <= k1; k++) {
        double u = u0 + k * kStep;
        TrackPoint c = track_line_at(line, static_cast<float>(u));
        double l = lateral(u);
        Sample sm{};
        sm.u = u;
        // The lateral axis (-t.z, t.x) points to the rider's right.
        sm.x = c.x - c.tz * l;
        sm.z = c.z + c.tx * l;
        sm.ground = terrain_height_at(plan.terrain, static_cast<float>(sm.x), static_cast<float>(sm.z));
        if (!r.s.empty()) p += std::hypot(sm.x - r.s.back().x, sm.z - r.s.back().z);
        sm.p = p;
        if (k == 0) r.first = r.s.size();
        r.s.push_back(sm);
    }
    r.last = r.first + static_cast<size_t>(std::lround((u1 - u0) / kStep));
    plan_limits(plan, r);
    plan_speeds(r, find_jumps(plan, r), start_speed, plan.scale);
    return r;
}

// Where in the section u0..u1 a line may move over a lane: the longest stretch clear of
// every jump, from well before its face (the rider lines up for it) to past its landing,
// and of the section's ends; at most 40% of the section, in the middle of that stretch.
// Without a long enough stretch, the middle 40% of the section.
std::pair<double, double> lane_change_window(const TrackLine& line, double u0, double u1)
{
    const double before = 90.0, after = 40.0, ends = 15.0, shortest = 30.0;
    double len = u1 - u0;
    double best0 = 0, best1 = 0, run0 = -1;
    for (double u = u0 + ends; u <= u1 - ends; u += 1.0) {
        bool busy = false;
        for (const TrackFeature& f : line.features) {
            if (!is_jump(f.kind)) continue;
            double o = track_feature_offset(line, f, static_cast<float>(u)), clear = 0;
            for (const TrackJump& j : track_feature_jumps(f)) clear = std::max(clear, static_cast<double>(j.clear));
            if (o >= -before && o <= clear + after) busy = true;
        }
        if (!busy && run0 < 0) run0 = u;
        bool last = u + 1.0 > u1 - ends;
        if ((busy || last) && run0 >= 0) {
            double end = busy ? u : u + 1.0;
            if (end - run0 > best1 - best0) best0 = run0, best1 = end;
            run0 = -1;
        }
    }
    // No stretch clear of jumps: the move goes in the middle of the section, as gently as
    // it can, so every section still links each lane with its neighbours.
    if (best1 - best0 < shortest) return {u0 + 0.3 * len, u0 + 0.7 * len};
    double mid = 0.5 * (best0 + best1), half = 0.5 * std::min(best1 - best0, 0.4 * len);
    return {mid - half, mid + half};
}

// The line of a ride's section: a point every quarter second from the section's start,
// and one on the switch point that ends it, where the next section's lines begin: so a
// line's closing arc reaches exactly where its successors start.
std::vector<LinePoint> sample_line(const Ride& r, double ride)
{
    std::vector<LinePoint> out;
    const std::vector<Sample>& s = r.s;
    double t0 = s[r.first].t, t1 = s[r.last].t;
    size_t j = r.first;
    auto point_at = [&](double t) {
        while (j + 1 < r.last && s[j + 1].t <= t) j++;
        const Sample &a = s[j], &b = s[j + 1];
        double w = b.t > a.t ? std::clamp((t - a.t) / (b.t - a.t), 0.0, 1.0) : 0.0;
        auto mix = [w](double x, double y) { return x + (y - x) * w; };
        LinePoint p;
        p.x = static_cast<float>(mix(a.x, b.x));
        p.z = static_cast<float>(mix(a.z, b.z));
        p.y = static_cast<float>(mix(a.y, b.y) + ride);
        double v = mix(a.v, b.v);
        int air = a.air || (w > 0.5 && b.air);
        p.speed = static_cast<float>(air ? -v : v);
        // Leaning into the turn: negative is to the right.
        p.lean = air ? 0.0f : static_cast<float>(-std::atan(v * v * mix(a.curvature, b.curvature) / kG));
        return p;
    };
    for (int m = 0; t0 + m * kPointTime < t1 - 0.1; m++) out.push_back(point_at(t0 + m * kPointTime));
    out.push_back(point_at(t1));
    return out;
}

int ticks(double seconds)
{
    return static_cast<int>(std::lround(seconds * kTickRate));
}

struct Made {
    std::vector<LinePoint> points;
    int time;
    int key_end, variant;  // for the pair time: which line of the next section continues it
};

// The game's file layer over an empty folder while the builder reads a track file with
// the game's own reader, so nothing of the user's home folder or an earlier build leaks in.
struct IsolatedFiles {
    std::string xdg, dv;
    bool had_xdg, had_dv;
    explicit IsolatedFiles(const std::string& empty)
    {
        const char* a = std::getenv("XDG_DATA_HOME");
        const char* b = std::getenv("DV_HOME");
        had_xdg = a != nullptr;
        had_dv = b != nullptr;
        if (a) xdg = a;
        if (b) dv = b;
        setenv("XDG_DATA_HOME", empty.c_str(), 1);
        setenv("DV_HOME", empty.c_str(), 1);
        fs_reset();
    }
    ~IsolatedFiles()
    {
        if (had_xdg) setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        if (had_dv) setenv("DV_HOME", dv.c_str(), 1);
        else unsetenv("DV_HOME");
        fs_reset();
    }
};

void free_gates()
{
    for (size_t i = 0; i < g_statues.count; i++) std::free(g_statues.items[i].shape);
    dyn_free(g_statues);
    gates_free();
}

int gen_lines(BuildContext& ctx)
{
    const TrackLine& line = rabbithill_line();
    static Terrain terrain;
    terrain_reset(&terrain);
    if (!rabbithill_terrain(&terrain)) return 0;
    {
        std::string empty = ctx.scratch + "lines-files/";
        std::string gates = ctx.out + "rabbithill/timing_gates";
        IsolatedFiles iso(empty);
        gates_read(gates.c_str());
    }
    int first = g_firstlap_sections, normal = g_normallap_sections, sections = lines_section_count();
    if (!sections || g_start_count < 1) {
        std::fprintf(stderr, "dvbuild: rabbithill has no auto-pilot sections\n");
        free_gates();
        terrain_free(&terrain);
        return 0;
    }
    // The centre-line distance of every switch point, in lap order.
    auto switch_points = [&](int from, int len) {
        std::vector<double> out;
        for (int i = from; i < from + len; i++) {
            int ref = g_lap_gates[i];
            if (ref >= GATE_NO_SECTION) continue;
            const TimingGate& g = g_gates[ref];
            out.push_back(track_line_nearest(line, g.pos[0], g.pos[2], nullptr));
        }
        return out;
    };
    std::vector<double> first_sw = switch_points(0, g_firstlap_len);
    std::vector<double> normal_sw = switch_points(g_firstlap_len, g_normallap_len);
    struct Bounds {
        double u0, u1;
    };
    std::vector<Bounds> bounds(static_cast<size_t>(sections));
    auto unwrap = [&](double a, double b) {
        while (b <= a) b += line.length;
        return b;
    };
    double grid_s = track_line_nearest(line, g_start_pos[0][0], g_start_pos[0][2], nullptr);
    for (int j = 0; j < first; j++) {
        double a = j == 0 ? grid_s : first_sw[static_cast<size_t>(j - 1)];
        bounds[static_cast<size_t>(j)] = {a, unwrap(a, first_sw[static_cast<size_t>(j)])};
    }
    for (int j = 0; j < normal; j++) {
        double a = normal_sw[static_cast<size_t>(j == 0 ? normal - 1 : j - 1)];
        bounds[static_cast<size_t>(first + j)] = {a, unwrap(a, normal_sw[static_cast<size_t>(j)])};
    }

    double ride = ride_height();
    // Start positions across the grid in order of their offset, so their lines do not cross.
    int starts = std::min(g_start_count, 43);
    std::vector<std::pair<double, int>> grid;
    for (int i = 0; i < starts; i++) {
        float lat = 0;
        track_line_nearest(line, g_start_pos[i][0], g_start_pos[i][2], &lat);
        grid.push_back({lat, i});
    }
    std::sort(grid.begin(), grid.end());

    // Where the start lines run: each start position's offset, the field closing up
    // evenly as the straight narrows, then blended
    // into its lane over the last start section, closing on the lane 40 ft before its end.
    const int start_sections = std::max(std::min(kStartSections, first), 1);
    const Bounds& merge_in = bounds[static_cast<size_t>(start_sections - 1)];
    const double merge0 = merge_in.u0 + (start_sections > 1 ? 20.0 : 0.0);
    const double merge1 = std::max(merge_in.u1 - 40.0, 0.5 * (merge0 + merge_in.u1));
    // A start position keeps its own offset where the straight is wide enough; only the
    // outermost places close up on their neighbours as it narrows, smoothly, as a kink
    // in a line would be a turn that asks for braking. Each closes on the lane nearest
    // its place, the lanes being about as far apart as the places.
    auto start_lane = [&](size_t g) {
        // The places nearest the middle take one lane each in order (the places being about
        // as far apart as the lanes), so every lane has a start line into it; the places
        // further out close on the outer lanes.
        int first_lane_place = (static_cast<int>(grid.size()) - kLanes + 1) / 2;
        return std::clamp(static_cast<int>(g) - first_lane_place, 0, kLanes - 1);
    };
    auto start_lateral = [&](size_t g, double u) {
        double lim = track_line_at(line, static_cast<float>(u)).width * 0.5 - kEdgeMargin;
        double l = grid[g].first, a = std::max(lim - 8.0, 0.0), m = std::fabs(l);
        double own = m <= a ? l : std::copysign(a + 8.0 * (1.0 - std::exp(-(m - a) / 8.0)), l);
        double lane_l = lane_offset(line, start_lane(g), u);
        return own + (lane_l - own) * smooth01((u - merge0) / (merge1 - merge0));
    };

    int ok = 1;
    for (int file = 0; file < LINES_FILE_COUNT && ok; file++) {
        lines_clear();
        std::vector<std::vector<Made>> made(static_cast<size_t>(sections));
        std::map<std::tuple<int, int, int>, int> keep_time;  // (section, lane, variant) -> ticks
        for (int sec = 0; sec < sections; sec++) {
            const Bounds& bd = bounds[static_cast<size_t>(sec)];
            // Riding before the section: the lap so far, from the grid on the first lap.
            double before = kContextBefore;
            double start_speed = -1;
            if (sec < first && bd.u0 - before < grid_s) {
                before = bd.u0 - grid_s;
                start_speed = 0;
            }
            if (sec < start_sections) {
                // Off the grid every start position has its own line: straight on down the
                // straight beside its neighbours, then, once the field has spread out,
                // across into a lane before the first turn.
                for (size_t g = 0; g < grid.size(); g++) {
                    Plan plan{&line, &terrain, kFileScale[file]};
                    Ride r = plan_ride(plan, bd.u0, bd.u1, bd.u0 - grid_s, 0, [&](double u) { return start_lateral(g, u); });
                    // The next start section continues the same start line; after the last
                    // one the lane it closed on.
                    int onward = sec + 1 < start_sections ? kGridKey + static_cast<int>(g) : start_lane(g);
                    made[static_cast<size_t>(sec)].push_back({sample_line(r, ride), ticks(r.s[r.last].t - r.s[r.first].t), onward, 0});
                    keep_time[{sec, kGridKey + static_cast<int>(g), 0}] = made[static_cast<size_t>(sec)].back().time;
                }
                continue;
            }
            const std::pair<double, double> change = lane_change_window(line, bd.u0, bd.u1);
            for (int lane = 0; lane < kLanes; lane++)
                for (int d = -1; d <= 1; d++) {
                    int to = lane + d;
                    if (to < 0 || to >= kLanes || (d != 0 && change.second <= change.first)) continue;
                    for (int var = 0; var < 2; var++) {
                        Plan plan{&line, &terrain, kFileScale[file] * kVariants[var], grid_s};
                        // A lane change inside the section, so both ends lie on lanes, and
                        // never across a jump.
                        Ride r = plan_ride(plan, bd.u0, bd.u1, before, start_speed, [&](double u) {
                            double a = lane_offset(line, lane, u), b = lane_offset(line, to, u);
                            double aside = grid_sidestep(line, grid_s, u);
                            if (d == 0) return a + aside;
                            return a + (b - a) * smooth01((u - change.first) / (change.second - change.first)) + aside;
                        });
                        int time = ticks(r.s[r.last].t - r.s[r.first].t);
                        made[static_cast<size_t>(sec)].push_back({sample_line(r, ride), time, to, var});
                        if (d == 0) keep_time[{sec, lane, var}] = time;
                    }
                }
        }
        for (int sec = 0; sec < sections; sec++) {
            int next = sec + 1 < sections ? sec + 1 : first;
            RacingLine* slots = lines_section(sec);
            int w = 0;
            for (const Made& m : made[static_cast<size_t>(sec)]) {
                if (w >= RACING_LINE_SLOTS || m.points.empty()) continue;
                auto it = keep_time.find({next, m.key_end, m.variant});
                int pair = m.time + (it != keep_time.end() ? it->second : m.time);
                RacingLine& l = slots[w++];
                l.n = static_cast<int>(m.points.size());
                l.points = static_cast<LinePoint*>(xmalloc(m.points.size() * sizeof(LinePoint)));
                std::memcpy(l.points, m.points.data(), m.points.size() * sizeof(LinePoint));
                l.learnt_time = m.time;
                l.learnt_pair_time = pair;
            }
        }
        // Every line should continue into the next section.
        int unlinked = 0;
        for (int sec = 0; sec < sections; sec++) {
            RacingLine* a = lines_section(sec);
            RacingLine* b = lines_section(sec + 1 < sections ? sec + 1 : first);
            for (int i = 0; i < RACING_LINE_SLOTS; i++) {
                if (a[i].n <= 0) continue;
                int any = 0;
                for (int j = 0; j < RACING_LINE_SLOTS && !any; j++) any = b[j].n > 0 && autopilot_link(&a[i], &b[j]);
                unlinked += !any;
            }
        }
        if (unlinked) std::fprintf(stderr, "dvbuild: warning: %d racing lines of %s link to nothing\n", unlinked, g_lines_files[file]);
        std::string path = ctx.scratch + "lines-" + g_lines_files[file];
        ok = lines_save_to(path.c_str());
        Bytes bytes = build_read_file(path);
        ok = ok && !bytes.empty() && build_write_file(ctx, std::string("rabbithill/") + g_lines_files[file], bytes);
    }
    lines_clear();
    free_gates();
    terrain_free(&terrain);
    if (!ok) std::fprintf(stderr, "dvbuild: can't write rabbithill's racing lines\n");
    return ok;
}

}  // namespace

// After the track objects (60), whose timing gates cut the course into sections.
DV_DATA_GENERATOR("lines", 70, gen_lines);
