// Picture files: PPM/PGM, the predictive Z6/Z7 form and PNG through libpng on the file
// layer's streams, and the mip chains that every colour picture carries behind its base.
#include "core/image.h"
#include <png.h>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include "core/mem.h"
#include "core/scan.h"
#include "platform/log.h"
#include "core/msglog.h"

// Bound on everything libpng allocates for one ancillary chunk and on their number:
// a hostile file cannot make us hold gigabytes of text tags.
constexpr png_alloc_size_t IMG_PNG_CHUNK_MAX = 8u << 20;
constexpr png_uint_32 IMG_PNG_CHUNK_CACHE = 1000;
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

static int img_header_int(Stream* s)
{
    img_skip_comments(s);
    int v;
    if (fs_scanf(s, "%d", &v) != 1) return -1;
    return v;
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

// Samples of a PPM or PGM body into out (count samples); binary forms after their one
// separator byte. Maximum values above 255 are stored in two bytes, most significant first.
static int img_read_samples(Stream* s, bool binary, int maxval, unsigned char* out, size_t count)
{
    if (binary) {
        if (maxval > 65535) return 0;
        fs_getc(s);
        if (maxval <= 255) {
            if (fs_read(s, out, count) != count) return 0;
            if (maxval != 255)
                for (size_t i = 0; i < count; i++) out[i] = (unsigned char)(out[i] * 255 / maxval);
            return 1;
        }
        unsigned char pair[2];
        for (size_t i = 0; i < count; i++) {
            if (fs_read(s, pair, 2) != 2) return 0;
            int v = pair[0] << 8 | pair[1];
            out[i] = (unsigned char)(int64_t(v) * 255 / maxval);
        }
        return 1;
    }
    for (size_t i = 0; i < count; i++) {
        int v = img_header_int(s);
        out[i] = (unsigned char)(int64_t(v) * 255 / maxval);
        // Past the end every sample reads as -1 too: fill them at once, so a short file
        // with a huge header does not spin through millions of failed reads.
        if (v == -1 && fs_peekc(s) == -1) {
            memset(out + i + 1, out[i], count - i - 1);
            break;
        }
    }
    return 1;
}

int img_read_ppm(const char* magic, Stream* s, unsigned char** pixels, int* w, int* h)
{
    bool binary = !strcmp(magic, "P6");
    if (!binary && strcmp(magic, "P3")) return 0;
    int width, height, maxval;
    if (!img_read_header(s, &width, &height, &maxval)) return 0;
    size_t bytes = img_chain_bytes(width, height, 3);
    if (!bytes) return 0;
    unsigned char* p = static_cast<unsigned char*>(xmalloc(bytes));
    if (!img_read_samples(s, binary, maxval, p, size_t(width) * size_t(height) * 3)) {
        free(p);
        return 0;
    }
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
    unsigned char* p = static_cast<unsigned char*>(xmalloc(count));
    if (!img_read_samples(s, binary, maxval, p, count)) {
        free(p);
        return 0;
    }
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

    // Decoded rows in the file's channel count: predictions run on every stored
    // channel, also the alpha that a 3-channel reader then drops.
    const size_t row = size_t(width) * size_t(fc);
    unsigned char* p = static_cast<unsigned char*>(xmalloc(bytes));
    unsigned char* rows = static_cast<unsigned char*>(xmalloc(2 * row));
    unsigned char* prev = rows;
    unsigned char* cur = rows + row;
    for (int y = 0; y < height; y++) {
        if (fs_read(s, cur, row) != row) {
            free(rows);
            free(p);
            return 0;
        }
        for (int x = 0; x < width; x++) {
            unsigned char* d = cur + size_t(x) * size_t(fc);
            for (int k = 0; k < fc; k++) {
                int pred;
                if (y == 0) pred = x == 0 ? 0 : d[k - fc];
                else if (x == 0) pred = prev[k];
                else {
                    pred = prev[size_t(x) * fc + k] + d[k - fc] - prev[size_t(x - 1) * fc + k];
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                d[k] = (unsigned char)(d[k] + pred);
            }
        }
        unsigned char* o = p + size_t(y) * size_t(width) * size_t(channels);
        if (channels == fc) {
            memcpy(o, cur, row);
        } else {
            for (int x = 0; x < width; x++) {
                // A Z6 read as RGBA gets alpha 0: its alpha is predicted from zeros only.
                for (int k = 0; k < 3; k++) o[x * channels + k] = cur[x * fc + k];
                if (channels == 4) o[x * 4 + 3] = 0;
            }
        }
        unsigned char* t = prev;
        prev = cur;
        cur = t;
    }
    free(rows);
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
    png_bytep* rows;
    char* text;
    size_t text_len;
    int width, height, channels, depth;
    int write_failed;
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

static void img_png_read(png_structp png, png_bytep data, size_t n)
{
    PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
    if (fs_read(job->stream, data, n) != n) png_error(png, "unexpected end of file");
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

static void img_text_append(PngJob* job, const char* text, size_t n)
{
    if (!n) return;
    char* grown = static_cast<char*>(xmalloc(job->text_len + n + 1));
    if (job->text) memcpy(grown, job->text, job->text_len);
    memcpy(grown + job->text_len, text, n);
    grown[job->text_len + n] = 0;
    free(job->text);
    job->text = grown;
    job->text_len += n;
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
    png_set_chunk_malloc_max(png, IMG_PNG_CHUNK_MAX);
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
    free(job->rows);
    job->rows = nullptr;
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
    png_set_interlace_handling(job->png);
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
    job->pixels = static_cast<unsigned char*>(xmalloc(bytes));
    job->rows = static_cast<png_bytep*>(xmalloc(sizeof(png_bytep) * h));
    for (png_uint_32 y = 0; y < h; y++) job->rows[y] = job->pixels + size_t(y) * stride;
    png_read_image(job->png, job->rows);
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
            while ((n = fs_read(s, buf, sizeof buf)) > 0) img_text_append(&job, buf, n);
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
