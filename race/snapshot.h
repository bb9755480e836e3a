// Remote rider snapshots: per rider slot a ring of the newest 128 bike state records with
// the server ticks they belong to, and the state of a rider at any tick read from it.
#pragma once
#include <cstdint>
#include "bike/race_state.h"

// The bike state record's size on the wire, in demos and in the ring.
constexpr int SNAPSHOT_RECORD_BYTES = 39;
constexpr int SNAPSHOT_RING = 128;

// The snapshot history (SnapshotHistory). Entry ticks are server ticks; a negative tick
// is an entry without data. The head is the newest entry, older ones lie at head - 1,
// head - 2, ... modulo 128. All zero (tick 0) at start; the race reset empties it.
extern uint8_t g_snapshots[RACE_SLOTS][SNAPSHOT_RING][SNAPSHOT_RECORD_BYTES];
extern int32_t g_snapshot_ticks[RACE_SLOTS][SNAPSHOT_RING];
extern int g_snapshot_head[RACE_SLOTS];

// The slot's state at tick: the record of that tick, the blend of the two around it, the
// newest one past the end, or the live state of the slot's bike (zeros without one)
// where the ring holds nothing usable. A slot outside 0..159 gives zeros.
void snapshot_at(int slot, uint8_t* out, int tick);
// The record between a (t = 0) and b (t = 1).
void snapshot_lerp(uint8_t* out, const uint8_t* a, const uint8_t* b, float t);
// Stores a record as the slot's newest entry unless the newest entry already has that
// tick (the head advances, 127 wrapping to 0).
void snapshot_store(int slot, const uint8_t* record, int tick);
// Every slot's head 0 and every entry without data.
void snapshot_clear();
