// The rest of rabbithill, placed from its centre line: timing gates and start positions,
// statues (hay bales, tuff blocks, banners) with their models and shapes, billboards
// (trees, flags), flaggers, lighting with a generated sky and lens flare, and the
// mini-map drawn from the tile map. The track files go through the game's own writers.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "bike/shape.h"
#include "core/file.h"
#include "core/mem.h"
#include "core/model.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/fonts.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/shapes.h"
#include "tools/dvbuild/mesh.h"
#include "tools/dvbuild/rabbithill.h"
#include "tools/dvbuild/track_line.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kStartPositions = 40;
constexpr float kGateSpacing = 3.2f;   // ft between start positions across the straight
constexpr float kCheckpointStep = 220.0f;

uint8_t clamp_byte(float v)
{
    return static_cast<uint8_t>(v < 0.0f ? 0 : (v > 255.0f ? 255 : static_cast<int>(v + 0.5f)));
}

float fractal(float x, float z, uint32_t seed)
{
    float sum = 0, amp = 0.5f, norm = 0;
    for (int o = 0; o < 4; o++) {
        sum += build_value_noise(x, z, seed + static_cast<uint32_t>(o)) * amp;
        norm += amp;
        x *= 2.03f;
        z *= 2.03f;
        amp *= 0.5f;
    }
    return sum / norm;
}

struct Picture {
    int w, h;
    std::vector<uint8_t> rgba;
    Picture(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 0) {}
    uint8_t* at(int x, int y) { return &rgba[(static_cast<size_t>(y) * w + x) * 4]; }
    void set(int x, int y, float r, float g, float b, float a = 255)
    {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = at(x, y);
        p[0] = clamp_byte(r), p[1] = clamp_byte(g), p[2] = clamp_byte(b), p[3] = clamp_byte(a);
    }
    void rect(int x0, int y0, int x1, int y1, float r, float g, float b, float a = 255)
    {
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++) set(x, y, r, g, b, a);
    }
};

Bytes ppm_of(const Picture& p)
{
    char header[64];
    std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", p.w, p.h);
    Bytes out(header, header + std::strlen(header));
    for (size_t i = 0; i < p.rgba.size(); i += 4) out.insert(out.end(), p.rgba.begin() + i, p.rgba.begin() + i + 3);
    return out;
}

int write_png(BuildContext& ctx, const std::string& rel, const Picture& p)
{
    Bytes png = build_png_rgba(ctx, rel, p.rgba, p.w, p.h);
    return !png.empty() && build_write_file(ctx, rel, png);
}

int add_png_member(BuildContext& ctx, const std::string& name, const Picture& p)
{
    Bytes png = build_png_rgba(ctx, name, p.rgba, p.w, p.h);
    if (png.empty()) return 0;
    build_add_member(name, std::move(png));
    return 1;
}

// Runs one of the game's writers into the scratch folder and returns what it wrote.
Bytes through_writer(BuildContext& ctx, const char* name, int (*writer)(const char*))
{
    std::string path = ctx.scratch + "track-" + name;
    if (!writer(path.c_str())) return Bytes();
    return build_read_file(path);
}

int write_text(BuildContext& ctx, const std::string& rel, const std::string& text)
{
    return build_write_file(ctx, rel, Bytes(text.begin(), text.end()));
}

// ---- Pictures ----

// A seven-segment digit (0..9) of height h at (x, y), for the boards.
void draw_digit(Picture& p, int digit, int x, int y, int h, float r, float g, float b)
{
    static const uint8_t segs[10] = {0x3f, 0x06, 0x5b, 0x4f, 0x66, 0x6d, 0x7d, 0x07, 0x7f, 0x6f};
    int w = h / 2, t = h / 8 > 0 ? h / 8 : 1, m = y + h / 2;
    uint8_t s = segs[digit % 10];
    if (s & 0x01) p.rect(x, y, x + w, y + t, r, g, b);
    if (s & 0x02) p.rect(x + w - t, y, x + w, m, r, g, b);
    if (s & 0x04) p.rect(x + w - t, m, x + w, y + h, r, g, b);
    if (s & 0x08) p.rect(x, y + h - t, x + w, y + h, r, g, b);
    if (s & 0x10) p.rect(x, m, x + t, y + h, r, g, b);
    if (s & 0x20) p.rect(x, y, x + t, m, r, g, b);
    if (s & 0x40) p.rect(x, m - t / 2, x + w, m + t - t / 2, r, g, b);
}

// A pine-like tree: a trunk under layered cones of needles, transparent around.
Picture tree_picture(uint32_t seed)
{
    Picture p(64, 128);
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 64; x++) {
            float cx = (x + 0.5f - 32.0f) / 32.0f;
            float fy = (y + 0.5f) / 128.0f;  // 0 top, 1 bottom
            if (fy > 0.85f) {
                if (std::fabs(cx) < 0.09f) p.set(x, y, 92, 64, 40);
                continue;
            }
            // Three tiers, each a cone widening downwards.
            float tier = std::fmod(fy * 3.4f, 1.0f);
            float width = (0.25f + 0.75f * fy) * (0.55f + 0.45f * tier);
            float edge = width + (build_value_noise(x * 0.5f, y * 0.5f, seed) - 0.5f) * 0.18f;
            if (std::fabs(cx) > edge || fy < 0.04f) continue;
            float shade = 0.75f + 0.35f * fractal(x * 0.3f, y * 0.3f, seed + 7) - 0.25f * cx;
            p.set(x, y, 38 * shade, 86 * shade, 42 * shade);
        }
    return p;
}

// A white pennant on a pole: the billboards tint it.
Picture flag_picture()
{
    Picture p(32, 64);
    p.rect(3, 0, 5, 64, 90, 90, 90);
    for (int y = 2; y < 22; y++) {
        int len = 26 - std::abs(y - 12) * 2;
        p.rect(5, y, 5 + len, y + 1, 250, 250, 250);
    }
    return p;
}

// A marshal in a vest holding up a flag of the given colour.
Picture flagger_picture(float r, float g, float b)
{
    Picture p(32, 64);
    p.rect(13, 6, 19, 12, 224, 186, 150);   // head
    p.rect(11, 12, 21, 36, 240, 120, 20);   // vest
    p.rect(12, 36, 15, 62, 40, 44, 70);     // legs
    p.rect(17, 36, 20, 62, 40, 44, 70);
    p.rect(21, 4, 23, 30, 80, 80, 80);      // flag pole in the raised hand
    p.rect(23, 4, 31, 14, r, g, b);         // the flag
    p.rect(19, 12, 23, 16, 240, 120, 20);   // arm
    return p;
}

// A board with a digit: the start board's frames and the lap board's.
Picture board_picture(int digit, float r, float g, float b)
{
    Picture p(64, 64);
    p.rect(0, 0, 64, 64, r, g, b);
    p.rect(4, 4, 60, 60, 250, 250, 250);
    draw_digit(p, digit, 18, 10, 44, 20, 20, 20);
    return p;
}

// A soft round glow for the lens flare.
Picture glow_picture(float hardness)
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float dx = (x + 0.5f - 32) / 32, dy = (y + 0.5f - 32) / 32;
            float d = std::sqrt(dx * dx + dy * dy);
            float a = d >= 1.0f ? 0.0f : std::pow(1.0f - d, hardness);
            p.set(x, y, 255, 255, 255, a * 255);
        }
    return p;
}

// A lens ring: a thin bright rim round a faint disc.
Picture ring_picture()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float dx = (x + 0.5f - 32) / 32, dy = (y + 0.5f - 32) / 32;
            float d = std::sqrt(dx * dx + dy * dy), r = (d - 0.82f) / 0.1f;
            float a = d >= 1.0f ? 0.0f : std::fmin(1.0f, std::exp(-r * r) + 0.18f * (1.0f - d));
            p.set(x, y, 255, 255, 255, a * 255);
        }
    return p;
}

Picture tuffblock_picture()
{
    Picture p(64, 64);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            float n = 0.9f + 0.2f * build_value_noise(x * 0.4f, y * 0.4f, 91);
            bool stripe = (y / 16) % 2 == 0;
            if (stripe)
                p.set(x, y, 30 * n, 90 * n, 200 * n);
            else
                p.set(x, y, 240 * n, 240 * n, 240 * n);
        }
    return p;
}

// A banner, 256 x 128: the cloth above (a chequered band top and bottom over red, the
// track's name across it in the game's face), the posts' bare steel below.
Picture banner_picture()
{
    Picture p(256, 128);
    p.rect(0, 0, 256, 64, 200, 30, 30);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 256; x++) {
            bool dark = ((x / 4) + (y / 4)) % 2 == 0;
            p.set(x, y, dark ? 20 : 245, dark ? 20 : 245, dark ? 20 : 245);
            p.set(x, 63 - y, dark ? 20 : 245, dark ? 20 : 245, dark ? 20 : 245);
        }
    p.rect(0, 64, 256, 128, 150, 152, 158);
    TextLine text;
    // As large as fits between the posts with a margin.
    int size = 44;
    while (build_text_line("RABBIT HILL", size, &text) && text.w > 228 && size > 12) size -= 2;
    if (text.w > 0 && text.w <= 256) {
        // Centred between the bands; a shadow one pixel down and right.
        int x0 = (256 - text.w) / 2, y0 = 32 - text.h / 2;
        for (int pass = 0; pass < 2; pass++)
            for (int y = 0; y < text.h; y++)
                for (int x = 0; x < text.w; x++) {
                    float a = text.coverage[static_cast<size_t>(y) * text.w + x] / 255.0f;
                    if (a <= 0) continue;
                    int px = x0 + x + (pass ? 0 : 2), py = y0 + y + (pass ? 0 : 2);
                    if (px < 0 || px >= 256 || py < 8 || py >= 56) continue;
                    uint8_t* q = p.at(px, py);
                    float ink = pass ? 250.0f : 90.0f;
                    float g = pass ? 250.0f : 10.0f, b = pass ? 250.0f : 10.0f;
                    p.set(px, py, q[0] + (ink - q[0]) * a, q[1] + (g - q[1]) * a, q[2] + (b - q[2]) * a);
                }
    }
    return p;
}

// The sky seen in direction (dx, dy, dz), dy up: a gradient from a pale horizon to a
// deep zenith, with clouds taken from a plane overhead so that every face agrees, and,
// given a sun direction, the sun's disc and glow.
void sky_colour(float dx, float dy, float dz, float out[3], const float* sun = nullptr)
{
    float l = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= l, dy /= l, dz /= l;
    float e = dy < 0 ? 0 : dy;
    const float horizon[3] = {200, 216, 232}, zenith[3] = {62, 112, 196};
    float t = std::pow(e, 0.6f);
    for (int c = 0; c < 3; c++) out[c] = horizon[c] + (zenith[c] - horizon[c]) * t;
    if (dy > 0.02f) {
        float px = dx / dy * 2.0f, pz = dz / dy * 2.0f;
        float cloud = fractal(px, pz, 1234) - 0.48f;
        cloud = cloud < 0 ? 0 : cloud * 3.0f;
        if (cloud > 1) cloud = 1;
        cloud *= std::fmin(1.0f, dy * 5.0f);  // thinning towards the horizon
        for (int c = 0; c < 3; c++) out[c] += (245 - out[c]) * cloud;
    }
    if (dy < 0) {
        const float ground[3] = {96, 104, 84};
        float g = std::fmin(1.0f, -dy * 8.0f);
        for (int c = 0; c < 3; c++) out[c] += (ground[c] - out[c]) * g;
    }
    if (sun) {
        // A disc of about 2.5 degrees (three texels of a 128-texel face), white enough
        // for the lens flare's test, in a warm glow that fades over some 15 degrees.
        float sl = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
        float c = (dx * sun[0] + dy * sun[1] + dz * sun[2]) / sl;
        float a = std::acos(c > 1 ? 1 : (c < -1 ? -1 : c));
        const float disc[3] = {255, 253, 244}, glow[3] = {255, 240, 200};
        float g = 0.7f * std::exp(-a / 0.09f);
        for (int k = 0; k < 3; k++) out[k] += (glow[k] - out[k]) * g;
        float d = (0.055f - a) / 0.012f;  // 1 inside the disc, 0 a texel outside it
        d = d < 0 ? 0 : (d > 1 ? 1 : d);
        for (int k = 0; k < 3; k++) out[k] += (disc[k] - out[k]) * d;
    }
}

// Face f: 0 north (-z), 1 east (+x), 2 south (+z), 3 west (-x), 4 up (+y), laid out as
// the scene's sky box maps them. Pixel rows run top to bottom; on the side faces the top
// row is up, the left column the left hand looking out; on the upper face the top row is
// south (+z) and the left column west.
Picture sky_face(int face, int size, const float* sun = nullptr)
{
    Picture p(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float u = (x + 0.5f) / size * 2 - 1, v = 1 - (y + 0.5f) / size * 2;
            float d[3];
            switch (face) {
                case 0: d[0] = u, d[1] = v, d[2] = -1; break;
                case 1: d[0] = 1, d[1] = v, d[2] = u; break;
                case 2: d[0] = -u, d[1] = v, d[2] = 1; break;
                case 3: d[0] = -1, d[1] = v, d[2] = -u; break;
                default: d[0] = u, d[1] = 1, d[2] = v; break;
            }
            float c[3];
            sky_colour(d[0], d[1], d[2], c, sun);
            p.set(x, y, c[0], c[1], c[2]);
        }
    return p;
}

// The environment texture in the polar layout the model shaders and the fixed-function
// sphere coordinates read: straight up at the centre, the horizon at a quarter of the
// side from it, straight down on the circle of half the side; texture s runs with world
// x and t (the rows) with world z.
Picture sky_env(int size)
{
    Picture p(size, size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            float s = (x + 0.5f) / size - 0.5f, t = (y + 0.5f) / size - 0.5f;
            float r = std::sqrt(s * s + t * t);
            float a = 2 * kPi * (r > 0.5f ? 0.5f : r);  // angle from straight up
            float h = std::sin(a), d[3] = {r > 0 ? h * s / r : 0.0f, std::cos(a), r > 0 ? h * t / r : 0.0f};
            float c[3];
            sky_colour(d[0], d[1], d[2], c);
            p.set(x, y, c[0], c[1], c[2]);
        }
    return p;
}

// ---- Models and shapes ----

int gen_tuffblock(BuildContext& ctx)
{
    // A foam block 4 ft long, 2 ft high and deep, lying along the track edge (model x).
    BuildModel model;
    BuildMesh foam;
    foam.shininess = 6.0f;
    foam.specular[0] = foam.specular[1] = foam.specular[2] = 0.08f;
    mesh_append(foam, mesh_box(4.0f, 2.0f, 2.0f), xform_translate(0, 1.0f, 0));
    model.meshes.push_back(foam);
    Bytes zm = zm_bytes(model);
    if (zm.empty()) return 0;
    build_add_member("tuffblock.zm", zm);
    // Soft: the foam gives more than a bale.
    std::vector<ShapeSphere> s;
    for (int i = 0; i < 3; i++) s.push_back({-1.2f + 1.2f * i, 1.0f, 0, 1.0f, 0.9f, 3000.0f, 700.0f});
    return add_png_member(ctx, "tuffblock.png", tuffblock_picture()) && build_shape(ctx, "tuffblock.shp", s);
}

int gen_banner(BuildContext& ctx)
{
    // Two posts 10 ft apart with a cloth 2.5 ft tall between them, its face towards +z.
    BuildModel model;
    BuildMesh cloth;
    cloth.shininess = 8.0f;
    mesh_append(cloth, mesh_box(10.0f, 2.5f, 0.1f), xform_translate(0, 5.0f, 0));
    mesh_map_uv(cloth, 0, 0.0f, 0.5f + 1.0f / 128, 1.0f, 1.0f);  // the cloth, upper half of the picture
    const float a[3] = {-5.1f, 0, 0}, b[3] = {-5.1f, 6.5f, 0}, c[3] = {5.1f, 0, 0}, d[3] = {5.1f, 6.5f, 0};
    const int posts = cloth.vertex_count();
    mesh_append(cloth, mesh_tube_between(a, b, 0.12f, 8, true), BuildXform{});
    mesh_append(cloth, mesh_tube_between(c, d, 0.12f, 8, true), BuildXform{});
    mesh_map_uv(cloth, posts, 0.0f, 0.0f, 1.0f, 0.5f - 1.0f / 128);  // the posts, bare steel
    model.meshes.push_back(cloth);
    Bytes zm = zm_bytes(model);
    if (zm.empty()) return 0;
    build_add_member("banner.zm", zm);
    // Only the posts are solid; a rider passes under nothing.
    std::vector<ShapeSphere> s;
    for (int side = -1; side <= 1; side += 2)
        for (int k = 0; k < 3; k++) s.push_back({5.1f * side, 0.5f + 1.0f * k, 0, 0.35f, 0.5f, 20000.0f, 2000.0f});
    return add_png_member(ctx, "banner.png", banner_picture()) && build_shape(ctx, "banner.shp", s);
}

// ---- Placement ----

struct Placed {
    float x, z, angle;
};

// Heading for a start position: the bike's forward (-sin a, -cos a) along (tx, tz).
float heading_of(float tx, float tz) { return std::atan2(-tx, -tz); }
// Statue angle that lays a model's x axis along (tx, tz).
float along_of(float tx, float tz) { return std::atan2(-tz, tx); }

void on_line(const TrackLine& line, float s, float lateral, float* x, float* z, TrackPoint* at = nullptr)
{
    TrackPoint p = track_line_at(line, s);
    // The lateral axis (-t.z, t.x) points to the rider's right.
    *x = p.x - p.tz * lateral;
    *z = p.z + p.tx * lateral;
    if (at) *at = p;
}

void push_statue(float x, float z, float angle, const char* model, const char* tex, const char* shape)
{
    Statue s{};
    s.x = x;
    s.z = z;
    s.angle = angle;
    s.model_name = str_intern(model);
    s.texture_name = str_intern(tex);
    s.shape_name = str_intern(shape);
    dyn_push(g_statues, s);
}

void push_billboard(float x, float z, float y_offset, float size, float aspect, const char* tex, const uint8_t* rgb)
{
    Billboard b{};
    b.x = x;
    b.z = z;
    b.y_offset = y_offset;
    b.size = size;
    b.aspect = aspect;
    b.tint[0] = rgb ? rgb[0] : 255;
    b.tint[1] = rgb ? rgb[1] : 255;
    b.tint[2] = rgb ? rgb[2] : 255;
    b.tint[3] = 255;
    b.texture_name = str_intern(tex);
    dyn_push(g_billboards, b);
}

int gen_gates(BuildContext& ctx, const TrackLine& line, const Terrain& t, std::vector<float>* gate_s)
{
    gates_free();
    TrackPoint g = track_line_at(line, line.gate_s);
    float a = heading_of(g.tx, g.tz);
    for (int i = 0; i < kStartPositions; i++) {
        // The gate fills from the middle outward, first on the inside of the first turn
        // (left), then alternately right and left, so a small field lines up in the
        // middle of the straight, where the racing lines' lanes are.
        const bool even = kStartPositions % 2 == 0;
        int k = even ? i / 2 : (i + 1) / 2;
        float side = i % 2 == 0 ? -1.0f : 1.0f;
        float lateral = side * (static_cast<float>(k) + (even ? 0.5f : 0.0f)) * kGateSpacing;
        float x, z;
        on_line(line, line.gate_s, lateral, &x, &z);
        g_start_pos[i][0] = x;
        g_start_pos[i][1] = 0.0f;  // height above the terrain
        g_start_pos[i][2] = z;
        g_start_angle[i] = a;
    }
    g_start_count = kStartPositions;

    // Checkpoints from past the start straight to the finish line (the last gate), then
    // the stretch from the finish back to the first checkpoint, which only the normal
    // laps ride.
    float first = line.gate_s + 160.0f;
    float finish = line.finish_s;
    std::vector<float> lap;
    for (float s = first; s < finish - 60.0f; s += kCheckpointStep) lap.push_back(s);
    lap.push_back(finish);
    std::vector<float> wrap;
    float wrap_len = line.length - finish + first;
    int extra = static_cast<int>(wrap_len / kCheckpointStep);
    for (int k = 1; k <= extra; k++) wrap.push_back(track_line_wrap(line, finish + wrap_len * k / (extra + 1)));
    std::vector<float> all = lap;
    all.insert(all.end(), wrap.begin(), wrap.end());

    g_gate_count = static_cast<int>(all.size());
    g_gates = static_cast<TimingGate*>(xmalloc(all.size() * sizeof(TimingGate)));
    for (size_t i = 0; i < all.size(); i++) {
        TrackPoint p = track_line_at(line, all[i]);
        TimingGate& gt = g_gates[i];
        gt = TimingGate{};
        gt.pos[0] = p.x;
        gt.pos[2] = p.z;
        gt.pos[1] = terrain_height_at(&t, p.x, p.z);
        gt.facing[0] = p.tx;
        gt.facing[2] = p.tz;
        gt.radius = p.width * 0.5f + 12.0f;
    }
    // First lap: every lap checkpoint ends a section. Normal lap: the wrap gates are
    // crossed without ending one, so the section from the finish runs to the first
    // checkpoint whole.
    std::vector<int> refs;
    for (size_t i = 0; i < lap.size(); i++) refs.push_back(static_cast<int>(i));
    g_firstlap_len = static_cast<int>(lap.size());
    g_firstlap_sections = g_firstlap_len;
    for (size_t k = 0; k < wrap.size(); k++) refs.push_back(GATE_NO_SECTION + static_cast<int>(lap.size() + k));
    for (size_t i = 0; i < lap.size(); i++) refs.push_back(static_cast<int>(i));
    g_normallap_len = static_cast<int>(wrap.size() + lap.size());
    g_normallap_sections = static_cast<int>(lap.size());
    g_lap_gates = static_cast<int*>(xmalloc(refs.size() * sizeof(int)));
    std::memcpy(g_lap_gates, refs.data(), refs.size() * sizeof(int));
    *gate_s = all;

    Bytes bytes = through_writer(ctx, "timing_gates", gates_write_to);
    gates_free();
    return !bytes.empty() && build_write_file(ctx, "rabbithill/timing_gates", bytes);
}

int gen_statues(BuildContext& ctx, const TrackLine& line)
{
    dyn_free(g_statues);
    g_statues_first_saved = 0;
    // Hay bales along the outside of every berm and off-camber turn, end to end.
    for (const TrackFeature* f : track_line_features(line, TrackFeatureKind::Berm)) {
        float len = track_feature_offset(line, *f, f->s1);
        for (float o = 8.0f; o < len - 8.0f; o += 3.4f) {
            float s = f->s0 + o;
            TrackPoint p = track_line_at(line, s);
            float lateral = (p.width * 0.5f + 3.0f) * (f->turn > 0 ? -1.0f : 1.0f);
            float x, z;
            on_line(line, s, lateral, &x, &z);
            push_statue(x, z, along_of(p.tx, p.tz), "@haybale.zm", "@haybale.png", "@haybale.shp");
        }
    }
    for (const TrackFeature* f : track_line_features(line, TrackFeatureKind::OffCamber)) {
        float len = track_feature_offset(line, *f, f->s1);
        for (float o = 8.0f; o < len - 8.0f; o += 6.0f) {
            float s = f->s0 + o;
            TrackPoint p = track_line_at(line, s);
            float lateral = (p.width * 0.5f + 3.0f) * (f->turn > 0 ? -1.0f : 1.0f);
            float x, z;
            on_line(line, s, lateral, &x, &z);
            push_statue(x, z, along_of(p.tx, p.tz), "@haybale.zm", "@haybale.png", "@haybale.shp");
        }
    }
    // Tuff blocks line both sides of the start straight, from behind the gate to the turn.
    for (float s = line.gate_s - 30.0f; s < line.start_end_s - 10.0f; s += 14.0f)
        for (int side = -1; side <= 1; side += 2) {
            TrackPoint p = track_line_at(line, s);
            float x, z;
            on_line(line, s, side * (p.width * 0.5f + 2.5f), &x, &z);
            push_statue(x, z, along_of(p.tx, p.tz), "@tuffblock.zm", "@tuffblock.png", "@tuffblock.shp");
        }
    // Banners beside the finish line and the first turn's entry, facing the riders.
    for (float s : {line.finish_s, line.start_end_s - 30.0f, line.gate_s + 60.0f})
        for (int side = -1; side <= 1; side += 2) {
            TrackPoint p = track_line_at(line, s);
            float x, z;
            on_line(line, s, side * (p.width * 0.5f + 9.0f), &x, &z);
            push_statue(x, z, heading_of(p.tx, p.tz), "@banner.zm", "@banner.png", "@banner.shp");
        }
    // Wrap the angles the statues file keeps into -pi..pi for tidy numbers.
    for (size_t i = 0; i < g_statues.count; i++) g_statues.items[i].angle = gate_normalize_angle(g_statues.items[i].angle);
    Bytes bytes = through_writer(ctx, "statues", statues_write_to);
    dyn_free(g_statues);
    return !bytes.empty() && build_write_file(ctx, "rabbithill/statues", bytes);
}

int gen_billboards(BuildContext& ctx, const TrackLine& line, const Terrain& t)
{
    dyn_free(g_billboards);
    g_billboards_first_saved = 0;
    // Trees on a jittered grid wherever the ground is well clear of the track.
    const float field = t.field_size;
    const int cells = 30;
    const float step = field / cells;
    for (int j = 0; j < cells; j++)
        for (int i = 0; i < cells; i++) {
            if (build_unit_hash(i, j, 17) > 0.42f) continue;
            float x = (i + 0.15f + 0.7f * build_unit_hash(i, j, 18)) * step;
            float z = (j + 0.15f + 0.7f * build_unit_hash(i, j, 19)) * step;
            float lateral = 0;
            float s = track_line_nearest(line, x, z, &lateral);
            TrackPoint p = track_line_at(line, s);
            if (std::fabs(lateral) < p.width * 0.5f + 30.0f) continue;
            float size = 18.0f + 14.0f * build_unit_hash(i, j, 20);
            const char* pic = build_unit_hash(i, j, 21) < 0.5f ? "@rabbithill/tree1.png" : "@rabbithill/tree2.png";
            push_billboard(x, z, -0.5f, size, 0.5f, pic, nullptr);
        }
    // Pennants along the course, alternating sides and colours.
    static const uint8_t colours[4][3] = {{255, 128, 0}, {40, 90, 255}, {255, 220, 0}, {230, 30, 40}};
    int k = 0;
    for (float s = line.gate_s + 90.0f; s < line.gate_s + line.length - 40.0f; s += 130.0f, k++) {
        TrackPoint p = track_line_at(line, s);
        float x, z;
        on_line(line, s, (k % 2 ? 1.0f : -1.0f) * (p.width * 0.5f + 7.0f), &x, &z);
        push_billboard(x, z, 0.0f, 6.0f, 0.5f, "@rabbithill/flag.png", colours[k % 4]);
    }
    Bytes bytes = through_writer(ctx, "billboards", billboards_write_to);
    dyn_free(g_billboards);
    return !bytes.empty() && build_write_file(ctx, "rabbithill/billboards", bytes);
}

int gen_flaggers(BuildContext& ctx, const TrackLine& line, const std::vector<float>& gate_s)
{
    std::string text;
    char buf[512];
    // Board 1, the start board, beside the gate; it rises 3 ft over one second.
    float x, z, x2, z2;
    TrackPoint g = track_line_at(line, line.gate_s);
    on_line(line, line.gate_s + 12.0f, g.width * 0.5f + 6.0f, &x, &z);
    on_line(line, line.gate_s + 12.0f, g.width * 0.5f + 6.0f, &x2, &z2);
    std::snprintf(buf, sizeof buf, "[ %.3f 2.000 %.3f ] [ %.3f 5.000 %.3f ] 1.000 3.000 1.000\n", x, z, x2, z2);
    text += buf;
    text += "@rabbithill/board1_1.png @rabbithill/board1_2.png @rabbithill/board1_3.png "
            "@rabbithill/board1_4.png @rabbithill/board1_5.png\n";
    // Board 2, the lap board, beside the finish line.
    TrackPoint f = track_line_at(line, line.finish_s);
    on_line(line, line.finish_s - 8.0f, -(f.width * 0.5f + 6.0f), &x, &z);
    std::snprintf(buf, sizeof buf, "[ %.3f 3.000 %.3f ] 3.000 1.000\n", x, z);
    text += buf;
    text += "@rabbithill/lap_1.png @rabbithill/lap_2.png @rabbithill/lap_3.png @rabbithill/lap_4.png\n";
    // A marshal before every other checkpoint, watching it.
    for (size_t i = 0; i + 1 < gate_s.size(); i += 2) {
        float s = gate_s[i] - 25.0f;
        TrackPoint p = track_line_at(line, s);
        on_line(line, s, p.width * 0.5f + 6.0f, &x, &z);
        std::snprintf(buf, sizeof buf, "[ %.3f 0.000 %.3f ] 5.500 0.500 %d -1 -1 -1\n", x, z, static_cast<int>(i));
        text += buf;
        text += "@rabbithill/flagger_green.png @rabbithill/flagger_yellow.png\n";
    }
    if (!write_text(ctx, "rabbithill/flaggers", text)) return 0;
    for (int d = 1; d <= 5; d++)
        if (!write_png(ctx, "rabbithill/board1_" + std::to_string(d) + ".png", board_picture(6 - d, 20, 120, 40)))
            return 0;
    for (int d = 1; d <= 4; d++)
        if (!write_png(ctx, "rabbithill/lap_" + std::to_string(d) + ".png", board_picture(d, 30, 30, 160))) return 0;
    return write_png(ctx, "rabbithill/flagger_green.png", flagger_picture(30, 200, 60)) &&
           write_png(ctx, "rabbithill/flagger_yellow.png", flagger_picture(250, 220, 20));
}

int gen_lighting(BuildContext& ctx)
{
    // Sun high in the south-west, warm; the lens flare follows its direction.
    const RabbithillLight& l = kRabbithillLight;
    char sun[512];
    snprintf(sun, sizeof sun,
             "sun_vector [ %g %g %g ]\nsun_color [ %g %g %g ]\nambient [ %g %g %g ]\nglobal_ambient [ %g %g %g ]\n",
             l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], l.sun_color[0], l.sun_color[1], l.sun_color[2],
             l.ambient[0], l.ambient[1], l.ambient[2], l.global_ambient[0], l.global_ambient[1], l.global_ambient[2]);
    // Rabbithill's own sky shows the sun where the light comes from, so the lens
    // flare has a bright source to find.
    const std::string text = std::string(sun) +
        "sky_n @rabbithill/sky-n.ppm\n"
        "sky_e @rabbithill/sky-e.ppm\n"
        "sky_s @rabbithill/sky-s.ppm\n"
        "sky_w @rabbithill/sky-w.ppm\n"
        "sky_u @rabbithill/sky-u.ppm\n"
        "sky_env @sky-env.ppm\n"
        "fog [ 0.78 0.84 0.9 ] 0.0007\n"
        // A halo on the sun (placement [across, along]: 1 along is the sun, 0 the screen
        // centre), then rings and glints on the line through the centre, beyond it too.
        "flare_element [ 0 1 ] [ 0.9 0.85 0.7 ] 0.28 @rabbithill/flare_glow.png\n"
        "flare_element [ 0 0.55 ] [ 0.3 0.45 0.65 ] 0.07 @rabbithill/flare_ring.png\n"
        "flare_element [ 0 0.2 ] [ 0.45 0.32 0.22 ] 0.035 @rabbithill/flare_glow.png\n"
        "flare_element [ 0 -0.35 ] [ 0.25 0.5 0.3 ] 0.12 @rabbithill/flare_ring.png\n"
        "flare_element [ 0 -0.8 ] [ 0.4 0.35 0.65 ] 0.05 @rabbithill/flare_glow.png\n"
        "flare_element [ 0 -1.25 ] [ 0.25 0.4 0.55 ] 0.2 @rabbithill/flare_ring.png\n"
        "flare_vector [ -0.45 0.8 0.4 ]\n";  // the flare follows the sun
    if (!write_text(ctx, "rabbithill/lighting", text)) return 0;
    if (!write_png(ctx, "rabbithill/flare_glow.png", glow_picture(2.0f))) return 0;
    if (!write_png(ctx, "rabbithill/flare_ring.png", ring_picture())) return 0;
    // The plain sky faces and the environment map are the game's defaults, so any track
    // without sky lines shows this sky too.
    static const char* const faces[5] = {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm"};
    for (int f = 0; f < 5; f++) {
        build_add_member(faces[f], ppm_of(sky_face(f, 128)));
        if (!build_write_file(ctx, std::string("rabbithill/") + faces[f], ppm_of(sky_face(f, 128, l.sun_vector)))) return 0;
    }
    build_add_member("sky-env.ppm", ppm_of(sky_env(128)));
    return 1;
}

// The HUD's mini-map: the riding surface opaque and light, the rest faint.
int gen_map(BuildContext& ctx, const Terrain& t)
{
    int s = 1 << t.n;
    Picture p(s, s);
    for (int z = 0; z < s; z++)
        for (int x = 0; x < s; x++) {
            int type = t.tile_map[static_cast<size_t>(z) * s + x];
            switch (type) {
                case 0: p.set(x, z, 236, 214, 170, 255); break;  // dirt: the track
                case 2: p.set(x, z, 220, 206, 160, 150); break;  // sand
                default: p.set(x, z, 70, 120, 50, 70); break;    // grass
            }
        }
    return write_png(ctx, "rabbithill/map.png", p);
}

int gen_track_objects(BuildContext& ctx)
{
    const TrackLine& line = rabbithill_line();
    static Terrain t;
    terrain_reset(&t);
    if (!rabbithill_terrain(&t)) {
        std::fprintf(stderr, "dvbuild: can't shape the rabbithill terrain\n");
        return 0;
    }
    std::vector<float> gate_s;
    int ok = gen_gates(ctx, line, t, &gate_s) && gen_tuffblock(ctx) && gen_banner(ctx) && gen_statues(ctx, line) &&
             gen_billboards(ctx, line, t) && gen_flaggers(ctx, line, gate_s) && gen_lighting(ctx) && gen_map(ctx, t) &&
             write_png(ctx, "rabbithill/tree1.png", tree_picture(5)) &&
             write_png(ctx, "rabbithill/tree2.png", tree_picture(9)) &&
             write_png(ctx, "rabbithill/flag.png", flag_picture());
    if (ok && build_read_file(ctx.out + "rabbithill/desc").empty())
        ok = write_text(ctx, "rabbithill/desc", "Rabbit Hill\n");
    terrain_free(&t);
    if (!ok) std::fprintf(stderr, "dvbuild: can't write the rabbithill track objects\n");
    return ok;
}

}  // namespace

// After the terrain (50) and the shapes and models it uses.
DV_DATA_GENERATOR("track_objects", 60, gen_track_objects);
