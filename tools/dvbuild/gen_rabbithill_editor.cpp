// What rabbithill carries for its track editor: the corner-transition tile types between
// its ground materials (pictures and tileinfo entries), a few ground decals, and an
// edinfo whose gradients follow its jumps, made with the editor's own gradient tools.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"
#include "editor/edinfo.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "terrain/track.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/rabbithill.h"
#include "tools/dvbuild/track_line.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// One tile type of the tileinfo file: its lines up to (not with) "addtile".
struct TileBlock {
    std::string picture;  // as written after "texture"
    std::string material; // the picture's base name: "dirt" of "@rabbithill/dirt.png"
    std::vector<std::string> lines;
};

std::vector<TileBlock> parse_tileinfo(const std::string& text)
{
    std::vector<TileBlock> blocks(1);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line == "addtile") {
            blocks.emplace_back();
            continue;
        }
        if (line.rfind("texture ", 0) == 0) {
            TileBlock& b = blocks.back();
            b.picture = line.substr(8);
            size_t slash = b.picture.rfind('/'), dot = b.picture.rfind('.');
            size_t from = slash == std::string::npos ? (b.picture[0] == '@' ? 1 : 0) : slash + 1;
            b.material = b.picture.substr(from, dot == std::string::npos || dot < from ? std::string::npos : dot - from);
        }
        blocks.back().lines.push_back(line);
    }
    blocks.pop_back();  // what follows the last addtile is no type
    return blocks;
}

struct Rgba {
    std::vector<unsigned char> px;
    int w = 0, h = 0;
};

bool read_picture(const std::string& path, Rgba* out)
{
    unsigned char* pixels = nullptr;
    int channels = 0;
    char* info = nullptr;
    if (!img_read_png(path.c_str(), &pixels, &out->w, &out->h, &channels, &info)) return false;
    std::free(info);
    size_t n = static_cast<size_t>(out->w) * out->h;
    out->px.resize(n * 4);
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 4; c++) out->px[i * 4 + c] = c < channels ? pixels[i * channels + c] : 255;
    std::free(pixels);
    return true;
}

// Tile pictures show only their middle (1/16 to 15/16 of each side); the corners of a
// transition are the corners of that window.
float window_coord(int p, int size)
{
    float u = ((static_cast<float>(p) + 0.5f) / static_cast<float>(size) - 0.0625f) / 0.875f;
    return u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
}

// A between b's corners: bit 0 high x high z, 1 low x high z, 2 high x low z, 3 low x
// low z (picture x follows world x, picture rows world z). The edge is ragged by a noise
// that repeats over the shown window, so neighbouring tiles meet along the same line.
Rgba transition_picture(const Rgba& a, const Rgba& b, int mask, uint32_t seed)
{
    Rgba out;
    out.w = a.w;
    out.h = a.h;
    out.px.resize(a.px.size());
    int window = a.w * 7 / 8, period = window / 16 > 0 ? window / 16 : 1;
    for (int y = 0; y < a.h; y++)
        for (int x = 0; x < a.w; x++) {
            float u = window_coord(x, a.w), v = window_coord(y, a.h);
            float wb = 0.0f;
            if (mask & 1) wb += u * v;
            if (mask & 2) wb += (1 - u) * v;
            if (mask & 4) wb += u * (1 - v);
            if (mask & 8) wb += (1 - u) * (1 - v);
            float noise = build_value_noise((x - a.w / 16) / 16.0f, (y - a.h / 16) / 16.0f, seed, period);
            float e = (wb - 0.5f + 0.22f * (noise - 0.5f)) / 0.12f + 0.5f;
            e = e < 0.0f ? 0.0f : (e > 1.0f ? 1.0f : e);
            e = e * e * (3.0f - 2.0f * e);
            size_t i = (static_cast<size_t>(y) * a.w + x) * 4;
            for (int c = 0; c < 3; c++) out.px[i + c] = static_cast<unsigned char>(a.px[i + c] + (b.px[i + c] - a.px[i + c]) * e + 0.5f);
            out.px[i + 3] = 255;
        }
    return out;
}

int write_png(BuildContext& ctx, const std::string& rel, const Rgba& p)
{
    std::string flat = rel;
    for (char& c : flat)
        if (c == '/') c = '_';
    std::string path = ctx.scratch + "editor-" + flat;
    if (!img_write_png_rgba(path.c_str(), p.px.data(), p.w, p.h)) return 0;
    return build_write_file(ctx, rel, build_read_file(path));
}

std::string mask_digits(int mask)
{
    std::string s;
    for (int bit = 3; bit >= 0; bit--) s += (mask >> bit) & 1 ? '1' : '0';
    return s;
}

// The fourteen corner transitions of every pair of plain materials, after the materials.
int gen_transitions(BuildContext& ctx)
{
    std::string path = ctx.out + "rabbithill/tileinfo";
    Bytes bytes = build_read_file(path);
    std::vector<TileBlock> all = parse_tileinfo(std::string(bytes.begin(), bytes.end()));
    std::vector<TileBlock> plain;
    for (const TileBlock& b : all)
        if (!b.material.empty() && b.material.find('-') == std::string::npos) plain.push_back(b);
    if (plain.size() < 2) {
        std::fprintf(stderr, "dvbuild: rabbithill's tileinfo has no materials to join\n");
        return 0;
    }
    std::vector<Rgba> pictures(plain.size());
    for (size_t k = 0; k < plain.size(); k++) {
        std::string file = plain[k].picture.substr(plain[k].picture.rfind('/') + 1);
        if (!read_picture(ctx.out + "rabbithill/" + file, &pictures[k]) || pictures[k].w != pictures[0].w ||
            pictures[k].h != pictures[0].h) {
            std::fprintf(stderr, "dvbuild: can't read rabbithill's %s\n", file.c_str());
            return 0;
        }
    }
    std::string text;
    for (const TileBlock& b : plain) {
        for (const std::string& line : b.lines) text += line + "\n";
        text += "addtile\n";
    }
    for (size_t i = 0; i < plain.size(); i++)
        for (size_t j = i + 1; j < plain.size(); j++)
            for (int mask = 1; mask <= 14; mask++) {
                std::string name = plain[i].material + "-" + plain[j].material + "-" + mask_digits(mask) + ".png";
                uint32_t seed = static_cast<uint32_t>(900 + 16 * (i * plain.size() + j) + mask);
                if (!write_png(ctx, "rabbithill/" + name, transition_picture(pictures[i], pictures[j], mask, seed))) return 0;
                // The ground under the wheels is what most of the tile shows.
                int corners = __builtin_popcount(static_cast<unsigned>(mask));
                const TileBlock& feel = corners > 2 ? plain[j] : plain[i];
                for (const std::string& line : feel.lines)
                    text += line.rfind("texture ", 0) == 0 ? "texture @rabbithill/" + name + "\n" : line + "\n";
                text += "addtile\n";
            }
    return build_write_file(ctx, "rabbithill/tileinfo", Bytes(text.begin(), text.end()));
}

// ---- Decals ----

uint8_t byte_of(float v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f)); }

// A tyre's tread pressed into the dirt: a dark band of chevrons, long along its y.
Rgba tread_picture()
{
    Rgba p;
    p.w = 32;
    p.h = 128;
    p.px.resize(static_cast<size_t>(p.w) * p.h * 4);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            float across = std::fabs((x + 0.5f) / p.w * 2 - 1);
            float edge = across > 0.8f ? (1 - across) / 0.2f : 1.0f;
            float chevron = std::fmod(y + across * 10.0f, 12.0f) < 5.0f ? 1.0f : 0.55f;
            float fade = std::fmin(1.0f, std::fmin(y, p.h - 1 - y) / 16.0f);
            float n = build_value_noise(x / 4.0f, y / 4.0f, 61);
            unsigned char* q = &p.px[(static_cast<size_t>(y) * p.w + x) * 4];
            q[0] = byte_of(70 + 20 * n);
            q[1] = byte_of(50 + 14 * n);
            q[2] = byte_of(34 + 10 * n);
            q[3] = byte_of(200 * edge * chevron * fade);
        }
    return p;
}

// A patch of loose stones: grey specks thinning out to the rim.
Rgba stones_picture()
{
    Rgba p;
    p.w = p.h = 64;
    p.px.resize(static_cast<size_t>(p.w) * p.h * 4);
    for (int y = 0; y < p.h; y++)
        for (int x = 0; x < p.w; x++) {
            float dx = (x + 0.5f) / 32 - 1, dy = (y + 0.5f) / 32 - 1, r = std::sqrt(dx * dx + dy * dy);
            float cover = r < 1 ? 1 - r * r : 0.0f;
            float stone = build_value_noise(x / 3.0f, y / 3.0f, 71);
            bool is_stone = stone > 1.0f - 0.6f * cover;
            float tone = 120 + 70 * build_unit_hash(x / 3, y / 3, 72);
            unsigned char* q = &p.px[(static_cast<size_t>(y) * p.w + x) * 4];
            q[0] = byte_of(tone);
            q[1] = byte_of(tone * 0.97f);
            q[2] = byte_of(tone * 0.9f);
            q[3] = is_stone ? 255 : 0;
        }
    return p;
}

int gen_decals(BuildContext& ctx)
{
    const TrackLine& line = rabbithill_line();
    if (!write_png(ctx, "rabbithill/decal_tread.png", tread_picture())) return 0;
    if (!write_png(ctx, "rabbithill/decal_stones.png", stones_picture())) return 0;
    std::string text;
    char buf[160];
    // The same line the terrain writer writes for every decal.
    auto add = [&](float x, float z, float angle, float size, float aspect, const char* name) {
        std::snprintf(buf, sizeof buf, "[%f %f] %f %f %f %s\n", x, z, angle, size, aspect, name);
        text += buf;
    };
    // Two tyre tracks from the gate into the first turn, each a chain of prints laid
    // along the direction of travel.
    for (int k = 0; k < 10; k++) {
        float s = line.gate_s + 12.0f + 7.5f * static_cast<float>(k);
        TrackPoint p = track_line_at(line, s);
        float angle = std::atan2(p.tx, p.tz);
        for (float side : {-3.0f, 2.5f}) {
            float x = p.x - p.tz * side, z = p.z + p.tx * side;
            add(x, z, angle, 8.0f, 0.25f, "@rabbithill/decal_tread.png");
        }
    }
    // Stones thrown out on the outside of the first berm.
    const std::vector<const TrackFeature*> berms = track_line_features(line, TrackFeatureKind::Berm);
    if (!berms.empty()) {
        const TrackFeature& f = *berms[0];
        for (int k = 0; k < 4; k++) {
            float s = f.s0 + (f.s1 - f.s0) * (0.2f + 0.2f * static_cast<float>(k));
            TrackPoint p = track_line_at(line, s);
            float out = -static_cast<float>(f.turn) * (p.width * 0.5f + 6.0f);
            add(p.x - p.tz * out, p.z + p.tx * out, 0.7f * static_cast<float>(k), 6.0f, 1.0f, "@rabbithill/decal_stones.png");
        }
    }
    return build_write_file(ctx, "rabbithill/decals", Bytes(text.begin(), text.end()));
}

// ---- edinfo ----

bool is_jump(TrackFeatureKind kind)
{
    switch (kind) {
    case TrackFeatureKind::TableTop:
    case TrackFeatureKind::Double:
    case TrackFeatureKind::Triple:
    case TrackFeatureKind::StepUp:
    case TrackFeatureKind::FinishJump:
        return true;
    default:
        return false;
    }
}

// Each jump becomes a gradient from its first foot to its last, its profile taken from
// the built ground with the editor's Set From Terrain, so that Gradient Linear Paint
// puts a worn jump back.
int gen_edinfo(BuildContext& ctx)
{
    static Terrain t;
    terrain_reset(&t);
    if (!rabbithill_terrain(&t)) return 0;
    const char* track = g_track_dir;
    g_track_dir = nullptr;  // no edinfo of a loaded track to read
    editor_init(nullptr, &t);
    const TrackLine& line = rabbithill_line();
    int made = 0;
    for (const TrackFeature& f : line.features) {
        if (!is_jump(f.kind)) continue;
        TrackPoint a = track_line_at(line, f.s0), b = track_line_at(line, f.s1);
        if (gradient_add(a.x, a.z, b.x, b.z) < 0) continue;
        gradient_set_from_terrain();
        made++;
    }
    std::string path = ctx.scratch + "editor-edinfo";
    int ok = made > 0 && edinfo_write_to(path.c_str());
    editor_free();
    g_editor_terrain = nullptr;
    g_track_dir = track;
    terrain_free(&t);
    if (!ok) {
        std::fprintf(stderr, "dvbuild: can't write rabbithill's edinfo\n");
        return 0;
    }
    return build_write_file(ctx, "rabbithill/edinfo", build_read_file(path));
}

int gen_rabbithill_editor(BuildContext& ctx) { return gen_transitions(ctx) && gen_decals(ctx) && gen_edinfo(ctx); }

}  // namespace

// After the terrain and its tile materials (50).
DV_DATA_GENERATOR("rabbithill_editor", 55, gen_rabbithill_editor);
