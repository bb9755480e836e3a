// What race set-up and the race tick call upward into engine sound, by rider slot: each
// slot's g_engine_sounds entry is set up with its bike, freed with it, and silenced when
// a replayed rider's records run out. shell/sound.cpp implements them.
#pragma once

struct Bike;

// sound_engine_setup on the slot's entry, with the bike graphics skin (NULL = the bike's).
void sound_slot_setup(int slot, const Bike* bike, const char* skin);
// Frees the slot's stream, if any; its pointer becomes NULL.
void sound_slot_free(int slot);
// The slot's volume factor in playback: 1 while its records are read, 0 once they run out.
void sound_slot_presence(int slot, float presence);
