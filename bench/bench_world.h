// The world the race benchmarks ride in: a hidden offscreen GL window, the physics world,
// rabbithill as the one listed track, and a scratch home of the benchmark's own, so the
// results, lines and demos it writes never reach the player's.
#pragma once
#include <SDL2/SDL.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include "core/file.h"
#include "core/settings.h"
#include "shell/startup.h"
#include "terrain/track.h"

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
