// The timing_gates file and the gate globals.
#include "terrain/gates.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/mem.h"
#include "core/scan.h"
#include "core/texture.h"
#include "platform/log.h"
#include "core/msglog.h"
#include "terrain/statue.h"
#include "terrain/track.h"

// Loads a track's start positions, timing gates and lap lists from a text file into globals, and
// writes them back in the same layout. Reading frees the old tables, parses into temporary lists,
// and copies these into the globals only when the file gives complete timing; start positions are
// kept even without it. The racing-line tables are sized by the number of sections in both laps,
// so the section counts and those tables must change together.
TimingGate* g_gates = nullptr;
int g_gate_count = 0;
// One block holds both laps: g_firstlap_len references, then g_normallap_len more. A reference is
// a gate index, with GATE_NO_SECTION added when it doesn't count as a section.
int* g_lap_gates = nullptr;
int g_firstlap_len = 0;
int g_normallap_len = 0;
int g_firstlap_sections = 0;
int g_normallap_sections = 0;
// Only the first g_start_count entries of the start arrays are current; gates_read resets the
// count without wiping the arrays.
float g_start_pos[GATE_MAX_START][3];
float g_start_angle[GATE_MAX_START];
int g_start_statue[GATE_MAX_START];
int g_start_count = 0;
RacingLine* g_racing_lines = nullptr;
int* g_racing_line_aux = nullptr;
int g_line_serial = 0;

static const double kPi = 3.14159265358979323846;

// Wraps an angle in radians into -pi to pi by keeping the fraction of a full turn measured from
// -pi. For 4.0, t is about 1.137, and the fraction 0.137 gives about -2.283, which is 4.0 less one
// turn.
float gate_normalize_angle(float a)
{
    // Bounds in float, so the nearest float to pi (a little above pi) stays as written.
    const float pi = static_cast<float>(kPi);
    // Angles already in range come back bit for bit, so repeated calls don't let rounding creep
    // in.
    if (a >= -pi && a <= pi) return a;
    double t = (a + kPi) / (2.0 * kPi);
    return static_cast<float>((t - std::floor(t)) * 2.0 * kPi - kPi);
}

// Empty racing-line tables for a number of sections: 45 slots each and three plan entries.
static void alloc_line_tables(int sections)
{
    size_t slots = static_cast<size_t>(sections) * RACING_LINE_SLOTS;
    g_racing_lines = static_cast<RacingLine*>(xmalloc(slots * sizeof(RacingLine)));
    g_racing_line_aux = static_cast<int*>(xmalloc(static_cast<size_t>(sections) * 3 * sizeof(int)));
    std::memset(g_racing_line_aux, 0, static_cast<size_t>(sections) * 3 * sizeof(int));
    for (size_t i = 0; i < slots; i++) {
        RacingLine& l = g_racing_lines[i];
        // Null lets free_line_tables free each slot, whether or not it was ever given points.
        l.points = nullptr;
        l.n = 0;
        l.learnt_time = 1000000;
        l.learnt_pair_time = 1000000;
        l.runs = 0;
        l.best_time = 1000000;
        l.best_pair_time = 1000000;
        l.time_sum = 0;
        l.pair_time_sum = 0;
        l.failures = 0;
        l.pick_tick = RACING_LINE_NEVER;
        l.serial = 0;
    }
}

// Takes the number of slots from the global section counts, so it must run before those counts are
// changed or zeroed; otherwise point arrays would leak or the loop would run past the table.
static void free_line_tables()
{
    int sections = g_firstlap_sections + g_normallap_sections;
    if (g_racing_lines)
        for (int i = 0; i < sections * RACING_LINE_SLOTS; i++) std::free(g_racing_lines[i].points);
    std::free(g_racing_lines);
    std::free(g_racing_line_aux);
    g_racing_lines = nullptr;
    g_racing_line_aux = nullptr;
}

static int count_sections(const int* refs, int n)
{
    int sections = 0;
    for (int i = 0; i < n; i++) sections += refs[i] < GATE_NO_SECTION;
    return sections;
}

static void free_tables()
{
    free_line_tables();
    std::free(g_gates);
    std::free(g_lap_gates);
    g_gates = nullptr;
    g_lap_gates = nullptr;
    g_gate_count = g_firstlap_len = g_normallap_len = 0;
    g_firstlap_sections = g_normallap_sections = 0;
}

// Goes further than the release done before a read: the start positions, angles, statue values and
// line serial are cleared too.
void gates_free()
{
    free_tables();
    g_start_count = 0;
    std::memset(g_start_pos, 0, sizeof g_start_pos);
    std::memset(g_start_angle, 0, sizeof g_start_angle);
    std::memset(g_start_statue, 0, sizeof g_start_statue);
    g_line_serial = 0;
}

// Reads up to GATE_MAX_LAP_REFS references; -1 when the list could not grow.
static int read_refs(Stream* s, DynArray<int>& refs, int* len, int* sections)
{
    int r;
    // Stops at the first thing that isn't a number, such as the title of the next lap. The limit
    // is per lap, since each lap passes its own len while both append to the same refs.
    while (*len < GATE_MAX_LAP_REFS && fs_scanf(s, "%d", &r) == 1) {
        if (!dyn_push(refs, r)) return -1;
        (*len)++;
        if (r < GATE_NO_SECTION) (*sections)++;
    }
    return 0;
}

// Recounts sections from the current lap references and replaces the racing-line tables with empty
// ones, so every stored line and time is lost. Does nothing when no timing is loaded.
void gates_sections_recount()
{
    if (!g_lap_gates || !g_racing_lines) return;
    // Must come first, as it still needs the old section counts.
    free_line_tables();
    g_firstlap_sections = count_sections(g_lap_gates, g_firstlap_len);
    g_normallap_sections = count_sections(g_lap_gates + g_firstlap_len, g_normallap_len);
    alloc_line_tables(g_firstlap_sections + g_normallap_sections);
    g_line_serial = 0;
}

void gates_read(const char* name)
{
    // Whatever an earlier track left is released first, so reading twice leaks nothing.
    free_tables();
    g_start_count = 0;
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    DynArray<TimingGate> gates;
    DynArray<int> refs;
    if (!dyn_init(gates) || !dyn_init(refs)) {
        dyn_free(gates);
        dyn_free(refs);
        fs_close(s);
        return;
    }
    char word[81] = "";
    int firstlap_len = 0, normallap_len = 0, first_sections = 0, normal_sections = 0;
    int timing = 0;
    // A failed read empties word, so the title comparisons below don't match a stale one.
    if (fs_scanf(s, " %80s ", word) != 1) word[0] = 0;
    if (!std::strcmp(word, "startinggate:")) {
        float x, y, z, a;
        int n = 0;
        while (n < GATE_MAX_START && fs_scanf(s, " [ %f %f %f ] %f ", &x, &y, &z, &a) == 4) {
            // Scanning %f accepts "nan" and "inf" as numbers, so they have to be caught here. The
            // skipped entry leaves n alone, and the next good one takes its place.
            if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(a)) {
                velk_log("Warning: start position %d of '%.900s' is broken\n", n + 1, name);
                continue;
            }
            a = gate_normalize_angle(a);
            g_start_pos[n][0] = x;
            g_start_pos[n][1] = y;
            g_start_pos[n][2] = z;
            g_start_angle[n] = a;
            // The gate stands 3 ft ahead of its position, across the rider's way out.
            g_start_statue[n] = statue_add(x - 3.0f * std::sin(a), y, z - 3.0f * std::cos(a), a, "@startgate.zm",
                                           "@startgate.ppm", "@startgate.shp");
            n++;
        }
        g_start_count = n;
        if (fs_scanf(s, " %80s ", word) != 1) word[0] = 0;
    }
    // Without a start section, word still holds the first title of the file, so a file may begin
    // directly with the checkpoints.
    if (!std::strcmp(word, "checkpoints:")) {
        TimingGate g{};
        int broken = 0;
        while (static_cast<int>(gates.count) < GATE_MAX_GATES &&
               fs_scanf(s, "%f [ %f %f %f ] [ %f %f %f ] ", &g.radius, &g.pos[0], &g.pos[1], &g.pos[2], &g.facing[0],
                        &g.facing[1], &g.facing[2]) == 7) {
            int finite = std::isfinite(g.radius);
            for (int k = 0; k < 3; k++) finite = finite && std::isfinite(g.pos[k]) && std::isfinite(g.facing[k]);
            if (!finite) {
                // Dropping one gate would shift every later index the laps refer to.
                velk_log("Warning: gate %d of '%.900s' is broken; the track has no timing\n",
                         static_cast<int>(gates.count), name);
                broken = 1;
                break;
            }
            g.caution = 0;
            if (!dyn_push(gates, g)) {
                broken = 1;
                break;
            }
        }
        if (!broken) {
            if (fs_scanf(s, " %80s ", word) != 1) word[0] = 0;
            int ok = 1;
            if (!std::strcmp(word, "firstlap:")) {
                ok = read_refs(s, refs, &firstlap_len, &first_sections) == 0;
                if (fs_scanf(s, " %80s ", word) != 1) word[0] = 0;
            }
            if (ok && !std::strcmp(word, "normallap:")) ok = read_refs(s, refs, &normallap_len, &normal_sections) == 0;
            int count = static_cast<int>(gates.count);
            // Forces every reference onto an existing gate while keeping its section mark. With 10
            // gates, and GATE_NO_SECTION above 12, 12 becomes 9, GATE_NO_SECTION + 12 becomes
            // GATE_NO_SECTION + 9, and -4 becomes 0. No reference crosses GATE_NO_SECTION, so the
            // section counts from read_refs stay right.
            for (size_t i = 0; i < refs.count; i++) {
                int r = refs.items[i];
                if (r < 0) r = 0;
                // This g is a plain index and hides the TimingGate g above.
                int g = r % GATE_NO_SECTION;
                if (g > count - 1) g = count - 1;
                refs.items[i] = g + (r >= GATE_NO_SECTION ? GATE_NO_SECTION : 0);
            }
            // Timing needs at least one gate, and both laps need at least one section.
            timing = ok && count > 0 && firstlap_len > 0 && normallap_len > 0 && first_sections > 0 &&
                     normal_sections > 0;
        }
    }
    fs_close(s);
    if (!timing) {
        dyn_free(gates);
        dyn_free(refs);
        return;
    }

    alloc_line_tables(first_sections + normal_sections);
    g_gate_count = static_cast<int>(gates.count);
    g_gates = static_cast<TimingGate*>(xmalloc(gates.count * sizeof(TimingGate)));
    std::memcpy(g_gates, gates.items, gates.count * sizeof(TimingGate));
    g_lap_gates = static_cast<int*>(xmalloc(refs.count * sizeof(int)));
    std::memcpy(g_lap_gates, refs.items, refs.count * sizeof(int));
    dyn_free(gates);
    dyn_free(refs);
    g_firstlap_len = firstlap_len;
    g_normallap_len = normallap_len;
    g_firstlap_sections = first_sections;
    g_normallap_sections = normal_sections;
    g_line_serial = 0;
    if (g_debug >= 1)
        velk_log("Found %d timing gates, first lap has %d gates, normal lap has %d\n", g_gate_count, g_firstlap_len,
                 g_normallap_len);
}

// Returns 1 on success. An empty lap writes nothing, not even its title, and counts as success.
static int write_refs(Stream* s, const char* title, const int* refs, int n)
{
    if (n <= 0) return 1;
    int ok = fs_printf(s, "%s\n", title) >= 0;
    // The print stands before "&& ok" so that it runs even after a failure, while a single failure
    // keeps ok at 0. gates_write_to uses the same pattern.
    for (int i = 0; i < n; i++) ok = fs_printf(s, "%d ", refs[i]) >= 0 && ok;
    return fs_printf(s, "\n") >= 0 && ok;
}

// Sections go out in the order gates_read expects: start, checkpoints, first lap, normal lap.
// Coordinates and angles are rounded to six decimals by %f, and a gate's caution isn't saved;
// reading sets it to 0. Returns 1 on success, 0 on failure.
int gates_write_to(const char* name)
{
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_print("Can't open 'timing_gates'\n");
        return 0;
    }
    int ok = 1;
    if (g_start_count > 0) {
        ok = fs_printf(s, "startinggate:\n") >= 0 && ok;
        for (int i = 0; i < g_start_count; i++) {
            ok = fs_printf(s, "[%f %f %f]", g_start_pos[i][0], g_start_pos[i][1], g_start_pos[i][2]) >= 0 && ok;
            ok = fs_printf(s, " %f\n", g_start_angle[i]) >= 0 && ok;
        }
    }
    if (g_gate_count > 0 && g_gates) {
        ok = fs_printf(s, "checkpoints:\n") >= 0 && ok;
        for (int i = 0; i < g_gate_count; i++) {
            const TimingGate& g = g_gates[i];
            ok = fs_printf(s, "%f ", g.radius) >= 0 && ok;
            ok = fs_printf(s, "[%f %f %f]", g.pos[0], g.pos[1], g.pos[2]) >= 0 && ok;
            ok = fs_printf(s, " ") >= 0 && ok;
            ok = fs_printf(s, "[%f %f %f]", g.facing[0], g.facing[1], g.facing[2]) >= 0 && ok;
            ok = fs_printf(s, "\n") >= 0 && ok;
        }
    }
    if (g_lap_gates) {
        ok = write_refs(s, "firstlap:", g_lap_gates, g_firstlap_len) && ok;
        ok = write_refs(s, "normallap:", g_lap_gates + g_firstlap_len, g_normallap_len) && ok;
    }
    if (!fs_save_end(s, name, ok)) {
        msg_print("Can't open 'timing_gates'\n");
        return 0;
    }
    return 1;
}

// Saves to timing_gates under the current track directory, or returns 0 without opening anything
// when there is none.
int gates_write()
{
    if (!g_track_dir) return 0;
    char name[FS_PATH_MAX];
    std::snprintf(name, sizeof name, "@%s/timing_gates", g_track_dir);
    return gates_write_to(name);
}
