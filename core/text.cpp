// Fonts and text: glyph cells found from key-coloured pixels, the shared layout rule,
// batched drawing and software painting of race numbers.
#include "core/text.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "core/image.h"
#include "core/texture.h"
#include "core/msglog.h"

Font g_font;
Font g_font_numbers;
Font g_font_numbers_condensed;

static void font_clear(Font* f)
{
    f->texture = 0;
    f->pixels = nullptr;
    f->width = f->height = 0;
    memset(f->glyphs, 0, sizeof f->glyphs);
    for (float& a : f->advances) a = 2.0f / 3.0f;
}

static bool font_is_key(const unsigned char* p, int w, int x, int y, const unsigned char key[4])
{
    return !memcmp(p + (size_t(y) * w + x) * 4, key, 4);
}

// First x from `from` on row y holding the key colour, or the width.
static int font_key_x(const unsigned char* p, int w, int y, int from, const unsigned char key[4])
{
    int x = from < w ? from : w;
    while (x < w && !font_is_key(p, w, x, y, key)) x++;
    return x;
}

// First y from `from` in column 0 holding the key colour, or the height.
static int font_key_y(const unsigned char* p, int w, int h, int from, const unsigned char key[4])
{
    int y = from < h ? from : h;
    while (y < h && !font_is_key(p, w, 0, y, key)) y++;
    return y;
}

int font_load(Font* f, const char* name, const char* characters)
{
    font_clear(f);
    unsigned char* p;
    int w, h;
    if (!img_load_rgba(name, &p, &w, &h)) {
        msg_printf("Warning: Can't load %.900s", name);
        return 0;
    }
    unsigned char key[4];
    memcpy(key, p, 4);
    int x0 = 0, y0 = 0;
    int x1 = font_key_x(p, w, 0, 1, key);
    int y1 = font_key_y(p, w, h, 1, key);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(characters); *c; c++) {
        if (x1 == w) {
            y0 = y1 >= h ? 0 : y1;
            x0 = 0;
            x1 = font_key_x(p, w, y0, 1, key);
            y1 = font_key_y(p, w, h, y0 + 1, key);
        }
        float* g = f->glyphs[*c];
        g[0] = float(x0) / w;
        g[1] = float(y0) / h;
        g[2] = float(x1) / w;
        g[3] = float(y1) / h;
        f->advances[*c] = float(x1 - x0) / float(y1 - y0);
        x0 = x1;
        x1 = font_key_x(p, w, y0, x1 + 1, key);
    }
    f->advances[' '] = f->advances['-'];

    // The key pixels must not show: they become transparent white.
    for (int y = 0; y < h; y++) {
        if (y != 0 && !font_is_key(p, w, 0, y, key)) continue;
        for (int x = 0; x < w; x++) {
            unsigned char* q = p + (size_t(y) * w + x) * 4;
            if (!memcmp(q, key, 4)) {
                q[0] = q[1] = q[2] = 255;
                q[3] = 0;
            }
        }
    }
    img_build_mips_rgba(p, w, h);
    f->pixels = p;
    f->width = w;
    f->height = h;
    return 1;
}

void fonts_load()
{
    char printable[95];
    for (int i = 0; i < 94; i++) printable[i] = char('!' + i);
    printable[94] = 0;
    if (font_load(&g_font, "@font.png", printable)) {
        g_font.texture = tex_upload_flags(g_font.pixels, g_font.width, g_font.height, 4);
        free(g_font.pixels);
        g_font.pixels = nullptr;
    }
    font_load(&g_font_numbers, "@numbers.png", "0123456789");
    font_load(&g_font_numbers_condensed, "@numbers-condensed.png", "0123456789");
}

// ---------------------------------------------------------------- layout and drawing

static bool text_is_blank(const char* text)
{
    for (const char* c = text; *c; c++)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n' && *c != '\v' && *c != '\f') return false;
    return true;
}

static float text_tab(float x, float space) { return std::floor(x / (8 * space)) * 8 * space + 8 * space; }

float text_width(const char* text)
{
    const float space = g_font.advances[' '];
    float x = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        switch (*c) {
        case ' ': x += space; break;
        case '\r':
        case '\n': x = 0; break;
        case '\t': x = text_tab(x, space); break;
        default: x += g_font.advances[*c]; break;
        }
    }
    return x;
}

static float s_text_vertices[TEXT_BATCH_GLYPHS * 4 * 3];
static float s_text_coords[TEXT_BATCH_GLYPHS * 4 * 2];
static GLuint s_text_indices[TEXT_BATCH_GLYPHS * 6];
static int s_text_glyphs;

static void text_flush()
{
    if (!s_text_glyphs) return;
    if (!s_text_indices[1]) {
        // Corners top-left, top-right, bottom-left, bottom-right; triangles (2,1,0), (2,3,1).
        for (GLuint i = 0; i < GLuint(TEXT_BATCH_GLYPHS); i++) {
            GLuint* q = s_text_indices + 6 * i;
            q[0] = 4 * i + 2, q[1] = 4 * i + 1, q[2] = 4 * i, q[3] = 4 * i + 2, q[4] = 4 * i + 3, q[5] = 4 * i + 1;
        }
    }
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, s_text_vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, s_text_coords);
    glDrawElements(GL_TRIANGLES, s_text_glyphs * 6, GL_UNSIGNED_INT, s_text_indices);
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    s_text_glyphs = 0;
}

static void text_add_glyph(float x, float y, float advance, const float rect[4])
{
    float* v = s_text_vertices + s_text_glyphs * 12;
    float* t = s_text_coords + s_text_glyphs * 8;
    const float vx[4] = {x, x + advance, x, x + advance};
    const float vy[4] = {y + 1, y + 1, y, y};
    const float tu[4] = {rect[0], rect[2], rect[0], rect[2]};
    const float tv[4] = {rect[1], rect[1], rect[3], rect[3]};
    for (int k = 0; k < 4; k++) {
        v[3 * k] = vx[k];
        v[3 * k + 1] = vy[k];
        v[3 * k + 2] = 0;
        t[2 * k] = tu[k];
        t[2 * k + 1] = tv[k];
    }
    if (++s_text_glyphs == TEXT_BATCH_GLYPHS) text_flush();
}

void text_draw(float r, float g, float b, float a, const char* text)
{
    if (!text || text_is_blank(text) || !g_font.texture) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, g_font.texture);
    glColor4f(r, g, b, a);
    const float space = g_font.advances[' '];
    float x = 0, y = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        switch (*c) {
        case ' ': x += space; break;
        case '\r': x = 0; break;
        case '\n':
            x = 0;
            y -= 1;
            break;
        case '\t': x = text_tab(x, space); break;
        default:
            text_add_glyph(x, y, g_font.advances[*c], g_font.glyphs[*c]);
            x += g_font.advances[*c];
            break;
        }
    }
    text_flush();
}

void text_draw_white(const char* text) { text_draw(1, 1, 1, 1, text); }

void text_draw_shadow(float r, float g, float b, float a, const char* text)
{
    glPushMatrix();
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, a * 0.5f, text);
    glPopMatrix();
    text_draw(r, g, b, a, text);
}

void text_draw_white_shadow(const char* text) { text_draw_shadow(1, 1, 1, 1, text); }

void text_draw_centered(float r, float g, float b, float a, float left, float right, const char* text)
{
    glPushMatrix();
    glTranslatef(left + ((right - left) - text_width(text)) * 0.5f, 0, 0);
    text_draw(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_centered_shadow(float r, float g, float b, float a, float left, float right, const char* text)
{
    glPushMatrix();
    glTranslatef(left + ((right - left) - text_width(text)) * 0.5f, 0, 0);
    text_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

void text_draw_right_shadow(float r, float g, float b, float a, float right, const char* text)
{
    glPushMatrix();
    glTranslatef(right - text_width(text), 0, 0);
    text_draw_shadow(r, g, b, a, text);
    glPopMatrix();
}

// ---------------------------------------------------------------- painting numbers

struct TextCell {
    int x0, y0, x1, y1;
};

// Rounded, not truncated: a fraction k / width stored as a float can come back a hair
// below k, which would shift the cell by a pixel.
static int text_cell_edge(float fraction, int size) { return int(fraction * size + 0.5f); }

static TextCell text_cell(const Font* f, unsigned char c)
{
    const float* g = f->glyphs[c];
    return TextCell{text_cell_edge(g[0], f->width), text_cell_edge(g[1], f->height), text_cell_edge(g[2], f->width),
                    text_cell_edge(g[3], f->height)};
}

static void text_measure_cells(const Font* f, const char* text, int* total, int* height)
{
    *total = *height = 0;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        TextCell cell = text_cell(f, *c);
        *total += cell.x1 - cell.x0;
        if (cell.y1 - cell.y0 > *height) *height = cell.y1 - cell.y0;
    }
}

static unsigned char text_to_byte(float v)
{
    v *= 255;
    return (unsigned char)(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

void text_raster_numbers(unsigned char* pixels, int w, int h, float r, float g, float b, float a, const char* text)
{
    if (!g_font_numbers.pixels || !text) return;
    const Font* f = &g_font_numbers;
    int total, height;
    text_measure_cells(f, text, &total, &height);
    if (w * 9 / 8 < total && g_font_numbers_condensed.pixels) {
        f = &g_font_numbers_condensed;
        text_measure_cells(f, text, &total, &height);
    }
    const float tint[4] = {r, g, b, a};
    int pen = w / 2 - total / 2;
    const int top = h / 2 - height / 2;
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(text); *c; c++) {
        TextCell cell = text_cell(f, *c);
        for (int sy = cell.y0; sy < cell.y1; sy++) {
            int dy = top + (sy - cell.y0);
            if (sy < 0 || sy >= f->height || dy < 0 || dy >= h) continue;
            for (int sx = cell.x0; sx < cell.x1; sx++) {
                int dx = pen + (sx - cell.x0);
                if (sx < 0 || sx >= f->width || dx < 0 || dx >= w) continue;
                const unsigned char* sp = f->pixels + (size_t(sy) * f->width + sx) * 4;
                unsigned char* dp = pixels + (size_t(dy) * w + dx) * 4;
                float s[4], d[4];
                for (int k = 0; k < 4; k++) {
                    s[k] = sp[k] / 255.0f * tint[k];
                    d[k] = dp[k] / 255.0f;
                }
                for (int k = 0; k < 3; k++) dp[k] = text_to_byte(s[k] * s[3] + d[k] * (1 - s[3]));
                dp[3] = text_to_byte(s[3] * s[3] + d[3] * (1 - s[3]));
            }
        }
        pen += cell.x1 - cell.x0;
    }
}
