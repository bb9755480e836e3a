// Race set-up.
// NOTE: a placeholder of the least behaviour: a network line-up loads the server's track
// when it is not the loaded one (so its digest can be compared) and nothing else is set
// up; the race set-up module replaces race_start whole.
#include "race/setup.h"
#include <cstring>
#include "race/client.h"
#include "terrain/track.h"

namespace {

struct AllRecorded {
    AllRecorded(int* kinds)
    {
        for (int i = 0; i < RACE_SLOTS; i++) kinds[i] = RIDER_RECORDED;
    }
};

}  // namespace

int g_rider_kind[RACE_SLOTS];
int g_ticks_5s = 640;
int g_halfway_lap = 1000000;
GraphicsList g_graphics_lists[GRAPHICS_KINDS];
static AllRecorded s_all_recorded(g_rider_kind);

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

const char* const g_bike_aliases[BIKE_ALIAS_COUNT][2] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

const char* race_bike_alias(const char* model)
{
    if (!model) return model;
    for (const auto& alias : g_bike_aliases)
        if (strcmp(model, alias[0]) == 0) return alias[1];
    return model;
}
