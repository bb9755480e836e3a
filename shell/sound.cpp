// Engine sound.
// NOTE: a placeholder that makes no sound and caches nothing (no rider gets a stream
// yet); the engine-sound module replaces this file.
#include "shell/sound.h"

EngineSound g_engine_sounds[SOUND_SLOTS];

void sound_engine_mix(const Bike*, EngineSound*, int, float) {}

void sound_tables_free() {}
