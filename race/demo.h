// Demo files: recorded races, the time trial's last lap and its fastest-lap ghost, and
// what the reader keeps of a demo's header.
// NOTE: only what race set-up and the race tick use exists, with the least behaviour: no
// demo is ever opened for reading or writing, so no rider is replayed and nothing is
// recorded. The header reader, the writer, closing with renaming, the network recording
// and seeking come with the demo module.
#pragma once
#include "bike/race_state.h"

struct Stream;

extern Stream* g_demo_in;   // the demo being read, NULL when none
extern Stream* g_demo_out;  // the demo being written, NULL when not recording
// What the reader keeps: riders, version (4 or 5), the track folder (interned) and per
// rider its model, skins (NULL = default) and race number.
extern int g_demo_replay_count;
extern int g_demo_version;
extern const char* g_demo_track;
extern const char* g_demo_bike[RACE_SLOTS];
extern const char* g_demo_riding_gear[RACE_SLOTS];
extern const char* g_demo_helmet[RACE_SLOTS];
extern const char* g_demo_bike_graphics[RACE_SLOTS];
extern const char* g_demo_wheel_graphics[RACE_SLOTS];
extern char g_demo_number[RACE_SLOTS][4];

// Opens the demo to play (the time trial's ghost in a time trial) and reads its header:
// riders, version, time limit, laps and gate drop. 1 on success.
int demo_open_read();
// Opens the demo to record (the last lap in a time trial) and writes the header and the
// riders now in the race.
void demo_open_write();
// Closes the demo being written (renaming it when the console named it).
void demo_close();
// One block of the network recording, 127 ticks behind the race.
void demo_write_net_tick();
