// The test race server: one thread, one UDP socket, the race clock at 128 ticks a second,
// a connection per client with its handshake stage and reliable messages, and the seeded
// fault hooks between the socket and the protocol.
#include "tools/racesrv/racesrv.h"
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>
#include "bike/bikestate.h"
#include "core/file.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/setup.h"
#include "terrain/track.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// run() turns the time since the race start into ticks with this rate; a quarter of it, 32 ticks,
// is also the most it catches up after a stall.
constexpr int kTickRate = 128;
constexpr int kEntriesPerPacket = 21;  // 17 + 21 * 47 = 1004 bytes, under the client's 1023
// Seconds between repeats of an unacknowledged reliable message or restart.
constexpr double kResend = 0.5;
// A scripted rider who repeats a recorded one rides this many ticks behind the one before.
constexpr int kCopyDelay = 64;

// The riders of a demo as the server rides them: each recorded rider's description and
// its records, one per race tick.
struct DemoScript {
    // Shares its index with records; a scripted slot j takes entry j % info.size() of both.
    std::vector<std::string> info;              // RiderInfo per recorded rider
    std::vector<std::vector<uint8_t>> records;  // per recorded rider, ticks x 39 bytes
    // Whole blocks read. Every rider has a record in each block, so this one count bounds them
    // all.
    int ticks = 0;
};

// splitmix64: small, seedable, the same sequence everywhere.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, which a double holds exactly; the result lies in
    // [0, 1) and never reaches 1.
    double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
    int below(int n) { return n > 0 ? static_cast<int>(next() % static_cast<uint64_t>(n)) : 0; }
    // A chance of 0 draws no number, so turning a fault on or off shifts the sequence for the
    // draws after it. A chance of 1 always hits, as uniform() stays below 1.
    bool chance(double p) { return p > 0 && uniform() < p; }
};

// RESTARTING: told of a restart, waiting for the acknowledgment.
enum Stage { ACCEPTED, TRACK_SENT, RIDERS, START_SENT, RACING, RESTARTING };

// A message waiting for its acknowledgment. A next_send of 0 is already past, so the message goes
// out on the first pass that finds it at the front of its queue.
struct OutMessage {
    int seq;
    Bytes payload;  // inner kind and payload
    double next_send;
};

// What the server knows of one client, kept under its slot in RaceServer::conns and touched by the
// server thread alone. The stage moves on as the client's acknowledgments arrive, and handle()
// ignores those that don't fit it.
struct Conn {
    sockaddr_in addr{};
    int slot = -1;
    int conn_id = 0;
    // May lag behind RaceServer::race when a restart comes during the handshake; the start
    // acknowledgment then shows the difference.
    int race = 0;  // the race this client is joining or riding
    Stage stage = ACCEPTED;
    std::string info;
    // Highest slot whose rider description the client has confirmed; CLIENT_NO_SLOT while there is
    // none.
    int acked = CLIENT_NO_SLOT;
    uint8_t state[39] = {};
    // Tick of the record in state. While it is -1 the other clients hear nothing of this rider.
    int state_tick = -1;
    int seen_tick = 0;   // newest server tick the client said it has
    int own_tick = 0;    // newest own tick of the client
    int sent_tick[RACE_SLOTS];  // per other rider, the state tick last sent to this client
    // Number the next outgoing reliable message gets; in_seq is the number expected next from the
    // client.
    int out_seq = 0;
    int in_seq = 0;
    // Only the front message is on its way at a time; the next waits until the front is
    // acknowledged, which keeps them in order.
    std::deque<OutMessage> out;
    // Messages that came ahead of in_seq, by number, held until the gap before them closes.
    std::map<int, Bytes> parked;
    bool options_sent = false;
    double restart_due = 0;  // when the restart goes out again, unacknowledged
    Conn()
    {
        for (int& t : sent_tick) t = -1;
    }
};

struct Pending {
    // In seconds since RaceServer::epoch, the same scale as now.
    double due;
    bool to_client;  // else from the client, to be handled here
    sockaddr_in addr;
    Bytes data;
};

// A request from another thread, carried out by the server thread in run_commands(). A negative
// slot means every client.
struct Command {
    enum Kind { RESTART, TEXT, NOTICE, CHAT, OPTION, KICK, FAULTS } kind;
    int slot;
    std::string text;
    int value;
    RacesrvFaults to_client{}, from_client{};  // of FAULTS
};

}  // namespace

// Once the thread runs, it alone works on the connections, the race clock and the pending
// datagrams, without a lock. Other threads reach it through commands and view under the mutex, and
// through the two atomic flags. The port is set before the thread starts and not changed again.
struct RaceServer {
    RacesrvConfig cfg;
    std::string track;
    std::vector<std::string> options;
    std::vector<std::string> extra_info;
    DemoScript demo;
    int demo_slots = 0;  // scripted slots, right below the extra riders'
    int sock = -1;
    int port = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> finished{false};
    // One generator per direction, so that the amount of traffic one way doesn't change the faults
    // drawn for the other.
    Rng fault_rng[2] = {{1}, {2}};  // from the client, to the client
    Clock::time_point epoch;
    double now = 0;
    Clock::time_point race_start;
    int race = 1;
    int tick = 0;
    // Ticks of the race clock accounted for, including those skipped after a stall. tick counts
    // those really run, so after a stall it is the smaller of the two.
    int ticks_done = 0;
    // Counts up and is not set back, so a slot taken again gets a new id and late datagrams of its
    // former holder fail the check in handle().
    int next_conn_id = 1000;
    std::map<int, Conn> conns;  // by slot
    std::vector<Pending> pending;
    double last_heard = 0;

    std::mutex lock;  // guards commands and view
    std::vector<Command> commands;
    RacesrvView view{};
};

namespace {

// The attribute has the compiler check the arguments against the format; 2 and 3 are their
// positions, counted from one.
void say(RaceServer* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void say(RaceServer* s, const char* format, ...)
{
    if (!s->cfg.verbose) return;
    va_list args;
    va_start(args, format);
    std::fprintf(stderr, "racesrv: ");
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

void put32(Bytes& b, int32_t v)
{
    uint8_t p[4];
    client_put32(p, v);
    b.insert(b.end(), p, p + 4);
}

void put_text(Bytes& b, const std::string& text)
{
    b.insert(b.end(), text.begin(), text.end());
}

bool same(const sockaddr_in& a, const sockaddr_in& b)
{
    // The port counts as well as the address, so several clients on one machine stay apart.
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

void raw_send(RaceServer* s, const sockaddr_in& to, const Bytes& data)
{
    // The result is ignored: a datagram the system refuses is to the protocol one more lost on the
    // way.
    sendto(s->sock, data.data(), data.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// A made-up datagram: a kind the client reads, then random bytes.
Bytes made_up(Rng& r)
{
    static const uint8_t kinds[] = {1, 2, 4, 6, 8, 10, 11, 13, 14, 16, 17, 18, 0, 3, 5, 7, 9};
    Bytes b(static_cast<size_t>(1 + r.below(80)));
    for (auto& c : b) c = static_cast<uint8_t>(r.next());
    // Overwrites the first random byte with a listed kind. sizeof serves as the count because the
    // entries are single bytes.
    b[0] = kinds[r.below(sizeof kinds)];
    return b;
}

// One datagram through one direction's faults into the pending list.
void through_faults(RaceServer* s, bool to_client, const sockaddr_in& addr, Bytes data)
{
    const RacesrvFaults& f = to_client ? s->cfg.to_client : s->cfg.from_client;
    Rng& r = s->fault_rng[to_client ? 1 : 0];
    // Drawn before the drop, so a made-up datagram can turn up even where the real one is lost.
    bool inject = r.chance(f.inject);
    if (!r.chance(f.drop)) {
        // The mask is 1 to 255 and never 0, so the chosen byte is sure to change.
        if (r.chance(f.corrupt) && !data.empty()) data[static_cast<size_t>(r.below(static_cast<int>(data.size())))] ^=
            static_cast<uint8_t>(1 + r.below(255));
        // The new length is always shorter than the old: 10 bytes become 0 to 9.
        if (r.chance(f.truncate) && !data.empty()) data.resize(static_cast<size_t>(r.below(static_cast<int>(data.size()))));
        double due = s->now + f.delay;
        // Holds the datagram back for another 5 to 40 ms, so that ones sent after it can overtake
        // it.
        if (r.chance(f.reorder)) due += 0.005 + 0.035 * r.uniform();
        int copies = r.chance(f.duplicate) ? 2 : 1;
        for (int i = 0; i < copies; i++) s->pending.push_back({due, to_client, addr, data});
    }
    // Carries the real datagram's address, so to the receiver it comes from the same peer.
    if (inject) s->pending.push_back({s->now + f.delay, to_client, addr, made_up(r)});
}

void send_to(RaceServer* s, const Conn& c, const Bytes& data)
{
    through_faults(s, true, c.addr, data);
}

Bytes kind_only(int kind)
{
    return Bytes{static_cast<uint8_t>(kind)};
}

void send_track(RaceServer* s, Conn& c)
{
    // Ties the client to the race now running. Its later acknowledgments must name this number,
    // and clearing acked below makes the rider descriptions start again from the lowest slot.
    c.race = s->race;
    Bytes b = kind_only(NET_TRACK);
    put32(b, s->race);
    put32(b, s->cfg.time_limit);
    put32(b, s->cfg.laps);
    put32(b, s->cfg.drop_ticks);
    b.insert(b.end(), s->cfg.digest, s->cfg.digest + 20);
    put_text(b, s->track);
    send_to(s, c, b);
    c.stage = TRACK_SENT;
    c.acked = CLIENT_NO_SLOT;
}

int demo_slot(const RaceServer* s, int j)
{
    // Extra riders hold the topmost slots and the scripted ones follow downward: with two extra
    // riders, j = 0 gives RACE_SLOTS - 3 and j = 1 gives RACE_SLOTS - 4.
    return RACE_SLOTS - 1 - static_cast<int>(s->extra_info.size()) - j;
}

// The lowest slot a rider of the server's own holds; clients take the slots below it.
int first_served_slot(const RaceServer* s)
{
    // Without scripted riders this asks for j = -1, which comes out as RACE_SLOTS less the extra
    // riders: the lowest of theirs, or RACE_SLOTS itself when there are none, so that no slot is
    // held back.
    return demo_slot(s, s->demo_slots - 1);
}

// Every rider the server knows, by slot: clients with a description, the extra riders and
// the scripted ones.
std::map<int, std::string> riders(RaceServer* s)
{
    // The map keeps the riders sorted by slot, which send_next_rider() relies on. It is built anew
    // at each call, so a client who came in meanwhile is in it.
    std::map<int, std::string> all;
    for (auto& [slot, c] : s->conns)
        if (!c.info.empty()) all[slot] = c.info;
    for (int i = 0; i < static_cast<int>(s->extra_info.size()); i++) all[RACE_SLOTS - 1 - i] = s->extra_info[i];
    const int recorded = static_cast<int>(s->demo.info.size());
    // Recorded riders repeat in turn: with three of them, j = 4 gets the description of rider 1.
    for (int j = 0; j < s->demo_slots; j++) all[demo_slot(s, j)] = s->demo.info[static_cast<size_t>(j % recorded)];
    return all;
}

// The state of scripted slot j at a tick of the race: the record of the block before it
// (block 0 holds the state after the race's first tick), held at the ends.
const uint8_t* demo_record(const RaceServer* s, int j, int tick)
{
    const int recorded = static_cast<int>(s->demo.info.size());
    // Each full round of the recorded riders starts 64 ticks later. With three riders, j = 4 is in
    // the second round, so at tick 200 it shows block 200 - 1 - 64 = 135.
    int block = tick - 1 - (j / recorded) * kCopyDelay;
    // Before its start a rider stands at the first record, and after the end at the last.
    // load_demo() refuses a demo without blocks, so there is always one to show.
    block = block < 0 ? 0 : (block >= s->demo.ticks ? s->demo.ticks - 1 : block);
    return &s->demo.records[static_cast<size_t>(j % recorded)][static_cast<size_t>(block) * BIKESTATE_SIZE];
}

// The next rider description above the client's acknowledgment, one at a time so that
// they arrive in slot order; the start once there is none left.
void send_next_rider(RaceServer* s, Conn& c)
{
    for (auto& [slot, info] : riders(s)) {
        // Skips the client's own slot and those already confirmed. As nothing is confirmed until
        // the client says so, a repeated acknowledgment sends the same description again; that is
        // how a lost one is made good, without a timer here.
        if (slot == c.slot || (c.acked != CLIENT_NO_SLOT && slot <= c.acked)) continue;
        Bytes b = kind_only(NET_RIDER_INFO);
        put32(b, c.race);
        put32(b, slot);
        put_text(b, info);
        send_to(s, c, b);
        c.stage = RIDERS;
        return;
    }
    Bytes b = kind_only(NET_START);
    put32(b, c.race);
    // The number of clients in lower slots: with clients in slots 0, 2 and 3, the one in slot 3
    // gets position 2. Spectating sends CLIENT_NO_SLOT in its place.
    int position = 0;
    for (auto& [slot, other] : s->conns)
        if (slot < c.slot) position++;
    put32(b, s->cfg.spectate ? CLIENT_NO_SLOT : position);
    put_text(b, c.info);
    send_to(s, c, b);
    c.stage = START_SENT;
}

void queue_reliable(Conn& c, int inner, const Bytes& payload)
{
    // Nothing is sent here; resend_reliable() does that once the message is at the front. The
    // inner kind goes before the payload, so a resend can copy the whole as it stands.
    OutMessage m{c.out_seq++, Bytes{static_cast<uint8_t>(inner)}, 0};
    m.payload.insert(m.payload.end(), payload.begin(), payload.end());
    c.out.push_back(std::move(m));
}

void queue_text(Conn& c, int inner, const std::string& text)
{
    queue_reliable(c, inner, Bytes(text.begin(), text.end()));
}

void end_conn(RaceServer* s, int slot, bool by_client)
{
    auto it = s->conns.find(slot);
    if (it == s->conns.end()) return;
    // Has to come before the erase, which destroys the connection. The pending entry holds its own
    // copy of the address and still goes out afterwards.
    send_to(s, it->second, kind_only(NET_DISCONNECTED));
    say(s, "slot %d disconnected", slot);
    s->conns.erase(it);
    // Only a client's own leaving is counted; a kick passes false.
    if (by_client) {
        std::lock_guard<std::mutex> g(s->lock);
        s->view.disconnects++;
    }
}

// The restart is sent until the client acknowledges it: a client that missed it would ride
// the old race on its own for ever.
void send_restart(RaceServer* s, Conn& c)
{
    Bytes b = kind_only(NET_RESTART);
    put32(b, s->race);
    send_to(s, c, b);
    c.restart_due = s->now + kResend;
    c.stage = RESTARTING;
    // Ticks of the new race begin low again. Left at the old race's values, state_tick would make
    // handle() refuse the client's new states, and sent_tick would hold back the other riders'
    // states from it.
    c.state_tick = -1;
    c.own_tick = 0;
    // The options go out again after the next start acknowledgment.
    c.options_sent = false;
    for (int& t : c.sent_tick) t = -1;
}

void restart(RaceServer* s)
{
    s->race++;
    // Reset together with ticks_done, since run() compares the time since race_start with that
    // count.
    s->race_start = Clock::now();
    s->tick = 0;
    s->ticks_done = 0;
    // A client still joining finishes joining the old race; its start acknowledgment
    // then gets the restart (a client heeds one only once started).
    for (auto& [slot, c] : s->conns)
        if (c.stage == START_SENT || c.stage == RACING) send_restart(s, c);
    std::lock_guard<std::mutex> g(s->lock);
    s->view.restarts++;
    say(s, "race %d", s->race);
}

void handle_reliable(RaceServer* s, Conn& c, const Bytes& msg)
{
    // msg is the whole datagram: kind, slot, connection id and sequence number fill bytes 0 to 12,
    // the inner kind is byte 13 and the payload starts at 14.
    if (msg.size() < 14) return;
    int inner = msg[13];
    std::string text(msg.begin() + 14, msg.end());
    if (inner == NET_MSG_CHAT) {
        // The rider's name is what follows the last line break of the description. Without a line
        // break the name comes out empty and "rider" stands in for it.
        std::string name = c.info.substr(c.info.rfind('\n') == std::string::npos ? c.info.size() : c.info.rfind('\n') + 1);
        std::string line = (name.empty() ? std::string("rider") : name) + ": " + text;
        for (auto& [slot, other] : s->conns)
            if (slot != c.slot) queue_text(other, NET_MSG_CHAT, line);
        std::lock_guard<std::mutex> g(s->lock);
        s->view.chats++;
        std::snprintf(s->view.last_chat, sizeof s->view.last_chat, "%s", line.c_str());
    } else if (inner == NET_MSG_GATE_TIME && msg.size() >= 26) {
        // Three fields after the inner kind, hence the 26 bytes asked for above. A time from a
        // race the client is no longer in is dropped.
        int race = client_get32(&msg[14]);
        if (race != c.race) return;
        Bytes p;
        put32(p, race);
        // The outgoing message can carry several times, so a count precedes the entries of slot
        // and two values; here it is one.
        put32(p, 1);
        put32(p, c.slot);
        put32(p, client_get32(&msg[18]));
        put32(p, client_get32(&msg[22]));
        for (auto& [slot, other] : s->conns)
            if (slot != c.slot) queue_reliable(other, NET_MSG_GATE_TIME, p);
        std::lock_guard<std::mutex> g(s->lock);
        s->view.gate_times++;
    } else if (inner == NET_MSG_RIDER_INFO) {
        // riders() reads this, so clients that join later get the new description.
        c.info = text;
        std::lock_guard<std::mutex> g(s->lock);
        std::snprintf(s->view.last_info, sizeof s->view.last_info, "%s", text.c_str());
    }
}

void handle(RaceServer* s, const sockaddr_in& from, const Bytes& d)
{
    if (d.empty()) return;
    // The sender is found by address first. Connecting, and a disconnect from an unknown address,
    // are answered before the check on slot and connection id, as such a sender may have neither.
    Conn* c = nullptr;
    for (auto& [slot, conn] : s->conns)
        if (same(conn.addr, from)) c = &conn;
    int kind = d[0];
    // A field beyond the end reads as INT32_MIN, so a short datagram fails the comparisons below
    // instead of being read past its end.
    auto field = [&](size_t at) { return d.size() >= at + 4 ? client_get32(&d[at]) : INT32_MIN; };
    if (kind == NET_CONNECT) {
        if (d.size() < 13 || field(9) != CLIENT_PROTOCOL) return;
        // A client already known skips this and is accepted again with the same slot and id, which
        // makes good a lost answer.
        if (!c) {
            if (static_cast<int>(s->conns.size()) >= s->cfg.max_clients) {
                sockaddr_in a = from;
                through_faults(s, true, a, kind_only(NET_SERVER_FULL));
                return;
            }
            // The lowest free slot, so one left by a client is used again.
            int slot = 0;
            while (s->conns.count(slot)) slot++;
            // Even below max_clients there may be no room left under the server's own riders.
            if (slot >= first_served_slot(s)) {
                sockaddr_in a = from;
                through_faults(s, true, a, kind_only(NET_SERVER_FULL));
                return;
            }
            Conn& made = s->conns[slot];
            made.addr = from;
            made.slot = slot;
            made.conn_id = s->next_conn_id++;
            c = &made;
            say(s, "slot %d connected", slot);
        }
        Bytes b = kind_only(NET_ACCEPT);
        put32(b, c->slot);
        put32(b, c->conn_id);
        put32(b, s->cfg.version);
        send_to(s, *c, b);
        return;
    }
    // A disconnect whose answer was lost comes again after the connection ended: answered
    // again, else the client would ask for ever.
    if (kind == NET_DISCONNECT && !c) {
        sockaddr_in a = from;
        through_faults(s, true, a, kind_only(NET_DISCONNECTED));
        return;
    }
    // Everything else must come from a connection and name it.
    if (!c || d.size() < 9 || field(1) != c->slot || field(5) != c->conn_id) return;
    switch (kind) {
    case NET_CLIENT_INFO: {
        // Still heeded in TRACK_SENT, so a client that missed the track gets it by repeating its
        // description. Later stages ignore it, and with answer_info off the server stays silent.
        if (d.size() < 41 || (c->stage != ACCEPTED && c->stage != TRACK_SENT) || !s->cfg.answer_info) return;
        // Worked out from the password and the id given out at accept, then compared with the
        // client's value at byte 9. On a mismatch the stage stays as it is, so the client can try
        // again.
        int expected = client_password_check(s->cfg.password, c->conn_id);
        if (field(9) != expected) {
            Bytes b = kind_only(NET_TEXT);
            put_text(b, "Wrong password");
            send_to(s, *c, b);
            std::lock_guard<std::mutex> g(s->lock);
            s->view.bad_passwords++;
            return;
        }
        c->info.assign(d.begin() + 41, d.end());
        {
            std::lock_guard<std::mutex> g(s->lock);
            std::snprintf(s->view.last_info, sizeof s->view.last_info, "%s", c->info.c_str());
        }
        send_track(s, *c);
        break;
    }
    case NET_TRACK_ACK:
        // Starts the run of rider descriptions, or repeats the step in hand when the
        // acknowledgment comes again.
        if (field(9) == c->race && (c->stage == TRACK_SENT || c->stage == RIDERS || c->stage == START_SENT))
            send_next_rider(s, *c);
        break;
    case NET_BIKE_ACK:
        if (d.size() >= 17 && field(9) == c->race && (c->stage == RIDERS || c->stage == START_SENT)) {
            c->acked = field(13);
            send_next_rider(s, *c);
        }
        break;
    case NET_START_ACK:
        if (field(9) == c->race && (c->stage == START_SENT || c->stage == RACING)) {
            // A restart came while this client was joining, so it goes on to the current race
            // instead of starting the old one.
            if (c->race != s->race) {
                send_restart(s, *c);
                break;
            }
            c->stage = RACING;
            // The acknowledgment may arrive repeatedly; the flag sees to it that the options are
            // queued once per race.
            if (!c->options_sent)
                for (const std::string& o : s->options) queue_text(*c, NET_MSG_OPTION, o);
            c->options_sent = true;
        }
        break;
    case NET_BIKE_STATE:
        // The 39-byte record sits at byte 21, which makes 60 bytes the least that can hold it.
        if (d.size() >= 60 && field(9) == c->race && c->stage == RACING) {
            int own = field(17);
            c->seen_tick = field(13);
            // Only a newer tick replaces the record, so duplicates and late arrivals don't throw
            // the rider back.
            if (own > c->state_tick) {
                c->state_tick = own;
                c->own_tick = own;
                std::memcpy(c->state, &d[21], 39);
            }
        }
        break;
    case NET_RESTART_REQUEST:
        if (s->cfg.allow_restart) restart(s);
        break;
    case NET_RESTART_ACK:
        // Again while the track is on its way: the acknowledgment comes once a second
        // until the track arrives.
        if (field(9) == s->race && (c->stage == RESTARTING || c->stage == TRACK_SENT)) send_track(s, *c);
        break;
    case NET_DISCONNECT: end_conn(s, c->slot, true); break;
    case NET_RELIABLE: {
        if (d.size() < 14) return;
        int seq = field(9);
        // Acknowledged before the order is checked: if the first answer was lost, the repeat is
        // answered again but, lying below in_seq, not handled twice.
        Bytes ack = kind_only(NET_ACK);
        put32(ack, seq);
        send_to(s, *c, ack);
        if (seq < c->in_seq) return;
        if (seq > c->in_seq) {
            if (seq - c->in_seq <= CLIENT_PARK_WINDOW) c->parked[seq] = d;
            return;
        }
        c->in_seq++;
        handle_reliable(s, *c, d);
        // Closing a gap can release several messages. With 1 and 2 parked and 0 just arrived, the
        // loop handles 1 and then 2 and leaves in_seq at 3. Each is copied out before its entry is
        // erased.
        while (!c->parked.empty() && c->parked.begin()->first <= c->in_seq) {
            auto first = c->parked.begin();
            Bytes m = first->second;
            bool next = first->first == c->in_seq;
            c->parked.erase(first);
            if (next) {
                c->in_seq++;
                handle_reliable(s, *c, m);
            }
        }
        break;
    }
    case NET_ACK:
        // Only the front's number counts, so a late second acknowledgment of an earlier message
        // doesn't remove the one now waiting.
        if (d.size() >= 13 && !c->out.empty() && c->out.front().seq == field(9)) c->out.pop_front();
        break;
    default: break;
    }
}

// One tick of the race clock: every racing client hears of every other rider's newer state,
// in state packets of up to 21 entries, or gets the time when there is nothing new.
void server_tick(RaceServer* s)
{
    s->tick++;
    for (auto& [slot, c] : s->conns) {
        if (c.stage != RACING) continue;
        std::vector<Bytes> entries;
        auto add = [&](int other, int ping, int tick, const uint8_t* record) {
            // Leaves out a state this client has already been sent. The tick is noted on sending,
            // not on arrival, so a lost state isn't repeated; a newer one takes its place.
            if (tick <= c.sent_tick[other]) return;
            c.sent_tick[other] = tick;
            // Slot and ping take two bytes each, low byte first: a ping of 300 becomes 44, 1. With
            // the tick and the record an entry has 2 + 2 + 4 + 39 = 47 bytes.
            Bytes e{static_cast<uint8_t>(other), static_cast<uint8_t>(other >> 8), static_cast<uint8_t>(ping),
                    static_cast<uint8_t>(ping >> 8)};
            put32(e, tick);
            e.insert(e.end(), record, record + 39);
            entries.push_back(e);
        };
        for (auto& [other, o] : s->conns)
            if (other != slot && o.state_tick >= 0) {
                // In ticks: how far the newest server tick that rider reported lies behind now,
                // clamped below to what two bytes hold.
                int ping = s->tick - o.seen_tick;
                add(other, ping < 0 ? 0 : (ping > 65535 ? 65535 : ping), o.state_tick, o.state);
            }
        // Extra riders stand still, but their state goes out under a new tick 32 times a second.
        if (s->tick % 4 == 0)
            for (int i = 0; i < s->cfg.extra_count && i < RACESRV_MAX_EXTRA; i++)
                if (s->cfg.extra[i].has_state) add(RACE_SLOTS - 1 - i, 0, s->tick, s->cfg.extra[i].state);
        // Scripted riders each every 4th tick, spread over the ticks as clients' states are.
        for (int j = 0; j < s->demo_slots; j++)
            if ((s->tick + j) % 4 == 0) add(demo_slot(s, j), 0, s->tick, demo_record(s, j, s->tick));
        size_t at = 0;
        // The body runs at least once, so with no entries the client still gets the time. 50
        // entries make three packets of 21, 21 and 8.
        do {
            size_t n = std::min(entries.size() - at, static_cast<size_t>(kEntriesPerPacket));
            Bytes b = kind_only(n ? NET_STATE : NET_TIME);
            put32(b, c.race);
            put32(b, s->tick);
            // Tells the client which of its own ticks has arrived here.
            put32(b, c.own_tick);
            if (n) {
                put32(b, static_cast<int32_t>(n));
                for (size_t k = 0; k < n; k++) b.insert(b.end(), entries[at + k].begin(), entries[at + k].end());
            }
            send_to(s, c, b);
            at += n;
        } while (at < entries.size());
    }
}

void resend_reliable(RaceServer* s)
{
    // send_restart() sets the next due time itself, so this repeats every half second until an
    // acknowledgment changes the stage.
    for (auto& [slot, c] : s->conns)
        if (c.stage == RESTARTING && c.restart_due <= s->now) send_restart(s, c);
    for (auto& [slot, c] : s->conns) {
        if (c.out.empty() || c.out.front().next_send > s->now) continue;
        OutMessage& m = c.out.front();
        // Sets the time for the next repeat. The message stays at the front until its
        // acknowledgment removes it in handle().
        m.next_send = s->now + kResend;
        Bytes b = kind_only(NET_RELIABLE);
        put32(b, m.seq);
        b.insert(b.end(), m.payload.begin(), m.payload.end());
        send_to(s, c, b);
    }
}

void run_commands(RaceServer* s)
{
    std::vector<Command> todo;
    {
        // The lock covers only the swap. restart() takes the same mutex, which can't be locked
        // twice by one thread, so running the commands under it would hang.
        std::lock_guard<std::mutex> g(s->lock);
        todo.swap(s->commands);
    }
    for (Command& cmd : todo) {
        if (cmd.kind == Command::RESTART) {
            restart(s);
            continue;
        }
        if (cmd.kind == Command::FAULTS) {
            s->cfg.to_client = cmd.to_client;
            s->cfg.from_client = cmd.from_client;
            continue;
        }
        // The slots are gathered first, because a kick erases from conns and would break a loop
        // running over it.
        std::vector<int> slots;
        for (auto& [slot, c] : s->conns)
            if (cmd.slot < 0 || cmd.slot == slot) slots.push_back(slot);
        for (int slot : slots) {
            Conn& c = s->conns[slot];
            switch (cmd.kind) {
            case Command::TEXT: {
                Bytes b = kind_only(NET_TEXT);
                put_text(b, cmd.text);
                send_to(s, c, b);
                break;
            }
            case Command::NOTICE: {
                Bytes b = kind_only(NET_NOTICE);
                put32(b, cmd.value);
                send_to(s, c, b);
                break;
            }
            case Command::CHAT: queue_text(c, NET_MSG_CHAT, cmd.text); break;
            case Command::OPTION: queue_text(c, NET_MSG_OPTION, cmd.text); break;
            case Command::KICK: end_conn(s, slot, false); break;
            default: break;
            }
        }
    }
}

void update_view(RaceServer* s)
{
    std::lock_guard<std::mutex> g(s->lock);
    s->view.race = s->race;
    s->view.tick = s->tick;
    s->view.clients = static_cast<int>(s->conns.size());
    s->view.started = 0;
    int i = 0;
    // Clears the entries of the previous pass, so a client who left doesn't linger. The view lists
    // the first eight clients by slot; clients counts them all.
    for (int& k : s->view.client_slot) k = -1;
    for (int& k : s->view.client_behind) k = 0;
    for (auto& [slot, c] : s->conns) {
        if (c.stage == RACING) s->view.started++;
        if (i < 8) {
            s->view.client_behind[i] = c.stage == RACING && c.state_tick >= 0 ? s->tick - c.state_tick : 0;
            s->view.client_slot[i++] = slot;
        }
    }
}

void run(RaceServer* s)
{
    s->last_heard = 0;
    while (!s->stop) {
        s->now = std::chrono::duration<double>(Clock::now() - s->epoch).count();
        run_commands(s);
        pollfd p{s->sock, POLLIN, 0};
        // Waits at most 1 ms for a datagram. That keeps the loop from spinning and is well under
        // the 7.8 ms of a tick.
        if (poll(&p, 1, 1) > 0) {
            // Takes everything waiting in one go; MSG_DONTWAIT makes recvfrom fail once the queue
            // is empty.
            for (;;) {
                uint8_t buf[2048];
                sockaddr_in from{};
                socklen_t n = sizeof from;
                ssize_t got = recvfrom(s->sock, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &n);
                if (got < 0) break;
                // Noted before the faults, so a datagram that is then dropped still counts as a
                // sign of life.
                s->last_heard = s->now;
                through_faults(s, false, from, Bytes(buf, buf + got));
            }
        }
        // Read again after the wait, so that due times and ticks go by the present moment.
        s->now = std::chrono::duration<double>(Clock::now() - s->epoch).count();
        // Due entries are moved out before they are handled, because handling adds answers to
        // pending and may move its storage. Those answers go out on the next pass at the earliest.
        std::vector<Pending> due;
        for (size_t i = 0; i < s->pending.size();)
            if (s->pending[i].due <= s->now) {
                due.push_back(std::move(s->pending[i]));
                s->pending.erase(s->pending.begin() + static_cast<long>(i));
            } else {
                i++;
            }
        for (Pending& d : due) {
            if (d.to_client)
                raw_send(s, d.addr, d.data);
            else
                handle(s, d.addr, d.data);
        }
        int should = static_cast<int>(std::chrono::duration<double>(Clock::now() - s->race_start).count() * kTickRate);
        // A stall is not caught up tick by tick beyond a quarter second.
        if (should - s->ticks_done > kTickRate / 4) s->ticks_done = should - kTickRate / 4;
        // If 100 ticks are owed, the line above writes off 68 and the remaining 32 run here.
        while (s->ticks_done < should) {
            s->ticks_done++;
            server_tick(s);
        }
        resend_reliable(s);
        update_view(s);
        // last_heard starts at 0, the moment the server began, so one that nobody contacts stops
        // as well. A timeout of 0 or less turns this off.
        if (s->cfg.idle_timeout > 0 && s->now - s->last_heard > s->cfg.idle_timeout) {
            say(s, "idle for %.0f s, stopping", s->cfg.idle_timeout);
            break;
        }
    }
    // The thread frees nothing on its way out; the server stays readable until racesrv_stop().
    s->finished = true;
}

void push(RaceServer* s, Command c)
{
    std::lock_guard<std::mutex> g(s->lock);
    s->commands.push_back(std::move(c));
}

// Reads the demo's riders through the game's demo reader: the header's riders and every
// block. The reader's globals and the race clock it sets are put back.
bool load_demo(RaceServer* s, const char* path)
{
    if (g_demo_in) return false;  // a demo being played stays as it is
    const char* play = g_play_path;
    const int race_ticks = g_race_ticks, laps = g_laps, drop = g_drop_tick;
    // The reader takes its path from this global. It and the race clock are put back right after
    // the open, whether that worked or not.
    g_play_path = path;
    bool ok = demo_open_read() == 1;
    g_play_path = play;
    g_race_ticks = race_ticks;
    g_laps = laps;
    g_drop_tick = drop;
    if (!ok) return false;
    const int count = g_demo_replay_count;
    // Version 4 records are shorter than what the network carries.
    ok = g_demo_version == DEMO_VERSION && count > 0;
    for (int r = 0; ok && r < count; r++) {
        char info[512];
        auto field = [](const char* f) { return f ? f : ""; };
        // Laid out like a client's description, with the name on the last line. Parts the demo
        // lacks stay empty between their bars, except the bike, which has a default.
        std::snprintf(info, sizeof info, "%s|%s|%s|%s|%s\n%s\nDemo %d", g_demo_bike[r] ? g_demo_bike[r] : "crf450(2011)",
                      field(g_demo_riding_gear[r]), field(g_demo_bike_graphics[r]), field(g_demo_wheel_graphics[r]),
                      field(g_demo_helmet[r]), g_demo_number[r], r + 1);
        s->demo.info.emplace_back(info);
        s->demo.records.emplace_back();
    }
    // One tick of all riders, their records one after the other. The loop below deals them out per
    // rider and ends at the first block that is not complete.
    std::vector<uint8_t> block(static_cast<size_t>(count) * BIKESTATE_SIZE);
    while (ok && fs_read(g_demo_in, block.data(), block.size()) == block.size()) {
        for (int r = 0; r < count; r++)
            s->demo.records[static_cast<size_t>(r)].insert(s->demo.records[static_cast<size_t>(r)].end(),
                                                           block.begin() + r * BIKESTATE_SIZE,
                                                           block.begin() + (r + 1) * BIKESTATE_SIZE);
        s->demo.ticks++;
    }
    // Also reached when the version or rider count was refused, since the file is open by then.
    demo_close_read();
    return ok && s->demo.ticks > 0;
}

}  // namespace

int racesrv_track_digest(const char* track, uint8_t out[20])
{
    const char* before = g_track_dir;
    if (before) return 0;  // a loaded track stays as it is
    g_track_dir = track;
    if (!track_load()) return 0;
    // Copied before track_free(), while the track is still loaded.
    std::memcpy(out, g_track_digest, 20);
    track_free();
    g_track_dir = nullptr;
    return 1;
}

RaceServer* racesrv_start(const RacesrvConfig* config)
{
    // Everything is prepared on the caller's thread, and each failure on the way frees the server
    // and returns null. The thread starts last, so it finds all fields in place.
    auto* s = new RaceServer();
    s->cfg = *config;
    // Track name, options and rider descriptions are copied, so the caller may free those. The
    // password stays the caller's pointer and is read when clients send their description, so it
    // must outlive the server.
    s->track = config->track ? config->track : "";
    s->cfg.track = nullptr;
    for (const char* o : config->options)
        if (o) s->options.emplace_back(o);
    for (int i = 0; i < config->extra_count && i < RACESRV_MAX_EXTRA; i++)
        s->extra_info.emplace_back(config->extra[i].info ? config->extra[i].info : "");
    s->fault_rng[0].s = config->seed;
    s->fault_rng[1].s = config->seed ^ 0x5eedfa17u;
    // With a digest supplied, the track isn't loaded at all.
    if (!s->cfg.have_digest && !racesrv_track_digest(s->track.c_str(), s->cfg.digest)) {
        delete s;
        return nullptr;
    }
    if (config->demo) {
        if (!load_demo(s, config->demo)) {
            std::fprintf(stderr, "racesrv: can't script riders from the demo '%s'\n", config->demo);
            delete s;
            return nullptr;
        }
        int room = RACE_SLOTS - static_cast<int>(s->extra_info.size()) - 1;  // one slot for a client at least
        // Without a number asked for, each recorded rider gets one slot. More are cut to the room
        // left, fewer leave some recorded riders out.
        int want = config->demo_riders > 0 ? config->demo_riders : static_cast<int>(s->demo.info.size());
        s->demo_slots = want < room ? want : room;
    }
    s->cfg.demo = nullptr;
    s->sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(config->port));
    // inet_pton takes a numeric IPv4 address and resolves no names, so a host name fails here like
    // a port already in use.
    if (inet_pton(AF_INET, config->bind_address ? config->bind_address : "127.0.0.1", &a.sin_addr) != 1 ||
        s->sock < 0 || bind(s->sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (s->sock >= 0) close(s->sock);
        delete s;
        return nullptr;
    }
    socklen_t n = sizeof a;
    // Port 0 lets the system choose; this finds out which port it took.
    getsockname(s->sock, reinterpret_cast<sockaddr*>(&a), &n);
    s->port = ntohs(a.sin_port);
    s->epoch = s->race_start = Clock::now();
    // Fills the view before the thread exists, so racesrv_view() has sensible values from the
    // start.
    update_view(s);
    s->thread = std::thread(run, s);
    return s;
}

int racesrv_port(const RaceServer* server)
{
    return server->port;
}

void racesrv_stop(RaceServer* server)
{
    if (!server) return;
    // The order matters: the thread sees the flag at its next pass, and only after the join may
    // the socket be closed and the server freed, as the thread uses both. The server must not be
    // used after this call.
    server->stop = true;
    if (server->thread.joinable()) server->thread.join();
    if (server->sock >= 0) close(server->sock);
    delete server;
}

int racesrv_finished(RaceServer* server)
{
    // Becomes 1 when the thread has left its loop, whether for idleness or after a stop. The
    // server still has to be handed to racesrv_stop().
    return server->finished ? 1 : 0;
}

void racesrv_view(RaceServer* server, RacesrvView* view)
{
    // Copies under the lock, so the caller doesn't get a half-updated view.
    std::lock_guard<std::mutex> g(server->lock);
    *view = server->view;
}

void racesrv_restart(RaceServer* server)
{
    // Like the calls below, this just queues the command and returns; it takes effect on the
    // server thread's next pass.
    push(server, {Command::RESTART, -1, "", 0});
}

void racesrv_send_text(RaceServer* server, int slot, const char* text)
{
    push(server, {Command::TEXT, slot, text, 0});
}

void racesrv_send_notice(RaceServer* server, int slot, int value)
{
    push(server, {Command::NOTICE, slot, "", value});
}

void racesrv_send_chat(RaceServer* server, int slot, const char* text)
{
    push(server, {Command::CHAT, slot, text, 0});
}

void racesrv_send_option(RaceServer* server, int slot, const char* option)
{
    push(server, {Command::OPTION, slot, option, 0});
}

void racesrv_kick(RaceServer* server, int slot)
{
    push(server, {Command::KICK, slot, "", 0});
}

void racesrv_set_faults(RaceServer* server, const RacesrvFaults* to_client, const RacesrvFaults* from_client)
{
    // Both sets are copied here, so neither pointer may be null, but they needn't outlive the
    // call.
    push(server, {Command::FAULTS, -1, "", 0, *to_client, *from_client});
}

int racesrv_write_seeds(const char* dir)
{
    namespace fs = std::filesystem;
    int written = 0;
    // Puts one sample into a folder named after its target. Errors don't throw: a folder that
    // can't be made leaves the stream failed, and the file goes uncounted.
    auto write = [&](const char* target, const char* name, const Bytes& b) {
        fs::path folder = fs::path(dir) / target;
        std::error_code ec;
        fs::create_directories(folder, ec);
        std::ofstream out(folder / name, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
        written += out.good() ? 1 : 0;
    };
    // Builds a datagram as the server lays it out: kind, 32-bit fields, then text without a
    // terminator.
    auto with = [](int kind, std::initializer_list<int32_t> fields, const std::string& text = "") {
        Bytes b = kind_only(kind);
        for (int32_t f : fields) put32(b, f);
        put_text(b, text);
        return b;
    };
    uint8_t record[39] = {0x00, 0x00, 0x80, 0x00, 0x10, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff, 0x7f, 0x7f,
                          0x7f, 0x7f, 0x7f, 0x7f, 0x80, 0x81, 0x80, 0x00, 0x80, 0x00, 0x90, 0x00, 0x80,
                          0xff, 0xff, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x7f, 0x10, 0xf0, 0x32, 0x00, 0x40};
    write("client_server_full", "full", kind_only(NET_SERVER_FULL));
    write("client_accept", "accept", with(NET_ACCEPT, {3, 1000, 6}));
    write("client_accept", "old_version", with(NET_ACCEPT, {3, 1000, 5}));
    // Same order as send_track(): race, time limit, laps and drop ticks, then 20 digest bytes and
    // the name.
    Bytes track = with(NET_TRACK, {1, 0, 3, 640});
    track.insert(track.end(), 20, 0xab);
    put_text(track, "rabbithill");
    write("client_track", "laps", track);
    write("client_rider_info", "long", with(NET_RIDER_INFO, {1, 4}, "crf450(2011)|@rider_body-red.png|||\n77\nAda"));
    write("client_rider_info", "short", with(NET_RIDER_INFO, {1, 5}, "kx125\n12\nBo"));
    write("client_start", "racing", with(NET_START, {1, 0}, "crf450(2011)||||\n7\nMe"));
    write("client_start", "watching", with(NET_START, {1, 160}, "crf450(2011)\n7\nMe"));
    write("client_time", "time", with(NET_TIME, {1, 2000, 1990}));
    // The last field is the entry count and must match the two slots of the loop below. The whole
    // comes to 17 + 2 * 47 = 111 bytes.
    Bytes state = with(NET_STATE, {1, 2000, 1990, 2});
    for (int slot : {4, 5}) {
        Bytes e{static_cast<uint8_t>(slot), 0, 3, 0};
        put32(e, 1996);
        e.insert(e.end(), record, record + 39);
        state.insert(state.end(), e.begin(), e.end());
    }
    write("client_state", "two", state);
    write("client_notice", "notice", with(NET_NOTICE, {42}));
    write("client_restart", "restart", with(NET_RESTART, {2}));
    write("client_disconnected", "disconnected", kind_only(NET_DISCONNECTED));
    write("client_text", "text", with(NET_TEXT, {}, "Server shutting down"));
    // Messages from the server carry no slot or connection id, so the inner kind follows the
    // sequence number directly.
    Bytes chat = with(NET_RELIABLE, {0});
    chat.push_back(NET_MSG_CHAT);
    put_text(chat, "Ada: hello");
    write("client_chat", "chat", chat);
    Bytes gates = with(NET_RELIABLE, {0});
    gates.push_back(NET_MSG_GATE_TIME);
    // Race 1 and a count of two, then slot 4 with 0 and 900, and slot 5 with 1 and 1300.
    for (int32_t f : {1, 2, 4, 0, 900, 5, 1, 1300}) put32(gates, f);
    write("client_gate_times", "two", gates);
    for (const char* o : {"no_arcade", "off_course_bias 5.5", "off_course_scale 2"}) {
        Bytes opt = with(NET_RELIABLE, {0});
        opt.push_back(NET_MSG_OPTION);
        put_text(opt, o);
        // Both longer options begin with "off_course_", 11 characters, so the one at index 11
        // tells bias from scale.
        write("client_option", o[0] == 'n' ? "no_arcade" : (o[11] == 'b' ? "bias" : "scale"), opt);
    }
    write("client_ack", "ack", with(NET_ACK, {0}));
    // A run of reliable messages, each behind its length: 1 parked, 0, 1 again, then 2.
    Bytes run;
    for (int seq : {1, 0, 1, 2}) {
        Bytes m = with(NET_RELIABLE, {seq});
        m.push_back(NET_MSG_CHAT);
        put_text(m, "m" + std::to_string(seq));
        // One byte is enough for the length: kind, number, inner kind and two letters make 1 + 4 +
        // 1 + 2 = 8.
        run.push_back(static_cast<uint8_t>(m.size()));
        run.insert(run.end(), m.begin(), m.end());
    }
    write("client_reliable", "out_of_order", run);
    return written;
}
