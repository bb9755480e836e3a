// The sample track "rabbithill": a motocross track shaped from its centre line over
// rolling ground with a hill, written with the terrain's own writers (heights,
// shading, tile map) plus its tile materials, tile pictures and description.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/rabbithill.h"
#include "tools/dvbuild/track_line.h"
#include "terrain/deform.h"
#include "terrain/lighting.h"
#include "terrain/terrain_file.h"

namespace {

// Shapes a square height field around a closed centre line, then shades it, maps its tiles and
// writes the results into the build. rabbithill_terrain fills a Terrain in one pass of dependent
// steps: bed heights, nearest line points, carved heights, tile types, then shading under a
// temporarily replaced g_lighting. gen_rabbithill runs it, saves the terrain to scratch, copies
// those files into the build and adds three painted tile pictures and two text files. The first
// failed write or read ends the run with 0.
constexpr int kN = 8;            // 256 x 256 tiles
constexpr float kCell = 2.0f;    // 1024 ft square
// These values go into the tile map, so they must keep the order of the blocks in kTileinfo and
// stay below tile_count.
constexpr int kDirt = 0, kGrass = 1, kSand = 2;

// Eases from 0 to 1 with zero slope at both ends; u = 0.25 gives 0.156. It does not clamp, so
// callers must keep u within 0..1.
float smooth(float u)
{
    return u * u * (3.0f - 2.0f * u);
}

// The ground before the track is cut into it: a long gentle fall to the south,
// rolling swells, and the hill in the middle of the infield that names the track.
float natural_height(float x, float z)
{
    float dx = x - 560.0f, dz = z - 330.0f;
    // A bell-shaped bump: 30 ft at its centre, about 18 ft at 165 ft away.
    float hill = 30.0f * std::exp(-(dx * dx + dz * dz) / (2.0f * 165.0f * 165.0f));
    float roll = 7.0f * (build_value_noise(x / 260.0f, z / 260.0f, 11) - 0.5f) + 2.5f * (build_value_noise(x / 95.0f, z / 95.0f, 12) - 0.5f) +
                 0.5f * (build_value_noise(x / 30.0f, z / 30.0f, 13) - 0.5f);
    return 40.0f - 0.012f * z + hill + roll;
}

// How much of a banked turn applies at offset o: eased in and out over 25 ft.
float bank_weight(const TrackFeature& f, float o)
{
    float len = f.s1 - f.s0;
    if (o < 0 || o > len) return 0.0f;
    // The nearer end decides, so a turn shorter than 50 ft never gets its full bank: at the middle
    // of a 30 ft one, e = 0.6 and the weight is 0.648.
    float e = std::min(1.0f, std::min(o, len - o) / 25.0f);
    return smooth(e);
}

// The closest line point found so far for one height sample; point stays -1 where the track is out
// of reach, and such ground keeps its natural height.
struct Nearest {
    float d2 = 1e30f;
    int point = -1;
};

}  // namespace

// Replaces whatever t holds, so t must be reset or already filled before the call. The arrays
// allocated here belong to t until terrain_free.
int rabbithill_terrain(Terrain* t)
{
    const TrackLine& line = rabbithill_line();
    terrain_free(t);
    int s = 1 << kN;
    t->n = kN;
    t->cell = kCell;
    // Two cells per tile plus the closing row: 513 samples a side, which puts a sample at the
    // centre of each tile.
    t->side = 2 * s + 1;
    t->field_size = 2.0f * s * kCell;
    t->tile_size = 2.0f * kCell;
    size_t side = static_cast<size_t>(t->side), count = side * side;
    t->heights = static_cast<float*>(xmalloc(sizeof(float) * count));
    t->shading = static_cast<uint8_t*>(xmalloc(count * 3));
    t->tile_map = static_cast<uint8_t*>(xmalloc(static_cast<size_t>(s) * s));
    t->tile_count = 3;

    // The track bed follows the ground along the line, smoothed so that small swells
    // do not show in it, and lies level across the track.
    size_t np = line.points.size();
    std::vector<float> bed(np), tmp(np);
    for (size_t i = 0; i < np; i++) bed[i] = natural_height(line.points[i].x, line.points[i].z);
    // Three passes of a 121-point running mean around the closed line. The indices wrap by adding
    // np before the modulo, so the line needs at least 60 points.
    for (int pass = 0; pass < 3; pass++) {
        const int r = 60;
        double sum = 0;
        for (int k = -r; k <= r; k++) sum += bed[(static_cast<size_t>(k) + np) % np];
        for (size_t i = 0; i < np; i++) {
            tmp[i] = static_cast<float>(sum / (2 * r + 1));
            // Slides the window on by one: point i + 61 enters and i - 60 leaves, which avoids
            // summing 121 values for each point.
            sum += bed[(i + r + 1) % np] - bed[(i + np - r) % np];
        }
        bed.swap(tmp);
    }

    // The nearest line point of every sample near the track.
    std::vector<Nearest> near(count);
    // Every second point is enough, because the projection onto the tangent below recovers the
    // exact distance along the line.
    for (size_t i = 0; i < np; i += 2) {
        const TrackPoint& p = line.points[i];
        // 40 ft is the widest influence past the track's edge: the 8 ft berm lip plus the 32 ft
        // blend. Widening either needs this raised too, or the ground would step where the search
        // ends.
        float reach = p.width * 0.5f + 40.0f;
        int x0 = std::max(0, static_cast<int>((p.x - reach) / kCell)), x1 = std::min(t->side - 1, static_cast<int>((p.x + reach) / kCell) + 1);
        int z0 = std::max(0, static_cast<int>((p.z - reach) / kCell)), z1 = std::min(t->side - 1, static_cast<int>((p.z + reach) / kCell) + 1);
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                float dx = x * kCell - p.x, dz = z * kCell - p.z, d2 = dx * dx + dz * dz;
                Nearest& n = near[static_cast<size_t>(z) * side + x];
                if (d2 < n.d2 && d2 <= reach * reach) {
                    n.d2 = d2;
                    n.point = static_cast<int>(i);
                }
            }
    }

    // The defaults make samples away from the track fail both distance tests of the tile choice
    // below.
    std::vector<float> lateral(count, 1e9f), half(count, 0.0f);
    for (size_t z = 0; z < side; z++)
        for (size_t x = 0; x < side; x++) {
            size_t idx = z * side + x;
            float wx = x * kCell, wz = z * kCell;
            float h = natural_height(wx, wz);
            const Nearest& n = near[idx];
            if (n.point >= 0) {
                const TrackPoint& p = line.points[static_cast<size_t>(n.point)];
                float dx = wx - p.x, dz = wz - p.z;
                // Distance along the line: that of the nearest point plus the sample's offset
                // projected on the tangent. It can run past either end of the lap, hence the wrap
                // below.
                float sd = n.point * line.step + dx * p.tx + dz * p.tz;
                // Signed distance across the track; with the tangent along +x, positive d lies
                // towards +z.
                float d = dx * -p.tz + dz * p.tx;
                TrackPoint at = track_line_at(line, sd);
                float hw = at.width * 0.5f;
                // dc stops at the track's edges, so banking holds its edge height beyond them
                // instead of climbing on.
                float ad = std::fabs(d), dc = std::max(-hw, std::min(hw, d));
                float i0 = track_line_wrap(line, sd) / line.step;
                // The bed is interpolated between neighbouring points, and the modulo joins the
                // last point to the first.
                size_t bi = static_cast<size_t>(i0) % np;
                float tb = bed[bi] + (bed[(bi + 1) % np] - bed[bi]) * (i0 - std::floor(i0));
                // Jumps keep their height across the track and fall away at its sides.
                float side_fall = ad <= hw ? 1.0f : std::max(0.0f, 1.0f - smooth(std::min(1.0f, (ad - hw) / 14.0f)));
                float top = tb, reach = hw + 3.0f;
                // Features add up, so a jump inside a banked turn rises on top of the bank.
                for (const TrackFeature& f : line.features) {
                    float o = track_feature_offset(line, f, sd);
                    if (o < 0 || o > f.s1 - f.s0) continue;
                    if (f.kind == TrackFeatureKind::Berm) {
                        float w = bank_weight(f, o);
                        float outward = -static_cast<float>(f.turn) * dc;  // > 0 towards the outside
                        // For banked turns height is a slope, not a rise in feet: 0.1 at 10 ft
                        // outwards lifts the surface 1 ft.
                        top += w * f.height * std::max(0.0f, outward);  // the inside half stays flat
                        if (-f.turn * d > hw) {
                            // The lip behind the outer edge.
                            float u = std::min(1.0f, (-f.turn * d - hw) / 8.0f);
                            // The lip peaks at 1.5 ft, 4 ft beyond the edge, and is back to zero
                            // at 8 ft; reach grows to match so the blend does not flatten it.
                            top += w * 1.5f * std::sin(u * 3.1415927f);
                            reach = hw + 8.0f;
                        }
                    } else if (f.kind == TrackFeatureKind::OffCamber) {
                        // Unlike the berm this tilts the full width, lowering the outside and
                        // raising the inside.
                        top -= bank_weight(f, o) * f.height * (-static_cast<float>(f.turn) * dc);
                    } else {
                        top += side_fall * track_feature_height(f, o);
                    }
                }
                // Fully track out to reach, then eased into natural ground over 32 ft. With a half
                // width of 10 ft and no berm, reach is 13 ft and the mix is half and half at 29
                // ft.
                float blend = ad <= reach ? 1.0f : 1.0f - smooth(std::min(1.0f, (ad - reach) / 32.0f));
                h += (top - h) * blend;
                lateral[idx] = d;
                half[idx] = hw;
            }
            t->heights[idx] = h;
        }

    for (int tz = 0; tz < s; tz++)
        for (int tx = 0; tx < s; tx++) {
            // A tile takes its type from its centre sample, which has odd indices on both axes.
            size_t idx = static_cast<size_t>(2 * tz + 1) * side + static_cast<size_t>(2 * tx + 1);
            float ad = std::fabs(lateral[idx]), hw = half[idx];
            float wx = (2 * tx + 1) * kCell, wz = (2 * tz + 1) * kCell;
            int type = kGrass;
            if (ad <= hw + 1.5f) type = kDirt;
            else if (ad <= hw + 5.0f || build_value_noise(wx / 70.0f, wz / 70.0f, 21) > 0.72f) type = kSand;
            t->tile_map[static_cast<size_t>(tz) * s + tx] = static_cast<uint8_t>(type);
        }

    t->min_height = t->max_height = t->heights[0];
    for (size_t i = 0; i < count; i++) {
        t->min_height = std::min(t->min_height, t->heights[i]);
        t->max_height = std::max(t->max_height, t->heights[i]);
    }
    // Shade with the track's own light, as the game would after reading its lighting file.
    const Lighting saved = g_lighting;
    const RabbithillLight& light = kRabbithillLight;
    float len = std::sqrt(light.sun_vector[0] * light.sun_vector[0] + light.sun_vector[1] * light.sun_vector[1] +
                          light.sun_vector[2] * light.sun_vector[2]);
    for (int i = 0; i < 3; i++) {
        // The sun vector is scaled to unit length, so it must not be zero. g_lighting is shared,
        // which is why the copy taken above is put back after shading.
        g_lighting.sun_vector[i] = light.sun_vector[i] / len;
        g_lighting.sun_color[i] = light.sun_color[i];
        g_lighting.ambient[i] = light.ambient[i];
        g_lighting.global_ambient[i] = light.global_ambient[i];
    }
    for (int z = 0; z < t->side; z++)
        for (int x = 0; x < t->side; x++) terrain_shade_vertex(t, x, z, t->shading + (static_cast<size_t>(z) * side + x) * 3);
    g_lighting = saved;
    return 1;
}

namespace {

// A tileable ground picture: base colour, noise of two sizes, and specks.
Bytes tile_picture(const BuildContext& ctx, const char* name, const int base[3], float coarse, float fine, float specks,
                   float streaks, uint32_t seed)
{
    const int size = 128;
    std::vector<unsigned char> px(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            // The last argument is the number of noise cells across the picture (128 / 16 = 8), so
            // the pattern repeats exactly at the edges.
            float c = build_value_noise(x / 16.0f, y / 16.0f, seed, size / 16) - 0.5f;
            float f = build_value_noise(x / 4.0f, y / 4.0f, seed + 1, size / 4) - 0.5f;
            // About 24 pixels in 1024 get a speck; a negative value darkens and a positive one
            // lightens.
            float speck = (build_hash(x, y, seed + 2) & 1023) < 24 ? specks : 0.0f;
            // Blades: noise stretched along y (grass only).
            float blade = streaks * (build_value_noise(x / 2.0f, y / 8.0f, seed + 3, size / 2, size / 8) - 0.5f);
            float tone = coarse * c + fine * f + speck + blade;
            unsigned char* p = &px[(static_cast<size_t>(y) * size + x) * 4];
            for (int k = 0; k < 3; k++) {
                // One tone scales all three channels, keeping the hue: base 120 with tone 0.25
                // gives 150. Clamping comes before the cast, as a float outside the byte range has
                // no defined conversion.
                float v = base[k] * (1.0f + tone);
                p[k] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            p[3] = 255;
        }
    std::string path = ctx.scratch + "rabbithill-" + name;
    // An empty result signals failure to the caller. The picture goes through a scratch file
    // because the PNG writer takes a path.
    if (!img_write_png_rgba(path.c_str(), px.data(), size, size)) return {};
    return build_read_file(path);
}

// One block per tile type, each closed by addtile, in the order dirt, grass, sand that the tile
// map's numbers rely on.
const char* kTileinfo =
    "texture @rabbithill/dirt.png\n"
    "friction 1.05 1\n"
    "friction 0.95 80\n"
    "roll_resist 4 14 1\n"
    "roll_resist 5 17 80\n"
    "roost count=12 dig=1 r=118 g=88 b=60\n"
    "addtile\n"
    "texture @rabbithill/grass.png\n"
    "friction 0.85 1\n"
    "friction 0.7 80\n"
    "roll_resist 7 22 1\n"
    "roost count=6 dig=0.3 size=0.2 r=84 g=118 b=56\n"
    "addtile\n"
    "texture @rabbithill/sand.png\n"
    "friction 0.8 1\n"
    "friction 0.72 80\n"
    "roll_resist 12 30 1\n"
    "roost count=16 dig=1.5 size=0.3 r=196 g=176 b=132\n"
    "addtile\n";

int gen_rabbithill(BuildContext& ctx)
{
    static Terrain t;
    terrain_reset(&t);
    rabbithill_terrain(&t);
    std::string folder = ctx.scratch + "rabbithill";
    int ok = terrain_save_to(&t, folder.c_str());
    // Freed before ok is tested, so the failure path releases the arrays too.
    terrain_free(&t);
    if (!ok) {
        std::fprintf(stderr, "dvbuild: can't write the rabbithill terrain\n");
        return 0;
    }
    for (const char* name : {"terrain.hf", "terrain.png", "shading.ppm", "shadingx2.ppm", "tilemap"}) {
        // An empty file counts as a failure, just like one that could not be read.
        Bytes bytes = build_read_file(folder + "/" + name);
        if (bytes.empty() || !build_write_file(ctx, std::string("rabbithill/") + name, bytes)) return 0;
    }
    static const int dirt[3] = {120, 88, 58}, grass[3] = {74, 112, 46}, sand[3] = {192, 172, 128};
    struct Picture {
        const char* name;
        const int* base;
        float coarse, fine, specks, streaks;
        uint32_t seed;
    };
    // Seeds lie 10 apart because tile_picture uses seed to seed + 3; closer values would make two
    // pictures share noise.
    const Picture pictures[] = {
        {"dirt.png", dirt, 0.35f, 0.25f, -0.3f, 0.0f, 31},
        {"grass.png", grass, 0.30f, 0.25f, 0.35f, 0.5f, 41},
        {"sand.png", sand, 0.15f, 0.15f, -0.2f, 0.0f, 51},
    };
    for (const Picture& p : pictures) {
        Bytes png = tile_picture(ctx, p.name, p.base, p.coarse, p.fine, p.specks, p.streaks, p.seed);
        if (png.empty() || !build_write_file(ctx, std::string("rabbithill/") + p.name, png)) return 0;
    }
    std::string info = kTileinfo;
    if (!build_write_file(ctx, "rabbithill/tileinfo", Bytes(info.begin(), info.end()))) return 0;
    std::string desc = "Rabbit Hill\n";
    return build_write_file(ctx, "rabbithill/desc", Bytes(desc.begin(), desc.end()));
}

}  // namespace

DV_DATA_GENERATOR("rabbithill", 50, gen_rabbithill);
