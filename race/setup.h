// Race set-up and participants.
// NOTE: only the per-slot bike table and the finishing lap (bike/race_state.h), the rider
// kinds, the watched slot, the bike aliases, the graphics variant lists and a least
// race_start and race_restart_attempt exist yet; the
// robots' roster, the grid headings, the racing lines and the demo files come with the
// race set-up module.
#pragma once
#include "bike/race_state.h"
#include "core/mem.h"

// Who drives a slot.
enum RiderKind { RIDER_LOCAL = 0, RIDER_RECORDED = 1, RIDER_ROBOT = 2 };
// Line-up codes the callers of race_start pass, one per slot.
enum LineupCode { LINEUP_DEMO = 0, LINEUP_LOCAL = 1, LINEUP_ROBOT = 2, LINEUP_NETWORK = 5 };

// Every slot is RIDER_RECORDED until a race is set up, so no slot belongs to the player.
extern int g_rider_kind[RACE_SLOTS];
// The slot the camera and the HUD follow (160 = none).
extern int g_view_slot;
// --practice: every robot rides with the "tester" personality.
extern int g_practice;
// 1 when the race was set up without a line-up (a time trial).
extern int g_time_trial;
// The next race start reloads the track (the graphics settings changed).
// NOTE: the race set-up clears it once it reloaded the track.
extern int g_force_reload;

// NOTE: the race set-up fixes these at every race_start; until it comes they hold the
// values a set-up gives them (5 s of ticks; no half-way lap known).
extern int g_ticks_5s;     // 5 s in ticks
extern int g_halfway_lap;  // 1000000 while not known (timed races)

// Tears down the running race and sets up a new one from a 160-entry line-up (NULL: a
// time trial). 0 when the track fails to load, else nonzero when the viewed slot has a bike.
int race_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index);
// Puts the player back at the start of a time-trial attempt.
void race_restart_attempt();

// The local graphics variants that start-up lists for the Riding Gear, Helmet, Bike Graphics
// and Wheel Graphics choices: labels and "@" paths, entry 0 "default" with a NULL path.
enum GraphicsKind { GRAPHICS_RIDING_GEAR, GRAPHICS_HELMET, GRAPHICS_BIKE, GRAPHICS_WHEEL, GRAPHICS_KINDS };
struct GraphicsList {
    DynArray<const char*> labels;
    DynArray<const char*> paths;
};
extern GraphicsList g_graphics_lists[GRAPHICS_KINDS];

// Bike models renamed since older setup files, demos and rosters were written:
// {old name, new name}.
constexpr int BIKE_ALIAS_COUNT = 4;
extern const char* const g_bike_aliases[BIKE_ALIAS_COUNT][2];
// The new name of an old model name (exact compare), else the name itself.
const char* race_bike_alias(const char* model);
