// Demo files.
// NOTE: a placeholder of the least behaviour (see demo.h): no demo opens, so playback and
// recording never start; the demo module replaces this file.
#include "race/demo.h"
#include "core/file.h"

Stream* g_demo_in = nullptr;
Stream* g_demo_out = nullptr;
int g_demo_replay_count = 0;
int g_demo_version = 5;
const char* g_demo_track = nullptr;
const char* g_demo_bike[RACE_SLOTS];
const char* g_demo_riding_gear[RACE_SLOTS];
const char* g_demo_helmet[RACE_SLOTS];
const char* g_demo_bike_graphics[RACE_SLOTS];
const char* g_demo_wheel_graphics[RACE_SLOTS];
char g_demo_number[RACE_SLOTS][4];

int demo_open_read()
{
    g_demo_in = nullptr;
    g_demo_replay_count = 0;
    return 0;
}

void demo_open_write() {}

void demo_close()
{
    if (g_demo_out) fs_close(g_demo_out);
    g_demo_out = nullptr;
}

void demo_write_net_tick() {}
