// Screenshots and recording: the numbered screenshot, every frame as a raw PPM picture
// on standard output (--record-video), and every tick's mixed sound (--record-audio).
#pragma once
#include <cstdio>

struct Stream;
struct VelkAudio;

// The number the next screenshot gets; 0 until the home folder's screenshots were counted.
extern int g_screenshot_counter;

// Asks for the current picture as the next numbered screenshot ("Screenshot" binding).
// The back buffer holds no picture between a swap and the next frame's drawing, so the
// picture is read by screenshot_before_swap, once the next frame is drawn.
void screenshot_save();
// Called just before each swap: writes the screenshot asked for, if any, as
// "@screenshot%03d.png" of g_screen_w x g_screen_h, and says whether it was saved.
void screenshot_before_swap();
// The next screenshot's number: the first time one above every "screenshot<n>" the file
// layer knows, then one more each time.
int screenshot_next_number();
// Writes the window's current picture of width x height to out as one "P6" frame, top
// row first. 1 when written (or skipped for want of memory), 0 when out failed: the
// recording must stop (a message says why).
int screenshot_video_frame(FILE* out, int width, int height);
// Appends one tick of the readback driver's mixed sound to the file (when open).
void screenshot_audio_tick(VelkAudio* audio, Stream* file);
