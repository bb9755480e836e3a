// Demo files.
// NOTE: a placeholder of the least behaviour (see demo.h): no demo opens, so playback and
// recording never start; only the naming of the recording is real. The demo module
// replaces this file.
#include "race/demo.h"
#include <cstring>
#include "core/file.h"
#include "core/msglog.h"
#include "race/setup.h"

Stream* g_demo_in = nullptr;
Stream* g_demo_out = nullptr;
char g_demo_name[DEMO_NAME_SIZE];
const char* g_play_path = nullptr;
int g_accurate_skip = 0;
int g_demo_replay_count = 0;
int g_demo_version = 5;
const char* g_demo_track = nullptr;
const char* g_demo_bike[RACE_SLOTS];
const char* g_demo_riding_gear[RACE_SLOTS];
const char* g_demo_helmet[RACE_SLOTS];
const char* g_demo_bike_graphics[RACE_SLOTS];
const char* g_demo_wheel_graphics[RACE_SLOTS];
char g_demo_number[RACE_SLOTS][4];

int demo_open_read()
{
    g_demo_in = nullptr;
    g_demo_replay_count = 0;
    g_demo_track = nullptr;
    return 0;
}

void demo_open_write() {}

void demo_close()
{
    if (g_demo_out) fs_close(g_demo_out);
    g_demo_out = nullptr;
}

void demo_write_net_tick() {}

void demo_seek(float) {}

namespace {

constexpr char DEMO_SUFFIX[] = ".dvdemo";
constexpr size_t DEMO_SUFFIX_LEN = sizeof DEMO_SUFFIX - 1;

int is_blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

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

