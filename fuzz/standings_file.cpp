// Fuzz target: the standings file of a fixed series as series_load_all reads it. Every
// position read must be a rider's place, and the standings written from it must read
// back as the same events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/settings.h"
#include "race/series.h"
#include "terrain/track.h"

namespace {

const char* kTracks[] = {"rabbithill"};

// Three robots and the player over four events, the second and fourth closing a round.
std::string series_text()
{
    std::string text = "\"Fuzz Series\" 3 Novice 7 12 30\n4\n";
    for (int e = 0; e < 4; e++) {
        text += "Moto rabbithill 0 2\n10 6 3 1";
        for (int i = 4; i < 40; i++) text += " 0";
        text += e % 2 ? "\n20 17 15 13" : "\n0 0 0 0";
        for (int i = 4; i < 40; i++) text += " 0";
        text += "\n";
    }
    return text;
}

struct Folders {
    std::string root, standings;
    Folders()
    {
        char pattern[] = "/tmp/dvfuzz-standings-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        std::filesystem::create_directories(root + "/data");
        std::filesystem::create_directories(root + "/Dirtvane");
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("DV_HOME", (root + "/data").c_str(), 1);
        if (FILE* f = fopen((root + "/data/fuzz.series").c_str(), "wb")) {
            std::string text = series_text();
            fwrite(text.data(), 1, text.size(), f);
            fclose(f);
        }
        standings = root + "/Dirtvane/fuzz.series_standings";
        g_track_dirs = kTracks;
        g_cfg_track.count = 1;
        fs_reset();
    }
    ~Folders()
    {
        series_free_all();
        std::filesystem::remove_all(root);
    }
};

std::vector<int> completed_positions(const Series& s)
{
    std::vector<int> out;
    for (int e = 0; e < s.completed; e++) out.insert(out.end(), s.events[e].positions, s.events[e].positions + 4);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Folders folders;
    if (FILE* f = fopen(folders.standings.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    series_load_all();
    if (g_series_count != 1) abort();
    const std::vector<int> read = completed_positions(g_series[0]);
    for (int p : read)
        if (p < 0 || p > 3) abort();
    // Each completed event that closes a round ranks the four riders 0..3, each once.
    const Series& s = g_series[0];
    for (int e = 0; e < s.completed; e++) {
        if (s.events[e].overall_points[0] == 0) continue;
        int seen = 0;
        for (int r = 0; r < 4; r++) {
            int k = s.events[e].overall_ranks[r];
            if (k < 0 || k > 3 || (seen & (1 << k))) abort();
            seen |= 1 << k;
        }
    }
    if (!series_save_standings(&g_series[0])) return 0;
    series_load_all();
    if (g_series_count != 1 || completed_positions(g_series[0]) != read) abort();
    return 0;
}
