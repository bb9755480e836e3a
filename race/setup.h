// Race set-up and participants.
// NOTE: only the per-slot bike table and the finishing lap (bike/race_state.h) exist yet;
// the line-up, the rider kinds and race_start come with the race set-up module.
#pragma once
#include "bike/race_state.h"
