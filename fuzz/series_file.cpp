// Fuzz target: a ".series" file in the game data as series_load_all reads it, with the
// standings it names; a loaded series must hold what its reader promises.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/settings.h"
#include "race/series.h"
#include "terrain/track.h"

namespace {

// Each input overwrites the same fuzz.series in a temporary data folder that lasts for the whole
// process. The loader then fills the global series list, and a count or track index out of range
// ends the run through abort(). An input that yields no series passes.
const char* kTracks[] = {"rabbithill", "otherhill"};

struct Folders {
    std::string root, data;
    Folders()
    {
        char pattern[] = "/tmp/dvfuzz-series-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        data = root + "/data/";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(root + "/Dirtvane");
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("DV_HOME", data.c_str(), 1);
        // The name array and the count must agree, since the check on events uses this count: with
        // 2, track 0 or 1 passes and 2 aborts.
        g_track_dirs = kTracks;
        g_cfg_track.count = 2;
    }
    ~Folders()
    {
        series_free_all();
        std::filesystem::remove_all(root);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    if (FILE* f = fopen((folders.data + "fuzz.series").c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    fs_reset();
    series_load_all();
    for (int i = 0; i < g_series_count; i++) {
        const Series& s = g_series[i];
        // The player needs a slot besides the robots, so robot_count may reach RACE_SLOTS - 1 at
        // most.
        if (s.robot_count < 0 || s.robot_count + 1 > RACE_SLOTS) abort();
        if (s.event_count < 0 || s.event_count > SERIES_MAX_EVENTS || s.completed > s.event_count) abort();
        for (int e = 0; e < s.event_count; e++)
            if (s.events[e].track < 0 || s.events[e].track >= g_cfg_track.count) abort();
    }
    return 0;
}
