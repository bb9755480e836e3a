// The race's calls into engine sound.
// NOTE: placeholders of the least behaviour: no slot has an engine sound yet. The
// engine-sound module (shell/sound.cpp) defines these over g_engine_sounds: setup through
// sound_engine_setup, free through velk_sound_free, presence into the entry's presence;
// this file goes when it lands.
#include "shell/sound_hook.h"

void sound_slot_setup(int, const Bike*, const char*) {}
void sound_slot_free(int) {}
void sound_slot_presence(int, float) {}
