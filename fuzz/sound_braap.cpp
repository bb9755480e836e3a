// ".braap" engine-sound descriptions: the input is one file, read over the built-in
// four-stroke and then set up and played through the mixer; the tables it may name are
// "@t.table" (valid) and anything else (missing).
#include "fuzz/sound_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SoundFuzz f;
    f.put("in.braap", std::string(reinterpret_cast<const char*>(data), size));
    Stream* s = fs_open("@in.braap", "rb");
    if (!s) abort();
    SoundDesc d = *sound_builtin_desc("450f");
    sound_pipe_setup(&d, 1.0f, 1.0f, 0.0f, 0, 15);
    sound_braap_read(&d, s);
    fs_close(s);
    if (!d.table || d.bias_count < 0 || d.bias_count > SOUND_LIST_MAX || d.scale_count < 0 || d.scale_count > SOUND_LIST_MAX)
        abort();
    if (!std::isfinite(d.min_rpm) || !std::isfinite(d.low_torque) || !std::isfinite(d.high_torque)) abort();
    for (int i = 0; i < SOUND_TAPS; i++) {
        // Every tap reads inside the ring, at most a whole ring back.
        if (d.tap_delay[i] < 1 || d.tap_delay[i] > SOUND_RING || !std::isfinite(d.tap_gain[i])) abort();
    }
    for (int i = 0; i < d.bias_count; i++)
        if (!std::isfinite(d.bias[i])) abort();
    f.play("@in.png");
    return 0;
}
