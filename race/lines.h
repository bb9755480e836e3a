// Racing-line files and the bookkeeping of the line tables: reading and writing the
// "ct03" files, section folding, estimates, the choice of the slot a new line takes, and
// what race_progress_step learns from riders and robots (sampling, stops, switch points).
#pragma once
#include "core/file.h"
#include "race/racingline.h"

struct Bike;

// Statistics of an empty slot and the cap of learnt and best times (ticks).
constexpr int LINES_NO_TIME = 1000000;
// Sums are kept below this, runs and failures below LINES_MAX_COUNT.
constexpr int LINES_MAX_SUM = 100000000;
constexpr int LINES_MAX_COUNT = 65535;
// Longest line a file may hold; a bigger count ends the reading.
constexpr int LINES_MAX_POINTS = 65536;
// Five seconds in ticks: what a failure costs in the estimates.
constexpr int LINES_T5 = 640;
constexpr int LINES_FILE_COUNT = 3;

// --learn / --nolearn: the tables are written back only while set (on by default).
extern int g_learn_lines;
// "lines_novice", "lines_amateur", "lines_expert", by robot skill.
extern const char* const g_lines_files[LINES_FILE_COUNT];
// The file read by the last race set-up, -1 for none.
extern int g_lines_index;

// First-lap plus normal-lap sections; 0 when the track has no line tables.
int lines_section_count();
// A section counted along the race folded into the table: laps past the first reuse
// the normal-lap sections. -1 for a negative section.
int lines_fold_section(int s);
// The 45 slots of a section counted along the race (folded); NULL without tables.
RacingLine* lines_section(int s);

// Frees the slot's points and gives it the empty values (serial 0); the pick tick stays.
void lines_clear_slot(RacingLine* slot);
// Empties every slot of every section.
void lines_clear();

// Reads one entry (counts, then its points) into slot, or reads and drops it when slot
// is NULL. 1 when the entry was read whole; 0 when it was not (the slot is left empty),
// and the reading of the file should stop there.
int lines_read_one(Stream* s, RacingLine* slot);
// Reads a lines file of any file-layer name into the tables. A wrong header or section
// count leaves them as they were. The number of lines stored, -1 when the file is
// missing or not for these tables.
int lines_read(const char* name);
// Reads the file of a robot skill for the loaded track and makes it g_lines_index.
int lines_load(int index);

// Writes the tables in the file format to an open stream ('.' decimals in any locale);
// 1 when every byte went out.
int lines_write(Stream* s);
// Writes the tables to name through a temporary file; 1 on success.
int lines_save_to(const char* name);
// Writes the tables to the loaded track's folder in the home folder (made when missing;
// never the game data), only while learning is on. 1 when written.
int lines_save(const char* name);

// 1 when b1 and b2 lie on different sides of the line through a1 and a2 (x-z plane):
// one side value negative, the other zero or positive.
int lines_segments_cross(const LinePoint& a1, const LinePoint& a2, const LinePoint& b1, const LinePoint& b2);
// Expected time of a slot in ticks, failures charged 5 s each (1250000 for an empty one).
int lines_estimate(const RacingLine* line);
// The slot of a section that a new line should replace, -1 when none may go.
int autopilot_pick_slot(RacingLine* section);

// race_progress_step's learning, in its order: the path sample of a rider (one point of
// the frame into the path of the section being ridden); the charge of a robot's lines
// when it stopped; and at a switch point k, crossed at offset o from the expected gate,
// the learning of the section before the one k closes (a rider, o = 0 only) or the
// judgement of the robot's lines (a robot).
void lines_sample(Bike* b);
void lines_charge_stop(Bike* b);
void lines_switch_point(Bike* b, int k, int o);
