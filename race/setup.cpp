// Race set-up.
// NOTE: a placeholder of the least behaviour. An offline line-up frees the old bikes,
// loads the track chosen in "Track" when it is not the loaded one and stands one bike per
// occupied slot on the start positions (facing the build direction: the grid headings,
// the robots' roster, the racing lines and the demos come with the race set-up module,
// which replaces race_start whole). A network line-up only loads the server's track, so
// its digest can be compared.
#include "race/setup.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/crash.h"
#include "bike/world.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "terrain/terrain.h"
#include "terrain/gates.h"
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
int g_force_reload = 0;
int g_ticks_5s = 640;
int g_halfway_lap = 1000000;
GraphicsList g_graphics_lists[GRAPHICS_KINDS];
static AllRecorded s_all_recorded(g_rider_kind);
int g_view_slot = 0;
int g_practice = 0;
int g_time_trial = 0;

namespace {

// The model robots ride until the roster exists.
constexpr const char* ROBOT_MODEL = "crf250(2009)";

int load_track(const char* name)
{
    if (!name) return 0;
    if (g_track_dir && std::strcmp(g_track_dir, name) == 0) return 1;
    if (g_track_dir) track_free();
    g_track_dir = name;
    return track_load();
}

void free_bikes()
{
    for (Bike*& b : g_bikes) {
        if (b) bike_destroy(b);
        b = nullptr;
    }
    g_results_count = 0;
}

// Grid place m: start position m mod count, further back for every round of the grid.
void grid_place(int m, float* x, float* z)
{
    if (g_start_count <= 0) {
        float half = g_terrain ? g_terrain->field_size * 0.5f : 0.0f;
        *x = half + 5.0f * m;
        *z = half;
        return;
    }
    int g = m % g_start_count, q = m / g_start_count;
    float a = g_start_angle[g], r = 10.0f * (q + 1.0f / 16.0f);
    *x = g_start_pos[g][0] + r * std::sin(a);
    *z = g_start_pos[g][2] + r * std::cos(a);
}

}  // namespace

int race_start(int* lineup, int play_demo, int, int, int laps, int)
{
    if (lineup == g_net_lineup) return load_track(g_net_track_name);

    const char* name = nullptr;
    if (play_demo && demo_open_read()) name = g_demo_track;
    else if (g_track_dirs && g_cfg_track.index >= 0 && g_cfg_track.index < g_cfg_track.count)
        name = g_track_dirs[g_cfg_track.index];
    if (!name) name = g_track_dir;
    free_bikes();
    if (!load_track(name)) return 0;
    g_tick = 0;
    g_finish_lap = laps;
    g_time_trial = lineup == nullptr;

    int codes[RACE_SLOTS] = {LINEUP_LOCAL};
    if (lineup) std::memcpy(codes, lineup, sizeof codes);
    int first = RACE_SLOTS, local = RACE_SLOTS;
    for (int m = 0; m < RACE_SLOTS; m++) {
        if (codes[m] == LINEUP_LOCAL && local < RACE_SLOTS) codes[m] = LINEUP_DEMO;
        if (codes[m] == LINEUP_LOCAL) local = m;
        if (codes[m] && first == RACE_SLOTS) first = m;
    }
    if (first == RACE_SLOTS) codes[first = 0] = LINEUP_ROBOT;
    g_view_slot = local < RACE_SLOTS ? local : first;

    for (int m = 0; m < RACE_SLOTS; m++) {
        g_rider_kind[m] = RIDER_RECORDED;
        if (codes[m] == LINEUP_DEMO || !g_ode_world) continue;
        int is_local = codes[m] == LINEUP_LOCAL;
        const char* model = is_local ? widget_choice_text(&g_cfg_bike) : ROBOT_MODEL;
        char number[8];
        std::snprintf(number, sizeof number, "%d", is_local ? 1 : 20 + m % 80);
        Bike* b = bike_create(model, m, is_local ? g_cfg_number.buffer : number, nullptr, nullptr, nullptr, nullptr);
        if (!b) continue;
        g_bikes[m] = b;
        g_rider_kind[m] = is_local ? RIDER_LOCAL : RIDER_ROBOT;
        float x, z;
        grid_place(m, &x, &z);
        float h = track_ground_height(x, z);
        bike_reset(b);
        bike_translate(b, x, h, z);
        while (bike_collide_terrain(b) && h < 1000.0f) {
            dJointGroupEmpty(g_contact_group);
            bike_translate(b, 0, 0.25f, 0);
            h += 0.25f;
        }
        dJointGroupEmpty(g_contact_group);
        g_results[g_results_count++] = RaceResult{m, 0, 0};
    }
    return g_bikes[g_view_slot] != nullptr;
}

// NOTE: nothing to reset before the time trial exists.
void race_restart_attempt() {}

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
