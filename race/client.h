// The multiplayer client: the race protocol's datagrams, the connection states, the
// reliable messages, and the other riders' descriptions, states and gate times.
#pragma once
#include <cstddef>
#include <cstdint>
#include "bike/race_state.h"
#include "core/mem.h"
#include "core/net.h"
#include "terrain/track.h"

constexpr int CLIENT_PROTOCOL = 14;        // sent in the connect packet
constexpr int CLIENT_SERVER_VERSION = 6;   // the accept packet's version must be this
constexpr int CLIENT_DEFAULT_PORT = 19800;
constexpr int CLIENT_PACKET_MAX = 1023;    // bytes of a datagram the client uses
constexpr int CLIENT_NO_SLOT = 160;
constexpr int CLIENT_INFO_ROOM = 982;           // RiderInfo room of the client-info packet
constexpr int CLIENT_RELIABLE_INFO_ROOM = 465;  // and of the reliable rider-info message
constexpr int CLIENT_CHAT_MAX = 466;
constexpr int CLIENT_STATE_ENTRY = 47;     // bytes of one entry of a state packet
constexpr int CLIENT_LAG_QUEUE = 1024;
// Reliable messages further ahead of the expected one than this are neither parked nor
// acknowledged (the server sends them again), and no more than this many are parked.
constexpr int CLIENT_PARK_WINDOW = 64;
// Laps that a gate index of a timed race may reach.
constexpr int CLIENT_MAX_LAPS = 1000;

// Datagram kinds (byte 0). Client to server:
enum ClientPacketKind {
    NET_CONNECT = 0,
    NET_CLIENT_INFO = 3,
    NET_TRACK_ACK = 5,
    NET_BIKE_ACK = 7,
    NET_START_ACK = 9,
    NET_BIKE_STATE = 11,
    NET_RESTART_REQUEST = 13,
    NET_RESTART_ACK = 14,
    NET_DISCONNECT = 15,
    NET_RELIABLE = 17,
    NET_ACK = 18,
};
// Server to client (17 and 18 as above):
enum ServerPacketKind {
    NET_SERVER_FULL = 1,
    NET_ACCEPT = 2,
    NET_TRACK = 4,
    NET_RIDER_INFO = 6,
    NET_START = 8,
    NET_TIME = 10,
    NET_STATE = 11,
    NET_NOTICE = 13,
    NET_RESTART = 14,
    NET_DISCONNECTED = 15,
    NET_TEXT = 16,
};
// Inner kinds of reliable messages.
enum ReliableKind { NET_MSG_RIDER_INFO = 3, NET_MSG_CHAT = 19, NET_MSG_GATE_TIME = 21, NET_MSG_OPTION = 24 };

// Connection states (g_client_state).
enum ClientState {
    CLIENT_CONTACTING = 0,
    CLIENT_DESCRIBING = 3,
    CLIENT_TRACK_KNOWN = 5,
    CLIENT_RIDERS = 7,
    CLIENT_STARTED = 9,
    CLIENT_RACING = 11,
    CLIENT_RESTARTING = 14,
    CLIENT_DISCONNECTING = 15,
};

// One datagram as the protocol frames it: byte 0 the kind, 32-bit little-endian fields,
// texts without terminator running to the end.
struct NetPacket {
    uint8_t bytes[CLIENT_PACKET_MAX + 1];
    int length;
};
void client_put32(uint8_t* p, int32_t v);
int32_t client_get32(const uint8_t* p);
// The client-info packet's password check: the first four bytes of RIPEMD-160 over the
// password and the connection id (4 little-endian bytes), in reverse order; 0 without one.
int32_t client_password_check(const char* password, int32_t conn);

// A queued outgoing reliable message: the whole kind-17 packet. Only the first is in flight.
struct ReliableMessage {
    double send_time;  // g_now; 0 = at the first chance
    ReliableMessage* next;
    int seq;
    int length;
    uint8_t packet[CLIENT_PACKET_MAX + 1];
};
// A reliable message that came before its turn: a copy of the received packet.
struct ParkedMessage {
    ParkedMessage* next;
    int seq;
    int length;
    uint8_t packet[CLIENT_PACKET_MAX + 1];
};

// The server as "host" or "host:port"; NULL = offline. The client never frees it.
extern const char* g_server_address;
// --password (or start-up's environment variable); never logged, only its check is sent.
extern const char* g_server_password;
// -1 = no socket; the game is online exactly while this is not -1.
extern int g_socket;
extern UdpAddress g_net_addr;
extern int g_client_state;
extern int g_net_slot;  // own slot on the server, 160 = none
extern int g_net_conn_id;
extern int g_net_race_number;  // 0 = none yet
extern int g_net_time_limit;   // ticks, 0 = laps only
extern int g_net_laps;
extern int g_net_drop_tick;
extern TrackDigest g_net_track_digest;
extern const char* g_net_track_name;  // interned; always one of g_track_dirs
extern int g_net_start_slot;          // own start position, 160 = watching only
extern int g_net_lineup[RACE_SLOTS];  // handed to race_start
extern int g_net_info_slot;           // highest slot whose rider info arrived, 160 = none
extern int g_net_latest_tick;         // newest server tick received, 0 = none
// The server's tick as estimated here: the main loop paces itself by it and holds the
// race back while it is 0.
extern int g_server_tick;
extern double g_net_last_send;
extern int g_net_gates_sent;
extern int g_net_out_seq;
extern int g_net_in_seq;
extern ReliableMessage* g_net_out_queue;
extern ParkedMessage* g_net_in_parked;
extern float g_off_course_scale;  // server options the race tick reads
extern float g_off_course_bias;   // seconds
// The riders' descriptions; skins are NULL (the default) or one of the local variants.
extern const char* g_net_bike[RACE_SLOTS];
extern const char* g_net_riding_gear[RACE_SLOTS];
extern const char* g_net_bike_graphics[RACE_SLOTS];
extern const char* g_net_wheel_graphics[RACE_SLOTS];
extern const char* g_net_helmet[RACE_SLOTS];
extern const char* g_net_name[RACE_SLOTS];
extern char g_net_number[RACE_SLOTS][4];
extern int g_remote_tick[RACE_SLOTS];  // tick of the newest state per slot
extern int g_remote_ping[RACE_SLOTS];  // ticks
// The own description changed and must be sent (menus and set-up code set it).
extern int g_rider_info_dirty;
extern double g_fake_lag;  // --fake-lag, seconds every received datagram is held back
extern int g_fake_loss;    // --fake-loss, percent of received datagrams thrown away

// The open menu page, -1 = none (the menus set it; the client holds its rider info back
// while the chooser, page 2, or the Bike Setup page, 7, is open).
extern int g_menu_page;


// Once per simulation tick, online or not (nothing without a server address).
void client_step();
// Drains the socket, handling every datagram from the server.
void client_receive();
// Acts on one datagram from the server (kind in byte 0).
void client_handle_packet(uint8_t* packet, int length);
// Acts on one in-order reliable message from the server (the whole kind-17 packet).
void client_handle_reliable(uint8_t* packet, int length);

// The own RiderInfo into buf (room bytes, terminator included): the long form, or the
// short form when the long one and 6 more bytes do not fit.
void client_format_rider_info(char* buf, unsigned room);
// Stores a received RiderInfo for the slot; the text is cut up in place.
void client_parse_rider_info(int slot, char* text);
void client_send_info();
void client_send_state();
// Appends a reliable message (sent in order, resent every 0.5 s until acknowledged).
// The payload is cut to what a datagram holds.
void client_queue_reliable(int inner_kind, const void* payload, int length);

// The Multiplayer page's disconnect: an orderly one once the handshake has begun, else
// "Disconnected" and the full reset at once.
void client_disconnect();
// One restart request (only while racing).
void client_request_restart();
// Leaving a network race (menus, shut-down): one disconnect packet, "Disconnecting",
// the socket closed and the full reset.
void client_leave();
// Back to offline: socket closed, address cleared, every counter and queue reset.
void client_reset();
// Seeds the draw that decides which datagrams --fake-loss throws away.
void client_seed_loss(uint64_t seed);
