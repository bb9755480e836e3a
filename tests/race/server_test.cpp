// The client's connection states against the test race server on loopback: every
// transition of the state table, the server's own protocol, and a race under faults.
#include <gtest/gtest.h>
#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>
#include "client_fixture.h"
#include "demo_fixture.h"
#include "race/results.h"
#include "tools/racesrv/racesrv.h"

namespace {

using Clock = std::chrono::steady_clock;

// The client and a server on a thread. Each step advances the client's clock by a tick (and
// the race clock once the server's tick is known) and waits a little for the server's
// datagrams, as the game's frames would.
struct Served : RaceRig {
    RacesrvConfig cfg;
    RaceServer* server = nullptr;
    std::string address;

    Served()
    {
        if (!ready) return;
        std::memcpy(cfg.digest, digest, sizeof digest);
        cfg.have_digest = 1;
        cfg.idle_timeout = 30;
    }
    ~Served() { stop(); }
    bool start()
    {
        server = racesrv_start(&cfg);
        if (!server) return false;
        address = "127.0.0.1:" + std::to_string(racesrv_port(server));
        g_server_address = address.c_str();
        return true;
    }
    void stop()
    {
        if (server) racesrv_stop(server);
        server = nullptr;
    }
    // Steps until the condition holds, at most the given seconds of client time.
    bool run_until(const std::function<bool()>& done, double seconds = 20)
    {
        double end = g_now + seconds;
        while (g_now < end) {
            if (done()) return true;
            g_now += 1.0 / 128;
            client_step();
            if (g_server_tick > 0) g_tick++;  // the race tick the main loop runs then
            // Offline there is nothing to wait for, and the client's seconds would pass in no
            // time at all while the server still has its work to do.
            if (g_socket == -1)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                wait_client_readable(1);
        }
        return done();
    }
    bool reach(int state, double seconds = 20)
    {
        return run_until([&] { return g_client_state == state && g_socket != -1; }, seconds);
    }
    bool offline(double seconds = 20)
    {
        return run_until([] { return g_socket == -1; }, seconds);
    }
    RacesrvView view()
    {
        RacesrvView v;
        racesrv_view(server, &v);
        return v;
    }
};

#define NEED_SERVER(s)                                               \
    if (!(s).ready) GTEST_SKIP() << "no GL context or no rabbithill"; \
    ASSERT_TRUE((s).start())

}  // namespace

TEST(RaceServer, HandshakeToRacingThroughEveryJoiningState)
{
    Served s;
    s.cfg.extra_count = 1;
    s.cfg.extra[0].info = "kx125|||@wheels-gold.png|\n55\nStatue";
    NEED_SERVER(s);
    std::vector<int> seen;
    s.run_until([&] {
        if (g_socket != -1 && (seen.empty() || seen.back() != g_client_state)) seen.push_back(g_client_state);
        return g_client_state == CLIENT_RACING;
    });
    EXPECT_EQ(seen, (std::vector<int>{CLIENT_CONTACTING, CLIENT_DESCRIBING, CLIENT_TRACK_KNOWN, CLIENT_RIDERS,
                                      CLIENT_STARTED, CLIENT_RACING}));
    EXPECT_STREQ(g_net_bike[159], "kx125");
    EXPECT_STREQ(g_net_wheel_graphics[159], "@wheels-gold.png");
    EXPECT_EQ(g_net_lineup[159], LINEUP_NETWORK);
    EXPECT_EQ(g_net_lineup[g_net_slot], LINEUP_LOCAL);
    EXPECT_EQ(g_net_start_slot, 0);
    EXPECT_GT(g_server_tick, 0);
    EXPECT_TRUE(msg_seen("1 laps"));
    EXPECT_TRUE(s.run_until([&] { return s.view().started == 1; }, 2));
}

// The frame-x field of a record: which recorded rider and block it is.
unsigned record_x(const uint8_t* r)
{
    return r[0] | r[1] << 8 | r[2] << 16;
}

TEST(RaceServer, RidersScriptedFromADemoRideTheirRecords)
{
    Served s;
    std::string demo = s.tmp.file("script.dvdemo");
    write_whole_file(demo, demo_fixture::synth_demo(5, 2, 3000));
    s.cfg.demo = demo.c_str();
    s.cfg.demo_riders = 3;  // the third repeats the first, half a second behind
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    // The header's riders come as descriptions in the top slots, with their numbers.
    const int slots[3] = {159, 158, 157};
    const char* numbers[3] = {"10", "11", "10"};
    for (int j = 0; j < 3; j++) {
        EXPECT_STREQ(g_net_bike[slots[j]], "crf450(2011)") << j;
        EXPECT_STREQ(g_net_number[slots[j]], numbers[j]) << j;
        EXPECT_EQ(g_net_lineup[slots[j]], LINEUP_NETWORK) << j;
    }
    EXPECT_EQ(g_net_info_slot, 159);
    for (int slot : slots) RaceRig::make_bike(slot, RIDER_RECORDED);
    RaceRig::make_bike(g_net_slot, RIDER_LOCAL);
    // Two states of each in the ring, the copy past its half second of standing.
    ASSERT_TRUE(s.run_until([&] {
        if (g_remote_tick[157] < 100) return false;
        for (int slot : slots)
            if (g_snapshot_ticks[slot][(g_snapshot_head[slot] + SNAPSHOT_RING - 1) % SNAPSHOT_RING] <= 0) return false;
        return true;
    }));
    for (int j = 0; j < 3; j++) {
        int slot = slots[j];
        int head = g_snapshot_head[slot];
        int tick = g_snapshot_ticks[slot][head];
        // The state of race tick t is the block recorded after it, t - 1; the copy rides
        // 64 ticks behind.
        int block = tick - 1 - (j == 2 ? 64 : 0);
        EXPECT_EQ(record_x(g_snapshots[slot][head]), demo_fixture::x_field(j % 2, block)) << "slot " << slot;
        // One state every 4th tick of each rider.
        int older = g_snapshot_ticks[slot][(head + SNAPSHOT_RING - 1) % SNAPSHOT_RING];
        EXPECT_EQ(tick - older, 4) << "slot " << slot;
    }
}

TEST(RaceServer, ScriptedRidersLeaveOneSlotForAClient)
{
    Served s;
    std::string demo = s.tmp.file("script.dvdemo");
    write_whole_file(demo, demo_fixture::synth_demo(5, 2, 200));
    s.cfg.demo = demo.c_str();
    s.cfg.demo_riders = 500;
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING, 60));
    EXPECT_EQ(g_net_slot, 0);
    EXPECT_EQ(g_net_info_slot, 159);
    for (int slot = 1; slot < RACE_SLOTS; slot++) ASSERT_EQ(g_net_lineup[slot], LINEUP_NETWORK) << slot;
    // A second client finds the server full.
    FakeServer other;
    other.client.sin_family = AF_INET;
    other.client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    other.client.sin_port = htons(static_cast<uint16_t>(racesrv_port(s.server)));
    other.send(packet(NET_CONNECT, {0, 0, CLIENT_PROTOCOL}));
    std::vector<Bytes> got = other.drain(5000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0][0], NET_SERVER_FULL);
}

TEST(RaceServer, ADemoThatCannotBeReadStopsTheStart)
{
    Served s;
    if (!s.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    std::string old = s.tmp.file("old.dvdemo");
    write_whole_file(old, demo_fixture::synth_demo(4, 2, 50));  // records shorter than the network's
    for (const std::string& demo : {s.tmp.file("missing.dvdemo"), old}) {
        s.cfg.demo = demo.c_str();
        EXPECT_EQ(racesrv_start(&s.cfg), nullptr) << demo;
    }
}

TEST(RaceServer, VersionMismatchDisconnects)
{
    Served s;
    s.cfg.version = 5;
    NEED_SERVER(s);
    EXPECT_TRUE(s.reach(CLIENT_DISCONNECTING));
    EXPECT_TRUE(msg_seen("Server version does not match client version"));
    EXPECT_TRUE(s.offline());  // the server answers the disconnect
    EXPECT_TRUE(msg_seen("Disconnected"));
}

TEST(RaceServer, UnknownTrackDisconnects)
{
    Served s;
    s.cfg.track = "nowhere";
    NEED_SERVER(s);
    EXPECT_TRUE(s.reach(CLIENT_DISCONNECTING));
    EXPECT_TRUE(msg_seen("Can't find track 'nowhere'"));
    EXPECT_TRUE(s.offline());
}

TEST(RaceServer, ModifiedTrackDisconnectsAfterTheStart)
{
    Served s;
    s.cfg.digest[0] ^= 0xff;
    NEED_SERVER(s);
    std::vector<int> seen;
    s.run_until([&] {
        if (g_socket != -1 && (seen.empty() || seen.back() != g_client_state)) seen.push_back(g_client_state);
        return g_socket != -1 && g_client_state == CLIENT_DISCONNECTING;
    });
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), CLIENT_DISCONNECTING);
    EXPECT_TRUE(msg_seen("Client track modified"));
    EXPECT_TRUE(s.offline());
}

TEST(RaceServer, ServerFullKeepsTrying)
{
    Served s;
    s.cfg.max_clients = 0;
    NEED_SERVER(s);
    s.run_until([] { return msg_count("Server is full") >= 2; }, 5);
    EXPECT_GE(msg_count("Server is full"), 2);
    EXPECT_EQ(g_client_state, CLIENT_CONTACTING);
    EXPECT_NE(g_socket, -1);
}

TEST(RaceServer, Password)
{
    struct Case {
        const char* server;
        const char* client;
        bool joins;
    };
    const Case cases[] = {{"open sesame", "open sesame", true}, {"open sesame", "open", false}, {"open sesame", nullptr, false}};
    for (const Case& c : cases) {
        Served s;
        s.cfg.password = c.server;
        NEED_SERVER(s);
        g_server_password = c.client;
        if (c.joins) {
            EXPECT_TRUE(s.reach(CLIENT_RACING)) << c.client;
        } else {
            EXPECT_TRUE(s.reach(CLIENT_DISCONNECTING)) << (c.client ? c.client : "none");
            EXPECT_TRUE(msg_seen("Wrong password"));
            EXPECT_GE(s.view().bad_passwords, 1);
        }
        g_server_password = nullptr;
    }
}

TEST(RaceServer, RestartGoesThroughTheJoiningStatesAgain)
{
    Served s;
    s.cfg.extra_count = 2;
    s.cfg.extra[0].info = "kx125\n55\nA";
    s.cfg.extra[1].info = "rm125\n56\nB";
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    int race = g_net_race_number;
    for (int round = 1; round <= 2; round++) {
        // By the server, then by the client's own request from the Multiplayer page.
        if (round == 1)
            racesrv_restart(s.server);
        else
            client_request_restart();
        std::vector<int> seen{CLIENT_RACING};
        s.run_until([&] {
            if (seen.back() != g_client_state) seen.push_back(g_client_state);
            return seen.size() > 1 && g_client_state == CLIENT_RACING;
        });
        EXPECT_EQ(seen, (std::vector<int>{CLIENT_RACING, CLIENT_RESTARTING, CLIENT_TRACK_KNOWN, CLIENT_RIDERS,
                                          CLIENT_STARTED, CLIENT_RACING}))
            << "round " << round;
        EXPECT_EQ(g_net_race_number, race + round);
        // Both riders' descriptions came again, one after the other (7 to 7).
        EXPECT_STREQ(g_net_bike[159], "kx125");
        EXPECT_STREQ(g_net_bike[158], "rm125");
        EXPECT_EQ(g_net_info_slot, 159);
    }
}

TEST(RaceServer, ARestartIsSentUntilAcknowledged)
{
    // A raw client that races, then leaves the restart unanswered for a while.
    Served s;
    NEED_SERVER(s);
    g_server_address = nullptr;
    FakeServer raw;
    raw.client.sin_family = AF_INET;
    raw.client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    raw.client.sin_port = htons(static_cast<uint16_t>(racesrv_port(s.server)));
    raw.send(packet(NET_CONNECT, {0, 0, CLIENT_PROTOCOL}));
    int slot = -1, conn = 0;
    for (const Bytes& b : raw.drain(2000))
        if (b[0] == NET_ACCEPT) slot = field32(b, 1), conn = field32(b, 5);
    ASSERT_GE(slot, 0);
    Bytes info = packet(NET_CLIENT_INFO, {slot, conn, 0});
    info.resize(41, 0);
    raw.send(info);
    auto until = Clock::now() + std::chrono::seconds(10);
    while (s.view().started == 0 && Clock::now() < until)
        for (const Bytes& b : raw.drain(20)) {
            if (b[0] == NET_TRACK) raw.send(packet(NET_TRACK_ACK, {slot, conn, field32(b, 1)}));
            if (b[0] == NET_START) raw.send(packet(NET_START_ACK, {slot, conn, field32(b, 1)}));
        }
    ASSERT_EQ(s.view().started, 1);
    racesrv_restart(s.server);
    int restarts = 0, race = 0;
    until = Clock::now() + std::chrono::seconds(10);
    while (restarts < 3 && Clock::now() < until)
        for (const Bytes& b : raw.drain(20))
            if (b[0] == NET_RESTART) restarts++, race = field32(b, 1);
    EXPECT_EQ(restarts, 3);
    // Acknowledged, the restart stops and the new race's track comes.
    raw.send(packet(NET_RESTART_ACK, {slot, conn, race}));
    bool track = false;
    int after = 0;
    until = Clock::now() + std::chrono::milliseconds(1500);
    while (Clock::now() < until)
        for (const Bytes& b : raw.drain(20)) {
            track = track || (b[0] == NET_TRACK && field32(b, 1) == race);
            after += b[0] == NET_RESTART;
        }
    EXPECT_TRUE(track);
    EXPECT_LE(after, 1);  // one may have been on its way
}

TEST(RaceServer, TextDisconnectsFromAnyState)
{
    for (int state : {CLIENT_DESCRIBING, CLIENT_RACING}) {
        Served s;
        // A server that never answers the rider's description keeps the client in 3 until
        // the text comes, however the threads are scheduled (an unknown track would send it
        // on to 15 by itself, and the text could find the connection gone).
        if (state == CLIENT_DESCRIBING) s.cfg.answer_info = 0;
        NEED_SERVER(s);
        ASSERT_TRUE(s.reach(state));
        racesrv_send_text(s.server, -1, "Server going down");
        EXPECT_TRUE(s.run_until([] { return msg_seen("Server going down"); }, 5));
        EXPECT_TRUE(s.offline());
    }
}

TEST(RaceServer, KickedClientGoesOffline)
{
    Served s;
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    racesrv_kick(s.server, g_net_slot);
    EXPECT_TRUE(s.offline(5));
    EXPECT_EQ(g_server_address, nullptr);
    EXPECT_EQ(g_net_slot, 160);
}

TEST(RaceServer, MultiplayerPageDisconnect)
{
    {
        Served s;
        NEED_SERVER(s);
        ASSERT_TRUE(s.reach(CLIENT_RACING));
        client_disconnect();
        EXPECT_EQ(g_client_state, CLIENT_DISCONNECTING);
        EXPECT_TRUE(s.offline(5));
        EXPECT_TRUE(s.run_until([&] { return s.view().clients == 0; }, 2));
        EXPECT_EQ(s.view().disconnects, 1);
    }
    {
        Served s;
        s.cfg.max_clients = 0;
        NEED_SERVER(s);
        ClientWorld::step();
        ASSERT_EQ(g_client_state, CLIENT_CONTACTING);
        client_disconnect();
        EXPECT_EQ(g_socket, -1);
    }
}

TEST(RaceServer, ADisconnectRepeatedAfterTheConnectionEndedIsAnsweredAgain)
{
    Served s;
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    // The client's answer was lost: it is still disconnecting when the server has let go.
    int slot = g_net_slot, conn = g_net_conn_id;
    racesrv_kick(s.server, slot);
    ASSERT_TRUE(s.run_until([&] { return s.view().clients == 0; }, 5));
    FakeServer raw;  // from another port, as a client whose connection is gone
    raw.client.sin_family = AF_INET;
    raw.client.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    raw.client.sin_port = htons(static_cast<uint16_t>(racesrv_port(s.server)));
    raw.send(packet(NET_DISCONNECT, {slot, conn}));
    std::vector<Bytes> got = raw.drain(5000);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0], Bytes{NET_DISCONNECTED});
}

TEST(RaceServer, NoticesChangeNothingAndALateOptionTakesHold)
{
    Served s;
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    racesrv_send_notice(s.server, -1, 42);
    racesrv_send_option(s.server, g_net_slot, "off_course_bias 6");
    EXPECT_TRUE(s.run_until([] { return g_off_course_bias == 6.0f; }, 5));
    EXPECT_EQ(g_client_state, CLIENT_RACING);
    EXPECT_NE(g_socket, -1);
}

TEST(RaceServer, ASpectatingServerLetsTheClientWatch)
{
    Served s;
    s.cfg.spectate = 1;
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    EXPECT_EQ(g_net_start_slot, CLIENT_NO_SLOT);
}

TEST(RaceServer, ChatOptionsAndGateTimesTravel)
{
    Served s;
    s.cfg.options[0] = "off_course_bias 4";
    s.cfg.options[1] = "no_arcade";
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    EXPECT_TRUE(s.run_until([] { return g_off_course_bias == 4.0f && g_net_no_arcade == 1; }, 5));
    racesrv_send_chat(s.server, -1, "Marshal: yellow flag at turn 2");
    EXPECT_TRUE(s.run_until([] { return msg_seen("Marshal: yellow flag at turn 2"); }, 5));
    EXPECT_EQ(msg_count("Marshal: yellow flag at turn 2"), 1);
    client_queue_reliable(NET_MSG_CHAT, "hello", 5);
    EXPECT_TRUE(s.run_until([&] { return s.view().chats == 1; }, 5));
    EXPECT_NE(std::string(s.view().last_chat).find(": hello"), std::string::npos);
    // The own gate count rising sends its time once.
    Bike* own = RaceRig::make_bike(g_net_slot, RIDER_LOCAL);
    race_set_gate_time(own, 0, 700);
    own->gate_progress = 1;
    EXPECT_TRUE(s.run_until([&] { return s.view().gate_times == 1; }, 5));
    s.run_until([] { return false; }, 1.5);
    EXPECT_EQ(s.view().gate_times, 1);
}

TEST(RaceServer, RiderStatesReachTheClientAndTheServer)
{
    Served s;
    s.cfg.extra_count = 2;
    s.cfg.extra[0].info = "kx125\n55\nA";
    s.cfg.extra[1].info = "rm125\n56\nB";
    for (int i = 0; i < 2; i++) {
        s.cfg.extra[i].has_state = 1;
        s.cfg.extra[i].state[0] = static_cast<uint8_t>(10 * (i + 1));
    }
    NEED_SERVER(s);
    ASSERT_TRUE(s.reach(CLIENT_RACING));
    RaceRig::make_bike(159, RIDER_RECORDED);
    RaceRig::make_bike(158, RIDER_RECORDED);
    RaceRig::make_bike(g_net_slot, RIDER_LOCAL);
    EXPECT_TRUE(s.run_until([] { return g_remote_tick[159] > 0 && g_remote_tick[158] > 0; }, 5));
    EXPECT_EQ(g_snapshots[159][g_snapshot_head[159]][0], 10);
    EXPECT_EQ(g_snapshots[158][g_snapshot_head[158]][0], 20);
    // The own state reaches the server, which echoes the own tick: the ping is measured.
    EXPECT_TRUE(s.run_until([] { return g_remote_ping[g_net_slot] != 0; }, 5));
}

TEST(RaceServer, RacesThroughDropsDuplicatesReorderingAndDelay)
{
    Served s;
    for (RacesrvFaults* f : {&s.cfg.to_client, &s.cfg.from_client}) {
        f->drop = 0.2;
        f->duplicate = 0.2;
        f->reorder = 0.3;
        f->delay = 0.01;
    }
    s.cfg.seed = 99;
    s.cfg.options[0] = "off_course_scale 3";
    NEED_SERVER(s);
    EXPECT_TRUE(s.reach(CLIENT_RACING, 60));
    // The reliable option arrives through the losses, once.
    EXPECT_TRUE(s.run_until([] { return g_off_course_scale == 3.0f; }, 20));
    racesrv_send_chat(s.server, -1, "through the noise");
    EXPECT_TRUE(s.run_until([] { return msg_seen("through the noise"); }, 20));
    s.run_until([] { return false; }, 2);
    EXPECT_EQ(msg_count("through the noise"), 1);
}

TEST(RaceServer, CorruptTruncatedAndMadeUpDatagramsAreSurvived)
{
    Served s;
    for (RacesrvFaults* f : {&s.cfg.to_client, &s.cfg.from_client}) {
        f->corrupt = 0.2;
        f->truncate = 0.2;
        f->inject = 0.2;
    }
    s.cfg.seed = 5;
    NEED_SERVER(s);
    // Whatever state it ends in, the client stays whole and keeps to its states.
    s.run_until([] { return false; }, 10);
    const int states[] = {0, 3, 5, 7, 9, 11, 14, 15};
    EXPECT_NE(std::find(std::begin(states), std::end(states), g_client_state), std::end(states));
    EXPECT_TRUE(g_net_slot >= 0 && g_net_slot <= 160);
}

TEST(RaceServer, StopsWhenIdle)
{
    Served s;
    s.cfg.idle_timeout = 0.3;
    NEED_SERVER(s);
    auto until = Clock::now() + std::chrono::seconds(5);
    while (!racesrv_finished(s.server) && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(racesrv_finished(s.server));
}

TEST(RaceServer, StatePacketsHoldAtMost21Entries)
{
    // A raw client: joins, acknowledges everything, and reads what the server sends.
    Served s;
    s.cfg.extra_count = RACESRV_MAX_EXTRA;
    for (int i = 0; i < RACESRV_MAX_EXTRA; i++) {
        s.cfg.extra[i].info = "kx125\n1\nX";
        s.cfg.extra[i].has_state = 1;
    }
    s.cfg.max_clients = 30;
    NEED_SERVER(s);
    g_server_address = nullptr;
    // Twenty-five more raw clients with states, so one tick has 32 riders to tell of.
    struct Raw {
        FakeServer sock;  // a loopback socket; here it plays the client
        int slot = -1, conn = 0;
    };
    std::vector<Raw> raws(25);
    sockaddr_in srv{};
    srv.sin_family = AF_INET;
    srv.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    srv.sin_port = htons(static_cast<uint16_t>(racesrv_port(s.server)));
    auto to_server = [&](Raw& r, const Bytes& b) {
        r.sock.client = srv;
        r.sock.send(b);
    };
    for (Raw& r : raws) {
        to_server(r, packet(NET_CONNECT, {0, 0, CLIENT_PROTOCOL}));
        for (const Bytes& b : r.sock.drain(1000))
            if (b[0] == NET_ACCEPT) r.slot = field32(b, 1), r.conn = field32(b, 5);
        ASSERT_GE(r.slot, 0);
        Bytes info = packet(NET_CLIENT_INFO, {r.slot, r.conn, 0});
        info.resize(41, 0);
        std::string text = "kx125\n2\nRaw";
        info.insert(info.end(), text.begin(), text.end());
        to_server(r, info);
    }
    int biggest = 0, packets = 0;
    auto until = Clock::now() + std::chrono::seconds(10);
    bool done = false;
    while (!done && Clock::now() < until) {
        done = true;
        for (Raw& r : raws) {
            for (const Bytes& b : r.sock.drain(2)) {
                int race = field32(b, 1);
                if (b[0] == NET_TRACK) to_server(r, packet(NET_TRACK_ACK, {r.slot, r.conn, race}));
                if (b[0] == NET_RIDER_INFO) to_server(r, packet(NET_BIKE_ACK, {r.slot, r.conn, race, field32(b, 5)}));
                if (b[0] == NET_START) to_server(r, packet(NET_START_ACK, {r.slot, r.conn, race}));
                if (b[0] == NET_STATE) {
                    int n = field32(b, 13);
                    EXPECT_EQ(b.size(), 17u + 47u * static_cast<size_t>(n));
                    EXPECT_LE(n, 21);
                    biggest = std::max(biggest, n);
                    packets++;
                }
                if (b[0] == NET_TIME || b[0] == NET_STATE) {
                    Bytes st = packet(NET_BIKE_STATE, {r.slot, r.conn, race, field32(b, 5), field32(b, 5)});
                    st.resize(60, 0x40);
                    to_server(r, st);
                }
            }
            done = done && packets > 200 && biggest == 21;
        }
    }
    EXPECT_EQ(biggest, 21);
}
