// The timing_gates file: start positions (each with its start-gate statue), checkpoint
// gates and the two lap lists. The input is the file, read as track loading reads it,
// written with the editor's writer and read again: the same start positions (headings up
// to whole turns), gates and lap references must come back.
#include <cstdlib>
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/track_snapshot.h"
#include "terrain/gates.h"
#include "terrain/statue.h"

static void drop_statues()
{
    for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
    dyn_free(g_statues);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("timing_gates", data, size);
    gates_read("@timing_gates");
    FUZZ_CHECK(g_start_count >= 0 && g_start_count <= GATE_MAX_START, "%d start positions", g_start_count);
    FUZZ_CHECK(static_cast<int>(g_statues.count) == g_start_count, "%zu start gates for %d positions", g_statues.count,
               g_start_count);
    for (int i = 0; i < g_start_count; i++)
        FUZZ_CHECK(g_start_angle[i] >= -3.1416f && g_start_angle[i] <= 3.1416f, "start %d heading %g", i, g_start_angle[i]);
    for (int i = 0; g_lap_gates && i < g_firstlap_len + g_normallap_len; i++) {
        int g = g_lap_gates[i] % GATE_NO_SECTION;
        FUZZ_CHECK(g_lap_gates[i] >= 0 && g < g_gate_count, "lap reference %d with %d gates", g_lap_gates[i], g_gate_count);
    }
    GatesSnap first = snap_gates();
    FUZZ_CHECK(gates_write_to("@copy"), "the editor's save failed");
    gates_free();
    drop_statues();
    gates_read("@copy");
    snap_compare_gates(first, snap_gates());
    drop_statues();
    fuzz_end();
    return 0;
}
