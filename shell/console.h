// The console and chat: the console page's line editing and history, chat lines sent to
// the race server, the slash commands with their messages, and the track information
// file one of them writes.
#pragma once

constexpr int CONSOLE_HISTORY = 100;
constexpr int CONSOLE_HISTORY_SIZE = 120;
constexpr int CONSOLE_SCROLL_MAX = 950;
constexpr int CONSOLE_ROWS = 50;            // message lines the console page shows
constexpr double CONSOLE_CHAT_GUARD = 2.0;  // seconds between two chat attempts

// Entry 0 is the line being edited, 1 and up the lines entered before, newest first.
extern char g_console_history[CONSOLE_HISTORY][CONSOLE_HISTORY_SIZE];
extern int g_console_history_count;  // 1..100
extern int g_console_history_pos;    // the entry shown in the line
extern int g_console_scroll;         // lines back from the newest, 0..950
extern double g_last_chat_time;      // g_now of the last accepted chat attempt

// The console page's key handler: Enter runs the line, Up and Down walk the history,
// Page Up and Page Down scroll, other keys edit the line.
void console_input(int key);
// A command ("/" or "\" first) or a chat line. 1 when the line was used (it then goes
// into the history); 0 when it matches no command or is refused, and stays for editing.
int console_execute(const char* line);
// Writes "@" + the track folder + ".trackinfo" (nothing without a track).
void trackinfo_save();
