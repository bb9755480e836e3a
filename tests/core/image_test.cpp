// Picture files: header and sample rules, predictive decoding, PNG transforms and tags,
// mip levels and their placement in the chain.
#include "core/image.h"
#include <gtest/gtest.h>
#include <png.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/scan.h"
#include "fs_fixture.h"
#include "core/msglog.h"

namespace {

using Pixels = std::vector<unsigned char>;

// Writes small picture files, byte by byte or through libpng, and checks the sizes, pixels, tag
// text and warnings that the readers give back. Tests with files make their own FsFolders, write
// under its data folder and read either through a stream, by way of read_with or directly, or by
// name. Successful readers hand over a buffer that the caller frees; colour pictures carry their
// mip levels behind the base level, so some checks index past the base. Warnings are looked up as
// substrings in the shared message log, which some tests clear first to keep out earlier lines.
bool msglog_has(const char* text)
{
    for (auto& line : g_msglog_lines)
        if (strstr(line, text)) return true;
    return false;
}

// A PNG written straight with libpng, so the reader is tested against files it did not make.
struct PngLayout {
    int w = 1, h = 1;
    int color = PNG_COLOR_TYPE_RGB;
    int depth = 8;
    int interlace = PNG_INTERLACE_NONE;
    // Must hold h rows of equal packed length, since write_png finds the row length as rows.size()
    // / h. 16-bit samples go high byte first.
    std::string rows;                  // packed rows, top first
    std::vector<png_color> palette;
    std::vector<unsigned char> trns;   // palette alpha
    // The first list goes in front of the image data and the second behind it, so a reader must
    // look in both places to collect the tags.
    std::vector<std::pair<std::string, std::string>> texts_before, texts_after;
};

void write_png(const std::string& path, const PngLayout& desc)
{
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back here with a nonzero value, which turns a failed write
    // into a failed assertion.
    ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
    png_init_io(png, f);
    png_set_IHDR(png, info, desc.w, desc.h, desc.depth, desc.color, desc.interlace, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!desc.palette.empty()) png_set_PLTE(png, info, desc.palette.data(), int(desc.palette.size()));
    if (!desc.trns.empty()) png_set_tRNS(png, info, desc.trns.data(), int(desc.trns.size()), nullptr);
    auto add_texts = [&](const std::vector<std::pair<std::string, std::string>>& texts) {
        std::vector<png_text> t(texts.size());
        for (size_t i = 0; i < texts.size(); i++) {
            t[i] = png_text{};
            t[i].compression = PNG_TEXT_COMPRESSION_NONE;
            t[i].key = const_cast<char*>(texts[i].first.c_str());
            t[i].text = const_cast<char*>(texts[i].second.c_str());
        }
        if (!t.empty()) png_set_text(png, info, t.data(), int(t.size()));
    };
    add_texts(desc.texts_before);
    png_write_info(png, info);
    size_t stride = desc.rows.size() / desc.h;
    // Adam7 needs seven passes and a plain picture one. The full rows are handed over in each
    // pass, and libpng picks out the pixels that belong to it.
    for (int pass = png_set_interlace_handling(png); pass > 0; pass--)
        for (int y = 0; y < desc.h; y++)
            png_write_row(png, reinterpret_cast<png_const_bytep>(desc.rows.data() + y * stride));
    add_texts(desc.texts_after);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    fclose(f);
}

std::string rgba_rows(const std::vector<std::array<int, 4>>& px)
{
    std::string s;
    for (auto& p : px)
        for (int v : p) s += char(v);
    return s;
}

struct Read {
    int ok = 0, w = 0, h = 0;
    Pixels px;
};

// Reads a file through its stream with the given reader of RGB or RGBA pictures.
template <typename F>
Read read_with(const std::string& path, F reader, int channels = 3)
{
    Read r;
    Stream* s = fs_open(path.c_str(), "rb");
    if (!s) return r;
    unsigned char* p = nullptr;
    r.ok = reader(s, &p, &r.w, &r.h);
    fs_close(s);
    if (r.ok) {
        // Copies the base and its mip levels, so channels must match what the reader wrote: a 2 x
        // 2 RGB picture has 12 + 3 = 15 bytes.
        r.px.assign(p, p + img_chain_bytes(r.w, r.h, channels));
        free(p);
    }
    return r;
}

}  // namespace

TEST(ImagePredictive, FlatPictureIsDeltasFromTheFirstPixel)
{
    FsFolders dirs;
    std::string path = dirs.data + "flat.z6";
    // The nine zero bytes are the deltas of the other three pixels, so each equals its prediction;
    // the last one's red is 10 + 10 - 10 = 10.
    write_whole_file(path, std::string("Z6\n# made by hand\n2 2\n") + std::string("\x0a\x14\x1e", 3) + std::string(9, '\0'));
    Read r = read_with(path, [](Stream* s, unsigned char** p, int* w, int* h) {
        char magic[16];
        // The reader takes the magic as an argument, so it is read from the stream first; %15s
        // leaves room for the terminator in 16 bytes.
        fs_scanf(s, "%15s", magic);
        return img_read_predictive(magic, s, p, w, h, 3);
    });
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.w, 2);
    EXPECT_EQ(r.h, 2);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(r.px[3 * i], 10);
        EXPECT_EQ(r.px[3 * i + 1], 20);
        EXPECT_EQ(r.px[3 * i + 2], 30);
    }
}

// Samples are stored as differences modulo 256: in the low picture (10 - 250) & 255 = 16, and 250
// + 16 = 266 wraps back to 10. Only the prediction is clamped, not the sum.
TEST(ImagePredictive, PredictionsClampAndChannelCountsConvert)
{
    FsFolders dirs;
    // One value per pixel repeated in all four channels: (0,0)=100, (1,0)=250, (0,1)=250;
    // (1,1) is predicted 250+250-100, clamped to 255, and stored as 255 + 0.
    auto pixel = [](int v) { return std::string(4, char(v)); };
    std::string clamp_high = "Z7 2 2\n" + pixel(100) + pixel(150) + pixel(150) + pixel(0);
    // (0,0)=250, (1,0)=10, (0,1)=10: predicted 10+10-250 < 0, clamped to 0, stored 0 + 5.
    std::string clamp_low = "Z7 2 2\n" + pixel(250) + pixel(int((10 - 250) & 255)) + pixel(int((10 - 250) & 255)) + pixel(5);
    struct Case {
        const char* name;
        std::string file;
        int channels;
        std::vector<int> last_pixel;
    } cases[] = {
        {"high", clamp_high, 4, {255, 255, 255, 255}},
        {"low", clamp_low, 4, {5, 5, 5, 5}},
        {"z7 as rgb drops alpha", clamp_low, 3, {5, 5, 5}},
        {"z6 as rgba has alpha 0", "Z6 1 1\n" + std::string("\x01\x02\x03", 3), 4, {1, 2, 3, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dirs.data + "p.z";
        write_whole_file(path, c.file);
        Read r = read_with(path, [&](Stream* s, unsigned char** p, int* w, int* h) {
            char magic[16];
            fs_scanf(s, "%15s", magic);
            return img_read_predictive(magic, s, p, w, h, c.channels);
        }, c.channels);
        ASSERT_TRUE(r.ok);
        // The last pixel is checked because in a 2 x 2 picture only it has a left, an upper and a
        // diagonal neighbour to predict from; it starts at (4 - 1) * channels.
        size_t last = size_t(r.w * r.h - 1) * c.channels;
        for (size_t k = 0; k < c.last_pixel.size(); k++) EXPECT_EQ(r.px[last + k], c.last_pixel[k]) << k;
    }
}

// Samples are scaled to 255 and rounded down: with maxval 15, 7 becomes 7 * 255 / 15 = 119 and 1
// becomes 17; with maxval 1000, the bytes 01 f4 are 500 and give 127. Comments may stand between
// header fields and, in text pictures, between samples.
TEST(ImagePpm, HeadersCommentsAndMaximumValues)
{
    FsFolders dirs;
    struct Case {
        const char* name;
        std::string file;
        int ok;
        std::vector<int> samples;  // first samples of the base level
    } cases[] = {
        {"binary maxval 15", "P6\n# c\n1 2\n# c2\n15\n" + std::string("\x0f\x07\x00\x01\x02\x03", 6), 1, {255, 119, 0, 17}},
        {"text maxval 15", "P3 1 1 15\n15 7\n# mid-data comment\n0\n", 1, {255, 119, 0}},
        // A text picture holds all its samples as numbers, or it is no picture: a short
        // file would otherwise grow to whatever size its header names.
        {"text cut short", "P3 2 1 15\n15 7", 0, {}},
        {"text with a non-number", "P3 1 1 15\n15 x 0\n", 0, {}},
        {"binary two-byte samples", "P6 1 1 1000\n" + std::string("\x03\xe8\x01\xf4\x00\x00", 6), 1, {255, 127, 0}},
        {"zero width", "P6 0 1 255\n\x01\x02\x03", 0, {}},
        {"negative height", "P6 1 -1 255\n\x01\x02\x03", 0, {}},
        {"maxval 0", "P6 1 1 0\n\x01\x02\x03", 0, {}},
        {"short data", "P6 2 2 255\n\x01\x02\x03", 0, {}},
        {"absurd size", "P6 100000 100000 255\n", 0, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dirs.data + "p.ppm";
        write_whole_file(path, c.file);
        Read r = read_with(path, img_read_stream);
        ASSERT_EQ(r.ok, c.ok);
        for (size_t k = 0; k < c.samples.size(); k++) EXPECT_EQ(r.px[k], c.samples[k]) << k;
    }
}

TEST(ImagePgm, OneBytePerPixelWithoutMips)
{
    FsFolders dirs;
    struct Case {
        std::string file;
        std::vector<int> samples;
    } cases[] = {
        {"P5 3 1 255\n" + std::string("\x01\x80\xff", 3), {1, 128, 255}},
        {"P2\n# shadows\n3 1\n3\n0 1 3\n", {0, 85, 255}},
    };
    for (auto& c : cases) {
        std::string path = dirs.data + "p.pgm";
        write_whole_file(path, c.file);
        // read_with copies a whole mip chain, and a grey picture has only its one level, so the
        // stream is opened and closed here instead.
        Stream* s = fs_open(path.c_str(), "rb");
        ASSERT_TRUE(s);
        unsigned char* p = nullptr;
        int w = 0, h = 0;
        ASSERT_TRUE(img_read_pgm(s, &p, &w, &h));
        fs_close(s);
        EXPECT_EQ(w, 3);
        EXPECT_EQ(h, 1);
        for (size_t k = 0; k < c.samples.size(); k++) EXPECT_EQ(p[k], c.samples[k]);
        free(p);
    }
}

// A level's pixel is the mean of a block of up to 2 x 2, with colours weighted by alpha: clear red
// beside opaque (0, 100, 50) gives that second colour, and alpha (0 + 255) / 2 = 127.
// IMG_MIP_MAX_ALPHA takes the larger alpha, 255. In an all-clear block the weights would sum to
// zero, so the plain mean is used. Means round down: 255 / 4 = 63.
TEST(ImageMips, LevelRules)
{
    struct Case {
        const char* name;
        int w, h, flags;
        std::vector<std::array<int, 4>> base;
        std::array<int, 4> first_of_next;
    } cases[] = {
        {"3x1 uses its first two pixels", 3, 1, 0, {{10, 20, 30, 255}, {30, 40, 50, 255}, {200, 200, 200, 255}}, {20, 30, 40, 255}},
        {"alpha weights colours", 2, 1, 0, {{200, 0, 0, 0}, {0, 100, 50, 255}}, {0, 100, 50, 127}},
        {"max alpha", 2, 1, IMG_MIP_MAX_ALPHA, {{200, 0, 0, 0}, {0, 100, 50, 255}}, {0, 100, 50, 255}},
        {"all clear is the plain mean", 2, 1, 0, {{200, 0, 0, 0}, {0, 100, 50, 0}}, {100, 50, 25, 0}},
        {"2x2 block", 2, 2, 0, {{100, 0, 0, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, {100, 0, 0, 63}},
        {"2x2 opaque mean", 2, 2, 0, {{100, 0, 0, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}, {1, 0, 0, 255}}, {25, 0, 0, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0xEE (238) is none of the expected values, so a byte that img_build_mips leaves
        // unwritten in the next level's first pixel fails the check.
        Pixels buf(img_chain_bytes(c.w, c.h, 4), 0xEE);
        for (size_t i = 0; i < c.base.size(); i++)
            for (int k = 0; k < 4; k++) buf[4 * i + k] = (unsigned char)c.base[i][k];
        img_build_mips(buf.data(), c.w, c.h, 4, c.flags);
        // The next level starts right behind the base: 3 * 1 * 4 = 12 bytes in for the 3 x 1
        // picture, whose width halves to 1.
        const unsigned char* next = buf.data() + size_t(c.w) * c.h * 4;
        for (int k = 0; k < 4; k++) EXPECT_EQ(next[k], c.first_of_next[k]) << k;
    }
}

TEST(ImageMips, ChainSizesAndBounds)
{
    // Each side halves on its own and stops at 1: 8 x 2 is followed by 4 x 1, 2 x 1 and 1 x 1, the
    // last three terms.
    EXPECT_EQ(img_chain_bytes(256, 64, 1), size_t(256 * 64 + 128 * 32 + 64 * 16 + 32 * 8 + 16 * 4 + 8 * 2 + 4 + 2 + 1));
    EXPECT_EQ(img_chain_bytes(3, 1, 4), size_t(4 * (3 + 1)));
    EXPECT_EQ(img_chain_bytes(0, 5, 3), 0u);
    EXPECT_EQ(img_chain_bytes(5, -1, 3), 0u);
    EXPECT_EQ(img_chain_bytes(IMG_MAX_SIDE + 1, 1, 3), 0u);
}

// Pictures come out with three channels, or four when they carry alpha, at eight bits each. A
// palette index is replaced by its colour and tRNS entry, a grey value is repeated three times,
// and 16-bit 0x1234 comes out as 0x12.
TEST(ImagePng, PaletteTransparencyGreyAndSixteenBitAreWidened)
{
    FsFolders dirs;
    PngLayout pal;
    pal.w = 2;
    pal.color = PNG_COLOR_TYPE_PALETTE;
    pal.palette = {{255, 0, 0}, {0, 0, 255}};
    pal.trns = {0, 200};
    pal.rows = std::string("\x00\x01", 2);
    PngLayout grey;
    grey.w = 2;
    grey.color = PNG_COLOR_TYPE_GRAY;
    grey.rows = std::string("\x10\xf0", 2);
    PngLayout deep;
    deep.color = PNG_COLOR_TYPE_RGB_ALPHA;
    deep.depth = 16;
    deep.rows = std::string("\x12\x34\x56\x78\x9a\xbc\xff\xff", 8);
    struct Case {
        const char* name;
        PngLayout* desc;
        int channels;
        std::vector<int> pixels;
    } cases[] = {
        {"palette + tRNS", &pal, 4, {255, 0, 0, 0, 0, 0, 255, 200}},
        {"grey", &grey, 3, {16, 16, 16, 240, 240, 240}},
        {"16-bit rgba", &deep, 4, {0x12, 0x56, 0x9a, 255}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dirs.data + "x.png";
        write_png(path, *c.desc);
        unsigned char* p = nullptr;
        int w, h, ch;
        char* info = nullptr;
        ASSERT_TRUE(img_read_png(path.c_str(), &p, &w, &h, &ch, &info));
        EXPECT_EQ(ch, c.channels);
        EXPECT_EQ(info, nullptr);
        for (size_t k = 0; k < c.pixels.size(); k++) EXPECT_EQ(p[k], c.pixels[k]) << k;
        free(p);
    }
}

TEST(ImagePng, BrokenFilesFail)
{
    FsFolders dirs;
    PngLayout ok;
    ok.w = 4;
    ok.h = 4;
    ok.rows = std::string(48, '\x55');
    std::string path = dirs.data + "ok.png";
    write_png(path, ok);
    std::string good = read_whole_file(path);
    // The last 30 bytes include the 12-byte IEND chunk and the 4-byte IDAT checksum, so the cut
    // goes deeper than those. Byte 20 is the top byte of the height (after 8 signature, 4 length,
    // 4 type and 4 width), changed without renewing the header's checksum.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a png", "P6 1 1 255\nabc"},
        {"cut in the image data", good.substr(0, good.size() - 30)},
        {"bad header crc", good.substr(0, 20) + "\x7f" + good.substr(21)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bad = dirs.data + "bad.png";
        write_whole_file(bad, c.bytes);
        unsigned char* p = nullptr;
        int w, h, ch;
        char* info = nullptr;
        EXPECT_FALSE(img_read_png(bad.c_str(), &p, &w, &h, &ch, &info));
        uint16_t* s = nullptr;
        EXPECT_FALSE(img_read_png16(bad.c_str(), &s, &w, &h));
    }
}

TEST(ImagePng, InfoTextCollectsChunksAndTheInfoFile)
{
    FsFolders dirs;
    PngLayout desc;
    desc.w = 2;
    desc.color = PNG_COLOR_TYPE_RGB_ALPHA;
    desc.rows = rgba_rows({{200, 0, 0, 0}, {0, 100, 50, 255}});
    desc.texts_before = {{"Comment", "[numberbackground:1 2 3]"}};
    desc.texts_after = {{"Comment", "[mip_max_alpha]"}};
    std::string path = dirs.data + "skin.png";
    write_png(path, desc);
    // The file's text is appended after the tags from the chunks before and after the image data,
    // and its line end is kept.
    write_whole_file(path + ".info", "[numberforeground:9 9 9]\n");
    unsigned char* p = nullptr;
    int w, h, ch;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(path.c_str(), &p, &w, &h, &ch, &info));
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info, "[numberbackground:1 2 3][mip_max_alpha][numberforeground:9 9 9]\n");
    // The tag after the image data still steers the mips: the level keeps the larger alpha.
    EXPECT_EQ(p[8 + 3], 255);
    // The base is 2 * 4 = 8 bytes, so p[8] begins the 1 x 1 level. Colours stay weighted by alpha
    // even with the tag: the clear pixel adds nothing, and green is 100, not 50.
    EXPECT_EQ(p[8 + 1], 100);
    free(p);
    free(info);
}

// [mip_custom] takes the top 64 x 64 as the base and cuts the smaller levels out of the 32 rows
// below it, so the file's height is one and a half times the base's: 64 + 32 = 96.
TEST(ImagePng, CustomMipLevelsAreCutFromThePicture)
{
    FsFolders dirs;
    // 64 x 96: each pixel's red is its x / 2 and green its y, so every copied level shows
    // where in the picture it came from.
    PngLayout desc;
    desc.w = 64;
    desc.h = 96;
    // Red is twice the column, at most 126, and green is the row, at most 95, so both fit a byte
    // and together name a pixel's place.
    for (int y = 0; y < 96; y++)
        for (int x = 0; x < 64; x++) desc.rows += std::string{char(x * 2), char(y), 7};
    std::string path = dirs.data + "custom.png";
    write_png(path, desc);
    write_whole_file(path + ".info", "[mip_custom]");
    unsigned char* p = nullptr;
    int w, h, ch;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(path.c_str(), &p, &w, &h, &ch, &info));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    // Level starts in the picture: 32x32 at (0,64), 16x16 at (32,64), 8x8 at (32,80),
    // 4x4 at (32,88), 2x2 at (32,92), 1x1 at (32,94).
    struct Level {
        int x, y, w;
    } levels[] = {{0, 0, 64}, {0, 64, 32}, {32, 64, 16}, {32, 80, 8}, {32, 88, 4}, {32, 92, 2}, {32, 94, 1}};
    size_t offset = 0;
    // Checks the first and last pixel of each level, which fixes its place and size. For the 32 x
    // 32 level, 64 * 64 * 3 = 12288 bytes in, the last pixel has red (0 + 31) * 2 = 62 and green
    // 64 + 31 = 95.
    for (auto& l : levels) {
        SCOPED_TRACE(l.w);
        const unsigned char* last = p + offset + (size_t(l.w) * l.w - 1) * 3;
        EXPECT_EQ(p[offset], l.x * 2);
        EXPECT_EQ(p[offset + 1], l.y);
        EXPECT_EQ(last[0], (l.x + l.w - 1) * 2);
        EXPECT_EQ(last[1], l.y + l.w - 1);
        offset += size_t(l.w) * l.w * 3;
    }
    free(p);
    free(info);
}

// 100 rows don't fit the layout for custom levels, so none are cut out: a warning is logged, the
// height stays 100 and the levels are averaged from the picture.
TEST(ImagePng, RefusedCustomHeightWarnsAndBuildsLevels)
{
    FsFolders dirs;
    PngLayout desc;
    desc.w = 64;
    desc.h = 100;
    desc.rows = std::string(64 * 100 * 3, '\x40');
    std::string path = dirs.data + "bad-custom.png";
    write_png(path, desc);
    write_whole_file(path + ".info", "[mip_custom]");
    unsigned char* p = nullptr;
    int w, h, ch;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(path.c_str(), &p, &w, &h, &ch, &info));
    EXPECT_EQ(h, 100);
    EXPECT_TRUE(msglog_has("Warning: Invalid height for custom MIP map in '"));
    // The picture is one flat value, so every averaged level must hold it too, down to the last
    // byte of the chain.
    size_t chain = img_chain_bytes(64, 100, 3);
    EXPECT_EQ(p[chain - 1], 0x40);  // the 1x1 level was built, not left unfilled
    free(p);
    free(info);

    // A picture one pixel wide has a valid height, but its third level would start right
    // of the picture: refused, the base kept and the levels built from it.
    PngLayout narrow;
    narrow.w = 1;
    narrow.h = 96;
    narrow.rows = std::string(96 * 3, '\x20');
    std::string narrow_path = dirs.data + "narrow-custom.png";
    write_png(narrow_path, narrow);
    write_whole_file(narrow_path + ".info", "[mip_custom]");
    msglog_clear();
    ASSERT_TRUE(img_read_png(narrow_path.c_str(), &p, &w, &h, &ch, &info));
    EXPECT_EQ(w, 1);
    // The height is still cut to the 64-row base, unlike the first picture's, so the chain is
    // sized for 1 x 64.
    EXPECT_EQ(h, 64);
    EXPECT_TRUE(msglog_has("Warning: Invalid custom MIP map layout in '"));
    chain = img_chain_bytes(1, 64, 3);
    EXPECT_EQ(p[chain - 1], 0x20);
    free(p);
    free(info);
}

TEST(ImagePng, SixteenBitGreyRoundTripAndEightBitWidening)
{
    FsFolders dirs;
    // 1 and 256 are the bytes 00 01 and 01 00, so they would change places if only one of writer
    // and reader swapped bytes.
    std::vector<uint16_t> samples = {0, 1, 255, 256, 0x1234, 0xFFFF};
    std::string path = dirs.data + "terrain.png";
    ASSERT_TRUE(img_write_png16(path.c_str(), samples.data(), 3, 2));
    uint16_t* back = nullptr;
    int w, h;
    ASSERT_TRUE(img_read_png16(path.c_str(), &back, &w, &h));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
    for (size_t i = 0; i < samples.size(); i++) EXPECT_EQ(back[i], samples[i]) << i;
    free(back);
    // The file stores big-endian samples, as PNG requires.
    PngLayout grey;
    grey.w = 3;
    grey.color = PNG_COLOR_TYPE_GRAY;
    grey.rows = std::string("\x00\x01\xff", 3);
    write_png(path, grey);
    ASSERT_TRUE(img_read_png16(path.c_str(), &back, &w, &h));
    EXPECT_EQ(back[0], 0);
    // Eight bits widen by repeating the byte, which is a factor of 257: 1 becomes 0x0101 = 257 and
    // 255 becomes 65535, so white stays white.
    EXPECT_EQ(back[1], 257);
    EXPECT_EQ(back[2], 65535);
    free(back);
}

TEST(ImagePng, RgbScreenshotIsWrittenTopRowFirst)
{
    FsFolders dirs;
    // Stored bottom to top as GL reads them: red first, blue last.
    unsigned char rows[2 * 3 * 2] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    std::string path = dirs.data + "shot.png";
    ASSERT_TRUE(img_write_png_rgb(path.c_str(), rows, 2, 2));
    unsigned char* p = nullptr;
    int w, h, ch;
    char* info = nullptr;
    ASSERT_TRUE(img_read_png(path.c_str(), &p, &w, &h, &ch, &info));
    EXPECT_EQ(ch, 3);
    // The first row read back is the last one stored, so the top left pixel is blue; the second
    // row starts at 2 * 3 = 6 and is red.
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[2], 255);
    EXPECT_EQ(p[6], 255);
    EXPECT_EQ(p[8], 0);
    free(p);
    EXPECT_FALSE(img_write_png_rgb(path.c_str(), rows, 0, 2));
}

TEST(ImageRgba, PngThenPredictiveAndNeverPpm)
{
    FsFolders dirs;
    PngLayout rgb;
    rgb.color = PNG_COLOR_TYPE_RGB;
    rgb.rows = std::string("\x01\x02\x03", 3);
    write_png(dirs.data + "a.png", rgb);
    // The name ends in .png but the content decides: a file that isn't PNG is tried as a
    // predictive picture, whose fourth byte is the alpha. A PPM under the same ending is refused.
    write_whole_file(dirs.data + "b.png", "Z7 1 1\n" + std::string("\x01\x02\x03\x04", 4));
    write_whole_file(dirs.data + "c.png", "P6 1 1 255\n\x01\x02\x03");
    unsigned char* p = nullptr;
    int w, h;
    ASSERT_TRUE(img_load_rgba((dirs.data + "a.png").c_str(), &p, &w, &h));
    EXPECT_EQ(p[3], 255);
    free(p);
    ASSERT_TRUE(img_load_rgba((dirs.data + "b.png").c_str(), &p, &w, &h));
    EXPECT_EQ(p[3], 4);
    free(p);
    EXPECT_FALSE(img_load_rgba((dirs.data + "c.png").c_str(), &p, &w, &h));
}

TEST(ImagePng, ReadFromArchiveMembersAndGzipFiles)
{
    FsFolders dirs;
    std::string made = dirs.data + "made.png";
    unsigned char px[4 * 4 * 4];
    for (int i = 0; i < 64; i++) px[i] = (unsigned char)(i * 3);
    ASSERT_TRUE(img_write_png_rgba(made.c_str(), px, 4, 4));
    std::string png = read_whole_file(made);
    // The member is followed by more archive bytes: the reader must stop at its end.
    FsFolders::put(dirs.data, "zzzz.dvz", make_dvz({{"skins/a.png", png}, {"skins/a.png.info", "[mip_max_alpha]"}, {"x", std::string(64, 'x')}}));
    // Only the .gz is written; asking for loose/b.png finds it and reads the inflated bytes.
    FsFolders::put(dirs.data, "loose/b.png.gz", make_gzip(png));
    fs_reset();
    for (const char* name : {"@skins/a.png", "@loose/b.png"}) {
        SCOPED_TRACE(name);
        unsigned char* p = nullptr;
        int w, h, ch;
        char* info = nullptr;
        ASSERT_TRUE(img_read_png(name, &p, &w, &h, &ch, &info));
        EXPECT_EQ(w, 4);
        EXPECT_EQ(ch, 4);
        EXPECT_EQ(memcmp(p, px, sizeof px), 0);
        // name[2] is 'k' in @skins/a.png and 'o' in @loose/b.png; only the first has a .info,
        // found in the archive beside it.
        EXPECT_EQ(info != nullptr, name[2] == 'k');
        free(p);
        free(info);
    }
}

// A picture's header names its size; the file must then hold that many samples. Each of
// these names a picture far larger than its few bytes, and must fail with a warning
// (the readers never take the header's word for what to hold: see the fuzz reproducers).
TEST(ImageHostileFiles, DataShorterThanTheHeaderSaysFailsWithAWarning)
{
    FsFolders dirs;
    auto stream_reader = [](Stream* s, unsigned char** p, int* w, int* h) { return img_read_stream(s, p, w, h); };
    auto grey_reader = [](Stream* s, unsigned char** p, int* w, int* h) { return img_read_pgm(s, p, w, h); };
    // Some cases fall just short: a 4 x 4 text picture needs 48 samples and gets 6, two 2-byte
    // samples need 4 bytes and get 3, and a 2 x 2 Z6 needs 12 bytes and gets one row of 6.
    struct Case {
        const char* name;
        std::string file;
        bool grey;
        const char* warning;
    } cases[] = {
        {"text ends at once", "P3 16383 16383 1", false, "ends before its last sample"},
        {"text holds a word", "P3 16384 16384 255 x", false, "is no number"},
        {"text runs out after a few", "P3 4 4 255\n1 2 3 4 5 6\n", false, "ends before its last sample"},
        {"grey text holds a word", "P2 3 1 255\n7 seven 7\n", true, "is no number"},
        {"binary without data", "P6 16384 16384 255 ", false, "ends before its last sample"},
        {"binary two-byte samples cut", "P5 2 1 1000\n" + std::string("\x03\xe8\x01", 3), true, "ends before its last sample"},
        {"predictive without data", "Z7 16384 16384\n", false, "ends before its last pixel"},
        {"predictive one row short", "Z6 2 2\n" + std::string(6, '\x01'), false, "ends before its last pixel"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        msglog_clear();
        for (const char* suffix : {"", ".gz"}) {
            std::string path = dirs.data + "p" + suffix;
            write_whole_file(path, *suffix ? make_gzip(c.file) : c.file);
            Read r = c.grey ? read_with(dirs.data + "p", grey_reader, 1) : read_with(dirs.data + "p", stream_reader);
            EXPECT_FALSE(r.ok) << suffix;
            EXPECT_TRUE(msglog_has(c.warning)) << suffix;
            // Both rounds ask for plain p, so the loose file must be gone before the second, where
            // p.gz alone is to answer.
            std::remove(path.c_str());
        }
    }
}

TEST(ImageHostileFiles, LargePicturesStillArriveWholeInPieces)
{
    // More data than one read block (64 KB), from a loose file and inflated from gzip.
    FsFolders dirs;
    const int w = 300, h = 200;
    std::string rgb;
    // Each pixel spells its own index, so a piece lost or repeated on the way shows in the last
    // pixel: index 59999 gives 95, 234 and 59999 % 251 = 10. The data is 300 * 200 * 3 = 180000
    // bytes, almost three blocks.
    for (int i = 0; i < w * h; i++) {
        rgb += char(i & 0xff);
        rgb += char((i >> 8) & 0xff);
        rgb += char(i % 251);
    }
    std::string text = "P3 3 1 255\n";
    for (int i = 0; i < 9; i++) text += std::to_string(i * 30) + (i == 8 ? "\n" : " ");
    struct Case {
        const char* name;
        std::string file;
        int w, h;
        std::vector<int> last;  // the base level's last pixel
    } cases[] = {
        {"binary", "P6 300 200 255\n" + rgb, w, h, {(w * h - 1) & 0xff, ((w * h - 1) >> 8) & 0xff, (w * h - 1) % 251}},
        {"text", text, 3, 1, {180, 210, 240}},
    };
    for (auto& c : cases)
        for (const char* suffix : {"", ".gz"}) {
            SCOPED_TRACE(std::string(c.name) + suffix);
            std::string path = dirs.data + "big" + suffix;
            write_whole_file(path, *suffix ? make_gzip(c.file) : c.file);
            Read r = read_with(dirs.data + "big", [](Stream* s, unsigned char** p, int* pw, int* ph) {
                return img_read_stream(s, p, pw, ph);
            });
            ASSERT_TRUE(r.ok);
            EXPECT_EQ(r.w, c.w);
            EXPECT_EQ(r.h, c.h);
            size_t last = (size_t(c.w) * c.h - 1) * 3;
            for (int k = 0; k < 3; k++) EXPECT_EQ(r.px[last + k], c.last[k]) << k;
            std::remove(path.c_str());
        }
}

// Raw PNG chunks, for files no PNG writer would make.
static std::string png_chunk(const char* type, const std::string& data, uint32_t declared)
{
    std::string out;
    // The length is the caller's declared value, which need not match data; PNG numbers go high
    // byte first, so 13 is written 00 00 00 0d.
    for (int s = 24; s >= 0; s -= 8) out += char((declared >> s) & 0xff);
    out += type;
    out += data;
    // A PNG checksum covers type and data but not the length, so it stays right even when the
    // declared length is false.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    for (int s = 24; s >= 0; s -= 8) out += char((crc >> s) & 0xff);
    return out;
}

TEST(ImageHostileFiles, PngTextChunksAreBoundedBeforeTheyAreRead)
{
    FsFolders dirs;
    const std::string sig = "\x89PNG\r\n\x1a\n";
    const std::string ihdr = png_chunk("IHDR", std::string("\0\0\0\1\0\0\0\1\x08\x02\0\0\0", 13), 13);
    PngLayout small;
    small.texts_before = {{"Comment", "[mip_max_alpha]"}};
    small.rows = std::string(3, '\x40');
    PngLayout big = small;
    big.texts_before = {{"Comment", std::string(1536 * 1024, 'x')}};  // 1.5 MB of one tag
    write_png(dirs.data + "small.png", small);
    write_png(dirs.data + "big.png", big);
    struct Case {
        const char* name;
        std::string bytes;
        int ok;
    } cases[] = {
        // 43 bytes whose text chunk declares 2^31 - 1: libpng would allocate and clear it.
        {"declares 2 GB", sig + ihdr + std::string("\x7f\xff\xff\xff" "tEXt" "a\0", 10), 0},
        {"a tag of 1.5 MB", read_whole_file(dirs.data + "big.png"), 0},
        {"a tag of a few bytes", read_whole_file(dirs.data + "small.png"), 1},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_whole_file(dirs.data + "t.png", c.bytes);
        unsigned char* p = nullptr;
        int w, h, ch;
        char* info = nullptr;
        ASSERT_EQ(img_read_png((dirs.data + "t.png").c_str(), &p, &w, &h, &ch, &info), c.ok);
        if (c.ok) {
            EXPECT_STREQ(info, "[mip_max_alpha]");
        }
        // Runs for refused files too, so a failed read must leave p and info null or fit to free.
        free(p);
        free(info);
    }
}

TEST(ImageHostileFiles, TagsAreCutAtTheirLimitAndLongOnesArriveWhole)
{
    FsFolders dirs;
    PngLayout plain;
    plain.rows = std::string(3, '\x40');
    write_png(dirs.data + "p.png", plain);
    // Arrives in many 4 KB reads: every piece must be kept, in order.
    std::string whole;
    // The numbered tags make the text differ from place to place, so memcmp notices a missing or
    // misplaced piece.
    for (int i = 0; whole.size() < 300000; i++) whole += "[tag" + std::to_string(i) + "]";
    std::string huge = "[mip_max_alpha]" + std::string(IMG_INFO_MAX + 5000, ' ');
    struct Case {
        const char* name;
        std::string info;
        // Expected strlen of the tag text. Past the limit exactly IMG_INFO_MAX characters remain,
        // with the terminator after them.
        size_t length;
        bool cut;
    } cases[] = {
        {"300 KB", whole, whole.size(), false},
        {"past the limit", huge, IMG_INFO_MAX, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        msglog_clear();
        write_whole_file(dirs.data + "p.png.info.gz", make_gzip(c.info));
        unsigned char* p = nullptr;
        int w, h, ch;
        char* info = nullptr;
        ASSERT_TRUE(img_read_png((dirs.data + "p.png").c_str(), &p, &w, &h, &ch, &info));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(strlen(info), c.length);
        EXPECT_EQ(memcmp(info, c.info.data(), c.length), 0);
        EXPECT_EQ(msglog_has("cut at"), c.cut);
        free(p);
        free(info);
    }
}

TEST(ImagePng, InterlacedPicturesReadAsTheirPlainTwins)
{
    // Each of the seven passes arrives as a small picture of its own and is put in place:
    // the result must be the picture the same pixels give without interlacing.
    FsFolders dirs;
    // The narrow sizes leave passes empty: a width of 1 has no pixel in passes 2, 4 and 6, which
    // start at columns 4, 2 and 1, and a height of 1 has none in passes 3, 5 and 7. A 1 x 1
    // picture has only pass 1.
    struct Case {
        int w, h, color, depth;
    } cases[] = {
        {1, 1, PNG_COLOR_TYPE_RGB, 8},      {3, 5, PNG_COLOR_TYPE_RGB_ALPHA, 8}, {17, 9, PNG_COLOR_TYPE_RGB, 8},
        {64, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8}, {1, 30, PNG_COLOR_TYPE_GRAY, 8},  {13, 11, PNG_COLOR_TYPE_GRAY, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const int samples = c.color == PNG_COLOR_TYPE_RGB ? 3 : c.color == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : 1;
        PngLayout layout;
        layout.w = c.w;
        layout.h = c.h;
        layout.color = c.color;
        layout.depth = c.depth;
        for (int i = 0; i < c.w * c.h * samples * c.depth / 8; i++) layout.rows += char((i * 37 + i / 7) & 0xff);
        write_png(dirs.data + "plain.png", layout);
        layout.interlace = PNG_INTERLACE_ADAM7;
        write_png(dirs.data + "laced.png", layout);
        // The 16-bit picture goes only through img_read_png16 below; the 8-bit ones, colour
        // included, go through both readers.
        if (c.depth == 8) {
            unsigned char *a = nullptr, *b = nullptr;
            int aw, ah, ac, bw, bh, bc;
            ASSERT_TRUE(img_read_png((dirs.data + "plain.png").c_str(), &a, &aw, &ah, &ac, nullptr));
            ASSERT_TRUE(img_read_png((dirs.data + "laced.png").c_str(), &b, &bw, &bh, &bc, nullptr));
            ASSERT_EQ(aw, bw);
            ASSERT_EQ(ah, bh);
            ASSERT_EQ(ac, bc);
            EXPECT_EQ(memcmp(a, b, img_chain_bytes(aw, ah, ac)), 0);
            free(a);
            free(b);
        }
        uint16_t *a16 = nullptr, *b16 = nullptr;
        int aw, ah, bw, bh;
        ASSERT_TRUE(img_read_png16((dirs.data + "plain.png").c_str(), &a16, &aw, &ah));
        ASSERT_TRUE(img_read_png16((dirs.data + "laced.png").c_str(), &b16, &bw, &bh));
        ASSERT_EQ(aw * ah, bw * bh);
        EXPECT_EQ(memcmp(a16, b16, size_t(aw) * ah * 2), 0);
        free(a16);
        free(b16);
    }
}

TEST(ImageHostileFiles, PngWhoseDataFallsShortOfItsHeaderFails)
{
    // A 16384 x 16384 header over a few bytes of image data: it fails when the data ends,
    // having held no more than the rows that arrived.
    FsFolders dirs;
    const std::string sig = "\x89PNG\r\n\x1a\n";
    std::string idat;
    {
        // The compressed stream is complete but holds 100 bytes, while one RGBA row of 16384
        // pixels takes 1 + 65536 with its filter byte, so not even the first row fills.
        // Interlaced, a row of the first pass still needs 1 + 2048 * 4 = 8193.
        std::string zeros(100, '\0');
        uLongf n = compressBound(uLong(zeros.size()));
        idat.resize(n);
        compress(reinterpret_cast<Bytef*>(idat.data()), &n, reinterpret_cast<const Bytef*>(zeros.data()), uLong(zeros.size()));
        idat.resize(n);
    }
    for (int interlace : {0, 1}) {
        SCOPED_TRACE(interlace);
        // 0x4000 is 16384 for width and height, followed by depth 8 and colour type 6 (RGBA). The
        // chunks carry matching lengths and checksums, so the missing rows are what makes the read
        // fail.
        std::string ihdr = std::string("\0\0\x40\0\0\0\x40\0\x08\x06\0\0", 12) + char(interlace);
        write_whole_file(dirs.data + "big.png", sig + png_chunk("IHDR", ihdr, 13) +
                                                    png_chunk("IDAT", idat, uint32_t(idat.size())) + png_chunk("IEND", "", 0));
        unsigned char* p = nullptr;
        int w, h, ch;
        EXPECT_FALSE(img_read_png((dirs.data + "big.png").c_str(), &p, &w, &h, &ch, nullptr));
        uint16_t* s = nullptr;
        EXPECT_FALSE(img_read_png16((dirs.data + "big.png").c_str(), &s, &w, &h));
    }
}
