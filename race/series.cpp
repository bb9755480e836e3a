// Points series: the ".series" reader, the standings file, recording an event's result
// and the overall ranks of round-closing events.
#include "race/series.h"
#include <cstdint>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/scan.h"
#include "core/texture.h"
#include "platform/log.h"
#include "race/results.h"
#include "race/setup.h"
#include "terrain/track.h"

Series* g_series = nullptr;
int g_series_count = 0;
int g_series_current = -1;
int g_series_event = -1;
Button* const g_series_menu = g_list_rows[SERIES_LIST_PAGE];
int g_series_menu_page = 0;

namespace {

constexpr int STRING_MAX = 1023;

int ends_with(const char* text, const char* suffix)
{
    size_t n = strlen(text), m = strlen(suffix);
    return n >= m && strcmp(text + n - m, suffix) == 0;
}

int is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// A string field: double-quoted (up to 1023 characters, blanks allowed) or one word.
// A NUL byte would cut the name short of what the file says, so it fails the field.
int read_string(Stream* s, char out[STRING_MAX + 1])
{
    int c;
    while ((c = fs_peekc(s)) >= 0 && is_space(c)) fs_getc(s);
    if (c < 0) return 0;
    int n = 0;
    if (c == '"') {
        fs_getc(s);
        for (;;) {
            c = fs_getc(s);
            if (c < 0 || c == 0) return 0;
            if (c == '"') break;
            if (n == STRING_MAX) return 0;
            out[n++] = static_cast<char>(c);
        }
    } else {
        while ((c = fs_peekc(s)) >= 0 && !is_space(c) && n < STRING_MAX) {
            if (c == 0) return 0;
            out[n++] = static_cast<char>(fs_getc(s));
        }
    }
    out[n] = '\0';
    return 1;
}

int track_index(const char* folder)
{
    if (!g_track_dirs) return -1;
    for (int i = 0; i < g_cfg_track.count; i++)
        if (g_track_dirs[i] && strcmp(g_track_dirs[i], folder) == 0) return i;
    return -1;
}

int read_event(Stream* s, SeriesEvent* e)
{
    char name[STRING_MAX + 1], track[STRING_MAX + 1];
    if (!read_string(s, name) || !read_string(s, track)) return 0;
    e->name = str_intern(name);
    e->track = track_index(track);
    if (e->track < 0) return 0;
    if (fs_scanf(s, "%d %d", &e->minutes, &e->laps) != 2) return 0;
    for (int i = 0; i < SERIES_TABLE_ENTRIES; i++)
        if (fs_scanf(s, "%d", &e->moto_points[i]) != 1) return 0;
    for (int i = 0; i < SERIES_TABLE_ENTRIES; i++)
        if (fs_scanf(s, "%d", &e->overall_points[i]) != 1) return 0;
    if (g_debug) velk_log("  event %s (%s)\n", track, name);
    return 1;
}

void free_series(Series* s)
{
    free(s->events);
    free(s->robot_numbers);
    s->events = nullptr;
    s->robot_numbers = nullptr;
}

// Reads one series file into s; 0 when it is incomplete or any event is bad.
int read_series(const char* file, Series* out)
{
    char name[FS_PATH_MAX];
    if (snprintf(name, sizeof name, "@%s", file) >= static_cast<int>(sizeof name)) return 0;
    Stream* st = fs_open(name, "rb");
    if (!st) return 0;
    Series s = {};
    char title[STRING_MAX + 1], skill[STRING_MAX + 1];
    int n = -1, e = -1, ok = 0;
    if (!read_string(st, title) || fs_scanf(st, "%d %1023s", &n, skill) != 2) goto done;
    s.title = str_intern(title);
    if (g_debug) velk_log("series %s (%s)\n", file, s.title);
    // The player rides beside the robots in one of the race's 160 slots.
    if (n < 0 || n + 1 > RACE_SLOTS) goto done;
    s.robot_count = n;
    s.skill = strcmp(skill, "Novice") == 0 ? 0 : strcmp(skill, "Amateur") == 0 ? 1 : 2;
    s.robot_numbers = static_cast<int*>(xmalloc(sizeof(int) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++)
        if (fs_scanf(st, "%d", &s.robot_numbers[i]) != 1) goto done;
    if (fs_scanf(st, "%d", &e) != 1 || e < 0 || e > SERIES_MAX_EVENTS) goto done;
    s.event_count = e;
    s.events = static_cast<SeriesEvent*>(xmalloc(sizeof(SeriesEvent) * static_cast<size_t>(e > 0 ? e : 1)));
    memset(s.events, 0, sizeof(SeriesEvent) * static_cast<size_t>(e > 0 ? e : 1));
    for (int i = 0; i < e; i++)
        if (!read_event(st, &s.events[i])) goto done;
    snprintf(name, sizeof name, "@%s_standings", file);
    s.standings_name = str_intern(name);
    ok = 1;
done:
    fs_close(st);
    if (!ok) {
        free_series(&s);
        return 0;
    }
    *out = s;
    return 1;
}

// Skips blanks within the line; the next byte, or -1 at the end of the file.
int skip_blanks(Stream* s)
{
    int c;
    while ((c = fs_peekc(s)) == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') fs_getc(s);
    return c;
}

// One standings line of robot count + 1 positions; 0 when it is short or holds a value
// that is no position (1..robot count + 1).
int read_standings_line(Stream* st, const Series* s, int* positions)
{
    const int riders = s->robot_count + 1;
    for (int r = 0; r < riders; r++) {
        int c = skip_blanks(st);
        if (c < 0 || c == '\n') return 0;
        int v = 0, digits = 0;
        if (c == '+') fs_getc(st);
        while ((c = fs_peekc(st)) >= '0' && c <= '9') {
            if (v <= riders) v = v * 10 + (c - '0');  // stops growing once out of range
            digits++;
            fs_getc(st);
        }
        if (!digits || v < 1 || v > riders) return 0;
        positions[r] = v - 1;
    }
    // Anything after the last value belongs to this line.
    int c;
    while ((c = fs_getc(st)) >= 0 && c != '\n') {
    }
    return 1;
}

void read_standings(Series* s)
{
    s->completed = 0;
    Stream* st = fs_open(s->standings_name, "rb");
    if (!st) return;
    int positions[RACE_SLOTS];
    while (s->completed < s->event_count && read_standings_line(st, s, positions)) {
        memcpy(s->events[s->completed].positions, positions, sizeof(int) * static_cast<size_t>(s->robot_count + 1));
        s->completed++;
    }
    fs_close(st);
}

// Over the completed events in order: moto points add up per rider, and each event that
// closes a round ranks the riders by their totals, ties going to the better position in
// that event; the next round starts from equal totals.
void rank_overall(Series* s)
{
    const int riders = s->robot_count + 1;
    int64_t total[RACE_SLOTS] = {};  // 64 bits: 1000 events of any int points cannot overflow
    for (int e = 0; e < s->completed; e++) {
        SeriesEvent* ev = &s->events[e];
        for (int r = 0; r < riders; r++) total[r] += ev->moto_points[ev->positions[r]];
        if (ev->overall_points[0] == 0) continue;
        bool ranked[RACE_SLOTS] = {};
        for (int k = 0; k < riders; k++) {
            int best = -1;
            for (int r = 0; r < riders; r++) {
                if (ranked[r]) continue;
                if (best < 0 || total[r] > total[best] ||
                    (total[r] == total[best] && ev->positions[r] < ev->positions[best]))
                    best = r;
            }
            ev->overall_ranks[best] = k;
            ranked[best] = true;
        }
        for (int r = 0; r < riders; r++) total[r] = 0;
    }
}

void fill_menu()
{
    g_series_menu_page = 0;
    for (int i = 0; i < SERIES_MENU_ROWS; i++) g_series_menu[i].label = i < g_series_count ? g_series[i].title : nullptr;
}

}  // namespace

void series_free_all()
{
    for (int i = 0; i < g_series_count; i++) free_series(&g_series[i]);
    free(g_series);
    g_series = nullptr;
    g_series_count = 0;
    g_series_current = g_series_event = -1;
    fill_menu();
}

int series_load_all()
{
    series_free_all();
    int files = 0;
    const char* const* names = fs_list();
    for (const char* const* n = names; n && *n; n++) files += ends_with(*n, ".series");
    if (files > 0) g_series = static_cast<Series*>(xmalloc(sizeof(Series) * static_cast<size_t>(files)));
    int count = 0;
    for (const char* const* n = names; n && *n && count < files; n++) {
        if (!ends_with(*n, ".series")) continue;
        Series* s = &g_series[count];
        if (!read_series(*n, s)) continue;
        read_standings(s);
        rank_overall(s);
        count++;
    }
    if (count == 0) {
        free(g_series);
        g_series = nullptr;
    }
    g_series_count = count;
    g_series_current = g_series_event = -1;
    fill_menu();
    return 1;
}

int series_save_standings(const Series* s)
{
    Stream* st = fs_save_begin(s->standings_name);
    if (!st) return 0;
    int ok = 1;
    for (int e = 0; e < s->completed && ok; e++) {
        for (int r = 0; r <= s->robot_count && ok; r++) ok = fs_printf(st, "%d ", s->events[e].positions[r] + 1) >= 0;
        ok = ok && fs_printf(st, "\n") >= 0;
    }
    return fs_save_end(st, s->standings_name, ok);
}

void series_record_result()
{
    const int current = g_series_current, event = g_series_event;
    g_series_current = g_series_event = -1;
    if (current < 0 || current >= g_series_count) return;
    Series* s = &g_series[current];
    // Only the series' next event counts; a practice run or a stale entry records nothing.
    if (s->completed != event || event >= s->event_count) return;

    const int n = s->robot_count;
    const int final = g_results_final_flag;
    const RaceResult* results = final ? g_results_final : g_results;
    int* positions = s->events[event].positions;
    for (int r = 0; r <= n; r++) positions[r] = n;
    bool placed[RACE_SLOTS] = {};
    int p = 0;
    for (int i = 0; i < g_results_count && i < RACE_SLOTS; i++) {
        const int slot = results[i].slot;
        if (slot < 0 || slot >= RACE_SLOTS || !g_bikes[slot]) continue;
        Bike* b = g_bikes[slot];
        if (g_rider_kind[slot] == RIDER_LOCAL) {
            // Live results place the player only once he has finished without cutting the course.
            if (!placed[n] && (final || (bike_check_finished(b) && race_cut_penalty(b) == 0))) {
                positions[n] = p++;
                placed[n] = true;
            }
            continue;
        }
        const char* number = bike_get_number(b);
        char text[16];
        for (int r = 0; r < n; r++) {
            snprintf(text, sizeof text, "%d", s->robot_numbers[r]);
            // A robot is placed once: two bikes with one number give two robots their places.
            if (!placed[r] && strcmp(text, number) == 0) {
                positions[r] = p++;
                placed[r] = true;
                break;
            }
        }
    }
    s->completed++;
    rank_overall(s);
    if (!series_save_standings(s)) velk_log("Warning: can't write %s\n", s->standings_name);
}
