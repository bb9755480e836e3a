// What the race benchmarks share: times and percentiles, and the world they ride in: a hidden offscreen GL window, the physics world,
// rabbithill as the one listed track, and a scratch home of the benchmark's own, so the
// results, lines and demos it writes never reach the player's.
#pragma once
#include <SDL2/SDL.h>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>
#include "core/file.h"
#include "core/settings.h"
#include "shell/startup.h"
#include "terrain/track.h"

inline double ms_since(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// The sample at fraction p of the sorted samples (0.5 the median, 0.99 the p99); 0 when none.
inline double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

struct BenchWorld {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    const char* dirs[1] = {"rabbithill"};
    const char* names[1] = {"Rabbit Hill"};
    std::string home;

    explicit BenchWorld(const char* scratch)
    {
        setenv("SDL_VIDEODRIVER", "offscreen", 0);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        home = std::filesystem::temp_directory_path().string() + "/" + scratch;
        std::filesystem::create_directories(home + "/Dirtvane");
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        fs_reset();
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
        startup_physics_open();
        g_track_dirs = dirs;
        g_track_names = names;
        g_cfg_track.options = names;
        g_cfg_track.count = 1;
    }
    ~BenchWorld()
    {
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
};
