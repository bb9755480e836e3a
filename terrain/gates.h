// Timing gates: the start positions with their start-gate statues, the checkpoint
// gates, the first-lap and normal-lap sequences (which also cut the course into
// auto-pilot sections), and the racing-line tables sized by those sections.
#pragma once
#include <cstdint>
#include "race/racingline.h"

constexpr int GATE_MAX_START = 160;
constexpr int GATE_MAX_GATES = 256;
constexpr int GATE_MAX_LAP_REFS = 256;
// A lap reference of GATE_NO_SECTION + g is gate g crossed without ending a section.
constexpr int GATE_NO_SECTION = 100000;

struct TimingGate {
    float pos[3];     // centre
    float facing[3];  // only x and z are used: crossings count on the side it points to
    float radius;     // horizontal reach of the gate from its centre
    int32_t caution;  // set every frame by the scene renderer, not stored
};

extern TimingGate* g_gates;
extern int g_gate_count;  // 0: the track has no timing
extern int* g_lap_gates;  // first-lap references, then normal-lap references
extern int g_firstlap_len;
extern int g_normallap_len;
extern int g_firstlap_sections;
extern int g_normallap_sections;
extern float g_start_pos[GATE_MAX_START][3];
extern float g_start_angle[GATE_MAX_START];  // in -pi..pi
extern int g_start_statue[GATE_MAX_START];
extern int g_start_count;
// (first-lap + normal-lap sections) x RACING_LINE_SLOTS, section by section.
extern RacingLine* g_racing_lines;
// Three arrays of (first-lap + normal-lap sections) ints, one per auto-pilot skill.
extern int* g_racing_line_aux;
extern int g_line_serial;

// A heading brought into -pi..pi (values already inside stay as they are).
float gate_normalize_angle(float a);
// Reads a timing_gates file and fills the globals, adding a start-gate statue per
// start position.
void gates_read(const char* name);
// After the lap references changed which gates end a section: counts the sections of
// both laps again and gives the racing-line tables that many, empty (as a fresh read of
// the file would). Nothing on a track without timing.
void gates_sections_recount();
// Writes "@" + g_track_dir + "/timing_gates". 1 on success.
int gates_write();
int gates_write_to(const char* name);
// Frees the gate, lap and racing-line tables (with every line's points) and clears
// the counts and start positions.
void gates_free();
