// The player's message ring: every message is logged and kept; the newest show on the HUD.
#pragma once

constexpr int MSGLOG_LINES = 1000;
constexpr int MSGLOG_LINE_SIZE = 128;

extern char g_msglog_lines[MSGLOG_LINES][MSGLOG_LINE_SIZE];
extern int g_msglog_head;
extern int g_msglog_recent;
extern double g_msglog_until;

// The main loop's clock in seconds: 0 at start, grown by each frame's simulated advance.
extern double g_now;

// Returns the new recent count.
int msg_print(const char* text);
// printf-style convenience over msg_print (the text is cut to 1023 characters).
int msg_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Empties every line (start-up).
void msglog_clear();
// The main loop's decay of the recent lines, once a frame.
void msglog_decay();
