// dvracesrv: the test race server as a command, for trying the multiplayer game by hand
// ("dirtvane --connect 127.0.0.1"). Loopback only unless --bind says otherwise; it stops by
// itself after --idle seconds without a datagram.
#include <SDL2/SDL.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <thread>
#include "core/file.h"
#include "tools/racesrv/racesrv.h"

namespace {

// The signal handler does no more than set this flag, because a handler may touch little beyond a
// volatile sig_atomic_t. The wait loop in main reads it between sleeps of 50 ms and does the real
// shutdown there.
volatile std::sig_atomic_t s_quit = 0;

void on_signal(int)
{
    s_quit = 1;
}

// The game data sits in the game's own folder, "game/" beside this program in the build;
// DV_HOME, when set, says otherwise.
void find_game_data()
{
    if (std::getenv("DV_HOME")) return;
    char exe[4096];
    // readlink writes no terminating zero, so one byte of the buffer is held back and the zero is
    // added at exe[len] below.
    ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (len <= 0) return;
    exe[len] = 0;
    char* slash = std::strrchr(exe, '/');
    if (!slash) return;
    // The range ends one past the slash and so keeps it: /opt/dv/dvracesrv gives /opt/dv/game.
    std::string folder = std::string(exe, slash + 1) + "game";
    // DV_HOME is set only when the archive can be read there; otherwise it stays unset.
    if (access((folder + "/zzzz.dvz").c_str(), R_OK) == 0) setenv("DV_HOME", folder.c_str(), 1);
}

void usage()
{
    std::fprintf(stderr,
                 "usage: dvracesrv [--port N] [--bind ADDR] [--track NAME] [--laps N] [--minutes M]\n"
                 "                 [--clients N] [--idle SECONDS] [--seed N] [--drop P] [--duplicate P]\n"
                 "                 [--reorder P] [--corrupt P] [--truncate P] [--inject P] [--delay SECONDS]\n"
                 "                 [--option TEXT]... [--demo FILE [--demo-riders N]] [--verbose] | --seeds DIR\n"
                 "The password, when one is wanted, comes from DV_RACESRV_PASSWORD.\n"
                 "Fault chances (0..1) apply to both directions. The riders of a demo (version 5) ride\n"
                 "their recorded race in the top slots, repeated to fill N slots when asked.\n");
}

}  // namespace

int main(int argc, char** argv)
{
    RacesrvConfig cfg;
    // These defaults go in before the arguments are read, so that an option given replaces them.
    cfg.port = 19800;
    cfg.idle_timeout = 300;
    int options = 0;
    find_game_data();
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        // Sets one fault value for both directions at once, the member pointer saying which. It
        // reads v when called, so it may run only after the check for a missing value.
        auto faults = [&](double RacesrvFaults::*field) {
            cfg.to_client.*field = cfg.from_client.*field = std::atof(v);
        };
        if (!std::strcmp(a, "--verbose")) {
            cfg.verbose = 1;
            continue;
        }
        // Every option but --verbose takes a value, so one that ends the command line without it
        // gets the usage text and status 1.
        if (!v) {
            usage();
            return 1;
        }
        // Steps over the value, so that the loop doesn't read it as the next option. Of the values
        // below, --minutes is turned into race ticks: 5 becomes 5 * 60 * 128 = 38400.
        i++;
        // Writes the files and leaves at once; no server starts, whatever other options came
        // before.
        if (!std::strcmp(a, "--seeds")) {
            int n = racesrv_write_seeds(v);
            std::printf("%d seed files written under %s\n", n, v);
            return n > 0 ? 0 : 1;
        } else if (!std::strcmp(a, "--port")) cfg.port = std::atoi(v);
        else if (!std::strcmp(a, "--bind")) cfg.bind_address = v;
        else if (!std::strcmp(a, "--track")) cfg.track = v;
        else if (!std::strcmp(a, "--laps")) cfg.laps = std::atoi(v);
        else if (!std::strcmp(a, "--minutes")) cfg.time_limit = std::atoi(v) * 60 * 128;
        else if (!std::strcmp(a, "--clients")) cfg.max_clients = std::atoi(v);
        else if (!std::strcmp(a, "--idle")) cfg.idle_timeout = std::atof(v);
        else if (!std::strcmp(a, "--seed")) cfg.seed = std::strtoull(v, nullptr, 10);
        else if (!std::strcmp(a, "--drop")) faults(&RacesrvFaults::drop);
        else if (!std::strcmp(a, "--duplicate")) faults(&RacesrvFaults::duplicate);
        else if (!std::strcmp(a, "--reorder")) faults(&RacesrvFaults::reorder);
        else if (!std::strcmp(a, "--corrupt")) faults(&RacesrvFaults::corrupt);
        else if (!std::strcmp(a, "--truncate")) faults(&RacesrvFaults::truncate);
        else if (!std::strcmp(a, "--inject")) faults(&RacesrvFaults::inject);
        else if (!std::strcmp(a, "--delay")) faults(&RacesrvFaults::delay);
        else if (!std::strcmp(a, "--demo")) cfg.demo = v;
        else if (!std::strcmp(a, "--demo-riders")) cfg.demo_riders = std::atoi(v);
        else if (!std::strcmp(a, "--option") && options < RACESRV_MAX_OPTIONS) cfg.options[options++] = v;
        else {
            // Reached by an unknown option, and also by an --option beyond RACESRV_MAX_OPTIONS,
            // which the test above lets fall through.
            usage();
            return 1;
        }
    }
    cfg.password = std::getenv("DV_RACESRV_PASSWORD");
    // A variable that is set but empty counts as no password.
    if (cfg.password && !*cfg.password) cfg.password = nullptr;

    // The digest comes from the game's own track loader, which wants a GL context for the
    // track's textures: a hidden offscreen one is enough.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    // Both stay null when SDL can't give a window or context. The start goes on regardless, and
    // racesrv_start decides whether the track can be served.
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        // SDL applies GL attributes when a window is created, so this has to come before
        // SDL_CreateWindow.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("dvracesrv", 0, 0, 16, 16, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (window) context = SDL_GL_CreateContext(window);
    }
    // The track is loaded inside this call, on this thread, where the context is current. Once it
    // returns the context has done its work, so it goes before the result is even looked at.
    RaceServer* server = racesrv_start(&cfg);
    if (context) SDL_GL_DeleteContext(context);
    if (window) SDL_DestroyWindow(window);
    if (!server) {
        std::fprintf(stderr, "dvracesrv: can't serve track '%s' on %s:%d\n", cfg.track, cfg.bind_address, cfg.port);
        return 1;
    }
    // Asks the server for its port instead of printing cfg.port: with --port 0 the system picks
    // one.
    std::printf("dvracesrv: track '%s' on %s:%d\n", cfg.track, cfg.bind_address, racesrv_port(server));
    // Output to a pipe is buffered in full, so without the flush a waiting script wouldn't see the
    // line until exit.
    std::fflush(stdout);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    while (!s_quit && !racesrv_finished(server)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Waits for the server thread to end, then closes the socket and frees the server.
    racesrv_stop(server);
    return 0;
}
