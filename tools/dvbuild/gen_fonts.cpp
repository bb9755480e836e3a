// The game's three fonts, rendered at build time from the DejaVu faces that Debian
// ships (fonts-dejavu-core) through FreeType, laid out in key-coloured cells:
// "font.png" ("!" to "~"), "numbers.png" and "numbers-condensed.png" (the digits).
#include <ft2build.h>
#include FT_FREETYPE_H
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>
#include "core/image.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/fonts.h"

namespace {

const char* const kFontFolder = "/usr/share/fonts/truetype/dejavu/";
// Magenta marks the cell corners; the loader turns it transparent.
const uint8_t kKey[4] = {255, 0, 255, 255};

struct Glyph {
    int advance;  // pixels
    int left, top, width, rows;
    std::vector<uint8_t> coverage;
};

struct FaceSpec {
    const char* file;
    int pixel_width, pixel_height;  // FreeType nominal sizes; a narrower width condenses
};

int render_glyphs(FT_Library lib, const FaceSpec& desc, const std::string& chars, std::vector<Glyph>& out)
{
    std::string path = std::string(kFontFolder) + desc.file;
    FT_Face face;
    if (FT_New_Face(lib, path.c_str(), 0, &face)) {
        fprintf(stderr, "dvbuild: can't open %s (package fonts-dejavu-core)\n", path.c_str());
        return 0;
    }
    FT_Set_Pixel_Sizes(face, FT_UInt(desc.pixel_width), FT_UInt(desc.pixel_height));
    for (unsigned char c : chars) {
        if (FT_Load_Char(face, c, FT_LOAD_RENDER)) {
            fprintf(stderr, "dvbuild: can't render '%c' from %s\n", c, desc.file);
            FT_Done_Face(face);
            return 0;
        }
        FT_GlyphSlot slot = face->glyph;
        Glyph g;
        g.advance = int((slot->advance.x + 32) >> 6);
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        g.width = int(slot->bitmap.width);
        g.rows = int(slot->bitmap.rows);
        g.coverage.resize(size_t(g.width) * size_t(g.rows));
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.width; x++)
                g.coverage[size_t(y) * g.width + x] = slot->bitmap.buffer[y * slot->bitmap.pitch + x];
        out.push_back(std::move(g));
    }
    FT_Done_Face(face);
    return 1;
}

struct Sheet {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    void put(int x, int y, const uint8_t p[4])
    {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        for (int k = 0; k < 4; k++) rgba[(size_t(y) * width + x) * 4 + k] = p[k];
    }
};

// Cells of height cell_h, packed left to right into rows no wider than max_width (0:
// one row exactly as wide as needed). Every row ends with a key pixel and one more
// column: the loader leaves a cell that runs into the right edge unused.
Sheet layout(const std::vector<Glyph>& glyphs, int cell_h, int baseline, int pad, int max_width)
{
    struct Place {
        int x, y, w;
    };
    std::vector<Place> places;
    std::vector<int> row_ends;
    int x = 0, y = 0, widest = 0;
    for (const Glyph& g : glyphs) {
        int w = g.advance + 2 * pad;
        if (max_width && x > 0 && x + w + 2 > max_width) {
            row_ends.push_back(x);
            x = 0;
            y += cell_h;
        }
        places.push_back({x, y, w});
        x += w;
        if (x + 2 > widest) widest = x + 2;
    }
    row_ends.push_back(x);
    int rows = y / cell_h + 1;

    Sheet s;
    s.width = max_width ? max_width : widest;
    int used = rows * cell_h;
    s.height = used;
    if (max_width) {
        s.height = 1;
        while (s.height < used) s.height <<= 1;
    }
    s.rgba.assign(size_t(s.width) * s.height * 4, 0);
    for (size_t i = 0; i < s.rgba.size(); i += 4) s.rgba[i] = s.rgba[i + 1] = s.rgba[i + 2] = 255;

    for (size_t i = 0; i < glyphs.size(); i++) {
        const Glyph& g = glyphs[i];
        const Place& p = places[i];
        s.put(p.x, p.y, kKey);
        int ox = p.x + pad + g.left, oy = p.y + baseline - g.top;
        for (int gy = 0; gy < g.rows; gy++) {
            int py = oy + gy;
            if (py <= p.y || py >= p.y + cell_h) continue;  // the cell's top row holds only keys
            for (int gx = 0; gx < g.width; gx++) {
                int px = ox + gx;
                if (px < p.x || px >= p.x + p.w) continue;
                uint8_t v = g.coverage[size_t(gy) * g.width + gx];
                if (!v) continue;
                const uint8_t ink[4] = {255, 255, 255, v};
                s.put(px, py, ink);
            }
        }
    }
    for (int r = 0; r < rows; r++) s.put(row_ends[size_t(r)], r * cell_h, kKey);
    // Padding below the last row starts a row of its own, so the last row keeps its height.
    if (s.height > used) s.put(0, used, kKey);
    return s;
}

int add_sheet(const BuildContext& ctx, const char* name, const Sheet& s)
{
    std::string path = ctx.scratch + name;
    if (!img_write_png_rgba(path.c_str(), s.rgba.data(), s.width, s.height)) {
        fprintf(stderr, "dvbuild: can't write %s\n", path.c_str());
        return 0;
    }
    Bytes bytes = build_read_file(path);
    if (bytes.empty()) return 0;
    build_add_member(name, std::move(bytes));
    return 1;
}

int make_font(FT_Library lib, const BuildContext& ctx, const char* name, const FaceSpec& face,
              const std::string& chars, int cell_h, int baseline, int pad, int max_width)
{
    std::vector<Glyph> glyphs;
    if (!render_glyphs(lib, face, chars, glyphs)) return 0;
    return add_sheet(ctx, name, layout(glyphs, cell_h, baseline, pad, max_width));
}

int gen_fonts(BuildContext& ctx)
{
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) {
        fprintf(stderr, "dvbuild: FreeType did not start\n");
        return 0;
    }
    std::string printable;
    for (char c = '!'; c <= '~'; c++) printable += c;
    // Text: 64-pixel lines, the baseline leaving room for descenders and a clear key row.
    int ok = make_font(lib, ctx, "font.png", {"DejaVuSans-Bold.ttf", 0, 50}, printable, 64, 49, 1, 1024);
    // Plate digits: two fit a 128-pixel plate; three switch to the condensed set.
    ok = ok && make_font(lib, ctx, "numbers.png", {"DejaVuSans-Bold.ttf", 0, 72}, "0123456789", 80, 66, 0, 0);
    ok = ok && make_font(lib, ctx, "numbers-condensed.png", {"DejaVuSansCondensed-Bold.ttf", 58, 72}, "0123456789",
                         80, 66, 0, 0);
    FT_Done_FreeType(lib);
    return ok;
}

}  // namespace

int build_text_line(const std::string& text, int pixel_height, TextLine* out)
{
    FT_Library lib;
    if (FT_Init_FreeType(&lib)) return 0;
    std::vector<Glyph> glyphs;
    int ok = render_glyphs(lib, {"DejaVuSans-Bold.ttf", 0, pixel_height}, text, glyphs);
    FT_Done_FreeType(lib);
    if (!ok) return 0;
    int width = 0, above = 0, below = 0;
    for (const Glyph& g : glyphs) {
        width += g.advance;
        above = std::max(above, g.top);
        below = std::max(below, g.rows - g.top);
    }
    out->w = width;
    out->h = above + below;
    out->baseline = above;
    out->coverage.assign(static_cast<size_t>(out->w) * out->h, 0);
    int pen = 0;
    for (const Glyph& g : glyphs) {
        for (int y = 0; y < g.rows; y++)
            for (int x = 0; x < g.width; x++) {
                int px = pen + g.left + x, py = above - g.top + y;
                if (px < 0 || px >= out->w || py < 0 || py >= out->h) continue;
                unsigned char& c = out->coverage[static_cast<size_t>(py) * out->w + px];
                c = std::max(c, g.coverage[static_cast<size_t>(y) * g.width + x]);
            }
        pen += g.advance;
    }
    return 1;
}

DV_DATA_GENERATOR("fonts", 10, gen_fonts);
