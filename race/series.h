// Points series.
// NOTE: only what start-up and shut-down call exists yet, with the least behaviour; the
// points-series module replaces it.
#pragma once

// Loads every series file of the game data and its standings. Returns 1.
int series_load_all();
// Records the running event's positions from the results and rewrites the standings.
void series_record_result();
