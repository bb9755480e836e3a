// The title picture "title.ppm": rabbithill seen from straight above, coloured by its
// tile map and its baked shading, with the game's name lettered in the game's own font.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/text.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/rabbithill.h"

namespace {

constexpr int kSize = 512;
constexpr const char* kName = "Dirtvane";

struct Picture {
    int w, h;
    std::vector<float> rgb;  // 0..255
    float* at(int x, int y) { return &rgb[(static_cast<size_t>(y) * w + x) * 3]; }
};

uint8_t to_byte(float v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5f));
}

// Ground colour times light, bilinear between the samples; shading bytes are light x 128.
void paint_ground(const Terrain& t, Picture& pic)
{
    int side = t.side, tiles = side / 2;
    for (int py = 0; py < pic.h; py++)
        for (int px = 0; px < pic.w; px++) {
            float sx = (px + 0.5f) / pic.w * (side - 1), sz = (py + 0.5f) / pic.h * (side - 1);
            int x0 = static_cast<int>(sx), z0 = static_cast<int>(sz);
            int x1 = x0 + 1 < side ? x0 + 1 : x0, z1 = z0 + 1 < side ? z0 + 1 : z0;
            float fx = sx - x0, fz = sz - z0;
            int tx = static_cast<int>(sx / 2), tz = static_cast<int>(sz / 2);
            tx = tx < tiles ? tx : tiles - 1;
            tz = tz < tiles ? tz : tiles - 1;
            const int* base = kRabbithillTileColour[t.tile_map[static_cast<size_t>(tz) * tiles + tx] % 3];
            float* out = pic.at(px, py);
            for (int k = 0; k < 3; k++) {
                auto light = [&](int x, int z) { return t.shading[(static_cast<size_t>(z) * side + x) * 3 + k] / 128.0f; };
                float l = (light(x0, z0) * (1 - fx) + light(x1, z0) * fx) * (1 - fz) +
                          (light(x0, z1) * (1 - fx) + light(x1, z1) * fx) * fz;
                out[k] = base[k] * l;
            }
        }
}

// The glyph cells of the font, scaled to line_h pixels a line and blended in colour at
// the pen; returns the width written.
float letter(const Font& f, Picture& pic, const char* text, float x, float y, float line_h, const float colour[3],
             float opacity, int measure_only)
{
    float pen = x;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        const float* g = f.glyphs[*c];
        float cx0 = g[0] * f.width, cy0 = g[1] * f.height, cx1 = g[2] * f.width, cy1 = g[3] * f.height;
        float scale = line_h / (cy1 - cy0);
        float cell_w = (cx1 - cx0) * scale;
        if (!measure_only)
            for (int py = static_cast<int>(y); py < static_cast<int>(y + line_h); py++)
                for (int px = static_cast<int>(pen); px < static_cast<int>(pen + cell_w); px++) {
                    if (px < 0 || py < 0 || px >= pic.w || py >= pic.h) continue;
                    int sx = static_cast<int>(cx0 + (px - pen + 0.5f) / scale);
                    int sy = static_cast<int>(cy0 + (py - y + 0.5f) / scale);
                    if (sx < 0 || sy < 0 || sx >= f.width || sy >= f.height) continue;
                    float a = f.pixels[(static_cast<size_t>(sy) * f.width + sx) * 4 + 3] / 255.0f * opacity;
                    float* out = pic.at(px, py);
                    for (int k = 0; k < 3; k++) out[k] = out[k] * (1 - a) + colour[k] * a;
                }
        pen += cell_w;
    }
    return pen - x;
}

int gen_title(BuildContext& ctx)
{
    static Terrain t;
    terrain_reset(&t);
    if (!rabbithill_terrain(&t)) return 0;
    Picture pic{kSize, kSize, std::vector<float>(static_cast<size_t>(kSize) * kSize * 3)};
    paint_ground(t, pic);
    terrain_free(&t);

    // The name in the game's own font, read back from the archive member the font
    // generator made, as the game reads it.
    const Bytes* font_png = build_member("font.png");
    if (!font_png) {
        fprintf(stderr, "dvbuild: the title needs font.png first\n");
        return 0;
    }
    std::string font_path = ctx.scratch + "title-font.png";
    FILE* f = fopen(font_path.c_str(), "wb");
    if (!f || fwrite(font_png->data(), 1, font_png->size(), f) != font_png->size()) {
        if (f) fclose(f);
        return 0;
    }
    fclose(f);
    char printable[95];
    for (int i = 0; i < 94; i++) printable[i] = static_cast<char>('!' + i);
    printable[94] = 0;
    static Font font;
    if (!font_load(&font, font_path.c_str(), printable)) return 0;

    // A darker band behind the name so it reads over any ground.
    const float band_top = 36, band_h = 120;
    for (int y = static_cast<int>(band_top); y < static_cast<int>(band_top + band_h); y++)
        for (int x = 0; x < pic.w; x++) {
            float* p = pic.at(x, y);
            for (int k = 0; k < 3; k++) p[k] *= 0.45f;
        }
    const float line_h = 104, shadow[3] = {0, 0, 0}, ink[3] = {250, 236, 200};
    float width = letter(font, pic, kName, 0, 0, line_h, ink, 1, 1);
    float x = (pic.w - width) / 2, y = band_top + (band_h - line_h) / 2;
    letter(font, pic, kName, x + 5, y + 5, line_h, shadow, 0.7f, 0);
    letter(font, pic, kName, x, y, line_h, ink, 1, 0);
    free(font.pixels);
    font.pixels = nullptr;

    // Written through the file layer's streams, as the game's own picture files are.
    std::string path = ctx.scratch + "title.ppm";
    Stream* s = fs_open(path.c_str(), "wb");
    if (!s) return 0;
    std::vector<uint8_t> bytes(pic.rgb.size());
    for (size_t i = 0; i < bytes.size(); i++) bytes[i] = to_byte(pic.rgb[i]);
    int ok = fs_printf(s, "P6\n%d %d\n255\n", pic.w, pic.h) > 0 && fs_write(s, bytes.data(), bytes.size()) == bytes.size();
    fs_close(s);
    Bytes out = build_read_file(path);
    if (!ok || out.empty()) {
        fprintf(stderr, "dvbuild: can't write the title picture\n");
        return 0;
    }
    build_add_member("title.ppm", std::move(out));
    return 1;
}

}  // namespace

DV_DATA_GENERATOR("title", 60, gen_title);
