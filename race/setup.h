// Race set-up and participants.
// NOTE: only the per-slot bike table and the finishing lap exist yet; the line-up, the
// rider kinds and race_start come with the race set-up module.
#pragma once
#include "race/results.h"

struct Bike;

// One bike per occupied rider slot, NULL for an empty slot.
extern Bike* g_bikes[RACE_SLOTS];
// The lap that finishes the race; 1000000 while not known (timed races).
extern int g_finish_lap;
