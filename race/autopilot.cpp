// The auto pilot: the robots' personalities, their line copies and line choice, the start
// behind the gate, recovery, and the riding controller with the rider grid it looks for
// riders in the way through.
#include "race/autopilot.h"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/contact.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/geom.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "core/random.h"
#include "core/texture.h"
#include "platform/log.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/setup.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

const Personality g_personalities[PERSONALITY_COUNT] = {
    {"empty", 0, 0, 0.0f, 0.0f, 0.0f},
    {"kite", 0, 0, 1.0f, 0.2f, 0.4f},
    {"ardent", 2, 1, 10.0f, 0.2f, 0.4f},
    {"fern", 1, 0, 10.0f, 0.0f, 0.1f},
    {"tester", 3, 3, 1.0f, 0.2f, 0.4f},
};

int64_t g_autopilot_box_tests = 0;

namespace {

constexpr float PI = 3.14159265358979f;
constexpr float G = 32.0f;
// A line point every quarter second of riding.
constexpr float POINT_TIME = 0.25f;
// What "never" and "straight on" come to in times and radii.
constexpr float FAR_AWAY = 1000000.0f;
// The share of the ground's friction a robot leans into a turn with.
constexpr float GRIP_IN_USE = 2.0f / 3.0f;
// Following: the deceleration (ft/s^2) of full braking, and the room (ft) between two
// frames that stays when the follower has come down to the other's pace.
constexpr float FULL_BRAKING = 20.0f;
constexpr float FOLLOW_ROOM = 6.0f;
// Seconds after the drop before a follower eases off rather than braking: in the crush to
// the first turn the pack rides wheel to wheel, and a robot easing off there rode into the
// one ahead.
constexpr double FOLLOW_EASE_AFTER = 30.0;
constexpr uint8_t ASSIST_FLAGS = BIKE_FLAG_STOP_WHEELIES_CUT | BIKE_FLAG_STOP_WHEELIES_FRONT | BIKE_FLAG_FRONT_ANTILOCK |
                                 BIKE_FLAG_REAR_ANTILOCK | BIKE_FLAG_AUTO_SHIFT;

float clampf(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

bool crashed(const Bike* b) { return b->crash_timer > 0; }

double now_seconds() { return g_tick * g_physics_dt; }

// 0..1 from the low 31 bits of the generator.
float random01() { return static_cast<float>((mt_next() & 0x7fffffffu) * (1.0 / 2147483648.0)); }

int copy_count(const Bike* b) { return static_cast<int>(b->robot_line.count); }

int clamp_index(const Bike* b, int i)
{
    int n = copy_count(b);
    return i < 0 ? 0 : (i > n - 1 ? n - 1 : i);
}

const LinePoint& copy_point(const Bike* b, int i) { return b->robot_line.items[clamp_index(b, i)]; }

void point_xyz(const LinePoint& p, float out[3]) { v3_set(out, p.x, p.y, p.z); }

// The copy at progress a, between points (int)a and (int)a + 1.
void copy_at(const Bike* b, float a, float out[3])
{
    int i = static_cast<int>(std::floor(a));
    float u = a - static_cast<float>(i);
    const LinePoint &p = copy_point(b, i), &q = copy_point(b, i + 1);
    v3_set(out, p.x + (q.x - p.x) * u, p.y + (q.y - p.y) * u, p.z + (q.z - p.z) * u);
}

float frame_speed(const Bike* b)
{
    float v[3];
    body_linear_velocity(b->body[BODY_FRAME], v);
    return v3_length(v);
}

float horizontal_distance2(const float a[3], const float b[3])
{
    float dx = a[0] - b[0], dz = a[2] - b[2];
    return dx * dx + dz * dz;
}

// Forward is the frame's -z axis.
void frame_forward(const Bike* b, float out[3])
{
    body_axis(b->body[BODY_FRAME], 2, out);
    out[0] = -out[0];
    out[1] = -out[1];
    out[2] = -out[2];
}

void hold_at_gate(Bike* b, float throttle)
{
    bike_set_sit_dab(b, 1);
    bike_set_auto_shift(b, 0);
    bike_set_clutch(b, 0);
    bike_set_front_brake(b, 1);
    bike_set_rear_brake(b, 1);
    bike_set_steer(b, 0);
    bike_set_gear(b, 1);  // second, or first on a model without one
    bike_set_throttle(b, throttle);
}

void stand_braked(Bike* b)
{
    bike_set_throttle(b, 0);
    bike_set_clutch(b, 0);
    bike_set_front_brake(b, 1);
    bike_set_rear_brake(b, 1);
    bike_set_steer(b, 0);
    bike_set_sit_dab(b, 1);
}

// ---- Line choice ----

// How well line a continues the copy: from the bike when the copy is (nearly) empty, else
// along the copy's closing arc at a speed the join allows.
float match_score(const Bike* b, const RacingLine& a, const float frame[3])
{
    int n = copy_count(b);
    if (n < 3) {
        if (a.n <= 0 || !a.points) return 0.0f;
        float p[3], d[3];
        point_xyz(a.points[0], p);
        v3_sub(p, frame, d);
        float u = clampf((100.0f - v3_length(d)) / 96.0f, 0.0f, 1.0f);
        return 10.0f * u * u * u;
    }
    if (a.n < 2 || !a.points) return 0.0f;
    const LinePoint* last = b->robot_line.items + n - 3;
    double c[3];
    autopilot_circle_centre(c, last[0], last[1], last[2]);
    auto reach = [&](const LinePoint& p) { return static_cast<float>(std::hypot(p.x - c[0], p.z - c[2])); };
    float r = reach(last[2]);
    float v = std::fabs(last[2].speed);
    float r0 = reach(a.points[0]), r1 = reach(a.points[1]);
    float s = clampf((15.0f + std::fabs(a.points[0].speed) - v) / 5.0f, 0.0f, 1.0f);
    float p = clampf((5.0f - std::fabs(r - r0)) / 3.5f, 0.0f, 1.0f);
    float q = clampf((3.0f - std::fabs(r1 - r0)) / 2.0f, 0.0f, 1.0f);
    float pq = p * q;
    return s * pq * pq * pq;
}

// The cubic Hermite join from point a0 (or the frame) into the first appended point j.
void smooth_join(Bike* b, int a0, int j)
{
    LinePoint* pts = b->robot_line.items;
    int n = copy_count(b);
    if (j <= a0 || j >= n || pts[a0].speed < 0.0f || pts[j].speed < 0.0f) return;
    const float span = static_cast<float>(j - a0);
    float p0[3], t0[3], p1[3], t1[3] = {0.0f, 0.0f, 0.0f};
    if (a0 == 0) {
        body_position(b->body[BODY_FRAME], p0);
        float f[3];
        frame_forward(b, f);
        v3_set(t0, f[0] * 7.5f * static_cast<float>(j), f[1] * 7.5f * static_cast<float>(j), f[2] * 7.5f * static_cast<float>(j));
    } else {
        point_xyz(pts[a0], p0);
        v3_set(t0, (pts[a0].x - pts[a0 - 1].x) * span, (pts[a0].y - pts[a0 - 1].y) * span, (pts[a0].z - pts[a0 - 1].z) * span);
    }
    point_xyz(pts[j], p1);
    // A line of one point has no direction to arrive along.
    if (j + 1 < n) v3_set(t1, (pts[j + 1].x - pts[j].x) * span, (pts[j + 1].y - pts[j].y) * span, (pts[j + 1].z - pts[j].z) * span);
    const float lean0 = pts[a0].lean, lean1 = pts[j].lean, speed0 = pts[a0].speed, speed1 = pts[j].speed;
    for (int i = a0 + 1; i <= j; i++) {
        float s = static_cast<float>(i - a0) / span, s2 = s * s, s3 = s2 * s;
        float q[3];
        for (int k = 0; k < 3; k++) {
            float c2 = 3.0f * (p1[k] - p0[k]) - 2.0f * t0[k] - t1[k];
            float c3 = 2.0f * (p0[k] - p1[k]) + t0[k] + t1[k];
            q[k] = p0[k] + t0[k] * s + c2 * s2 + c3 * s3;
        }
        LinePoint& p = pts[i];
        p.x = q[0];
        p.y = q[1];
        p.z = q[2];
        p.lean = lean0 + (lean1 - lean0) * s;
        p.speed = std::min(p.speed, speed0 + (speed1 - speed0) * s);
    }
}

void choose_line(Bike* b)
{
    const int S = b->next_section;
    RacingLine* lines = lines_section(S);
    if (!lines) return;
    bool any = false;
    for (int a = 0; a < RACING_LINE_SLOTS && !any; a++) any = lines[a].n > 0 && lines[a].points;
    if (!any) return;

    const int type = autopilot_plan_type(b);
    static AutopilotCosts D;
    autopilot_links(nullptr, D, S, 8, type);
    int64_t m[RACING_LINE_SLOTS];
    int64_t M = INT64_MAX;
    for (int a = 0; a < RACING_LINE_SLOTS; a++) {
        m[a] = INT64_MAX;
        for (int y = 0; y < RACING_LINE_SLOTS; y++) m[a] = std::min<int64_t>(m[a], D[a][y]);
        M = std::min(M, m[a]);
    }
    const int sections = lines_section_count();
    const int folded = lines_fold_section(S);
    const int planned = type <= 2 && g_racing_line_aux ? g_racing_line_aux[type * sections + folded] : 0;
    const float k = clampf(static_cast<float>((now_seconds() - 40.0) * 0.05), 0.0f, 1.0f);
    float frame[3];
    body_position(b->body[BODY_FRAME], frame);

    int winner = 0;
    float best = 0.0f, best_w = 0.0f, best_match = 0.0f;
    for (int a = 0; a < RACING_LINE_SLOTS; a++) {
        const RacingLine& l = lines[a];
        // A slot without points is never a line to ride.
        if (l.n <= 0 || !l.points) continue;
        float w = m[a] <= 0 ? 1.0f : static_cast<float>(static_cast<double>(M) / static_cast<double>(m[a]));
        if (planned != 0 && l.serial == planned) w += (1.0f - w) * k;
        if (S == 0) w = 0.8f + 0.2f * w;
        float match = match_score(b, l, frame);
        float since = static_cast<float>((static_cast<double>(g_tick) - l.pick_tick) * g_physics_dt);
        float value = w * clampf(since / 3.0f, 0.0f, 1.0f) + match;
        if (value > best) {
            best = value;
            winner = a;
            best_w = w;
            best_match = match;
        }
    }
    RacingLine& win = lines[winner];
    if (g_debug)
        velk_log("auto pilot: picking %d score = %f match = %f last_picked = %f\n", winner, best_w, best_match,
                 (static_cast<double>(g_tick) - win.pick_tick) * g_physics_dt);
    if (win.n <= 0 || !win.points) return;
    // Lines ending where the winner ends are as good as taken for a while.
    const LinePoint& end = win.points[win.n - 1];
    for (int a = 0; a < RACING_LINE_SLOTS; a++) {
        RacingLine& l = lines[a];
        if (a == winner) continue;
        if (l.n <= 0 || !l.points) continue;
        const LinePoint& e = l.points[l.n - 1];
        float dx = e.x - end.x, dy = e.y - end.y, dz = e.z - end.z;
        if (dx * dx + dy * dy + dz * dz < 9.0f) l.pick_tick = g_tick;
    }
    win.pick_tick = g_tick;

    const bool first_line = b->next_section == 0;
    b->line_serials[b->next_section & 3] = win.serial;
    b->next_section++;

    DynArray<LinePoint>& copy = b->robot_line;
    if (b->target_index > 30) {
        size_t drop = static_cast<size_t>(b->target_index - 30);
        if (drop >= copy.count) {
            copy.count = 0;
        } else {
            std::memmove(copy.items, copy.items + drop, (copy.count - drop) * sizeof(LinePoint));
            copy.count -= drop;
        }
        b->target_index = 30;
    }
    if (copy.count == 0)
        for (int i = 0; i < 5; i++) dyn_push(copy, win.points[0]);
    const int j = copy_count(b);
    for (int i = 0; i < win.n; i++) dyn_push(copy, win.points[i]);
    smooth_join(b, std::max(j - 5, std::max(b->target_index, 0)), j);

    if (first_line) {
        // Past the points that bend from the grid into the line; the watchdog stays quiet
        // until 30 s of race clock.
        const LinePoint& p0 = copy.items[0];
        for (int i = 0; i < copy_count(b); i++) {
            const LinePoint& p = copy.items[i];
            float dx = p.x - p0.x, dy = p.y - p0.y, dz = p.z - p0.z;
            if (dx * dx + dy * dy + dz * dz > 100.0f) {
                b->target_index = i;
                break;
            }
        }
        b->target_tick = static_cast<int>(30 / g_physics_dt);
    }
}

// ---- The target point ----

// Where a robot that lost its line rejoins it. The nearest copy point is searched from a
// little behind the target (where the robot last was on the line) to a little past it, so
// a robot beside another stretch of the copy is not sent ahead past a gate; the rejoin
// point lies a few points past the nearest one and at least REJOIN_REACH away, so the
// robot rides onto the line along it rather than across or against it.
constexpr int REJOIN_BEHIND = 20;
constexpr int REJOIN_PAST = 5;
constexpr int REJOIN_AHEAD = 2;
constexpr float REJOIN_REACH = 35.0f;
// A bike leaning further than this (rad) below this speed (ft/s) has fallen over.
constexpr float FALLEN_LEAN = 1.0f;
constexpr float FALLEN_SPEED = 2.0f;
// Recovery counts its way back to riding only with the bike leaning less than this (rad).
constexpr float READY_LEAN = 0.5f;

// The last copy point a robot may be sent to: the first one where crossing the gate it
// has still to take counts. Sent further, the robot would make for its target past the
// gate beside it and miss it for good (the race collects a missed gate only a few back).
// Within the gate's reach already, it crosses on its way to any point past it.
int gate_limit(const Bike* b)
{
    const int n = copy_count(b);
    const TimingGate* g = b->finished ? nullptr : race_gate_at(b->gate_progress);
    float frame[3];
    body_position(b->body[BODY_FRAME], frame);
    if (g && !(horizontal_distance2(frame, g->pos) <= g->radius * g->radius))
        for (int i = 0; i < n; i++) {
            float q[3];
            point_xyz(b->robot_line.items[i], q);
            if (race_inside_gate(*g, q)) return i;
        }
    return n - 1;
}

int rejoin_index(const Bike* b, int from, int to)
{
    const int n = copy_count(b);
    if (n <= 0) return 0;
    from = std::max(from, 0);
    // Never past the next gate, nor back behind where the search starts.
    const int limit = std::max(gate_limit(b), std::min(from, n - 1));
    to = std::min(to, limit);
    if (from > to) from = to;
    float frame[3];
    body_position(b->body[BODY_FRAME], frame);
    int nearest = from;
    float best = FAR_AWAY * FAR_AWAY;
    for (int i = from; i <= to; i++) {
        float q[3];
        point_xyz(b->robot_line.items[i], q);
        float d2 = horizontal_distance2(frame, q);
        if (d2 < best) {
            best = d2;
            nearest = i;
        }
    }
    // Far off the line, further along it: the robot comes in at 45 degrees at most.
    const float reach = std::max(REJOIN_REACH, 1.4142f * std::sqrt(best));
    int j = std::min(nearest + REJOIN_AHEAD, limit);
    for (; j < limit; j++) {
        float q[3];
        point_xyz(b->robot_line.items[j], q);
        if (!(horizontal_distance2(frame, q) < reach * reach)) break;
    }
    return j;
}

// Entering recovery: the target becomes the rejoin point near the robot's place on the
// line, wherever the target had got to.
void enter_recovery(Bike* b)
{
    b->recovery_mode = 3;
    const int t = b->target_index;
    b->target_index = rejoin_index(b, t - REJOIN_BEHIND, t + REJOIN_PAST);
}

// The robot lies past copy point i along the line there (horizontally).
bool past_point(const Bike* b, int i)
{
    const int n = copy_count(b);
    if (i < 0 || i >= n) return false;
    const LinePoint& q = b->robot_line.items[i];
    const LinePoint& a = b->robot_line.items[i + 1 < n ? i + 1 : i];
    const LinePoint& z = b->robot_line.items[i + 1 < n ? i : (i > 0 ? i - 1 : i)];
    float dx = a.x - z.x, dz = a.z - z.z;
    float frame[3];
    body_position(b->body[BODY_FRAME], frame);
    return (frame[0] - q.x) * dx + (frame[2] - q.z) * dz > 0.0f;
}

// The frame heads along the line at copy point i, within 45 degrees (horizontally).
bool heading_along(const Bike* b, int i)
{
    const int n = copy_count(b);
    const LinePoint& a = b->robot_line.items[i > 0 ? i : std::min(1, n - 1)];
    const LinePoint& z = b->robot_line.items[i > 0 ? i - 1 : 0];
    float dx = a.x - z.x, dz = a.z - z.z;
    float f[3];
    frame_forward(b, f);
    float len = std::hypot(dx, dz) * std::hypot(f[0], f[2]);
    if (!(len > 0.0f)) return true;  // no direction to keep to
    return dx * f[0] + dz * f[2] >= 0.70710678f * len;
}

// Fit to ride on from recovery: heading along the line at copy point i and near upright.
bool ready_to_ride(const Bike* b, int i)
{
    return heading_along(b, i) && std::fabs(body_lean_angle(b->body[BODY_FRAME])) < READY_LEAN;
}

void advance_target(Bike* b)
{
    const int n = copy_count(b);
    const int t = b->target_index;
    if (t < 0 || t >= n) return;
    float frame[3], target[3];
    body_position(b->body[BODY_FRAME], frame);
    point_xyz(b->robot_line.items[t], target);
    const float r = b->recovery_mode == 3 ? 30.0f : 60.0f;
    float d2 = horizontal_distance2(frame, target);
    if (!(d2 < r * r)) return;
    if (b->recovery_mode > 0 && !ready_to_ride(b, t)) {
        // Reached across or against the line, or not yet up: the target moves on without
        // counting, so the robot turns along the line before it rides on; never on past
        // the gate the robot has still to take, which it would pass beside.
        if (t + 1 < n && t + 1 <= gate_limit(b)) {
            b->target_index = t + 1;
            b->target_tick = g_tick;
        }
        return;
    }
    if (d2 > 16.0f && t > 0) {
        // Close by but the line runs back toward the bike: it keeps aiming there.
        float prev[3];
        point_xyz(b->robot_line.items[t - 1], prev);
        float dx = target[0] - prev[0], dz = target[2] - prev[2];
        float f[3];
        frame_forward(b, f);
        if (dx * dx + dz * dz > 1.0f && dx * f[0] + dz * f[2] < 0.0f) return;
    }
    b->target_index = t + 1;
    b->target_tick = g_tick;
    const bool recovering = b->recovery_mode > 0;
    if (recovering) b->recovery_mode--;
    if (b->target_index >= n) {
        b->robot_line.count = 0;
        b->target_index = 0;
        return;
    }
    // A target reached from beside or beyond the line leaves the next one behind the robot:
    // riding back for it would turn the robot against the course.
    if (recovering && past_point(b, b->target_index))
        b->target_index = rejoin_index(b, b->target_index, b->target_index + REJOIN_PAST + REJOIN_BEHIND);
}

// ---- The start ----

// The steering that brings the bike's lean theta to lambda, against its roll rate omega
// (about its own z axis): the riding out of trouble and the launch hold the bike with it.
float balance_steer(float lambda, float theta, float omega)
{
    return clampf(2.0f * (omega - clampf(4.0f * (lambda - theta), -4.0f, 4.0f)), -1.0f, 1.0f);
}

// Steering that holds the bike upright.
void launch_balance(Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    float w[3], wb[3];
    body_angular_velocity(frame, w);
    body_vector_from_world(frame, w, wb);
    bike_set_steer(b, balance_steer(0.0f, body_lean_angle(frame), wb[2]));
}

// 1 while the start procedure keeps the controls; 0 when the robot rides on.
int start_procedure(Bike* b)
{
    const double now = now_seconds(), drop = g_drop_tick * g_physics_dt, five = g_ticks_5s * g_physics_dt;
    if (!(now < drop + five)) return 0;
    float R = b->start_timer;
    if (R == 0.0f) R = static_cast<float>((mt_next() & 0x7fffffffu) * (1.0 / 1073741824.0));
    const float idle = crashed(b) ? 0.0f : 1.0f;
    if (now < five) {
        // Waiting in gear with the clutch out, blipping the throttle now and then.
        if (R >= 0.0f) {
            hold_at_gate(b, 0.0f);
            if (now > R) R = -static_cast<float>(now + 0.25 + random01() * 0.5);
        } else {
            hold_at_gate(b, idle);
            if (now > -R) R = static_cast<float>(std::min(now + 2.0 + random01() * 0.5, five));
        }
        b->start_timer = R;
        return 1;
    }
    if (R <= five) R = static_cast<float>(five + 0.125 + random01() * 0.375);
    if (R < drop) {
        if (now < R) {
            b->start_timer = R;
            hold_at_gate(b, 0.0f);
            return 1;
        }
        const Personality& p = g_personalities[b->personality];
        R = static_cast<float>(drop + p.reaction_min + (p.reaction_max - p.reaction_min) * random01());
    }
    b->start_timer = R;
    if (now < R) {
        hold_at_gate(b, idle);  // revving against the gate
        return 1;
    }
    if (now < R + 2.0) {
        // Once the clutch is out the bike runs up to 30 ft/s before the riding takes
        // over: with the bars held straight all that way, a rear wheel kicked aside by
        // the trenches behind the gate laid it down unanswered. It is held upright.
        if (autopilot_launch(b, static_cast<float>(now - R)) >= 1.0f) launch_balance(b);
        return 1;
    }
    return 0;
}

// ---- Recovery ----

// How riding out gets on, per slot: the nearest it came to its target and when, and
// whether the haul has taken over. Another bike, another target or a tick without riding
// out starts the record afresh.
struct RideOut {
    const Bike* bike;
    int last_tick;
    int target;
    float nearest;
    int nearest_tick;
    bool haul;
};
RideOut s_ride_out[RACE_SLOTS];

// Riding out that has come no nearer its target for this long (s) gives way to the haul;
// a haul held up this long lifts the frame LIFT_HEIGHT (ft) over the ground.
constexpr float RIDE_OUT_STALL = 5.0f;
constexpr float HAUL_STALL = 1.5f;
constexpr float HAUL_SPEED = 10.0f;
constexpr float LIFT_HEIGHT = 5.0f;
// Below this speed (ft/s), with the target more than SWING_ERROR (rad) off the heading,
// the rider swings the bike round on the spot.
constexpr float SWING_SPEED = 3.0f;
constexpr float SWING_ERROR = 0.3f;
// The turn riding out asks for: this many rad/s of turn per radian the target lies off the
// heading, so the bike closes in on the target rather than circling it.
constexpr float PURSUIT_RATE = 2.5f;

// Two bikes fallen together lie tangled: neither rides out while the other holds it, and a
// haul drags both along. A robot touching another bike this recently (ticks), within this
// reach of it (ft) and below this speed (ft/s) is tangled with it.
constexpr int TANGLE_TICKS = 64;
constexpr float TANGLE_REACH = 10.0f;
constexpr float TANGLE_SPEED = 5.0f;

// The bike this robot lies tangled with, or nullptr.
const Bike* tangled_with(const Bike* b)
{
    if (g_tick - b->bike_contact_tick > TANGLE_TICKS) return nullptr;
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    const Bike* found = nullptr;
    float best = TANGLE_REACH * TANGLE_REACH;
    for (const Bike* o : g_bikes) {
        if (!o || o == b) continue;
        float q[3];
        body_position(o->body[BODY_FRAME], q);
        float d[3];
        v3_sub(q, p, d);
        float d2 = v3_dot(d, d);
        if (d2 < best) {
            best = d2;
            found = o;
        }
    }
    return found;
}

// The angle from the frame's heading to the point, horizontally: > 0 to the right.
float heading_error(const Bike* b, const float at[3])
{
    float p[3], f[3];
    body_position(b->body[BODY_FRAME], p);
    frame_forward(b, f);
    float dx = at[0] - p[0], dz = at[2] - p[2];
    float along = dx * f[0] + dz * f[2], across = dx * -f[2] + dz * f[0];
    if (along == 0.0f && across == 0.0f) return 0.0f;
    return std::atan2(across, along);
}

// Rolls the bike toward upright about its own heading: the rider stands a bike that lies
// over at a standstill back on its wheels.
void stand_up(Bike* b)
{
    float f[3];
    frame_forward(b, f);
    float len = std::hypot(f[0], f[2]);
    if (!(len > 0.0f)) return;
    const float axis[3] = {f[0] / len, 0.0f, f[2] / len};
    const float theta = body_lean_angle(b->body[BODY_FRAME]);
    world_motor(b->body[BODY_FRAME], axis, clampf(2.0f * theta, -PI / 2.0f, PI / 2.0f), 320.0f * b->total_mass);
}

void recover(Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    const int n = copy_count(b);
    if ((static_cast<double>(g_tick) - b->target_tick) * g_physics_dt > 40.0) {
        enter_recovery(b);
        b->target_tick = g_tick;
    }
    float target[3], pos[3];
    point_xyz(copy_point(b, b->target_index), target);
    body_position(frame, pos);
    const int p = static_cast<int>(autopilot_line_progress(b));
    int airborne = -1;
    const int end = std::min(p + 20, n);
    for (int k = std::max(p, 0); k < end && k + 1 < n; k++)
        if (b->robot_line.items[k].speed < 0.0f && b->robot_line.items[k + 1].speed < 0.0f) {
            airborne = k;
            break;
        }
    const float eps = heading_error(b, target);
    bool haul = (static_cast<double>(g_tick) - b->target_tick) * g_physics_dt > 19.0;
    bool lift = false;
    const Bike* other = nullptr;
    if (b->slot >= 0 && b->slot < RACE_SLOTS) {
        RideOut& w = s_ride_out[b->slot];
        const float d = std::sqrt(horizontal_distance2(pos, target));
        if (w.bike != b || w.last_tick != g_tick - 1 || w.target != b->target_index)
            w = RideOut{b, g_tick, b->target_index, d, g_tick, false};
        else if (d < w.nearest - 1.0f || (!w.haul && (crashed(b) || std::fabs(eps) > 1.0f))) {
            // (a thrown rider is waited for, and a bike turning round to its target may
            // well draw away from it a while)
            w.nearest = d;
            w.nearest_tick = g_tick;
        }
        w.last_tick = g_tick;
        const float stalled = static_cast<float>((g_tick - w.nearest_tick) * g_physics_dt);
        if (!w.haul && (stalled > RIDE_OUT_STALL || haul)) {
            w.haul = true;
            w.nearest_tick = g_tick;
        } else if (w.haul && stalled > HAUL_STALL) {
            lift = true;
        }
        haul = haul || w.haul;
        other = frame_speed(b) < TANGLE_SPEED || w.haul ? tangled_with(b) : nullptr;
        if (other) {
            // One of two robots tangled in recovery waits (the one in the higher slot); the
            // other, or a robot tangled with a bike riding on, is hauled clear over it.
            if (other->personality > 0 && other->recovery_mode != 0 && other->slot < b->slot) {
                stand_braked(b);
                if (crashed(b)) bike_set_sit_dab(b, 0);
                if (frame_speed(b) < SWING_SPEED && std::fabs(body_lean_angle(frame)) > READY_LEAN) stand_up(b);
                return;
            }
            w.haul = true;
            haul = lift = true;
        }
    }
    if (!haul) {
        // Riding out of trouble: up, round toward the target point, and on to it at a
        // steady 15 ft/s.
        bike_set_sit_dab(b, 0);
        float v = frame_speed(b);
        float theta = body_lean_angle(frame);
        float vel[3], vb[3], w[3], wb[3];
        body_linear_velocity(frame, vel);
        body_vector_from_world(frame, vel, vb);
        body_angular_velocity(frame, w);
        body_vector_from_world(frame, w, wb);
        float vx = vb[0], vz = vb[2], omega = wb[2];
        float h;
        if (v < 10.0f) {
            h = 1.0f / 6.0f;
            bike_set_sit_dab(b, 1);
        } else if (v < 20.0f) {
            h = 0.5f * (1.0f / 3.0f + (2.0f / 3.0f) * (v - 10.0f) / 10.0f);
        } else {
            h = 0.5f;
        }
        // Walking pace while the bike is still well over (the steering holds it leaning a
        // little at that pace, so a sixth of a radian would keep it crawling for good).
        float target_speed = v < 10.0f && std::fabs(theta) > 1.0f / 3.0f ? 5.0f : 15.0f;
        // A target well off the heading is turned to at a walking pace, where the bike
        // turns tightest: at 15 ft/s riding out would circle a target beside it.
        target_speed = std::min(target_speed, 15.0f - 8.0f * clampf((std::fabs(eps) - 0.5f) / 0.7f, 0.0f, 1.0f));
        // Lying on its side the bike waits for the seated rider to lift it: the spinning
        // rear wheel would only drag it along the ground until the rider is thrown.
        if (std::fabs(theta) > FALLEN_LEAN && v < 10.0f) target_speed = 0.0f;
        // Into the slide while sliding; otherwise into the turn that brings the heading
        // round to the target, harder the further it lies off.
        float lambda;
        if (std::fabs(vx) <= -vz) {
            float slide = vz != 0.0f ? 0.5f * vx / vz : 0.0f;  // at rest: upright
            float turn = -std::atan2(std::max(v, 5.0f) * PURSUIT_RATE * eps, G);
            lambda = clampf(slide + turn, -h, h);
        } else {
            lambda = vx >= 0.0f ? -h : h;
        }
        if (-vz < 4.0f * std::fabs(vx) || (airborne >= 0 && airborne - p < 8)) b->recovery_mode = 3;
        bike_set_steer(b, balance_steer(lambda, theta, omega));
        if (v < SWING_SPEED && std::fabs(eps) > SWING_ERROR && std::fabs(theta) < FALLEN_LEAN && !crashed(b)) {
            // At a standstill the bike does not turn by leaning or steering: the rider
            // lifts it on its wheels and swings it round to face the target.
            const float up[3] = {0.0f, 1.0f, 0.0f};
            world_motor(frame, up, -clampf(2.0f * eps, -PI / 2.0f, PI / 2.0f), 320.0f * b->total_mass);
            if (b->front_contact.depth > 0.0f) dBodyAddForce(b->body[BODY_FRONT_WHEEL], 0, 8.0f * b->total_mass, 0);
            if (b->rear_contact.depth > 0.0f) dBodyAddForce(b->body[BODY_REAR_WHEEL], 0, 8.0f * b->total_mass, 0);
            target_speed = 0.0f;
        } else if (v < SWING_SPEED && std::fabs(theta) > READY_LEAN && !crashed(b)) {
            // Over on a slope or propped on its bars at a standstill, the bike never rides
            // out: the rider stands it up first.
            stand_up(b);
            target_speed = 0.0f;
        }
        autopilot_controls(b, v, target_speed);
        // Pulling away gently: a rear wheel spun at a standstill digs itself a hole.
        bike_set_throttle(b, std::min(b->throttle, 0.4f + 0.6f * clampf(v / 8.0f, 0.0f, 1.0f)));
        return;
    }
    if (crashed(b)) {
        // The thrown rider first: a bike dragged along keeps him moving, and his crash
        // never runs out.
        stand_braked(b);
        bike_set_sit_dab(b, 0);
        // A rider seated again on a bike lying on its side is thrown off it at once, over
        // and over: the bike is stood up before his crash runs out.
        if (b->crash_timer < BIKE_CRASH_TICKS && frame_speed(b) < SWING_SPEED && std::fabs(body_lean_angle(frame)) > READY_LEAN)
            stand_up(b);
        return;
    }
    // Hauled back toward the line; held up by something between it and the line (a row
    // of bales it went over), lifted clear of it. Tangled with another bike, it is first
    // lifted and drawn away from that one: hauled toward the line it dragged the other
    // along with it.
    float wheel[3], dir[3];
    body_position(b->body[BODY_FRONT_WHEEL], wheel);
    v3_set(dir, target[0] - wheel[0], 0.0f, target[2] - wheel[2]);
    if (other) {
        float q[3];
        body_position(other->body[BODY_FRAME], q);
        v3_set(dir, pos[0] - q[0], 0.0f, pos[2] - q[2]);
    }
    float len = v3_length(dir);
    float push[3] = {0.0f, 0.0f, 0.0f};
    if (len > 0.0f) v3_set(push, dir[0] * HAUL_SPEED / len, 0.0f, dir[2] * HAUL_SPEED / len);
    body_push_to_velocity(b->body[BODY_FRONT_WHEEL], 2000.0f, push);
    float up = 16.0f * b->total_mass;
    if (lift) {
        float vel[3];
        body_linear_velocity(frame, vel);
        const float ground = g_terrain && g_terrain->heights ? terrain_height_at(g_terrain, pos[0], pos[2]) : pos[1];
        up = b->total_mass * (G + clampf(4.0f * (ground + LIFT_HEIGHT - pos[1]) - 2.0f * vel[1], -G, G));
    }
    dBodyAddForce(frame, 0, up, 0);
    // Carried, the bike is stood up on its way: laid down on its side at the line it would
    // only wait there for the rider to lift it.
    if (std::fabs(body_lean_angle(frame)) > READY_LEAN) stand_up(b);
    dJointID steer = b->joint[JOINT_STEERING];
    bike_set_steer(b, clampf(-static_cast<float>(dJointGetHingeAngle(steer) + dJointGetHingeAngleRate(steer)) / 4.0f, -1.0f, 1.0f));
    bike_set_sit_dab(b, 1);
    bike_set_clutch(b, 0);
    bike_set_throttle(b, 0);
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
}

// ---- Riders in the way ----

constexpr float BOX_HALF_WIDTH = 2.0f;
constexpr float BOX_AHEAD = 4.0f;   // plus a second of travel
constexpr float BOX_BEHIND = 4.0f;

struct RiderBox {
    float corner[4][3];
    float position[3];
    float reach;         // the box lies within this horizontal distance of the position
    float lo[2], hi[2];  // its bounds in x and z
};

void rider_box(const Bike* b, RiderBox* out)
{
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    float p[3];
    body_position(b->body[BODY_FRAME], p);
    v3_copy(p, out->position);
    float v = frame_speed(b);
    float ground[3] = {p[0], 0.0f, p[2]};
    autopilot_box(out->corner, ground, basis, -BOX_HALF_WIDTH, -(BOX_AHEAD + v), BOX_HALF_WIDTH, BOX_BEHIND);
    out->reach = std::hypot(BOX_AHEAD + v, BOX_HALF_WIDTH) + 0.5f;
    for (int k = 0; k < 2; k++) {
        const int axis = k * 2;
        out->lo[k] = out->hi[k] = out->corner[0][axis];
        for (int i = 1; i < 4; i++) {
            out->lo[k] = std::min(out->lo[k], out->corner[i][axis]);
            out->hi[k] = std::max(out->hi[k], out->corner[i][axis]);
        }
    }
}

// b1 and b2 on different sides of the line through a1 and a2 (one strictly negative, the
// other zero or positive), as the line files' segment test has it, in x and z.
bool straddles(const float a1[3], const float a2[3], const float b1[3], const float b2[3])
{
    auto side = [&](const float p[3]) {
        return (static_cast<double>(a2[0]) - a1[0]) * (static_cast<double>(p[2]) - a1[2]) +
               (static_cast<double>(p[0]) - a1[0]) * (static_cast<double>(a1[2]) - a2[2]);
    };
    double s1 = side(b1), s2 = side(b2);
    return (s1 < 0 && s2 >= 0) || (s2 < 0 && s1 >= 0);
}

// Some edge of one box crosses an edge of the other in the horizontal plane. Edges that
// cross share a point, which lies inside both boxes' bounds: apart bounds rule it out.
bool boxes_overlap(const RiderBox& a, const RiderBox& b)
{
    g_autopilot_box_tests++;
    for (int k = 0; k < 2; k++)
        if (a.hi[k] < b.lo[k] || b.hi[k] < a.lo[k]) return false;
    for (int i = 0; i < 4; i++) {
        const float *a1 = a.corner[i], *a2 = a.corner[(i + 1) & 3];
        for (int k = 0; k < 4; k++) {
            const float *b1 = b.corner[k], *b2 = b.corner[(k + 1) & 3];
            if (straddles(a1, a2, b1, b2) && straddles(b1, b2, a1, a2)) return true;
        }
    }
    return false;
}

struct InWay {
    int slot = -1;
    float d2 = 0.0f;
};

// One candidate of the scan: it wins when it overlaps, lies ahead and is nearer than the
// best so far (the lower slot on equal distances, as the scan in slot order has it).
void consider(const RiderBox& own, const float own_back[3], int slot, const RiderBox& other_box, const float other_back[3],
              InWay* best)
{
    float d[3];
    v3_sub(other_box.position, own.position, d);
    float d2 = v3_dot(d, d);
    if (best->slot >= 0 && (d2 > best->d2 || (d2 == best->d2 && slot > best->slot))) return;
    if (!boxes_overlap(own, other_box)) return;
    // (other - own) . own back < (own - other) . other back: the other is the one ahead.
    if (!(v3_dot(d, own_back) < -v3_dot(d, other_back))) return;
    best->slot = slot;
    best->d2 = d2;
}

// The rider grid of one tick.
constexpr int GRID_SIDE = 64;
struct RiderGrid {
    int tick = -1;
    float cell = 32.0f;
    float max_reach = 0.0f;
    int start[GRID_SIDE * GRID_SIDE + 1];
    int slots[RACE_SLOTS];
    int cell_of[RACE_SLOTS];
    RiderBox box[RACE_SLOTS];
    AutopilotBasis basis[RACE_SLOTS];
};
RiderGrid s_grid;

int grid_coord(float x)
{
    float c = std::floor(x / s_grid.cell);
    // Off the field clamps to the edge cells: ranges stay conservative.
    if (!(c > 0.0f)) return 0;
    return c < GRID_SIDE - 1 ? static_cast<int>(c) : GRID_SIDE - 1;
}

}  // namespace

void autopilot_set_personality(Bike* b, const char* name)
{
    for (int i = 1; i < PERSONALITY_COUNT; i++)
        if (name && std::strcmp(g_personalities[i].name, name) == 0) {
            b->personality = i;
            return;
        }
    velk_log("auto pilot personality '%s' not found\n", name ? name : "(null)");
    b->personality = 1;
}

// The section's plan type for this robot: the leading type while it leads by more than
// its personality's threshold.
int autopilot_plan_type(const Bike* b)
{
    const Personality& p = g_personalities[b->personality];
    int g = 0;
    if (g_results_count >= 2 && g_results[0].slot == b->slot) {
        int slot = g_results[1].slot;
        const Bike* second = slot >= 0 && slot < RACE_SLOTS ? g_bikes[slot] : nullptr;
        int last = second ? second->gate_progress - 1 : -1;
        if (last >= 0) {
            int ts = bike_get_gate_tick(second, last), tb = bike_get_gate_tick(b, last);
            if (ts >= 1 && tb >= 1 && ts > tb) g = ts - tb;
        }
    }
    return g * g_physics_dt > p.lead_threshold ? p.type_leading : p.type;
}

float autopilot_line_progress(Bike* b)
{
    const int n = copy_count(b);
    int t = std::min(b->target_index, n);
    if (t <= 0) return 0.0f;
    float p[3], f[3];
    body_position(b->body[BODY_FRAME], p);
    frame_forward(b, f);
    float ahead = 0.0f;
    bool seen = false;
    for (int i = t - 1; i >= 0; i--) {
        const LinePoint& q = b->robot_line.items[i];
        float d[3] = {q.x - p[0], q.y - p[1], q.z - p[2]};
        float v = v3_dot(d, f);
        if (v < 0.0f) {
            if (!seen) return static_cast<float>(i + 1);
            return static_cast<float>(i + 1) + clampf(-v / (ahead - v), 0.0f, 1.0f);
        }
        ahead = v;
        seen = v > 0.0f;
    }
    return 0.0f;
}

float autopilot_launch(Bike* b, float t)
{
    float c = 4.0f * t;
    if (c < 0.0f) c = 0.0f;
    if (c < 0.75f) {
        bike_set_auto_shift(b, 0);
        bike_set_gear(b, 1);
    } else {
        if (c > 1.0f) c = 1.0f;
        bike_set_auto_shift(b, 1);
    }
    bike_set_throttle(b, 1);
    bike_set_sit_dab(b, 1.0f - c);
    bike_set_clutch(b, c);
    bike_set_front_brake(b, 0);
    bike_set_rear_brake(b, 0);
    bike_set_steer(b, 0);
    return c;
}

void autopilot_step(Bike* b)
{
    if (b->personality <= 0 || b->personality >= PERSONALITY_COUNT) return;
    b->flags |= ASSIST_FLAGS;
    advance_target(b);
    if (b->target_index >= copy_count(b) - 10 && g_racing_lines && !b->finished) choose_line(b);
    if (b->target_index >= copy_count(b)) {
        stand_braked(b);
        return;
    }
    if (start_procedure(b)) return;
    if (b->recovery_mode == 0) autopilot_ride(b);
    else recover(b);
}

// ---- The riding controller ----

void autopilot_basis(const Bike* b, AutopilotBasis* out)
{
    float u[3];
    body_linear_velocity(b->body[BODY_FRAME], u);
    float len = v3_length(u);
    v3_set(out->up, 0.0f, 1.0f, 0.0f);
    if (!(len > 0.0f)) {
        v3_set(out->side, 1.0f, 0.0f, 0.0f);
        v3_set(out->back, 0.0f, 0.0f, 1.0f);
        return;
    }
    v3_set(out->side, -u[2] / len, 0.0f, u[0] / len);
    v3_set(out->back, -u[0] / len, -u[1] / len, -u[2] / len);
}

void autopilot_box(float out[4][3], const float position[3], const AutopilotBasis& basis, float a0, float b0, float a1,
                   float b1)
{
    const float ab[4][2] = {{a0, b0}, {a0, b1}, {a1, b1}, {a1, b0}};
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 3; k++) out[i][k] = position[k] + ab[i][0] * basis.side[k] + ab[i][1] * basis.back[k];
}

float autopilot_turn_radius(const Bike* b, const float aim[3], float w, const AutopilotBasis& basis)
{
    float p[3], d[3];
    body_position(b->body[BODY_FRAME], p);
    v3_sub(aim, p, d);
    float x = v3_dot(d, basis.side), f = -v3_dot(d, basis.back);
    if (!(f > 0.0f)) return x >= 0.0f ? 10.0f : -10.0f;
    // The aim moved away from the nearest point of the turn the bike leans into now:
    // the further it lies off that turn, the harder the bike turns for it.
    float aw = std::fabs(w);
    float n = std::hypot(w - x, f);
    float qx = w - aw * (w - x) / n, qf = aw * f / n;
    float xp = 3.0f * x - 2.0f * qx, fp = 3.0f * f - 2.0f * qf;
    if (std::fabs(xp) < 1e-6f) xp = xp < 0.0f ? -1e-6f : 1e-6f;
    return (xp * xp + fp * fp) / (2.0f * xp);
}

float autopilot_follow_speed(Bike* b, float r, const AutopilotBasis& basis, float v, float s, const Bike* other)
{
    float T = static_cast<float>(std::min((static_cast<double>(g_tick) - g_drop_tick) * g_physics_dt, 100.0));
    float k = clampf((T - 3.0f) / 2.0f, 0.0f, 1.0f) * clampf((120.0f - T) / 100.0f, 0.0f, 1.0f);
    float own[3], pos[3], d3[3];
    body_position(b->body[BODY_FRAME], own);
    body_position(other->body[BODY_FRAME], pos);
    v3_sub(pos, own, d3);
    float d = v3_length(d3);
    float c[3], D[3], u[3];
    v3_add_scaled(own, basis.side, r, c);
    v3_sub(pos, c, D);
    body_linear_velocity(other->body[BODY_FRAME], u);
    float dd = v3_dot(D, D);
    // Its velocity across the line to the turn's centre: its speed along the own path.
    if (dd > 0.0f) v3_add_scaled(u, D, -v3_dot(u, D) / dd, u);
    float a = v3_dot(u, basis.back) < 0.0f ? v3_length(u) : 0.0f;
    const float near = 8.0f * k + 12.0f;
    if (d < near) return std::min(a * (1.0f - k / 4.0f), s);
    if (a < s) {
        float h = (a - v) * -0.2f;
        float gap = (-2.5f * h * h + v * h) - (a * h + d);
        if (gap > -near) {
            s = s + (a - s) * clampf((gap + near) / 3.0f, 0.0f, 1.0f);
            // Held up by another, the robot's ride says nothing about its line.
            for (int& serial : b->line_serials) serial = 0;
        }
    }
    return s;
}

float autopilot_follow_brake(float v, float s, float d)
{
    if (!(v > s)) return 0.0f;
    // From v to s over the room left: (v - s)^2 / 2 per foot of it. The rider ahead keeps
    // moving, so this is the most the closing can need.
    const float room = std::max(d - FOLLOW_ROOM, 1.0f);
    return clampf((v - s) * (v - s) / (2.0f * room) / FULL_BRAKING, 0.0f, 1.0f);
}

void autopilot_grid_build()
{
    RiderGrid& g = s_grid;
    float field = g_terrain && g_terrain->field_size > 0.0f ? g_terrain->field_size : 1024.0f;
    g.cell = std::max(field / GRID_SIDE, 16.0f);
    g.max_reach = 0.0f;
    static int count[GRID_SIDE * GRID_SIDE];
    std::memset(count, 0, sizeof count);
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++) {
        const Bike* b = g_bikes[s];
        g.cell_of[s] = -1;
        if (!b) continue;
        rider_box(b, &g.box[s]);
        autopilot_basis(b, &g.basis[s]);
        g.max_reach = std::max(g.max_reach, g.box[s].reach);
        int c = grid_coord(g.box[s].position[2]) * GRID_SIDE + grid_coord(g.box[s].position[0]);
        g.cell_of[s] = c;
        count[c]++;
        n++;
    }
    g.start[0] = 0;
    for (int c = 0; c < GRID_SIDE * GRID_SIDE; c++) g.start[c + 1] = g.start[c] + count[c];
    for (int c = 0; c < GRID_SIDE * GRID_SIDE; c++) count[c] = g.start[c];
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g.cell_of[s] >= 0) g.slots[count[g.cell_of[s]]++] = s;
    (void)n;
    g.tick = g_tick;
}

Bike* autopilot_rider_in_way(const Bike* b, int filtered)
{
    RiderBox own;
    rider_box(b, &own);
    AutopilotBasis own_basis;
    autopilot_basis(b, &own_basis);
    InWay best;
    if (filtered && s_grid.tick == g_tick) {
        const RiderGrid& g = s_grid;
        float r = own.reach + g.max_reach;
        int x0 = grid_coord(own.position[0] - r), x1 = grid_coord(own.position[0] + r);
        int z0 = grid_coord(own.position[2] - r), z1 = grid_coord(own.position[2] + r);
        for (int cz = z0; cz <= z1; cz++)
            for (int cx = x0; cx <= x1; cx++) {
                int c = cz * GRID_SIDE + cx;
                for (int i = g.start[c]; i < g.start[c + 1]; i++) {
                    int s = g.slots[i];
                    const Bike* o = g_bikes[s];
                    if (o == b || !o) continue;
                    // The cheap test: boxes this far apart cannot meet.
                    float reach = own.reach + g.box[s].reach;
                    if (horizontal_distance2(own.position, g.box[s].position) > reach * reach) continue;
                    consider(own, own_basis.back, s, g.box[s], g.basis[s].back, &best);
                }
            }
    } else {
        for (int s = 0; s < RACE_SLOTS; s++) {
            const Bike* o = g_bikes[s];
            if (!o || o == b) continue;
            RiderBox box;
            rider_box(o, &box);
            AutopilotBasis basis;
            autopilot_basis(o, &basis);
            consider(own, own_basis.back, s, box, basis.back, &best);
        }
    }
    return best.slot >= 0 ? g_bikes[best.slot] : nullptr;
}

float autopilot_front_brake_share(const Bike* b)
{
    float mu = 1.0f;
    if (g_terrain && g_terrain->heights && b->front_contact.depth > 0.0f)
        mu = g_terrain->friction_mu[contact_ground_type(g_terrain, b->front_contact.point)][0];
    float lean = std::fabs(body_lean_angle(b->body[BODY_FRAME]));
    if (!(mu > 0.0f) || !(lean < PI / 2.0f)) return 0.0f;
    // Leaned over, the turn takes tan(lean) / mu of the front tyre's grip; braked hard on
    // top of that the front washes out, the wheel-following steer takes over while it
    // slides, and the bike goes down on its side. Full braking while the turn takes a
    // quarter of the grip at most, none from three quarters.
    float used = std::tan(lean) / mu;
    return clampf((0.75f - used) / 0.5f, 0.0f, 1.0f);
}

void autopilot_controls(Bike* b, float v, float s)
{
    const float idle = crashed(b) ? 0.0f : 1.0f;
    if (!(b->rear_contact.depth > 0.0f)) {
        // In the air: the throttle and the rear brake pitch the bike.
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
        bike_set_clutch(b, 1);
        float w[3], wb[3], front[3], rear[3];
        body_angular_velocity(b->body[BODY_FRAME], w);
        body_vector_from_world(b->body[BODY_FRAME], w, wb);
        body_position(b->body[BODY_FRONT_WHEEL], front);
        body_position(b->body[BODY_REAR_WHEEL], rear);
        float omega = wb[0];
        if ((rear[1] <= front[1] || omega >= 0.0f) && omega >= -PI / 4.0f) {
            bike_set_throttle(b, 0);
            if (front[1] > rear[1] + 1.0f && omega >= -PI / 8.0f) {
                // The rear wheel braked brings the nose down.
                bike_set_clutch(b, 0);
                bike_set_rear_brake(b, 1);
            } else {
                bike_set_clutch(b, 0.125f);
            }
        } else {
            // The nose falls: the spinning rear wheel lifts it.
            bike_set_throttle(b, idle);
            bike_set_clutch(b, 0.125f);
        }
        return;
    }
    if (v < s - 1.0f) {
        bike_set_throttle(b, idle);
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
    } else if (v < s) {
        bike_set_throttle(b, crashed(b) ? 0.0f : 1.0f - (v - s + 1.0f));
        bike_set_front_brake(b, 0);
        bike_set_rear_brake(b, 0);
    } else {
        bike_set_throttle(b, 0);
        float brake = clampf(v - s, 0.0f, 1.0f);
        bike_set_front_brake(b, brake * autopilot_front_brake_share(b));
        bike_set_rear_brake(b, brake);
    }
    if (b->gear > 0) {
        bike_set_clutch(b, 1);
    } else {
        // In first gear the clutch bites over the 1000 rpm below the shift down.
        float rpm = b->engine_speed * 60.0f / (2.0f * PI);
        bike_set_clutch(b, clampf((rpm - (b->info.downshift_rpm - 1000.0f)) / 1000.0f, 0.0f, 1.0f));
    }
}

float autopilot_aim(Bike* b, float p, float t, int jump, float theta, const AutopilotBasis& basis, float out[3])
{
    const int n = copy_count(b), i = static_cast<int>(p);
    if (b->gate_progress <= 0) {
        copy_at(b, p + 4.0f, out);
        return 1.0f;
    }
    float pos[3];
    body_position(b->body[BODY_FRAME], pos);
    int c = 0;
    for (int k = i + 1; k < std::min(i + 7, n); k++) {
        float q[3], d[3];
        point_xyz(copy_point(b, k), q);
        v3_sub(q, pos, d);
        float fwd = -(d[0] * basis.back[0] + d[2] * basis.back[2]);
        float lat = d[0] * basis.side[0] + d[2] * basis.side[2];
        if (!(fwd > 0.0f && std::fabs(lat) <= fwd / 8.0f)) break;
        c++;
    }
    if (t >= 2.0f || jump < 0) {
        copy_at(b, p + (c > 4 && std::fabs(theta) < PI / 8.0f ? 3.0f : 2.0f), out);
    } else {
        // Turning from the line to the direction of the take-off ramp as the jump nears.
        float w = clampf((2.0f - t) * 2.0f, 0.0f, 1.0f);
        float a3[3], k0[3], k3[3];
        point_xyz(copy_point(b, i + 3), a3);
        point_xyz(copy_point(b, jump), k0);
        point_xyz(copy_point(b, jump + 3), k3);
        for (int m = 0; m < 3; m++) out[m] = a3[m] + (k3[m] + pos[m] - k0[m] - a3[m]) * w;
    }
    return clampf((20.0f - static_cast<float>(c)) / 17.0f, 0.0f, 1.0f);
}

void autopilot_grip_window(const Bike* b, float theta, const float at[3], float* lo, float* hi)
{
    float nrm[3] = {0.0f, 1.0f, 0.0f}, nb[3];
    float mu = 1.0f;
    if (g_terrain && g_terrain->heights) {
        terrain_normal_at(g_terrain, at[0], at[2], nrm);
        mu = g_terrain->friction_mu[contact_ground_type(g_terrain, at)][0];
    }
    body_vector_from_world(b->body[BODY_FRAME], nrm, nb);
    // theta - phi is the bank of the ground there as the bike sees it.
    float phi = std::atan2(nb[0], nb[1]);
    // A third of the tyre's grip stays in hand: ruts, bumps and landings take the load off
    // the wheels for moments at a time, and a robot leaned to all the friction there is
    // washed its front out whenever they did.
    float m = std::min(std::atan(mu * GRIP_IN_USE), 3.0f * PI / 8.0f);
    *lo = theta - phi - m;
    *hi = theta - phi + m;
}

float autopilot_time_since_landing(Bike* b, float p)
{
    const int i = static_cast<int>(p);
    for (int k = std::min(i, copy_count(b) - 1); k >= 0 && k >= i - 4; k--)
        if (b->robot_line.items[k].speed < 0.0f) return std::max((p - static_cast<float>(k + 1)) * POINT_TIME, 0.0f);
    return FAR_AWAY;
}

void autopilot_ride(Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    // 1. Watchdog: stuck for 3 s, or down on its side at a standstill (riding on lying
    // there only waits out the 3 s).
    if ((static_cast<double>(g_tick) - b->target_tick) * g_physics_dt > 3.0 ||
        (std::fabs(body_lean_angle(frame)) > FALLEN_LEAN && frame_speed(b) < FALLEN_SPEED)) {
        enter_recovery(b);
        return;
    }
    // 2. Where along the copy, and the line's speed there.
    bike_set_sit_dab(b, 0);
    const int n = copy_count(b);
    const float p = autopilot_line_progress(b);
    const int i = static_cast<int>(p);
    float pos[3];
    body_position(frame, pos);
    const float v = frame_speed(b);
    const float si = std::fabs(copy_point(b, i).speed), si1 = std::fabs(copy_point(b, i + 1).speed);
    float s = si + (si1 - si) * (p - static_cast<float>(i));

    // 3. The next take-off.
    int jump = -1;
    for (int k = i; k < std::min(i + 20, n); k++)
        if (copy_point(b, k).speed < 0.0f && copy_point(b, k + 1).speed < 0.0f) {
            jump = k;
            break;
        }
    float t = FAR_AWAY;
    if (jump >= 0 && v > 0.0f) {
        float q[3], d[3];
        point_xyz(copy_point(b, i), q);
        v3_sub(q, pos, d);
        t = static_cast<float>(jump - i) * POINT_TIME + v3_length(d) / v;
    }

    // 4. Lean, load, lean rate and the radius of the lean.
    const float theta = body_lean_angle(frame);
    float load = 0.0f;
    if (b->front_contact.depth > 0.0f) load += static_cast<float>(b->front_contact.feedback.f1[1]);
    if (b->rear_contact.depth > 0.0f) load += static_cast<float>(b->rear_contact.feedback.f1[1]);
    load /= G * b->total_mass;
    const float Lp = std::max(load - 1.0f, 1.0f);
    float rho = PI / Lp;
    const float den = std::tan(theta) * Lp * G;
    float r0 = den != 0.0f ? -v * v / den : -FAR_AWAY;
    r0 = clampf(r0, -FAR_AWAY, FAR_AWAY);

    // 5. Riders in the way.
    AutopilotBasis basis;
    autopilot_basis(b, &basis);
    // Full braking for every foot per second over the target speed came down on a robot
    // whenever a rider came within the near distance ahead, even at its own pace: both
    // wheels bounced out of the ruts of a berm and the bike went down. The brakes go on
    // as hard as closing the gap needs, and the shut throttle does the rest.
    float brake_limit = 1.0f;
    if (const Bike* other = autopilot_rider_in_way(b, 1)) {
        const float before = s;
        s = autopilot_follow_speed(b, r0, basis, v, s, other);
        if (s < before && (static_cast<double>(g_tick) - g_drop_tick) * g_physics_dt >= FOLLOW_EASE_AFTER) {
            float q[3];
            body_position(other->body[BODY_FRAME], q);
            brake_limit = autopilot_follow_brake(v, s, std::sqrt(horizontal_distance2(pos, q)));
        }
    }

    // 6. The aim point; the straighter the line ahead, the gentler the lean follows it.
    float aim[3];
    const float g = autopilot_aim(b, p, t, jump, theta, basis, aim);
    const float gain = 4.0f * g;
    rho *= g;

    // 7. The lean the turn to the aim needs.
    const float R = autopilot_turn_radius(b, aim, r0, basis);
    float lambda = std::atan2(-v * v / R, G * Lp);

    // 8. Grip: the lean stays within the grip angle of the ground's bank ahead.
    for (int k = 4; k >= 0; k--) {
        float q[3], lo, hi;
        point_xyz(copy_point(b, i + k), q);
        autopilot_grip_window(b, theta, q, &lo, &hi);
        lambda = clampf(lambda, lo, hi);
    }
    {
        float wp[3], wv[3], ahead[3], lo, hi;
        body_position(b->body[BODY_FRONT_WHEEL], wp);
        body_linear_velocity(b->body[BODY_FRONT_WHEEL], wv);
        v3_add_scaled(wp, wv, 0.25f, ahead);
        autopilot_grip_window(b, theta, ahead, &lo, &hi);
        float lp = clampf(lambda, lo, hi);
        if (lp != lambda) {
            s = std::min(s, std::sqrt(std::tan(std::fabs(lp)) * Lp * std::fabs(R) * G));
            b->grip_limited_tick = g_tick;
            lambda = lp;
        }
    }

    // 9. Less throttle while the front wheel slides.
    float f = 1.0f;
    if (b->front_contact.depth > 0.0f) f = clampf((16.0f - v3_length(b->front_contact.velocity)) / 16.0f, 0.0f, 1.0f);

    // 10. Slow riding.
    if (v < 7.5f) {
        lambda = 0.0f;
        f = 1.0f;
    } else if (v < 10.0f) {
        float u = (v - 7.5f) * 0.4f;
        lambda *= u;
        f = 1.0f - (1.0f - f) * u;
    }

    // 11. Into a jump: on the throttle, at least the line's speed plus 2, upright.
    if (t < 3.0f) {
        float u = clampf((3.0f - t) / 2.0f, 0.0f, 1.0f);
        f = f + (1.0f - f) * u;
        s = s + (std::max(v, si + 2.0f) - s) * u;
        float lim = PI / 2.0f - u * 7.0f * PI / 16.0f;
        lambda = clampf(lambda, -lim, lim);
        rho = rho + (PI / 8.0f - rho) * clampf((3.0f - t) / 3.0f, 0.0f, 1.0f);
    }

    // Out of a jump as into it: the line's landing (its last airborne point behind the
    // bike) less than a second back keeps the bike near upright. Landed off its line, the
    // aim point a few points ahead asked for a turn of some 30 ft at 35 ft/s on wheels that
    // had just touched down, and the bike went down on the deck of the step-up.
    if (const float since = autopilot_time_since_landing(b, p); since < 1.0f) {
        float u = clampf((1.0f - since) * 2.0f, 0.0f, 1.0f);
        float lim = PI / 2.0f - u * 7.0f * PI / 16.0f;
        lambda = clampf(lambda, -lim, lim);
    }

    // 12. The lean rate asked for; back toward upright may go twice as fast.
    float e = (lambda - theta) * gain;
    if ((theta >= 0.0f && e < 0.0f) || (theta < 0.0f && e >= 0.0f)) rho *= 2.0f;
    e = clampf(e, -rho, rho);

    // 13. Steering: counter-steer for the lean rate while the front tyre grips, follow
    // the wheel's own motion while it slides.
    float w[3], wb[3];
    body_angular_velocity(frame, w);
    body_vector_from_world(frame, w, wb);
    const float omega = wb[2];
    const float d = clampf(e - omega, -0.125f, 0.125f);
    const float q = bike_steer_controller(b, bike_steer_along_velocity(b));
    float steer = q;
    if (b->front_contact.depth > 0.0f)
        steer = q + ((omega - (e - d)) * 4.0f - q) * clampf((4.0f - v3_length(b->front_contact.velocity)) / 4.0f, 0.0f, 1.0f);
    bike_set_steer(b, clampf(steer, -1.0f, 1.0f));

    // 14. Throttle, brakes and clutch.
    autopilot_controls(b, v, s);
    if (brake_limit < 1.0f) {
        bike_set_front_brake(b, std::min(b->front_brake, brake_limit));
        bike_set_rear_brake(b, std::min(b->rear_brake, brake_limit));
    }

    // 15. The throttle falls by at most 1/32 a tick; for an eighth of a second after the
    // grip limited the speed it rises by at most that instead.
    float x = f * b->throttle;
    float out;
    if ((static_cast<double>(g_tick) - b->grip_limited_tick) * g_physics_dt >= 0.125)
        out = std::min(std::max(x, b->last_throttle - 1.0f / 32.0f), 1.0f);
    else
        out = std::max(std::min(x, b->last_throttle + 1.0f / 32.0f), 0.0f);
    b->last_throttle = out;
    bike_set_throttle(b, crashed(b) ? 0.0f : clampf(out, 0.0f, 1.0f));
}
