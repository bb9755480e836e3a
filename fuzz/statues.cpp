// The statues file: one statue a line with its model, texture and shape names ("null" for
// none). The input is the file, read as track loading reads it, written with the editor's
// writer and read again: every statue must come back, in order, with its place, angle and
// names. No statue may take an empty name for one.
#include <cstdlib>
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/track_snapshot.h"
#include "terrain/statue.h"

static void drop_statues()
{
    for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
    dyn_free(g_statues);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("statues", data, size);
    g_statues_first_saved = 0;
    statues_read("@statues");
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        for (const char* name : {s.model_name, s.texture_name, s.shape_name})
            FUZZ_CHECK(!name || name[0], "statue %zu has an empty name", i);
    }
    std::vector<StatueSnap> first = snap_statues();
    FUZZ_CHECK(statues_write_to("@copy"), "the editor's save failed");
    drop_statues();
    statues_read("@copy");
    snap_compare_statues(first, snap_statues());
    drop_statues();
    fuzz_end();
    return 0;
}
