// The race tick in its order, the collision order by speed, the off-course rule of
// network races, the false-start rule, the start-gate swing, demo blocks, the time
// trial's laps and ghost, and each rider's progress through the timing gates.
#include "race/race.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/roost.h"
#include "bike/step.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/msglog.h"
#include "race/autopilot.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/results.h"
#include "race/setup.h"
#include "race/snapshot.h"
#include "shell/sound_hook.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track.h"

namespace {

constexpr float PI = 3.14159265358979f;
// Remote riders are shown this many ticks late to a spectator, and moved on by at most
// this many ticks of their velocity when their data is late.
constexpr int SPECTATOR_DELAY = 127;
constexpr int EXTRAPOLATE_MAX = 64;
// The start gates swing for this long after the drop (seconds), falling in 1/8 s, and
// stand at this angle (radians) while up.
constexpr double GATE_SWING_TIME = 10.0;
constexpr float GATE_FALL_RATE = 8.0f;
constexpr float GATE_UP_ANGLE = 3.0f * PI / 16.0f;
constexpr int SAMPLE_TICKS = 32;

}  // namespace

int g_test_autopilot = 0;

namespace {

// Per-tick scratch.
Bike* s_list[RACE_SLOTS];
int s_tt_laps[2];

bool online() { return g_socket != -1; }

int has_timing() { return g_gate_count > 0 && g_lap_gates && g_firstlap_len > 0 && g_normallap_len > 0; }

float frame_speed(const Bike* b)
{
    const dReal* v = dBodyGetLinearVel(b->body[BODY_FRAME]);
    return static_cast<float>(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
}

// The bikes of s_list with their frame speeds, read once for the sort rather than at
// every comparison: race_cmp_speed's order on the same speeds, so the same sort.
struct Ranked {
    float speed;
    Bike* bike;
};
Ranked s_ranked[RACE_SLOTS];

int compare_ranked(const void* a, const void* b)
{
    float va = static_cast<const Ranked*>(a)->speed, vb = static_cast<const Ranked*>(b)->speed;
    return va < vb ? 1 : (va > vb ? -1 : 0);
}

// s_list[0..n) fastest first.
void sort_by_speed(int n)
{
    for (int i = 0; i < n; i++) s_ranked[i] = Ranked{frame_speed(s_list[i]), s_list[i]};
    heap_sort(s_ranked, static_cast<size_t>(n), sizeof(Ranked), compare_ranked);
    for (int i = 0; i < n; i++) s_list[i] = s_ranked[i].bike;
}

bool remote_stale(int slot) { return (static_cast<double>(g_tick) - g_remote_tick[slot]) * g_physics_dt >= 1.0; }

// The gate of lap-sequence progress index k.
const TimingGate& gate_of(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    int ref = g_lap_gates[entry];
    return g_gates[ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref];
}

bool is_switch_point(int k)
{
    int entry = k < g_firstlap_len ? k : g_firstlap_len + (k - g_firstlap_len) % g_normallap_len;
    return g_lap_gates[entry] < GATE_NO_SECTION;
}

// Whether progress index k is the crossing that completes a lap.
bool ends_lap(int k) { return k + 1 - g_firstlap_len >= 0 && (k + 1 - g_firstlap_len) % g_normallap_len == 0; }

bool inside_gate(const TimingGate& g, const float p[3])
{
    float dx = p[0] - g.pos[0], dz = p[2] - g.pos[2];
    return dx * dx + dz * dz <= g.radius * g.radius && dx * g.facing[0] + dz * g.facing[2] >= 0.0f;
}

void phase_remote()
{
    if (online()) {
        for (int s = 0; s < RACE_SLOTS; s++) {
            Bike* b = g_bikes[s];
            if (!b || g_rider_kind[s] != RIDER_RECORDED) continue;
            if (g_net_start_slot == CLIENT_NO_SLOT) {
                uint8_t record[BIKESTATE_SIZE];
                snapshot_at(s, record, g_tick - SPECTATOR_DELAY);
                bikestate_decode(b, record, 5, 1);
            } else {
                long long n = static_cast<long long>(g_tick) - g_remote_tick[s];
                if (n > 0) bike_extrapolate(b, static_cast<int>(n < EXTRAPOLATE_MAX ? n : EXTRAPOLATE_MAX));
            }
        }
    }
    if (g_time_trial)
        for (int i = 0; i < 2; i++) s_tt_laps[i] = g_bikes[i] ? race_laps_completed(g_bikes[i]) : 0;
}

void phase_collide()
{
    int n = 0;
    if (!online()) {
        // Demo riders and ghosts take part in nothing.
        for (int s = 0; s < RACE_SLOTS; s++) {
            Bike* b = g_bikes[s];
            if (!b || g_rider_kind[s] == RIDER_RECORDED) continue;
            statue_collide_bike(b);
            s_list[n++] = b;
        }
        sort_by_speed(n);
        bike_collide_pairs(s_list, n);
        return;
    }
    Bike* own = g_net_slot < CLIENT_NO_SLOT ? g_bikes[g_net_slot] : nullptr;
    bool own_on_course = own && !race_is_off_course(own);
    for (int s = 0; s < RACE_SLOTS; s++) {
        Bike* b = g_bikes[s];
        if (!b || g_rider_kind[s] != RIDER_RECORDED) continue;
        if (own && s != g_net_slot && (remote_stale(s) || (own_on_course && race_is_off_course(b)))) continue;
        s_list[n++] = b;
    }
    if (!own) return;
    statue_collide_bike(own);
    if (g_net_start_slot == CLIENT_NO_SLOT) return;
    sort_by_speed(n);
    for (int i = 0; i < n; i++)
        if (s_list[i] != own) bike_collide_bikes(own, s_list[i], 1);
}

void phase_dirt()
{
    int n = 0;
    int slots[RACE_SLOTS];
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s]) slots[n++] = s;
    if (n == 0) return;
    // The rider served first turns with the tick, so none is always last for particles.
    unsigned start = static_cast<unsigned>(g_tick) % static_cast<unsigned>(n);
    for (int k = 0; k < n; k++) {
        int s = slots[(start + static_cast<unsigned>(k)) % static_cast<unsigned>(n)];
        bike_spray_dirt(g_bikes[s], g_rider_kind[s] != RIDER_RECORDED);
    }
}

void phase_world()
{
    bool keep = online();
    if (keep)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s] && g_rider_kind[s] == RIDER_RECORDED) bike_save_velocities(g_bikes[s]);
    dWorldStep(g_ode_world, g_physics_dt);
    dJointGroupEmpty(g_contact_group);
    if (keep)
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s] && g_rider_kind[s] == RIDER_RECORDED) bike_restore_velocities(g_bikes[s]);
}

}  // namespace

void race_false_start(Bike* b)
{
    if (g_false_start_hold < 1 && g_drop_tick >= g_tick) {
        const dReal* p = dBodyGetPosition(b->body[BODY_FRAME]);
        double dx = p[0] - g_local_start_pos[0], dy = p[1] - g_local_start_pos[1], dz = p[2] - g_local_start_pos[2];
        if (dx * dx + dy * dy + dz * dz >= 9.0) {
            g_false_start_hold = g_drop_tick + static_cast<int>(15 / g_physics_dt) - g_tick;
            msg_print("15 second false start penalty");
        }
    }
    if (g_false_start_hold >= 1) {
        g_false_start_hold--;
        bike_set_front_brake(b, 1);
        bike_set_rear_brake(b, 1);
        bike_set_back_up(b, 0);
        bike_set_clutch(b, 0);
        bike_set_throttle(b, 0);
        bike_set_sit_dab(b, 1);
    }
}

namespace {

void phase_riders()
{
    bool net = online();
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s] && (g_rider_kind[s] == RIDER_ROBOT || (g_rider_kind[s] == RIDER_LOCAL && g_test_autopilot))) {
            autopilot_grid_build();
            break;
        }
    for (int s = 0; s < RACE_SLOTS; s++) {
        Bike* b = g_bikes[s];
        if (!b) continue;
        int kind = g_rider_kind[s];
        if (kind == RIDER_ROBOT || (kind == RIDER_LOCAL && g_test_autopilot)) autopilot_step(b);
        if (net && kind == RIDER_RECORDED) bike_disable(b);
        if (net && kind == RIDER_LOCAL) race_false_start(b);
        bike_step(b, kind != RIDER_RECORDED);
        if (!net || kind == RIDER_LOCAL) race_progress_step(b);
    }
}

void phase_gates()
{
    if (g_tick * g_physics_dt > g_drop_tick * g_physics_dt + GATE_SWING_TIME) return;
    const float h = static_cast<float>(g_physics_dt);
    for (int i = 0; i < g_start_count && i < RACE_SLOTS; i++) {
        int index = g_start_statue[i];
        if (index < 0 || static_cast<size_t>(index) >= g_statues.count) continue;
        float u = g_start_gate_swing[i];
        if (!(u > 0.0f)) continue;
        Statue& st = g_statues.items[index];
        if (g_tick > g_drop_tick) {
            // A gate a bike leans on stays where it is.
            if (st.last_contact_tick == g_tick) continue;
            u = u - GATE_FALL_RATE * h;
            if (u < 0.0f) u = 0.0f;
            g_start_gate_swing[i] = u;
        }
        float m[9];
        statue_orient(m, st.x, st.z, st.angle);
        float a = u * GATE_UP_ANGLE, c = std::cos(a), sn = std::sin(a);
        const float rx[9] = {1, 0, 0, 0, c, sn, 0, -sn, c};
        for (int r = 0; r < 3; r++)
            for (int k = 0; k < 3; k++) st.orient[r * 3 + k] = m[r * 3] * rx[k] + m[r * 3 + 1] * rx[3 + k] + m[r * 3 + 2] * rx[6 + k];
    }
}

// The ghost is replaced whole or not at all: the copy goes to a temporary file that
// replaces fastlap.dvdemo only once every byte was written.
void copy_lastlap_to_fastlap()
{
    char from[FS_PATH_MAX], to[FS_PATH_MAX];
    if (!demo_track_path(from, sizeof from, DEMO_LASTLAP) || !demo_track_path(to, sizeof to, DEMO_FASTLAP)) return;
    Stream* in = fs_open(from, "rb");
    if (!in) return;
    Stream* out = fs_save_begin(to);
    if (!out) {
        fs_close(in);
        return;
    }
    int ok = 1;
    unsigned char block[1024];
    for (;;) {
        size_t got = fs_read(in, block, sizeof block);
        if (got == 0) break;
        if (fs_write(out, block, got) != got) {
            ok = 0;
            break;
        }
    }
    fs_close(in);
    fs_save_end(out, to, ok);
}

// The lap of progress a .. a + one normal lap, in ticks; 0 with a crossing missing.
int tt_lap(const Bike* b)
{
    int a = g_firstlap_len - 1, e = a + g_normallap_len;
    for (int k = a; k <= e; k++)
        if (bike_get_gate_tick(b, k) == -1) return 0;
    return bike_get_gate_tick(b, e) - bike_get_gate_tick(b, a);
}

void time_trial_laps()
{
    Bike* ghost = g_bikes[1];
    if (ghost && race_laps_completed(ghost) != s_tt_laps[1] && has_timing()) {
        int l = tt_lap(ghost);
        if (l > 0 && (g_tt_best_lap == 0 || l < g_tt_best_lap)) g_tt_best_lap = l;
    }
    Bike* player = g_bikes[0];
    if (!player || race_laps_completed(player) == s_tt_laps[0]) return;
    int p = race_gates_passed(player);
    int g = ghost ? race_gates_passed(ghost) : -1;
    demo_close_read();
    demo_close();
    for (int s = 1; s < RACE_SLOTS; s++) {
        sound_slot_free(s);
        if (g_bikes[s]) bike_destroy(g_bikes[s]);
        g_bikes[s] = nullptr;
        g_rider_kind[s] = RIDER_RECORDED;
    }
    if (has_timing()) {
        char fast[FS_PATH_MAX];
        bool had_fastest = false;
        if (demo_track_path(fast, sizeof fast, DEMO_FASTLAP))
            if (Stream* f = fs_open(fast, "rb")) {
                had_fastest = true;
                fs_close(f);
            }
        int l = tt_lap(player);
        g_tt_last_lap = l;
        if (l > 0 && (g_tt_best_lap == 0 || l < g_tt_best_lap)) g_tt_best_lap = l;
        // The player completed the lap ahead of the ghost: the new fastest lap. Only a lap
        // timed whole was recorded whole: at an attempt's first crossing lastlap.dvdemo
        // still holds an older or an aborted lap, which must never become the ghost.
        if (l > 0 && (!had_fastest || (g < p && p >= 0))) copy_lastlap_to_fastlap();
    }
    demo_open_read();
    demo_open_write();
    int a = g_firstlap_len - 1 > 0 ? g_firstlap_len - 1 : 0;
    int riders = g_demo_replay_count < RACE_SLOTS - 1 ? g_demo_replay_count : RACE_SLOTS - 1;
    for (int i = 0; i < riders; i++) {
        Bike* b = bike_create(race_bike_alias(g_demo_bike[i]), i + 1, g_demo_number[i], g_demo_riding_gear[i], g_demo_helmet[i],
                              g_demo_bike_graphics[i], g_demo_wheel_graphics[i]);
        g_bikes[i + 1] = b;
        if (!b) continue;
        sound_slot_setup(i + 1, b, g_demo_bike_graphics[i]);
        bike_disable(b);
        race_rewind_gates(b, a);
    }
    // The crossing of the start-finish gate that ended the lap opens the next one.
    race_rewind_gates(player, a);
    race_progress_step(player);
    race_update_results();
}

void phase_clock()
{
    g_tick++;
    if (g_demo_out) race_demo_record_tick();
    if (g_demo_in) race_demo_play_tick();
    if (g_time_trial) time_trial_laps();
}

// A robot that finished rides the rest of its line ever slower, down to a quarter of it.
void slow_down_after_finish(Bike* b)
{
    int n = static_cast<int>(b->robot_line.count);
    int p0 = static_cast<int>(std::lround(autopilot_line_progress(b)));
    if (p0 < 0) p0 = 0;
    if (n - p0 <= 0) return;
    for (int i = p0; i < n; i++)
        b->robot_line.items[i].speed *= (static_cast<float>(n - i) / static_cast<float>(n - p0)) * 0.75f + 0.25f;
}

}  // namespace

int race_cmp_speed(const Bike** a, const Bike** b)
{
    float va = frame_speed(*a), vb = frame_speed(*b);
    return va < vb ? 1 : (va > vb ? -1 : 0);
}

const TimingGate* race_gate_at(int k)
{
    if (g_gate_count <= 0 || !g_lap_gates || g_firstlap_len <= 0 || g_normallap_len <= 0 || k < 0) return nullptr;
    return &gate_of(k);
}

bool race_inside_gate(const TimingGate& g, const float p[3]) { return inside_gate(g, p); }

int race_is_off_course(Bike* b)
{
    const double h = g_physics_dt;
    int g = race_gates_passed(b);
    double t = g > 0 ? bike_get_gate_tick(b, g - 1) : g_drop_tick;
    double now = g_tick * h;
    if (t * h + g_off_course_bias > now) return 0;
    if (bike_check_finished(b)) return 1;
    if (g_results_count < 2) return 0;
    for (int r = 0; r < g_results_count; r++) {
        int slot = g_results[r].slot;
        const Bike* o = slot >= 0 && slot < RACE_SLOTS ? g_bikes[slot] : nullptr;
        if (!o) continue;
        if (race_gates_passed(o) <= g) return 0;
        int t0 = bike_get_gate_tick(o, g - 1), t1 = bike_get_gate_tick(o, g);
        if (t0 == -1 || t1 == -1) continue;
        double s = (static_cast<double>(t1) - t0) * h;
        return t * h + g_off_course_scale * s + g_off_course_bias <= now ? 1 : 0;
    }
    return 0;
}

void race_progress_step(Bike* b)
{
    if (!has_timing() || b->finished) return;
    const int gates = b->gate_progress;
    const int section = autopilot_segment_of_gate(gates);
    if (g_tick % SAMPLE_TICKS == 0 && b->personality == 0) lines_sample(b);
    if (b->stopped == 1) {
        b->stopped = 2;
        if (b->personality != 0) lines_charge_stop(b);
    }

    float wheel[3];
    body_position(b->body[BODY_FRONT_WHEEL], wheel);
    static constexpr int OFFSETS[5] = {-3, -2, 0, 1, 2};
    bool missed = false;
    int k = -1, offset = 0;
    for (int o : OFFSETS) {
        int i = gates + o;
        if (i < 0) continue;
        bool known = bike_get_gate_tick(b, i) != -1;
        if (!known) missed = true;
        if (!inside_gate(gate_of(i), wheel)) {
            // The start-finish gate can never be skipped.
            if (ends_lap(i) && !known) return;
            continue;
        }
        // Going back up to three gates only collects a missed one.
        if (o < 0 && !missed) continue;
        k = i;
        offset = o;
        break;
    }
    if (k < 0) return;

    // The path of a section in which the rider stopped is never learnt.
    if (b->stopped != 0) b->cancel_bits |= 1 << (section & 1);
    b->gate_progress = k;
    race_set_gate_time(b, k, g_tick);
    if (is_switch_point(k) && autopilot_segment_of_gate(k) > 0 && g_racing_lines) lines_switch_point(b, k, offset);

    b->gate_progress = k + 1;
    if (ends_lap(k) && !b->finished) {
        long long final_ref = g_finish_lap == 0 ? 0 : g_firstlap_len - 1 + static_cast<long long>(g_normallap_len) * (g_finish_lap - 1);
        bool leader_done = g_results_count > 0 && g_results[0].gates > final_ref;
        if (leader_done || race_laps_of(b->gate_progress) >= g_finish_lap) {
            b->finished = 1;
            if (b->personality != 0) slow_down_after_finish(b);
        }
    }
    race_update_results();
    b->stopped = 0;
}

void race_demo_record_tick()
{
    if (!g_demo_out) return;
    if (online()) {
        demo_write_net_tick();
        return;
    }
    uint8_t record[BIKESTATE_SIZE];
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (!demo_slot_recorded(s)) continue;
        bikestate_encode(g_bikes[s], record);
        fs_write(g_demo_out, record, sizeof record);
    }
    fs_flush(g_demo_out);
}

void race_demo_play_tick()
{
    if (!g_demo_in) return;
    int size = bikestate_record_size(g_demo_version);
    if (size <= 0) return;
    uint8_t record[BIKESTATE_SIZE];
    int n = g_demo_replay_count;
    for (int s = 0; s < RACE_SLOTS && n > 0; s++) {
        Bike* b = g_bikes[s];
        if (!b || g_rider_kind[s] != RIDER_RECORDED) continue;
        if (fs_read(g_demo_in, record, static_cast<size_t>(size)) == static_cast<size_t>(size)) {
            bikestate_decode(b, record, g_demo_version, 1);
            sound_slot_presence(s, 1.0f);
        } else {
            // The file ended: the rider stays where its last record left it, silent.
            sound_slot_presence(s, 0.0f);
        }
        n--;
    }
    for (; n > 0; n--) fs_read(g_demo_in, record, static_cast<size_t>(size));
}

void race_tick_phase(int phase)
{
    switch (phase) {
    case RACE_PHASE_REMOTE: phase_remote(); break;
    case RACE_PHASE_COLLIDE: phase_collide(); break;
    case RACE_PHASE_DIRT: phase_dirt(); break;
    case RACE_PHASE_WORLD: phase_world(); break;
    case RACE_PHASE_RIDERS: phase_riders(); break;
    case RACE_PHASE_PARTICLES: roost_step(); break;
    case RACE_PHASE_GATES: phase_gates(); break;
    case RACE_PHASE_CLOCK: phase_clock(); break;
    default: break;
    }
}

void race_tick()
{
    for (int phase = 0; phase < RACE_PHASE_COUNT; phase++) race_tick_phase(phase);
}
