// Fonts and text: glyph cells found from key-coloured pixels, the shared layout rule,
// batched drawing and software painting of race numbers.
#include "core/text.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "core/image.h"
#include "core/texture.h"
#include "core/msglog.h"

// Loads key-coloured glyph pictures, lays text out in units of one line height, and sends it to
// OpenGL or into an RGBA picture in memory. font_load fills the cell rectangles and advances that
// measuring, drawing and painting then read. Text is drawn from g_font's texture either at once
// or, between text_batch_begin and text_batch_end, through a batch shared with the fills. That
// batch holds one modelview matrix and is drawn when the matrix changes, when it is full, or at a
// flush. Number painting reads the digit fonts' pixels instead. fonts_load has to run first; until
// then text and number calls return without drawing.
Font g_font;
Font g_font_numbers;
Font g_font_numbers_condensed;

// Overwrites the texture and pixel handles without releasing them, so the font must not own
// anything at that point. The advances of 2/3 and the zero rectangles remain for characters the
// picture has no cell for.
static void font_clear(Font* f)
{
    f->texture = 0;
    f->pixels = nullptr;
    f->width = f->height = 0;
    f->has_white = 0;
    f->white[0] = f->white[1] = 0;
    memset(f->glyphs, 0, sizeof f->glyphs);
    for (float& a : f->advances) a = 2.0f / 3.0f;
}

// All four bytes must match, alpha included, so the key's colour with another alpha counts as
// artwork.
static bool font_is_key(const unsigned char* p, int w, int x, int y, const unsigned char key[4])
{
    return !memcmp(p + (size_t(y) * w + x) * 4, key, 4);
}

// First x from `from` on row y holding the key colour, or the width.
static int font_key_x(const unsigned char* p, int w, int y, int from, const unsigned char key[4])
{
    // Clamping first makes a start past the right edge return the width instead of reading beyond
    // the row.
    int x = from < w ? from : w;
    while (x < w && !font_is_key(p, w, x, y, key)) x++;
    return x;
}

// First y from `from` in column 0 holding the key colour, or the height.
static int font_key_y(const unsigned char* p, int w, int h, int from, const unsigned char key[4])
{
    // Column 0 alone marks the rows: a key there is the top of the next row of cells.
    int y = from < h ? from : h;
    while (y < h && !font_is_key(p, w, 0, y, key)) y++;
    return y;
}

// The first 3 x 3 block of opaque white texels (inside a thick stroke): its middle texel
// samples as exactly white whatever the filter, so a fill can be textured from it.
static void font_find_white(Font* f, const unsigned char* p, int w, int h)
{
    static const unsigned char white[4] = {255, 255, 255, 255};
    // The loops stay one texel inside the picture, so the block cannot reach outside it. A picture
    // under 3 texels on a side finds nothing and has_white stays 0.
    for (int y = 1; y + 1 < h; y++) {
        for (int x = 1; x + 1 < w; x++) {
            bool all = true;
            for (int dy = -1; dy <= 1 && all; dy++)
                for (int dx = -1; dx <= 1 && all; dx++) all = !memcmp(p + (size_t(y + dy) * w + x + dx) * 4, white, 4);
            if (!all) continue;
            f->has_white = 1;
            // Texel centres lie at half steps: x = 5 in a picture 64 wide gives 5.5 / 64.
            f->white[0] = (x + 0.5f) / w;
            f->white[1] = (y + 0.5f) / h;
            return;
        }
    }
}

// Walks the key marks in step with the characters. The top-left pixel defines the key; keys along
// a row's top line bound its cells, keys down column 0 bound the rows. With keys at x = 0, 10 and
// 18 a row holds the cells 0 to 10 and 10 to 18, and whatever lies right of the last key is
// skipped. The pixels stay allocated in the font for the caller to keep or free.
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
    // Copied out, because hiding the keys later overwrites the pixel it comes from.
    memcpy(key, p, 4);
    int x0 = 0, y0 = 0;
    int x1 = font_key_x(p, w, 0, 1, key);
    int y1 = font_key_y(p, w, h, 1, key);
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(characters); *c; c++) {
        // x1 at the width means no key closes another cell here, so the next row starts. Past the
        // last row the walk returns to the top, which keeps y1 - y0 above zero even with more
        // characters than cells.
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
        // Width over height, since a line is one unit tall: a cell 10 wide and 16 high advances
        // 0.625.
        f->advances[*c] = float(x1 - x0) / float(y1 - y0);
        x0 = x1;
        x1 = font_key_x(p, w, y0, x1 + 1, key);
    }
    // fonts_load passes no space character, so the space borrows the hyphen's width; in the digit
    // fonts that is still the default 2/3.
    f->advances[' '] = f->advances['-'];

    // The key pixels must not show: they become transparent white.
    for (int y = 0; y < h; y++) {
        // Marks stand on lines that begin a row of cells; key-coloured pixels on other lines are
        // kept as artwork. White under zero alpha keeps the key colour from bleeding into glyph
        // edges when texels are filtered.
        if (y != 0 && !font_is_key(p, w, 0, y, key)) continue;
        for (int x = 0; x < w; x++) {
            unsigned char* q = p + (size_t(y) * w + x) * 4;
            if (!memcmp(q, key, 4)) {
                q[0] = q[1] = q[2] = 255;
                q[3] = 0;
            }
        }
    }
    // Runs after the marks are cleared, so an opaque white key cannot be taken for part of a
    // stroke.
    font_find_white(f, p, w, h);
    img_build_mips_rgba(p, w, h);
    f->pixels = p;
    f->width = w;
    f->height = h;
    return 1;
}

// g_font's pixels are freed once uploaded, because its text is drawn from the texture. The digit
// fonts keep theirs for text_raster_numbers to read.
void fonts_load()
{
    char printable[95];
    // Character codes 33 to 126, in the order the cells must have in the picture.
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
    // An empty string also counts as blank, which lets text_draw return before it touches any GL
    // state.
    for (const char* c = text; *c; c++)
        if (*c != ' ' && *c != '\t' && *c != '\r' && *c != '\n' && *c != '\v' && *c != '\f') return false;
    return true;
}

// Goes to the next tab stop, eight spaces apart, and from a stop on to the one after. With space =
// 0.5 the stops lie 4 apart: x = 5 goes to 8, and so does x = 4.
static float text_tab(float x, float space) { return std::floor(x / (8 * space)) * 8 * space + 8 * space; }

// Has to advance just as text_layout does, or centred and right-aligned text would shift. A line
// break sets x back to 0, so text ending in a newline measures 0.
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
// Glyphs waiting in the two arrays above. text_draw flushes before it returns, so the count is 0
// between calls.
static int s_text_glyphs;

// Quads as corners top-left, top-right, bottom-left, bottom-right; triangles (2,1,0), (2,3,1).
constexpr int BATCH_QUADS = 2048;
// One index table serves both batches, which holds as long as TEXT_BATCH_GLYPHS (256) does not
// exceed BATCH_QUADS.
static GLuint s_quad_indices[BATCH_QUADS * 6];

static const GLuint* quad_indices()
{
    // Element 1 is 0 until the table is filled and 1 afterwards, so it doubles as the flag. Quad 1
    // gets 6, 5, 4, 6, 7, 5.
    if (!s_quad_indices[1]) {
        for (GLuint i = 0; i < GLuint(BATCH_QUADS); i++) {
            GLuint* q = s_quad_indices + 6 * i;
            q[0] = 4 * i + 2, q[1] = 4 * i + 1, q[2] = 4 * i, q[3] = 4 * i + 2, q[4] = 4 * i + 3, q[5] = 4 * i + 1;
        }
    }
    return s_quad_indices;
}

// Relies on the texture, colour and blending text_draw has set. glDrawElements reads client arrays
// before it returns, so the count can drop to 0 at once and the arrays be refilled.
static void text_flush()
{
    if (!s_text_glyphs) return;
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, s_text_vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, s_text_coords);
    glDrawElements(GL_TRIANGLES, s_text_glyphs * 6, GL_UNSIGNED_INT, quad_indices());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    s_text_glyphs = 0;
}

static void text_add_glyph(float x, float y, float advance, const float rect[4])
{
    float* v = s_text_vertices + s_text_glyphs * 12;
    float* t = s_text_coords + s_text_glyphs * 8;
    const float vx[4] = {x, x + advance, x, x + advance};
    // y points up while the picture's rows run down, so the rectangle's top edge goes with y + 1.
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
    // Flushing as soon as the last slot fills means that the next glyph finds a free one.
    if (++s_text_glyphs == TEXT_BATCH_GLYPHS) text_flush();
}

// ---- The batch: quads of one modelview matrix at a time ----

static float s_batch_vertices[BATCH_QUADS * 4 * 3];
static float s_batch_coords[BATCH_QUADS * 4 * 2];
static float s_batch_colours[BATCH_QUADS * 4 * 4];
static int s_batch_quads;
// Nesting depth of text_batch_begin. At 0 nothing is gathered, so unbatched drawing has no earlier
// quads to wait for.
static int s_batch_depth;
// The gathered quads' matrix. The GL carries them through it as it would have one by
// one, so the pixels are the same to the bit; vertices carried on the CPU would round
// differently. Only the matrix changes between such draws, which costs little.
static float s_batch_matrix[16];
// The kind of the last call gathered, 1 text, 2 a fill, and its colour.
static int s_batch_last;
static float s_batch_last_colour[4];

static void batch_draw();

// Quads drawn at another matrix than the gathered ones close the draw of those.
static void batch_take_matrix()
{
    float m[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    // The comparison is of bytes, so the smallest difference closes the draw. It has to come
    // before the stored matrix is replaced, because batch_draw loads the stored one.
    if (s_batch_quads && memcmp(m, s_batch_matrix, sizeof m)) batch_draw();
    memcpy(s_batch_matrix, m, sizeof m);
}

// One quad's corners in quad_indices' order (x, y at z = 0).
static void batch_add(const float x[4], const float y[4], const float u[4], const float v[4], const float colour[4])
{
    // A full batch is drawn and filling goes on at the same matrix; the state the caller expects
    // is not restored until text_batch_flush.
    if (s_batch_quads == BATCH_QUADS) batch_draw();
    float* p = s_batch_vertices + s_batch_quads * 12;
    float* t = s_batch_coords + s_batch_quads * 8;
    float* c = s_batch_colours + s_batch_quads * 16;
    for (int k = 0; k < 4; k++) {
        p[3 * k] = x[k];
        p[3 * k + 1] = y[k];
        p[3 * k + 2] = 0;
        t[2 * k] = u[k];
        t[2 * k + 1] = v[k];
        memcpy(c + 4 * k, colour, 4 * sizeof(float));
    }
    s_batch_quads++;
}

void text_batch_begin() { s_batch_depth++; }

void text_batch_end()
{
    // Only the outermost end draws, and an end without a begin is ignored.
    if (s_batch_depth > 0 && --s_batch_depth == 0) text_batch_flush();
}

// The GL state as the last call gathered would have left it drawn on its own.
static void batch_state_left()
{
    const float* c = s_batch_last_colour;
    // Text leaves blending and the font texture on, a fill leaves both off, matching the unbatched
    // paths of text_draw and text_fill_rects.
    if (s_batch_last == 1) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glBindTexture(GL_TEXTURE_2D, g_font.texture);
    } else if (s_batch_last == 2) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
    }
    // Drawing with a colour array leaves GL's current colour undefined, so it has to be set again.
    // Clearing the kind afterwards makes a second flush change nothing.
    if (s_batch_last) glColor4f(c[0], c[1], c[2], c[3]);
    s_batch_last = 0;
}

// Draws what is gathered, leaving the batch's own state set.
static void batch_draw()
{
    if (!s_batch_quads) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, g_font.texture);
    // The quads go through the matrix they were gathered at, not the one current now. Push, load
    // and pop act on the current matrix stack, so the matrix mode must be modelview here.
    glPushMatrix();
    glLoadMatrixf(s_batch_matrix);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, s_batch_vertices);
    glTexCoordPointer(2, GL_FLOAT, 0, s_batch_coords);
    glColorPointer(4, GL_FLOAT, 0, s_batch_colours);
    glDrawElements(GL_TRIANGLES, s_batch_quads * 6, GL_UNSIGNED_INT, quad_indices());
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glPopMatrix();
    s_batch_quads = 0;
}

// Drawing comes first, because batch_draw sets state of its own that batch_state_left then
// corrects. With nothing gathered neither step touches GL.
void text_batch_flush()
{
    batch_draw();
    batch_state_left();
}

// The characters' cells as text_draw lays them out, one call per glyph.
template <typename Glyph>
static void text_layout(const char* text, Glyph glyph)
{
    // Each glyph call gets the lower left corner of its cell, and y drops by 1 per line. A byte
    // without a cell still produces a quad, 2/3 wide with an all-zero rectangle.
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
            glyph(x, y, g_font.advances[*c], g_font.glyphs[*c]);
            x += g_font.advances[*c];
            break;
        }
    }
}

void text_fill_rects(float r, float g, float b, float a, const float (*rects)[4], int count, TextFill how)
{
    if (count <= 0) return;
    // A gathered fill is textured from the font's white block, so both the texture and the block
    // must exist. In the other cases the batch is flushed first, which keeps earlier items
    // underneath.
    if (s_batch_depth > 0 && how == TEXT_FILL_BLEND && g_font.texture && g_font.has_white) {
        batch_take_matrix();
        const float colour[4] = {r, g, b, a};
        const float u[4] = {g_font.white[0], g_font.white[0], g_font.white[0], g_font.white[0]};
        const float v[4] = {g_font.white[1], g_font.white[1], g_font.white[1], g_font.white[1]};
        for (int i = 0; i < count; i++) {
            // Sorted corners give the triangles of quad_indices their counter-clockwise turn
            // whichever two corners came in.
            const float x0 = std::min(rects[i][0], rects[i][2]), x1 = std::max(rects[i][0], rects[i][2]);
            const float y0 = std::min(rects[i][1], rects[i][3]), y1 = std::max(rects[i][1], rects[i][3]);
            const float x[4] = {x0, x1, x0, x1};
            const float y[4] = {y1, y1, y0, y0};
            batch_add(x, y, u, v, colour);
        }
        s_batch_last = 2;
        memcpy(s_batch_last_colour, colour, sizeof colour);
        return;
    }
    text_batch_flush();
    glDisable(GL_TEXTURE_2D);
    if (how != TEXT_FILL_OPAQUE) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    } else {
        glDisable(GL_BLEND);
    }
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    for (int i = 0; i < count; i++) {
        // Counter-clockwise whichever corners are named, so face culling keeps it.
        const float x0 = rects[i][0], y0 = rects[i][1], x1 = rects[i][2], y1 = rects[i][3];
        // The corners (0, 0, 2, 1) give 2 and run along the bottom edge first. For (0, 1, 2, 0)
        // the product is -2, and the other order starts at the top left and goes down, which is
        // counter-clockwise too.
        if ((x1 - x0) * (y1 - y0) >= 0) {
            glVertex3f(x0, y0, 0);
            glVertex3f(x1, y0, 0);
            glVertex3f(x1, y1, 0);
            glVertex3f(x0, y1, 0);
        } else {
            glVertex3f(x0, y0, 0);
            glVertex3f(x0, y1, 0);
            glVertex3f(x1, y1, 0);
            glVertex3f(x1, y0, 0);
        }
    }
    glEnd();
    glDisable(GL_BLEND);
}

// The text starts at the matrix's origin, its first line filling y from 0 to 1. In an open batch
// the matrix and colour are captured now, so the caller may pop or change them straight after.
void text_draw(float r, float g, float b, float a, const char* text)
{
    if (!text || text_is_blank(text) || !g_font.texture) return;
    if (s_batch_depth > 0) {
        batch_take_matrix();
        const float colour[4] = {r, g, b, a};
        text_layout(text, [&](float x, float y, float advance, const float rect[4]) {
            const float vx[4] = {x, x + advance, x, x + advance};
            const float vy[4] = {y + 1, y + 1, y, y};
            const float tu[4] = {rect[0], rect[2], rect[0], rect[2]};
            const float tv[4] = {rect[1], rect[1], rect[3], rect[3]};
            batch_add(vx, vy, tu, tv, colour);
        });
        s_batch_last = 1;
        memcpy(s_batch_last_colour, colour, sizeof colour);
        return;
    }
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, g_font.texture);
    glColor4f(r, g, b, a);
    text_layout(text, text_add_glyph);
    text_flush();
}

void text_draw_white(const char* text) { text_draw(1, 1, 1, 1, text); }

void text_draw_shadow(float r, float g, float b, float a, const char* text)
{
    glPushMatrix();
    // The shadow lies a sixteenth of a line to the right and below, and is drawn first so that the
    // text covers it. The shift changes the matrix, so within a batch shadow and text go into
    // separate draws.
    glTranslatef(1.0f / 16, -1.0f / 16, 0);
    text_draw(0, 0, 0, a * 0.5f, text);
    glPopMatrix();
    text_draw(r, g, b, a, text);
}

void text_draw_white_shadow(const char* text) { text_draw_shadow(1, 1, 1, 1, text); }

void text_draw_centered(float r, float g, float b, float a, float left, float right, const char* text)
{
    glPushMatrix();
    // Half of the spare width goes on each side: left = 0, right = 10 and a width of 4 give an
    // offset of 3. Wider text makes the spare width negative and overhangs both ends equally. With
    // several lines it is the last one that is centred.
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
    // The last line ends at right; earlier lines share its starting x and are not aligned on their
    // own.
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

// Turns font_load's fractions back into pixel edges. A character without a cell gives an empty
// one, which adds no width and paints nothing.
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

// Clamps, then truncates: 0.5 becomes 127, from 127.5.
static unsigned char text_to_byte(float v)
{
    v *= 255;
    return (unsigned char)(v <= 0 ? 0 : v >= 255 ? 255 : v);
}

// Writes the w x h base level alone, so a caller that needs mip levels has to build them
// afterwards.
void text_raster_numbers(unsigned char* pixels, int w, int h, float r, float g, float b, float a, const char* text)
{
    if (!g_font_numbers.pixels || !text) return;
    const Font* f = &g_font_numbers;
    int total, height;
    text_measure_cells(f, text, &total, &height);
    // The normal digits may exceed the width by an eighth before the condensed ones step in. At w
    // = 64 the limit is 72: a total of 72 is kept and loses 4 pixels at either end, while 73
    // switches.
    if (w * 9 / 8 < total && g_font_numbers_condensed.pixels) {
        f = &g_font_numbers_condensed;
        text_measure_cells(f, text, &total, &height);
    }
    const float tint[4] = {r, g, b, a};
    // Negative for text wider than the picture; the bounds tests in the loops clip what falls
    // outside.
    int pen = w / 2 - total / 2;
    // Centred on the tallest cell; shorter cells share its top edge.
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
                // Alpha is weighted like the colours, as GL blending with source alpha and one
                // minus source alpha does: a source alpha of 0.5 over a clear texel leaves 0.25.
                dp[3] = text_to_byte(s[3] * s[3] + d[3] * (1 - s[3]));
            }
        }
        pen += cell.x1 - cell.x0;
    }
}
