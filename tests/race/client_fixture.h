// Fixtures for the multiplayer client: a temporary home over the built game data, a fake
// server socket on loopback that the test speaks for, packet builders and a stepping clock.
#pragma once
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/setup.h"
#include "race/snapshot.h"
#include "temp_dir.h"
#include "terrain/deform.h"
#include "terrain/track.h"

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, int32_t v)
{
    for (int i = 0; i < 4; i++) b.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i)));
}

// A server datagram: the kind, 32-bit fields, then raw bytes.
inline Bytes packet(int kind, std::initializer_list<int32_t> fields, const std::string& tail = "")
{
    Bytes b{static_cast<uint8_t>(kind)};
    for (int32_t f : fields) put32(b, f);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
}

// A reliable message from the server: kind 17, the sequence number, the inner kind, payload.
inline Bytes reliable(int seq, int inner, const Bytes& payload)
{
    Bytes b = packet(NET_RELIABLE, {seq});
    b.push_back(static_cast<uint8_t>(inner));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

inline Bytes text_bytes(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

inline int32_t field32(const Bytes& b, size_t at)
{
    return at + 4 <= b.size() ? client_get32(&b[at]) : INT32_MIN;
}

// Whether the message ring holds a line containing text.
inline bool msg_seen(const char* text)
{
    for (int i = 0; i < MSGLOG_LINES; i++)
        if (std::strstr(g_msglog_lines[i], text)) return true;
    return false;
}

inline int msg_count(const char* text)
{
    int n = 0;
    for (int i = 0; i < MSGLOG_LINES; i++)
        if (std::strstr(g_msglog_lines[i], text)) n++;
    return n;
}

// The test as the race server: a socket on loopback that learns the client's address from
// its first datagram.
struct FakeServer {
    int sock = -1;
    int port = 0;
    sockaddr_in client{};
    bool have_client = false;

    FakeServer()
    {
        sock = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(sock, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~FakeServer()
    {
        if (sock >= 0) close(sock);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port); }

    // Every datagram waiting now (after at most wait_ms for the first).
    std::vector<Bytes> drain(int wait_ms = 0)
    {
        std::vector<Bytes> out;
        pollfd p{sock, POLLIN, 0};
        if (poll(&p, 1, wait_ms) <= 0) return out;
        for (;;) {
            uint8_t buf[2048];
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = recvfrom(sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
            if (got < 0) break;
            client = from;
            have_client = true;
            out.emplace_back(buf, buf + got);
        }
        return out;
    }
    void send(const Bytes& b) const
    {
        sendto(sock, b.data(), b.size(), 0, reinterpret_cast<const sockaddr*>(&client), sizeof client);
    }
};

// Waits until the client's socket has a datagram (loopback delivers at once, but let the
// kernel have its moment).
inline void wait_client_readable(int ms = 1000)
{
    if (g_socket < 0) return;
    pollfd p{g_socket, POLLIN, 0};
    poll(&p, 1, ms);
}

// The client over the built game data with "rabbithill" as the one listed track. The clock
// starts well past 1 s so the once-a-second sends are due at once.
struct ClientWorld {
    TempDir tmp;
    const char* dirs[1] = {"rabbithill"};
    const char* names[1] = {"Rabbit Hill"};

    ClientWorld()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        std::filesystem::create_directories(tmp.file("xdg") + "/Dirtvane/");
        fs_reset();
        client_reset();
        msglog_clear();
        g_track_dirs = dirs;
        g_track_names = names;
        g_cfg_track.options = names;
        g_cfg_track.count = 1;
        g_now = 100.0;
        g_tick = 0;
    }
    ~ClientWorld()
    {
        client_reset();
        g_track_dirs = g_track_names = nullptr;
        g_cfg_track.options = nullptr;
        g_cfg_track.count = 0;
        fs_reset();
    }
    static void step(double dt = 1.0 / 128)
    {
        g_now += dt;
        client_step();
    }
};

// A client connected to a FakeServer: the connect packet taken, then the accept given.
struct FakeSession : ClientWorld {
    FakeServer server;
    std::vector<Bytes> sent;  // every datagram the client sent, in order

    FakeSession() { g_server_address = address_text(); }
    const char* address_text()
    {
        static std::string a;
        a = server.address();
        return a.c_str();
    }
    // Steps once and collects what the client sent.
    std::vector<Bytes> step_and_take(double dt = 1.0 / 128)
    {
        step(dt);
        std::vector<Bytes> got = server.drain(20);
        sent.insert(sent.end(), got.begin(), got.end());
        return got;
    }
    // Sends a datagram to the client and steps once so it is handled.
    std::vector<Bytes> give(const Bytes& b, double dt = 1.0 / 128)
    {
        server.send(b);
        wait_client_readable();
        return step_and_take(dt);
    }
    // The newest datagram of a kind the client sent, empty when none.
    Bytes last_of(int kind) const
    {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (!it->empty() && (*it)[0] == kind) return *it;
        return {};
    }
    int count_of(int kind) const
    {
        int n = 0;
        for (const Bytes& b : sent) n += !b.empty() && b[0] == kind;
        return n;
    }
    // Through the handshake to state 5 with slot 3, connection 77 and race 1.
    void to_track_known(int slot = 3, int conn = 77, int race = 1, int laps = 3, int limit = 0)
    {
        step_and_take();
        give(packet(NET_ACCEPT, {slot, conn, 6}));
        Bytes t = packet(NET_TRACK, {race, limit, laps, 640});
        t.insert(t.end(), 20, 0x11);
        std::string name = "rabbithill";
        t.insert(t.end(), name.begin(), name.end());
        give(t);
    }
};

#include "bike/bike.h"
#include "bike/bikestate.h"
#include "gl_context.h"
#include "shell/startup.h"

// A client that gets as far as racing: a GL context and the physics world for bikes, and
// rabbithill loaded (its digest is what the fake server sends).
struct RaceRig : FakeSession {
    TestGlContext gl;
    TrackDigest digest{};
    bool ready = false;

    RaceRig()
    {
        if (!gl.ok()) return;
        startup_physics_open();
        g_track_dir = "rabbithill";
        if (!track_load()) return;
        std::memcpy(digest, g_track_digest, sizeof digest);
        ready = true;
    }
    ~RaceRig()
    {
        clear_bikes();
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
        startup_physics_close();
    }
    // The client's tests place the bikes they need themselves: the ones the race set-up
    // made at the start go.
    static void clear_bikes()
    {
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) {
                bike_destroy(g_bikes[s]);
                g_bikes[s] = nullptr;
            }
    }
    static Bike* make_bike(int slot, int kind)
    {
        if (g_bikes[slot]) bike_destroy(g_bikes[slot]);
        g_bikes[slot] = bike_create("crf450(2011)", slot, "1", nullptr, nullptr, nullptr, nullptr);
        g_rider_kind[slot] = kind;
        return g_bikes[slot];
    }
    Bytes track_packet(int race, int laps = 3, int limit = 0, const char* name = "rabbithill", const uint8_t* d = nullptr)
    {
        Bytes t = packet(NET_TRACK, {race, limit, laps, 640});
        t.insert(t.end(), d ? d : digest, (d ? d : digest) + 20);
        t.insert(t.end(), name, name + std::strlen(name));
        return t;
    }
    // Handshake to state 9 with the given riders' infos, then (when racing) a first time
    // packet to state 11.
    void to_started(int slot = 3, int race = 1, int start = 0, std::initializer_list<int> riders = {5},
                    bool time = true, int laps = 3, int limit = 0)
    {
        step_and_take();
        give(packet(NET_ACCEPT, {slot, 77, 6}));
        give(track_packet(race, laps, limit));
        for (int r : riders) give(packet(NET_RIDER_INFO, {race, r}, "crf450(2011)\n" + std::to_string(r) + "\nR"));
        give(packet(NET_START, {race, start}, "crf450(2011)\n7\nMe"));
        clear_bikes();
        if (time) give(packet(NET_TIME, {race, 1000, 0}));
    }
};
