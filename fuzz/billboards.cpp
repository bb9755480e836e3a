// The billboards file: one billboard a line, its picture name optionally tinted by a
// "#rrggbb#" prefix. The input is the file, read as track loading reads it, written with
// the editor's writer and read again: every billboard must come back, in order, with its
// place, size, tint and picture name. No billboard may come from an empty name.
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/track_snapshot.h"
#include "terrain/billboard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("billboards", data, size);
    g_billboards_first_saved = 0;
    billboards_read("@billboards");
    std::vector<BillboardSnap> first = snap_billboards();
    for (size_t i = 0; i < first.size(); i++) FUZZ_CHECK(!first[i].name.empty(), "billboard %zu has no name", i);
    FUZZ_CHECK(billboards_write_to("@copy"), "the editor's save failed");
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);
    billboards_read("@copy");
    snap_compare_billboards(first, snap_billboards());
    fuzz_end();
    return 0;
}
