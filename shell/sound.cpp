// Engine sound: the ".braap" descriptions and their sample tables, the built-in sounds,
// and the per-rider synthesis of firing grains through the exhaust taps into a stream.
#include "shell/sound.h"
#include "shell/sound_hook.h"
#include <ode/ode.h>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/controls.h"
#include "bike/engine.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/scan.h"
#include "platform/audio.h"
#include "shell/camera.h"
#include "shell/render.h"

SoundTable* g_sound_tables = nullptr;
EngineSound g_engine_sounds[SOUND_SLOTS];

namespace {

constexpr int RING_MASK = SOUND_RING - 1;
constexpr int PHASE_ONE = 1 << 24;
constexpr float SPEED_OF_SOUND = 1140.63f;  // ft/s
// The stream stays this far ahead of its play position (0.1 s) and makes at most twice
// that in one frame.
constexpr int AHEAD = 4410;
constexpr int MOST_PER_FRAME = 8820;
// The longest tap (423 ft there and back) still lands inside the ring.
constexpr float PIPE_MAX = 423.0f;
// Grains sound at most every other sample: faster, the phase would run away.
constexpr float FIRING_MAX = SOUND_RATE / 2.0f;
constexpr float FIRING_MIN = 5.0f;

// A raw sample file, shared between the tables that name it.
struct RawSamples {
    RawSamples* next;
    char* name;
    float* samples;
    int count;
};

RawSamples* s_raw_cache = nullptr;

float clampf(float x, float lo, float hi)
{
    // fmax first: a value that is not a number lands on lo.
    return std::fmin(std::fmax(x, lo), hi);
}

int clampi(int x, int lo, int hi) { return x < lo ? lo : x > hi ? hi : x; }

// ---------------------------------------------------------------------------------------
// Built-in sounds

constexpr int WAVE = 1024;
float s_waves[2][2][WAVE];  // [four-stroke, two-stroke][quarter, full]
SoundCell s_builtin_cells[2][2];
char s_builtin_names[2][24] = {"default_four_stroke", "default_two_stroke"};
SoundTable s_builtin_tables[2];
SoundDesc s_builtin_descs[3];  // four-stroke, two-stroke, class "50"
bool s_builtins_made = false;

SoundDesc builtin_desc(const SoundTable* table, float firings, float low, float high, float length, float spread,
                       float gain)
{
    SoundDesc d{};
    d.table = table;
    d.firings_per_rev = firings;
    d.low_torque = low;
    d.high_torque = high;
    d.min_rpm = 1000.0f;
    d.bias[0] = 0.0f;
    d.bias_count = 1;
    d.scale[0] = 1.0f;
    d.scale_count = 1;
    sound_pipe_setup(&d, length, spread, gain, 0, 15);
    return d;
}

void builtins_make()
{
    if (s_builtins_made) return;
    const float pi = 3.14159265358979f;
    for (int i = 0; i < WAVE; i++) {
        float x = static_cast<float>(i) / (WAVE - 1);
        float four = 0.5f * (std::fabs(std::sin(3.0f * pi * x + 0.5246f)) - 0.5f);
        float two = 0.0f;
        if (x < 0.25f) {
            four += std::sin(16.0f * pi * x) * (1.0f - 4.0f * x);
            two = std::sin(8.0f * pi * x) * (1.0f - 4.0f * x);
        }
        s_waves[0][1][i] = four;
        s_waves[1][1][i] = two;
        s_waves[0][0][i] = four * 0.25f;
        s_waves[1][0][i] = two * 0.25f;
    }
    for (int t = 0; t < 2; t++) {
        for (int c = 0; c < 2; c++)
            s_builtin_cells[t][c] = SoundCell{s_waves[t][c], WAVE, 1, nullptr, 0, 0.0f, static_cast<float>(c)};
        s_builtin_tables[t] = SoundTable{nullptr, s_builtin_names[t], s_builtin_cells[t], 1, 2};
    }
    s_builtin_descs[0] = builtin_desc(&s_builtin_tables[0], 0.5f, -2.5f, 2.5f, 5.0f, 0.91820717f, -0.85f);
    s_builtin_descs[1] = builtin_desc(&s_builtin_tables[1], 1.0f, -3.5f, 3.5f, 1.75f, 0.3f, -0.75f);
    s_builtin_descs[2] = builtin_desc(&s_builtin_tables[1], 1.0f, -3.5f, 1.5f, 1.75f, 0.3f, -0.75f);
    s_builtins_made = true;
}

// ---------------------------------------------------------------------------------------
// Raw sample files and tables

void raw_free(RawSamples* r)
{
    free(r->samples);
    free(r->name);
    free(r);
}

// Signed 16-bit little-endian mono, the whole file; a final odd byte is dropped. Null when
// the file is missing, holds no sample or does not fit in memory.
const RawSamples* raw_get(const char* name)
{
    for (RawSamples* r = s_raw_cache; r; r = r->next)
        if (!strcmp(r->name, name)) return r;
    Stream* s = fs_open(name, "rb");
    if (!s) return nullptr;
    size_t size = 0, capacity = 65536;
    uint8_t* bytes = static_cast<uint8_t*>(malloc(capacity));
    while (bytes) {
        if (size == capacity) {
            uint8_t* grown = capacity <= SIZE_MAX / 2 ? static_cast<uint8_t*>(realloc(bytes, capacity * 2)) : nullptr;
            if (!grown) {
                free(bytes);
                bytes = nullptr;
                break;
            }
            bytes = grown;
            capacity *= 2;
        }
        size_t got = fs_read(s, bytes + size, capacity - size);
        if (got == 0) break;
        size += got;
    }
    fs_close(s);
    size_t count = size / 2;
    if (!bytes || count == 0 || count > static_cast<size_t>(INT_MAX)) {
        free(bytes);
        return nullptr;
    }
    RawSamples* r = static_cast<RawSamples*>(malloc(sizeof(RawSamples)));
    float* samples = static_cast<float*>(malloc(count * sizeof(float)));
    char* copy = strdup(name);
    if (!r || !samples || !copy) {
        free(r);
        free(samples);
        free(copy);
        free(bytes);
        return nullptr;
    }
    for (size_t i = 0; i < count; i++) {
        int16_t v = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        samples[i] = static_cast<float>(v) / 32768.0f;
    }
    free(bytes);
    *r = RawSamples{s_raw_cache, copy, samples, static_cast<int>(count)};
    s_raw_cache = r;
    return r;
}

void table_free(SoundTable* t)
{
    if (t->cells)
        for (int i = 0; i < t->rows * t->columns; i++) free(t->cells[i].remap);
    free(t->cells);
    free(t->name);
    free(t);
}

// count ascending keys; 0 when one is missing, not finite or not above the one before
// (equal keys would divide by zero when blending).
int keys_read(Stream* s, float* keys, int count)
{
    for (int i = 0; i < count; i++) {
        if (fs_scanf(s, "%f", &keys[i]) != 1 || !std::isfinite(keys[i])) return 0;
        if (i > 0 && !(keys[i] > keys[i - 1])) return 0;
    }
    return 1;
}

// One cell: its remap list, period and raw file; 0 with a message when it fails.
int cell_read(Stream* s, SoundCell* cell, int row, int column)
{
    DynArray<int> remap;
    for (;;) {
        int v;
        if (fs_scanf(s, "%d", &v) != 1) {
            msg_printf("(%d, %d) Bad remap entry", row, column);
            dyn_free(remap);
            return 0;
        }
        if (v == -1) break;
        if (!dyn_push(remap, v)) {
            msg_printf("(%d, %d) Bad remap entry", row, column);
            dyn_free(remap);
            return 0;
        }
    }
    float period = 0.0f;
    char raw[1024] = "";
    int got = fs_scanf(s, "%f %1023s", &period, raw);
    // A period below 1 reads as no period; one beyond int cannot be stored.
    const RawSamples* samples = nullptr;
    if (got == 2 && period >= 1.0f && period < 2147483520.0f) samples = raw_get(raw);
    if (!samples) {
        msg_printf("(%d, %d) Error reading '%.512s'", row, column, raw);
        dyn_free(remap);
        return 0;
    }
    cell->samples = samples->samples;
    cell->count = samples->count;
    cell->period = static_cast<int>(period);
    cell->remap_count = static_cast<int>(remap.count);
    cell->remap = remap.count ? remap.items : nullptr;
    if (!cell->remap) dyn_free(remap);
    for (int i = 0; i < cell->remap_count; i++) cell->remap[i] = (cell->remap[i] % cell->period + cell->period) % cell->period;
    return 1;
}

SoundTable* table_read(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return nullptr;
    int rows = 0, columns = 0;
    float row_keys[SOUND_TABLE_MAX_KEYS], column_keys[SOUND_TABLE_MAX_KEYS];
    if (fs_scanf(s, "SOUNDTABLE %d %d", &rows, &columns) != 2 || rows < 1 || rows > SOUND_TABLE_MAX_KEYS ||
        columns < 1 || columns > SOUND_TABLE_MAX_KEYS || !keys_read(s, row_keys, rows) ||
        !keys_read(s, column_keys, columns)) {
        fs_close(s);
        return nullptr;
    }
    SoundTable* t = static_cast<SoundTable*>(xmalloc(sizeof(SoundTable)));
    *t = SoundTable{nullptr, xstrdup(name), static_cast<SoundCell*>(calloc(static_cast<size_t>(rows * columns), sizeof(SoundCell))),
                    rows, columns};
    if (!t->cells) {
        fs_close(s);
        table_free(t);
        return nullptr;
    }
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < columns; c++) {
            SoundCell* cell = &t->cells[r * columns + c];
            if (!cell_read(s, cell, r, c)) {
                fs_close(s);
                table_free(t);
                return nullptr;
            }
            cell->row_key = row_keys[r];
            cell->column_key = column_keys[c];
        }
    }
    fs_close(s);
    return t;
}

// ---------------------------------------------------------------------------------------
// ".braap" lines

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// One real after optional blanks, as "%f" reads it; the game takes no infinities or NaNs.
bool number_read(const char** p, float* out)
{
    const char* q = *p;
    while (is_blank(*q)) q++;
    char* end;
    float v = strtof(q, &end);
    if (end == q || !std::isfinite(v)) return false;
    *out = v;
    *p = end;
    return true;
}

// One integer after optional blanks, as "%d" reads it, held to the range of int.
bool integer_read(const char** p, int* out)
{
    const char* q = *p;
    while (is_blank(*q)) q++;
    char* end;
    long v = strtol(q, &end, 10);
    if (end == q) return false;
    *out = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
    *p = end;
    return true;
}

// The line from its first character starts with the word; returns what follows it.
const char* form_at_start(const char* line, const char* word)
{
    size_t n = strlen(word);
    return strncmp(line, word, n) ? nullptr : line + n;
}

// The keyword after optional blanks, followed by a blank or the end of the line.
const char* keyword(const char* line, const char* word)
{
    while (*line == ' ' || *line == '\t') line++;
    size_t n = strlen(word);
    if (strncmp(line, word, n) || (line[n] && !is_blank(line[n]))) return nullptr;
    return line + n;
}

int list_read(const char* p, float* list)
{
    int n = 0;
    while (n < SOUND_LIST_MAX && number_read(&p, &list[n])) n++;
    return n;
}

bool pipe_line(SoundDesc* desc, const char* line)
{
    const char* p = form_at_start(line, "pipe");
    if (!p) return false;
    float length = 5.0f, spread = 0.91820717f, gain = -0.85f;
    int first = 0, last = 15;
    if (!number_read(&p, &length)) return false;
    // Values from the first one that cannot be read on keep their defaults.
    if (number_read(&p, &spread) && number_read(&p, &gain) && integer_read(&p, &first)) integer_read(&p, &last);
    sound_pipe_setup(desc, length, spread, gain, first, last);
    return true;
}

bool value_line(const char* line, const char* word, float* out)
{
    const char* p = form_at_start(line, word);
    return p && number_read(&p, out);
}

void table_line(SoundDesc* desc, const char* p)
{
    while (is_blank(*p)) p++;
    char name[1024];
    size_t n = strlen(p);
    while (n > 0 && is_blank(p[n - 1])) n--;
    if (n >= sizeof name) n = sizeof name - 1;
    memcpy(name, p, n);
    name[n] = 0;
    if (const SoundTable* t = sound_table_get(name)) desc->table = t;
}

// Bike skins are named after their model and variant ("@crf450-blue-2.png"); the sound
// of the most particular name that has one is used.
Stream* braap_find(const Bike* bike, const char* skin)
{
    const char* path = skin ? skin : bike_get_bike_skin_name(bike);
    if (path && *path) {
        char name[FS_PATH_MAX];
        size_t len = strlen(path);
        if (len + sizeof ".braap" <= sizeof name) {
            memcpy(name, path, len + 1);
            char* file = name;
            for (char* c = name; *c; c++)
                if (*c == '/' || *c == '\\') file = c + 1;
            char* dot = strrchr(file, '.');
            strcpy(dot ? dot : name + len, ".braap");
            for (;;) {
                if (Stream* s = fs_open(name, "rb")) return s;
                char* dash = strrchr(file, '-');
                if (!dash) break;
                strcpy(dash, ".braap");
            }
        }
    }
    return sound_default_braap(bike);
}

// ---------------------------------------------------------------------------------------
// Synthesis

struct Blend {
    int r0, r1, c0, c1;
    float tr, tc;
};

Blend blend_find(const SoundTable* t, float rpm, float load)
{
    Blend b{};
    int above = 0;
    while (above < t->rows && !(t->cells[above * t->columns].row_key > rpm)) above++;
    b.r0 = clampi(above - 1, 0, t->rows - 1);
    b.r1 = clampi(above, 0, t->rows - 1);
    above = 0;
    while (above < t->columns && !(t->cells[above].column_key > load)) above++;
    b.c0 = clampi(above - 1, 0, t->columns - 1);
    b.c1 = clampi(above, 0, t->columns - 1);
    const SoundCell* cells = t->cells;
    b.tr = b.r0 == b.r1 ? 1.0f
                        : clampf((rpm - cells[b.r0 * t->columns].row_key) /
                                     (cells[b.r1 * t->columns].row_key - cells[b.r0 * t->columns].row_key),
                                 0.0f, 1.0f);
    b.tc = b.c0 == b.c1 ? 1.0f : clampf((load - cells[b.c0].column_key) / (cells[b.c1].column_key - cells[b.c0].column_key), 0.0f, 1.0f);
    return b;
}

// The list's entry for firing k in turn; an empty list holds only its neutral value.
float list_at(const float* list, int count, int k, float neutral)
{
    if (count < 1) return neutral;
    return list[k % (count > SOUND_LIST_MAX ? SOUND_LIST_MAX : count)];
}

int phase_step_of(float frequency)
{
    return static_cast<int>(std::lround(frequency / SOUND_RATE * PHASE_ONE));
}

// A firing s samples into a frame of n: every voice starts the next cycle of its cell.
void firing_start(EngineSound* snd, float rpm, float load, int s, int n, int* phase_step)
{
    const SoundDesc& d = snd->desc;
    int k = snd->firing_counter;
    float r = (snd->previous_rpm + (rpm - snd->previous_rpm) * static_cast<float>(s) / static_cast<float>(n) +
               list_at(d.bias, d.bias_count, k, 0.0f)) *
              list_at(d.scale, d.scale_count, k, 1.0f);
    if (!(r >= d.min_rpm)) r = d.min_rpm;
    const SoundTable* t = d.table;
    Blend b = blend_find(t, r, load);
    snd->phase -= PHASE_ONE;
    int j0 = k == INT_MAX ? 0 : k + 1;  // the count wraps to 0 rather than overflowing
    snd->firing_counter = j0;
    float frequency = r * d.firings_per_rev / 60.0f;
    if (!(frequency >= FIRING_MIN)) frequency = FIRING_MIN;
    if (frequency > FIRING_MAX) frequency = FIRING_MAX;
    snd->firing_frequency = frequency;
    *phase_step = phase_step_of(frequency);
    const int cell_of[4] = {b.r0 * t->columns + b.c0, b.r1 * t->columns + b.c0, b.r0 * t->columns + b.c1,
                            b.r1 * t->columns + b.c1};
    const float gain_of[4] = {(1.0f - b.tr) * (1.0f - b.tc), b.tr * (1.0f - b.tc), (1.0f - b.tr) * b.tc, b.tr * b.tc};
    for (int v = 0; v < 4; v++) {
        const SoundCell& cell = t->cells[cell_of[v]];
        SoundVoice& voice = snd->voice[v];
        int j = j0;
        if (cell.remap) j = cell.remap[j % cell.remap_count];
        // One engine cycle of the cell plays in exactly one firing interval.
        float q = static_cast<float>(cell.count) / static_cast<float>(cell.period);
        voice.samples = cell.samples;
        voice.count = cell.count;
        voice.gain = gain_of[v];
        voice.position = static_cast<int64_t>(static_cast<float>(j % cell.period) * q) * 1024;
        voice.step = static_cast<int64_t>(frequency / SOUND_RATE * q * 1024.0f);
    }
}

// Four floats side by side, for the taps' sums (GCC and Clang vector extension).
typedef float Float4 __attribute__((vector_size(16)));

Float4 load4(const float* p)
{
    Float4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

// How many of the next run samples a voice still plays from inside its grain.
int voice_inside(const SoundVoice& v, int run)
{
    int64_t end = static_cast<int64_t>(v.count) << 10;
    if (v.gain == 0.0f || v.position < 0 || v.position >= end) return 0;
    if (v.step > 0 && (end - v.position + v.step - 1) / v.step < run)
        return static_cast<int>((end - v.position + v.step - 1) / v.step);
    return run;
}

// The four voices' grains added into sum[0..run), each sample adding them in voice order,
// stepping every voice on; past the end of its samples a voice adds nothing.
void voices_run(SoundVoice* voices, float* sum, int run)
{
    int inside[4], both = run;
    for (int v = 0; v < 4; v++) {
        inside[v] = voice_inside(voices[v], run);
        if (inside[v] > 0 && inside[v] < both) both = inside[v];
    }
    const SoundVoice &v0 = voices[0], &v1 = voices[1], &v2 = voices[2], &v3 = voices[3];
    if (inside[0] && inside[1] && inside[2] && inside[3]) {
        // The usual case, a blend of four cells: one pass while all four sound.
        int64_t p0 = v0.position, p1 = v1.position, p2 = v2.position, p3 = v3.position;
        for (int j = 0; j < both; j++) {
            float x = sum[j];
            x += v0.gain * v0.samples[p0 >> 10];
            x += v1.gain * v1.samples[p1 >> 10];
            x += v2.gain * v2.samples[p2 >> 10];
            x += v3.gain * v3.samples[p3 >> 10];
            sum[j] = x;
            p0 += v0.step, p1 += v1.step, p2 += v2.step, p3 += v3.step;
        }
    } else {
        both = 0;
    }
    // The rest sample by sample, each voice on its own in order.
    for (int j = both; j < run; j++)
        for (int v = 0; v < 4; v++)
            if (j < inside[v]) sum[j] += voices[v].gain * voices[v].samples[(voices[v].position + voices[v].step * j) >> 10];
    for (int v = 0; v < 4; v++) voices[v].position += voices[v].step * run;
}

// n samples into the ring from the write position on.
void engine_synthesise(EngineSound* snd, float rpm, float load, int n)
{
    const SoundDesc& d = snd->desc;
    // The taps that sound, as lags behind the sample being made; a lag of 0 reads the
    // sample a whole ring ago. Every tap reads only samples made before a block no longer
    // than the shortest lag, so a block's taps can be summed before its samples are made.
    int lags[SOUND_TAPS];
    float gains[SOUND_TAPS];
    int taps = 0, shortest = SOUND_RING;
    for (int i = 0; i < SOUND_TAPS; i++) {
        if (d.tap_gain[i] == 0.0f) continue;
        int lag = (-d.tap_delay[i]) & RING_MASK;
        if (lag == 0) lag = SOUND_RING;
        lags[taps] = lag;
        gains[taps++] = d.tap_gain[i];
        if (lag < shortest) shortest = lag;
    }
    constexpr int BLOCK = 256;
    float sum[BLOCK];
    float* ring = snd->ring;
    int w = snd->write_position;
    int phase_step = phase_step_of(snd->firing_frequency);
    for (int done = 0; done < n;) {
        // A block reads every tap, and writes the ring, without passing the ring's end.
        int block = n - done;
        if (block > BLOCK) block = BLOCK;
        if (block > shortest) block = shortest;
        if (block > SOUND_RING - w) block = SOUND_RING - w;
        const float* src[SOUND_TAPS];
        for (int t = 0; t < taps; t++) {
            int from = (w - lags[t]) & RING_MASK;
            src[t] = ring + from;
            if (block > SOUND_RING - from) block = SOUND_RING - from;
        }
        // The exhaust's reflections of what was played before: sixteen samples at a time,
        // four sums side by side, each adding its taps in order.
        int k = 0;
        for (; k + 16 <= block; k += 16) {
            Float4 a0 = {0.0f, 0.0f, 0.0f, 0.0f}, a1 = a0, a2 = a0, a3 = a0;
            for (int t = 0; t < taps; t++) {
                const float* p = src[t] + k;
                a0 += gains[t] * load4(p);
                a1 += gains[t] * load4(p + 4);
                a2 += gains[t] * load4(p + 8);
                a3 += gains[t] * load4(p + 12);
            }
            memcpy(sum + k, &a0, sizeof a0);
            memcpy(sum + k + 4, &a1, sizeof a1);
            memcpy(sum + k + 8, &a2, sizeof a2);
            memcpy(sum + k + 12, &a3, sizeof a3);
        }
        for (; k + 4 <= block; k += 4) {
            Float4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int t = 0; t < taps; t++) acc += gains[t] * load4(src[t] + k);
            memcpy(sum + k, &acc, sizeof acc);
        }
        for (; k < block; k++) {
            float acc = 0.0f;
            for (int t = 0; t < taps; t++) acc += gains[t] * src[t][k];
            sum[k] = acc;
        }
        // The grains, in runs from firing to firing: a firing changes the voices only
        // from the sample after the one whose phase step reached it.
        for (k = 0; k < block;) {
            int run = block - k;
            if (phase_step > 0) {
                int64_t until = (static_cast<int64_t>(PHASE_ONE) - snd->phase + phase_step - 1) / phase_step;
                if (until < 1) until = 1;
                if (until < run) run = static_cast<int>(until);
            }
            voices_run(snd->voice, sum + k, run);
            snd->phase += phase_step * run;
            k += run;
            if (snd->phase >= PHASE_ONE) firing_start(snd, rpm, load, done + k - 1, n, &phase_step);
        }
        // Limited so the taps' feedback cannot run away; a NaN lands on the lower limit.
        float* out = ring + w;
        for (k = 0; k + 4 <= block; k += 4) {
            Float4 x = load4(sum + k);
            x = x > -16.0f ? x : -16.0f;
            x = x < 16.0f ? x : 16.0f;
            memcpy(out + k, &x, sizeof x);
        }
        for (; k < block; k++) {
            float x = sum[k] > -16.0f ? sum[k] : -16.0f;
            out[k] = x < 16.0f ? x : 16.0f;
        }
        w = (w + block) & RING_MASK;
        done += block;
    }
    snd->write_position = w;
}

typedef int Int4 __attribute__((vector_size(16)));

// The stream's bytes: +-1 is full scale, louder clips (the ring holds no NaN).
void stream_write(EngineSound* snd, int from, int n)
{
    if (!snd->stream) return;
    uint8_t bytes[MOST_PER_FRAME];
    int k = 0;
    while (k < n) {
        // Up to the ring's end, four at a time.
        int at = (from + k) & RING_MASK;
        int run = n - k < SOUND_RING - at ? n - k : SOUND_RING - at;
        const float* v = snd->ring + at;
        int j = 0;
        for (; j + 4 <= run; j += 4) {
            Float4 x = load4(v + j) * 127.0f + 127.0f;
            x = x < 0.0f ? 0.0f : x;
            x = x > 255.0f ? 255.0f : x;
            Int4 b = __builtin_convertvector(x + 0.5f, Int4);
            for (int q = 0; q < 4; q++) bytes[k + j + q] = static_cast<uint8_t>(b[q]);
        }
        for (; j < run; j++) {
            float x = v[j] * 127.0f + 127.0f;
            x = x < 0.0f ? 0.0f : x > 255.0f ? 255.0f : x;
            bytes[k + j] = static_cast<uint8_t>(static_cast<int>(x + 0.5f));
        }
        k += run;
    }
    velk_sound_write(snd->stream, n, bytes, from);
}

// Rate (Doppler), volume (distance) and pan (side) from the camera.
void sound_place(const Bike* bike, EngineSound* snd, float volume)
{
    dBodyID frame = bike_get_frame_body(bike);
    const dReal* p = dBodyGetPosition(frame);
    const dReal* v = dBodyGetLinearVel(frame);
    double dx = g_camera_pos[0] - p[0], dy = g_camera_pos[1] - p[1], dz = g_camera_pos[2] - p[2];
    double dist2 = dx * dx + dy * dy + dz * dz;
    double ratio = 1.0, pan = 0.0, dist = std::sqrt(dist2);
    if (dist2 >= 1.0 / 1024.0) {
        double ux = dx / dist, uy = dy / dist, uz = dz / dist;
        double num = 1.0 - (g_listener_vel[0] * ux + g_listener_vel[1] * uy + g_listener_vel[2] * uz) / SPEED_OF_SOUND;
        double den = 1.0 - (v[0] * ux + v[1] * uy + v[2] * uz) / SPEED_OF_SOUND;
        // A source coming on faster than sound (den <= 0) plays at an eighth.
        ratio = num <= 8.0 * den ? num / den : 0.125;
        pan = -(ux * g_camera_matrix[0] + uy * g_camera_matrix[3] + uz * g_camera_matrix[6]);
    }
    double rate = ratio * SOUND_RATE;
    rate = rate > 1000000.0 ? 1000000.0 : rate >= 100.0 ? rate : 100.0;
    velk_sound_set_rate(snd->stream, static_cast<int>(rate));
    double a = (dist - 1.0) / 48.0 + 1.0;
    if (!(a >= 1.0)) a = 1.0;
    double out = static_cast<double>(volume) * snd->presence * 32767.0 / a;
    out = out > 32767.0 ? 32767.0 : out >= 0.0 ? out : 0.0;
    velk_sound_set_volume(snd->stream, static_cast<int>(out));
    pan = pan > 1.0 ? 1.0 : pan < -1.0 ? -1.0 : pan == pan ? pan : 0.0;
    velk_sound_set_pan(snd->stream, static_cast<int>(pan * 32767.0));
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Interface

const SoundDesc* sound_builtin_desc(const char* engine_class)
{
    builtins_make();
    if (!engine_class) return &s_builtin_descs[1];
    if (!strcmp(engine_class, "50")) return &s_builtin_descs[2];
    size_t n = strlen(engine_class);
    return n > 0 && engine_class[n - 1] == 'f' ? &s_builtin_descs[0] : &s_builtin_descs[1];
}

const SoundTable* sound_table_get(const char* name)
{
    for (SoundTable* t = g_sound_tables; t; t = t->next)
        if (!strcmp(t->name, name)) return t;
    SoundTable* t = table_read(name);
    if (!t) {
        msg_printf("Error reading '%.512s'", name);
        return nullptr;
    }
    t->next = g_sound_tables;
    g_sound_tables = t;
    return t;
}

void sound_tables_free()
{
    while (SoundTable* t = g_sound_tables) {
        g_sound_tables = t->next;
        table_free(t);
    }
    while (RawSamples* r = s_raw_cache) {
        s_raw_cache = r->next;
        raw_free(r);
    }
}

void sound_pipe_setup(SoundDesc* desc, float length, float spread, float gain, int first, int last)
{
    int f = clampi(first, 0, SOUND_TAPS - 1);
    int l = clampi(last, f, SOUND_TAPS - 1);
    float m = std::fmin(length, spread);
    int n = l - f + 1;
    if (!std::isfinite(gain)) gain = 0.0f;
    for (int i = f; i <= l; i++) {
        float x = static_cast<float>(i - f);
        float d = n == 1 ? length : length - (x + x * x / static_cast<float>((n - 1) * (n - 1))) * m / static_cast<float>(n);
        d = clampf(d, 0.0f, PIPE_MAX);
        desc->tap_gain[i] = gain / static_cast<float>(n);
        // Down the pipe and back at the speed of sound, in samples.
        desc->tap_delay[i] = SOUND_RING - static_cast<int>(2.0f * d * SOUND_RATE / SPEED_OF_SOUND);
    }
}

void sound_braap_read(SoundDesc* desc, Stream* stream)
{
    char line[1024];
    while (fs_gets(stream, line, sizeof line)) {
        if (char* hash = strchr(line, '#')) *hash = 0;
        float v;
        const char* rest;
        if (pipe_line(desc, line)) continue;
        if (value_line(line, "minrpm", &v)) desc->min_rpm = v;
        else if (value_line(line, "lowtorque", &v)) desc->low_torque = v;
        else if (value_line(line, "hightorque", &v)) desc->high_torque = v;
        else if ((rest = keyword(line, "bias"))) desc->bias_count = list_read(rest, desc->bias);
        else if ((rest = keyword(line, "scale"))) desc->scale_count = list_read(rest, desc->scale);
        else if ((rest = keyword(line, "soundtable"))) table_line(desc, rest);
    }
}

Stream* sound_default_braap(const Bike* bike)
{
    static const char* const kClasses[][2] = {
        {"50", "@default50.braap"},   {"125", "@default125.braap"}, {"250f", "@default250f.braap"},
        {"250", "@default250.braap"}, {"450f", "@default450f.braap"},
    };
    const char* engine_class = bike_get_engine_class(bike);
    if (!engine_class) return nullptr;
    for (auto& c : kClasses)
        if (!strcmp(engine_class, c[0])) return fs_open(c[1], "rb");
    return nullptr;
}

void sound_engine_setup(EngineSound* snd, const Bike* bike, const char* skin)
{
    builtins_make();
    snd->stream = nullptr;
    if (g_audio) {
        static uint8_t silence[SOUND_RING];
        memset(silence, 128, sizeof silence);
        snd->stream = velk_sound_create(g_audio, SOUND_RING, silence, 0);
        if (snd->stream) {
            velk_sound_set_loop(snd->stream, 1);
            velk_sound_set_volume(snd->stream, 0);
            velk_sound_play(snd->stream);
        }
    }
    memset(snd->ring, 0, sizeof snd->ring);
    snd->firing_frequency = 10.0f;
    snd->presence = 1.0f;
    snd->previous_rpm = 1000.0f;
    snd->write_position = 11025;
    snd->phase = 0;
    snd->firing_counter = 0;
    snd->desc = *sound_builtin_desc(bike_get_engine_class(bike));
    if (Stream* f = braap_find(bike, skin)) {
        // A file without a "pipe" line has no reflections.
        sound_pipe_setup(&snd->desc, 1.0f, 1.0f, 0.0f, 0, 15);
        sound_braap_read(&snd->desc, f);
        fs_close(f);
    }
    if (snd->desc.bias_count == 0) snd->desc.bias[0] = 0.0f, snd->desc.bias_count = 1;
    if (snd->desc.scale_count == 0) snd->desc.scale[0] = 1.0f, snd->desc.scale_count = 1;
    const SoundCell& first = snd->desc.table->cells[0];
    for (SoundVoice& v : snd->voice) v = SoundVoice{first.samples, first.count, 0.0f, 0, 0};
}

void sound_engine_mix(const Bike* bike, EngineSound* snd, int /*slot*/, float volume)
{
    const SoundDesc& d = snd->desc;
    float rpm = bike_get_rpm(bike);
    float torque = bike_get_engine_torque(bike);
    if (!std::isfinite(rpm)) rpm = d.min_rpm;
    float load;
    if (!std::isfinite(torque)) load = 0.0f;
    else if (d.high_torque == d.low_torque) load = torque > d.low_torque ? 1.0f : 0.0f;
    else load = clampf((torque - d.low_torque) / (d.high_torque - d.low_torque), 0.0f, 1.0f);
    // How far the play position has run ahead of what was made; half the ring or more
    // means what was made is still ahead of it.
    int n = ((velk_sound_position(snd->stream) + AHEAD - snd->write_position) % SOUND_RING + SOUND_RING) % SOUND_RING;
    if (n >= SOUND_RING / 2) n = 0;
    if (n > MOST_PER_FRAME) n = MOST_PER_FRAME;
    if (n > 0 && d.table) {
        int from = snd->write_position;
        engine_synthesise(snd, rpm, load, n);
        snd->previous_rpm = rpm;
        stream_write(snd, from, n);
    }
    if (snd->stream) sound_place(bike, snd, volume);
}

// ---- The race's calls, by rider slot ----

static EngineSound* slot_sound(int slot)
{
    return slot >= 0 && slot < SOUND_SLOTS ? &g_engine_sounds[slot] : nullptr;
}

void sound_slot_setup(int slot, const Bike* bike, const char* skin)
{
    if (EngineSound* s = slot_sound(slot)) sound_engine_setup(s, bike, skin);
}

void sound_slot_free(int slot)
{
    EngineSound* s = slot_sound(slot);
    if (!s || !s->stream) return;
    velk_sound_free(s->stream);
    s->stream = nullptr;
}

void sound_slot_presence(int slot, float presence)
{
    if (EngineSound* s = slot_sound(slot)) s->presence = presence;
}
