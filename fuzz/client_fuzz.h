// The multiplayer client's fuzz harness: one server datagram kind (or reliable inner kind)
// per target, fed to the client's packet handler in every state that takes that kind.
// Each fuzz/client_<name>.cpp target and the corpus replay test call client_fuzz_target.
#pragma once
#include <SDL2/SDL.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include "bike/bike.h"
#include "core/file.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/setup.h"
#include "shell/startup.h"
#include "terrain/deform.h"

struct ClientFuzzTarget {
    const char* name;
    int kind;           // byte 0 of the datagram
    int inner;          // reliable inner kind forced into byte 5 (with sequence 0), or -1
    int states[4];      // the states that take the kind (-1 ends the list)
    bool sequence;      // the input is a run of datagrams: length byte, then its bytes
};

inline const ClientFuzzTarget g_client_fuzz_targets[] = {
    {"client_server_full", NET_SERVER_FULL, -1, {CLIENT_CONTACTING, -1}, false},
    {"client_accept", NET_ACCEPT, -1, {CLIENT_CONTACTING, -1}, false},
    {"client_track", NET_TRACK, -1, {CLIENT_DESCRIBING, CLIENT_RESTARTING, -1}, false},
    {"client_rider_info", NET_RIDER_INFO, -1, {CLIENT_TRACK_KNOWN, CLIENT_RIDERS, -1}, false},
    {"client_start", NET_START, -1, {CLIENT_TRACK_KNOWN, CLIENT_RIDERS, -1}, false},
    {"client_time", NET_TIME, -1, {CLIENT_STARTED, CLIENT_RACING, -1}, false},
    {"client_state", NET_STATE, -1, {CLIENT_STARTED, CLIENT_RACING, -1}, false},
    {"client_notice", NET_NOTICE, -1, {CLIENT_STARTED, CLIENT_RACING, -1}, false},
    {"client_restart", NET_RESTART, -1, {CLIENT_STARTED, CLIENT_RACING, -1}, false},
    {"client_disconnected", NET_DISCONNECTED, -1, {CLIENT_CONTACTING, CLIENT_RACING, -1}, false},
    {"client_text", NET_TEXT, -1, {CLIENT_CONTACTING, CLIENT_RACING, -1}, false},
    {"client_chat", NET_RELIABLE, NET_MSG_CHAT, {CLIENT_RACING, -1}, false},
    {"client_gate_times", NET_RELIABLE, NET_MSG_GATE_TIME, {CLIENT_RACING, -1}, false},
    {"client_option", NET_RELIABLE, NET_MSG_OPTION, {CLIENT_RACING, -1}, false},
    {"client_reliable", NET_RELIABLE, -1, {CLIENT_RACING, -1}, true},
    {"client_ack", NET_ACK, -1, {CLIENT_RACING, -1}, false},
};

namespace client_fuzz {

// Once per process: the game data, a physics world, a remote rider with a bike in slot 4
// and the own one in slot 3, one listed track, and a socket whose sends go nowhere.
inline void set_up()
{
    static bool done = false;
    if (done) return;
    done = true;
#if defined(DV_GAME_DIR)
    setenv("DV_HOME", DV_GAME_DIR, 0);
#elif defined(DV_BUILD_DIR)
    setenv("DV_HOME", DV_BUILD_DIR "/game", 0);
#endif
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    fs_reset();
    static const char* dirs[1] = {"rabbithill"};
    g_track_dirs = dirs;
    g_track_names = dirs;
    g_cfg_track.options = dirs;
    g_cfg_track.count = 1;
    // A GL context when one can be had, for the bikes' skins; the bikes come without.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        if (SDL_Window* w = SDL_CreateWindow("fuzz", 0, 0, 8, 8, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN))
            SDL_GL_CreateContext(w);
    }
    startup_physics_open();
    g_bikes[4] = bike_create("crf450(2011)", 4, "4", nullptr, nullptr, nullptr, nullptr);
    g_rider_kind[4] = RIDER_RECORDED;
    g_bikes[3] = bike_create("crf450(2011)", 3, "3", nullptr, nullptr, nullptr, nullptr);
    g_rider_kind[3] = RIDER_LOCAL;
}

// A connected client in the given state: slot 3, connection 77, race 1.
inline void enter(int state, int start_slot)
{
    int sock = g_socket;
    g_socket = -1;  // the reset would close it
    client_reset();
    if (sock == -1) sock = udp_open();
    g_socket = sock;
    udp_resolve(&g_net_addr, "127.0.0.1:9", CLIENT_DEFAULT_PORT);
    g_server_address = "127.0.0.1:9";
    g_client_state = state;
    g_net_slot = 3;
    g_net_conn_id = 77;
    g_net_race_number = state == CLIENT_DESCRIBING ? 0 : 1;
    g_net_start_slot = start_slot;
    g_net_laps = 3;
    g_net_track_name = nullptr;  // a start then loads no track: quick, and a mismatch
    g_tick = 1000;
    for (int s = 0; s < RACE_SLOTS; s++) g_remote_tick[s] = 0;
}

inline void feed(const ClientFuzzTarget& t, const uint8_t* data, size_t size)
{
    uint8_t p[CLIENT_PACKET_MAX + 1];
    size_t n = size < CLIENT_PACKET_MAX ? size : CLIENT_PACKET_MAX;
    std::memset(p, 0, sizeof p);
    if (n) std::memcpy(p, data, n);
    if (n == 0) n = 1;
    p[0] = static_cast<uint8_t>(t.kind);
    if (t.inner >= 0) {
        if (n < 6) n = 6;
        std::memset(p + 1, 0, 4);
        p[5] = static_cast<uint8_t>(t.inner);
    }
    client_handle_packet(p, static_cast<int>(n));
}

}  // namespace client_fuzz

inline int client_fuzz_target(const char* name, const uint8_t* data, size_t size)
{
    const ClientFuzzTarget* target = nullptr;
    for (const ClientFuzzTarget& t : g_client_fuzz_targets)
        if (!std::strcmp(t.name, name)) target = &t;
    if (!target) return 0;
    client_fuzz::set_up();
    for (int i = 0; i < 4 && target->states[i] >= 0; i++)
        for (int start : {0, CLIENT_NO_SLOT}) {
            client_fuzz::enter(target->states[i], start);
            if (!target->sequence) {
                client_fuzz::feed(*target, data, size);
                continue;
            }
            for (size_t at = 0; at < size;) {
                size_t len = data[at++];
                if (len > size - at) len = size - at;
                client_fuzz::feed(*target, data + at, len);
                at += len;
            }
        }
    return 0;
}
