// The demo reader's fuzz harness: any bytes as a demo file, its header read as playback
// reads it, then its blocks played into two replayed bikes on rabbithill and seeked back
// and forth.
// fuzz/demo.cpp and the corpus replay test call demo_fuzz_one.
#pragma once
#include <SDL2/SDL.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "bike/bike.h"
#include "bike/body.h"
#include "core/file.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/track.h"

namespace demo_fuzz {

// Once per process: the game data for the bikes, a physics world, replayed bikes in slots
// 1 and 3 (slot 2 empty, so the riders go to the replayed slots in order), a scratch file.
// The scratch file goes with the process.
struct Scratch {
    std::string name;
    ~Scratch()
    {
        if (!name.empty()) std::remove(name.c_str());
    }
};

inline const std::string& set_up()
{
    static Scratch file;
    std::string& scratch = file.name;
    if (!scratch.empty()) return scratch;
#if defined(DV_GAME_DIR)
    setenv("DV_HOME", DV_GAME_DIR, 0);
#elif defined(DV_BUILD_DIR)
    setenv("DV_HOME", DV_BUILD_DIR "/game", 0);
#endif
    char pattern[] = "/tmp/dvfuzz-demo-XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    scratch = pattern;
    fs_reset();
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // A GL context when one can be had, for the track's and bikes' pictures.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        if (SDL_Window* w = SDL_CreateWindow("fuzz", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN)) SDL_GL_CreateContext(w);
    }
    startup_physics_open();
    // Replayed riders stand on the track their demo names: a crash record puts the
    // rider's feet on its ground.
    static const char* dirs[1] = {"rabbithill"};
    g_track_dirs = dirs;
    g_track_names = dirs;
    g_cfg_track.options = dirs;
    g_cfg_track.count = 1;
    g_track_dir = dirs[0];
    if (!track_load()) g_track_dir = nullptr;
    for (int slot : {1, 3}) {
        g_bikes[slot] = bike_create("crf450(2011)", slot, "7", nullptr, nullptr, nullptr, nullptr);
        g_rider_kind[slot] = RIDER_RECORDED;
    }
    return scratch;
}

inline bool plain_or_null(const char* name) { return !name || fs_name_is_plain(name); }

inline void check_bikes()
{
    for (int slot : {1, 3})
        for (dBodyID body : g_bikes[slot]->body) {
            const dReal* p = dBodyGetPosition(body);
            if (!std::isfinite(p[0] + p[1] + p[2])) abort();
        }
}

}  // namespace demo_fuzz

inline int demo_fuzz_one(const uint8_t* data, size_t size)
{
    const std::string& scratch = demo_fuzz::set_up();
    FILE* f = std::fopen(scratch.c_str(), "wb");
    if (!f) return 0;
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    g_socket = -1;
    g_time_trial = 0;
    g_accurate_skip = 0;
    g_tick = 0;
    g_play_path = scratch.c_str();
    int ok = demo_open_read();
    g_play_path = nullptr;
    if (!ok) {
        if (g_demo_in || g_demo_replay_count != 0 || g_demo_track) abort();
        return 0;
    }
    // What the reader promises of a header it took.
    if (g_demo_replay_count < 0 || g_demo_replay_count > RACE_SLOTS) abort();
    if (g_demo_version != 4 && g_demo_version != 5) abort();
    if (g_demo_data_start < 0 || g_demo_data_start > static_cast<int64_t>(size)) abort();
    if (!fs_name_is_plain(g_demo_track)) abort();
    if (g_laps < 0 || g_laps > 1000 || g_drop_tick < 0 || g_race_ticks < 0) abort();
    for (int i = 0; i < g_demo_replay_count; i++) {
        if (std::strlen(g_demo_number[i]) > 3 || !demo_fuzz::plain_or_null(g_demo_bike[i])) abort();
        for (const char* skin : {g_demo_riding_gear[i], g_demo_helmet[i], g_demo_bike_graphics[i], g_demo_wheel_graphics[i]})
            if (!demo_fuzz::plain_or_null(skin)) abort();
    }
    // Every block the file holds (up to a bound), then seeks either way and past the end;
    // without the game data only the header is read.
    if (!g_track_dir) {
        demo_close_read();
        return 0;
    }
    for (int k = 0; k < 64; k++) {
        g_tick++;
        race_demo_play_tick();
    }
    demo_fuzz::check_bikes();
    for (int start : {40, 300, 1 << 24})
        for (float seconds : {-1.0f, 1.0f}) {
            g_tick = start;
            demo_seek(seconds);
            if (g_tick < 0) abort();
        }
    demo_fuzz::check_bikes();
    demo_close_read();
    return 0;
}
