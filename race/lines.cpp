// The racing-line tables: "ct03" files in and out, folding sections, estimates, which
// slot a newly learnt line replaces, and the learning and judgement at switch points.
#include "race/lines.h"
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "bike/step.h"
#include "bike/world.h"
#include "core/mem.h"
#include "core/scan.h"
#include "core/texture.h"
#include "platform/log.h"
#include "race/autopilot.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/track.h"

int g_learn_lines = 1;
const char* const g_lines_files[LINES_FILE_COUNT] = {"lines_novice", "lines_amateur", "lines_expert"};
int g_lines_index = -1;

int lines_section_count()
{
    return g_racing_lines ? g_firstlap_sections + g_normallap_sections : 0;
}

int lines_fold_section(int s)
{
    if (s < 0) return -1;
    if (s < g_firstlap_sections || g_normallap_sections <= 0) return s;
    return g_firstlap_sections + (s - g_firstlap_sections) % g_normallap_sections;
}

RacingLine* lines_section(int s)
{
    int f = lines_fold_section(s);
    if (!g_racing_lines || f < 0 || f >= lines_section_count()) return nullptr;
    return g_racing_lines + static_cast<size_t>(f) * RACING_LINE_SLOTS;
}

void lines_clear_slot(RacingLine* slot)
{
    std::free(slot->points);
    slot->points = nullptr;
    slot->n = 0;
    slot->learnt_time = LINES_NO_TIME;
    slot->learnt_pair_time = LINES_NO_TIME;
    slot->runs = 0;
    slot->best_time = LINES_NO_TIME;
    slot->best_pair_time = LINES_NO_TIME;
    slot->time_sum = 0;
    slot->pair_time_sum = 0;
    slot->failures = 0;
    slot->serial = 0;
}

void lines_clear()
{
    int slots = lines_section_count() * RACING_LINE_SLOTS;
    for (int i = 0; i < slots; i++) lines_clear_slot(&g_racing_lines[i]);
}

// ---- Reading ----

static int read_point(Stream* s, LinePoint* p)
{
    if (fs_scanf(s, " [ %f %f %f ] %f %f ", &p->x, &p->y, &p->z, &p->speed, &p->lean) != 5) return 0;
    // A point beyond the float range would poison every distance the auto pilot takes.
    return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z) && std::isfinite(p->speed) &&
           std::isfinite(p->lean);
}

static int clamp_stat(int v, int cap)
{
    return v < 0 ? 0 : (v > cap ? cap : v);
}

int lines_read_one(Stream* s, RacingLine* slot)
{
    if (slot) lines_clear_slot(slot);
    int v[9];
    if (fs_scanf(s, " %d %d %d %d %d %d %d %d %d ", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8]) != 9)
        return 0;
    int n = v[0];
    if (n < 0 || n > LINES_MAX_POINTS) return 0;
    LinePoint p;
    if (!slot) {
        for (int i = 0; i < n; i++)
            if (!read_point(s, &p)) return 0;
        return 1;
    }
    // A line of no points is an empty slot whatever its statistics say.
    if (n == 0) return 1;
    LinePoint* points = static_cast<LinePoint*>(xmalloc(static_cast<size_t>(n) * sizeof(LinePoint)));
    for (int i = 0; i < n; i++) {
        if (!read_point(s, &points[i])) {
            std::free(points);
            return 0;
        }
    }
    slot->points = points;
    slot->n = n;
    // Negative counts or times and endless times would break the estimates' divisions.
    slot->learnt_time = clamp_stat(v[1], LINES_NO_TIME);
    slot->learnt_pair_time = clamp_stat(v[2], LINES_NO_TIME);
    int runs = v[3] < 0 ? 0 : v[3];
    slot->best_time = clamp_stat(v[4], LINES_NO_TIME);
    slot->best_pair_time = clamp_stat(v[5], LINES_NO_TIME);
    int time_sum = v[6] < 0 ? 0 : v[6];
    int pair_sum = v[7] < 0 ? 0 : v[7];
    int failures = v[8] < 0 ? 0 : v[8];
    // Halving keeps the means while old evidence weighs less; h * (sum / runs) never
    // exceeds sum / 2, so nothing overflows on the way.
    for (int round = 0; round < 17 && (pair_sum > LINES_MAX_SUM || runs > LINES_MAX_COUNT || failures > LINES_MAX_COUNT);
         round++) {
        int h = runs / 2;
        if (h != 0) {
            pair_sum = h * (pair_sum / runs);
            time_sum = h * (time_sum / runs);
            runs = h;
        }
        failures /= 2;
    }
    slot->runs = clamp_stat(runs, LINES_MAX_COUNT);
    slot->time_sum = clamp_stat(time_sum, LINES_MAX_SUM);
    slot->pair_time_sum = clamp_stat(pair_sum, LINES_MAX_SUM);
    slot->failures = clamp_stat(failures, LINES_MAX_COUNT);
    slot->serial = ++g_line_serial;
    return 1;
}

int lines_read(const char* name)
{
    int sections = lines_section_count();
    if (!sections) return -1;
    Stream* s = fs_open(name, "rb");
    if (!s) return -1;
    int count = 0;
    if (fs_scanf(s, "ct03 %d ", &count) != 1 || count != sections) {
        fs_close(s);
        return -1;
    }
    int stored = 0;
    for (int sec = 0; sec < sections; sec++) {
        int c;
        if (fs_scanf(s, " %d ", &c) != 1) break;
        if (g_debug) velk_log("%d: %d\n", sec, c);
        int w = 0;
        // Entries past the 45th are read and dropped; the first broken one ends the file,
        // so a huge count cannot keep the reader busy.
        for (; w < c; w++) {
            RacingLine* slot = w < RACING_LINE_SLOTS ? &g_racing_lines[sec * RACING_LINE_SLOTS + w] : nullptr;
            if (!lines_read_one(s, slot)) break;
            if (slot && slot->n > 0) stored++;
        }
        if (w < c) break;
    }
    fs_close(s);
    return stored;
}

int lines_load(int index)
{
    // An index of no file must not name one for the save at shut-down.
    g_lines_index = index >= 0 && index < LINES_FILE_COUNT ? index : -1;
    if (g_lines_index < 0 || !g_track_dir || !lines_section_count()) return -1;
    char name[FS_PATH_MAX];
    if (std::snprintf(name, sizeof name, "@%s/%s", g_track_dir, g_lines_files[index]) >= static_cast<int>(sizeof name))
        return -1;
    lines_clear();
    return lines_read(name);
}

// ---- Writing ----

// printf's "%f" in the C locale whatever the process's locale says, so a file written
// under a comma-decimal locale still reads back.
static char* put_fixed(char* out, char* end, float v)
{
    std::to_chars_result r = std::to_chars(out, end, static_cast<double>(v), std::chars_format::fixed, 6);
    return r.ec == std::errc() ? r.ptr : out;
}

int lines_write(Stream* s)
{
    int sections = lines_section_count();
    int ok = fs_printf(s, "ct03 %d\n", sections) >= 0;
    for (int sec = 0; sec < sections; sec++) {
        const RacingLine* lines = g_racing_lines + static_cast<size_t>(sec) * RACING_LINE_SLOTS;
        int count = 0;
        for (int i = 0; i < RACING_LINE_SLOTS; i++) count += lines[i].n >= 1 && lines[i].points;
        ok = fs_printf(s, "%d\n", count) >= 0 && ok;
        for (int i = 0; i < RACING_LINE_SLOTS; i++) {
            const RacingLine& l = lines[i];
            if (l.n < 1 || !l.points) continue;
            ok = fs_printf(s, "%d %d %d %d %d %d %d %d %d\n", l.n, l.learnt_time, l.learnt_pair_time, l.runs, l.best_time,
                           l.best_pair_time, l.time_sum, l.pair_time_sum, l.failures) >= 0 &&
                 ok;
            for (int k = 0; k < l.n; k++) {
                const LinePoint& p = l.points[k];
                char buf[5 * 64 + 8];
                char* end = buf + sizeof buf;
                char* o = buf;
                *o++ = '[';
                o = put_fixed(o, end, p.x);
                *o++ = ' ';
                o = put_fixed(o, end, p.y);
                *o++ = ' ';
                o = put_fixed(o, end, p.z);
                *o++ = ']';
                *o++ = ' ';
                o = put_fixed(o, end, p.speed);
                *o++ = ' ';
                o = put_fixed(o, end, p.lean);
                *o++ = '\n';
                size_t len = static_cast<size_t>(o - buf);
                ok = fs_write(s, buf, len) == len && ok;
            }
        }
    }
    return ok;
}

int lines_save_to(const char* name)
{
    if (!lines_section_count()) return 0;
    Stream* s = fs_save_begin(name);
    if (!s) return 0;
    int ok = lines_write(s);
    return fs_save_end(s, name, ok);
}

int lines_save(const char* name)
{
    if (!g_learn_lines || !g_track_dir || !lines_section_count()) return 0;
    // "@" names are written to the first search folder; without a home folder that is
    // the game data, which learnt lines must never overwrite.
    const char* home = fs_home_folder();
    const char* first = fs_search_folder(0);
    if (!home || !first || std::strcmp(home, first) != 0) {
        velk_log("Can't save racing lines '%.900s': there is no home folder\n", name);
        return 0;
    }
    char path[FS_PATH_MAX];
    if (std::snprintf(path, sizeof path, "@%s/%s", g_track_dir, name) >= static_cast<int>(sizeof path)) return 0;
    if (lines_save_to(path)) return 1;
    velk_log("Can't save racing lines '%.900s'\n", path);
    return 0;
}

// ---- Geometry and estimates ----

int lines_segments_cross(const LinePoint& a1, const LinePoint& a2, const LinePoint& b1, const LinePoint& b2)
{
    auto side = [&](const LinePoint& p) {
        return (static_cast<double>(a2.x) - a1.x) * (static_cast<double>(p.z) - a1.z) +
               (static_cast<double>(p.x) - a1.x) * (static_cast<double>(a1.z) - a2.z);
    };
    double s1 = side(b1), s2 = side(b2);
    return (s1 < 0 && s2 >= 0) || (s2 < 0 && s1 >= 0);
}

int lines_estimate(const RacingLine* line)
{
    // Wide arithmetic: the statistics of a live table grow between readings.
    int64_t runs = line->runs > 0 ? line->runs : 0;
    int64_t failures = line->failures > 0 ? line->failures : 0;
    int64_t e;
    if (runs > 0) {
        int64_t pair_sum = line->pair_time_sum > 0 ? line->pair_time_sum : 0;
        e = pair_sum / runs + failures * LINES_T5 / (runs + failures);
    } else {
        e = static_cast<int64_t>(line->learnt_pair_time) * 5 / 4 + (failures > 0 ? LINES_T5 : 0);
    }
    if (e > INT32_MAX) e = INT32_MAX;
    if (e < INT32_MIN) e = INT32_MIN;
    return static_cast<int>(e);
}

int autopilot_pick_slot(RacingLine* section)
{
    int64_t e[RACING_LINE_SLOTS];
    int good = 0;
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        e[i] = lines_estimate(&section[i]);
        good += section[i].failures < section[i].runs;
    }
    // A line without neighbours is worth more: it is less likely to go.
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        const RacingLine& a = section[i];
        if (a.n <= 0 || !a.points) continue;
        int lone = 1;
        for (int j = 0; j < RACING_LINE_SLOTS && lone; j++) {
            const RacingLine& b = section[j];
            if (j == i || b.n <= 0 || !b.points) continue;
            double dx = static_cast<double>(b.points[0].x) - a.points[0].x;
            double dy = static_cast<double>(b.points[0].y) - a.points[0].y;
            double dz = static_cast<double>(b.points[0].z) - a.points[0].z;
            if (dx * dx + dy * dy + dz * dz < 4.0) lone = 0;
        }
        if (lone) e[i] = e[i] * 3 / 4;
    }
    int best = -1;
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        const RacingLine& a = section[i];
        if (a.n <= 0 || !a.points) continue;
        // While good lines are few, a well-tested good one stays.
        if (good < 23 && a.failures < a.runs) continue;
        if (best < 0 || e[i] > e[best]) best = i;
    }
    return best;
}


// ---- Learning and judgement ----

namespace {

// The lap-sequence entry of progress index k: past the first lap the normal lap repeats.
int lap_entry(int k)
{
    return k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
}

bool is_switch_point(int k)
{
    return k >= 0 && g_lap_gates[lap_entry(k)] < GATE_NO_SECTION;
}

// The switch point before progress index k, -1 when there is none.
int previous_switch_point(int k)
{
    for (int i = k - 1; i >= 0; i--)
        if (is_switch_point(i)) return i;
    return -1;
}

// Every crossing from a to b (inclusive) has a tick.
bool crossings_known(const Bike* b, int a, int c)
{
    for (int i = a < 0 ? 0 : a; i <= c; i++)
        if (bike_get_gate_tick(b, i) == -1) return false;
    return true;
}

// The slot of the folded section holding that serial; none for serial 0 (forgotten).
RacingLine* line_by_serial(int section, int serial)
{
    RacingLine* slots = lines_section(section);
    if (!slots || serial == 0) return nullptr;
    for (int i = 0; i < RACING_LINE_SLOTS; i++)
        if (slots[i].serial == serial && slots[i].n > 0) return &slots[i];
    return nullptr;
}

// Counters saturate: a long session must not wrap them into negative evidence.
void add_capped(int* v, int d, int cap)
{
    *v = *v > cap - d ? cap : *v + d;
}

void charge_failure(int section, int serial)
{
    if (RacingLine* l = line_by_serial(section, serial)) add_capped(&l->failures, 1, INT32_MAX);
}

void forget_serials(Bike* b)
{
    for (int& s : b->line_serials) s = 0;
}

int clamp_time(int t)
{
    return t < 0 ? 0 : (t > LINES_NO_TIME ? LINES_NO_TIME : t);
}

void frame_point(const Bike* b, LinePoint* p)
{
    dBodyID frame = b->body[BODY_FRAME];
    float pos[3], v[3];
    body_position(frame, pos);
    body_linear_velocity(frame, v);
    p->x = pos[0];
    p->y = pos[1];
    p->z = pos[2];
    float speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    bool ground = b->front_contact.depth > 0.0f || b->rear_contact.depth > 0.0f;
    p->speed = ground ? speed : -speed;
    p->lean = body_lean_angle(frame);
}

// The three switch points of a learning or judgement at k: c1 before k, c0 before that,
// and their crossing ticks. A race's first section runs from the gate drop: what a rider
// waited behind the gate is no part of its time.
struct Closing {
    int c0, c1, c2;
    int t0, t1, t2;
};

Closing closing_at(const Bike* b, int k)
{
    Closing c;
    c.c2 = k;
    c.c1 = previous_switch_point(k);
    c.c0 = c.c1 >= 0 ? previous_switch_point(c.c1) : -1;
    c.t0 = c.c0 >= 0 ? bike_get_gate_tick(b, c.c0) : g_drop_tick;
    c.t1 = bike_get_gate_tick(b, c.c1);
    c.t2 = bike_get_gate_tick(b, c.c2);
    return c;
}

bool is_duplicate(const RacingLine* slots, const DynArray<LinePoint>& path)
{
    int n = static_cast<int>(path.count);
    for (int i = 0; i < RACING_LINE_SLOTS; i++) {
        const RacingLine& l = slots[i];
        if (l.n != n || !l.points) continue;
        int same = 1;
        for (int k = 0; k < n && same; k++) {
            const LinePoint &a = l.points[k], &p = path.items[k];
            float dx = a.x - p.x, dy = a.y - p.y, dz = a.z - p.z;
            same = dx * dx + dy * dy + dz * dz <= 1.0f / 256.0f && std::fabs(a.speed - p.speed) <= 1.0f / 16.0f;
        }
        if (same) return true;
    }
    return false;
}

void learn(Bike* b, int k, int s)
{
    const int parity = (s - 1) & 1;
    DynArray<LinePoint>& path = b->path_points[parity];
    const int section = lines_fold_section(s - 1);
    RacingLine* slots = lines_section(s - 1);
    Closing c = closing_at(b, k);
    if (!slots || c.c1 < 0 || !crossings_known(b, c.c0, c.c2)) return;
    if (path.count == 0 || (b->cancel_bits & (1 << parity))) {
        if (g_debug) velk_log("auto pilot: %d canceled\n", section);
        return;
    }
    if (is_duplicate(slots, path)) {
        if (g_debug) velk_log("auto pilot: %d rejected (duplicate)\n", section);
        return;
    }
    int target = -1;
    for (int i = 0; i < RACING_LINE_SLOTS && target < 0; i++)
        if (slots[i].n <= 0) target = i;
    if (target < 0) target = autopilot_pick_slot(slots);
    if (target < 0) return;
    RacingLine& t = slots[target];
    const int time = clamp_time(c.t1 - c.t0), pair = clamp_time(c.t2 - c.t0);
    if (static_cast<int64_t>(lines_estimate(&t)) < static_cast<int64_t>(pair) * 5 / 4) {
        if (g_debug) velk_log("auto pilot: %d rejected (too slow)\n", section);
        return;
    }
    if (g_debug) {
        const double h = g_physics_dt;
        double mean = t.runs > 0 ? static_cast<double>(t.time_sum) / t.runs * h : 0.0;
        double mean_pair = t.runs > 0 ? static_cast<double>(t.pair_time_sum) / t.runs * h : 0.0;
        velk_log("auto pilot: evicting %d (times: %.2f %.2f tested (%d %d): %.2f %.2f repl: %f %f)\n", section,
                 t.learnt_time * h, t.learnt_pair_time * h, t.runs, t.failures, mean, mean_pair, time * h, pair * h);
    }
    const size_t n = path.count;
    LinePoint* points = static_cast<LinePoint*>(xmalloc(n * sizeof(LinePoint)));
    std::memcpy(points, path.items, n * sizeof(LinePoint));
    int pick = t.pick_tick;
    lines_clear_slot(&t);
    t.points = points;
    t.n = static_cast<int>(n);
    t.learnt_time = time;
    t.learnt_pair_time = pair;
    t.serial = ++g_line_serial;
    t.pick_tick = pick;
}

// Whether a robot at a switch point is on the line it rode: near it and not faster.
bool on_line(Bike* b)
{
    int n = static_cast<int>(b->robot_line.count);
    if (n <= 0) return false;
    int p = static_cast<int>(std::lround(autopilot_line_progress(b)));
    auto clamp_index = [n](int i) { return i < 0 ? 0 : (i > n - 1 ? n - 1 : i); };
    const LinePoint& a = b->robot_line.items[clamp_index(p - 1)];
    const LinePoint& q = b->robot_line.items[clamp_index(p)];
    LinePoint f;
    frame_point(b, &f);
    double ab[3] = {static_cast<double>(q.x) - a.x, static_cast<double>(q.y) - a.y, static_cast<double>(q.z) - a.z};
    double af[3] = {static_cast<double>(f.x) - a.x, static_cast<double>(f.y) - a.y, static_cast<double>(f.z) - a.z};
    double ll = ab[0] * ab[0] + ab[1] * ab[1] + ab[2] * ab[2];
    double d2 = af[0] * af[0] + af[1] * af[1] + af[2] * af[2];
    // A and B are one point at the ends of the copy: the offset is the distance to it.
    if (ll > 0.0) {
        double t = (af[0] * ab[0] + af[1] * ab[1] + af[2] * ab[2]) / ll;
        d2 -= t * t * ll;
        if (d2 < 0.0) d2 = 0.0;
    }
    if (!(d2 <= 16.0)) return false;
    float v = std::fabs(f.speed) * 15.0f / 16.0f;
    return v <= std::fabs(a.speed) || v <= std::fabs(q.speed);
}

void judge(Bike* b, int k, int s)
{
    bool failed = !on_line(b);
    if (!failed) {
        Closing c = closing_at(b, k);
        for (int i = c.c0 + 1; i <= c.c1 && !failed; i++)
            if (i >= 0 && bike_get_gate_tick(b, i) == -1) failed = true;
        if (!failed && c.c1 >= 0 && crossings_known(b, c.c0, c.c2)) {
            if (RacingLine* l = line_by_serial(s - 1, b->line_serials[(s - 1) & 3])) {
                const int time = clamp_time(c.t1 - c.t0), pair = clamp_time(c.t2 - c.t0);
                add_capped(&l->runs, 1, INT32_MAX);
                l->best_time = std::min(l->best_time, time);
                l->best_pair_time = std::min(l->best_pair_time, pair);
                add_capped(&l->time_sum, time, INT32_MAX);
                add_capped(&l->pair_time_sum, pair, INT32_MAX);
            }
        }
    }
    if (failed) {
        charge_failure(s, b->line_serials[s & 3]);
        forget_serials(b);
    }
    b->path_points[0].count = 0;
    b->path_points[1].count = 0;
}

}  // namespace

void lines_sample(Bike* b)
{
    LinePoint p;
    frame_point(b, &p);
    int s = autopilot_segment_of_gate(b->gate_progress);
    // A failed growth drops the point: the path only comes out shorter.
    dyn_push(b->path_points[s & 1], p);
}

void lines_charge_stop(Bike* b)
{
    const int gates = b->gate_progress;
    const int s = autopilot_segment_of_gate(gates);
    charge_failure(s, b->line_serials[s & 3]);
    b->line_serials[s & 3] = 0;
    // Stopping just after a switch point may be the fault of the line that led there.
    if (gates >= 1) {
        int last = bike_get_gate_tick(b, gates - 1);
        if (last != -1 && (static_cast<double>(g_tick) - last) * g_physics_dt < 1.0) {
            int before = autopilot_segment_of_gate(gates - 1);
            charge_failure(before, b->line_serials[before & 3]);
        }
    }
    forget_serials(b);
}

void lines_switch_point(Bike* b, int k, int o)
{
    const int s = autopilot_segment_of_gate(k);
    if (s <= 0 || !g_racing_lines) return;
    if (b->personality != 0) {
        judge(b, k, s);
        return;
    }
    if (o != 0) {
        // A skipped or collected gate: neither section's path is the rider's own line.
        b->path_points[0].count = 0;
        b->path_points[1].count = 0;
        return;
    }
    learn(b, k, s);
    const int parity = (s + 1) & 1;
    b->path_points[parity].count = 0;
    b->cancel_bits &= ~(1 << parity);
}
