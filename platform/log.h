// The platform layer's log file, clock, sleep and its own options from VELK_OPTIONS.
#pragma once
#include <cstddef>

// printf-style; one stamped, flushed entry. The first call decides where the log goes:
// VELK_LOGFILE, else a first message "VELK_LOGFILE=<name>" (never written itself).
// A NULL format closes the log. Safe to call from several threads.
int velk_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Closes the log; nothing more is written in this run.
void velk_log_close();
void velk_error(const char* text);
const char* velk_last_error();
// The entry stamp "[h:mm:ss.hh] " for a clock reading; returns its length.
int velk_log_stamp(char* out, size_t size, long seconds, long microseconds);

// Time since the system started, at millisecond resolution. Always returns 1.
int velk_time(long* seconds, long* microseconds);
// Sleeps for the duration and returns how far it overshot.
void velk_sleep(long seconds, long microseconds, long* over_seconds, long* over_microseconds);

// The options of VELK_OPTIONS ("[name:value]" anywhere in it), read once at the first query.
int velk_option_bool(const char* name, int default_value);
int velk_option_int(const char* name, int default_value);
// The same lookups on a given options text.
int velk_option_bool_in(const char* options, const char* name, int default_value);
int velk_option_int_in(const char* options, const char* name, int default_value);
