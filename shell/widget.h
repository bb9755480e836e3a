// Immediate-mode widgets for the menus, the console, the HUD's boxes and the editor's
// panel: pages of fixed proportions fitted into the 3D view, bordered boxes, labels,
// buttons, list rows, choices, sliders and text fields. Every item drawn with a pen and
// a scale stores its window-pixel rectangle in its record for the next mouse hit tests.
#pragma once
#include "core/settings.h"

// The drawing position in page units from the window's top-left corner, y upward; it
// moves with the matrix, so pen x scale is always the window pixel of the origin.
struct PagePen {
    float x, y;
};

// Window pixels per page unit: x positive, y negative (pixels count downward).
struct PageScale {
    float x, y;
};

struct ColorRGBA {
    float r, g, b, a;
};

// The window's size in pixels as the last frame gave it (start-up: the settings' size);
// the main loop sets it, pages are fitted to it.
extern int g_screen_w;
extern int g_screen_h;

// Border thickness of every box, and the usual column width, in page units.
extern float g_widget_border;
extern float g_widget_width;

// The widgets' colour pairs.
constexpr ColorRGBA WIDGET_LABEL_BOX = {0.0f, 0.0f, 0.0f, 0.25f};
constexpr ColorRGBA WIDGET_LABEL_TEXT = {0.9f, 0.9f, 0.9f, 1.0f};
constexpr ColorRGBA WIDGET_FOCUSED_BOX = {0.9f, 0.9f, 0.9f, 0.8f};
constexpr ColorRGBA WIDGET_FOCUSED_TEXT = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr ColorRGBA WIDGET_ITEM_BOX = {0.5f, 0.5f, 0.5f, 0.25f};
constexpr ColorRGBA WIDGET_ITEM_TEXT = {0.9f, 0.9f, 0.9f, 0.8f};
constexpr ColorRGBA WIDGET_ROW_BOX = {0.3f, 0.3f, 0.3f, 0.25f};
constexpr ColorRGBA WIDGET_ROW_HIGHLIGHT_BOX = {0.2f, 0.2f, 0.2f, 0.25f};
constexpr ColorRGBA WIDGET_ROW_TEXT = {0.9f, 0.9f, 0.9f, 0.8f};

// Flags of widget_draw_row.
constexpr int WIDGET_ROW_HIGHLIGHT = 1;

// Pushes the matrix and sets up a page n units tall and 4/3 n wide, fitted into the
// window (full height and centred when wider than 4:3, else full width and centred),
// then moves the origin by the offsets. Reads the view's half extent and g_screen_w/h.
void widget_begin_page(float n, float x_offset, float y_offset, PagePen* pen, PageScale* scale);
void widget_translate(PagePen* pen, const PageScale* scale, float dx, float dy);
// Pops the matrix of a page or a text page.
void widget_end();
// Pushes the matrix and sets up n text lines over the window's height: line 1 fills the
// top 1/n and x = 0 is the window's left edge.
void text_begin_lines(float n);

// One quad in the colour at z = 0, untextured, blended while drawn.
void widget_fill_rect(float r, float g, float b, float a, float x0, float y0, float x1, float y1);
// A bordered box at least width wide (wider when the text is) and its text, placed by
// the alignment: 0 left, 0.5 centred, 1 right.
void widget_draw_label(const char* text, ColorRGBA text_colour, ColorRGBA box_colour, float width, float alignment);

void widget_draw_item(Button* item, const PagePen* pen, const PageScale* scale, float width, float alignment,
                      ColorRGBA text_colour, ColorRGBA box_colour);
void widget_draw_button(Button* b, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment);
void widget_draw_row(Button* b, int focused, const PagePen* pen, const PageScale* scale, float width, float alignment,
                     int flags);
void widget_draw_choice(ChoiceSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment, float label_fraction);
// Also stores the bar's ends in window pixels for the slider's mouse input.
void widget_draw_slider(NumberSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                        float alignment, float label_fraction);
void widget_draw_text_field(TextSetting* s, int focused, const PagePen* pen, const PageScale* scale, float width,
                            float alignment, float label_fraction);
// An opaque block over the character at the position (a space's width at the end of the
// text); nothing when the position lies beyond the end.
void widget_draw_caret(const TextSetting* s, float r, float g, float b, int position);
