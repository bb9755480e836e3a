// Race set-up and participants.
// NOTE: only the per-slot bike table and the finishing lap (bike/race_state.h), the rider
// kinds, the watched slot and a least race_start and race_restart_attempt exist yet; the
// robots' roster, the grid headings, the racing lines and the demo files come with the
// race set-up module.
#pragma once
#include "bike/race_state.h"

// Who drives a slot.
enum RiderKind { RIDER_LOCAL = 0, RIDER_RECORDED = 1, RIDER_ROBOT = 2 };
// Line-up codes the callers of race_start pass, one per slot.
enum LineupCode { LINEUP_DEMO = 0, LINEUP_LOCAL = 1, LINEUP_ROBOT = 2, LINEUP_NETWORK = 5 };

extern int g_rider_kind[RACE_SLOTS];
// The slot the camera and the HUD follow (160 = none).
extern int g_view_slot;
// --practice: every robot rides with the "tester" personality.
extern int g_practice;
// 1 when the race was set up without a line-up (a time trial).
extern int g_time_trial;

// Tears down the running race and sets up a new one from a 160-entry line-up (NULL: a
// time trial). 0 when the track fails to load, else nonzero when the viewed slot has a bike.
int race_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index);
// Puts the player back at the start of a time-trial attempt.
void race_restart_attempt();
