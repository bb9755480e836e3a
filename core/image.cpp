// Picture files: PPM/PGM, the predictive Z6/Z7 form and PNG through libpng on the file
// layer's streams, and the mip chains that every colour picture carries behind its base.
#include "core/image.h"
#include <png.h>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include "core/mem.h"
#include "core/scan.h"
#include "platform/log.h"
#include "core/msglog.h"

// Bounds on a text chunk's declared length and on what libpng inflates or allocates for
// one ancillary chunk (1 MiB), on any other chunk but the image data (8 MiB, libpng's own
// default), and on the number of text and other ancillary chunks it keeps: a hostile
// file cannot make us hold or inflate gigabytes of text tags. A real tag is a few bytes.
constexpr png_alloc_size_t IMG_PNG_TEXT_MAX = 1u << 20;
constexpr png_alloc_size_t IMG_PNG_CHUNK_MAX = 8u << 20;
constexpr png_uint_32 IMG_PNG_CHUNK_CACHE = 32;
// The whole chain of one picture; IMG_MAX_SIDE squared in RGBA with its mips is far below.
constexpr uint64_t IMG_MAX_CHAIN_BYTES = uint64_t(1) << 31;

size_t img_chain_bytes(int w, int h, int channels)
{
    if (w < 1 || h < 1 || w > IMG_MAX_SIDE || h > IMG_MAX_SIDE || channels < 1 || channels > 4) return 0;
    uint64_t pixels = 0;
    for (;;) {
        pixels += uint64_t(w) * uint64_t(h);
        if (w == 1 && h == 1) break;
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    uint64_t bytes = pixels * uint64_t(channels);
    return bytes <= IMG_MAX_CHAIN_BYTES ? size_t(bytes) : 0;
}

// ---------------------------------------------------------------- mip levels

// Exact division by an alpha sum (1..1020) of a numerator below 2^18 as a multiply:
// with m = ceil(2^28 / d), (n * m) >> 28 equals n / d for every such n. The weighted
// colours of the alpha-blended levels are the hot loop of every texture load.
struct MipReciprocals {
    uint32_t m[1021];
    constexpr MipReciprocals() : m{}
    {
        for (uint32_t d = 1; d <= 1020; d++) m[d] = uint32_t(((uint64_t(1) << 28) + d - 1) / d);
    }
};
static constexpr MipReciprocals kMipReciprocals;

static inline unsigned char mip_div(uint32_t n, int d)
{
    return (unsigned char)((uint64_t(n) * kMipReciprocals.m[d]) >> 28);
}

void img_make_mip_level(unsigned char* pixels, int w, int h, int channels, int flags)
{
    const int c = channels;
    const bool max_alpha = (flags & IMG_MIP_MAX_ALPHA) != 0;
    unsigned char* out = pixels + size_t(w) * size_t(h) * size_t(c);
    if (w > 1 && h > 1) {
        const int ow = w / 2, oh = h / 2;
        const size_t stride = size_t(w) * size_t(c);
        for (int y = 0; y < oh; y++) {
            const unsigned char* r0 = pixels + size_t(2 * y) * stride;
            const unsigned char* r1 = r0 + stride;
            unsigned char* o = out + size_t(y) * size_t(ow) * size_t(c);
            for (int x = 0; x < ow; x++, r0 += 2 * c, r1 += 2 * c, o += c) {
                const unsigned char* p[4] = {r0, r0 + c, r1, r1 + c};
                if (c == 4) {
                    int a1 = p[0][3], a2 = p[1][3], a3 = p[2][3], a4 = p[3][3];
                    int s = a1 + a2 + a3 + a4;
                    if (s == 0 || s == 1020) {
                        for (int k = 0; k < 3; k++) o[k] = (unsigned char)((p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4);
                    } else {
                        for (int k = 0; k < 3; k++)
                            o[k] = mip_div(uint32_t(p[0][k] * a1 + p[1][k] * a2 + p[2][k] * a3 + p[3][k] * a4), s);
                    }
                    int m = a1 > a2 ? a1 : a2;
                    m = m > a3 ? m : a3;
                    m = m > a4 ? m : a4;
                    o[3] = (unsigned char)(max_alpha ? m : s / 4);
                } else {
                    for (int k = 0; k < c; k++) o[k] = (unsigned char)((p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4);
                }
            }
        }
        return;
    }
    if (w == 1 && h == 1) return;
    // A line: pairs along it; an odd last pixel takes no part.
    const int n = (w > h ? w : h) / 2;
    for (int i = 0; i < n; i++) {
        const unsigned char* p0 = pixels + size_t(2 * i) * size_t(c);
        const unsigned char* p1 = p0 + c;
        unsigned char* o = out + size_t(i) * size_t(c);
        if (c == 4) {
            int a1 = p0[3], a2 = p1[3], s = a1 + a2;
            for (int k = 0; k < 3; k++)
                o[k] = (unsigned char)((s == 0 || s == 510) ? (p0[k] + p1[k]) / 2 : mip_div(uint32_t(p0[k] * a1 + p1[k] * a2), s));
            o[3] = (unsigned char)(max_alpha ? (a1 > a2 ? a1 : a2) : s / 2);
        } else {
            for (int k = 0; k < c; k++) o[k] = (unsigned char)((p0[k] + p1[k]) / 2);
        }
    }
}

void img_build_mips(unsigned char* pixels, int w, int h, int channels, int flags)
{
    while (w > 1 || h > 1) {
        img_make_mip_level(pixels, w, h, channels, flags);
        pixels += size_t(w) * size_t(h) * size_t(channels);
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
}

void img_build_mips_rgb(unsigned char* pixels, int w, int h) { img_build_mips(pixels, w, h, 3, 0); }
void img_build_mips_rgba(unsigned char* pixels, int w, int h) { img_build_mips(pixels, w, h, 4, 0); }

// ---------------------------------------------------------------- PPM, PGM, Z6/Z7

// White space and '#' comment lines before a header field.
static void img_skip_comments(Stream* s)
{
    char mark[2];
    while (fs_scanf(s, " %1[#]%*[^\n]", mark) == 1) {
    }
}

// A header field or text sample after white space and comment lines; 0 when no number follows.
static int img_read_number(Stream* s, int* v)
{
    img_skip_comments(s);
    return fs_scanf(s, "%d", v) == 1;
}

// A header field that cannot be read counts as -1, which every field refuses.
static int img_header_int(Stream* s)
{
    int v;
    return img_read_number(s, &v) ? v : -1;
}

// Width, height and (when asked) maximum value of a PPM/PGM/Z header.
static int img_read_header(Stream* s, int* w, int* h, int* maxval)
{
    *w = img_header_int(s);
    *h = img_header_int(s);
    if (maxval) {
        *maxval = img_header_int(s);
        if (*maxval < 1) return 0;
    }
    return *w >= 1 && *h >= 1 && *w <= IMG_MAX_SIDE && *h <= IMG_MAX_SIDE;
}

// Room for at least need bytes in a buffer that grows by doubling. A picture's data is
// read into such a buffer, so what we hold follows what the file delivers and never what
// its header claims: a 16-byte file cannot make us allocate a 16384 x 16384 picture.
static unsigned char* img_grow(unsigned char* p, size_t* cap, size_t need)
{
    if (need <= *cap) return p;
    size_t c = *cap ? *cap : 65536;
    while (c < need) c = c > SIZE_MAX / 2 ? need : c * 2;
    auto* grown = static_cast<unsigned char*>(realloc(p, c));
    if (!grown) xmalloc_fail();
    *cap = c;
    return grown;
}

// Exactly count bytes of picture data, in a buffer of at least room bytes (the caller's
// whole chain); NULL when the file ends first.
static unsigned char* img_read_bytes(Stream* s, size_t count, size_t room)
{
    unsigned char* p = nullptr;
    size_t cap = 0, got = 0;
    while (got < count) {
        p = img_grow(p, &cap, got + (count - got < 65536 ? count - got : 65536));
        size_t n = fs_read(s, p + got, (cap < count ? cap : count) - got);
        if (n == 0) {
            free(p);
            return nullptr;
        }
        got += n;
    }
    return img_grow(p, &cap, room > count ? room : count);
}

// The samples of a PPM or PGM body, count of them, scaled to bytes, in a buffer of at
// least room bytes; binary forms after their one separator byte. Maximum values above
// 255 are stored in two bytes, most significant first. NULL (with a warning) when the
// file ends before its last sample or a text sample is no number.
static unsigned char* img_read_samples(Stream* s, bool binary, int maxval, size_t count, size_t room)
{
    if (binary) {
        if (maxval > 65535) return nullptr;
        fs_getc(s);
        const int width = maxval <= 255 ? 1 : 2;
        unsigned char* p = img_read_bytes(s, count * width, room);
        if (!p) {
            msg_printf("Warning: picture '%.900s' ends before its last sample", s->name);
            return nullptr;
        }
        if (width == 2) {
            // In place: sample i is written where its first byte was or before it.
            for (size_t i = 0; i < count; i++) {
                int v = p[2 * i] << 8 | p[2 * i + 1];
                p[i] = (unsigned char)(int64_t(v) * 255 / maxval);
            }
        } else if (maxval != 255) {
            for (size_t i = 0; i < count; i++) p[i] = (unsigned char)(p[i] * 255 / maxval);
        }
        return p;
    }
    unsigned char* p = nullptr;
    size_t cap = 0;
    for (size_t i = 0; i < count; i++) {
        int v;
        if (!img_read_number(s, &v)) {
            msg_printf(fs_peekc(s) < 0 ? "Warning: picture '%.900s' ends before its last sample"
                                       : "Warning: picture '%.900s' holds a sample that is no number",
                       s->name);
            free(p);
            return nullptr;
        }
        p = img_grow(p, &cap, i + 1);
        p[i] = (unsigned char)(int64_t(v) * 255 / maxval);
    }
    return img_grow(p, &cap, room > count ? room : count);
}

int img_read_ppm(const char* magic, Stream* s, unsigned char** pixels, int* w, int* h)
{
    bool binary = !strcmp(magic, "P6");
    if (!binary && strcmp(magic, "P3")) return 0;
    int width, height, maxval;
    if (!img_read_header(s, &width, &height, &maxval)) return 0;
    size_t bytes = img_chain_bytes(width, height, 3);
    if (!bytes) return 0;
    unsigned char* p = img_read_samples(s, binary, maxval, size_t(width) * size_t(height) * 3, bytes);
    if (!p) return 0;
    img_build_mips_rgb(p, width, height);
    *pixels = p;
    *w = width;
    *h = height;
    return 1;
}

int img_read_pgm(Stream* s, unsigned char** pixels, int* w, int* h)
{
    char magic[16];
    if (fs_scanf(s, "%15s", magic) != 1) return 0;
    bool binary = !strcmp(magic, "P5");
    if (!binary && strcmp(magic, "P2")) return 0;
    int width, height, maxval;
    if (!img_read_header(s, &width, &height, &maxval)) return 0;
    size_t count = size_t(width) * size_t(height);
    unsigned char* p = img_read_samples(s, binary, maxval, count, count);
    if (!p) return 0;
    *pixels = p;
    *w = width;
    *h = height;
    return 1;
}

int img_read_predictive(const char* magic, Stream* s, unsigned char** pixels, int* w, int* h, int channels)
{
    int fc;
    if (!strcmp(magic, "Z6")) fc = 3;
    else if (!strcmp(magic, "Z7")) fc = 4;
    else return 0;
    if (channels != 3 && channels != 4) return 0;
    int width, height;
    if (!img_read_header(s, &width, &height, nullptr)) return 0;
    size_t bytes = img_chain_bytes(width, height, channels);
    if (!bytes) return 0;
    fs_getc(s);

    // Decoded in place in the file's channel count: predictions run on every stored
    // channel, also the alpha that a 3-channel reader then drops.
    const size_t row = size_t(width) * size_t(fc);
    unsigned char* d = img_read_bytes(s, row * size_t(height), 0);
    if (!d) {
        msg_printf("Warning: picture '%.900s' ends before its last pixel", s->name);
        return 0;
    }
    for (int y = 0; y < height; y++) {
        unsigned char* cur = d + size_t(y) * row;
        const unsigned char* prev = cur - row;  // read only below row 0
        for (int x = 0; x < width; x++) {
            unsigned char* q = cur + size_t(x) * size_t(fc);
            for (int k = 0; k < fc; k++) {
                int pred;
                if (y == 0) pred = x == 0 ? 0 : q[k - fc];
                else if (x == 0) pred = prev[k];
                else {
                    pred = prev[size_t(x) * fc + k] + q[k - fc] - prev[size_t(x - 1) * fc + k];
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                q[k] = (unsigned char)(q[k] + pred);
            }
        }
    }
    unsigned char* p;
    if (channels == fc) {
        // The decoded picture is the chain's base level already.
        p = static_cast<unsigned char*>(realloc(d, bytes));
        if (!p) xmalloc_fail();
    } else {
        p = static_cast<unsigned char*>(xmalloc(bytes));
        const size_t n = size_t(width) * size_t(height);
        for (size_t i = 0; i < n; i++) {
            // A Z6 read as RGBA gets alpha 0: its alpha is predicted from zeros only.
            for (int k = 0; k < 3; k++) p[i * channels + k] = d[i * fc + k];
            if (channels == 4) p[i * 4 + 3] = 0;
        }
        free(d);
    }
    img_build_mips(p, width, height, channels, 0);
    *pixels = p;
    *w = width;
    *h = height;
    return 1;
}

int img_read_stream(Stream* s, unsigned char** pixels, int* w, int* h)
{
    char magic[16];
    if (fs_scanf(s, "%15s", magic) != 1) return 0;
    if (!strcmp(magic, "P3") || !strcmp(magic, "P6")) return img_read_ppm(magic, s, pixels, w, h);
    if (!strcmp(magic, "Z6") || !strcmp(magic, "Z7")) return img_read_predictive(magic, s, pixels, w, h, 3);
    return 0;
}

// ---------------------------------------------------------------- PNG through streams

// Everything a libpng call may have to release after a longjmp lives here, never in
// the frame of the function that called setjmp.
struct PngJob {
    const char* name;
    Stream* stream;
    png_structp png;
    png_infop info;
    png_infop end;
    unsigned char* pixels;
    unsigned char* raw;  // the decoded rows as they arrive (the passes one after the other)
    size_t raw_cap;
    unsigned char* row;  // one row as libpng delivers it
    char* text;
    size_t text_len;
    size_t text_cap;
    int text_cut;  // the tags reached IMG_INFO_MAX and the rest was left out
    int width, height, channels, depth;
    int write_failed;
    // Where the reader stands in the chunk sequence after the signature: the bytes of
    // the current chunk header seen so far, and the data and CRC bytes still to come.
    unsigned char chunk_head[8];
    int chunk_head_len;
    uint64_t chunk_left;
};

static void img_png_error(png_structp png, png_const_charp message)
{
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    velk_log("PNG error in '%.900s': %s\n", job ? job->name : "?", message);
    png_longjmp(png, 1);
}

static void img_png_warning(png_structp png, png_const_charp message)
{
    PngJob* job = static_cast<PngJob*>(png_get_error_ptr(png));
    velk_log("PNG warning in '%.900s': %s\n", job ? job->name : "?", message);
}

// Follows the chunks as their bytes pass on to libpng, and refuses a chunk whose declared
// length is above its bound before libpng sees the header: libpng allocates (and clears)
// a text chunk's declared length in full, whatever png_set_chunk_malloc_max says, so a
// 43-byte file could ask for 2 GB.
static void img_png_follow_chunks(png_structp png, PngJob* job, const unsigned char* data, size_t n)
{
    while (n > 0) {
        if (job->chunk_left > 0) {
            size_t take = job->chunk_left < n ? size_t(job->chunk_left) : n;
            job->chunk_left -= take;
            data += take;
            n -= take;
            continue;
        }
        job->chunk_head[job->chunk_head_len++] = *data++;
        n--;
        if (job->chunk_head_len < 8) continue;
        job->chunk_head_len = 0;
        const unsigned char* h = job->chunk_head;
        uint32_t length = uint32_t(h[0]) << 24 | uint32_t(h[1]) << 16 | uint32_t(h[2]) << 8 | h[3];
        const bool text = !memcmp(h + 4, "tEXt", 4) || !memcmp(h + 4, "zTXt", 4) || !memcmp(h + 4, "iTXt", 4);
        if (length > (text ? IMG_PNG_TEXT_MAX : IMG_PNG_CHUNK_MAX) && memcmp(h + 4, "IDAT", 4) != 0) {
            velk_log("PNG error in '%.900s': a %.4s chunk of %u bytes\n", job->name, reinterpret_cast<const char*>(h + 4),
                     unsigned(length));
            png_error(png, "chunk too long");
        }
        job->chunk_left = uint64_t(length) + 4;  // the data and its CRC
    }
}

static void img_png_read(png_structp png, png_bytep data, size_t n)
{
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (fs_read(job->stream, data, n) != n) png_error(png, "unexpected end of file");
    img_png_follow_chunks(png, job, data, n);
}

static void img_png_write(png_structp png, png_bytep data, size_t n)
{
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (fs_write(job->stream, data, n) != n) {
        job->write_failed = 1;
        png_error(png, "write failed");
    }
}

static void img_png_flush(png_structp png)
{
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (fs_flush(job->stream) != 0) job->write_failed = 1;
}

// Appends to the tags, which grow by doubling (a .info file arrives in 4 KB pieces) and
// stop at IMG_INFO_MAX bytes with a warning.
static void img_text_append(PngJob* job, const char* text, size_t n)
{
    if (!n || job->text_cut) return;
    if (n > IMG_INFO_MAX - job->text_len) {
        n = IMG_INFO_MAX - job->text_len;
        job->text_cut = 1;
        msg_printf("Warning: text tags of '%.900s' cut at %zu bytes", job->name, IMG_INFO_MAX);
    }
    if (job->text_len + n + 1 > job->text_cap) {
        size_t cap = job->text_cap ? job->text_cap : 256;
        while (cap < job->text_len + n + 1) cap *= 2;
        auto* grown = static_cast<char*>(realloc(job->text, cap));
        if (!grown) xmalloc_fail();
        job->text = grown;
        job->text_cap = cap;
    }
    memcpy(job->text + job->text_len, text, n);
    job->text_len += n;
    job->text[job->text_len] = 0;
}

static void img_png_texts(PngJob* job, png_infop info)
{
    png_textp texts = nullptr;
    int count = 0;
    if (png_get_text(job->png, info, &texts, &count) <= 0 || !texts) return;
    for (int i = 0; i < count; i++)
        if (texts[i].text) img_text_append(job, texts[i].text, strlen(texts[i].text));
}

static void img_png_limits(png_structp png)
{
    png_set_user_limits(png, IMG_MAX_SIDE, IMG_MAX_SIDE);
    png_set_chunk_cache_max(png, IMG_PNG_CHUNK_CACHE);
    png_set_chunk_malloc_max(png, IMG_PNG_TEXT_MAX);
}

// Opens job->name, checks the signature and makes the read structs; 1 on success.
static int img_png_open(PngJob* job)
{
    job->stream = fs_open(job->name, "rb");
    if (!job->stream) return 0;
    unsigned char sig[8];
    if (fs_read(job->stream, sig, 8) != 8 || png_sig_cmp(sig, 0, 8)) return 0;
    job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, img_png_error, img_png_warning);
    if (!job->png) return 0;
    job->info = png_create_info_struct(job->png);
    job->end = png_create_info_struct(job->png);
    if (!job->info || !job->end) return 0;
    png_set_read_fn(job->png, job, img_png_read);
    png_set_sig_bytes(job->png, 8);
    img_png_limits(job->png);
    return 1;
}

static void img_png_close(PngJob* job)
{
    if (job->png) png_destroy_read_struct(&job->png, job->info ? &job->info : nullptr, job->end ? &job->end : nullptr);
    free(job->raw);
    free(job->row);
    job->raw = nullptr;
    job->row = nullptr;
    if (job->stream) fs_close(job->stream);
    job->stream = nullptr;
}

// Rows into job->pixels (allocated for the chain) with the transforms set by the caller.
static int img_png_decode_rows(PngJob* job, int channels_wanted_16)
{
    if (setjmp(png_jmpbuf(job->png))) return 0;
    png_read_info(job->png, job->info);
    png_uint_32 w = png_get_image_width(job->png, job->info);
    png_uint_32 h = png_get_image_height(job->png, job->info);
    int color = png_get_color_type(job->png, job->info);
    int depth = png_get_bit_depth(job->png, job->info);
    if (channels_wanted_16) {
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        if (depth == 16) png_set_swap(job->png);
#endif
        png_set_strip_alpha(job->png);
        if (color & PNG_COLOR_MASK_COLOR) png_set_rgb_to_gray_fixed(job->png, PNG_ERROR_ACTION_NONE, -1, -1);
    } else {
        if (color == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(job->png);
        if (color == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(job->png);
        if (png_get_valid(job->png, job->info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(job->png);
        if (depth == 16) png_set_strip_16(job->png);
        if (!(color & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(job->png);
    }
    // No interlace handling: libpng hands out each pass as a small picture of its own, in
    // the order the data arrives, and the pixels are put in place at the end. So what we
    // hold grows with what the file delivers, never with what its header claims (a 69-byte
    // PNG of 16384 x 16384 would otherwise take 1.4 GB before its data was missed).
    const bool interlaced = png_get_interlace_type(job->png, job->info) == PNG_INTERLACE_ADAM7;
    png_read_update_info(job->png, job->info);
    img_png_texts(job, job->info);

    int channels = png_get_channels(job->png, job->info);
    int out_depth = png_get_bit_depth(job->png, job->info);
    size_t rowbytes = png_get_rowbytes(job->png, job->info);
    size_t bytes, stride;
    if (channels_wanted_16) {
        if (channels != 1 || (out_depth != 8 && out_depth != 16)) png_error(job->png, "unexpected sample layout");
        if (w < 1 || h < 1 || w > unsigned(IMG_MAX_SIDE) || h > unsigned(IMG_MAX_SIDE)) png_error(job->png, "bad size");
        stride = size_t(w) * 2;
        bytes = stride * h;
    } else {
        if ((channels != 3 && channels != 4) || out_depth != 8) png_error(job->png, "unexpected sample layout");
        bytes = img_chain_bytes(int(w), int(h), channels);
        if (!bytes) png_error(job->png, "bad size");
        stride = size_t(w) * size_t(channels);
    }
    if (rowbytes > stride) png_error(job->png, "unexpected row size");
    job->width = int(w);
    job->height = int(h);
    job->channels = channels;
    job->depth = out_depth;
    const size_t pixel = size_t(channels) * size_t(out_depth / 8);
    const int passes = interlaced ? PNG_INTERLACE_ADAM7_PASSES : 1;
    job->row = static_cast<unsigned char*>(xmalloc(rowbytes));
    size_t used = 0;
    for (int pass = 0; pass < passes; pass++) {
        const png_uint_32 pw = interlaced ? PNG_PASS_COLS(w, pass) : w, ph = interlaced ? PNG_PASS_ROWS(h, pass) : h;
        if (pw == 0 || ph == 0) continue;  // libpng skips empty passes too
        for (png_uint_32 r = 0; r < ph; r++) {
            png_read_row(job->png, job->row, nullptr);
            job->raw = img_grow(job->raw, &job->raw_cap, used + pw * pixel);
            memcpy(job->raw + used, job->row, pw * pixel);
            used += pw * pixel;
        }
    }
    if (!interlaced && pixel * w == stride) {
        // The rows are the base level already.
        job->pixels = static_cast<unsigned char*>(realloc(job->raw, bytes));
        if (!job->pixels) xmalloc_fail();
        job->raw = nullptr;
    } else {
        job->pixels = static_cast<unsigned char*>(xmalloc(bytes));
        const unsigned char* q = job->raw;
        for (int pass = 0; pass < passes; pass++) {
            const png_uint_32 pw = interlaced ? PNG_PASS_COLS(w, pass) : w, ph = interlaced ? PNG_PASS_ROWS(h, pass) : h;
            if (pw == 0 || ph == 0) continue;
            for (png_uint_32 r = 0; r < ph; r++) {
                const size_t y = interlaced ? PNG_ROW_FROM_PASS_ROW(r, pass) : r;
                for (png_uint_32 c = 0; c < pw; c++, q += pixel) {
                    const size_t x = interlaced ? PNG_COL_FROM_PASS_COL(c, pass) : c;
                    memcpy(job->pixels + y * stride + x * pixel, q, pixel);
                }
            }
        }
        free(job->raw);
        job->raw = nullptr;
    }
    png_read_end(job->png, job->end);
    img_png_texts(job, job->end);
    return 1;
}

static void img_job_fail(PngJob* job)
{
    img_png_close(job);
    free(job->pixels);
    free(job->text);
    job->pixels = nullptr;
    job->text = nullptr;
}

// Copies the levels of a "[mip_custom]" picture into a new chain; 0 when a level
// would lie outside the picture.
static unsigned char* img_cut_custom_mips(const unsigned char* src, int w, int h, int base_h, int c)
{
    unsigned char* out = static_cast<unsigned char*>(xmalloc(img_chain_bytes(w, base_h, c)));
    unsigned char* o = out;
    int x = 0, y = 0, lw = w, lh = base_h;
    for (;;) {
        if (x + lw > w || y + lh > h) {
            free(out);
            return nullptr;
        }
        for (int r = 0; r < lh; r++) {
            memcpy(o, src + (size_t(y + r) * w + x) * c, size_t(lw) * c);
            o += size_t(lw) * c;
        }
        if (lw == 1 && lh == 1) break;
        if (y + lh < h) y += lh;
        else x += lw;
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    return out;
}

int img_read_png(const char* name, unsigned char** pixels, int* w, int* h, int* channels, char** info)
{
    PngJob job{};
    job.name = name;
    if (!img_png_open(&job) || !img_png_decode_rows(&job, 0)) {
        img_job_fail(&job);
        return 0;
    }
    img_png_close(&job);

    char info_name[1024];
    if (snprintf(info_name, sizeof info_name, "%s.info", name) < int(sizeof info_name)) {
        if (Stream* s = fs_open(info_name, "rb")) {
            char buf[4096];
            size_t n;
            while (!job.text_cut && (n = fs_read(s, buf, sizeof buf)) > 0) img_text_append(&job, buf, n);
            fs_close(s);
        }
    }

    int flags = job.text && strstr(job.text, "[mip_max_alpha]") ? IMG_MIP_MAX_ALPHA : 0;
    int c = job.channels, width = job.width, height = job.height;
    bool built = false;
    if (job.text && strstr(job.text, "[mip_custom]")) {
        if ((2 * height) % 3 != 0) {
            msg_printf("Warning: Invalid height for custom MIP map in '%.950s'", name);
        } else {
            int base_h = 2 * height / 3;
            unsigned char* cut = img_cut_custom_mips(job.pixels, width, height, base_h, c);
            if (cut) {
                free(job.pixels);
                job.pixels = cut;
                built = true;
            } else {
                // A level outside the picture: keep the base level and build the rest.
                msg_printf("Warning: Invalid custom MIP map layout in '%.950s'", name);
            }
            height = base_h;
        }
    }
    if (!built) img_build_mips(job.pixels, width, height, c, flags);
    *pixels = job.pixels;
    *w = width;
    *h = height;
    *channels = c;
    if (info) *info = job.text;
    else free(job.text);
    return 1;
}

int img_read_png16(const char* name, uint16_t** samples, int* w, int* h)
{
    PngJob job{};
    job.name = name;
    if (!img_png_open(&job) || !img_png_decode_rows(&job, 1)) {
        img_job_fail(&job);
        return 0;
    }
    img_png_close(&job);
    free(job.text);
    if (job.depth == 8) {
        for (int y = 0; y < job.height; y++) {
            unsigned char* row = job.pixels + size_t(y) * size_t(job.width) * 2;
            // Widened from the end, so every byte is read before its place is written.
            for (int x = job.width - 1; x >= 0; x--) {
                uint16_t v = uint16_t(row[x] * 257);
                memcpy(row + 2 * x, &v, 2);
            }
        }
    }
    *samples = reinterpret_cast<uint16_t*>(job.pixels);
    *w = job.width;
    *h = job.height;
    return 1;
}

int img_load_rgba(const char* name, unsigned char** pixels, int* w, int* h)
{
    unsigned char* p;
    int width, height, c;
    char* info = nullptr;
    if (img_read_png(name, &p, &width, &height, &c, &info)) {
        free(info);
        if (c == 4) {
            *pixels = p;
        } else {
            unsigned char* wide = static_cast<unsigned char*>(xmalloc(img_chain_bytes(width, height, 4)));
            size_t n = size_t(width) * size_t(height);
            for (size_t i = 0; i < n; i++) {
                memcpy(wide + 4 * i, p + 3 * i, 3);
                wide[4 * i + 3] = 255;
            }
            free(p);
            *pixels = wide;
        }
        *w = width;
        *h = height;
        return 1;
    }
    Stream* s = fs_open(name, "rb");
    if (!s) return 0;
    char magic[16];
    int ok = 0;
    if (fs_scanf(s, "%15s", magic) == 1 && (!strcmp(magic, "Z6") || !strcmp(magic, "Z7")))
        ok = img_read_predictive(magic, s, pixels, w, h, 4);
    fs_close(s);
    return ok;
}

// Writes prepared rows; the rows array belongs to the caller.
static int img_png_write_rows(PngJob* job, png_bytep* rows, int depth, int color, int swap16)
{
    if (setjmp(png_jmpbuf(job->png))) return 0;
    png_set_write_fn(job->png, job, img_png_write, img_png_flush);
    png_set_IHDR(job->png, job->info, png_uint_32(job->width), png_uint_32(job->height), depth, color,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(job->png, job->info);
    if (swap16) png_set_swap(job->png);
    png_write_image(job->png, rows);
    png_write_end(job->png, job->info);
    return !job->write_failed;
}

static int img_write_png(const char* name, png_bytep* rows, int w, int h, int depth, int color, int swap16)
{
    if (w < 1 || h < 1) return 0;
    PngJob job{};
    job.name = name;
    job.width = w;
    job.height = h;
    job.stream = fs_open(name, "wb");
    int ok = 0;
    if (job.stream) {
        job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, img_png_error, img_png_warning);
        if (job.png) job.info = png_create_info_struct(job.png);
        if (job.info) ok = img_png_write_rows(&job, rows, depth, color, swap16);
        if (ok && fs_flush(job.stream) != 0) ok = 0;
    }
    if (job.png) png_destroy_write_struct(&job.png, job.info ? &job.info : nullptr);
    if (job.stream) fs_close(job.stream);
    return ok;
}

// Row pointers into a buffer of h rows of stride bytes, top row first (or bottom row first).
static png_bytep* img_row_table(const unsigned char* base, int h, size_t stride, bool bottom_up)
{
    png_bytep* rows = static_cast<png_bytep*>(xmalloc(sizeof(png_bytep) * size_t(h)));
    // libpng copies each row before transforming it, so the caller's bytes stay as they are.
    for (int y = 0; y < h; y++)
        rows[y] = const_cast<png_bytep>(base + size_t(bottom_up ? h - 1 - y : y) * stride);
    return rows;
}

int img_write_png16(const char* name, const uint16_t* samples, int w, int h)
{
    if (w < 1 || h < 1) return 0;
    png_bytep* rows = img_row_table(reinterpret_cast<const unsigned char*>(samples), h, size_t(w) * 2, false);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    int ok = img_write_png(name, rows, w, h, 16, PNG_COLOR_TYPE_GRAY, 1);
#else
    int ok = img_write_png(name, rows, w, h, 16, PNG_COLOR_TYPE_GRAY, 0);
#endif
    free(rows);
    return ok;
}

int img_write_png_rgb(const char* name, const unsigned char* pixels, int w, int h)
{
    if (w < 1 || h < 1) return 0;
    png_bytep* rows = img_row_table(pixels, h, size_t(w) * 3, true);
    int ok = img_write_png(name, rows, w, h, 8, PNG_COLOR_TYPE_RGB, 0);
    free(rows);
    return ok;
}

int img_write_png_rgba(const char* name, const unsigned char* pixels, int w, int h)
{
    if (w < 1 || h < 1) return 0;
    png_bytep* rows = img_row_table(pixels, h, size_t(w) * 4, false);
    int ok = img_write_png(name, rows, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, 0);
    free(rows);
    return ok;
}
