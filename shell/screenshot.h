// Screenshots and recording: the numbered screenshot, every frame as a raw PPM picture
// on standard output (--record-video), and every tick's mixed sound (--record-audio).
#pragma once
#include <cstdio>

struct Stream;
struct VelkAudio;

// Saves the current picture as the next numbered screenshot ("Screenshot" binding).
void screenshot_save();
// Writes the window's current picture of width x height to out as one "P6" frame, top
// row first. 1 when written (or skipped for want of memory), 0 when out failed: the
// recording must stop (a message says why).
int screenshot_video_frame(FILE* out, int width, int height);
// Appends one tick of the readback driver's mixed sound to the file (when open).
void screenshot_audio_tick(VelkAudio* audio, Stream* file);
