// The flaggers file: the two animated boards and the flag marshals with the gates they
// watch. The input is the file, read as track loading reads it on a track of five gates:
// every gate a marshal watches must be one of those five, or none (-1).
#include "fuzz/support/fuzz_support.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("flaggers", data, size);
    g_gate_count = 5;
    track_read_flaggers("@flaggers");
    const FlaggerBoards& fb = g_flagger_boards;
    FUZZ_CHECK(fb.board1 < static_cast<int>(g_billboards.count) && fb.board2 < static_cast<int>(g_billboards.count),
               "boards %d and %d of %zu billboards", fb.board1, fb.board2, g_billboards.count);
    for (size_t i = 0; i < g_flaggers.count; i++) {
        const Flagger& f = g_flaggers.items[i];
        for (int g : f.gates) FUZZ_CHECK(g >= -1 && g < 5, "flagger %zu watches gate %d", i, g);
        FUZZ_CHECK(f.billboard >= -1 && f.billboard < static_cast<int>(g_billboards.count), "flagger %zu board %d", i,
                   f.billboard);
    }
    dyn_free(g_flaggers);
    fuzz_end();
    return 0;
}
