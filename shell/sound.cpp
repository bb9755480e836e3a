// Engine sound.
// NOTE: only the taps' shared gain exists yet; the engine-sound module replaces this file.
#include "shell/sound.h"
#include <algorithm>

EngineSound g_engine_sounds[SOUND_SLOTS];

void sound_pipe_setup(SoundDesc* desc, float, float, float gain, int first, int last)
{
    int f = std::clamp(first, 0, SOUND_TAPS - 1);
    int l = std::clamp(last, f, SOUND_TAPS - 1);
    for (int i = f; i <= l; i++) desc->tap_gain[i] = gain / static_cast<float>(l - f + 1);
}
