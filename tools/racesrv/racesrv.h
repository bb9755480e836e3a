// The test race server: the server side of the race protocol, enough to drive the
// multiplayer client through every state on loopback, with seeded faults per direction.
// A tool for tests and for trying the game by hand; it is no part of the game.
#pragma once
#include <cstdint>

// Faults applied to every datagram of one direction, each a chance from 0 to 1 drawn from
// the seeded generator (so a run repeats for the same datagrams).
struct RacesrvFaults {
    double drop = 0;       // thrown away
    double duplicate = 0;  // sent twice
    double reorder = 0;    // held back 5..40 ms, so later datagrams overtake it
    double corrupt = 0;    // one byte changed
    double truncate = 0;   // cut to a shorter length
    double inject = 0;     // followed by a made-up datagram of a random kind
    double delay = 0;      // seconds every datagram is held back
};

constexpr int RACESRV_MAX_OPTIONS = 8;
constexpr int RACESRV_MAX_EXTRA = 8;

// A rider the server holds on its own: a description and, when given, one standing state.
struct RacesrvExtraRider {
    const char* info = nullptr;  // RiderInfo text
    uint8_t state[39] = {};
    int has_state = 0;
};

struct RacesrvConfig {
    const char* bind_address = "127.0.0.1";  // loopback unless told otherwise
    int port = 0;                            // 0: any free port (racesrv_port tells)
    const char* track = "rabbithill";        // a track folder of the game data
    uint8_t digest[20] = {};
    int have_digest = 0;              // else racesrv_start digests the track itself
    const char* password = nullptr;   // NULL: none asked
    int version = 6;                  // sent in the accept packet
    int max_clients = 8;
    int laps = 1;
    int time_limit = 0;               // ticks, 0 = laps only
    int drop_ticks = 640;             // gate drop, ticks after the race's start
    double idle_timeout = 60;         // seconds without a datagram before it stops by itself
    int allow_restart = 1;            // a client's restart request restarts the race
    int answer_info = 1;              // 0: client info goes unanswered, a client stays describing
    int spectate = 0;                 // 1: every start gives position 160, clients watch
    const char* options[RACESRV_MAX_OPTIONS] = {};  // sent to each client once it started
    RacesrvExtraRider extra[RACESRV_MAX_EXTRA];
    int extra_count = 0;
    // Riders scripted from a demo: racesrv_start reads it through the game's demo reader
    // (a name of the file layer, "@demos/..." or a path; version 5 only, as the network
    // speaks) and they ride the recorded race from each race's start on, a state every 4th
    // tick each, in the slots below the extra riders'.
    const char* demo = nullptr;
    // Slots they fill, 0 = one per recorded rider; beyond those the recorded riders come
    // again, each copy half a second behind the one before.
    int demo_riders = 0;
    RacesrvFaults to_client;
    RacesrvFaults from_client;
    uint64_t seed = 1;
    int verbose = 0;  // log every exchange to standard error
};

struct RaceServer;

// What a test may read of the server at a moment.
struct RacesrvView {
    int race;                   // race number
    int tick;                   // server tick of the race
    int clients;                // connections held
    int started;                // of them, racing (start acknowledged)
    int client_slot[8];         // slot of the first eight connections, -1 when fewer
    int client_behind[8];       // of those, server ticks minus the client's own tick of its newest state
    int chats;                  // chat lines relayed
    int gate_times;             // gate times relayed
    int restarts;               // races restarted
    int disconnects;            // connections ended by the client
    int bad_passwords;
    char last_chat[512];        // as relayed
    char last_info[1024];       // the newest rider description received
};

// Opens the socket and runs the server on a thread of its own. NULL when the socket, the
// track digest or the demo cannot be had. Digesting runs the game's track loader, and the
// demo is read, on the calling thread (the demo reader's tables are left cleared).
RaceServer* racesrv_start(const RacesrvConfig* config);
int racesrv_port(const RaceServer* server);
// Stops the thread (when still running) and frees the server.
void racesrv_stop(RaceServer* server);
// 1 once the server stopped by itself (idle).
int racesrv_finished(RaceServer* server);
void racesrv_view(RaceServer* server, RacesrvView* view);

// Commands, done at the server's next turn; slot -1 means every client.
void racesrv_restart(RaceServer* server);
void racesrv_send_text(RaceServer* server, int slot, const char* text);
void racesrv_send_notice(RaceServer* server, int slot, int value);
void racesrv_send_chat(RaceServer* server, int slot, const char* text);
void racesrv_send_option(RaceServer* server, int slot, const char* option);
// Ends a connection from the server's side (kind 15).
void racesrv_kick(RaceServer* server, int slot);
// New faults for both directions from the next datagram on.
void racesrv_set_faults(RaceServer* server, const RacesrvFaults* to_client, const RacesrvFaults* from_client);

// The game's own track digest of a track folder (loads and frees the track). 1 on success.
int racesrv_track_digest(const char* track, uint8_t out[20]);

// Datagrams the server sends, one per kind, for seeding the client's fuzz targets:
// writes "<dir>/<target>/<name>" files. Returns how many were written.
int racesrv_write_seeds(const char* dir);
