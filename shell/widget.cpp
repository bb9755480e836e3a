// Widget drawing and page layout: fixed-proportion pages in the 3D view at z = -1, the
// bordered label box every widget is made of, and the item rectangles the mouse tests.
#include "shell/widget.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include "core/text.h"
#include "shell/render.h"

int g_screen_w = 640;
int g_screen_h = 480;
float g_widget_border = 0.125f;
float g_widget_width = 15.0f;

namespace {

constexpr float PAGE_ASPECT = 4.0f / 3.0f;

// A truncated window pixel; values beyond the int range (a degenerate scale) saturate
// instead of converting undefinedly.
int32_t to_pixel(float v)
{
    if (!(v > -2147483648.0f)) return v != v ? 0 : INT32_MIN;
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// The item's full width and its one-unit row, border excluded; stored before drawing so
// the rectangle is there even when the drawing itself is skipped.
void store_rect(Rect* r, const PagePen* pen, const PageScale* scale, float width)
{
    r->x0 = to_pixel(pen->x * scale->x);
    r->y0 = to_pixel((pen->y + 1.0f) * scale->y);
    r->x1 = to_pixel((pen->x + width) * scale->x);
    r->y1 = to_pixel(pen->y * scale->y);
}

// The box of a label from x to x + l: four rim strips, then the whole box once more, so
// the rim shows denser than the inside when the colour is translucent.
void fill_box(ColorRGBA c, float x, float l)
{
    const float b = g_widget_border;
    const float rects[5][4] = {{x - b, 1 + b, x + l + b, 1},
                               {x - b, 0, x + l + b, -b},
                               {x - b, 1, x, 0},
                               {x + l, 1, x + l + b, 0},
                               {x - b, 1 + b, x + l + b, -b}};
    text_fill_rects(c.r, c.g, c.b, c.a, rects, 5, TEXT_FILL_BLEND);
}

void draw_label_at(float x, const char* text, ColorRGBA text_colour, ColorRGBA box_colour, float width,
                   float alignment)
{
    glPushMatrix();
    glTranslatef(x, 0, 0);
    widget_draw_label(text, text_colour, box_colour, width, alignment);
    glPopMatrix();
}

}  // namespace

void widget_begin_page(float n, float x_offset, float y_offset, PagePen* pen, PageScale* scale)
{
    const float w = g_view_half_w, h = g_view_half_h;
    glPushMatrix();
    glLoadIdentity();
    if (w / h > PAGE_ASPECT) {
        // Wider than 4:3: the page is the window's height, the margins are left and right.
        const float s = 2 * h / n;
        glTranslatef(-PAGE_ASPECT * h, h, -1);
        glScalef(s, s, 1);
        pen->x = x_offset + (w - PAGE_ASPECT * h) * n / (2 * h);
        pen->y = y_offset;
        scale->x = static_cast<float>(g_screen_h) / n;
    } else {
        // 4:3 or narrower: the page is the window's width, the margins above and below.
        const float s = 2 * w * 0.75f / n;
        glTranslatef(-w, 0.75f * w, -1);
        glScalef(s, s, 1);
        pen->x = x_offset;
        pen->y = y_offset - (h - 0.75f * w) * (PAGE_ASPECT * n) / (2 * w);
        scale->x = static_cast<float>(g_screen_w) / (PAGE_ASPECT * n);
    }
    scale->y = -scale->x;
    glTranslatef(x_offset, y_offset, 0);
}

void widget_translate(PagePen* pen, const PageScale*, float dx, float dy)
{
    glTranslatef(dx, dy, 0);
    pen->x += dx;
    pen->y += dy;
}

void widget_end() { glPopMatrix(); }

void text_begin_lines(float n)
{
    const float a = 2 * g_view_half_h / n;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-g_view_half_w, g_view_half_h - a, -1);
    glScalef(a, a, 1);
}

void widget_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1)
{
    const float rect[1][4] = {{x0, y0, x1, y1}};
    text_fill_rects(r, g, b, a, rect, 1, TEXT_FILL_BLEND);
}

void widget_draw_label(const char* text, ColorRGBA text_colour, ColorRGBA box_colour, float width, float alignment)
{
    if (!text) text = "";
    const float tw = text_width(text);
    const float l = width > tw ? width : tw;
    fill_box(box_colour, 0, l);
    glPushMatrix();
    glTranslatef((l - tw) * alignment, 0, 0);
    text_draw(text_colour.r, text_colour.g, text_colour.b, text_colour.a, text);
    glPopMatrix();
}

void widget_draw_item(Button* item, const PagePen* pen, const PageScale* scale, float width, float alignment,
                      ColorRGBA text_colour, ColorRGBA box_colour)
{
    store_rect(&item->rect, pen, scale, width);
    widget_draw_label(item->label, text_colour, box_colour, width, alignment);
}

void widget_draw_button(Button* b, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment)
{
    if (focused)
        widget_draw_item(b, pen, scale, width, alignment, WIDGET_FOCUSED_TEXT, WIDGET_FOCUSED_BOX);
    else
        widget_draw_item(b, pen, scale, width, alignment, WIDGET_ITEM_TEXT, WIDGET_ITEM_BOX);
}

void widget_draw_row(Button* b, int focused, const PagePen* pen, const PageScale* scale, float width, float alignment,
                     int flags)
{
    if (focused)
        widget_draw_item(b, pen, scale, width, alignment, WIDGET_FOCUSED_TEXT, WIDGET_FOCUSED_BOX);
    else if (flags & WIDGET_ROW_HIGHLIGHT)
        widget_draw_item(b, pen, scale, width, alignment, WIDGET_ROW_TEXT, WIDGET_ROW_HIGHLIGHT_BOX);
    else
        widget_draw_item(b, pen, scale, width, alignment, WIDGET_ROW_TEXT, WIDGET_ROW_BOX);
}

void widget_draw_choice(ChoiceSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment, float label_fraction)
{
    store_rect(&s->rect, pen, scale, width);
    const float b = g_widget_border;
    const float t = width * label_fraction;
    widget_draw_label(s->label, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, t - b, alignment);
    draw_label_at(t + b, widget_choice_text(s), focused ? WIDGET_FOCUSED_TEXT : WIDGET_ITEM_TEXT,
                  focused ? WIDGET_FOCUSED_BOX : WIDGET_ITEM_BOX, width * (1 - label_fraction) - b, alignment);
}

void widget_draw_slider(NumberSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment, float label_fraction)
{
    store_rect(&s->rect, pen, scale, width);
    const float b = g_widget_border;
    const ColorRGBA frame = focused ? WIDGET_FOCUSED_BOX : WIDGET_ITEM_BOX;
    const ColorRGBA fill = focused ? ColorRGBA{0, 0, 0, 1} : WIDGET_ITEM_TEXT;

    // The value column is as wide as the largest value it must show, but never narrower
    // than "1000.00", so sliders of one page line up. Doubles can print 300 digits.
    char text[400];
    snprintf(text, sizeof text, "%.2f", s->max > 1000 ? s->max : 1000.0);
    const float w1 = text_width(text);
    snprintf(text, sizeof text, "%.2f", s->value);

    // A range of no width would divide by zero: such a slider shows an empty bar.
    float f = 0;
    if (s->max != s->min) f = static_cast<float>((s->value - s->min) / (s->max - s->min));
    if (!(f >= 0)) f = 0;
    if (f > 1) f = 1;

    const float l = width * label_fraction;
    widget_draw_label(s->label, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, l - w1 - 3 * b, alignment);
    draw_label_at(l - w1 - b, text, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, w1, 1);

    const float x = l + b;
    s->bar_x0 = to_pixel((x + pen->x) * scale->x);
    s->bar_x1 = to_pixel((pen->x + width) * scale->x);
    fill_box(frame, x, width - x);
    widget_fill_rect(fill.r, fill.g, fill.b, fill.a, x, 1, x + (width - x) * f, 0);
}

void widget_draw_text_field(TextSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                            float alignment, float label_fraction)
{
    store_rect(&s->rect, pen, scale, width);
    const float b = g_widget_border;
    const float t = width * label_fraction;
    widget_draw_label(s->label, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, t - b, alignment);
    const ColorRGBA text = focused ? WIDGET_FOCUSED_TEXT : WIDGET_ITEM_TEXT;
    glPushMatrix();
    glTranslatef(t + b, 0, 0);
    widget_draw_label("", text, focused ? WIDGET_FOCUSED_BOX : WIDGET_ITEM_BOX, width * (1 - label_fraction) - b,
                      alignment);
    if (focused) widget_draw_caret(s, 0.5f, 0.5f, 0.5f, s->cursor);
    if (s->buffer) text_draw(text.r, text.g, text.b, text.a, s->buffer);
    glPopMatrix();
}

void widget_draw_caret(const TextSetting* s, float r, float g, float b, int position)
{
    if (!s->buffer || position < 0) return;
    const size_t len = strnlen(s->buffer, s->max_length > 0 ? static_cast<size_t>(s->max_length) : 0);
    if (static_cast<size_t>(position) > len) return;
    const std::string before(s->buffer, static_cast<size_t>(position));
    const char at[2] = {static_cast<size_t>(position) < len ? s->buffer[position] : ' ', 0};
    const float x = text_width(before.c_str());
    const float rect[1][4] = {{x, 0, x + text_width(at), 1}};
    text_fill_rects(r, g, b, 1, rect, 1, TEXT_FILL_OPAQUE);
}
