// The multiplayer client: the race protocol (datagrams, rider descriptions, the password
// check) and the client that speaks it once per tick on the game thread.
#include "race/client.h"
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/controls.h"
#include "bike/world.h"
#include "core/digest.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "platform/log.h"
#include "race/results.h"
#include "race/setup.h"
#include "race/snapshot.h"
#include "terrain/deform.h"
#include "terrain/gates.h"

// Speaks the client side of a UDP race protocol, driven once a tick by client_step. Each step
// opens the socket if needed, stores the own bike's record, takes in waiting datagrams, resends
// the oldest unacknowledged reliable message and then sends what g_client_state calls for.
// Handlers move that state from contacting through describing, track known and riders to started
// and racing; a restart leads back to the track packet. Several handlers zero g_net_last_send so
// that the reply goes out without the one-second wait. Connection and race data sit in globals:
// client_reset ends a connection, race_reset prepares for a new race.
const char* g_server_address = nullptr;
const char* g_server_password = nullptr;
int g_socket = -1;
UdpAddress g_net_addr;
int g_client_state = CLIENT_CONTACTING;
// CLIENT_NO_SLOT until the server accepts the client; the tests against it guard the arrays
// indexed by this slot.
int g_net_slot = CLIENT_NO_SLOT;
int g_net_conn_id = 0;
int g_net_race_number = 0;
int g_net_time_limit = 0;
int g_net_laps = 0;
int g_net_drop_tick = 0;
TrackDigest g_net_track_digest;
const char* g_net_track_name = nullptr;
// The own start position from the start packet. CLIENT_NO_SLOT is a valid answer there: the client
// then sends no bike state and only stores the states of others as snapshots.
int g_net_start_slot = CLIENT_NO_SLOT;
int g_net_lineup[RACE_SLOTS];
// The last rider slot whose description was taken, which the bike acknowledgment reports back. It
// only rises within a race.
int g_net_info_slot = CLIENT_NO_SLOT;
// Newest tick heard from the server; 0 means none yet, which lets tick_update set g_tick from the
// first packet.
int g_net_latest_tick = 0;
// Estimate of the server's present tick: client_step counts it up once a tick, and a newer server
// packet sets it again.
int g_server_tick = 0;
double g_net_last_send = 0.0;
int g_net_gates_sent = 0;
int g_net_out_seq = 0;
int g_net_in_seq = 0;
// Messages waiting for acknowledgment, oldest first. Only the head is ever sent, so the order
// holds without a send window.
ReliableMessage* g_net_out_queue = nullptr;
// Reliable messages that came ahead of their turn, sorted by sequence number.
ParkedMessage* g_net_in_parked = nullptr;
float g_off_course_scale = 1.5f;
float g_off_course_bias = 10.0f;
const char* g_net_bike[RACE_SLOTS];
const char* g_net_riding_gear[RACE_SLOTS];
const char* g_net_bike_graphics[RACE_SLOTS];
const char* g_net_wheel_graphics[RACE_SLOTS];
const char* g_net_helmet[RACE_SLOTS];
const char* g_net_name[RACE_SLOTS];
char g_net_number[RACE_SLOTS][4];
// Tick of the newest state taken for each rider; a state that is not newer is dropped, so
// reordered datagrams cannot move a bike back.
int g_remote_tick[RACE_SLOTS];
int g_remote_ping[RACE_SLOTS];
int g_rider_info_dirty = 0;
double g_fake_lag = 0.0;
int g_fake_loss = 0;
int g_menu_page = -1;

namespace {

// Datagrams held back for --fake-lag and --fake-loss, oldest first (a ring).
struct LaggedDatagram {
    double received;
    // One byte more than the largest packet, the same size as the buffer the datagram is later
    // copied into.
    uint8_t data[CLIENT_PACKET_MAX + 1];
    int length;
    UdpAddress from;
};
LaggedDatagram s_lag_queue[CLIENT_LAG_QUEUE];
int s_lag_first = 0;
int s_lag_count = 0;

// --fake-loss draws its own uniform numbers: the C library's rand reaches 2^31 - 1 here,
// so comparing it with a 0..32767 scale would drop next to nothing.
uint64_t s_loss_state = 0x9e3779b97f4a7c15ull;

// The bytes of the smallest datagram of each server kind the client reads.
int min_length(int kind)
{
    // These lengths cover the fixed fields that the handlers read without further checks. A state
    // packet, for example, needs 1 byte of kind and four 32-bit fields (race, tick, echo, count),
    // which makes 17; its entries are checked one by one in handle_state.
    switch (kind) {
    case NET_ACCEPT: return 13;
    case NET_TRACK: return 37;
    case NET_RIDER_INFO: return 9;
    case NET_START: return 9;
    case NET_TIME: return 13;
    case NET_STATE: return 17;
    case NET_NOTICE: return 5;
    case NET_RESTART: return 5;
    case NET_RELIABLE: return 6;
    case NET_ACK: return 5;
    default: return 1;
    }
}

// Counts up but stays at INT_MAX, because signed overflow is undefined.
int next_int(int v)
{
    return v < INT_MAX ? v + 1 : v;
}

void send_failed()
{
    if (g_udp_error) msg_printf("sendto error (%.100s)", g_udp_error);
}

// Sends a datagram to the server; on success logs line (when given), else the send error.
int send_logged(const uint8_t* data, int length, const char* line)
{
    // Only a send of the full length counts as success.
    if (udp_send(g_socket, data, static_cast<size_t>(length), &g_net_addr) == length) {
        if (line) msg_print(line);
        return 1;
    }
    send_failed();
    return 0;
}

// Kind, own slot and connection id: the head of every client packet but the connect.
int packet_head(uint8_t* p, int kind)
{
    p[0] = static_cast<uint8_t>(kind);
    client_put32(p + 1, g_net_slot);
    client_put32(p + 5, g_net_conn_id);
    return 9;
}

int make_connect(uint8_t* p)
{
    // The client has no slot or connection id yet, so this packet does not use packet_head. Byte 1
    // only tells whether a password is set; its check value follows in client_send_info, once the
    // connection id is known.
    std::memset(p, 0, 13);
    p[0] = NET_CONNECT;
    p[1] = g_server_password && *g_server_password ? 1 : 0;
    client_put32(p + 9, CLIENT_PROTOCOL);
    return 13;
}

// Kind, slot, conn and one more 32-bit field.
int make_short(uint8_t* p, int kind, int32_t value)
{
    packet_head(p, kind);
    client_put32(p + 9, value);
    return 13;
}

// Only changes the state: the socket stays open and the disconnect packet is repeated once a
// second until the server's answer leads to client_reset.
void go_disconnecting()
{
    g_client_state = CLIENT_DISCONNECTING;
    g_net_last_send = 0.0;
}

// A text field of a datagram as a C string: cut at the datagram's end and at a NUL.
void packet_text(const uint8_t* packet, int from, int length, char* out, size_t size)
{
    // A datagram that ends at or before the field gives an empty string. One byte of the buffer is
    // kept for the closing NUL, so size must be at least 1.
    size_t n = length > from ? static_cast<size_t>(length - from) : 0;
    if (n > size - 1) n = size - 1;
    std::memcpy(out, packet + from, n);
    out[n] = '\0';
}

void free_queues()
{
    while (ReliableMessage* m = g_net_out_queue) {
        g_net_out_queue = m->next;
        std::free(m);
    }
    while (ParkedMessage* m = g_net_in_parked) {
        g_net_in_parked = m->next;
        std::free(m);
    }
}

// Clears what belongs to one race when a track packet is accepted, before any rider description
// for it can be taken. Sequence numbers and message queues are left alone, since they belong to
// the connection and run on across races.
void race_reset()
{
    for (int s = 0; s < RACE_SLOTS; s++) {
        g_net_bike[s] = g_net_riding_gear[s] = g_net_bike_graphics[s] = nullptr;
        g_net_wheel_graphics[s] = g_net_helmet[s] = g_net_name[s] = nullptr;
        std::memset(g_net_number[s], 0, sizeof g_net_number[s]);
        g_net_lineup[s] = 0;
        g_remote_tick[s] = 0;
        g_remote_ping[s] = 0;
    }
    g_server_tick = 0;
    g_net_start_slot = CLIENT_NO_SLOT;
    g_net_info_slot = CLIENT_NO_SLOT;
    g_net_latest_tick = 0;
    g_net_gates_sent = 0;
    snapshot_clear();
}

// Ping in ticks from an echoed own tick, kept inside the int range.
int ping_from_echo(int echo)
{
    // The subtraction is done in 64 bits because the echo comes from the network and may be any
    // int. At tick 500, an echo of 488 gives a ping of 12.
    long long p = static_cast<long long>(g_tick) - echo;
    return p < INT_MIN ? INT_MIN : (p > INT_MAX ? INT_MAX : static_cast<int>(p));
}

void take_echo(int echo)
{
    // An echo of 0 or less carries no measurement and leaves the last ping standing.
    if (echo > 0 && g_net_slot < CLIENT_NO_SLOT) g_remote_ping[g_net_slot] = ping_from_echo(echo);
}

void tick_update(int server_tick)
{
    if (server_tick < 0) return;
    // Until a positive server tick has been seen, the own clock is set to the server's. Later
    // packets leave g_tick alone and only move the server estimate forward: with 120 as the
    // latest, a late packet with 116 changes nothing.
    if (g_net_latest_tick == 0) g_tick = server_tick;
    if (server_tick > g_net_latest_tick) g_net_latest_tick = g_server_tick = server_tick;
}

// The first time or state packet of a race logs its format and the race is on.
void race_under_way()
{
    // Runs for each time and state packet, so this test keeps the format message to one per race
    // and leaves other states untouched.
    if (g_client_state != CLIENT_STARTED) return;
    int t = g_net_time_limit, laps = g_net_laps;
    // Rounds ticks to the nearest minute. With a tick of 1/128 s, 38400 ticks are 300 s, shown as
    // 5 minutes.
    int minutes = static_cast<int>(std::floor(t * g_physics_dt / 60.0 + 0.5));
    if (t <= 0)
        msg_printf("%d laps", laps);
    else if (laps <= 0)
        msg_printf("%d minutes", minutes);
    else
        msg_printf("%d minutes + %d laps", minutes, laps);
    g_client_state = CLIENT_RACING;
}

int same_sender(const UdpAddress& a, const UdpAddress& b)
{
    // Both sides are in network byte order, which is enough for a test of equality.
    return a.address.sin_addr.s_addr == b.address.sin_addr.s_addr && a.address.sin_port == b.address.sin_port;
}

// Whether a progress index can occur in this race: below the crossings of its laps and
// one more (a timed race may run up to CLIENT_MAX_LAPS).
int gate_index_in_race(int index)
{
    if (index < 0 || g_firstlap_len <= 0) return 0;
    // With a first lap of 10 crossings, normal laps of 8 and a 3-lap race, indexes below 10 + 4 *
    // 8 = 42 pass. The 64-bit type keeps the product from overflowing.
    long long laps = g_net_time_limit > 0 ? CLIENT_MAX_LAPS : static_cast<long long>(g_net_laps) + 1;
    return index < g_firstlap_len + laps * (g_normallap_len > 0 ? g_normallap_len : 0);
}

int name_ends_with(const char* name, const char* tail)
{
    size_t n = std::strlen(name), t = std::strlen(tail);
    // The length test comes first because n - t would wrap round for a name shorter than the tail.
    return n >= t && std::strcmp(name + n - t, tail) == 0;
}

// A skin a server names, when it is one of the local variants of default_skin ("@x.png"
// has the variants "@x-<label>.png" among the data files), else NULL (the default).
const char* local_variant(const char* field, const char* default_skin)
{
    // An empty field is the ordinary way to ask for the default, so it gives no warning.
    if (!field[0]) return nullptr;
    const char* name = field[0] == '@' ? field + 1 : nullptr;
    const char* base = default_skin && default_skin[0] == '@' ? default_skin + 1 : default_skin;
    if (name && base && fs_name_is_plain(name) && name_ends_with(name, ".png") && !name_ends_with(name, "_norm.png") &&
        !name_ends_with(name, "_spec.png") && name_ends_with(base, ".png")) {
        // The length of the default name without ".png". For "rider.png" it is 5, so
        // "rider-red.png" fits: the first 5 characters agree and a '-' follows. Reading
        // name[prefix] stays inside the string because the compare before it has matched that many
        // characters.
        size_t prefix = std::strlen(base) - 4;
        if (std::strncmp(name, base, prefix) == 0 && name[prefix] == '-')
            for (const char* const* f = fs_list(); f && *f; f++)
                if (std::strcmp(*f, name) == 0) return str_intern(field);
    }
    velk_log("Warning: rider skin '%.100s' is no local variant, using the default\n", field);
    return nullptr;
}

// Keeps a copy, since the receive buffer is reused for the next datagram. The insertion goes
// behind entries of the same number, so a duplicate is kept too and is discarded when the list is
// drained.
void park(const uint8_t* packet, int length, int seq)
{
    auto* m = static_cast<ParkedMessage*>(xmalloc(sizeof(ParkedMessage)));
    m->seq = seq;
    m->length = length;
    std::memcpy(m->packet, packet, static_cast<size_t>(length));
    ParkedMessage** at = &g_net_in_parked;
    while (*at && (*at)->seq <= seq) at = &(*at)->next;
    m->next = *at;
    *at = m;
}

int parked_count()
{
    int n = 0;
    for (ParkedMessage* m = g_net_in_parked; m; m = m->next) n++;
    return n;
}

void handle_reliable_packet(uint8_t* packet, int length)
{
    int seq = client_get32(packet + 1);
    if (seq > g_net_in_seq &&
        (static_cast<long long>(seq) - g_net_in_seq > CLIENT_PARK_WINDOW || parked_count() >= CLIENT_PARK_WINDOW))
        return;  // too far ahead: not acknowledged, so the server sends it again
    // Old and duplicate messages are acknowledged as well: the earlier acknowledgment may have
    // been lost, and the server would go on sending.
    uint8_t ack[13];
    send_logged(ack, make_short(ack, NET_ACK, seq), nullptr);
    if (seq < g_net_in_seq) return;
    if (seq > g_net_in_seq) {
        park(packet, length, seq);
        return;
    }
    g_net_in_seq = next_int(g_net_in_seq);
    client_handle_reliable(packet, length);
    // Handles the parked messages whose turn has come. If 5 was awaited and 6 and 7 are parked,
    // the arrival of 5 handles all three and leaves 8 as the next. Entries below the awaited
    // number are duplicates and are just freed. The socket test ends the loop if handling has
    // closed the connection.
    while (g_net_in_parked && g_net_in_parked->seq <= g_net_in_seq && g_socket != -1) {
        ParkedMessage* m = g_net_in_parked;
        // Unlinked before it is handled, so that a reset during handling, which frees the whole
        // list, would not free this message a second time.
        g_net_in_parked = m->next;
        if (m->seq == g_net_in_seq) {
            g_net_in_seq = next_int(g_net_in_seq);
            client_handle_reliable(m->packet, m->length);
        }
        std::free(m);
    }
}

void handle_state(const uint8_t* p, int length)
{
    int count = client_get32(p + 13);
    int echo = client_get32(p + 9);
    for (int i = 0; i < count; i++) {
        int at = 17 + CLIENT_STATE_ENTRY * i;
        // The count comes from the network, so each entry is checked against the real length. A
        // short packet keeps the entries already read but skips the tick update and the start of
        // racing below.
        if (at + CLIENT_STATE_ENTRY > length) {
            msg_print("State packet too small");
            return;
        }
        const uint8_t* e = p + at;
        // Built from two unsigned bytes, so it cannot be negative and the upper bound is the only
        // one to test.
        int slot = e[0] | e[1] << 8;
        int ping = e[2] | e[3] << 8;
        int tick = client_get32(e + 4);
        const uint8_t* record = e + 8;
        if (slot < RACE_SLOTS && g_rider_kind[slot] == RIDER_RECORDED && g_bikes[slot] && tick > g_remote_tick[slot]) {
            // The bike itself is moved only when the client has a start position; the snapshot
            // below is stored either way. The last argument is the number of ticks since this
            // rider's previous state.
            if (g_net_start_slot < CLIENT_NO_SLOT)
                bikestate_decode(g_bikes[slot], record, 5, tick - g_remote_tick[slot]);
            g_remote_ping[slot] = ping;
            g_remote_tick[slot] = tick;
            snapshot_store(slot, record, tick);
        }
        // Stands inside the loop, so a state packet without entries brings no ping.
        take_echo(echo);
    }
    tick_update(client_get32(p + 5));
    race_under_way();
}

void handle_track(const uint8_t* p, int length)
{
    int race = client_get32(p + 1);
    // 0 means no race is known yet, and the first track packet sets the number. After a restart
    // the number is already that of the new race, so a late track packet of the old one is
    // dropped.
    if (g_net_race_number != 0 && g_net_race_number != race) return;
    g_net_race_number = race;
    int limit = client_get32(p + 5), laps = client_get32(p + 9), drop = client_get32(p + 13);
    // A day of racing, a thousand laps: beyond any real race, and no counter overflows.
    g_net_time_limit = limit < 0 ? 0 : (limit > 128 * 86400 ? 128 * 86400 : limit);
    g_net_laps = laps < 0 ? 0 : (laps > CLIENT_MAX_LAPS ? CLIENT_MAX_LAPS : laps);
    g_net_drop_tick = drop < 0 ? 0 : (drop > (1 << 30) ? (1 << 30) : drop);
    std::memcpy(g_net_track_digest, p + 17, TRACK_DIGEST_BYTES);
    char name[CLIENT_PACKET_MAX + 1];
    packet_text(p, 37, length, name, sizeof name);
    const char* known = nullptr;
    // The server's name serves only for an exact compare with the local track list; what is kept
    // is the local entry.
    for (int i = 0; g_track_dirs && i < g_cfg_track.count && !known; i++)
        if (g_track_dirs[i] && std::strcmp(g_track_dirs[i], name) == 0) known = g_track_dirs[i];
    if (!known) {
        msg_printf("Can't find track '%.150s'\n", name);
        go_disconnecting();
        return;
    }
    g_net_track_name = str_intern(known);
    g_client_state = CLIENT_TRACK_KNOWN;
    g_net_last_send = 0.0;
    // Also clears the start slot, the line-up and the last rider slot, so that the descriptions
    // for this race are taken from the lowest slot on.
    race_reset();
}

void handle_start(uint8_t* p, int length)
{
    int position = client_get32(p + 5);
    // CLIENT_NO_SLOT itself passes: it stands for a client without a start position.
    if (position < 0 || position > CLIENT_NO_SLOT) {
        velk_log("Warning: start packet with start position %d dropped\n", position);
        return;
    }
    char text[CLIENT_PACKET_MAX + 1];
    packet_text(p, 9, length, text, sizeof text);
    // The line-up and the own description must be in place before race_start is given the line-up.
    // This entry also replaces a network one that a rider packet may have put in the own slot.
    g_net_lineup[g_net_slot] = LINEUP_LOCAL;
    client_parse_rider_info(g_net_slot, text);
    g_net_start_slot = position;
    race_start(g_net_lineup, 0, g_cfg_record.index, g_net_time_limit, g_net_laps, 0);
    g_client_state = CLIENT_STARTED;
    g_net_last_send = 0.0;
    // No loaded track counts as a different one: racing on nothing is no race.
    if (!g_track_dir || std::memcmp(g_track_digest, g_net_track_digest, TRACK_DIGEST_BYTES) != 0) {
        msg_printf("Client track modified - does not match server's track (%.100s)\n",
                   g_net_track_name ? g_net_track_name : "");
        go_disconnecting();
    }
}

void send_for_state()
{
    uint8_t p[CLIENT_PACKET_MAX + 1];
    switch (g_client_state) {
    case CLIENT_CONTACTING: send_logged(p, make_connect(p), "Contacting server\n"); break;
    case CLIENT_DESCRIBING: client_send_info(); break;
    case CLIENT_TRACK_KNOWN:
        send_logged(p, make_short(p, NET_TRACK_ACK, g_net_race_number), "Sending track acknowledgment\n");
        break;
    case CLIENT_RIDERS: {
        // The 13 bytes from make_short are followed by the last rider slot, giving the 17 bytes
        // sent below.
        make_short(p, NET_BIKE_ACK, g_net_race_number);
        client_put32(p + 13, g_net_info_slot);
        char line[64];
        std::snprintf(line, sizeof line, "Sending bike acknowledgment %d\n", g_net_info_slot);
        send_logged(p, 17, line);
        break;
    }
    case CLIENT_STARTED: send_logged(p, make_short(p, NET_START_ACK, g_net_race_number), nullptr); break;
    case CLIENT_RACING: {
        Bike* own = g_net_slot < CLIENT_NO_SLOT ? g_bikes[g_net_slot] : nullptr;
        if (own && g_net_start_slot < CLIENT_NO_SLOT) {
            int c = race_gates_passed(own);
            // Reports a crossing once, when the count changes. With 5 gates passed it sends index
            // 4 and the tick of that crossing; a count that has gone back to 0 is remembered but
            // not sent.
            if (c != g_net_gates_sent) {
                g_net_gates_sent = c;
                if (c > 0) {
                    uint8_t m[12];
                    client_put32(m, g_net_race_number);
                    client_put32(m + 4, c - 1);
                    client_put32(m + 8, bike_get_gate_tick(own, c - 1));
                    client_queue_reliable(NET_MSG_GATE_TIME, m, 12);
                }
            }
        }
        client_send_state();
        // A changed description is held back while the menu is on page 2 or 7 and goes out after
        // that page is left. The flag can be cleared on queueing because the reliable queue does
        // the repeating.
        if (g_rider_info_dirty && g_menu_page != 2 && g_menu_page != 7) {
            char info[CLIENT_RELIABLE_INFO_ROOM];
            client_format_rider_info(info, sizeof info);
            client_queue_reliable(NET_MSG_RIDER_INFO, info, static_cast<int>(std::strlen(info)));
            g_rider_info_dirty = 0;
        }
        break;
    }
    case CLIENT_RESTARTING:
        send_logged(p, make_short(p, NET_RESTART_ACK, g_net_race_number), "Sending restart\n");
        break;
    case CLIENT_DISCONNECTING:
        packet_head(p, NET_DISCONNECT);
        send_logged(p, 9, "Disconnecting\n");
        break;
    default: break;
    }
}

// One datagram from the socket, through the lag queue when lag or loss is simulated.
// Returns its length, or -1 when none is due (an error text is logged).
int fetch(uint8_t* packet, UdpAddress* from)
{
    if (g_fake_lag == 0.0 && g_fake_loss == 0) {
        int n = udp_recv(g_socket, packet, CLIENT_PACKET_MAX + 1, from);
        if (n < 0 && g_udp_error) msg_print(g_udp_error);
        return n;
    }
    // Empties the socket into the ring. When the ring is full, further datagrams stay in the
    // socket until entries have been handed out.
    while (s_lag_count < CLIENT_LAG_QUEUE) {
        LaggedDatagram& d = s_lag_queue[(s_lag_first + s_lag_count) % CLIENT_LAG_QUEUE];
        int n = udp_recv(g_socket, d.data, sizeof d.data, &d.from);
        if (n < 0) {
            if (g_udp_error) msg_print(g_udp_error);
            break;
        }
        d.length = n;
        d.received = g_now;
        // A splitmix64 step: the state advances by a fixed odd constant, and the shifts and
        // multiplications spread its bits.
        s_loss_state += 0x9e3779b97f4a7c15ull;
        uint64_t z = s_loss_state;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // Scales the upper 32 bits to 0..99 without a division: a value of half the range,
        // 0x80000000, gives 50.
        int draw = static_cast<int>(((z >> 32) * 100) >> 32);  // uniform 0..99
        // A loss of 20 drops the draws 0..19. A dropped datagram does not raise the count, so the
        // next one received overwrites its place in the ring.
        if (draw >= g_fake_loss) s_lag_count++;
    }
    if (s_lag_count == 0) return -1;
    LaggedDatagram& d = s_lag_queue[s_lag_first];
    // Looking at the oldest entry is enough, since all wait equally long and were stored in order
    // of arrival.
    if (!(g_now > d.received + g_fake_lag)) return -1;
    std::memcpy(packet, d.data, static_cast<size_t>(d.length));
    *from = d.from;
    s_lag_first = (s_lag_first + 1) % CLIENT_LAG_QUEUE;
    s_lag_count--;
    return d.length;
}

}  // namespace

void client_put32(uint8_t* p, int32_t v)
{
    // Little-endian on any host. The unsigned copy makes the shifts well defined for negative
    // values: -1 becomes four bytes of 0xff.
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t client_get32(const uint8_t* p)
{
    uint32_t u = 0;
    for (int i = 0; i < 4; i++) u |= static_cast<uint32_t>(p[i]) << (8 * i);
    return static_cast<int32_t>(u);
}

int32_t client_password_check(const char* password, int32_t conn)
{
    if (!password || !*password) return 0;
    uint8_t c[4];
    client_put32(c, conn);
    Ripemd160 ctx;
    ripemd160_init(&ctx);
    // The hash covers the password and then the connection id, so the same password gives another
    // value on another connection.
    ripemd160_update(&ctx, password, std::strlen(password));
    ripemd160_update(&ctx, c, 4);
    ripemd160_final(&ctx);
    // Reversed because client_get32 reads the lowest byte first: a digest that starts 01 02 03 04
    // gives 0x01020304.
    uint8_t check[4] = {ctx.digest[3], ctx.digest[2], ctx.digest[1], ctx.digest[0]};
    // The context held the password's bytes; leave none of them on the stack.
    std::memset(&ctx, 0, sizeof ctx);
    return client_get32(check);
}

void client_seed_loss(uint64_t seed)
{
    // The same seed repeats the same sequence of draws, which makes a run with simulated loss
    // repeatable.
    s_loss_state = seed;
}

void client_format_rider_info(char* buf, unsigned room)
{
    if (room == 0) return;
    const char* path[GRAPHICS_KINDS];
    // Must stand in the order of the GRAPHICS_ kinds, because k indexes this table, the graphics
    // lists and the paths alike.
    const ChoiceSetting* choice[GRAPHICS_KINDS] = {&g_cfg_rider_texture, &g_cfg_head_texture, &g_cfg_bike_texture,
                                                   &g_cfg_wheel_texture};
    for (int k = 0; k < GRAPHICS_KINDS; k++) {
        const DynArray<const char*>& paths = g_graphics_lists[k].paths;
        size_t i = choice[k]->index >= 0 ? static_cast<size_t>(choice[k]->index) : 0;
        // An index outside the list gives an empty field, which the parsing side takes as the
        // default skin.
        path[k] = i < paths.count && paths.items[i] ? paths.items[i] : "";
    }
    const char* bike = widget_choice_text(&g_cfg_bike);
    const char* number = g_cfg_number.buffer ? g_cfg_number.buffer : "";
    const char* name = g_cfg_name.buffer ? g_cfg_name.buffer : "";
    int n = std::snprintf(buf, room, "%s|%s|%s|%s|%s\n%s\n%s", bike, path[GRAPHICS_RIDING_GEAR], path[GRAPHICS_BIKE],
                          path[GRAPHICS_WHEEL], path[GRAPHICS_HELMET], number, name);
    // snprintf returns the length the full text would need, so this also catches a cut one. With
    // room for 100 bytes, a text of 94 keeps its skins, while one of 95 is written again without
    // them, leaving bike, number and name.
    if (n < 0 || static_cast<unsigned>(n) + 6 > room) std::snprintf(buf, room, "%s\n%s\n%s", bike, number, name);
}

// Cuts the text up in place, so the caller must pass a buffer it no longer needs. A text without a
// line break leaves the slot's number and name as they were.
void client_parse_rider_info(int slot, char* text)
{
    if (slot < 0 || slot >= RACE_SLOTS || !text) return;
    if (char* brk = std::strchr(text, '\n')) {
        *brk = '\0';
        char* number = brk + 1;
        char* name = std::strchr(number, '\n');
        if (name) *name++ = '\0';
        // The number ends at its line break: a "\n" would split the demo header's lines.
        std::memset(g_net_number[slot], 0, sizeof g_net_number[slot]);
        // Copies at most 3 of the 4 bytes just cleared, so a NUL remains at the end: "1234" is
        // kept as "123".
        std::strncpy(g_net_number[slot], number, 3);
        if (name) {
            if (char* end = std::strchr(name, '\n')) *end = '\0';
            g_net_name[slot] = str_intern(name);
        }
    }
    char* field[5];
    str_split(text, '|', field, 5);
    g_net_bike[slot] = str_intern(field[0]);
    const BikeInfo* info = bikeinfo_find_or_fallback(field[0]);
    // A missing field keeps the earlier skin, whereas an empty or unknown one sets the default
    // through local_variant.
    if (field[1]) g_net_riding_gear[slot] = local_variant(field[1], info ? info->gear_skin : nullptr);
    if (field[2]) g_net_bike_graphics[slot] = local_variant(field[2], info ? info->bike_skin : nullptr);
    if (field[3]) g_net_wheel_graphics[slot] = local_variant(field[3], info ? info->wheel_skin : nullptr);
    if (field[4]) g_net_helmet[slot] = local_variant(field[4], info ? info->helmet_skin : nullptr);
}

void client_send_info()
{
    uint8_t p[CLIENT_PACKET_MAX + 1];
    // Zeroes the whole header first; the bytes between the check value, which ends at 13, and the
    // text at 41 are sent as zeros.
    std::memset(p, 0, 41);
    packet_head(p, NET_CLIENT_INFO);
    client_put32(p + 9, client_password_check(g_server_password, g_net_conn_id));
    client_format_rider_info(reinterpret_cast<char*>(p + 41), CLIENT_INFO_ROOM);
    // The text goes out without its NUL; the end of the datagram marks its end.
    int length = 41 + static_cast<int>(std::strlen(reinterpret_cast<char*>(p + 41)));
    send_logged(p, length, "Sending client info\n");
    g_rider_info_dirty = 0;
}

void client_send_state()
{
    // Sends on every fourth tick, although send_for_state runs on each tick while racing.
    if (g_net_start_slot >= CLIENT_NO_SLOT || g_net_slot >= CLIENT_NO_SLOT || !g_bikes[g_net_slot] || g_tick % 4 != 0)
        return;
    uint8_t p[60];
    make_short(p, NET_BIKE_STATE, g_net_race_number);
    // The newest server tick heard goes first, then the own tick, the value that comes back as the
    // echo for the ping.
    client_put32(p + 13, g_net_latest_tick);
    client_put32(p + 17, g_tick);
    bikestate_encode(g_bikes[g_net_slot], p + 21);
    send_logged(p, 60, nullptr);
}

void client_queue_reliable(int inner_kind, const void* payload, int length)
{
    if (length < 0) length = 0;
    // A longer payload is cut to what fits behind the 14 header bytes.
    if (length > CLIENT_PACKET_MAX - 14) length = CLIENT_PACKET_MAX - 14;
    auto* m = static_cast<ReliableMessage*>(xmalloc(sizeof(ReliableMessage)));
    // A send time of 0 lets client_step send the message as soon as it is at the head of the
    // queue.
    m->send_time = 0.0;
    m->next = nullptr;
    m->seq = g_net_out_seq;
    g_net_out_seq = next_int(g_net_out_seq);
    // Slot and connection id are written now, not at sending, so messages should be queued only
    // once the server has assigned them.
    packet_head(m->packet, NET_RELIABLE);
    client_put32(m->packet + 9, m->seq);
    m->packet[13] = static_cast<uint8_t>(inner_kind);
    if (length > 0) std::memcpy(m->packet + 14, payload, static_cast<size_t>(length));
    m->length = 14 + length;
    ReliableMessage** at = &g_net_out_queue;
    while (*at) at = &(*at)->next;
    *at = m;
}

void client_handle_reliable(uint8_t* packet, int length)
{
    // Server messages have a shorter head than the client's: kind, sequence number and, at byte 5,
    // the inner kind. The payload starts at byte 6.
    if (length < 6) return;
    char text[CLIENT_PACKET_MAX + 1];
    switch (packet[5]) {
    case NET_MSG_CHAT:
        packet_text(packet, 6, length, text, sizeof text);
        msg_print(text);
        break;
    case NET_MSG_GATE_TIME: {
        if (length < 14) {
            velk_log("Warning: gate times message too small\n");
            return;
        }
        if (client_get32(packet + 6) != g_net_race_number) return;
        int count = client_get32(packet + 10);
        for (int i = 0; i < count; i++) {
            int at = 14 + 12 * i;
            if (at + 12 > length) {
                velk_log("Warning: gate times message too small\n");
                break;
            }
            int slot = client_get32(packet + at);
            int index = client_get32(packet + at + 4);
            int tick = client_get32(packet + at + 8);
            // The own slot is skipped, as its gate times come from the local ride.
            if (slot < 0 || slot >= RACE_SLOTS || slot == g_net_slot || !g_bikes[slot]) continue;
            if (!gate_index_in_race(index)) {
                velk_log("Warning: gate index %d of slot %d is not in this race\n", index, slot);
                continue;
            }
            race_set_gate_time(g_bikes[slot], index, tick);
            // The index counts from 0, so the crossing at index 4 is the fifth and the call is
            // given 5.
            race_rewind_gates(g_bikes[slot], index + 1);
        }
        // Runs once after all entries, also when a short message ended the loop early.
        race_update_results();
        break;
    }
    case NET_MSG_OPTION: {
        packet_text(packet, 6, length, text, sizeof text);
        float v = 0.0f;
        if (std::strcmp(text, "no_arcade") == 0) {
            // The flag lasts until client_reset, while the loop below switches off arcade physics
            // on local bikes that already exist.
            g_net_no_arcade = 1;
            if (g_cfg_arcade.index != 0) msg_print("Arcade physics disabled");
            for (int s = 0; s < RACE_SLOTS; s++)
                if (g_rider_kind[s] == RIDER_LOCAL && g_bikes[s]) bike_set_arcade(g_bikes[s], 0);
        } else if (std::sscanf(text, "off_course_bias %f", &v) == 1) {
            // "%f" also reads "nan" and "inf", which must not get into the setting.
            if (std::isfinite(v)) g_off_course_bias = v;
        } else if (std::sscanf(text, "off_course_scale %f", &v) == 1) {
            if (std::isfinite(v)) g_off_course_scale = v;
        }
        break;
    }
    default: break;
    }
}

void client_handle_packet(uint8_t* p, int length)
{
    if (length < 1) return;
    int kind = p[0];
    if (length < min_length(kind)) {
        velk_log("Warning: packet of kind %d too short (%d bytes)\n", kind, length);
        return;
    }
    // The tests below use the state as it was when the packet came in, even though a handler may
    // change it.
    int st = g_client_state;
    bool slot_set = g_net_slot != CLIENT_NO_SLOT;
    bool race_matches = length >= 5 && client_get32(p + 1) == g_net_race_number;
    char text[CLIENT_PACKET_MAX + 1];
    switch (kind) {
    case NET_SERVER_FULL: msg_print("Server is full\n"); break;
    case NET_ACCEPT: {
        if (st != CLIENT_CONTACTING) break;
        int slot = client_get32(p + 1);
        // Taken before the slot and version are checked, so that the disconnect packet after a
        // refusal carries the right connection id.
        g_net_conn_id = client_get32(p + 5);
        if (slot < 0 || slot >= RACE_SLOTS) {
            msg_printf("Server gave a bad rider slot (%d)\n", slot);
            go_disconnecting();
            break;
        }
        g_net_slot = slot;
        if (client_get32(p + 9) != CLIENT_SERVER_VERSION) {
            msg_print("Server version does not match client version\n");
            go_disconnecting();
            break;
        }
        g_client_state = CLIENT_DESCRIBING;
        g_net_last_send = 0.0;
        break;
    }
    case NET_TRACK:
        if ((st == CLIENT_DESCRIBING || st == CLIENT_RESTARTING) && slot_set) handle_track(p, length);
        break;
    case NET_RIDER_INFO: {
        if ((st != CLIENT_TRACK_KNOWN && st != CLIENT_RIDERS) || !slot_set || !race_matches) break;
        int slot = client_get32(p + 5);
        if (slot < 0 || slot >= RACE_SLOTS) {
            velk_log("Warning: rider info for slot %d dropped\n", slot);
            break;
        }
        // Descriptions must come in rising slot order. After slot 3, a repeated 2 or 3 is ignored
        // here, and the acknowledgment repeated each second still names 3.
        if (g_net_info_slot != CLIENT_NO_SLOT && slot <= g_net_info_slot) break;
        packet_text(p, 9, length, text, sizeof text);
        client_parse_rider_info(slot, text);
        g_net_info_slot = slot;
        g_net_lineup[slot] = LINEUP_NETWORK;
        g_client_state = CLIENT_RIDERS;
        g_net_last_send = 0.0;
        break;
    }
    case NET_START:
        if ((st == CLIENT_TRACK_KNOWN || st == CLIENT_RIDERS) && slot_set && race_matches) handle_start(p, length);
        break;
    case NET_TIME:
        if ((st != CLIENT_STARTED && st != CLIENT_RACING) || !slot_set || !race_matches) break;
        take_echo(client_get32(p + 9));
        tick_update(client_get32(p + 5));
        race_under_way();
        break;
    case NET_STATE:
        if ((st == CLIENT_STARTED || st == CLIENT_RACING) && slot_set && race_matches) handle_state(p, length);
        break;
    case NET_NOTICE: break;
    case NET_RESTART:
        // Only a higher race number counts, so a delayed restart packet of the present race does
        // nothing.
        if ((st == CLIENT_STARTED || st == CLIENT_RACING) && slot_set && client_get32(p + 1) > g_net_race_number) {
            g_net_race_number = client_get32(p + 1);
            g_client_state = CLIENT_RESTARTING;
        }
        break;
    case NET_DISCONNECTED:
        msg_print("Disconnected\n");
        client_reset();
        break;
    case NET_TEXT:
        packet_text(p, 1, length, text, sizeof text);
        msg_print(text);
        go_disconnecting();
        break;
    case NET_RELIABLE: handle_reliable_packet(p, length); break;
    case NET_ACK:
        // Only the head can be awaiting an acknowledgment, so one that is repeated or late matches
        // nothing. The next message then goes out in the same client_step, which sends after
        // receiving.
        if (g_net_out_queue && g_net_out_queue->seq == client_get32(p + 1)) {
            ReliableMessage* m = g_net_out_queue;
            g_net_out_queue = m->next;
            std::free(m);
        }
        break;
    default: break;
    }
}

void client_receive()
{
    uint8_t packet[CLIENT_PACKET_MAX + 1];
    for (;;) {
        // Tested on every round because a handled packet may have closed the connection.
        if (g_socket == -1) return;
        UdpAddress from;
        int n = fetch(packet, &from);
        if (n < 0) return;
        // The buffer has room for one byte more than the limit; an oversized datagram is cut back
        // to it.
        if (n > CLIENT_PACKET_MAX) n = CLIENT_PACKET_MAX;
        if (!same_sender(from, g_net_addr)) continue;
        client_handle_packet(packet, n);
    }
}

void client_step()
{
    if (!g_server_address) return;
    if (g_socket == -1) {
        if (!udp_resolve(&g_net_addr, g_server_address, CLIENT_DEFAULT_PORT)) {
            msg_print("Can't resolve address\n");
            // Without an address the next ticks do nothing, so a failure is reported once and not
            // on every tick.
            g_server_address = nullptr;
            return;
        }
        int s = udp_open();
        if (s < 0) {
            msg_print("Can't create socket\n");
            g_server_address = nullptr;
            return;
        }
        g_socket = s;
        g_client_state = CLIENT_CONTACTING;
        // Keeps the state part at the end of this step from sending a second connect packet; the
        // next follows after a second.
        g_net_last_send = g_now;
        uint8_t p[13];
        send_logged(p, make_connect(p), "Contacting server\n");
    }
    if (g_server_tick > 0) g_server_tick = next_int(g_server_tick);
    if (g_net_start_slot < CLIENT_NO_SLOT && g_net_slot < CLIENT_NO_SLOT && g_bikes[g_net_slot]) {
        uint8_t record[SNAPSHOT_RECORD_BYTES];
        bikestate_encode(g_bikes[g_net_slot], record);
        snapshot_store(g_net_slot, record, g_tick);
    }
    client_receive();
    if (g_socket == -1) return;
    // Resends the head every half second until its acknowledgment removes it.
    if (ReliableMessage* m = g_net_out_queue)
        if (g_now > m->send_time) {
            m->send_time = g_now + 0.5;
            send_logged(m->packet, m->length, nullptr);
        }
    // While racing there is a send on each tick. Other states repeat theirs once a second, or
    // sooner when a handler has zeroed the last send time.
    if (g_client_state != CLIENT_RACING && g_now < g_net_last_send + 1.0) return;
    g_net_last_send = g_now;
    send_for_state();
}

void client_reset()
{
    // Clearing the address with the socket keeps client_step idle until a new server is set.
    if (g_socket != -1) udp_close(g_socket);
    g_socket = -1;
    g_server_address = nullptr;
    g_client_state = CLIENT_CONTACTING;
    g_net_slot = CLIENT_NO_SLOT;
    g_net_conn_id = g_net_race_number = g_net_time_limit = g_net_laps = g_net_drop_tick = 0;
    g_server_tick = g_net_latest_tick = g_net_gates_sent = g_net_in_seq = g_net_out_seq = 0;
    g_net_last_send = 0.0;
    g_rider_info_dirty = 0;
    g_net_no_arcade = 0;
    g_net_start_slot = CLIENT_NO_SLOT;
    // The server may have changed these two by an option message; they return to their initial
    // values.
    g_off_course_scale = 1.5f;
    g_off_course_bias = 10.0f;
    free_queues();
    // Datagrams held back for the simulated lag belong to the connection that is gone.
    s_lag_first = s_lag_count = 0;
}

void client_disconnect()
{
    if (g_socket == -1) return;
    // Once past contacting, the server is told and the client waits for its answer. Before that
    // there is no connection to end, so the reset is immediate.
    if (g_client_state != CLIENT_CONTACTING) {
        go_disconnecting();
        return;
    }
    msg_print("Disconnected\n");
    client_reset();
}

void client_request_restart()
{
    // Only asks: the state changes when the server's restart packet arrives.
    if (g_socket == -1 || g_client_state != CLIENT_RACING) return;
    uint8_t p[13];
    send_logged(p, make_short(p, NET_RESTART_REQUEST, 1), "Requesting restart\n");
}

void client_leave()
{
    // Sends one disconnect packet and does not wait for an answer. It must go before the reset,
    // which clears the socket, slot and connection id it needs.
    if (g_socket != -1) {
        uint8_t p[9];
        packet_head(p, NET_DISCONNECT);
        send_logged(p, 9, "Disconnecting\n");
    }
    client_reset();
}
