// Racing-line files and the bookkeeping of the line tables, and the learning that a
// rider's progress feeds.
// NOTE: only what race set-up and race_progress_step call exists, with the least
// behaviour: no lines file is read or written, the tables stay empty, and nothing is
// learnt or judged. The racing-line module (files, estimates, slot choice, learning and
// judgement) replaces this.
#pragma once
#include "race/racingline.h"

struct Bike;

constexpr int LINES_FILE_COUNT = 3;
// "lines_novice", "lines_amateur", "lines_expert", by robot skill.
extern const char* const g_lines_files[LINES_FILE_COUNT];
// The file read by the last race set-up, -1 for none.
extern int g_lines_index;

// Frees the slot's points and gives it the empty values (serial 0); the pick tick stays.
void lines_clear_slot(RacingLine* slot);
// Empties every slot of every section.
void lines_clear();
// Reads the file of a robot skill for the loaded track and makes it g_lines_index; the
// number of lines stored, -1 when there is no file for these tables.
int lines_load(int index);
// Writes the tables to the loaded track's folder, only while learning is on. 1 when written.
int lines_save(const char* name);
// 1 when b1 and b2 lie on different sides of the line through a1 and a2 (x-z plane).
int lines_segments_cross(const LinePoint& a1, const LinePoint& a2, const LinePoint& b1, const LinePoint& b2);
// The slot of a section that a new line should replace, -1 when none may go.
int autopilot_pick_slot(RacingLine* section);

// race_progress_step's learning, in its order: the path sample every 32 ticks, the charge
// of a robot's lines when it stopped, and the learning (a rider) or judgement (a robot) at
// a switch point k crossed at offset o from the expected gate.
void lines_sample(Bike* b);
void lines_charge_stop(Bike* b);
void lines_switch_point(Bike* b, int k, int o);
