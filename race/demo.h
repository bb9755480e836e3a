// Demo files: recorded races, the time trial's laps and ghost, and their playback.
// NOTE: only the files' globals and the naming of the recording exist yet; writing,
// reading, playback and seeking come with the demo module.
#pragma once
#include "core/file.h"

constexpr int DEMO_NAME_SIZE = 1024;

extern Stream* g_demo_out;  // the demo being written, NULL when not recording
extern Stream* g_demo_in;   // the demo being read, NULL when none
// The name the recording gets when it is closed ("namedemo"); empty = "default.dvdemo".
extern char g_demo_name[DEMO_NAME_SIZE];
// The demo to play: from the command line or the Playback Race page; NULL = none.
extern const char* g_play_path;

// Names the demo being recorded: the first word of text (leading blanks skipped), with
// ".dvdemo" added unless it ends so. 1 when taken; 0 with a message when nothing is being
// recorded (or in a time trial), or the name is empty, too long or not a plain file name.
int demo_set_name(const char* text);
