// The tileinfo file: tile types with their pictures, friction and rolling-resistance
// curves and thrown-dirt kinds. The input is the file, read into a terrain record as the
// terrain loader reads it. What the tables then hold must be what the curves mean: at
// most 256 types, the given points of a curve in ascending speed, no given point at
// speed 0 (that ends a curve), no negative friction, b never below a.
#include <cmath>
#include "core/file.h"
#include "fuzz/support/fuzz_support.h"
#include "terrain/terrain.h"
#include "terrain/tile.h"

static void check_tile_tables(const Terrain* t)
{
    FUZZ_CHECK(t->tile_count >= 0 && t->tile_count <= TERRAIN_TILE_TYPES, "%d tile types", t->tile_count);
    for (int i = 0; i < t->tile_count; i++) {
        for (int k = 0; k < TERRAIN_CURVE_POINTS; k++) {
            FUZZ_CHECK(std::isfinite(t->friction_mu[i][k]) && t->friction_mu[i][k] >= 0, "type %d friction %g", i,
                       t->friction_mu[i][k]);
            FUZZ_CHECK(std::isfinite(t->roll_resist[i][k][0]) && t->roll_resist[i][k][0] >= 0 &&
                           t->roll_resist[i][k][1] >= t->roll_resist[i][k][0],
                       "type %d rolling resistance (%g, %g)", i, t->roll_resist[i][k][0], t->roll_resist[i][k][1]);
        }
        // Points up to the first speed 0 are in use and ascend.
        for (int k = 1; k < TERRAIN_CURVE_POINTS && t->friction_speed[i][k] != 0; k++)
            FUZZ_CHECK(t->friction_speed[i][k] >= t->friction_speed[i][k - 1], "type %d friction speeds descend", i);
        for (int k = 1; k < TERRAIN_CURVE_POINTS && t->roll_resist_speed[i][k] != 0; k++)
            FUZZ_CHECK(t->roll_resist_speed[i][k] >= t->roll_resist_speed[i][k - 1], "type %d roll speeds descend", i);
        FUZZ_CHECK(t->friction_speed[i][0] > 0 && t->roll_resist_speed[i][0] > 0, "type %d has an empty curve", i);
        for (int k = 0; k < TERRAIN_ROOST_SLOTS; k++)
            FUZZ_CHECK(t->roost[i][k].kind >= 0 && t->roost[i][k].kind <= 2, "type %d roost kind %d", i, t->roost[i][k].kind);
        // A code names its types by their numbers, or is -256 (a second type that is missing).
        int code = t->tile_code[i];
        FUZZ_CHECK(code == -256 || (code >= 0 && code >> 16 < t->tile_count && ((code >> 8) & 0xff) < t->tile_count),
                   "type %d code %#x", i, code);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("tileinfo", data, size);
    static Terrain t;
    terrain_reset(&t);
    t.method = 1;
    if (Stream* s = fs_open("@tileinfo", "rb")) {
        tileinfo_read(&t, s);
        fs_close(s);
        check_tile_tables(&t);
    }
    fuzz_end();
    return 0;
}
