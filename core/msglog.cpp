// The player's message ring: every message is logged whole and kept cut to a line.
#include "core/msglog.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "platform/log.h"

// msg_print logs its text in full, then copies a cut version into the slot at the head, which
// moves on and wraps to overwrite the oldest line; g_msglog_recent grows with messages and shrinks
// as msglog_decay is called.
char g_msglog_lines[MSGLOG_LINES][MSGLOG_LINE_SIZE];
double g_now = 0.0;
int g_msglog_head = 0;
int g_msglog_recent = 0;
double g_msglog_until = 0.0;

static constexpr int kMaxRecent = 5;

int msg_print(const char* text)
{
    size_t n = strlen(text);
    if (n > 0 && text[n - 1] == '\n')
        velk_log("%s", text);
    else
        velk_log("%s\n", text);
    char* line = g_msglog_lines[g_msglog_head];
    g_msglog_head = (g_msglog_head + 1) % MSGLOG_LINES;
    size_t keep = n < MSGLOG_LINE_SIZE - 1 ? n : MSGLOG_LINE_SIZE - 1;
    // Clearing the whole slot puts a zero after the kept bytes, at most 127.
    memset(line, 0, MSGLOG_LINE_SIZE);
    memcpy(line, text, keep);
    if (g_msglog_recent < kMaxRecent) g_msglog_recent++;
    g_msglog_until = g_now + 2;
    return g_msglog_recent;
}

int msg_printf(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return msg_print(text);
}

void msglog_clear()
{
    memset(g_msglog_lines, 0, sizeof g_msglog_lines);
}

void msglog_decay()
{
    if (g_now > g_msglog_until && g_msglog_recent > 0) {
        // After the last message, the first line goes after 2 seconds, each further one after 5
        // more.
        g_msglog_recent--;
        g_msglog_until = g_now + 5;
    }
}
