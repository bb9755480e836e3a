// Race set-up and participants: tearing down the last race and setting up the next from a
// line-up (player, robots of the roster, demo riders, network riders), the race clock and
// rules, the starting grid, and the reset of a time-trial attempt.
#pragma once
#include "bike/race_state.h"
#include "core/mem.h"
#include "race/racingline.h"

// Who drives a slot.
enum RiderKind { RIDER_LOCAL = 0, RIDER_RECORDED = 1, RIDER_ROBOT = 2 };
// Line-up codes the callers of race_start pass, one per slot; LINEUP_NUMBER + n asks for
// the robot whose race number is n.
enum LineupCode {
    LINEUP_DEMO = 0,
    LINEUP_LOCAL = 1,
    LINEUP_ROBOT = 2,
    LINEUP_ROBOT_125 = 3,
    LINEUP_ROBOT_250 = 4,
    LINEUP_NETWORK = 5,
    LINEUP_NUMBER = 1000,
};
// No slot (g_view_slot and the like).
constexpr int RACE_NO_SLOT = 160;

// Every slot is RIDER_RECORDED until a race is set up, so no slot belongs to the player.
extern int g_rider_kind[RACE_SLOTS];

// One robot of the roster: its number, personality, bike model and skins (NULL = the
// model's default).
struct RobotRider {
    const char* number;
    const char* personality;
    const char* bike;
    const char* riding_gear;
    const char* helmet;
    const char* bike_graphics;
    const char* wheel_graphics;
};
constexpr int ROBOT_ROSTER_SIZE = 80;
extern const RobotRider g_robot_roster[ROBOT_ROSTER_SIZE];

// The race clock and rules. Ticks unless said.
extern int g_ticks_5s;      // 5 s
extern int g_race_ticks;    // time limit, 0 = laps only
extern int g_laps;
extern int g_halfway_lap;   // RACE_LAP_UNKNOWN while not known
extern int g_time_trial;    // 1 when set up without a line-up
extern int g_view_slot;     // the slot the camera and HUD follow
// One per start position: 1 gate up .. 0 fully dropped.
extern float g_start_gate_swing[RACE_SLOTS];
// The local rider's frame position on the grid and the ticks of false-start hold left.
extern float g_local_start_pos[3];
extern int g_false_start_hold;
// The time trial's last and best lap, ticks (0 = none).
extern int g_tt_last_lap;
extern int g_tt_best_lap;
// --practice: robots ride with the "tester" personality.
extern int g_practice;
// Console "forcereload": the next race start loads the track again.
extern int g_force_reload;

// Tears down the running race and sets up a new one from a 160-entry line-up (NULL: a
// time trial). 0 when the track fails to load, else nonzero when the viewed slot has a bike.
int race_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index);
// A new time-trial attempt: the ghost and the other riders go, the player stands before
// the start-finish gate with the gates from there on forgotten.
void race_restart_attempt();
// Thins a first-lap section of racing lines to at most 43: each round the line crossing
// the most others and the one autopilot_pick_slot names go.
void race_prune_section(RacingLine* section);
// The slot's grid place: position and heading (forward = (-sin a, -cos a)).
void race_grid_place(int slot, float* x, float* z, float* heading);
// Stands the bike on the ground at (x, z) with heading a, raised in quarter feet from the
// grid height under it until it touches nothing.
void race_place_bike(Bike* b, float x, float z, float heading);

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
