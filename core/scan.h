// The game's own scanf over a Stream: it reads through the stream's pushback byte,
// so it mixes freely with fs_gets, fs_getc and fs_read on one stream.
#pragma once
#include <cstdarg>
#include "core/file.h"

constexpr int FS_SCAN_SUPPRESS = 1;
constexpr int FS_SCAN_SHORT = 2;

// Number of assigned conversions, or -1 (see the file readers for how they rely on it).
int fs_scanf(Stream* s, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int fs_vscanf(Stream* s, const char* format, va_list args);
// 1 converted, 0 no digits, -1 end of input at the first byte.
int fs_scan_int(Stream* s, va_list* args, int base, int width, int flags);
int fs_read_int(Stream* s);
// 1 when "%<width>s" reads text back as one whole name: not empty, no white space, no
// more than width bytes. Writers check the names they write with it, so that a saved
// file reads back with the same objects.
int fs_scan_is_token(const char* text, int width);
int fs_skip_comments(Stream* s);
