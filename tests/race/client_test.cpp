// The multiplayer client against a fake server: what each server datagram does in the
// states that take it, the reliable messages in and out, and the simulated lag and loss.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "client_fixture.h"
#include "bike/controls.h"
#include "race/results.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

namespace {

// Writes each byte as exactly two lowercase digits; the zero padding keeps byte boundaries fixed,
// so expected packets can be spelled as one literal per field. 1000 sent low byte first reads
// "e8030000".
std::string hex(const Bytes& b)
{
    std::string s;
    char h[4];
    for (uint8_t c : b) {
        std::snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

// A state entry: slot, ping, tick, record.
Bytes entry(int slot, int ping, int tick, const uint8_t* record)
{
    // Slot and ping are 16-bit, low byte first, ahead of the 32-bit tick. With the 39-byte record
    // an entry is 2 + 2 + 4 + 39 = 47 bytes.
    Bytes e{static_cast<uint8_t>(slot), static_cast<uint8_t>(slot >> 8), static_cast<uint8_t>(ping),
            static_cast<uint8_t>(ping >> 8)};
    put32(e, tick);
    e.insert(e.end(), record, record + SNAPSHOT_RECORD_BYTES);
    return e;
}

// The count is passed separately from the entries and never derived from them, so a test can
// announce more entries than the datagram carries.
Bytes state_packet(int race, int server_tick, int echo, int count, const std::vector<Bytes>& entries)
{
    Bytes b = packet(NET_STATE, {race, server_tick, echo, count});
    for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
    return b;
}

// A record whose frame sits at the given fractions of the field.
void record_at(uint8_t* r, double fx, double fz)
{
    // Zeroing first makes the bytes not set below the same on each call, so two records differ
    // only in the position asked for.
    std::memset(r, 0, SNAPSHOT_RECORD_BYTES);
    auto put24 = [&](int at, double f) {
        // A fraction of 0 to 1 becomes a 24-bit integer, cut down rather than rounded: 0.25 *
        // 16777215 gives 4194303. It is stored low byte first, and a fraction above 1 would not
        // fit the three bytes.
        uint32_t v = static_cast<uint32_t>(f * 16777215);
        for (int i = 0; i < 3; i++) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put24(0, fx);
    put24(3, 0.5);
    put24(6, fz);
    // Four 16-bit values fill bytes 9 to 16: the first at full scale, the other three at the
    // midpoint of the range.
    for (int k = 0; k < 4; k++) {
        uint32_t q = k == 0 ? 65535 : 32767;
        r[9 + 2 * k] = static_cast<uint8_t>(q);
        r[10 + 2 * k] = static_cast<uint8_t>(q >> 8);
    }
    r[18] = 1;
}

// The body of a gate-time message: race, count, then slot, crossing index and tick for each entry.
// It has no kind or sequence number, because reliable() wraps it. The count is free to disagree
// with the entries.
Bytes gate_times(int race, int count, std::initializer_list<std::array<int, 3>> entries)
{
    Bytes p;
    put32(p, race);
    put32(p, count);
    for (const auto& e : entries)
        for (int v : e) put32(p, v);
    return p;
}

// Takes the packet by value, so the caller's copy keeps its length and only the returned one loses
// its tail.
Bytes cut(Bytes b, size_t n)
{
    b.resize(n);
    return b;
}

}  // namespace

// An accept carries slot, connection id and protocol version. Slots 0 to 159 are valid and 160
// stands for "no slot yet", which is why a refused slot leaves 160. A wrong version is different:
// slot 3 is already stored when the client turns to disconnecting. The full packet is 1 + 3 * 4 =
// 13 bytes, so the twelve-byte one is dropped and the client goes on contacting.
TEST(Client, AcceptTakesSlotAndConnectionOrDisconnects)
{
    struct Case {
        const char* what;
        Bytes accept;
        int state;
        int slot;
        const char* message;
    };
    const Case cases[] = {
        {"version 6", packet(NET_ACCEPT, {3, 77, 6}), CLIENT_DESCRIBING, 3, nullptr},
        {"another version", packet(NET_ACCEPT, {3, 77, 5}), CLIENT_DISCONNECTING, 3,
         "Server version does not match client version"},
        {"a negative slot", packet(NET_ACCEPT, {-1, 77, 6}), CLIENT_DISCONNECTING, 160, "bad rider slot"},
        {"slot 160", packet(NET_ACCEPT, {160, 77, 6}), CLIENT_DISCONNECTING, 160, "bad rider slot"},
        {"twelve bytes", cut(packet(NET_ACCEPT, {3, 77, 6}), 12), CLIENT_CONTACTING, 160, nullptr},
    };
    for (const Case& c : cases) {
        // A new session for each case, since the accept changes the global state, slot and
        // connection id that the next case expects untouched.
        FakeSession s;
        s.step_and_take();
        s.give(c.accept);
        EXPECT_EQ(g_client_state, c.state) << c.what;
        EXPECT_EQ(g_net_slot, c.slot) << c.what;
        if (c.message) {
            EXPECT_TRUE(msg_seen(c.message)) << c.what;
        }
        if (c.state == CLIENT_DISCONNECTING) {
            // The disconnect goes out at the next step, then once a second.
            s.step_and_take();
            EXPECT_EQ(s.count_of(NET_DISCONNECT), 1) << c.what;
            // Half a second after the first disconnect nothing is repeated; the next 0.6 brings
            // the total to 1.1 s, past the one-second interval.
            s.step_and_take(0.5);
            EXPECT_EQ(s.count_of(NET_DISCONNECT), 1) << c.what;
            s.step_and_take(0.6);
            EXPECT_EQ(s.count_of(NET_DISCONNECT), 2) << c.what;
        }
    }
}

// The first accept moves the client on to describing, so the second finds it in a state that no
// longer takes the kind. Without that rule a repeated or late accept could change the slot and
// connection id in the middle of the handshake.
TEST(Client, AcceptOnlyWhileContacting)
{
    FakeSession s;
    s.step_and_take();
    s.give(packet(NET_ACCEPT, {3, 77, 6}));
    s.give(packet(NET_ACCEPT, {9, 88, 6}));
    EXPECT_EQ(g_net_slot, 3);
    EXPECT_EQ(g_net_conn_id, 77);
}

// A full server is not final: the client reports it and stays in the contacting state, so it gets
// in once a place is free. The two connects counted are the one from the first step and the retry
// a second later.
TEST(Client, ServerFullKeepsContactingEverySecond)
{
    FakeSession s;
    s.step_and_take();
    s.give(packet(NET_SERVER_FULL, {}));
    EXPECT_TRUE(msg_seen("Server is full"));
    EXPECT_EQ(g_client_state, CLIENT_CONTACTING);
    s.step_and_take(1.0);
    EXPECT_EQ(s.count_of(NET_CONNECT), 2);
}

// The name is matched against the listed tracks, so a path is refused even when it ends in a
// listed name. Race number, laps and limit are stored before the lookup result matters and hold
// their values in the failing cases too. Laps are clamped to 0..CLIENT_MAX_LAPS and the limit to
// 0..128 * 86400 ticks, one day at 128 ticks a second.
TEST(Client, TrackPacketNamesAListedTrackOrDisconnects)
{
    struct Case {
        const char* what;
        std::string name;
        int laps, limit;
        int state;
        int want_laps, want_limit;
    };
    // The name with a NUL inside needs the explicit length, 10 + 1 + 4 = 15, because a plain
    // literal would end at the NUL. The client reads the name up to that NUL and finds the listed
    // track.
    const Case cases[] = {
        {"listed", "rabbithill", 3, 0, CLIENT_TRACK_KNOWN, 3, 0},
        {"not listed", "nowhere", 3, 0, CLIENT_DISCONNECTING, 3, 0},
        {"a path out of the data", "../rabbithill", 3, 0, CLIENT_DISCONNECTING, 3, 0},
        {"an absolute path", "/tmp/rabbithill", 3, 0, CLIENT_DISCONNECTING, 3, 0},
        {"a listed name with more after a NUL", std::string("rabbithill\0../x", 15), 3, 0, CLIENT_TRACK_KNOWN, 3, 0},
        {"laps beyond any race", "rabbithill", 1 << 30, 0, CLIENT_TRACK_KNOWN, CLIENT_MAX_LAPS, 0},
        {"negative laps and limit", "rabbithill", -4, -100, CLIENT_TRACK_KNOWN, 0, 0},
        {"a limit past a day", "rabbithill", 3, 1 << 30, CLIENT_TRACK_KNOWN, 3, 128 * 86400},
    };
    for (const Case& c : cases) {
        FakeSession s;
        s.step_and_take();
        s.give(packet(NET_ACCEPT, {3, 77, 6}));
        Bytes t = packet(NET_TRACK, {4, c.limit, c.laps, 640});
        // Twenty filler bytes stand where the track digest goes. They match no real track, yet the
        // listed name is still accepted: the digest is compared when the start arrives, not here.
        t.insert(t.end(), 20, 0x11);
        t.insert(t.end(), c.name.begin(), c.name.end());
        s.give(t);
        EXPECT_EQ(g_client_state, c.state) << c.what;
        EXPECT_EQ(g_net_race_number, 4) << c.what;
        EXPECT_EQ(g_net_laps, c.want_laps) << c.what;
        EXPECT_EQ(g_net_time_limit, c.want_limit) << c.what;
        if (c.state == CLIENT_TRACK_KNOWN) {
            EXPECT_STREQ(g_net_track_name, "rabbithill") << c.what;
        } else {
            EXPECT_TRUE(msg_seen("Can't find track")) << c.what;
        }
    }
}

// Slot 9 gets a stored snapshot and a tick before the handshake, so the checks prove that the
// track packet clears them. A remote tick left over from an earlier race would make the new race's
// lower ticks look old, and its entries would be ignored.
TEST(Client, TrackPacketResetsTheRace)
{
    FakeSession s;
    snapshot_store(9, std::vector<uint8_t>(SNAPSHOT_RECORD_BYTES, 1).data(), 50);
    g_remote_tick[9] = 50;
    s.to_track_known();
    EXPECT_EQ(g_net_info_slot, 160);
    EXPECT_EQ(g_net_start_slot, 160);
    EXPECT_EQ(g_remote_tick[9], 0);
    // -1 marks a ring place that holds no snapshot; 0 would not do, being a possible tick.
    for (int i = 0; i < SNAPSHOT_RING; i++) EXPECT_EQ(g_snapshot_ticks[9][i], -1);
    EXPECT_EQ(g_snapshot_head[9], 0);
    // Short of its digest the packet is dropped.
    FakeSession t;
    t.step_and_take();
    t.give(packet(NET_ACCEPT, {3, 77, 6}));
    // The fixed part is 1 + 4 * 4 + 20 = 37 bytes and this packet has 17 + 15 = 32, so the client
    // stays in the describing state.
    t.give(packet(NET_TRACK, {1, 0, 3, 640}, std::string(15, 'x')));
    EXPECT_EQ(g_client_state, CLIENT_DESCRIBING);
}

// Rider infos are taken in rising slot order, with g_net_info_slot holding the newest one. After
// the track packet it is 160, meaning none yet, so slot 5 is accepted although it is the lower
// number. From then on a slot must be above the stored one, which makes repeats and late arrivals
// harmless: after 5, both 4 and 5 are ignored and 12 is taken.
TEST(Client, RiderInfoInSlotOrder)
{
    struct Step {
        int race, slot;
        const char* text;
        int info_slot;  // after it
    };
    const Step steps[] = {
        {1, 5, "kx125\n12\nBo", 5},
        {1, 4, "rm125\n13\nLate", 5},       // below the newest: ignored
        {1, 5, "rm125\n14\nAgain", 5},      // not above: ignored
        {2, 9, "rm125\n15\nOther race", 5}, // another race
        {1, -1, "rm125\n16\nBad", 5},       // outside 0..159
        {1, 160, "rm125\n16\nBad", 5},
        {1, 12, "cr125\n21\nCy", 12},
    };
    FakeSession s;
    s.to_track_known();
    for (const Step& st : steps) s.give(packet(NET_RIDER_INFO, {st.race, st.slot}, st.text));
    EXPECT_EQ(g_client_state, CLIENT_RIDERS);
    EXPECT_EQ(g_net_info_slot, 12);
    EXPECT_STREQ(g_net_bike[5], "kx125");
    EXPECT_STREQ(g_net_name[5], "Bo");
    EXPECT_STREQ(g_net_number[5], "12");
    // The ignored infos must leave no trace in the tables, neither a bike name nor a lineup entry;
    // a null bike and lineup 0 are the untouched values.
    EXPECT_EQ(g_net_bike[4], nullptr);
    EXPECT_EQ(g_net_bike[9], nullptr);
    EXPECT_STREQ(g_net_bike[12], "cr125");
    EXPECT_EQ(g_net_lineup[5], LINEUP_NETWORK);
    EXPECT_EQ(g_net_lineup[4], 0);
    EXPECT_EQ(g_net_lineup[12], LINEUP_NETWORK);
}

// The first line is bike|riding gear|bike graphics|wheels|helmet, the second the number, the third
// the name. A picture is kept only when it is a variant the data holds for that part and, for bike
// graphics, for that bike; otherwise the field stays null and the rest of the description is still
// used.
TEST(Client, RiderInfoFields)
{
    ClientWorld w;
    struct Case {
        const char* what;
        const char* text;
        const char* bike;
        const char* gear;
        const char* bike_graphics;
        const char* wheel;
        const char* helmet;
        // An empty string when the text has no number, never null, because the number is a fixed
        // array of three characters and a NUL. The name is a pointer, so a missing name line gives
        // null, while an empty one gives "".
        const char* number;
        const char* name;
    };
    const Case cases[] = {
        {"long form", "crf450(2011)|@rider_body-red.png|@crf450-retro.png|@wheels-gold.png|@rider_head-black.png\n77\nAda",
         "crf450(2011)", "@rider_body-red.png", "@crf450-retro.png", "@wheels-gold.png", "@rider_head-black.png", "77",
         "Ada"},
        {"a four-digit number keeps three", "kx125\n1234\nBo Long Name", "kx125", nullptr, nullptr, nullptr, nullptr,
         "123", "Bo Long Name"},
        {"the number ends at its line break", "kx125\n7\n", "kx125", nullptr, nullptr, nullptr, nullptr, "7", ""},
        {"no number line", "kx125", "kx125", nullptr, nullptr, nullptr, nullptr, "", nullptr},
        {"the name ends at a further line break", "kx125\n8\nCy\nmore", "kx125", nullptr, nullptr, nullptr, nullptr,
         "8", "Cy"},
        {"a sixth field is cut off", "kx125||||@rider_head-black.png|x\n1\nD", "kx125", nullptr, nullptr, nullptr,
         "@rider_head-black.png", "1", "D"},
        {"another bike's graphics are no variant of this one", "kx450f(2011)||@crf450-retro.png||\n1\nE",
         "kx450f(2011)", nullptr, nullptr, nullptr, nullptr, "1", "E"},
        {"a 50 uses its 125's graphics", "rs50cr||@cr125-retro.png||\n1\nF", "rs50cr", nullptr, "@cr125-retro.png",
         nullptr, nullptr, "1", "F"},
        {"paths out of the data are refused",
         "kx125|@../../etc/rider_body-x.png|/etc/passwd|@rider_body-red.png/../x.png|@rider_head-black_norm.png\n1\nG",
         "kx125", nullptr, nullptr, nullptr, nullptr, "1", "G"},
        {"a variant the data does not hold", "kx125|@rider_body-nosuch.png|||\n1\nH", "kx125", nullptr, nullptr,
         nullptr, nullptr, "1", "H"},
        {"the default picture is no variant", "kx125|@rider_body.png|||\n1\nI", "kx125", nullptr, nullptr, nullptr,
         nullptr, "1", "I"},
    };
    for (const Case& c : cases) {
        // The parser takes a writable buffer, so each case hands it a copy and not the literal.
        std::string text = c.text;
        client_parse_rider_info(20, text.data());
        // Two nulls count as equal and a null never equals a string, so a refused picture is told
        // apart from an empty one.
        auto same = [](const char* a, const char* b) { return (!a && !b) || (a && b && !std::strcmp(a, b)); };
        EXPECT_STREQ(g_net_bike[20], c.bike) << c.what;
        EXPECT_TRUE(same(g_net_riding_gear[20], c.gear)) << c.what << ": " << (g_net_riding_gear[20] ?: "null");
        EXPECT_TRUE(same(g_net_bike_graphics[20], c.bike_graphics)) << c.what;
        EXPECT_TRUE(same(g_net_wheel_graphics[20], c.wheel)) << c.what;
        EXPECT_TRUE(same(g_net_helmet[20], c.helmet)) << c.what;
        EXPECT_STREQ(g_net_number[20], c.number) << c.what;
        EXPECT_TRUE(same(g_net_name[20], c.name)) << c.what;
        // The world is shared by the cases, and a description without bars leaves earlier skins in
        // place. Without this clearing, the gear of one case would show up in the next.
        for (int s = 0; s < RACE_SLOTS; s++) {
            g_net_bike[s] = g_net_riding_gear[s] = g_net_bike_graphics[s] = nullptr;
            g_net_wheel_graphics[s] = g_net_helmet[s] = g_net_name[s] = nullptr;
            std::memset(g_net_number[s], 0, 4);
        }
    }
}

// A first line without bars names a bike and says nothing about skins, so the gear from the
// earlier description stays while bike and name are replaced.
TEST(Client, RiderInfoWithoutBarsLeavesTheSkinsAndSlotsOutsideAreIgnored)
{
    ClientWorld w;
    std::string first = "crf450(2011)|@rider_body-red.png|||\n1\nA";
    client_parse_rider_info(2, first.data());
    std::string second = "kx125\n2\nB";
    client_parse_rider_info(2, second.data());
    EXPECT_STREQ(g_net_bike[2], "kx125");
    EXPECT_STREQ(g_net_riding_gear[2], "@rider_body-red.png");
    EXPECT_STREQ(g_net_name[2], "B");
    for (int slot : {-1, 160, 1 << 30}) {
        std::string t = "kx125\n3\nC";
        client_parse_rider_info(slot, t.data());  // no write outside the tables
    }
}

// A start position of 0 to 159 is a gate to race from and 160 means watching. Anything else drops
// the packet: the client stays in the riders state with the start slot at its reset value of 160.
// The digest from the track packet is compared with the local track at this point. On a mismatch
// the start has already been stored, so slot and lineup are set although the client then
// disconnects.
TEST(Client, StartChecksItsPositionAndTheTrack)
{
    struct Case {
        const char* what;
        int position;
        bool same_digest;
        int state;
        int start_slot;
    };
    const Case cases[] = {
        {"racing from gate 0", 0, true, CLIENT_STARTED, 0},
        {"watching", 160, true, CLIENT_STARTED, 160},
        {"a position past 160", 161, true, CLIENT_RIDERS, 160},
        {"a negative position", -3, true, CLIENT_RIDERS, 160},
        {"a modified track", 2, false, CLIENT_DISCONNECTING, 2},
    };
    for (const Case& c : cases) {
        RaceRig r;
        if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
        TrackDigest other;
        std::memcpy(other, r.digest, sizeof other);
        // One flipped bit is enough to make the digest differ while its length and the rest of the
        // packet stay the same.
        other[0] ^= 1;
        r.step_and_take();
        r.give(packet(NET_ACCEPT, {3, 77, 6}));
        r.give(r.track_packet(1, 3, 0, "rabbithill", c.same_digest ? r.digest : other));
        r.give(packet(NET_RIDER_INFO, {1, 5}, "kx125\n12\nBo"));
        r.give(packet(NET_START, {1, c.position}, "crf450(2011)\n7\nMe"));
        EXPECT_EQ(g_client_state, c.state) << c.what;
        EXPECT_EQ(g_net_start_slot, c.start_slot) << c.what;
        if (c.state != CLIENT_RIDERS) {  // taken
            EXPECT_EQ(g_net_lineup[3], LINEUP_LOCAL) << c.what;
            EXPECT_STREQ(g_net_number[3], "7") << c.what;
        }
        if (!c.same_digest) {
            EXPECT_TRUE(msg_seen("Client track modified - does not match server's track (rabbithill)")) << c.what;
        }
    }
}

// Pins the exact layout of what the client sends. Each packet opens with its kind byte, then the
// slot (3) and the connection id (77, hex 4d), with all integers 32-bit and low byte first. The
// steps build on each other: the sequence numbers and the race number in later packets depend on
// what came before.
TEST(Client, RacePacketsByteForByte)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    // The last argument keeps the helper from sending the first time packet, so the client is
    // still in the started state, where it sends start acknowledgements.
    r.to_started(3, 1, 0, {5}, false);
    r.step_and_take(1.0);
    EXPECT_EQ(hex(r.last_of(NET_START_ACK)), "09" "03000000" "4d000000" "01000000");
    Bike* own = RaceRig::make_bike(3, RIDER_LOCAL);
    r.give(packet(NET_TIME, {1, 1000, 0}));
    EXPECT_EQ(g_client_state, CLIENT_RACING);
    EXPECT_EQ(g_tick, 1000);
    // The bike state goes out on every 4th tick with the newest server tick and the own tick.
    r.step_and_take();
    Bytes st = r.last_of(NET_BIKE_STATE);
    // 1 kind byte, five 32-bit fields and the 39-byte record: 1 + 20 + 39 = 60.
    ASSERT_EQ(st.size(), 60u);
    uint8_t rec[SNAPSHOT_RECORD_BYTES];
    bikestate_encode(own, rec);
    EXPECT_EQ(hex(st), "0b" "03000000" "4d000000" "01000000" "e8030000" "e8030000" + hex(Bytes(rec, rec + 39)));
    for (int i = 1; i <= 3; i++) {
        // The step does not move g_tick, so the test sets it. 1000 is a multiple of 4 and sent a
        // state; 1001 to 1003 are not.
        g_tick = 1000 + i;
        r.sent.clear();
        r.step_and_take();
        EXPECT_TRUE(r.last_of(NET_BIKE_STATE).empty()) << "tick " << g_tick;
    }

    // A gate passed: one reliable gate-time message with the crossing's index and tick.
    race_set_gate_time(own, 0, 1100);
    own->gate_progress = 1;
    r.sent.clear();
    r.step_and_take();
    r.step_and_take();
    // After the sequence number 0 comes the inner kind, hex 15, then race 1, crossing 0 and tick
    // 1100, which is hex 44c.
    EXPECT_EQ(hex(r.last_of(NET_RELIABLE)), "11" "03000000" "4d000000" "00000000" "15" "01000000" "00000000" "4c040000");
    // Acknowledging sequence 0 takes it off the queue. Otherwise it would be resent, and the
    // description below, sequence 1, would have to wait behind it.
    r.give(packet(NET_ACK, {0}));

    // A changed description goes out reliably, but not while the chooser is open.
    widget_text_set_text(&g_cfg_number, "5");
    widget_text_set_text(&g_cfg_name, "Zed");
    g_cfg_bike.index = 1;
    g_rider_info_dirty = 1;
    // A page of 2 stands for the open chooser and -1 for none. The dirty flag outlasts the wait,
    // so the description goes out after closing without a second change.
    g_menu_page = 2;
    r.sent.clear();
    r.step_and_take();
    EXPECT_TRUE(r.last_of(NET_RELIABLE).empty());
    g_menu_page = -1;
    r.step_and_take();
    r.step_and_take();
    EXPECT_EQ(hex(r.last_of(NET_RELIABLE)),
              "11" "03000000" "4d000000" "01000000" "03" + hex(text_bytes("crf450(2011)||||\n5\nZed")));
    EXPECT_EQ(g_rider_info_dirty, 0);

    // The request names the race now running, 1. The acknowledgement further down names the one
    // being restarted into, 2, which shows that the client takes over the new number on receiving
    // the restart.
    client_request_restart();
    EXPECT_TRUE(msg_seen("Requesting restart"));
    r.step_and_take();
    EXPECT_EQ(hex(r.last_of(NET_RESTART_REQUEST)), "0d" "03000000" "4d000000" "01000000");

    r.give(packet(NET_RESTART, {2}));
    EXPECT_EQ(g_client_state, CLIENT_RESTARTING);
    r.step_and_take(1.0);
    EXPECT_EQ(hex(r.last_of(NET_RESTART_ACK)), "0e" "03000000" "4d000000" "02000000");
    EXPECT_TRUE(msg_seen("Sending restart"));
}

// A time packet holds race, server tick and an echo of the client's own tick. The first one in the
// started state sets both clocks; afterwards the own clock runs by itself and packets can only
// raise the server tick. The echo gives the round trip in ticks, here 5003 - 4990 = 13.
TEST(Client, TimePacketsSetTheClock)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {5}, false);
    g_tick = 0;
    r.give(packet(NET_TIME, {1, 5000, 0}));
    EXPECT_EQ(g_tick, 5000);
    EXPECT_EQ(g_server_tick, 5000);
    g_tick = 5003;
    r.give(packet(NET_TIME, {1, 5100, 4990}));
    EXPECT_EQ(g_tick, 5003);  // later packets leave the own clock
    EXPECT_EQ(g_server_tick, 5100);
    EXPECT_EQ(g_remote_ping[3], 5003 - 4990);
    r.give(packet(NET_TIME, {1, 4000, 0}));  // an older tick never moves it back
    // Not an exact match, because each give also runs a step, and a step counts the server tick
    // on.
    EXPECT_GE(g_server_tick, 5100);
    r.give(packet(NET_TIME, {1, -50, 0}));
    EXPECT_GE(g_server_tick, 5100);
    int before = g_server_tick;
    r.give(packet(NET_TIME, {2, 9000, 0}));  // another race
    EXPECT_EQ(g_server_tick, before + 1);    // only the step's own count
    // The server tick runs on by one per step.
    r.step_and_take();
    EXPECT_EQ(g_server_tick, before + 2);
}

// The limit comes in ticks, 128 to the second, and is shown in whole minutes after adding a half:
// 76800 ticks are 600 s, 10 + 0.5 is cut to 10. A part that is zero is left out together with the
// plus sign.
TEST(Client, RaceFormatLine)
{
    struct Case {
        int laps, limit;
        const char* line;
    };
    const Case cases[] = {
        {3, 150 * 128, "3 minutes + 3 laps"},  // 150 s / 60 + 0.5 = 3
        {3, 0, "3 laps"},
        {0, 10 * 60 * 128, "10 minutes"},
    };
    for (const Case& c : cases) {
        RaceRig r;
        if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
        r.to_started(3, 1, 0, {}, true, c.laps, c.limit);
        EXPECT_EQ(g_client_state, CLIENT_RACING);
        EXPECT_EQ(msg_count(c.line), 1) << c.line;
    }
}

// A state packet has race, server tick, echo and count before its entries. An entry is used only
// if its slot belongs to another rider who has a bike here and its tick is newer than the last one
// taken for that slot; otherwise tick, ping and position all stay. The later packets reuse slot 5
// with rising ticks, so their order matters.
TEST(Client, StateEntries)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {5, 6});
    Bike* five = RaceRig::make_bike(5, RIDER_RECORDED);
    RaceRig::make_bike(3, RIDER_LOCAL);
    uint8_t a[SNAPSHOT_RECORD_BYTES], b[SNAPSHOT_RECORD_BYTES];
    record_at(a, 0.25, 0.5);
    record_at(b, 0.75, 0.125);
    g_tick = 1200;
    r.give(state_packet(1, 1210, 1190, 3, {entry(5, 9, 1204, a), entry(6, 4, 1204, a), entry(3, 2, 1204, a)}));
    // Slot 5 is a remote rider with a bike: applied at once (racing) and kept.
    float f = g_terrain->field_size;
    const dReal* p = dBodyGetPosition(five->body[BODY_FRAME]);
    // The record stores fractions of the field in 24 bits, so scaling back by field_size leaves a
    // small rounding error, which the tolerance allows.
    EXPECT_NEAR(p[0], 0.25 * f, 0.01);
    EXPECT_NEAR(p[2], 0.5 * f, 0.01);
    EXPECT_EQ(g_remote_tick[5], 1204);
    EXPECT_EQ(g_remote_ping[5], 9);
    EXPECT_EQ(g_snapshot_ticks[5][g_snapshot_head[5]], 1204);
    // Slot 6 has no bike, slot 3 is the own rider: nothing of theirs changes.
    EXPECT_EQ(g_remote_tick[6], 0);
    EXPECT_EQ(g_remote_tick[3], 0);
    EXPECT_EQ(g_remote_ping[3], 1200 - 1190);  // the echo, taken after each entry
    // An entry no newer than the slot's tick changes nothing.
    r.give(state_packet(1, 1212, 0, 1, {entry(5, 1, 1204, b)}));
    EXPECT_NEAR(dBodyGetPosition(five->body[BODY_FRAME])[0], 0.25 * f, 0.01);
    EXPECT_EQ(g_remote_ping[5], 9);
    // Count 2 with room for one entry: the first is taken, the rest dropped with a warning.
    Bytes cut = state_packet(1, 1216, 0, 2, {entry(5, 3, 1208, b)});
    // Thirteen bytes are too few for a second 47-byte entry. The whole entries before it must
    // still count, since a newer tick for slot 5 is in them.
    cut.insert(cut.end(), 13, 0);
    r.give(cut);
    EXPECT_EQ(g_remote_tick[5], 1208);
    EXPECT_TRUE(msg_seen("State packet too small"));
    // A count far past the datagram is bounded by it.
    r.give(state_packet(1, 1220, 0, 1 << 30, {entry(5, 3, 1212, a)}));
    EXPECT_EQ(g_remote_tick[5], 1212);
}

// Start slot 160 makes the client a watcher. It records states in the ring without moving the
// bike, so the frame keeps the position set by hand, and the stored record must equal the received
// bytes exactly.
TEST(Client, WatchingKeepsStatesWithoutApplyingThem)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 160, {5});
    Bike* five = RaceRig::make_bike(5, RIDER_RECORDED);
    dBodySetPosition(five->body[BODY_FRAME], 1, 2, 3);
    uint8_t a[SNAPSHOT_RECORD_BYTES];
    record_at(a, 0.25, 0.5);
    r.give(state_packet(1, 1210, 0, 1, {entry(5, 9, 1204, a)}));
    EXPECT_DOUBLE_EQ(dBodyGetPosition(five->body[BODY_FRAME])[0], 1.0);
    EXPECT_EQ(g_remote_tick[5], 1204);
    EXPECT_EQ(0, std::memcmp(g_snapshots[5][g_snapshot_head[5]], a, SNAPSHOT_RECORD_BYTES));
    // And a watcher sends no bike state, with or without a bike of its own.
    RaceRig::make_bike(3, RIDER_LOCAL);
    r.sent.clear();
    // Eight ticks in a row include 2000 and 2004, the multiples of 4 on which a racing client
    // would send.
    for (int i = 0; i < 8; i++) {
        g_tick = 2000 + i;
        r.step_and_take();
    }
    EXPECT_EQ(r.count_of(NET_BIKE_STATE), 0);
}

// The own rider's state goes into the same ring as the others', under the current own tick. The
// step can run more than once on one tick, and a second entry would push an older tick out of the
// ring early.
TEST(Client, OwnHistoryOneEntryPerTick)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {});
    RaceRig::make_bike(3, RIDER_LOCAL);
    g_tick = 3000;
    r.step_and_take();
    r.step_and_take();  // the same tick again: no second entry
    g_tick = 3001;
    r.step_and_take();
    EXPECT_EQ(g_snapshot_ticks[3][g_snapshot_head[3]], 3001);
    // Adding 127 modulo 128 steps one place back without going negative when the head is 0. Two
    // places back is still -1, which shows that the repeated step stored nothing.
    EXPECT_EQ(g_snapshot_ticks[3][(g_snapshot_head[3] + 127) % 128], 3000);
    EXPECT_EQ(g_snapshot_ticks[3][(g_snapshot_head[3] + 126) % 128], -1);
}

// Restarts may arrive late or twice, so one naming the current race or an earlier one is ignored.
// Numbers may be skipped: race 4 goes straight to 6. The track packet that follows must carry the
// number just taken, so 5 is refused and 6 accepted.
TEST(Client, RestartNeedsAHigherRace)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 4, 0, {});
    r.give(packet(NET_RESTART, {4}));
    r.give(packet(NET_RESTART, {3}));
    EXPECT_EQ(g_client_state, CLIENT_RACING);
    r.give(packet(NET_RESTART, {6}));
    EXPECT_EQ(g_client_state, CLIENT_RESTARTING);
    EXPECT_EQ(g_net_race_number, 6);
    // The new race's track brings it back to state 5; the old race's is ignored.
    r.give(r.track_packet(5));
    EXPECT_EQ(g_client_state, CLIENT_RESTARTING);
    r.give(r.track_packet(6));
    EXPECT_EQ(g_client_state, CLIENT_TRACK_KNOWN);
}

// A restart may change the track, so the name is looked up again just as in the first handshake,
// and an unlisted one ends the connection here too.
TEST(Client, RestartOntoATrackTheGameLacksDisconnects)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {});
    r.give(packet(NET_RESTART, {2}));
    r.give(r.track_packet(2, 3, 0, "elsewhere"));
    EXPECT_EQ(g_client_state, CLIENT_DISCONNECTING);
    EXPECT_TRUE(msg_seen("Can't find track 'elsewhere'"));
}

TEST(Client, KindsAServerDoesNotSendChangeNothing)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {5});
    int tick = g_net_latest_tick;
    r.sent.clear();
    // The payload starts with the current race and holds large ticks, so a kind wrongly read as a
    // time or state packet would move g_net_latest_tick. The list includes 9 and 13, which the
    // client itself sends.
    for (int kind : {0, 3, 5, 7, 9, 12, 13, 19, 200, 255}) r.give(packet(kind, {1, 99999, 99999, 0}));
    EXPECT_EQ(g_client_state, CLIENT_RACING);
    EXPECT_EQ(g_net_latest_tick, tick);
    EXPECT_EQ(r.count_of(NET_ACK), 0);
    // A reliable message of an inner kind the client does not know is acknowledged and
    // counted, and does nothing else.
    r.give(reliable(0, 99, text_bytes("whatever")));
    EXPECT_EQ(r.count_of(NET_ACK), 1);
    EXPECT_EQ(g_net_in_seq, 1);
    EXPECT_EQ(g_client_state, CLIENT_RACING);
}

// A text from the server is shown and then starts an orderly disconnect. The server's disconnected
// packet ends the session at once: socket, address, slot, race number and queued messages all
// return to their offline values, so nothing carries over to the next server.
TEST(Client, TextAndDisconnected)
{
    {
        FakeSession s;
        s.to_track_known();
        s.give(packet(NET_TEXT, {}, "Kicked: too fast"));
        EXPECT_TRUE(msg_seen("Kicked: too fast"));
        EXPECT_EQ(g_client_state, CLIENT_DISCONNECTING);
        s.step_and_take();
        EXPECT_EQ(s.count_of(NET_DISCONNECT), 1);
        s.give(packet(NET_DISCONNECTED, {}));
    }
    EXPECT_TRUE(msg_seen("Disconnected"));
    FakeSession s;
    s.to_track_known();
    client_queue_reliable(NET_MSG_CHAT, "x", 1);
    g_rider_info_dirty = 1;
    // Differs from the default 10, so the check below proves that a server's option does not
    // outlive the connection.
    g_off_course_bias = 3;
    s.give(packet(NET_DISCONNECTED, {}));
    EXPECT_EQ(g_socket, -1);
    EXPECT_EQ(g_server_address, nullptr);
    EXPECT_EQ(g_client_state, CLIENT_CONTACTING);
    EXPECT_EQ(g_net_slot, 160);
    EXPECT_EQ(g_net_race_number, 0);
    EXPECT_EQ(g_net_out_queue, nullptr);
    EXPECT_EQ(g_rider_info_dirty, 0);
    EXPECT_EQ(g_off_course_bias, 10.0f);
    EXPECT_EQ(g_off_course_scale, 1.5f);
    // Offline, the step does nothing.
    ClientWorld::step();
    EXPECT_EQ(g_socket, -1);
}

// The accept is valid in itself and comes from a second socket, so the sender's address is the
// only reason to drop it.
TEST(Client, DatagramsFromAnotherAddressAreDropped)
{
    FakeSession s;
    s.step_and_take();
    FakeServer stranger;
    stranger.client = s.server.client;
    stranger.send(packet(NET_ACCEPT, {3, 77, 6}));
    // Makes sure the datagram has arrived before the step. Without the wait the test could pass
    // simply because nothing had been received yet.
    wait_client_readable();
    s.step_and_take();
    EXPECT_EQ(g_client_state, CLIENT_CONTACTING);
}

TEST(Client, BadAddressAndTheCallersDisconnect)
{
    {
        ClientWorld w;
        // The .invalid top-level domain is reserved and never resolves, so the failure does not
        // depend on the network.
        g_server_address = "no-such-host.invalid";
        ClientWorld::step();
        EXPECT_TRUE(msg_seen("Can't resolve address"));
        EXPECT_EQ(g_server_address, nullptr);
        EXPECT_EQ(g_socket, -1);
    }
    {
        FakeSession s;
        s.step_and_take();
        // No slot has been accepted yet, so there is no connection to end with the server and the
        // socket closes immediately.
        client_disconnect();  // still contacting: at once
        EXPECT_EQ(g_socket, -1);
        EXPECT_TRUE(msg_seen("Disconnected"));
    }
    {
        FakeSession s;
        s.to_track_known();
        client_disconnect();  // after the handshake began: orderly
        EXPECT_EQ(g_client_state, CLIENT_DISCONNECTING);
        // Unlike client_disconnect, leaving does not wait for an answer: the last datagram the
        // server sees is the disconnect, and the socket is closed when the call returns.
        client_leave();  // leaving the race: one disconnect and offline
        EXPECT_EQ(s.server.drain(20).back()[0], NET_DISCONNECT);
        EXPECT_EQ(g_socket, -1);
    }
}

// With 0 to 4 handled, 5 is expected next. A later message inside the window is parked and
// acknowledged, then handled once the gap closes: 5, 7, 6 acknowledges 7 before 6 but shows 6
// first. One already handled or parked is acknowledged again, since the earlier acknowledgement
// may have been lost, and is not shown twice. Beyond the window nothing is acknowledged, which
// leaves it to the sender to send again.
TEST(Client, ReliableMessagesInOrder)
{
    struct Case {
        const char* what;
        std::vector<int> arrive;  // sequence numbers, after 0..4 were handled
        std::vector<int> handled;
        std::vector<int> acked;
    };
    // With 5 expected, parking reaches up to 5 + CLIENT_PARK_WINDOW. The edge case is exactly that
    // number, and the refused one lies two past it.
    const Case cases[] = {
        {"5, 7, 6", {5, 7, 6}, {5, 6, 7}, {5, 7, 6}},
        {"7 twice while 6 is missing, then 5 and 6", {7, 7, 5, 6}, {5, 6, 7}, {7, 7, 5, 6}},
        {"a duplicate of a handled one", {5, 3}, {5}, {5, 3}},
        {"beyond the parking window: neither parked nor acknowledged", {5 + CLIENT_PARK_WINDOW + 2, 5}, {5}, {5}},
        {"at the window's edge", {6 + CLIENT_PARK_WINDOW - 1, 5}, {5}, {6 + CLIENT_PARK_WINDOW - 1, 5}},
    };
    for (const Case& c : cases) {
        FakeSession s;
        s.to_track_known();
        for (int i = 0; i < 5; i++) s.give(reliable(i, NET_MSG_CHAT, text_bytes("m" + std::to_string(i))));
        s.sent.clear();
        int first = g_msglog_head;
        for (int seq : c.arrive) s.give(reliable(seq, NET_MSG_CHAT, text_bytes("m" + std::to_string(seq))));
        // Handled lines show once each, in order.
        std::vector<int> shown;
        // The log is a ring, so the walk wraps from the line after the setup messages up to the
        // head. Lines such as "m7" turn back into their sequence number, and the client's own
        // messages are skipped by the first letter.
        for (int i = first; i != g_msglog_head; i = (i + 1) % MSGLOG_LINES)
            if (g_msglog_lines[i][0] == 'm') shown.push_back(std::atoi(g_msglog_lines[i] + 1));
        EXPECT_EQ(shown, c.handled) << c.what;
        std::vector<int> acks;
        // In an acknowledgement the sequence number sits at offset 9, after the kind byte, slot
        // and connection id.
        for (const Bytes& b : s.sent)
            if (b[0] == NET_ACK) acks.push_back(field32(b, 9));
        EXPECT_EQ(acks, c.acked) << c.what;
    }
}

// One message is in flight at a time and is repeated after about half a second: nothing at 0.25, a
// second copy at 0.55. The next message waits for the acknowledgement of the one before it, which
// keeps the order without any sorting at the other end.
TEST(Client, OutgoingReliableResendsUntilAcknowledged)
{
    FakeSession s;
    s.to_track_known();
    s.sent.clear();
    client_queue_reliable(NET_MSG_CHAT, "one", 3);
    client_queue_reliable(NET_MSG_CHAT, "two", 3);
    s.step_and_take();
    EXPECT_EQ(s.count_of(NET_RELIABLE), 1);  // only the first is in flight
    s.step_and_take(0.25);
    EXPECT_EQ(s.count_of(NET_RELIABLE), 1);
    s.step_and_take(0.3);
    EXPECT_EQ(s.count_of(NET_RELIABLE), 2);
    EXPECT_EQ(field32(s.last_of(NET_RELIABLE), 9), 0);
    // Sequence 1 is queued but not yet sent. Were this acknowledgement to remove the head of the
    // queue, "one" would be lost without having been confirmed.
    s.give(packet(NET_ACK, {1}));  // not the first: nothing
    ASSERT_NE(g_net_out_queue, nullptr);
    EXPECT_EQ(g_net_out_queue->seq, 0);
    s.give(packet(NET_ACK, {0}));
    s.step_and_take();
    Bytes second = s.last_of(NET_RELIABLE);
    EXPECT_EQ(field32(second, 9), 1);
    // The text begins at 14: kind, three 32-bit fields and the inner kind, 1 + 12 + 1.
    EXPECT_EQ(std::string(second.begin() + 14, second.end()), "two");
}

// Each entry sets the rider's progress to its index plus one, whether that moves it forward or
// back. Indexes are checked against what the race can hold, entries for the own slot or an invalid
// one are skipped, and the rest of the message still applies. The sequence numbers rise from 0
// with each message, as otherwise the client would park it.
TEST(Client, GateTimesOfOtherRiders)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    ASSERT_GT(g_firstlap_len, 0) << "rabbithill has timing gates";
    r.to_started(3, 1, 0, {5, 6}, true, 2);
    Bike* five = RaceRig::make_bike(5, RIDER_RECORDED);
    Bike* six = RaceRig::make_bike(6, RIDER_RECORDED);
    Bike* own = RaceRig::make_bike(3, RIDER_LOCAL);
    int last_index = g_firstlap_len + 2 * g_normallap_len - 1;  // the last crossing a 2-lap race can hold
    r.give(reliable(0, NET_MSG_GATE_TIME,
                    gate_times(1, 5, {{5, 0, 900}, {5, 1, 1300}, {3, 0, 777}, {-4, 0, 1}, {6, last_index, 5000}})));
    EXPECT_EQ(race_gates_passed(five), 2);
    EXPECT_EQ(bike_get_gate_tick(five, 0), 900);
    EXPECT_EQ(bike_get_gate_tick(five, 1), 1300);
    EXPECT_EQ(race_gates_passed(own), 0);  // the own times are never taken from the server
    // A single entry far ahead is enough: no earlier crossing of slot 6 was sent, yet all up to
    // the last index count as passed.
    EXPECT_EQ(race_gates_passed(six), last_index + 1);
    // Indexes the race cannot reach, other races and counts past the datagram.
    r.give(reliable(1, NET_MSG_GATE_TIME, gate_times(1, 2, {{6, 1 << 30, 5}, {6, -1, 5}})));
    EXPECT_EQ(race_gates_passed(six), last_index + 1);
    r.give(reliable(2, NET_MSG_GATE_TIME, gate_times(2, 1, {{5, 2, 2000}})));
    EXPECT_EQ(race_gates_passed(five), 2);
    // The count is far too high but one whole entry is present, and that one is used: crossing 2
    // takes rider 5 from two to three passed.
    r.give(reliable(3, NET_MSG_GATE_TIME, gate_times(1, 1 << 30, {{5, 2, 2000}})));
    EXPECT_EQ(race_gates_passed(five), 3);
    // An earlier crossing rewinds the rider to it.
    r.give(reliable(4, NET_MSG_GATE_TIME, gate_times(1, 1, {{5, 0, 950}})));
    EXPECT_EQ(race_gates_passed(five), 1);
    EXPECT_EQ(bike_get_gate_tick(five, 0), 950);
}

// An option is a name, for some followed by a number. The name must match in full, so "no_arcadeX"
// does nothing. A value that is missing or not finite leaves the default of 10 or 1.5; -1e999
// belongs here because it overflows to minus infinity.
TEST(Client, ServerOptions)
{
    struct Case {
        const char* text;
        int no_arcade;
        float bias, scale;
    };
    const Case cases[] = {
        {"no_arcade", 1, 10.0f, 1.5f},
        {"no_arcadeX", 0, 10.0f, 1.5f},
        {"off_course_bias 5.5", 0, 5.5f, 1.5f},
        {"off_course_scale 2", 0, 10.0f, 2.0f},
        {"off_course_bias nan", 0, 10.0f, 1.5f},
        {"off_course_scale inf", 0, 10.0f, 1.5f},
        {"off_course_bias", 0, 10.0f, 1.5f},
        {"off_course_bias -1e999", 0, 10.0f, 1.5f},
    };
    for (const Case& c : cases) {
        // Options stay set for the whole connection, so a new session gives each case the defaults
        // to start from.
        FakeSession s;
        s.to_track_known();
        s.give(reliable(0, NET_MSG_OPTION, text_bytes(c.text)));
        EXPECT_EQ(g_net_no_arcade, c.no_arcade) << c.text;
        EXPECT_EQ(g_off_course_bias, c.bias) << c.text;
        EXPECT_EQ(g_off_course_scale, c.scale) << c.text;
    }
}

// The option applies to the bike driven here. The recorded rider's bike keeps its arcade setting,
// so the change must go by the rider's kind and not run over all bikes.
TEST(Client, NoArcadeTurnsArcadeOffForTheLocalRider)
{
    RaceRig r;
    if (!r.ready) GTEST_SKIP() << "no GL context or no rabbithill";
    r.to_started(3, 1, 0, {5});
    Bike* own = RaceRig::make_bike(3, RIDER_LOCAL);
    Bike* other = RaceRig::make_bike(5, RIDER_RECORDED);
    bike_set_arcade(own, 1);
    bike_set_arcade(other, 1);
    g_cfg_arcade.index = 1;
    r.give(reliable(0, NET_MSG_OPTION, text_bytes("no_arcade")));
    EXPECT_EQ(bike_get_arcade(own), 0);
    EXPECT_EQ(bike_get_arcade(other), 1);
    EXPECT_TRUE(msg_seen("Arcade physics disabled"));
}

TEST(Client, ChatShowsTheLine)
{
    FakeSession s;
    s.to_track_known();
    s.give(reliable(0, NET_MSG_CHAT, text_bytes("Bo: see you at the holeshot")));
    EXPECT_EQ(msg_count("Bo: see you at the holeshot"), 1);
}

TEST(Client, ShortDatagramsOfEveryKindAreDropped)
{
    // One byte short of each kind's fixed fields, in a state that would take the kind.
    struct Case {
        int kind;
        size_t length;
    };
    // Lengths count the kind byte: an accept needs 1 + 12, a track 1 + 16 + 20, a rider info 1 +
    // 8, and a reliable message 1 + 4 + 1 for sequence and inner kind. Each case has one byte
    // less.
    const Case cases[] = {{NET_ACCEPT, 12}, {NET_TRACK, 36}, {NET_RIDER_INFO, 8}, {NET_TIME, 12},
                          {NET_STATE, 16}, {NET_RESTART, 4}, {NET_RELIABLE, 5}, {NET_ACK, 4}};
    for (const Case& c : cases) {
        FakeSession s;
        s.step_and_take();
        Bytes b(c.length, 0);
        b[0] = static_cast<uint8_t>(c.kind);
        s.give(b);
        EXPECT_EQ(g_client_state, CLIENT_CONTACTING) << c.kind;
        EXPECT_EQ(s.count_of(NET_ACK), 0) << c.kind;
    }
}

// A datagram that has reached the socket is held until the game clock has advanced by the lag.
// Steps of 0.01 s find the moment of release, and the upper bound leaves room for a few steps of
// delay.
TEST(Client, FakeLagHoldsEveryDatagram)
{
    FakeSession s;
    g_fake_lag = 0.5;
    s.step_and_take();
    double sent_at = g_now;
    s.server.send(packet(NET_ACCEPT, {3, 77, 6}));
    wait_client_readable();
    // Stays at -1 if the accept is never handled, which fails the lower bound; the limit of 200
    // steps, 2 s of game time, keeps the loop from running on.
    double handled_at = -1;
    for (int i = 0; i < 200 && handled_at < 0; i++) {
        s.step_and_take(0.01);
        if (g_client_state == CLIENT_DESCRIBING) handled_at = g_now;
    }
    EXPECT_GE(handled_at - sent_at, 0.5);
    EXPECT_LT(handled_at - sent_at, 0.5 + 0.03);
    g_fake_lag = 0;
}

// With any simulated loss set, received datagrams pass through the same holding queue as with lag.
// One that is kept is therefore not handled at the clock value it arrived on, but after a later
// step. The fixed seed makes the draw that keeps it repeatable.
TEST(Client, FakeLossOnlyHoldsUntilTheClockMoves)
{
    FakeSession s;
    g_fake_loss = 1;
    client_seed_loss(42);
    s.step_and_take();
    s.server.send(packet(NET_ACCEPT, {3, 77, 6}));
    wait_client_readable();
    client_receive();  // the same moment: held back
    EXPECT_EQ(g_client_state, CLIENT_CONTACTING);
    for (int i = 0; i < 3 && g_client_state == CLIENT_CONTACTING; i++) s.step_and_take();
    EXPECT_EQ(g_client_state, CLIENT_DESCRIBING);
    g_fake_loss = 0;
}

TEST(Client, FakeLossRates)
{
    struct Case {
        int loss;
        double low, high;  // measured loss, as a fraction
    };
    const Case cases[] = {{0, 0.0, 0.0}, {10, 0.07, 0.13}, {100, 1.0, 1.0}};
    for (const Case& c : cases) {
        FakeSession s;
        // The handshake is finished before loss is switched on; at 100 percent the accept would
        // never get through.
        s.to_track_known();
        g_fake_loss = c.loss;
        client_seed_loss(7);
        // 2000 datagrams in all. At 10 percent about 200 go missing, with a standard deviation
        // near 13, so the band of 140 to 260 is wide for chance but still catches a wrong rate.
        const int batches = 20, per_batch = 100;
        int acks = 0;
        for (int b = 0; b < batches; b++) {
            // An already handled message is only acknowledged: one ack per datagram kept.
            for (int i = 0; i < per_batch; i++) s.server.send(reliable(-1, NET_MSG_CHAT, text_bytes("dup")));
            wait_client_readable();
            // Kept datagrams are released only when the clock has moved, so each batch gets
            // several steps before the next is sent.
            for (int k = 0; k < 3; k++)
                for (const Bytes& got : s.step_and_take()) acks += got[0] == NET_ACK;
        }
        // One more step collects acknowledgements from the last batch. With 1800 received, the
        // measured loss is 1 - 1800 / 2000 = 0.1.
        for (const Bytes& got : s.step_and_take()) acks += got[0] == NET_ACK;
        double measured = 1.0 - static_cast<double>(acks) / (batches * per_batch);
        EXPECT_GE(measured, c.low) << c.loss;
        EXPECT_LE(measured, c.high) << c.loss;
        g_fake_loss = 0;
    }
}
