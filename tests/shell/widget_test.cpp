// Widget drawing under an offscreen GL context: pages fitted to 16:9, 4:3 and 5:4 windows
// with the stored rectangles matching the boxes read back from the pixels, truncated
// rectangles, label growth and alignment, colours, slider columns and bars, the caret and
// text pages.
#include "shell/widget.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>
#include "core/file.h"
#include "core/text.h"
#include "gl_context.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "temp_dir.h"

namespace {

constexpr int kCanvas = 640;  // the GL surface; each test's "window" is a viewport at its bottom left
const float B = 0.125f;

// The projection every view uses: a horizontal field of view up to 4:3, the height of a 4:3
// view beyond; the 2D layer lives at z = -1 in these half extents.
void set_window(int w, int h, float fov = 90)
{
    glViewport(0, 0, w, h);
    float a = std::tan(fov * 3.14159265f / 360.0f), hw, hh;
    if (float(w) / h > 4.0f / 3.0f) {
        hh = 0.75f * a;
        hw = hh * w / h;
    } else {
        hw = a;
        hh = hw * h / w;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_CULL_FACE);  // as the game runs
    glDisable(GL_DEPTH_TEST);
    g_view_half_w = hw;
    g_view_half_h = hh;
    g_screen_w = w;
    g_screen_h = h;
}

void clear(float grey)
{
    glClearColor(grey, grey, grey, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// The window's pixels, rows from the top as the rectangles count them.
struct Pixels {
    int w, h;
    std::vector<unsigned char> px;
    Pixels(int width, int height) : w(width), h(height), px(size_t(width) * height * 4)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    }
    int grey(int x, int y) const { return px[(size_t(h - 1 - y) * w + x) * 4]; }
    struct Box {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        bool empty() const { return x1 < 0; }
    };
    Box box(const std::function<bool(int)>& match) const
    {
        Box b;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (match(grey(x, y))) {
                    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                }
        return b;
    }
    // Runs of matching pixels along row y as [first, last] pairs.
    std::vector<std::pair<int, int>> runs(int y, const std::function<bool(int)>& match) const
    {
        std::vector<std::pair<int, int>> out;
        for (int x = 0; x < w; x++) {
            if (!match(grey(x, y))) continue;
            if (!out.empty() && out.back().second == x - 1)
                out.back().second = x;
            else
                out.push_back({x, x});
        }
        return out;
    }
};

bool near(int v, int want, int tol = 3) { return std::abs(v - want) <= tol; }

// Text that measures but leaves no pixels: the font's advances without its texture.
void invisible_font(float advance = 0.5f)
{
    g_font.texture = 0;
    for (float& a : g_font.advances) a = advance;
}

constexpr ColorRGBA kWhite = {1, 1, 1, 1};
constexpr ColorRGBA kClear = {0, 0, 0, 0};

class Widget : public ::testing::Test {
protected:
    TestGlContext gl{kCanvas};
    void SetUp() override
    {
        ASSERT_TRUE(gl.ok()) << gl.error();
        invisible_font();
    }
};

}  // namespace

// Page fit: a 32-unit page fills a wide window's height and sits centred between side
// margins, and fills a narrow window's width between margins above and below. Items at
// three places of the page store rectangles that match the boxes drawn for them.
TEST_F(Widget, PageFitsWindowAndRectsMatchDrawnBoxes)
{
    struct Case {
        const char* name;
        int w, h;
    } cases[] = {{"16:9", 640, 360}, {"4:3", 480, 360}, {"5:4", 450, 360}};
    struct Item {
        float x, y, width;  // page position of the row's bottom-left corner, and width
    } items[] = {{0, -1.125f, 4.0f / 3 * 32}, {10, -16, 5}, {30, -31, 12.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_window(c.w, c.h);
        // The page in pixels, from the window alone: 4 wide for 3 high, as large as fits, centred.
        const bool wide = c.w * 3 > c.h * 4;
        const float ppu = wide ? c.h / 32.0f : c.w / (4.0f / 3 * 32);
        const float ox = (c.w - ppu * 32 * 4 / 3) / 2, oy = (c.h - ppu * 32) / 2;
        EXPECT_TRUE(wide ? ox > 0 && oy == 0 : ox == 0 && oy >= 0);
        for (const Item& it : items) {
            SCOPED_TRACE(it.x);
            clear(0);
            PagePen pen;
            PageScale scale;
            widget_begin_page(32, 0, -(B + 1), &pen, &scale);
            widget_translate(&pen, &scale, it.x, it.y + B + 1);
            Button b = {"", {-1, -1, -1, -1}};
            widget_draw_item(&b, &pen, &scale, it.width, 0, kClear, kWhite);
            widget_end();
            EXPECT_FLOAT_EQ(scale.x, ppu);
            EXPECT_FLOAT_EQ(scale.y, -ppu);

            const float left = ox + it.x * ppu, right = left + it.width * ppu;
            const float top = oy - (it.y + 1) * ppu, bottom = oy - it.y * ppu;
            EXPECT_NEAR(b.rect.x0, left, 1);
            EXPECT_NEAR(b.rect.x1, right, 1);
            EXPECT_NEAR(b.rect.y0, top, 1);
            EXPECT_NEAR(b.rect.y1, bottom, 1);

            // The drawn box is the rectangle with the border around it.
            Pixels p(c.w, c.h);
            Pixels::Box box = p.box([](int g) { return g > 128; });
            ASSERT_FALSE(box.empty());
            const float border = B * ppu;
            EXPECT_NEAR(box.x0, b.rect.x0 - border, 1.5);
            EXPECT_NEAR(box.x1 + 1, b.rect.x1 + border, 1.5);
            EXPECT_NEAR(box.y0, b.rect.y0 - border, 1.5);
            EXPECT_NEAR(box.y1 + 1, b.rect.y1 + border, 1.5);
        }
    }
}

// Every widget stores trunc(pen x scale) corners of its full width and one-unit row,
// toward zero also for negative values.
TEST_F(Widget, RectsAreTruncatedPenTimesScale)
{
    set_window(480, 360);
    struct Case {
        PagePen pen;
        PageScale scale;
        float width;
        Rect want;
    } cases[] = {
        {{1.3f, -2.7f}, {10.5f, -10.5f}, 15, {13, 17, 171, 28}},
        {{-0.55f, 0.4f}, {10, -10}, 1, {-5, -14, 4, -4}},
        {{0, -1.125f}, {11.25f, -11.25f}, 4, {0, 1, 45, 12}},
    };
    static const char* const opts[] = {"A", "B"};
    static char buffer[8] = "ab";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pen.x);
        Button button = {"b", {}}, row = {"r", {}};
        ChoiceSetting choice = {"c", opts, 2, 0, {}};
        NumberSetting number = {"n", 1, 1, 0, 10, {}, 0, 0};
        TextSetting text = {"t", 7, buffer, 0, 1, {}};
        widget_draw_button(&button, 0, &c.pen, &c.scale, c.width, 0);
        widget_draw_row(&row, 1, &c.pen, &c.scale, c.width, 0, WIDGET_ROW_HIGHLIGHT);
        widget_draw_choice(&choice, 0, &c.pen, &c.scale, c.width, 0, 0.5f);
        widget_draw_slider(&number, 1, &c.pen, &c.scale, c.width, 0, 0.5f);
        widget_draw_text_field(&text, 1, &c.pen, &c.scale, c.width, 0, 0.5f);
        for (const Rect* r : {&button.rect, &row.rect, &choice.rect, &number.rect, &text.rect}) {
            EXPECT_EQ(r->x0, c.want.x0);
            EXPECT_EQ(r->y0, c.want.y0);
            EXPECT_EQ(r->x1, c.want.x1);
            EXPECT_EQ(r->y1, c.want.y1);
        }
    }
}

// A label is at least as wide as its text; the text sits by the alignment in the box.
TEST_F(Widget, LabelGrowsToItsTextAndAlignsIt)
{
    set_window(480, 360);
    const float ppu = 480 / (4.0f / 3 * 8);  // an 8-unit page: 45 pixels a unit
    g_font.advances['W'] = 1.5f;
    struct Case {
        const char* text;
        float width;
        float box;  // expected inner width
    } cases[] = {{"WWWW", 2, 6}, {"W", 4, 4}, {"", 3, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        clear(0);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 1, -2, &pen, &scale);
        widget_draw_label(c.text, kClear, kWhite, c.width, 0);
        widget_end();
        Pixels::Box box = Pixels(480, 360).box([](int g) { return g > 128; });
        EXPECT_NEAR(box.x1 + 1 - box.x0, (c.box + 2 * B) * ppu, 1.5);
    }

    // Alignment, seen with the real font: the glyphs' middle moves across the box.
    TempDir tmp;
    setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
    setenv("DV_HOME", DV_GAME_DIR, 1);
    fs_reset();
    fonts_load();
    ASSERT_NE(g_font.texture, 0u);
    const char* text = "II";
    const float tw = text_width(text), width = 6;
    for (float align : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(align);
        clear(0);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 1, -2, &pen, &scale);
        widget_draw_label(text, kWhite, kClear, width, align);
        widget_end();
        Pixels::Box glyphs = Pixels(480, 360).box([](int g) { return g > 128; });
        ASSERT_FALSE(glyphs.empty());
        const float middle = (1 + (width - tw) * align + tw / 2) * ppu;
        EXPECT_NEAR((glyphs.x0 + glyphs.x1 + 1) / 2.0f, middle, 0.1f * tw * ppu);
    }
    fs_reset();
}

// Boxes in the colours of their role: inside covered once, the rim twice.
TEST_F(Widget, ButtonsAndRowsTakeTheirRoleColours)
{
    set_window(480, 360);
    struct Case {
        const char* name;
        int row, focused, flags;
        ColorRGBA box;
    } cases[] = {
        {"button", 0, 0, 0, {0.5f, 0.5f, 0.5f, 0.25f}},
        {"button focused", 0, 1, 0, {0.9f, 0.9f, 0.9f, 0.8f}},
        {"row", 1, 0, 0, {0.3f, 0.3f, 0.3f, 0.25f}},
        {"row highlighted", 1, 0, WIDGET_ROW_HIGHLIGHT, {0.2f, 0.2f, 0.2f, 0.25f}},
        {"row focused", 1, 1, 0, {0.9f, 0.9f, 0.9f, 0.8f}},
        {"row focused highlighted", 1, 1, WIDGET_ROW_HIGHLIGHT, {0.9f, 0.9f, 0.9f, 0.8f}},
    };
    const float ppu = 45;  // 8-unit page on 480 x 360
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clear(0);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 1, -3, &pen, &scale);
        Button b = {"", {}};
        if (c.row)
            widget_draw_row(&b, c.focused, &pen, &scale, 4, 0, c.flags);
        else
            widget_draw_button(&b, c.focused, &pen, &scale, 4, 0);
        widget_end();
        Pixels p(480, 360);
        const float once = c.box.r * c.box.a, twice = once * (1 - c.box.a) + once;
        const int mid_x = (b.rect.x0 + b.rect.x1) / 2, mid_y = (b.rect.y0 + b.rect.y1) / 2;
        EXPECT_TRUE(near(p.grey(mid_x, mid_y), int(once * 255 + 0.5f))) << p.grey(mid_x, mid_y);
        const int rim_y = b.rect.y0 - int(B * ppu / 2);  // inside the top strip
        EXPECT_TRUE(near(p.grey(mid_x, rim_y), int(twice * 255 + 0.5f))) << p.grey(mid_x, rim_y);
    }
}

// A choice is a label box and an option box that meet at width x label fraction and
// together span the item with its border.
TEST_F(Widget, ChoiceSplitsAtTheLabelFraction)
{
    set_window(480, 360);
    const float ppu = 45;
    static const char* const opts[] = {"one"};
    ChoiceSetting s = {"", opts, 1, 0, {}};
    clear(1);
    PagePen pen;
    PageScale scale;
    widget_begin_page(8, 0.5f, -3, &pen, &scale);
    widget_draw_choice(&s, 0, &pen, &scale, 8, 0, 0.25f);
    widget_end();
    Pixels p(480, 360);
    const int y = (s.rect.y0 + s.rect.y1) / 2;
    const float x0 = 0.5f * ppu, split = x0 + 2 * ppu;  // 8 x 0.25
    // White under the label colour (black, a quarter) twice at its rim; under the item
    // colour (grey, a quarter) twice at the option's rim.
    const int label_rim = int((0.75f * 0.75f) * 255 + 0.5f), item_rim = int((0.125f + 0.75f * (0.125f + 0.75f)) * 255 + 0.5f);
    EXPECT_TRUE(near(p.grey(int(split - 2), y), label_rim)) << p.grey(int(split - 2), y);
    EXPECT_TRUE(near(p.grey(int(split + 2), y), item_rim)) << p.grey(int(split + 2), y);
    Pixels::Box all = p.box([](int g) { return g < 250; });
    EXPECT_NEAR(all.x0, x0 - B * ppu, 1.5);
    EXPECT_NEAR(all.x1 + 1, x0 + (8 + B) * ppu, 1.5);
}

// The value column is as wide as max(max, 1000) written with two decimals: its left
// edge, where the label box ends, moves with the width of that text.
TEST_F(Widget, SliderValueColumnFitsTheLargerOfMaxAnd1000)
{
    set_window(480, 360);
    const float ppu = 45;
    // Digits of unequal widths, so 1000, 5000 and 20000 need different columns.
    for (char d = '0'; d <= '9'; d++) g_font.advances[int(d)] = 0.5f;
    g_font.advances['5'] = 1.0f;
    g_font.advances['2'] = 0.75f;
    g_font.advances['.'] = 0.25f;
    struct Case {
        double max;
        float column;  // width of the text of max(max, 1000) with two decimals
    } cases[] = {{100, 3.25f}, {5000, 3.75f}, {20000, 4.0f}, {0, 3.25f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        NumberSetting s = {"", 0, 1, 0, c.max, {}, 0, 0};
        clear(1);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 0.25f, -3, &pen, &scale);
        widget_draw_slider(&s, 0, &pen, &scale, 10, 0, 0.6f);
        widget_end();
        Pixels p(480, 360);
        const int y = (s.rect.y0 + s.rect.y1) / 2;
        // Label boxes (black, a quarter) show twice where their rims are: at the label's
        // left, where label and value column meet, and at the column's right end.
        auto rims = p.runs(y, [](int g) { return near(g, 143, 6); });
        ASSERT_EQ(rims.size(), 3u);
        const float meet = (rims[1].first + rims[1].second + 1) / 2.0f;
        const float l = 6;  // width x label fraction
        EXPECT_NEAR(meet, (0.25f + l - c.column - 2 * B) * ppu, 1.5);
        EXPECT_NEAR((rims[2].first + rims[2].second + 1) / 2.0f, (0.25f + l - B / 2) * ppu, 1.5);
    }
}

// The bar runs from label x fraction + border to the item's end; its ends are stored in
// window pixels and its filled part is the value's fraction of the range. A range of no
// width shows an empty bar.
TEST_F(Widget, SliderBarEndsAndFill)
{
    set_window(480, 360);
    const float ppu = 45;
    struct Case {
        double min, max, value, fraction;
    } cases[] = {{0, 100, 0, 0}, {0, 100, 50, 0.5}, {0, 100, 100, 1}, {-2, 2, 1, 0.75}, {5, 5, 5, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        NumberSetting s = {"", c.value, 1, c.min, c.max, {}, 0, 0};
        clear(1);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 0.25f, -3, &pen, &scale);
        widget_draw_slider(&s, 1, &pen, &scale, 10, 0, 0.5f);
        widget_end();
        const float bar0 = (0.25f + 5 + B) * ppu, bar1 = (0.25f + 10) * ppu;
        EXPECT_NEAR(s.bar_x0, bar0, 1);
        EXPECT_NEAR(s.bar_x1, bar1, 1);
        Pixels p(480, 360);
        const int y = (s.rect.y0 + s.rect.y1) / 2;
        // Focused: the fill is opaque black inside a light frame.
        int dark = 0;
        for (int x = s.bar_x0 + 1; x < s.bar_x1 - 1; x++) dark += p.grey(x, y) < 20;
        EXPECT_NEAR(dark, c.fraction * (bar1 - bar0), 2.5);
        EXPECT_TRUE(near(p.grey(int(bar1) - 2, y), c.fraction >= 1 ? 0 : int((0.72f + 0.2f) * 255 + 0.5f)));
    }
}

// The caret covers the character at the cursor, a space's width at the end, only in a
// focused field, and nothing for a position beyond the text.
TEST_F(Widget, CaretCoversTheCharacterAtTheCursor)
{
    set_window(480, 360);
    const float ppu = 45;
    g_font.advances['a'] = 0.5f;
    g_font.advances['M'] = 1.0f;
    g_font.advances[' '] = 0.4f;
    static char buffer[8];
    struct Case {
        const char* text;
        int cursor, focused;
        float from, to;  // caret extent after the field's text origin; from > to: no caret
    } cases[] = {
        {"aaa", 3, 1, 1.5f, 1.9f},
        {"aMa", 1, 1, 0.5f, 1.5f},
        {"aMa", 0, 1, 0.0f, 0.5f},
        {"aaa", 3, 0, 1, 0},
        {"", 0, 1, 0.0f, 0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + std::to_string(c.cursor));
        strcpy(buffer, c.text);
        TextSetting s = {"", 7, buffer, c.cursor, 1, {}};
        clear(0);
        PagePen pen;
        PageScale scale;
        widget_begin_page(8, 0.25f, -3, &pen, &scale);
        widget_draw_text_field(&s, c.focused, &pen, &scale, 10, 0, 0.4f);
        widget_end();
        Pixels p(480, 360);
        const int y = (s.rect.y0 + s.rect.y1) / 2;
        auto caret = p.runs(y, [](int g) { return near(g, 128, 2); });
        if (c.from > c.to) {
            EXPECT_TRUE(caret.empty());
            continue;
        }
        ASSERT_EQ(caret.size(), 1u);
        const float origin = 0.25f + 4 + B;  // width x label fraction + border
        EXPECT_NEAR(caret[0].first, (origin + c.from) * ppu, 1.5);
        EXPECT_NEAR(caret[0].second + 1, (origin + c.to) * ppu, 1.5);
    }

    strcpy(buffer, "ab");
    TextSetting s = {"", 7, buffer, 0, 1, {}};
    clear(0);
    widget_draw_caret(&s, 1, 1, 1, 3);
    EXPECT_TRUE(Pixels(480, 360).box([](int g) { return g > 0; }).empty());
}

// A text page of n lines puts line 1 in the top 1/n of the window from its left edge,
// whatever the window's shape.
TEST_F(Widget, TextLinesSpanTheWindowHeight)
{
    struct Case {
        int w, h;
    } cases[] = {{640, 360}, {480, 360}, {450, 360}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.w);
        set_window(c.w, c.h);
        clear(0);
        text_begin_lines(10);
        widget_fill_rect(1, 1, 1, 1, 0, 0, 3, 1);
        widget_end();
        Pixels::Box box = Pixels(c.w, c.h).box([](int g) { return g > 128; });
        const float line = c.h / 10.0f;
        EXPECT_NEAR(box.x0, 0, 1);
        EXPECT_NEAR(box.y0, 0, 1);
        EXPECT_NEAR(box.x1 + 1, 3 * line, 1);
        EXPECT_NEAR(box.y1 + 1, line, 1);
    }
}

// A filled rectangle blends by its alpha, whichever corners are named, and leaves
// blending and texturing off for what is drawn next.
TEST_F(Widget, FillRectBlendsThenTurnsBlendingOff)
{
    set_window(480, 360);
    glEnable(GL_TEXTURE_2D);
    clear(0);
    text_begin_lines(10);
    widget_fill_rect(1, 1, 1, 0.5f, 0, 0, 2, 1);
    widget_fill_rect(1, 1, 1, 0.5f, 4, 1, 2, 0);
    widget_end();
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_FALSE(glIsEnabled(GL_TEXTURE_2D));
    Pixels p(480, 360);
    EXPECT_TRUE(near(p.grey(18, 18), 128));
    EXPECT_TRUE(near(p.grey(108, 18), 128));
}
