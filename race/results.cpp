// Gates, laps and results: progress indexes along the lap sequence, lap times, the live
// order kept incrementally, the finish of timed races, cut-track penalties, the final
// order and the results file.
#include "race/results.h"
#include <cstdint>
#include <ctime>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/world.h"
#include "core/file.h"
#include "race/client.h"
#include "race/series.h"
#include "race/setup.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/track.h"

RaceResult g_results_final[RACE_SLOTS];
int g_results_final_flag = 0;

namespace {

int has_timing() { return g_gate_count > 0 && g_lap_gates && g_firstlap_len > 0 && g_normallap_len > 0; }

int seconds_in_ticks(double s) { return static_cast<int>(s / g_physics_dt); }

// The progress index that ends lap n >= 1.
int lap_end_index(int n) { return g_firstlap_len - 1 + (n - 1) * g_normallap_len; }

RaceResult entry_of(int slot)
{
    const Bike* b = g_bikes[slot];
    int g = b->gate_progress;
    return RaceResult{slot, g, g > 0 ? bike_get_gate_tick(b, g - 1) : 0};
}

int compare_results(const void* a, const void* b)
{
    return results_cmp(static_cast<const RaceResult*>(a), static_cast<const RaceResult*>(b));
}

// The live order from scratch: every slot with a bike, sorted.
void build_order(RaceResult* out, int* count)
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s]) out[n++] = entry_of(s);
    heap_sort(out, static_cast<size_t>(n), sizeof(RaceResult), compare_results);
    *count = n;
}

// The live order from the last one: most calls follow one rider's crossing, which moves
// that rider a few places at most, so the entries are refreshed in their old order and
// an insertion sort puts them right in about one pass. The comparison is a total order
// (the slot breaks every tie), so the order is the one a full sort gives. When bikes came
// or went the order is built again.
void update_order()
{
    int bikes = 0;
    for (int s = 0; s < RACE_SLOTS; s++) bikes += g_bikes[s] != nullptr;
    bool same = g_results_count == bikes;
    for (int i = 0; same && i < g_results_count; i++) {
        int slot = g_results[i].slot;
        same = slot >= 0 && slot < RACE_SLOTS && g_bikes[slot];
    }
    if (!same) {
        build_order(g_results, &g_results_count);
        return;
    }
    for (int i = 0; i < g_results_count; i++) {
        RaceResult e = entry_of(g_results[i].slot);
        int j = i;
        while (j > 0 && results_cmp(&g_results[j - 1], &e) > 0) {
            g_results[j] = g_results[j - 1];
            j--;
        }
        g_results[j] = e;
    }
}

int leader_laps() { return g_results_count > 0 ? race_laps_of(g_results[0].gates) : 0; }

// Whether a ranked rider no longer holds up the final results.
bool rider_done(int slot)
{
    Bike* b = g_bikes[slot];
    if (!b) return true;
    if (bike_check_finished(b)) return true;
    if (g_socket != -1) {
        if (slot != g_net_slot && (static_cast<double>(g_tick) - g_remote_tick[slot]) * g_physics_dt >= 1.0) return true;
        if (g_rider_kind[slot] == RIDER_LOCAL && g_net_start_slot == CLIENT_NO_SLOT) return true;
    }
    return false;
}

// Ticks from crossing a to crossing b when both and every crossing between exist; -1 else.
// a = -1 stands for the race's first tick, 0.
int64_t stretch_ticks(const Bike* b, int a, int e)
{
    int64_t start = 0;
    if (a >= 0) {
        start = bike_get_gate_tick(b, a);
        if (start < 0) return -1;
    }
    for (int k = a + 1; k <= e; k++)
        if (bike_get_gate_tick(b, k) < 0) return -1;
    return bike_get_gate_tick(b, e) - start;
}

// The field's time for the stretch from crossing s to crossing i, plus one second: the
// mean over the ranked riders who rode it whole (in every lap they rode it, past the
// first lap), 60 s when nobody did.
int cut_reference(int s, int i)
{
    int64_t sum = 0;
    int count = 0;
    for (int r = 0; r < g_results_count; r++) {
        int slot = g_results[r].slot;
        if (slot < 0 || slot >= RACE_SLOTS || !g_bikes[slot]) continue;
        if (g_socket != -1 && g_net_start_slot == CLIENT_NO_SLOT && g_rider_kind[slot] == RIDER_LOCAL) continue;
        const Bike* b = g_bikes[slot];
        if (s < g_firstlap_len) {
            // A stretch the rider did not ride whole yields nothing.
            int64_t t = stretch_ticks(b, s, i);
            if (t < 0) continue;
            sum += t;
            count++;
            continue;
        }
        int64_t lap_sum = 0;
        int laps = 0;
        int start = g_firstlap_len + (s - g_firstlap_len) % g_normallap_len;
        for (int e = start + (i - s); e < b->gate_progress; start += g_normallap_len, e += g_normallap_len) {
            int64_t t = stretch_ticks(b, start, e);
            if (t < 0) continue;
            lap_sum += t;
            laps++;
        }
        if (laps > 0) {
            sum += lap_sum / laps;
            count++;
        }
    }
    int64_t reference = count > 0 ? sum / count : seconds_in_ticks(60.0);
    reference += seconds_in_ticks(1.0);
    return static_cast<int>(reference > INT32_MAX ? INT32_MAX : (reference < INT32_MIN ? INT32_MIN : reference));
}

// Minutes, seconds and milliseconds of a time in seconds, as the results file shows them.
void print_time(Stream* out, float t)
{
    int ms = static_cast<int>(t * 1000.0f);
    fs_printf(out, "%3d:%02d.%03d", (ms / 1000) / 60, (ms / 1000) % 60, ms % 1000);
}

// The final order with penalties: a rider pays a whole lap for every best-lap length of
// penalty (never below the first lap), the rest is added to its time.
void build_final()
{
    int n = 0;
    for (int s = 0; s < RACE_SLOTS && n < g_results_count; s++)
        if (g_bikes[s]) g_results_final[n++] = entry_of(s);
    for (int k = 0; k < n; k++) {
        RaceResult& e = g_results_final[k];
        Bike* b = g_bikes[e.slot];
        int64_t penalty = race_cut_penalty(b);
        int best = race_best_lap(b);
        if (best >= 2) {
            int64_t lap = static_cast<int64_t>(bike_get_gate_tick(b, lap_end_index(best))) - bike_get_gate_tick(b, lap_end_index(best - 1));
            while (lap < penalty && e.gates > g_firstlap_len) {
                penalty -= lap;
                e.gates -= g_normallap_len;
            }
        }
        int64_t t = e.time + penalty;
        e.time = static_cast<int>(t > INT32_MAX ? INT32_MAX : t);
    }
    heap_sort(g_results_final, static_cast<size_t>(n), sizeof(RaceResult), compare_results);
}

}  // namespace

int race_gates_passed(const Bike* bike)
{
    return bike->gate_progress;
}

int race_gate_index_valid(int index)
{
    if (!has_timing() || index < 0) return 0;
    return static_cast<int64_t>(index) < g_firstlap_len + static_cast<int64_t>(RACE_MAX_LAPS) * g_normallap_len;
}

void race_set_gate_time(Bike* bike, int index, int tick)
{
    if (!race_gate_index_valid(index)) return;
    while (bike->gate_ticks.count < static_cast<size_t>(index) + 1)
        if (!dyn_push(bike->gate_ticks, -1)) break;
    if (static_cast<size_t>(index) < bike->gate_ticks.count) bike->gate_ticks.items[index] = tick;
}

void race_rewind_gates(Bike* bike, int index)
{
    // Index is a count of crossings here, so one past the last progress index still is one.
    if (index != 0 && !race_gate_index_valid(index - 1)) return;
    if (index < bike->gate_progress) bike->finished = 0;
    if (static_cast<size_t>(index) < bike->gate_ticks.count) bike->gate_ticks.count = static_cast<size_t>(index);
    bike->gate_progress = index;
    bike->stopped = 0;
}

int race_laps_of(int gates)
{
    if (gates < g_firstlap_len || g_normallap_len <= 0) return 0;
    return (gates - g_firstlap_len) / g_normallap_len + 1;
}

int race_laps_completed(const Bike* bike)
{
    return has_timing() ? race_laps_of(bike->gate_progress) : 0;
}

float race_lap_time(const Bike* bike, int lap)
{
    if (!has_timing()) return 0.0f;
    int laps = race_laps_completed(bike);
    if (lap < 0) lap = laps;
    if (lap < 1 || lap > laps) return 0.0f;
    int start = lap == 1 ? g_drop_tick : bike_get_gate_tick(bike, lap_end_index(lap - 1));
    int end = bike_get_gate_tick(bike, lap_end_index(lap));
    if (start == -1 || end == -1) return 0.0f;
    return static_cast<float>((static_cast<double>(end) - start) * g_physics_dt);
}

int race_gate_in_lap(const Bike* bike)
{
    if (!has_timing()) return 0;
    int g = bike->gate_progress;
    if (g < g_firstlap_len) return g;
    return g - (g_firstlap_len - 1 + g_normallap_len * ((g - g_firstlap_len) / g_normallap_len));
}

int race_best_lap(const Bike* bike)
{
    int best = 0;
    float best_time = 0.0f;
    int laps = race_laps_completed(bike);
    for (int lap = 2; lap <= laps; lap++) {
        float t = race_lap_time(bike, lap);
        // Only a lap that took time counts (a negative one could only be garbage from the
        // network).
        if (!(t > 0.0f)) continue;
        if (best == 0 || t < best_time) {
            best = lap;
            best_time = t;
        }
    }
    return best;
}

int results_cmp(const RaceResult* a, const RaceResult* b)
{
    // Compared, not subtracted: times that came from the network may lie far apart.
    if (a->gates != b->gates) return a->gates > b->gates ? -1 : 1;
    if (a->time != b->time) return a->time < b->time ? -1 : 1;
    return a->slot < b->slot ? -1 : (a->slot > b->slot ? 1 : 0);
}

int race_cut_penalty(Bike* b)
{
    int64_t penalty = 0;
    int64_t prev = 0;
    int missed = 0;
    for (int i = 0; i < b->gate_progress; i++) {
        int t = bike_get_gate_tick(b, i);
        if (t < 0) {
            missed++;
            continue;
        }
        if (missed > 0) {
            int reference = cut_reference(i - missed - 1, i);
            if (t - prev < reference) penalty += reference - t + prev;
            missed = 0;
        }
        prev = t;
    }
    return static_cast<int>(penalty > INT32_MAX ? INT32_MAX : penalty);
}

int race_write_results(const char* name)
{
    Stream* out = fs_save_begin(name);
    if (!out) return 0;
    fs_printf(out, "Time=%.2f|Laps=%d|Track=%s|Date=%lld\r\n", g_race_ticks * g_physics_dt, g_laps,
              g_track_dir ? g_track_dir : "", static_cast<long long>(std::time(nullptr)));
    fs_printf(out, "%4s | %12s | %4s | %10s | %4s | %10s\r\n", "No.", "Bike", "Laps", "Total Time", "BLap", "Best Time");
    for (int k = 0; k < g_results_count; k++) {
        const RaceResult& e = g_results_final[k];
        Bike* b = g_bikes[e.slot];
        if (!b || !bike_check_finished(b)) continue;
        fs_printf(out, "%4s | %12s | %4d | ", bike_get_number(b), bike_get_model_name(b), race_laps_of(e.gates));
        print_time(out, static_cast<float>((static_cast<double>(e.time) - g_drop_tick) * g_physics_dt));
        int best = race_best_lap(b);
        fs_printf(out, " | %4d | ", best);
        print_time(out, race_lap_time(b, best));
        fs_printf(out, "\r\n");
    }
    for (int k = 0; k < g_results_count; k++) {
        Bike* b = g_bikes[g_results_final[k].slot];
        if (!b || !bike_check_finished(b)) continue;
        fs_printf(out, "\r\n%d\r\n", b->gate_progress);
        for (int i = 0; i < b->gate_progress; i++) {
            int t = bike_get_gate_tick(b, i);
            bool lap_start = i == 0 || (i >= g_firstlap_len && (i - g_firstlap_len) % g_normallap_len == 0);
            if (!lap_start) fs_printf(out, " ");
            if (t == -1)
                fs_printf(out, "%8d", -1);
            else
                fs_printf(out, "%8.3f", (static_cast<double>(t) - g_drop_tick) * g_physics_dt);
            bool lap_end = i == g_firstlap_len - 1 || (i >= g_firstlap_len && (i + 1 - g_firstlap_len) % g_normallap_len == 0);
            if (lap_end || i == b->gate_progress - 1) fs_printf(out, "\r\n");
        }
    }
    return fs_save_end(out, name, 1);
}

void race_update_results()
{
    if (g_results_final_flag) return;
    update_order();

    if (g_halfway_lap == RACE_LAP_UNKNOWN && g_tick >= g_race_ticks / 2 && g_results_count > 0)
        g_halfway_lap = leader_laps() + 1;

    if (g_tick >= g_race_ticks) {
        if (g_finish_lap == RACE_LAP_UNKNOWN) {
            if (g_results_count > 0) g_finish_lap = leader_laps() + g_laps + 1;
        } else {
            // A crossing that completed the counted lap before the time ran out, learnt only
            // now (network times come late), lengthens the race by a lap.
            int i = g_finish_lap != g_laps ? (g_finish_lap - g_laps - 1) * g_normallap_len + g_firstlap_len - 1 : 0;
            for (int r = 0; r < g_results_count; r++) {
                const Bike* b = g_bikes[g_results[r].slot];
                int t = b ? bike_get_gate_tick(b, i) : -1;
                if (t > 0 && t < g_race_ticks) {
                    g_finish_lap++;
                    break;
                }
            }
        }
    }

    for (int r = 0; r < g_results_count; r++)
        if (!rider_done(g_results[r].slot)) return;

    build_final();
    if (g_results_count > 0) {
        Bike* winner = g_bikes[g_results_final[0].slot];
        // A results file that cannot be written changes nothing: the results are final anyway.
        if (winner && bike_check_finished(winner)) race_write_results("@results.txt");
    }
    g_results_final_flag = 1;
    series_record_result();
}
