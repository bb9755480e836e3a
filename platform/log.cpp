// The log file every module writes through velk_log, the millisecond clock, sleep
// and the VELK_OPTIONS settings of the platform layer.
#include "platform/log.h"
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sched.h>

static std::mutex s_log_mutex;
static FILE* s_log_file = nullptr;
static bool s_log_started = false;  // the first call was made; the destination is fixed
static char s_last_error[512] = "Unknown";

int velk_log_stamp(char* out, size_t size, long seconds, long microseconds)
{
    long hours = seconds / 3600;
    long minutes = seconds / 60 - hours * 60;
    return snprintf(out, size, "[%d:%02d:%02d.%02d] ", static_cast<int>(hours), static_cast<int>(minutes),
                    static_cast<int>(seconds % 60), static_cast<int>(microseconds / 10000));
}

// Stamp, text, flush. Called with the mutex held and the file open.
static int log_write_locked(const char* format, va_list args)
{
    long s, us;
    velk_time(&s, &us);
    char stamp[64];
    velk_log_stamp(stamp, sizeof stamp, s, us);
    fputs(stamp, s_log_file);
    vfprintf(s_log_file, format, args);
    return fflush(s_log_file);
}

static int log_printf_locked(const char* format, ...) __attribute__((format(printf, 1, 2)));
static int log_printf_locked(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    int r = log_write_locked(format, args);
    va_end(args);
    return r;
}

static constexpr char kDirective[] = "VELK_LOGFILE=";

// The first call: find the destination, open it, write the banner and, unless it
// was the directive, the first message itself.
static int log_start_locked(const char* format, va_list args)
{
    s_log_started = true;
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (length < 0) return 0;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text) return 0;
    vsnprintf(text, static_cast<size_t>(length) + 1, format, args);

    const char* env = getenv("VELK_LOGFILE");
    bool directive = strncmp(text, kDirective, sizeof kDirective - 1) == 0;
    const char* name = env;
    if (directive && !env) {
        char* rest = text + sizeof kDirective - 1;
        // A directive written as a line of its own must not put the newline in the name.
        size_t n = strlen(rest);
        if (n > 0 && rest[n - 1] == '\n') rest[n - 1] = '\0';
        name = rest;
    }
    int r = 0;
    if (name) {
        // "e": the programs the game starts (xdg-open) do not inherit the log.
        const char* mode = "we";
        if (strncmp(name, ">>", 2) == 0) {
            name += 2;
            mode = "ae";
        } else if (name[0] == '>') {
            name += 1;
        }
        s_log_file = fopen(name, mode);
        if (s_log_file) {
            log_printf_locked("Logfile \"%s\" opened\n", name);
            r = log_printf_locked("VELK 0.31\n");
            if (!directive) r = log_printf_locked("%s", text);
        }
    }
    free(text);
    return r;
}

int velk_log(const char* format, ...)
{
    if (!format) {
        velk_log_close();
        return 0;
    }
    std::lock_guard<std::mutex> lock(s_log_mutex);
    va_list args;
    va_start(args, format);
    int r = 0;
    if (!s_log_started)
        r = log_start_locked(format, args);
    else if (s_log_file)
        r = log_write_locked(format, args);
    va_end(args);
    return r;
}

void velk_log_close()
{
    std::lock_guard<std::mutex> lock(s_log_mutex);
    s_log_started = true;
    if (s_log_file) fclose(s_log_file);
    s_log_file = nullptr;
}

void velk_error(const char* text)
{
    velk_log("Error: %s\n", text);
    std::lock_guard<std::mutex> lock(s_log_mutex);
    snprintf(s_last_error, sizeof s_last_error, "%s", text ? text : "");
}

const char* velk_last_error()
{
    return s_last_error;
}

// Milliseconds of the monotonic clock, which counts from system start on Linux.
static long long clock_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int velk_time(long* seconds, long* microseconds)
{
    long long ms = clock_ms();
    *seconds = static_cast<long>(ms / 1000);
    *microseconds = static_cast<long>(ms % 1000) * 1000;
    return 1;
}

static void sleep_ms(long ms)
{
    if (ms <= 0) {
        sched_yield();
        return;
    }
    timespec ts{ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void velk_sleep(long seconds, long microseconds, long* over_seconds, long* over_microseconds)
{
    long d = seconds * 1000 + microseconds / 1000;
    long s, us;
    velk_time(&s, &us);
    long deadline_s = s + seconds;
    long deadline_us = us + microseconds;
    deadline_s += deadline_us / 1000000;
    deadline_us %= 1000000;
    if (deadline_us < 0) {
        deadline_us += 1000000;
        deadline_s -= 1;
    }
    sleep_ms(d > 1 ? d - 1 : d);
    for (;;) {
        velk_time(&s, &us);
        if (s > deadline_s || (s == deadline_s && us >= deadline_us)) break;
        sleep_ms(0);
    }
    long over_s = s - deadline_s;
    long over_us = us - deadline_us;
    if (over_us < 0) {
        over_us += 1000000;
        over_s -= 1;
    }
    *over_seconds = over_s;
    *over_microseconds = over_us;
}

// Where "[name:" first occurs in the options, the text after the colon; NULL when absent.
static const char* option_find(const char* options, const char* name)
{
    char key[64];
    snprintf(key, sizeof key, "[%.60s:", name);
    const char* at = strstr(options, key);
    return at ? at + strlen(key) : nullptr;
}

int velk_option_bool_in(const char* options, const char* name, int default_value)
{
    const char* value = option_find(options, name);
    if (!value) return default_value;
    if (strncmp(value, "yes]", 4) == 0 || strncmp(value, "on]", 3) == 0) return 1;
    if (strncmp(value, "no]", 3) == 0 || strncmp(value, "off]", 4) == 0) return 0;
    velk_log("unrecognized setting for %s\n", name);
    return default_value;
}

int velk_option_int_in(const char* options, const char* name, int default_value)
{
    const char* value = option_find(options, name);
    if (!value) return default_value;
    char* end = nullptr;
    long n = strtol(value, &end, 10);
    if (end == value) {
        velk_log("unrecognized setting for %s\n", name);
        return default_value;
    }
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return static_cast<int>(n);
}

// VELK_OPTIONS as it was at the first query; later changes have no effect.
static const char* options_text()
{
    static std::once_flag once;
    static char* text = nullptr;
    std::call_once(once, [] {
        const char* env = getenv("VELK_OPTIONS");
        text = strdup(env ? env : "");
    });
    return text ? text : "";
}

int velk_option_bool(const char* name, int default_value)
{
    return velk_option_bool_in(options_text(), name, default_value);
}

int velk_option_int(const char* name, int default_value)
{
    return velk_option_int_in(options_text(), name, default_value);
}
