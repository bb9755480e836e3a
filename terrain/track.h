// The live track: loading a track folder whole (terrain, gates, objects, flaggers,
// lighting, mini-map, statue grid), freeing it, and the track digest that the
// multiplayer client compares with the server's.
#pragma once
#include <cstdint>
#include "core/mem.h"

constexpr int TRACK_DIGEST_BYTES = 20;
constexpr int TRACK_PARTICLE_BILLBOARDS = 2000;

// A flag marshal: its board and the gates it watches.
struct Flagger {
    int32_t billboard;
    uint32_t texture1;  // also the board's picture
    uint32_t texture2;
    int32_t gates[4];   // -1 = none
};

// The two special boards of the flaggers file, moved and animated by the scene renderer.
struct FlaggerBoards {
    int32_t board1;         // billboard index, -1 = none
    uint32_t board1_frames[5];
    float board1_pos[3];    // x, height above the terrain, z
    float board1_pos2[3];
    float board1_time;      // 1.0 when unset
    int32_t board2;         // billboard index, -1 = none
    uint32_t board2_frames[4];
};

using TrackDigest = uint8_t[TRACK_DIGEST_BYTES];

// The track folder's name relative to the search folders (files are "@" + it + "/"
// + name); NULL when no track is loaded.
extern const char* g_track_dir;
extern const char* g_track_title;
extern TrackDigest g_track_digest;
extern uint32_t g_track_map_tex;
extern DynArray<Flagger> g_flaggers;
extern FlaggerBoards g_flagger_boards;

// The track list: folder names and the parallel display names (interned), as many as
// the "Track" setting has options; start-up fills them.
extern const char** g_track_dirs;
extern const char** g_track_names;
// --editor: the track editor is active (track loading starts and ends it).
extern int g_editor_enabled;

// 1 when the track named by g_track_dir is loaded; 0 (and g_track_dir NULL) when its
// terrain failed. A track already loaded is freed first.
int track_load();
void track_free();
// The ground height at (x, z), 0 while no terrain is loaded.
float track_ground_height(float x, float z);
// Resets the boards, then reads a flaggers file (any file name the file layer opens)
// into the boards and g_flaggers.
void track_read_flaggers(const char* name);
