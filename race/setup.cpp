// Race set-up.
// NOTE: a placeholder of the least behaviour: a network line-up loads the server's track
// when it is not the loaded one (so its digest can be compared) and nothing else is set
// up; the race set-up module replaces race_start whole.
#include "race/setup.h"
#include <cstring>
#include "race/client.h"
#include "terrain/track.h"

int g_rider_kind[RACE_SLOTS];

int race_start(int* lineup, int, int, int, int, int)
{
    const char* name = lineup == g_net_lineup ? g_net_track_name : g_track_dir;
    if (!name) return 0;
    if (!g_track_dir || std::strcmp(g_track_dir, name) != 0) {
        if (g_track_dir) track_free();
        g_track_dir = name;
        if (!track_load()) return 0;
    }
    return 1;
}
