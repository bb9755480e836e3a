// Demo files: the header writer and reader, closing with the console's name, the network
// recording, seeking, and the naming of a recording. The race tick writes and reads the
// blocks (race_demo_record_tick, race_demo_play_tick).
#include "race/demo.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/bikestate.h"
#include "bike/controls.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/msglog.h"
#include "platform/log.h"
#include "race/client.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "race/snapshot.h"
#include "terrain/deform.h"
#include "terrain/track.h"

Stream* g_demo_in = nullptr;
Stream* g_demo_out = nullptr;
char g_demo_name[DEMO_NAME_SIZE];
const char* g_play_path = nullptr;
int g_accurate_skip = 0;
int g_demo_replay_count = 0;
int g_demo_version = DEMO_VERSION;
int64_t g_demo_data_start = 0;
const char* g_demo_track = nullptr;
const char* g_demo_bike[RACE_SLOTS];
const char* g_demo_riding_gear[RACE_SLOTS];
const char* g_demo_helmet[RACE_SLOTS];
const char* g_demo_bike_graphics[RACE_SLOTS];
const char* g_demo_wheel_graphics[RACE_SLOTS];
char g_demo_number[RACE_SLOTS][4];

namespace {

constexpr char DEMO_SUFFIX[] = ".dvdemo";
constexpr size_t DEMO_SUFFIX_LEN = sizeof DEMO_SUFFIX - 1;
constexpr char DEMOS_FOLDER[] = "@demos/";
// The network recording shows every rider as the spectator sees it: this many ticks late.
constexpr int NET_DELAY = 127;
// A remote rider whose data is this old (seconds) is recorded without position and rpm.
constexpr double NET_STALE = 1.0;
// The gate drop of a header that does not give it, seconds after the start.
constexpr double DEFAULT_DROP = 14.0;
// The header's clock values are held to what a network start may give: a day of time
// limit, the laps a progress index can reach, a drop within 2^30 ticks.
constexpr long long MAX_TIME_LIMIT = 128LL * 86400;
constexpr long long MAX_DROP_TICK = 1LL << 30;

// Whether the recording now open is the default file, which "namedemo" renames.
bool s_out_is_default = false;

int is_blank(char c) { return c == ' ' || c == '\t'; }

void clear_tables()
{
    g_demo_track = nullptr;
    for (int i = 0; i < RACE_SLOTS; i++) {
        g_demo_bike[i] = g_demo_riding_gear[i] = g_demo_helmet[i] = nullptr;
        g_demo_bike_graphics[i] = g_demo_wheel_graphics[i] = nullptr;
        g_demo_number[i][0] = '\0';
    }
}

// One header line of at most DEMO_LINE_SIZE - 1 bytes into line (terminated). Returns the
// bytes taken from the stream, so the block offset stays right even across a NUL byte;
// *whole is 1 when the line ended in "\n" (which stays in line).
int read_line(Stream* s, char* line, int* whole)
{
    int n = 0;
    *whole = 0;
    while (n < DEMO_LINE_SIZE - 1) {
        int c = fs_getc(s);
        if (c < 0) break;
        line[n++] = static_cast<char>(c);
        if (c == '\n') {
            *whole = 1;
            break;
        }
    }
    line[n] = '\0';
    return n;
}

// The "\n" cut; a NUL byte before it already ends the text there.
void cut_line_end(char* line)
{
    if (char* end = std::strchr(line, '\n')) *end = '\0';
}

long long clamp_ll(long long v, long long lo, long long hi) { return v < lo ? lo : (v > hi ? hi : v); }

// "DV" and then up to five whitespace-separated integers, as scanf's "DV%d %d %d %d %d"
// reads them: the count read (0 without the "DV").
int scan_first_line(const char* line, long long* v)
{
    if (line[0] != 'D' || line[1] != 'V') return 0;
    const char* p = line + 2;
    int n = 0;
    while (n < 5) {
        char* end;
        long long x = std::strtoll(p, &end, 10);
        if (end == p) break;
        v[n++] = x;  // strtoll saturates, so a huge value is refused or clamped below
        p = end;
    }
    return n;
}

// A name of the header (model or skin): absent or empty gives NULL, the default; a name
// that could leave its folder is dropped with a warning.
const char* header_name(const char* field, const char* what)
{
    if (!field || !field[0]) return nullptr;
    if (!fs_name_is_plain(field)) {
        velk_log("Warning: demo %s name '%.200s' refused\n", what, field);
        return nullptr;
    }
    return str_intern(field);
}

// A field as written: a name holding the header's own separators would break the line
// apart, so it goes out as empty (the default) instead.
const char* write_field(const char* s) { return s && !std::strpbrk(s, "|\r\n") ? s : ""; }

int read_failed(Stream* s, const char* why)
{
    msg_printf("Warning: demo '%.200s' not played: %s", g_play_path ? g_play_path : s->name, why);
    fs_close(s);
    clear_tables();
    g_demo_in = nullptr;
    g_demo_replay_count = 0;
    return 0;
}

// The header into the reader's tables; 1 on success, when the race clock takes its
// values too.
int read_header(Stream* s)
{
    char line[DEMO_LINE_SIZE];
    int whole = 0;
    int64_t bytes = read_line(s, line, &whole);
    long long v[5] = {0, 0, 0, 0, 0};
    int got = scan_first_line(line, v);
    if (got < 3) return 0;
    if (v[0] != 4 && v[0] != 5) return 0;
    // A count beyond the slots would index past every rider table.
    if (v[1] < 0 || v[1] > RACE_SLOTS) return 0;
    const int version = static_cast<int>(v[0]), riders = static_cast<int>(v[1]);

    bytes += read_line(s, line, &whole);
    if (!whole) return 0;
    cut_line_end(line);
    // The track names a folder the game opens: it must stay inside the data folders.
    if (!fs_name_is_plain(line)) {
        velk_log("Warning: demo track name '%.200s' refused\n", line);
        return 0;
    }
    g_demo_track = str_intern(line);

    for (int i = 0; i < riders; i++) {
        bytes += read_line(s, line, &whole);
        if (!whole) return 0;
        cut_line_end(line);
        // model | riding gear | bike graphics | wheel graphics | helmet
        char* field[5];
        str_split(line, '|', field, 5);
        g_demo_bike[i] = header_name(field[0], "bike model");
        g_demo_riding_gear[i] = header_name(field[1], "skin");
        g_demo_bike_graphics[i] = header_name(field[2], "skin");
        g_demo_wheel_graphics[i] = header_name(field[3], "skin");
        g_demo_helmet[i] = header_name(field[4], "skin");

        bytes += read_line(s, line, &whole);
        if (!whole) return 0;
        size_t k = 0;
        while (k < 3 && line[k] && line[k] != '\n') {
            g_demo_number[i][k] = line[k];
            k++;
        }
        g_demo_number[i][k] = '\0';
    }

    g_demo_replay_count = riders;
    g_demo_version = version;
    g_demo_data_start = bytes;
    g_race_ticks = static_cast<int>(clamp_ll(v[2], 0, MAX_TIME_LIMIT));
    // Without a laps field the race keeps the laps it was set up with.
    if (got >= 4) g_laps = static_cast<int>(clamp_ll(v[3], 0, RACE_MAX_LAPS));
    g_drop_tick = got >= 5 ? static_cast<int>(clamp_ll(v[4], 0, MAX_DROP_TICK)) : static_cast<int>(DEFAULT_DROP / g_physics_dt);
    return 1;
}

// Every slot with a bike is a replayed one.
bool all_replayed()
{
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s] && g_rider_kind[s] != RIDER_RECORDED) return false;
    return true;
}

}  // namespace

int demo_slot_recorded(int slot)
{
    if (slot < 0 || slot >= RACE_SLOTS || !g_bikes[slot]) return 0;
    int kind = g_rider_kind[slot];
    if (g_socket == -1) return kind == RIDER_LOCAL || kind == RIDER_ROBOT;
    if (g_net_start_slot >= CLIENT_NO_SLOT) return kind == RIDER_RECORDED || kind == RIDER_ROBOT;
    return 1;
}

int demo_track_path(char* out, size_t size, const char* file)
{
    if (!g_track_dir) return 0;
    int n = std::snprintf(out, size, "@%s/%s", g_track_dir, file);
    return n > 0 && static_cast<size_t>(n) < size;
}

int demo_open_read()
{
    clear_tables();
    demo_close_read();
    char path[FS_PATH_MAX];
    const char* name = g_play_path;
    if (!name && g_time_trial) name = demo_track_path(path, sizeof path, DEMO_FASTLAP) ? path : nullptr;
    if (!name && !g_time_trial) name = DEMO_DEFAULT_PATH;
    Stream* s = name ? fs_open(name, "rb") : nullptr;
    if (!s) return 0;
    if (!read_header(s)) return read_failed(s, "its header is damaged");
    g_demo_in = s;
    return 1;
}

void demo_close_read()
{
    if (g_demo_in) fs_close(g_demo_in);
    g_demo_in = nullptr;
    g_demo_replay_count = 0;
}

void demo_open_write()
{
    demo_close();
    char path[FS_PATH_MAX];
    const char* name = DEMO_DEFAULT_PATH;
    if (g_time_trial) name = demo_track_path(path, sizeof path, DEMO_LASTLAP) ? path : nullptr;
    Stream* s = name ? fs_open(name, "wb") : nullptr;
    if (!s) {
        if (name) velk_log("Warning: can't record the demo '%.200s'\n", name);
        return;
    }
    g_demo_out = s;
    s_out_is_default = !g_time_trial;

    int riders = 0;
    for (int slot = 0; slot < RACE_SLOTS; slot++) riders += demo_slot_recorded(slot);
    fs_printf(s, "DV%02d %d %d %d %d\n", DEMO_VERSION, riders, g_race_ticks, g_laps, g_drop_tick);
    fs_printf(s, "%s\n", g_track_dir ? g_track_dir : "");
    const bool online = g_socket != -1;
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        if (!demo_slot_recorded(slot)) continue;
        const Bike* b = g_bikes[slot];
        const char* gear = online ? g_net_riding_gear[slot] : bike_get_gear_skin_name(b);
        const char* bike = online ? g_net_bike_graphics[slot] : bike_get_bike_skin_name(b);
        const char* wheel = online ? g_net_wheel_graphics[slot] : bike_get_wheel_skin_name(b);
        const char* helmet = online ? g_net_helmet[slot] : bike_get_helmet_skin_name(b);
        const char* number = bike_get_number(b);
        fs_printf(s, "%s|%s|%s|%s|%s\n%.*s\n", write_field(bike_get_model_name(b)), write_field(gear), write_field(bike),
                  write_field(wheel), write_field(helmet), static_cast<int>(std::strcspn(number, "\r\n")), number);
    }
    fs_flush(s);
}

void demo_close()
{
    if (!g_demo_out) {
        g_demo_name[0] = '\0';
        return;
    }
    fs_close(g_demo_out);
    g_demo_out = nullptr;
    if (!g_demo_name[0]) return;
    char to[FS_PATH_MAX];
    if (!s_out_is_default) {
        g_demo_name[0] = '\0';
        return;
    }
    int r = 0;
    if (std::snprintf(to, sizeof to, "%s%s", DEMOS_FOLDER, g_demo_name) < static_cast<int>(sizeof to)) r = fs_rename_new(DEMO_DEFAULT_PATH, to);
    // Linux's rename would silently replace an older demo of that name.
    if (r < 0)
        msg_printf("Demo not renamed: %.200s already exists; it stays default.dvdemo", g_demo_name);
    else if (r == 0)
        msg_printf("Demo not renamed to %.200s; it stays default.dvdemo", g_demo_name);
    g_demo_name[0] = '\0';
}

void demo_write_net_tick()
{
    if (!g_demo_out) return;
    const int t = g_tick - NET_DELAY;
    if (t < 0) return;
    uint8_t record[BIKESTATE_SIZE];
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        if (!demo_slot_recorded(slot)) continue;
        snapshot_at(slot, record, t);
        if (slot != g_net_slot && (static_cast<double>(g_tick) - g_remote_tick[slot]) * g_physics_dt >= NET_STALE) {
            // Nothing recent of this rider: no position and no engine.
            std::memset(record, 0, 9);
            record[37] = record[38] = 0;
        }
        fs_write(g_demo_out, record, sizeof record);
    }
    fs_flush(g_demo_out);
}

void demo_seek(float seconds)
{
    if (!g_demo_in || g_demo_out || !all_replayed()) return;
    const int size = bikestate_record_size(g_demo_version);
    if (size <= 0) return;
    if (seconds > 0.0f && g_accurate_skip) {
        const long long target = g_tick + static_cast<long long>(seconds / g_physics_dt);
        const int density = g_roost_density;
        g_roost_density = 0;
        while (g_tick < target) race_tick();
        g_roost_density = density;
        return;
    }
    long long b = static_cast<long long>(g_tick + seconds / g_physics_dt - 2);
    if (b < 0) b = 0;
    // 64-bit: 45 minutes of 160 riders already run past 2 GiB.
    const int64_t offset = g_demo_data_start + static_cast<int64_t>(b) * g_demo_replay_count * size;
    if (!fs_seek(g_demo_in, offset)) return;
    b += 2;
    if (b < g_tick) {
        for (int slot = 0; slot < RACE_SLOTS; slot++) {
            Bike* bike = g_bikes[slot];
            if (!bike) continue;
            for (int passed = race_gates_passed(bike); passed > 0; passed = race_gates_passed(bike)) {
                int last = bike_get_gate_tick(bike, passed - 1);
                if (last != -1 && last <= b) break;
                race_rewind_gates(bike, passed - 1);
                g_results_final_flag = 0;
                if (race_gates_passed(bike) == passed) break;  // refused: nothing more to undo
            }
        }
        race_update_results();
    }
    g_tick = static_cast<int>(b);
    // Two blocks, so the second rebuilds the velocities from a pose one tick away.
    race_demo_play_tick();
    race_demo_play_tick();
}

int demo_set_name(const char* text)
{
    if (g_time_trial || !g_demo_out) {
        msg_print("Not currently recording a demo");
        return 0;
    }
    if (!text) text = "";
    while (is_blank(*text)) text++;
    size_t len = 0;
    while (text[len] && !is_blank(text[len])) len++;
    // Room for the suffix and the terminator in the name buffer.
    if (len + 8 > DEMO_NAME_SIZE) {
        msg_print("Name too long");
        return 0;
    }
    char name[DEMO_NAME_SIZE];
    memcpy(name, text, len);
    name[len] = '\0';
    // The recording is renamed to this inside the demos folder; it must not leave it.
    if (!fs_name_is_plain(name)) {
        msg_print("Bad demo name");
        return 0;
    }
    if (len < DEMO_SUFFIX_LEN || strcmp(name + len - DEMO_SUFFIX_LEN, DEMO_SUFFIX) != 0) memcpy(name + len, DEMO_SUFFIX, DEMO_SUFFIX_LEN + 1);
    memcpy(g_demo_name, name, sizeof name);
    msg_print("Demo name updated");
    return 1;
}
