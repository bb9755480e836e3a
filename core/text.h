// The bitmap fonts: loading from key-coloured cell pictures, measuring, drawing text
// in OpenGL at the current matrix (one unit per line), and painting race numbers
// into RGBA pictures.
#pragma once

struct Font {
    unsigned texture;       // GL texture name, 0 = none
    unsigned char* pixels;  // RGBA with its mip chain, rows from the top, or NULL
    int width, height;
    float glyphs[256][4];   // left, top, right, bottom as fractions of the picture, by character code
    float advances[256];    // cell width / cell height; 2/3 where the font has no glyph
    int has_white;          // 1 when the picture holds a block of opaque white texels...
    float white[2];         // ...whose middle texel's centre this is (texture coordinates)
};

extern Font g_font;                    // "@font.png", "!" to "~", a texture
extern Font g_font_numbers;            // "@numbers.png", digits, pixels only
extern Font g_font_numbers_condensed;  // "@numbers-condensed.png", digits, pixels only

// Glyphs drawn per indexed batch.
constexpr int TEXT_BATCH_GLYPHS = 256;

void fonts_load();
// 1 when the picture was read; otherwise the font is left empty.
int font_load(Font* font, const char* name, const char* characters);

// Width of the text's last line in g_font units.
float text_width(const char* text);
void text_draw(float r, float g, float b, float a, const char* text);
void text_draw_white(const char* text);
void text_draw_shadow(float r, float g, float b, float a, const char* text);
void text_draw_white_shadow(const char* text);
void text_draw_centered(float r, float g, float b, float a, float left, float right, const char* text);
void text_draw_centered_shadow(float r, float g, float b, float a, float left, float right, const char* text);
void text_draw_right_shadow(float r, float g, float b, float a, float right, const char* text);
// A page of many items changes the GL state twice per item (a fill untextured, its
// label textured) and every change makes the next draw call a costly one. Between
// text_batch_begin and text_batch_end the text and the fills below gather, already
// carried through the current modelview matrix, into one indexed batch drawn at the end
// (or when full) in the order given: fills are textured from the font's opaque white
// texels, so they come out as the untextured fills would. Calls nest; any other drawing
// inside a batch must call text_batch_flush first.
void text_batch_begin();
void text_batch_end();
void text_batch_flush();
// How text_fill_rects draws: blended (source alpha, one minus source alpha) and gathered
// into an open batch; blended but on its own (a cover of the whole view: sampling the
// font over every pixel would cost more than the draw call it saves); opaque, never
// gathered.
enum TextFill { TEXT_FILL_BLEND, TEXT_FILL_BLEND_ALONE, TEXT_FILL_OPAQUE };
// Rectangles (x0, y0, x1, y1 each, any two opposite corners) in one colour at the current
// matrix, in order, with face culling kept; blending and texturing are left off.
void text_fill_rects(float r, float g, float b, float a, const float (*rects)[4], int count, TextFill how);

// Paints the text with the digit fonts, centred, into an RGBA picture of w x h.
void text_raster_numbers(unsigned char* pixels, int w, int h, float r, float g, float b, float a, const char* text);
