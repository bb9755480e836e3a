// Fonts and text: cells from key pixels, the layout rule, drawing with the generated
// font under an offscreen GL context, and painting plate numbers.
#include "core/text.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/image.h"
#include "core/texture.h"
#include "gl_context.h"
#include "temp_dir.h"

namespace {

const std::array<int, 4> kKey = {255, 0, 255, 255};

// An RGBA picture for font fixtures.
struct Picture {
    int w, h;
    std::vector<unsigned char> px;
    Picture(int width, int height, std::array<int, 4> fill = {0, 0, 0, 0}) : w(width), h(height), px(size_t(w) * h * 4)
    {
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) set(x, y, fill);
    }
    void set(int x, int y, std::array<int, 4> c)
    {
        for (int k = 0; k < 4; k++) px[(size_t(y) * w + x) * 4 + k] = (unsigned char)c[k];
    }
    std::array<int, 4> at(const unsigned char* p, int x, int y) const
    {
        const unsigned char* q = p + (size_t(y) * w + x) * 4;
        return {q[0], q[1], q[2], q[3]};
    }
    std::string save(const TempDir& dir, const std::string& name) const
    {
        std::string path = dir.file(name);
        EXPECT_TRUE(img_write_png_rgba(path.c_str(), px.data(), w, h));
        return path;
    }
};

// Points the file layer at a fresh home folder and the data folder of this build,
// so "@font.png" comes from the archive the data builder made.
struct GameData {
    TempDir tmp;
    GameData()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        const char* build = getenv("DV_GAME_DIR");
        setenv("DV_HOME", build ? build : DV_GAME_DIR, 1);
        fs_reset();
    }
    ~GameData() { fs_reset(); }
};

void ortho(int size)
{
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, size, 0, size, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

struct Lit {
    int count = 0, x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};

// Pixels brighter than the black background, with their bounding box (rows from the bottom).
Lit lit_pixels(int size, int x_from = 0, int y_from = 0, int x_to = -1, int y_to = -1)
{
    std::vector<unsigned char> px(size_t(size) * size * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    if (x_to < 0) x_to = size;
    if (y_to < 0) y_to = size;
    Lit l;
    for (int y = y_from; y < y_to; y++)
        for (int x = x_from; x < x_to; x++) {
            const unsigned char* p = &px[(size_t(y) * size + x) * 4];
            if (p[0] + p[1] + p[2] == 0) continue;
            l.count++;
            l.x0 = std::min(l.x0, x);
            l.y0 = std::min(l.y0, y);
            l.x1 = std::max(l.x1, x);
            l.y1 = std::max(l.y1, y);
        }
    return l;
}

}  // namespace

TEST(FontLoad, CellsFromKeyPixels)
{
    TempDir dir;
    // Row of cells 0 (y 0-3): keys at x 0, 3, 7; the cell from 7 runs into the right
    // edge and stays unused. Row 1 (y 4-7): keys at x 0 and 6.
    Picture pic(10, 8, {255, 255, 255, 0});
    for (int x : {0, 3, 7}) pic.set(x, 0, kKey);
    for (int x : {0, 6}) pic.set(x, 4, kKey);
    pic.set(5, 6, kKey);  // on no key row: an ordinary glyph pixel
    pic.set(1, 1, {255, 255, 255, 200});
    std::string path = pic.save(dir, "cells.png");
    Font f;
    ASSERT_TRUE(font_load(&f, path.c_str(), "AB-D"));
    struct Case {
        unsigned char c;
        std::array<float, 4> rect;
        float advance;
    } cases[] = {
        {'A', {0, 0, 0.3f, 0.5f}, 0.75f},
        {'B', {0.3f, 0, 0.7f, 0.5f}, 1.0f},
        {'-', {0, 0.5f, 0.6f, 1}, 1.5f},
        {'D', {0, 0, 0.3f, 0.5f}, 0.75f},  // past the last row the cells start again at the top
        {' ', {0, 0, 0, 0}, 1.5f},         // the space takes the advance of '-'
        {'z', {0, 0, 0, 0}, 2.0f / 3},
        {0xE9, {0, 0, 0, 0}, 2.0f / 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.c);
        for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(f.glyphs[c.c][k], c.rect[k]) << k;
        EXPECT_FLOAT_EQ(f.advances[c.c], c.advance);
    }
    ASSERT_NE(f.pixels, nullptr);
    EXPECT_EQ(pic.at(f.pixels, 0, 0), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(pic.at(f.pixels, 3, 0), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(pic.at(f.pixels, 6, 4), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(pic.at(f.pixels, 5, 6), kKey);
    EXPECT_EQ(pic.at(f.pixels, 1, 1), (std::array<int, 4>{255, 255, 255, 200}));
    free(f.pixels);
}

TEST(FontLoad, NoKeyPixelsMeansOneCellAndMissingFileAnEmptyFont)
{
    TempDir dir;
    Picture pic(8, 4, {255, 255, 255, 0});
    pic.set(0, 0, kKey);
    Font f;
    ASSERT_TRUE(font_load(&f, pic.save(dir, "one.png").c_str(), "AB"));
    for (unsigned char c : {'A', 'B'}) {
        EXPECT_FLOAT_EQ(f.glyphs[c][2], 1);
        EXPECT_FLOAT_EQ(f.glyphs[c][3], 1);
        EXPECT_FLOAT_EQ(f.advances[c], 2);
    }
    free(f.pixels);

    EXPECT_FALSE(font_load(&f, dir.file("none.png").c_str(), "AB"));
    EXPECT_EQ(f.pixels, nullptr);
    EXPECT_EQ(f.texture, 0u);
    EXPECT_FLOAT_EQ(f.advances['A'], 2.0f / 3);
}

TEST(TextWidth, LayoutRule)
{
    TempDir dir;
    Picture pic(10, 8, {255, 255, 255, 0});
    for (int x : {0, 3, 7}) pic.set(x, 0, kKey);
    for (int x : {0, 6}) pic.set(x, 4, kKey);
    ASSERT_TRUE(font_load(&g_font, pic.save(dir, "cells.png").c_str(), "AB-"));
    // A = 0.75, B = 1, space = '-' = 1.5, tab stops every 12.
    struct Case {
        const char* text;
        float width;
    } cases[] = {
        {"", 0},
        {"AB", 1.75f},
        {"A B", 3.25f},
        {"AAA\nB", 1},
        {"BB\rA", 0.75f},
        {"\t", 12},
        {"A\t", 12},
        {"\t\tA", 24.75f},
        {"z", 2.0f / 3},
    };
    for (auto& c : cases) EXPECT_FLOAT_EQ(text_width(c.text), c.width) << c.text;
    free(g_font.pixels);
}

TEST(TextRaster, NormalDigitsUntilTheyAreFarTooWide)
{
    TempDir dir;
    // Digit cells 10 pixels wide (red) in the normal font and 8 (blue) in the condensed one.
    auto digits = [&](int cell, std::array<int, 4> ink, const char* name) {
        Picture pic(cell * 10 + 2, 12, {255, 255, 255, 0});
        for (int y = 1; y < 12; y++)
            for (int x = 0; x < cell * 10; x++) pic.set(x, y, ink);
        for (int i = 0; i <= 10; i++) pic.set(i * cell, 0, kKey);
        return pic.save(dir, name);
    };
    ASSERT_TRUE(font_load(&g_font_numbers, digits(10, {255, 0, 0, 255}, "n.png").c_str(), "0123456789"));
    ASSERT_TRUE(font_load(&g_font_numbers_condensed, digits(8, {0, 0, 255, 255}, "c.png").c_str(), "0123456789"));
    struct Case {
        const char* name;
        int w;
        std::array<int, 4> centre;
    } cases[] = {
        {"fits", 24, {255, 0, 0, 255}},
        {"11% wider: normal, clipped", 18, {255, 0, 0, 255}},
        {"25% wider: condensed", 16, {0, 0, 255, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        Picture dst(c.w, 20, {255, 255, 255, 0});
        text_raster_numbers(dst.px.data(), dst.w, dst.h, 1, 1, 1, 1, "12");
        EXPECT_EQ(dst.at(dst.px.data(), c.w / 2, 10), c.centre);
        EXPECT_EQ(dst.at(dst.px.data(), c.w / 2, 0), (std::array<int, 4>{255, 255, 255, 0}));  // above the cells
        EXPECT_EQ(dst.at(dst.px.data(), c.w / 2, 4), (std::array<int, 4>{255, 255, 255, 0}));  // the cleared key row
    }
    // Tinted, half transparent, over an opaque white picture.
    Picture dst(24, 20, {255, 255, 255, 255});
    text_raster_numbers(dst.px.data(), dst.w, dst.h, 0, 1, 1, 0.5f, "1");
    std::array<int, 4> p = dst.at(dst.px.data(), 12, 10);
    EXPECT_EQ(p[0], 127);  // 0 * 0.5 + 1 * 0.5
    EXPECT_EQ(p[1], 127);
    EXPECT_EQ(p[3], 191);  // 0.25 + 1 * 0.5
    // Text far wider than the picture is clipped, not written outside it.
    Picture tiny(3, 3, {255, 255, 255, 0});
    text_raster_numbers(tiny.px.data(), 3, 3, 1, 1, 1, 1, "0123456789012345");
    free(g_font_numbers.pixels);
    free(g_font_numbers_condensed.pixels);
}

namespace {

// Keeps the GL driver loaded until the process ends: unloading it at the end of a test
// hides the driver's own start-up allocations from the leak checker's scan, which then
// reports them as leaks of ours.
struct GlDriverHold {
    GlDriverHold()
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) SDL_GL_LoadLibrary(nullptr);
    }
};

}  // namespace

struct TextGl : ::testing::Test {
    GameData data;
    GlDriverHold hold;
    TestGlContext gl{256};
    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << "no offscreen GL context: " << gl.error();
        fonts_load();
        ASSERT_NE(g_font.texture, 0u) << "the generated @font.png did not load";
        ortho(256);
    }
};

TEST_F(TextGl, GeneratedFontsLoad)
{
    EXPECT_EQ(g_font.pixels, nullptr);
    ASSERT_NE(g_font_numbers.pixels, nullptr);
    ASSERT_NE(g_font_numbers_condensed.pixels, nullptr);
    for (unsigned char c = '!'; c <= '~'; c++) EXPECT_GT(g_font.advances[c], 0.1f) << c;
    EXPECT_FLOAT_EQ(g_font.advances[' '], g_font.advances['-']);
    for (unsigned char c = '0'; c <= '9'; c++) {
        EXPECT_LT(g_font_numbers_condensed.advances[c], g_font_numbers.advances[c]) << c;
        EXPECT_GT(g_font_numbers.glyphs[c][2], g_font_numbers.glyphs[c][0]);
    }
}

TEST_F(TextGl, DrawnTextStaysInsideItsMeasuredBox)
{
    const char* texts[] = {"Hello, Dirtvane!", "jqy|{}_", "MMMM WWWW", "A\tB"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ortho(256);
        const float x = 10, y = 100, scale = 20;
        glTranslatef(x, y, 0);
        glScalef(scale, scale, 1);
        text_draw_white(text);
        float right = x + text_width(text) * scale;
        Lit l = lit_pixels(256);
        ASSERT_GT(l.count, 20);
        EXPECT_GE(l.x0, int(x));
        EXPECT_LT(l.x1, int(std::ceil(right)));
        EXPECT_GE(l.y0, int(y));
        EXPECT_LT(l.y1, int(y + scale));
        EXPECT_GT(l.x1, int(right - scale));  // the last glyph was drawn too
    }
}

TEST_F(TextGl, CentredAndRightAlignedTextLandWhereMeasured)
{
    const char* text = "Race 12";
    float w = text_width(text);
    glScalef(10, 10, 1);
    text_draw_right_shadow(1, 1, 1, 1, 25.6f, text);
    Lit right = lit_pixels(256);
    EXPECT_LT(right.x1, 256);
    EXPECT_GE(right.x0, int((25.6f - w) * 10) - 1);
    EXPECT_GE(right.x1, 256 - 10);
    ortho(256);
    glScalef(10, 10, 1);
    text_draw_centered(1, 1, 1, 1, 0, 25.6f, text);
    Lit mid = lit_pixels(256);
    EXPECT_NEAR((mid.x0 + mid.x1) / 2.0, 128, 6);
    GLint depth = 0;
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &depth);
    EXPECT_EQ(depth, 1);  // the shifted variants restore the matrix
}

TEST_F(TextGl, BlankTextDrawsNothingAndUnknownCodesAreEmptyQuads)
{
    glScalef(20, 20, 1);
    text_draw_white(" \t \n\r ");
    EXPECT_EQ(lit_pixels(256).count, 0);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));  // returned before touching any state
    text_draw_white("\x80\x81\xff");
    EXPECT_EQ(lit_pixels(256).count, 0);
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_FLOAT_EQ(text_width("\x80\x81\xff"), 2.0f);
}

TEST_F(TextGl, LongTextsAreDrawnInSeveralBatches)
{
    // 20 lines of 15 glyphs: the glyphs after the 256th are on the last three lines.
    std::string text;
    for (int line = 0; line < 20; line++) text += std::string(15, '#') + (line < 19 ? "\n" : "");
    glTranslatef(4, 244, 0);
    glScalef(12, 12, 1);
    text_draw_white(text.c_str());
    Lit first_line = lit_pixels(256, 0, 244, 256, 256);
    Lit last_line = lit_pixels(256, 0, 244 - 19 * 12, 256, 244 - 18 * 12);
    EXPECT_GT(first_line.count, 50);
    EXPECT_GT(last_line.count, 50);
    EXPECT_NEAR(last_line.x1, first_line.x1, 1);
}

TEST_F(TextGl, NumberPlatesTakeTheColoursAndAClearRim)
{
    const unsigned char bg[3] = {0, 0, 255}, fg[3] = {255, 255, 0};
    g_tex_bytes = 0;
    unsigned id = tex_make_number_plate("7", 128, 128, bg, fg);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(g_tex_bytes, 87380u);  // 128 x 128 RGBA with its chain
    EXPECT_EQ(tex_name(id), nullptr);  // plates are not cached
    std::vector<unsigned char> px(128 * 128 * 4);
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    auto at = [&](int x, int y) {
        const unsigned char* p = &px[(size_t(y) * 128 + x) * 4];
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(at(0, 0), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(at(127, 64), (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(at(5, 5), (std::array<int, 4>{0, 0, 255, 0}));  // untouched: the background
    int solid = 0;
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++)
            if (at(x, y) == std::array<int, 4>{255, 255, 0, 255}) solid++;
    EXPECT_GT(solid, 200);  // the digit's solid strokes in the foreground colour
    std::vector<unsigned char> small(64 * 64 * 4);
    glGetTexImage(GL_TEXTURE_2D, 1, GL_RGBA, GL_UNSIGNED_BYTE, small.data());
    EXPECT_EQ(small[3], 0);
    EXPECT_EQ(small[0], 255);
}
