// The texturelist file, the simpler tile list a track uses without tileinfo: one type a
// line, an optional friction and rolling-resistance pair before the picture name. The
// input is the file, read into a terrain record as the terrain loader reads it.
#include <cmath>
#include "core/file.h"
#include "fuzz/support/fuzz_support.h"
#include "terrain/terrain.h"
#include "terrain/tile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("texturelist", data, size);
    static Terrain t;
    terrain_reset(&t);
    t.method = 1;
    if (Stream* s = fs_open("@texturelist", "rb")) {
        texturelist_read(&t, s);
        fs_close(s);
        FUZZ_CHECK(t.tile_count >= 0 && t.tile_count <= TERRAIN_TILE_TYPES, "%d tile types", t.tile_count);
        for (int i = 0; i < t.tile_count; i++)
            FUZZ_CHECK(std::isfinite(t.friction_mu[i][0]) && std::isfinite(t.roll_resist[i][0][0]) &&
                           std::isfinite(t.roll_resist[i][0][1]) && t.roost[i][0].kind == 1,
                       "type %d: friction %g, rolling resistance (%g, %g)", i, t.friction_mu[i][0],
                       t.roll_resist[i][0][0], t.roll_resist[i][0][1]);
    }
    fuzz_end();
    return 0;
}
