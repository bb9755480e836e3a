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
// Paints the text with the digit fonts, centred, into an RGBA picture of w x h.
void text_raster_numbers(unsigned char* pixels, int w, int h, float r, float g, float b, float a, const char* text);
