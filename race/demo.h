// Demo files: recording and playing back races.
// NOTE: only what start-up and the main loop call exists yet, with the least behaviour:
// no demo is ever read, written or seeked; the demo module replaces it.
#pragma once

// A demo named on the command line or chosen in the Playback menu, NULL = none.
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
