// Races in tests: the built game data with "rabbithill" as the one listed track, a
// temporary home folder, an offscreen GL context for the skins and the physics world;
// bikes, the track and the race state are cleared again afterwards.
#pragma once
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "bike/bike.h"
#include "bike/race_state.h"
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "gl_context.h"
#include "race/demo.h"
#include "race/results.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "temp_dir.h"
#include "terrain/deform.h"
#include "terrain/track.h"

struct RaceWorld {
    TempDir tmp;
    std::string home;
    TestGlContext gl;
    const char* dirs[1] = {"rabbithill"};
    const char* names[1] = {"Rabbit Hill"};

    RaceWorld()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        home = tmp.file("xdg") + "/Dirtvane/";
        std::filesystem::create_directories(home);
        fs_reset();
        msglog_clear();
        startup_physics_open();
        g_track_dirs = dirs;
        g_track_names = names;
        g_cfg_track.options = names;
        g_cfg_track.count = 1;
        g_cfg_track.index = 0;
        g_track_dir = nullptr;
        g_tick = 0;
    }
    ~RaceWorld()
    {
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (g_bikes[s]) bike_destroy(g_bikes[s]);
            g_bikes[s] = nullptr;
            g_rider_kind[s] = RIDER_RECORDED;
        }
        g_results_count = 0;
        g_results_final_flag = 0;
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
        g_track_dirs = g_track_names = nullptr;
        g_cfg_track.options = nullptr;
        g_cfg_track.count = 0;
        startup_physics_close();
        fs_reset();
    }
    bool ok() const { return gl.ok(); }

    // A line-up of n robots (code 2) in slots 0..n-1.
    static void robots(int* lineup, int n)
    {
        for (int s = 0; s < RACE_SLOTS; s++) lineup[s] = s < n ? LINEUP_ROBOT : 0;
    }
    std::string home_file(const std::string& rel) const { return read_whole_file(home + rel); }
};
