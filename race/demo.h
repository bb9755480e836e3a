// Demo files: recorded races, the time trial's last lap and its fastest-lap ghost, and
// network races; the header each begins with, the riders who are recorded, and seeking.
#pragma once
#include <cstddef>
#include <cstdint>
#include "bike/race_state.h"

struct Stream;

constexpr int DEMO_NAME_SIZE = 1024;
constexpr int DEMO_VERSION = 5;        // the version written; 4 (26-byte records) is still read
constexpr int DEMO_LINE_SIZE = 1024;   // a header line holds at most 1023 bytes
constexpr char DEMO_DEFAULT_PATH[] = "@demos/default.dvdemo";
constexpr char DEMO_LASTLAP[] = "lastlap.dvdemo";  // in the track folder, written
constexpr char DEMO_FASTLAP[] = "fastlap.dvdemo";  // in the track folder, the ghost

extern Stream* g_demo_in;   // the demo being read, NULL when none
extern Stream* g_demo_out;  // the demo being written, NULL when not recording
// The name the recording gets when it is closed ("namedemo"); empty = "default.dvdemo".
extern char g_demo_name[DEMO_NAME_SIZE];
// The demo to play: from the command line or the Playback Race page; NULL = none.
extern const char* g_play_path;
// --accurate-skip: skipping forward runs every race tick instead of jumping.
extern int g_accurate_skip;
// What the reader keeps: riders, version (4 or 5), the byte offset of block 0, the track
// folder (interned) and per rider its model, skins (NULL = absent or the default) and
// race number.
extern int g_demo_replay_count;
extern int g_demo_version;
extern int64_t g_demo_data_start;
extern const char* g_demo_track;
extern const char* g_demo_bike[RACE_SLOTS];
extern const char* g_demo_riding_gear[RACE_SLOTS];
extern const char* g_demo_helmet[RACE_SLOTS];
extern const char* g_demo_bike_graphics[RACE_SLOTS];
extern const char* g_demo_wheel_graphics[RACE_SLOTS];
extern char g_demo_number[RACE_SLOTS][4];

// 1 when the slot's rider goes into a recording: a slot with a bike of a local or robot
// rider offline; online every rider while racing, and the remote riders and robots (not
// the own parked bike) while spectating. The header's count, its rider lines and every
// block follow this rule.
int demo_slot_recorded(int slot);
// "@" + the track folder + "/" + file into out; 0 without a track or when it does not fit.
int demo_track_path(char* out, size_t size, const char* file);

// Opens the demo to play (g_play_path, else the ghost in a time trial, else the default
// recording) and reads its header: riders, version, time limit, laps (kept when the
// header has none) and gate drop. 1 on success; 0 with no demo open, the rider tables
// cleared and the race clock untouched.
int demo_open_read();
// Opens the demo to record (the last lap in a time trial) and writes the header and the
// riders now in the race.
void demo_open_write();
// Closes the demo being written; a recording named by "namedemo" then takes that name
// (never over an existing file; a failure is reported and the recording keeps its name).
void demo_close();
// Closes the demo being read; no demo riders remain.
void demo_close_read();
// One block of the network recording, 127 ticks behind the race.
void demo_write_net_tick();
// Skips backward (negative) or forward by that many seconds of the demo being played,
// only while every rider is replayed and nothing is recorded.
void demo_seek(float seconds);
// Names the demo being recorded: the first word of text (leading blanks skipped), with
// ".dvdemo" added unless it ends so. 1 when taken; 0 with a message when nothing is being
// recorded (or in a time trial), or the name is empty, too long or not a plain file name.
int demo_set_name(const char* text);
