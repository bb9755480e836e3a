// Demo files.
// NOTE: a placeholder of the least behaviour: no demo opens, so start-up and the Playback
// menu fall back to an ordinary race; the demo module replaces this file.
#include "race/demo.h"

const char* g_play_path = nullptr;
int g_accurate_skip = 0;
const char* g_demo_track = nullptr;

int demo_open_read()
{
    g_demo_track = nullptr;
    return 0;
}

void demo_close() {}

void demo_seek(float) {}
