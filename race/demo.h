// Demo files: recorded races, the time trial's laps and ghost, and their playback.
// NOTE: only what start-up, the main loop and the console call exists yet, with the least
// behaviour: no demo is ever read, written or seeked (only the recording's name is kept);
// the demo module replaces it.
#pragma once
#include "core/file.h"

constexpr int DEMO_NAME_SIZE = 1024;

extern Stream* g_demo_out;  // the demo being written, NULL when not recording
extern Stream* g_demo_in;   // the demo being read, NULL when none
// The name the recording gets when it is closed ("namedemo"); empty = "default.dvdemo".
extern char g_demo_name[DEMO_NAME_SIZE];
// The demo to play: from the command line or the Playback Race page; NULL = none.
extern const char* g_play_path;
// --accurate-skip: skipping forward runs every race tick instead of jumping.
extern int g_accurate_skip;
// The track folder the header of the demo last read names (interned), NULL = none.
extern const char* g_demo_track;

// Opens the demo to play and reads its header; 1 on success.
int demo_open_read();
// Closes the demo being written.
void demo_close();
// Skips backward (negative) or forward by that many seconds of the demo being played.
void demo_seek(float seconds);
// Names the demo being recorded: the first word of text (leading blanks skipped), with
// ".dvdemo" added unless it ends so. 1 when taken; 0 with a message when nothing is being
// recorded (or in a time trial), or the name is empty, too long or not a plain file name.
int demo_set_name(const char* text);
