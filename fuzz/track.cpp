// A whole track folder through track_load, as the game loads a track a player downloaded:
// the multi-file input's "trk/..." files (terrain, tiles, gates, flaggers, billboards,
// statues, lighting, decals, shapes, pictures; a flat shading, a zero tile map and a
// texturelist stand in when it has none of them). A track that loads is then saved the way
// the editor's Save command saves it (terrain files, timing gates, billboards, statues;
// into the home folder) and loaded again: it must load as it was.
#include "core/settings.h"
#include "fuzz/support/fuzz_support.h"
#include "fuzz/support/terrain_inputs.h"
#include "fuzz/support/track_snapshot.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "terrain/track.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files = fuzz_split(data, size);
    fuzz_begin(files);
    int n = fuzz_terrain_n("trk");
    if (n <= FUZZ_TERRAIN_MAX_N) {
        fuzz_complete_terrain(files, "trk");
        g_cfg_render_texture.index = 0;  // Software: headless, the decals keep their pictures
        g_track_dir = "trk";
        if (track_load()) {
            TerrainSnap terrain = snap_terrain(g_terrain);
            GatesSnap gates = snap_gates();
            std::vector<BillboardSnap> billboards = snap_billboards();
            std::vector<StatueSnap> statues = snap_statues();
            FUZZ_CHECK(terrain_save(g_terrain) && gates_write() && billboards_write() && statues_write(),
                       "the editor's save failed");
            FUZZ_CHECK(track_load(), "the saved track does not load");
            snap_compare_terrain(terrain, snap_terrain(g_terrain));
            snap_compare_gates(gates, snap_gates());
            snap_compare_billboards(billboards, snap_billboards());
            snap_compare_statues(statues, snap_statues());
        }
    }
    g_track_dir = nullptr;
    fuzz_end();
    return 0;
}
