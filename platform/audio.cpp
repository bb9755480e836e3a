// The audio drivers behind the voice functions: SDL audio output fed fragment by fragment by
// our audio thread through the software mixer (where the system's waveOut stood), and the
// readback driver that mixes on the game thread for recording.
#include "platform/audio.h"
#include <SDL2/SDL.h>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include "platform/log.h"
#include "platform/mixer.h"

// Mixes the game's voices into 8-bit sound through one of two drivers, chosen when audio is
// opened. A successful open points g_audio_driver at a table of functions, and the device and
// voice calls go through that table until velk_audio_close clears it. The output driver runs a
// thread that mixes fragments and queues them with SDL, so its voice calls share s_audio_mutex
// with that thread. The readback driver has no thread and mixes a block when the caller reads one.
// Opening comes first: without a driver the calls return 0 or null, or do nothing.
const AudioDriver* g_audio_driver = nullptr;
VelkAudio* g_audio = nullptr;

// The mix-ahead is capped at 32 fragments, so the ring holds twice the longest queue before a
// buffer is written again.
constexpr int kFragments = 64;

// State of one open device under either driver. The readback driver uses mixer, block and
// readback; the SDL fields and the thread stay zero there. Once the audio thread runs, the mixer
// is shared with it and may be touched only under s_audio_mutex.
struct VelkAudio {
    Mixer mixer;
    void* block;  // accumulators, and the output of the readback driver
    ReadbackAudio readback;
    // SDL output
    SDL_AudioDeviceID device;
    uint8_t* fragments;  // kFragments buffers of fragment_bytes
    // Samples times channels, one byte each: 344 * 2 = 688 for stereo at 22050 Hz.
    int fragment_bytes;
    int mixahead;
    std::thread thread;
    // Set by output_close on the caller's thread and polled by the audio thread, hence atomic.
    std::atomic<int> stop;
};

// A fragment lasts 1/64 second and the division rounds down: 125 ms gives 8, 10 ms gives 0 and is
// raised to 1, and anything from 500 ms up gives 32.
int velk_audio_mixahead_fragments(int milliseconds)
{
    long n = static_cast<long>(milliseconds) * 64 / 1000;
    return n < 1 ? 1 : n > 32 ? 32 : static_cast<int>(n);
}

// Mixer accumulators (and optionally the output) in one allocation; NULL when the sizes overflow.
static void* mixer_block(Mixer* m, int frames, int stereo, size_t output_bytes)
{
    size_t n = static_cast<size_t>(frames);
    // Zero frames fail like an oversized request. Dividing first keeps n * 8 + output_bytes from
    // wrapping to a block smaller than the pointers below assume.
    if (n == 0 || n > (SIZE_MAX - output_bytes) / 8) return nullptr;
    uint8_t* block = static_cast<uint8_t*>(calloc(1, n * 8 + output_bytes));
    if (!block) return nullptr;
    // With 344 frames and 688 output bytes, left starts at 0, right at 1376 and the output at
    // 2752, in a block of 3440 bytes. The 32-bit parts come first to keep calloc's alignment. All
    // of them live and die with the one block.
    m->left = reinterpret_cast<int32_t*>(block);
    m->right = stereo ? reinterpret_cast<int32_t*>(block + n * 4) : nullptr;
    m->output = output_bytes ? block + n * 8 : nullptr;
    return block;
}

// ---------------------------------------------------------------------------------------
// The SDL output driver (in the place of waveOut)

static std::mutex s_audio_mutex;
// Non-null exactly while an output device is open; output_open refuses a second one because of it.
static VelkAudio* s_output = nullptr;

// Sleeps in 15 ms steps so that output_close, which joins the thread, need not wait out the whole
// pause.
static void sleep_ms_unless_stopped(VelkAudio* a, int ms)
{
    for (int waited = 0; waited < ms && !a->stop.load(); waited += 15) SDL_Delay(15);
}

// Fills the queue to mixahead fragments without waiting, then mixes one more each time the queue
// has drained by about one fragment. The loop ends only through the stop flag.
static void audio_thread(VelkAudio* a)
{
    velk_log("Audio thread begin\n");
    int count = 0;
    int b = 0;
    Uint32 last_queued = 0;
    Uint32 stalled_since = SDL_GetTicks();
    // The queue size at which the next fragment is due. With a mix-ahead of 8 and 688 bytes it is
    // 7 * 688 = 4816: eight queued fragments make 5504, so the thread waits until one has played.
    Uint32 ahead = static_cast<Uint32>(a->mixahead - 1) * static_cast<Uint32>(a->fragment_bytes);
    while (!a->stop.load()) {
        Uint32 queued = SDL_GetQueuedAudioSize(a->device);
        if (count >= a->mixahead && queued > ahead) {
            // Wait for the oldest of the mix-ahead fragments to be played.
            if (queued != last_queued) {
                last_queued = queued;
                stalled_since = SDL_GetTicks();
            } else if (SDL_GetTicks() - stalled_since > 1000) {
                // The queue has not moved for a second. Emptying it brings the size under the
                // threshold, so after the pause mixing starts afresh instead of waiting on a stuck
                // device.
                SDL_ClearQueuedAudio(a->device);
                velk_log("Audio thread: Timeout on fragment %d\n", count);
                sleep_ms_unless_stopped(a, 1000);
                stalled_since = SDL_GetTicks();
                continue;
            }
            SDL_Delay(15);
            continue;
        }
        count++;
        uint8_t* fragment = a->fragments + static_cast<size_t>(b) * static_cast<size_t>(a->fragment_bytes);
        {
            // The lock covers only the mix, not the queueing or the sleeps, so a voice call waits
            // for one fragment at most.
            std::lock_guard<std::mutex> lock(s_audio_mutex);
            a->mixer.output = fragment;
            mixer_mix_block(&a->mixer);
        }
        // SDL copies the bytes it queues. A failed write is logged and the loop goes on, losing
        // that fragment.
        if (SDL_QueueAudio(a->device, fragment, static_cast<Uint32>(a->fragment_bytes)) != 0)
            velk_log("Audio thread: Write error\n");
        // The queue has just grown by our own write, so the stall timer restarts from the new
        // size.
        last_queued = SDL_GetQueuedAudioSize(a->device);
        stalled_since = SDL_GetTicks();
        b = (b + 1) % kFragments;
    }
    velk_log("Audio thread end\n");
}

// Also cleans up after a half-finished open: a zero device is skipped and free accepts null. The
// thread must be joined or never started, since destroying a joinable std::thread ends the
// program. The last call balances the SDL_InitSubSystem of output_open.
static void output_free(VelkAudio* a)
{
    if (a->device) {
        SDL_ClearQueuedAudio(a->device);
        SDL_CloseAudioDevice(a->device);
    }
    free(a->fragments);
    free(a->block);
    delete a;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

static VelkAudio* output_open(VelkWindow*)
{
    velk_log("Opening waveOut audio...\n");
    if (s_output) {
        velk_log("Audio already open\n");
        return nullptr;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        velk_log("No audio device\n");
        return nullptr;
    }
    const char* name = SDL_GetNumAudioDevices(0) > 0 ? SDL_GetAudioDeviceName(0, 0) : nullptr;
    velk_log("Found a %s\n", name ? name : SDL_GetCurrentAudioDriver());
    // Stereo unless the first device reports exactly one channel; a failed query leaves two.
    int channels = 2;
    SDL_AudioSpec device_spec;
    if (SDL_GetNumAudioDevices(0) > 0 && SDL_GetAudioDeviceSpec(0, 0, &device_spec) == 0 && device_spec.channels == 1)
        channels = 1;

    // The braces zero the device and the pointers, which output_free relies on when a later step
    // fails.
    VelkAudio* a = new VelkAudio{};
    int budget = velk_option_int("sound-channels", 16);
    int rate = velk_option_int("sound-rate", 22050);
    if (rate < 64) {
        // A fragment is rate / 64 samples: below 64 Hz there would be none.
        velk_log("sound-rate %d is too low; using 22050\n", rate);
        rate = 22050;
    }
    // Rounded down: 22050 / 64 gives 344 samples.
    int fragment = rate / 64;
    a->mixahead = velk_audio_mixahead_fragments(velk_option_int("sound-mixahead", 125));
    velk_log("Waveout rate: %d\n", rate);
    velk_log("Waveout channels: %d\n", budget);
    velk_log("Waveout mixahead: %d\n", a->mixahead * 1000 / 64);

    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = rate;
    want.format = AUDIO_U8;
    want.channels = static_cast<Uint8>(channels);
    // The field has 16 bits, so SDL's own buffer is capped; the mixer still works in whole
    // fragments.
    want.samples = static_cast<Uint16>(fragment > 65535 ? 65535 : fragment);
    want.callback = nullptr;  // fed with SDL_QueueAudio by the audio thread
    SDL_AudioSpec have;
    // With no changes allowed SDL converts for the hardware itself, so the mixer can keep to the
    // rate, channels and 8-bit format asked for.
    a->device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (a->device == 0) {
        velk_log("Can't open waveOut\n");
        velk_log("SDL audio: %s\n", SDL_GetError());
        output_free(a);
        return nullptr;
    }
    a->fragment_bytes = fragment * channels;
    a->fragments = static_cast<uint8_t*>(malloc(static_cast<size_t>(a->fragment_bytes) * kFragments));
    if (!a->fragments) {
        velk_log("GlobalAlloc() failed\n");
        output_free(a);
        return nullptr;
    }
    // This replaces the whole struct, so it must come before mixer_block sets the buffer pointers.
    // The output pointer stays null here because the thread aims it at a new fragment for each
    // mix.
    a->mixer = Mixer{nullptr, nullptr, nullptr, budget, channels == 2, rate, fragment, 0};
    a->block = mixer_block(&a->mixer, fragment, channels == 2, 0);
    if (!a->block) {
        velk_log("malloc() failed\n");
        output_free(a);
        return nullptr;
    }
    // std::thread reports a failed start by throwing; here it is a failed open, not the end of the game.
    try {
        // Everything the thread reads, the mixer and fragments included, must be in place before
        // this line.
        a->thread = std::thread(audio_thread, a);
    } catch (const std::system_error&) {
        velk_log("Can't create thread\n");
        output_free(a);
        return nullptr;
    }
    // SDL opens a device paused; what the thread has queued by now starts to play here.
    SDL_PauseAudioDevice(a->device, 0);
    s_output = a;
    velk_log("Audio opened!\n");
    return a;
}

static void output_close(VelkAudio*)
{
    // One output is open at a time; it is the one closed, whatever handle the caller kept.
    VelkAudio* a = s_output;
    if (!a) {
        velk_log("Can't close audio, not open\n");
        return;
    }
    velk_log("Closing audio\n");
    // Stop, join, then free: the thread uses the mixer, the fragments and the device until it has
    // returned.
    a->stop.store(1);
    if (a->thread.joinable()) a->thread.join();
    s_output = nullptr;
    output_free(a);
}

// The update slot of both drivers. Its 1 differs from the 0 that velk_audio_update returns while
// audio is closed.
static int audio_nothing(VelkAudio*) { return 1; }
static VelkAudio* audio_no_readback(VelkWindow*, int, int) { return nullptr; }
static const ReadbackAudio* audio_no_read(VelkAudio*) { return nullptr; }

static VelkSound* output_create(VelkAudio* a, int count, const uint8_t* samples, int rate)
{
    std::lock_guard<std::mutex> lock(s_audio_mutex);
    return mixer_voice_create(&a->mixer, count, samples, rate);
}

// The voice operations hold the audio mutex, so a voice never changes in the middle of a mix.
static VelkSound* output_duplicate(VelkSound* v) { std::lock_guard<std::mutex> l(s_audio_mutex); return mixer_voice_duplicate(v); }
static void output_free_voice(VelkSound* v) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_free(v); }
static void output_play(VelkSound* v) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_play(v); }
static void output_stop(VelkSound* v) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_stop(v); }
static void output_set_rate(VelkSound* v, int r) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_set_rate(v, r); }
static void output_set_volume(VelkSound* v, int x) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_set_volume(v, x); }
static void output_set_pan(VelkSound* v, int p) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_set_pan(v, p); }
static void output_set_loop(VelkSound* v, int f) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_set_loop(v, f); }
static int output_position(VelkSound* v) { std::lock_guard<std::mutex> l(s_audio_mutex); return mixer_voice_position(v); }
static void output_write(VelkSound* v, int n, const uint8_t* s, int p) { std::lock_guard<std::mutex> l(s_audio_mutex); mixer_voice_write(v, n, s, p); }

// Filled by position, so the order must match AudioDriver; functions of the same signature would
// swap unnoticed.
static const AudioDriver s_output_driver = {
    output_open,     audio_no_readback, output_close,      audio_nothing,  audio_no_read,   output_create,
    output_duplicate, output_free_voice, output_play,      output_stop,    output_set_rate, output_set_volume,
    output_set_pan,  output_set_loop,   output_position,   output_write,
};

// ---------------------------------------------------------------------------------------
// The readback driver

static VelkAudio* readback_no_open(VelkWindow*) { return nullptr; }

static VelkAudio* readback_open(VelkWindow*, int rate, int samples)
{
    velk_log("Opening readback audio...\n");
    if (rate <= 0 || samples <= 0) {
        velk_log("Malloc failed\n");
        return nullptr;
    }
    VelkAudio* a = new VelkAudio{};
    // Always stereo, whatever the caller's device, as the two bytes a frame of ReadbackAudio
    // require.
    a->mixer = Mixer{nullptr, nullptr, nullptr, velk_option_int("sound-channels", 16), 1, rate, samples, 0};
    // 10 bytes a frame: the two 32-bit accumulators and the stereo 8-bit output.
    a->block = mixer_block(&a->mixer, samples, 1, static_cast<size_t>(samples) * 2);
    if (!a->block) {
        velk_log("Malloc failed\n");
        delete a;
        return nullptr;
    }
    // The bytes point into the block, so the result is valid only until readback_close.
    a->readback = ReadbackAudio{a->mixer.output, samples, static_cast<size_t>(samples) * 2};
    velk_log("Audio opened!\n");
    return a;
}

static void readback_close(VelkAudio* a)
{
    if (!a) return;
    free(a->block);
    delete a;
}

// Each call mixes the next block over the last one and returns the same struct, so the caller must
// use or copy the bytes before reading again.
static const ReadbackAudio* readback_read(VelkAudio* a)
{
    mixer_mix_block(&a->mixer);
    return &a->readback;
}

static VelkSound* readback_create(VelkAudio* a, int count, const uint8_t* samples, int rate)
{
    return mixer_voice_create(&a->mixer, count, samples, rate);
}

// The mixer's functions serve directly, without the mutex: mixing happens inside read, so voice
// calls and reads must stay on one thread.
static const AudioDriver s_readback_driver = {
    readback_no_open,       readback_open,        readback_close,         audio_nothing,
    readback_read,          readback_create,      mixer_voice_duplicate,  mixer_voice_free,
    mixer_voice_play,       mixer_voice_stop,     mixer_voice_set_rate,   mixer_voice_set_volume,
    mixer_voice_set_pan,    mixer_voice_set_loop, mixer_voice_position,   mixer_voice_write,
};

// ---------------------------------------------------------------------------------------
// The interface

VelkAudio* velk_audio_open(VelkWindow* window)
{
    // One driver at a time: a second open fails until velk_audio_close, even for the other kind.
    if (g_audio_driver) return nullptr;
    if (velk_option_bool("dsnd", 1)) {
        // System-mixed, rewritable sound buffers have no counterpart here.
        velk_log("DirectSound is not available on this system\n");
    }
    if (!velk_option_bool("waveout", 1)) return nullptr;
    VelkAudio* a = s_output_driver.open(window);
    // Set only on success, so a failed open leaves the way free for another try or for the
    // readback driver.
    if (a) g_audio_driver = &s_output_driver;
    return a;
}

VelkAudio* velk_audio_open_readback(VelkWindow* window, int rate, int samples)
{
    if (g_audio_driver) return nullptr;
    VelkAudio* a = s_readback_driver.open_readback(window, rate, samples);
    if (a) g_audio_driver = &s_readback_driver;
    return a;
}

// Afterwards the voice functions do nothing, velk_sound_free included.
void velk_audio_close(VelkAudio* device)
{
    if (!g_audio_driver) return;
    g_audio_driver->close(device);
    g_audio_driver = nullptr;
}

int velk_audio_update(VelkAudio* device)
{
    return g_audio_driver ? g_audio_driver->update(device) : 0;
}

// Null while audio is closed, and also under the output driver, which has nothing to read back.
const ReadbackAudio* velk_audio_read(VelkAudio* device)
{
    return g_audio_driver ? g_audio_driver->read(device) : nullptr;
}

VelkSound* velk_sound_create(VelkAudio* device, int count, const uint8_t* samples, int rate)
{
    return g_audio_driver ? g_audio_driver->create(device, count, samples, rate) : nullptr;
}

VelkSound* velk_sound_duplicate(VelkSound* voice)
{
    // A null voice is stopped here, as in the functions below, so the drivers need no check of
    // their own.
    return g_audio_driver && voice ? g_audio_driver->duplicate(voice) : nullptr;
}

void velk_sound_free(VelkSound* voice)
{
    if (g_audio_driver && voice) g_audio_driver->free(voice);
}

void velk_sound_play(VelkSound* voice)
{
    if (g_audio_driver && voice) g_audio_driver->play(voice);
}

void velk_sound_stop(VelkSound* voice)
{
    if (g_audio_driver && voice) g_audio_driver->stop(voice);
}

void velk_sound_set_rate(VelkSound* voice, int rate)
{
    if (g_audio_driver && voice) g_audio_driver->set_rate(voice, rate);
}

void velk_sound_set_volume(VelkSound* voice, int volume)
{
    if (g_audio_driver && voice) g_audio_driver->set_volume(voice, volume);
}

void velk_sound_set_pan(VelkSound* voice, int pan)
{
    if (g_audio_driver && voice) g_audio_driver->set_pan(voice, pan);
}

void velk_sound_set_loop(VelkSound* voice, int loop)
{
    if (g_audio_driver && voice) g_audio_driver->set_loop(voice, loop);
}

int velk_sound_position(VelkSound* voice)
{
    return g_audio_driver && voice ? g_audio_driver->position(voice) : 0;
}

void velk_sound_write(VelkSound* voice, int count, const uint8_t* samples, int position)
{
    if (g_audio_driver && voice) g_audio_driver->write(voice, count, samples, position);
}
