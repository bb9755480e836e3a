// Demo files: recorded races, the time trial's last lap and its fastest-lap ghost, and
// what the reader keeps of a demo's header.
// NOTE: only what start-up, race set-up, the race tick, the main loop and the console
// use exists, with the least behaviour: no demo is ever opened for reading or writing, so
// no rider is replayed, nothing is recorded and seeking does nothing (only the recording's
// name is kept). The header reader, the writer, closing with renaming, the network
// recording and seeking come with the demo module.
#pragma once
#include "bike/race_state.h"

struct Stream;

constexpr int DEMO_NAME_SIZE = 1024;

extern Stream* g_demo_in;   // the demo being read, NULL when none
extern Stream* g_demo_out;  // the demo being written, NULL when not recording
// The name the recording gets when it is closed ("namedemo"); empty = "default.dvdemo".
extern char g_demo_name[DEMO_NAME_SIZE];
// The demo to play: from the command line or the Playback Race page; NULL = none.
extern const char* g_play_path;
// --accurate-skip: skipping forward runs every race tick instead of jumping.
extern int g_accurate_skip;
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
// Skips backward (negative) or forward by that many seconds of the demo being played.
void demo_seek(float seconds);
// Names the demo being recorded: the first word of text (leading blanks skipped), with
// ".dvdemo" added unless it ends so. 1 when taken; 0 with a message when nothing is being
// recorded (or in a time trial), or the name is empty, too long or not a plain file name.
int demo_set_name(const char* text);
