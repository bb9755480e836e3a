// Engine sounds: one sound table per engine (rows every 1000 rpm, columns at load 0, 0.5
// and 1, each cell a raw 16-bit file of firing cycles), a ".braap" description per bike
// model prefix of the catalogue, and the class defaults "@default50.braap" and on.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/sound_cells.h"

namespace {

constexpr float kLoads[] = {0.0f, 0.5f, 1.0f};
constexpr int kColumns = 3;
constexpr uint32_t kSeed = 0x62726170u;  // the descriptions' jitter lists

Bytes text_bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string table_name(const EngineVoice& e) { return std::string("sound_") + e.name + ".table"; }

std::string cell_name(const EngineVoice& e, int rpm, int column)
{
    return std::string("sound_") + e.name + "_" + std::to_string(rpm) + "_" + std::to_string(static_cast<int>(kLoads[column] * 100)) +
           ".raw";
}

// The table and its cells; one scale for the whole table keeps the loudness of speed and
// load as the sketches made it.
void table_build(const EngineVoice& e)
{
    int rows = static_cast<int>(e.top_rpm / 1000);
    std::vector<CellSamples> cells;
    float peak = 0.0f;
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < kColumns; c++) {
            cells.push_back(sound_cell_make(e, r, c, 1000.0f * (r + 1), kLoads[c]));
            for (float v : cells.back().samples) peak = std::fmax(peak, std::fabs(v));
        }
    float scale = peak > 0.0f ? e.loudness / peak : 1.0f;
    std::string table = "SOUNDTABLE " + std::to_string(rows) + " " + std::to_string(kColumns) + "\n";
    for (int r = 0; r < rows; r++) table += (r ? " " : "") + std::to_string(1000 * (r + 1));
    table += "\n0 0.5 1\n";
    for (int r = 0; r < rows; r++) {
        for (int c = 0; c < kColumns; c++) {
            const CellSamples& cell = cells[static_cast<size_t>(r * kColumns + c)];
            Bytes raw;
            raw.reserve(cell.samples.size() * 2);
            for (float v : cell.samples) {
                long q = std::lround(v * scale * 32767.0f);
                int16_t s = static_cast<int16_t>(q < -32767 ? -32767 : q > 32767 ? 32767 : q);
                raw.push_back(static_cast<uint8_t>(s & 0xff));
                raw.push_back(static_cast<uint8_t>((s >> 8) & 0xff));
            }
            std::string name = cell_name(e, 1000 * (r + 1), c);
            build_add_member(name, std::move(raw));
            for (int m : cell.remap) table += std::to_string(m) + " ";
            table += "-1 " + std::to_string(CELL_CYCLES) + " @" + name + (c + 1 < kColumns ? "  " : "\n");
        }
    }
    build_add_member(table_name(e), text_bytes(table));
}

const EngineVoice& engine_named(const char* name)
{
    for (int i = 0; i < g_engine_voice_count; i++)
        if (!strcmp(g_engine_voices[i].name, name)) return g_engine_voices[i];
    return g_engine_voices[0];
}

// The engine a model prefix sounds like: its class, but the 350 has its own.
const EngineVoice& engine_of(const std::string& prefix, const char* engine_class)
{
    return engine_named(prefix.rfind("350", 0) == 0 ? "350f" : engine_class);
}

float curve_at(const float* curve, float rpm)
{
    float x = std::fmin(std::fmax(rpm / 500.0f, 0.0f), 49.0f);
    int i = static_cast<int>(x);
    int j = i < 49 ? i + 1 : 49;
    return curve[i] + (curve[j] - curve[i]) * (x - static_cast<float>(i));
}

// Where an engine on a closed throttle settles: the closed curve's first fall through zero.
float idle_of(const BikeInfo& b)
{
    const float* c = b.closed_torque;
    for (int i = 0; i + 1 < 50; i++)
        if (c[i] > 0.0f && c[i + 1] <= 0.0f) return 500.0f * (static_cast<float>(i) + c[i] / (c[i] - c[i + 1]));
    return 1000.0f;
}

// Load 0 is the engine braking at the rev limit, load 1 the open curve's peak; the idle is
// the lowest of the models that share the sound.
struct Torques {
    float low = 1e30f, high = -1e30f, idle = 1e30f;
    void add(const BikeInfo& b)
    {
        low = std::fmin(low, curve_at(b.closed_torque, b.rev_limit_rpm));
        for (float t : b.open_torque) high = std::fmax(high, t);
        idle = std::fmin(idle, idle_of(b));
    }
};

// The pipe: length, spread, gain.
struct ClassSound {
    float pipe[3];
};

ClassSound class_sound(const EngineVoice& e)
{
    if (!strcmp(e.name, "50")) return {{2.2f, 0.5f, -0.45f}};
    if (e.two_stroke) return {{3.2f, 0.6f, -0.5f}};
    return {{3.6f, 1.1f, -0.55f}};
}

// The floor of the firing rate sits well under the idle (jitter and all), so an engine
// settling at its idle, or coming up to it from a stall, is heard at its own speed; no
// lower than the tables' first row.
float min_rpm_of(const Torques& t) { return std::fmax(1000.0f, std::floor(0.8f * t.idle / 50.0f) * 50.0f); }

// FNV-1a of a name, so each model's lists differ.
uint32_t name_seed(const std::string& name)
{
    uint32_t h = 2166136261u ^ kSeed;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;
    return h;
}

std::string fixed(float v, int decimals)
{
    char text[64];
    snprintf(text, sizeof text, "%.*f", decimals, static_cast<double>(v));
    return text;
}

// A description; jitter 0 gives plain lists, otherwise the seed varies the firing to firing
// rpm a little, as a real engine does.
std::string braap_text(const std::string& title, const EngineVoice& e, const Torques& t, uint32_t seed, bool jitter)
{
    ClassSound cs = class_sound(e);
    auto unit = [&](int what, int i) { return build_unit_hash(what, i, seed) * 2.0f - 1.0f; };
    std::string s = "# Engine sound of " + title + "\n";
    s += "soundtable @" + table_name(e) + "\n";
    s += "minrpm " + fixed(min_rpm_of(t) + (jitter ? 100.0f * unit(1, 0) : 0.0f), 0) + "\n";
    s += "lowtorque " + fixed(t.low, 2) + "\n";
    s += "hightorque " + fixed(t.high, 2) + "\n";
    s += "# exhaust: length and spread in feet, gain, taps\n";
    s += "pipe " + fixed(cs.pipe[0] * (1.0f + (jitter ? 0.08f * unit(2, 0) : 0.0f)), 2) + " " + fixed(cs.pipe[1], 2) + " " +
         fixed(cs.pipe[2], 2) + " 0 15\n";
    std::string bias = "bias 0", scale = "scale 1";
    if (jitter) {
        float sum = 0.0f, scales[6];
        for (int i = 0; i < 6; i++) sum += scales[i] = 1.0f + 0.01f * unit(4, i);
        for (int i = 1; i < 6; i++) bias += " " + fixed(40.0f * unit(3, i), 0);
        scale = "scale";
        for (int i = 0; i < 6; i++) scale += " " + fixed(scales[i] * 6.0f / sum, 4);
    }
    return s + bias + "\n" + scale + "\n";
}

int gen_sound(BuildContext&)
{
    for (int i = 0; i < g_engine_voice_count; i++) table_build(g_engine_voices[i]);

    // Skins the 50s wear belong to 125s, so 125s and 50s take their class defaults.
    std::set<std::string> worn_by_50;
    for (int i = 0; g_bikeinfo_list[i]; i++)
        if (!strcmp(g_bikeinfo_list[i]->engine_class, "50")) worn_by_50.insert(g_bikeinfo_list[i]->bike_skin);
    std::map<std::string, std::pair<const BikeInfo*, Torques>> prefixes;  // by skin file
    std::map<std::string, Torques> classes;
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo& b = *g_bikeinfo_list[i];
        classes[b.engine_class].add(b);
        if (worn_by_50.count(b.bike_skin)) continue;
        auto& p = prefixes[b.bike_skin];
        if (!p.first) p.first = &b;
        p.second.add(b);
    }
    for (auto& [skin, p] : prefixes) {
        // "@crf450.png" -> "crf450"
        std::string prefix = skin.substr(1, skin.rfind('.') - 1);
        build_add_member(prefix + ".braap", text_bytes(braap_text(prefix, engine_of(prefix, p.first->engine_class), p.second,
                                                                  name_seed(prefix), true)));
    }
    for (auto& [engine_class, t] : classes)
        build_add_member("default" + engine_class + ".braap",
                         text_bytes(braap_text("the class " + engine_class, engine_named(engine_class.c_str()), t, kSeed, false)));
    return 1;
}

}  // namespace

DV_DATA_GENERATOR("sound", 70, gen_sound);
