// The software mixer: integer only, one table lookup and one addition per voice side and
// frame; the 32 gain buckets keep voices sorted by loudness so the budget drops the quietest.
#include "platform/mixer.h"
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

// Indexed by gain, then by unsigned 8-bit sample with its midpoint at 128. Row 0 is never written
// and stays zero from static storage.
static int8_t s_gain_table[32][256];  // row 0 is silence
// List heads indexed by a side's gain, one set per channel and shared by the whole file rather
// than held per Mixer. They hold playing voices only. Nothing below locks them, so calls that
// link, unlink or regain a voice must not overlap a mix.
static VelkSoundSide* s_left_bucket[32];
static VelkSoundSide* s_right_bucket[32];

static void gain_table_build()
{
    static std::once_flag built;
    std::call_once(built, [] {
        for (int g = 1; g < 32; g++) {
            for (int s = 0; s < 256; s++) {
                // The distance from the midpoint, less one, is scaled by g/32 and truncated toward
                // zero, so both halves are symmetric. At gain 31, sample 255 gives 126 * 31 / 32 =
                // 122 and sample 1 gives -122; samples 127, 128 and 129 all give 0.
                int d = s - 128;
                int v;
                if (d == 0) v = 0;
                else if (s == 0) v = -(127 * g / 32);
                else v = d > 0 ? (d - 1) * g / 32 : -((-d - 1) * g / 32);
                s_gain_table[g][s] = static_cast<int8_t>(v);
            }
        }
    });
}

int mixer_gain_value(int gain, int sample)
{
    gain_table_build();
    if (gain < 0 || gain > 31 || sample < 0 || sample > 255) return 0;
    return s_gain_table[gain][sample];
}

// ---------------------------------------------------------------------------------------
// Buckets

static void side_link(VelkSoundSide* side, VelkSoundSide** buckets)
{
    // The gain is used directly as the index, so it must lie in 0..31; the clamps on volume and
    // pan guarantee that.
    VelkSoundSide*& head = buckets[side->gain];
    side->prev = nullptr;
    side->next = head;
    if (head) head->prev = side;
    head = side;
}

static void side_unlink(VelkSoundSide* side, VelkSoundSide** buckets)
{
    // With no prev the side is either the head of its bucket or not linked at all, and the
    // comparison keeps an unlinked side from replacing the head. side->gain must still be the
    // value it was linked under.
    if (side->prev) side->prev->next = side->next;
    else if (buckets[side->gain] == side) buckets[side->gain] = side->next;
    if (side->next) side->next->prev = side->prev;
    side->next = side->prev = nullptr;
}

static void voice_link(VelkSound* v)
{
    side_link(&v->left, s_left_bucket);
    if (v->flags & VELK_SOUND_STEREO) side_link(&v->right, s_right_bucket);
}

static void voice_unlink(VelkSound* v)
{
    side_unlink(&v->left, s_left_bucket);
    if (v->flags & VELK_SOUND_STEREO) side_unlink(&v->right, s_right_bucket);
}

// Splits the volume between the channels and scales it down to a bucket number. Full volume at pan
// 0 gives 32767 * 32767 >> 26 = 15 on the left and 15 on the right. A mono voice counts as panned
// fully left: 65535 * 32767 >> 26 = 31, with 0 on the right.
static void gains_compute(VelkSound* v, int* left, int* right)
{
    int64_t volume = v->volume;
    int64_t pan = (v->flags & VELK_SOUND_STEREO) ? v->pan : -32768;
    *left = static_cast<int>(((32767 - pan) * volume) >> 26);
    *right = static_cast<int>((volume * (pan + 32768)) >> 26);
}

static void gains_update(VelkSound* v)
{
    int left, right;
    gains_compute(v, &left, &right);
    bool playing = v->flags & VELK_SOUND_PLAYING;
    // A playing voice must leave its buckets while the old gains are still set, because
    // side_unlink finds the list head through side->gain. Changing the gain first would leave the
    // old head pointing at a moved side.
    if (playing) voice_unlink(v);
    v->left.gain = left;
    v->right.gain = right;
    if (playing) voice_link(v);
}

// ---------------------------------------------------------------------------------------
// Voices

VelkSound* mixer_voice_create(Mixer* mixer, int count, const uint8_t* samples, int rate)
{
    gain_table_build();
    if (count <= 0 || rate < 0 || mixer->rate <= 0) return nullptr;
    int64_t length = count;
    // Samples are converted to the mixer's rate once, here, so the voice then plays at a step of
    // exactly 1 until its rate is changed. 1000 samples at 22050 on a 44100 mixer become 2000. A
    // rate of 0 means no conversion.
    if (rate > 0) length = static_cast<int64_t>(count) * mixer->rate / rate;
    // A zero length would divide by zero in every later write and wrap.
    if (length <= 0 || length > INT_MAX) return nullptr;
    VelkSound* v = static_cast<VelkSound*>(calloc(1, sizeof(VelkSound)));
    SoundData* data = static_cast<SoundData*>(calloc(1, sizeof(SoundData)));
    uint8_t* bytes = static_cast<uint8_t*>(malloc(static_cast<size_t>(length)));
    if (!v || !data || !bytes) {
        free(v);
        free(data);
        free(bytes);
        return nullptr;
    }
    // Without samples the buffer starts as silence, which is 128 and not 0, ready for
    // mixer_voice_write.
    if (!samples) memset(bytes, 128, static_cast<size_t>(length));
    else if (rate == 0 || length == count) memcpy(bytes, samples, static_cast<size_t>(length));
    else
        for (int64_t k = 0; k < length; k++) bytes[k] = samples[k * count / length];
    data->references = 1;
    data->length = length;
    data->samples = bytes;
    v->data = data;
    v->left.voice = v;
    v->right.voice = v;
    v->output_rate = mixer->rate;
    v->rate = mixer->rate;
    v->volume = 32767;
    v->flags = mixer->stereo ? VELK_SOUND_STEREO : 0;
    v->pan = mixer->stereo ? 0 : -32768;
    gains_update(v);
    return v;
}

// The copy shares the sample data, so a later mixer_voice_write on either voice is heard in both.
// It starts stopped at position 0, even when the source is playing, but keeps rate, volume, pan
// and loop.
VelkSound* mixer_voice_duplicate(VelkSound* voice)
{
    VelkSound* v = static_cast<VelkSound*>(malloc(sizeof(VelkSound)));
    if (!v) return nullptr;
    *v = *voice;
    v->flags = voice->flags & (VELK_SOUND_LOOP | VELK_SOUND_STEREO);
    // The struct copy brought over the source's list links and back pointers; fresh sides keep the
    // new voice out of the source's buckets.
    v->left = VelkSoundSide{v, nullptr, nullptr, 0, 0, voice->left.gain, 0};
    v->right = VelkSoundSide{v, nullptr, nullptr, 0, 0, voice->right.gain, 0};
    v->data->references++;
    return v;
}

void mixer_voice_free(VelkSound* voice)
{
    if (!voice) return;
    // The buckets point into the voice itself, so it has to be unlinked before its memory goes.
    // The samples go only with the last voice that shares them.
    if (voice->flags & VELK_SOUND_PLAYING) voice_unlink(voice);
    if (--voice->data->references == 0) {
        free(voice->data->samples);
        free(voice->data);
    }
    free(voice);
}

void mixer_voice_play(VelkSound* voice)
{
    voice->flags &= ~VELK_SOUND_ENDED;
    // The position is not reset here. side_mix still needs the old one to fade out what was
    // sounding, and rewinds afterwards. A voice that is already playing must not be linked twice,
    // as that would corrupt its bucket.
    voice->flags |= VELK_SOUND_RESTART;
    if (!(voice->flags & VELK_SOUND_PLAYING)) {
        voice->flags |= VELK_SOUND_PLAYING;
        voice_link(voice);
    }
}

void mixer_voice_stop(VelkSound* voice)
{
    // Only a request: the voice stays linked and counts as playing until the next mixer_mix_block,
    // which lets the old gain run to a midpoint crossing and then unlinks it. mixer_voice_play
    // before that block cancels the stop.
    voice->flags |= VELK_SOUND_ENDED;
}

void mixer_voice_set_rate(VelkSound* voice, int rate)
{
    // At rate 0 the step is zero, so the voice stays on its current sample.
    voice->rate = rate < 0 ? 0 : rate;
}

void mixer_voice_set_volume(VelkSound* voice, int volume)
{
    voice->volume = volume < 0 ? 0 : volume > 32767 ? 32767 : volume;
    gains_update(voice);
}

void mixer_voice_set_pan(VelkSound* voice, int pan)
{
    pan = pan < -32768 ? -32768 : pan > 32767 ? 32767 : pan;
    voice->pan = (voice->flags & VELK_SOUND_STEREO) ? pan : -32768;
    gains_update(voice);
}

void mixer_voice_set_loop(VelkSound* voice, int loop)
{
    if (loop) voice->flags |= VELK_SOUND_LOOP;
    else voice->flags &= ~VELK_SOUND_LOOP;
}

int mixer_voice_position(VelkSound* voice)
{
    // While a restart is pending the stored position is still that of the previous run, so 0 is
    // reported.
    if (!(voice->flags & VELK_SOUND_PLAYING) || (voice->flags & VELK_SOUND_RESTART)) return 0;
    return static_cast<int>(voice->left.position);
}

// Treats the sample data as a ring. With a length of 10, writing 4 samples at position 8 fills 8
// and 9, then 0 and 1.
void mixer_voice_write(VelkSound* voice, int count, const uint8_t* samples, int position)
{
    if (count <= 0 || !samples) return;
    int64_t length = voice->data->length;
    int64_t pos = position;
    int64_t n = count;
    if (n > length) {
        // Only the last length of samples would survive the ring anyway.
        samples += n - length;
        // Uses the full count, so it must come before n is cut down. 25 samples at position 0 in a
        // ring of 10 keep the last 10, starting at 15, which wraps to 5.
        pos += n - length;
        n = length;
    }
    pos %= length;
    // The remainder of a negative position is negative in C++; -3 in a ring of 10 becomes 7.
    if (pos < 0) pos += length;
    uint8_t* data = voice->data->samples;
    int64_t first = n < length - pos ? n : length - pos;
    memcpy(data + pos, samples, static_cast<size_t>(first));
    memcpy(data, samples + first, static_cast<size_t>(n - first));
}

// ---------------------------------------------------------------------------------------
// Mixing

struct Step {
    int64_t whole;
    uint32_t fraction;
};

// Source samples per output frame as a whole part and a fraction in units of 2^-32. Rate 3 on
// output 2 gives whole 1 and fraction 2 * 1 * 2^30 = 2^31, one half. The remainder is below out,
// so the fraction fits 32 bits; out must not be zero.
static Step step_of(const VelkSound* v)
{
    int64_t r = v->rate, out = v->output_rate;
    uint64_t unit = (static_cast<uint64_t>(1) << 31) / static_cast<uint64_t>(out);
    return Step{r / out, static_cast<uint32_t>(2 * static_cast<uint64_t>(r % out) * unit)};
}

// Moves on one frame; returns 1 when a voice that does not loop ran out of data.
static inline int side_advance(VelkSoundSide* s, const Step& step, int64_t length, int loop)
{
    uint32_t f = s->fraction + step.fraction;
    // The fraction wraps at 2^32, and a sum smaller than its old value is the carry into the
    // position.
    s->position += step.whole + (f < s->fraction ? 1 : 0);
    s->fraction = f;
    if (s->position < length) return 0;
    if (loop) {
        // A remainder rather than one subtraction, since a single step can be longer than the
        // data.
        s->position %= length;
        return 0;
    }
    s->voice->flags |= VELK_SOUND_ENDED;
    s->position = 0;
    return 1;
}

// Adds the side at gain g from frame `from` on; returns the frame it stopped at.
static int side_add(VelkSoundSide* s, int32_t* acc, int from, int frames, int g, const Step& step)
{
    const VelkSound* v = s->voice;
    const uint8_t* data = v->data->samples;
    int64_t length = v->data->length;
    int loop = v->flags & VELK_SOUND_LOOP;
    const int8_t* table = s_gain_table[g];
    int frame = from;
    // At exactly one sample per frame the fraction cannot change, so whole runs are added up to
    // the end of the block or of the data, whichever comes first.
    if (step.whole == 1 && step.fraction == 0) {
        while (frame < frames) {
            int64_t run = frames - frame;
            if (run > length - s->position) run = length - s->position;
            const uint8_t* src = data + s->position;
            int32_t* dst = acc + frame;
            for (int64_t k = 0; k < run; k++) dst[k] += table[src[k]];
            frame += static_cast<int>(run);
            s->position += run;
            if (s->position >= length) {
                s->position = 0;
                if (!loop) {
                    s->voice->flags |= VELK_SOUND_ENDED;
                    break;
                }
            }
        }
        return frame;
    }
    while (frame < frames) {
        acc[frame++] += table[data[s->position]];
        if (side_advance(s, step, length, loop)) break;
    }
    return frame;
}

static void side_mix(VelkSoundSide* s, int32_t* acc, int frames, int audible)
{
    VelkSound* v = s->voice;
    int64_t length = v->data->length;
    // The lookups below index the data before any bounds check, so the position must be valid on
    // entry.
    if (s->position < 0 || s->position >= length) s->position = 0;
    int ended = v->flags & VELK_SOUND_ENDED;
    int g = audible && !ended ? s->gain : 0;
    int g0 = s->previous_gain;
    int restart = v->flags & VELK_SOUND_RESTART;
    Step step = step_of(v);
    const uint8_t* data = v->data->samples;
    int loop = v->flags & VELK_SOUND_LOOP;
    int frame = 0;
    if (g0 != 0 && (g != g0 || restart)) {
        // Hold the old gain until the waveform crosses the midpoint, so the change does not click.
        const int8_t* table = s_gain_table[g0];
        // The top bit tells which side of the midpoint a sample is on. Starting from 200, the hold
        // ends at the first sample below 128, which is left for the new gain.
        int top = data[s->position] & 0x80;
        while (frame < frames) {
            uint8_t sample = data[s->position];
            if ((sample & 0x80) != top) break;
            acc[frame++] += table[sample];
            if (side_advance(s, step, length, loop)) break;
        }
    }
    // Stored even if no crossing was found, so a hold lasts at most one block.
    s->previous_gain = g;
    if (restart) {
        s->position = 0;
        s->fraction = 0;
    }
    if ((v->flags & VELK_SOUND_ENDED) || frame >= frames) return;
    if (g != 0) {
        side_add(s, acc, frame, frames, g, step);
        return;
    }
    // A silent side still moves on in time, so it comes back at the right place when it is audible
    // again. 512 frames at half the output rate skip 256 samples.
    int64_t skip = static_cast<int64_t>(frames - frame) * v->rate / v->output_rate;
    s->position += skip;
    if (s->position >= length) {
        if (loop) {
            s->position %= length;
        } else {
            v->flags |= VELK_SOUND_ENDED;
            s->position = 0;
        }
    }
}

void mixer_mix_block(Mixer* m)
{
    int frames = m->samples;
    memset(m->left, 0, sizeof(int32_t) * static_cast<size_t>(frames));
    if (m->stereo) memset(m->right, 0, sizeof(int32_t) * static_cast<size_t>(frames));
    int budget = m->budget;
    // The budget counts sides, not voices, and is spent from the loudest bucket down, left and
    // right in turn. With 3 left and two sides per channel in bucket 31, the second right side is
    // silenced. Bucket 0 costs nothing but is still visited so that its voices advance.
    for (int i = 31; i >= 0; i--) {
        VelkSoundSide* l = s_left_bucket[i];
        VelkSoundSide* r = m->stereo ? s_right_bucket[i] : nullptr;
        while (l || r) {
            if (l) {
                int audible = i >= 1 && budget > 0;
                if (audible) budget--;
                side_mix(l, m->left, frames, audible);
                l = l->next;
            }
            if (r) {
                int audible = i >= 1 && budget > 0;
                if (audible) budget--;
                side_mix(r, m->right, frames, audible);
                r = r->next;
            }
        }
    }
    // Flags are settled only now because both sides of a voice read them while mixing. Walking the
    // left buckets reaches every playing voice, since each one links its left side.
    for (int i = 0; i < 32; i++) {
        VelkSoundSide* s = s_left_bucket[i];
        while (s) {
            // Saved first, because voice_unlink clears the link.
            VelkSoundSide* next = s->next;
            VelkSound* v = s->voice;
            v->flags &= ~VELK_SOUND_RESTART;
            // A skipped side and a stepped side round differently, so the right side takes the
            // left's place after each block to keep the channels together.
            v->right.position = v->left.position;
            v->right.fraction = v->left.fraction;
            if (v->flags & VELK_SOUND_ENDED) {
                voice_unlink(v);
                v->flags &= ~(VELK_SOUND_ENDED | VELK_SOUND_PLAYING);
            }
            s = next;
        }
    }
    int channels = m->stereo ? 2 : 1;
    if (m->out16) {
        int16_t* out = reinterpret_cast<int16_t*>(m->output);
        for (int f = 0; f < frames; f++) {
            int v = m->left[f];
            // Sums are clipped only here. Two voices at 122 add up to 244, clip to 127 and come
            // out as 32512.
            out[f * channels] = static_cast<int16_t>((v < -127 ? -127 : v > 127 ? 127 : v) * 256);
            if (m->stereo) {
                v = m->right[f];
                out[f * 2 + 1] = static_cast<int16_t>((v < -127 ? -127 : v > 127 ? 127 : v) * 256);
            }
        }
        return;
    }
    uint8_t* out = m->output;
    for (int f = 0; f < frames; f++) {
        int v = m->left[f];
        // Unsigned output has its midpoint at 128, so the clipped range -128..127 maps to 0..255.
        out[f * channels] = static_cast<uint8_t>((v < -128 ? -128 : v > 127 ? 127 : v) + 128);
        if (m->stereo) {
            v = m->right[f];
            out[f * 2 + 1] = static_cast<uint8_t>((v < -128 ? -128 : v > 127 ? 127 : v) + 128);
        }
    }
}
