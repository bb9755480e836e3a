// Audio drivers and voices: SDL audio output fed by our audio thread through the software
// mixer (in the place of waveOut), and the readback driver whose blocks the game pulls itself.
#pragma once
#include <cstddef>
#include <cstdint>

struct VelkWindow;
struct VelkAudio;
struct VelkSound;

// One mixed block of the readback driver: 8-bit unsigned, stereo interleaved, 2 bytes a frame.
struct ReadbackAudio {
    const uint8_t* bytes;
    int frames;
    size_t size;
};

// The operations of one driver, in slot order.
struct AudioDriver {
    VelkAudio* (*open)(VelkWindow* window);
    VelkAudio* (*open_readback)(VelkWindow* window, int rate, int samples);
    void (*close)(VelkAudio* device);
    int (*update)(VelkAudio* device);
    const ReadbackAudio* (*read)(VelkAudio* device);
    VelkSound* (*create)(VelkAudio* device, int count, const uint8_t* samples, int rate);
    VelkSound* (*duplicate)(VelkSound* voice);
    void (*free)(VelkSound* voice);
    void (*play)(VelkSound* voice);
    void (*stop)(VelkSound* voice);
    void (*set_rate)(VelkSound* voice, int rate);
    void (*set_volume)(VelkSound* voice, int volume);
    void (*set_pan)(VelkSound* voice, int pan);
    void (*set_loop)(VelkSound* voice, int loop);
    int (*position)(VelkSound* voice);
    void (*write)(VelkSound* voice, int count, const uint8_t* samples, int position);
};

extern const AudioDriver* g_audio_driver;  // NULL while audio is closed
// The game's open audio device, or NULL (start-up opens it).
extern VelkAudio* g_audio;

VelkAudio* velk_audio_open(VelkWindow* window);
VelkAudio* velk_audio_open_readback(VelkWindow* window, int rate, int samples);
void velk_audio_close(VelkAudio* device);
int velk_audio_update(VelkAudio* device);
const ReadbackAudio* velk_audio_read(VelkAudio* device);

VelkSound* velk_sound_create(VelkAudio* device, int count, const uint8_t* samples, int rate);
VelkSound* velk_sound_duplicate(VelkSound* voice);
void velk_sound_free(VelkSound* voice);
void velk_sound_play(VelkSound* voice);
void velk_sound_stop(VelkSound* voice);
void velk_sound_set_rate(VelkSound* voice, int rate);
void velk_sound_set_volume(VelkSound* voice, int volume);
void velk_sound_set_pan(VelkSound* voice, int pan);
void velk_sound_set_loop(VelkSound* voice, int loop);
int velk_sound_position(VelkSound* voice);
void velk_sound_write(VelkSound* voice, int count, const uint8_t* samples, int position);

// The fragments kept queued ahead for a mix-ahead in milliseconds: ms * 64 / 1000, 1..32.
int velk_audio_mixahead_fragments(int milliseconds);
