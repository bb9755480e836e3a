// Makes the seed corpora of the fuzz targets from the generated game data: small pieces
// of the archive's members and of the rabbithill track (crops, a few lines, the same
// pictures in the other picture formats), written with the game's own writers where it
// has them. Deterministic: the same data gives the same seeds.
//
//     fuzz_make_seeds <build folder with zzzz.dvz and rabbithill/> <corpus folder>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/image.h"
#include "core/mem.h"
#include "fuzz/support/fuzz_support.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track.h"

namespace {

// Set once in main, like g_scratch, before the first seeds function runs; seed() builds its paths
// from it.
std::string g_out;      // the corpus folder
std::string g_scratch;  // where the game's writers put what becomes a seed

// Because it is marked noreturn, callers can go on to use a pointer or stream straight after the
// check that calls it.
[[noreturn]] void die(const std::string& why)
{
    fprintf(stderr, "fuzz_make_seeds: %s\n", why.c_str());
    exit(1);
}

// Calls mkdir on each longer prefix, so "out/scan" makes "out" and then "out/scan". Starting at 1
// avoids an empty prefix when the path begins with a slash. Results are ignored because a folder
// that already exists also reports failure; a folder that really can't be made shows up when
// seed() opens its file.
void make_folders(const std::string& path)
{
    for (size_t i = 1; i <= path.size(); i++)
        if (i == path.size() || path[i] == '/') mkdir(path.substr(0, i).c_str(), 0755);
}

// Makes the target's folder and nothing deeper, so name must not hold a slash. An existing seed of
// that name is overwritten.
void seed(const std::string& target, const std::string& name, const std::string& bytes)
{
    make_folders(g_out + "/" + target);
    std::string path = g_out + "/" + target + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    // fclose is part of the check because buffered bytes may reach the disk only then, and a full
    // disk would otherwise leave a short seed unnoticed.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) die("can't write " + path);
}

// A file of the game data, as the game reads it ("@" name).
std::string game(const std::string& name)
{
    Stream* s = fs_open(("@" + name).c_str(), "rb");
    if (!s) die("no " + name + " in the game data");
    // Bytes are appended by count, so NUL bytes in pictures and height data survive the trip
    // through the string.
    std::string out;
    char buf[65536];
    size_t n;
    while ((n = fs_read(s, buf, sizeof buf)) > 0) out.append(buf, n);
    fs_close(s);
    return out;
}

// Returns the text up to and including its lines-th newline: two lines of "a\nb\nc" give "a\nb\n".
// A text with fewer newlines comes back whole, and 0 lines give an empty string.
std::string first_lines(const std::string& text, int lines)
{
    size_t at = 0;
    for (int i = 0; i < lines && at != std::string::npos; i++) {
        at = text.find('\n', at);
        // Steps past the newline so that the next search finds the following one. npos is left
        // alone, since adding 1 would wrap it to 0 and the result would be empty instead of the
        // whole text.
        if (at != std::string::npos) at++;
    }
    return at == std::string::npos ? text : text.substr(0, at);
}


// ---- pictures

struct Picture {
    // p holds w * h * c bytes, row by row with the channels of a pixel side by side. Code that
    // builds a Picture by hand must keep the three numbers in step with it, because at() does no
    // range check.
    int w = 0, h = 0, c = 0;
    std::vector<unsigned char> p;  // base level only
    const unsigned char* at(int x, int y) const { return &p[(size_t(y) * w + x) * c]; }
};

// The ending of the name picks the reader: ".png" keeps the channel count found in the file,
// anything else goes through img_read_stream and has 3 channels.
Picture read_picture(const std::string& name)
{
    Picture pic;
    unsigned char* p = nullptr;
    char* info = nullptr;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) {
        if (!img_read_png(("@" + name).c_str(), &p, &pic.w, &pic.h, &pic.c, &info)) die("can't read " + name);
        free(info);
    } else {
        Stream* s = fs_open(("@" + name).c_str(), "rb");
        if (!s || !img_read_stream(s, &p, &pic.w, &pic.h)) die("can't read " + name);
        fs_close(s);
        pic.c = 3;
    }
    // Copies just w * h * c bytes, the base level, and drops any smaller levels behind it. The
    // reader's buffer came from malloc, hence the free.
    pic.p.assign(p, p + size_t(pic.w) * pic.h * pic.c);
    free(p);
    return pic;
}

// The window must lie wholly inside src: x0 + w may not pass src.w, nor y0 + h pass src.h. The
// channel count carries over, so a crop of an RGBA picture is still RGBA.
Picture crop(const Picture& src, int x0, int y0, int w, int h)
{
    Picture out;
    out.w = w;
    out.h = h;
    out.c = src.c;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const unsigned char* q = src.at(x0 + x, y0 + y);
            out.p.insert(out.p.end(), q, q + src.c);
        }
    return out;
}

// Writes "P6" for 3 channels and "P5" otherwise. With 1 channel the grey value is the picture's
// first channel, not an average, and an RGBA picture written with 3 loses its alpha. channels must
// not exceed pic.c.
std::string ppm_binary(const Picture& pic, int channels, int maxval = 255)
{
    std::string out = std::string(channels == 3 ? "P6" : "P5") + "\n" + std::to_string(pic.w) + " " +
                      std::to_string(pic.h) + "\n" + std::to_string(maxval) + "\n";
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            for (int k = 0; k < channels; k++) {
                // Scales 0..255 to 0..maxval, rounding down. With maxval 1000 a value of 128
                // becomes 128000 / 255 = 501, or 0x1f5, written as the bytes 01 f5: the format
                // puts the high byte first.
                int v = pic.at(x, y)[k] * maxval / 255;
                if (maxval > 255) out += char(v >> 8);
                out += char(v & 0xff);
            }
    return out;
}

// The text twin of ppm_binary, with the same scaling: at maxval 15 a value of 200 becomes 3000 /
// 255 = 11. comment goes between the magic and the width, so unless empty it needs its own "#" and
// a closing newline, or it would swallow the width.
std::string ppm_text(const Picture& pic, int channels, int maxval, const char* comment)
{
    std::string out = std::string(channels == 3 ? "P3" : "P2") + "\n" + comment + std::to_string(pic.w) + " " +
                      std::to_string(pic.h) + "\n" + std::to_string(maxval) + "\n";
    for (int y = 0; y < pic.h; y++) {
        for (int x = 0; x < pic.w; x++)
            for (int k = 0; k < channels; k++) out += std::to_string(pic.at(x, y)[k] * maxval / 255) + " ";
        out += "\n";
    }
    return out;
}

// The predictive form: each byte is the channel minus its prediction from the pixels
// before it (left, above, above + left - above-left clamped), modulo 256.
std::string predictive(const Picture& pic, int channels, const char* comment = "")
{
    // Width and height stand on lines of their own and no maximum value follows, unlike the PPM
    // header. As in ppm_text, a comment must bring its own newline.
    std::string out = std::string(channels == 4 ? "Z7" : "Z6") + "\n" + comment + std::to_string(pic.w) + "\n" +
                      std::to_string(pic.h) + "\n";
    // A channel the picture lacks reads as 255, so an RGB picture written as Z7 comes out opaque.
    auto value = [&](int x, int y, int k) { return k < pic.c ? int(pic.at(x, y)[k]) : 255; };
    for (int y = 0; y < pic.h; y++)
        for (int x = 0; x < pic.w; x++)
            for (int k = 0; k < channels; k++) {
                int pred;
                // The first pixel is predicted as 0, the rest of the top row from the left, and
                // the left column from above. That keeps the general case below from reading
                // outside the picture.
                if (y == 0) pred = x == 0 ? 0 : value(x - 1, y, k);
                else if (x == 0) pred = value(x, y - 1, k);
                else {
                    // With 120 above, 100 to the left and 90 above-left the prediction is 130.
                    // With 200, 100 and 20 it would be 280 and is held at 255.
                    pred = value(x, y - 1, k) + value(x - 1, y, k) - value(x - 1, y - 1, k);
                    pred = pred < 0 ? 0 : pred > 255 ? 255 : pred;
                }
                // The difference wraps: a value of 125 predicted as 130 is stored as -5 & 0xff =
                // 251, and adding 130 back modulo 256 gives 125 again.
                out += char((value(x, y, k) - pred) & 0xff);
            }
    return out;
}

// One text chunk for png_of. The pointers are borrowed, so the strings must outlive the call; the
// callers here pass literals.
struct PngText {
    const char* key;
    const char* text;
    bool compressed;
};

// A PNG written with libpng directly, for the forms the game's writers never make
// (palettes with transparency, grey, text chunks).
std::string png_of(const Picture& pic, int color, const std::vector<PngText>& texts = {}, bool interlaced = false,
                   int depth = 8)
{
    // The same scratch file is reused by each call, which works because the bytes are read back
    // before the function returns.
    std::string path = g_scratch + "/libpng.png";
    FILE* f = fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by jumping back to this setjmp, so it has to come before the first
    // call that writes. The null checks stand in front because png_jmpbuf needs a valid png.
    if (!f || !png || !info || setjmp(png_jmpbuf(png))) die("libpng failed");
    png_init_io(png, f);
    png_set_IHDR(png, info, pic.w, pic.h, depth, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<unsigned char> rows;
    // Channels per pixel in the file, not in pic: palette and grey pictures have one sample, taken
    // from the picture's first channel.
    int out_c = color == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : color == PNG_COLOR_TYPE_RGB ? 3 : 1;
    if (color == PNG_COLOR_TYPE_PALETTE) {
        // Eight grey levels, the darkest transparent.
        png_color palette[8];
        // The transparency table has one entry, for index 0. PNG treats palette entries beyond the
        // end of that table as opaque.
        png_byte alpha[1] = {0};
        for (int i = 0; i < 8; i++) palette[i].red = palette[i].green = palette[i].blue = png_byte(i * 36);
        png_set_PLTE(png, info, palette, 8);
        png_set_tRNS(png, info, alpha, 1, nullptr);
    }
    std::vector<png_text> chunks;
    for (const PngText& t : texts) {
        png_text c{};
        c.compression = t.compressed ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
        c.key = const_cast<char*>(t.key);
        c.text = const_cast<char*>(t.text);
        chunks.push_back(c);
    }
    // The texts have to be set before png_write_info, so that their chunks are written ahead of
    // the image data.
    if (!chunks.empty()) png_set_text(png, info, chunks.data(), int(chunks.size()));
    png_write_info(png, info);
    // For an interlaced picture this returns 7 passes, otherwise 1. libpng wants the full set of
    // complete rows in each pass and picks the pixels it needs itself, so the whole picture is
    // sent again every time.
    for (int pass = png_set_interlace_handling(png); pass > 0; pass--)
        for (int y = 0; y < pic.h; y++) {
            std::vector<unsigned char> row;
            for (int x = 0; x < pic.w; x++) {
                const unsigned char* q = pic.at(x, y);
                for (int k = 0; k < out_c; k++) {
                    // A palette index is the value divided by 32, which maps 0..255 onto the eight
                    // entries 0..7: 100 gives index 3, grey level 108. For colour output, a
                    // channel missing from the picture is filled with 255, so RGB gains an opaque
                    // alpha.
                    unsigned char v = out_c == 1 ? (color == PNG_COLOR_TYPE_PALETTE ? q[0] / 32 : q[0]) : k < pic.c ? q[k] : 255;
                    row.push_back(v);
                    if (depth == 16) row.push_back(v);  // the same byte twice: v x 257
                }
            }
            png_write_row(png, row.data());
        }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    // Must come before the file is read back, or bytes still in the stdio buffer would be missing
    // from the seed.
    fclose(f);
    return fuzz_read_file(path);
}

// samples holds w * h heights, row by row. Unlike png_of this goes through the game's own 16-bit
// writer.
std::string png16_of(const std::vector<uint16_t>& samples, int w, int h)
{
    std::string path = g_scratch + "/grey16.png";
    if (!img_write_png16(path.c_str(), samples.data(), w, h)) die("can't write a 16-bit PNG");
    return fuzz_read_file(path);
}

// ---- gzip and archives

std::string gzip(const std::string& data, int flags = 0)
{
    // The fixed ten bytes of a gzip header: magic, method 8 (deflate), the flags, a zero time
    // stamp so that runs don't differ, no extra flags, and 3 for Unix.
    std::string h = {'\x1f', '\x8b', 8, char(flags), 0, 0, 0, 0, 0, 3};
    // The optional fields must appear in this order: extra (4), name (8), comment (16), header
    // checksum (2). The explicit lengths keep the NUL bytes, which end the name and the comment
    // and form the high byte of the extra field's length, 4.
    if (flags & 4) h += std::string("\x04\x00" "ab12", 6);
    if (flags & 8) h += std::string("original\0", 9);
    if (flags & 16) h += std::string("made from the game data\0", 24);
    if (flags & 2) {
        // Covers the header bytes gathered so far, which is why this field comes last; the low 16
        // bits of the CRC-32 are stored, low byte first.
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(h.data()), uInt(h.size()));
        h += char(crc & 0xff);
        h += char((crc >> 8) & 0xff);
    }
    z_stream zs{};
    // Negative window bits ask zlib for a raw deflate stream. The gzip header and trailer are
    // added by hand here, because zlib's own would not carry the chosen flags.
    deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    // Room for the worst case, so a single deflate call with Z_FINISH can complete the stream
    // without a loop.
    std::string out(deflateBound(&zs, uLong(data.size())) + 16, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = uInt(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = uInt(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    // The trailer is the CRC-32 of the uncompressed data and then its length, both low byte first:
    // a length of 300 (0x12c) ends the file with 2c 01 00 00. Empty data gives eight zero bytes.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    std::string tail;
    for (int i = 0; i < 4; i++) tail += char((crc >> (8 * i)) & 0xff);
    for (int i = 0; i < 4; i++) tail += char((data.size() >> (8 * i)) & 0xff);
    return h + out + tail;
}

// Builds a "size name" line per member, a "-" line, and then the contents back to back in the same
// order. No offsets are stored: a member starts where the sizes before it add up to, so the two
// loops must keep one order.
std::string dvz(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string out;
    for (auto& [name, data] : members) out += std::to_string(data.size()) + " " + name + "\n";
    out += "-\n";
    for (auto& m : members) out += m.second;
    return out;
}

// ---- the targets

void seeds_archive_gzip()
{
    const std::string readme = game("readme.txt"), version = game("version.txt");
    const std::string hay = game("haybale.shp"), tuff = game("tuffblock.shp"), banner = game("banner.png");
    seed("archive", "members.dvz",
         dvz({{"readme.txt", readme}, {"version.txt", version}, {"haybale.shp", hay}, {"banner.png", banner}}));
    seed("archive", "gzip-member-and-folders.dvz",
         dvz({{"shapes//haybale.shp.gz", gzip(hay)}, {"a/b/tuffblock.shp", tuff}, {"VERSION.txt", version}}));
    // A nameless line only takes up room; the member after it starts behind it.
    seed("archive", "nameless-member.dvz", dvz({{"", "skip"}, {"tuffblock.shp", tuff}}));

    // Between them these four cover the flag bits gzip() knows, and a stream that unpacks to
    // nothing.
    seed("gzip", "plain.gz", gzip(hay));
    seed("gzip", "name-and-comment.gz", gzip(game("rabbithill/timing_gates"), 8 | 16));
    seed("gzip", "extra-and-header-crc.gz", gzip(tuff, 4 | 2));
    seed("gzip", "empty.gz", gzip(""));
}

void seeds_scan()
{
    // The first byte picks the format (its index in the target's table), the second the
    // mix of line and byte reads between the formatted ones.
    struct Case {
        int format, mix;
        const char* name;
        std::string text;
    };
    // A few lines are enough, since the target applies one format over and over to the same
    // stream.
    const std::string billboards = first_lines(game("rabbithill/billboards"), 4);
    const std::string statues = first_lines(game("rabbithill/statues"), 4);
    const std::string gates = game("rabbithill/timing_gates");
    // 13 is the length of "checkpoints:" and its newline, so the text begins at the first
    // checkpoint line. The word has to be present in the track's gates file.
    const std::string checkpoints = first_lines(gates.substr(gates.find("checkpoints:") + 13), 3);
    // The "model-vertices" case searches for a newline from offset 4. With a first line of three
    // characters and its newline, that finds the end of the second line, so the text starts with
    // the vertex lines.
    const std::string model = game("tuffblock.zm");
    // The format numbers are positions in kFormats of fuzz/scan.cpp; an entry inserted there
    // shifts the later ones and these must follow. The target takes two bits of mix per round:
    // 0x55 is 1 four times over, an fs_gets after each formatted read, 0xaa is 2 four times over,
    // an fs_getc, and 0 adds no read.
    const std::vector<Case> cases = {
        {0, 0, "token", "P6 Z7 ANIM1 PNG-frame.png\n"},
        {1, 0, "integers", "7 x 42 -5 +3 0x1f 4294967297\n"},
        {2, 0, "section-words", gates.substr(0, 200)},
        {6, 0, "billboard-lines", billboards},
        {7, 0, "statue-lines", statues},
        {9, 0, "gate-lines", checkpoints},
        {11, 0, "model-vertices", model.substr(model.find('\n', 4) + 1, 400)},
        {13, 0, "terrain-header", game("rabbithill/terrain.hf")},
        {19, 0, "flagger-header", first_lines(game("rabbithill/flaggers"), 1)},
        {23, 0x55, "picture-comments", "# a comment\n# another\nP6\n"},
        {26, 0, "automatic-base", "0x1A 017 -9 0X 08\n"},
        {34, 0, "long-double", "-2.5e-1 . -x 1e4000 1e-5000\n"},
        {39, 0xaa, "sets", "abcXYZ\n123 ]]] --- tail"},
        {59, 0, "counted-token", "   @rabbithill/tree1.png  next\n"},
    };
    // The string is built from single chars because format 0 and mix 0 are NUL bytes, which a C
    // string literal would end at.
    for (const Case& c : cases) seed("scan", c.name, std::string(1, char(c.format)) + char(c.mix) + c.text);
}

void seeds_pictures()
{
    // The sources are read once and then cropped. The offsets below are fixed, so the pictures in
    // the game data must be large enough for them; flag.png, for one, needs at least 47 rows for
    // the tall picture further down.
    const Picture sky = read_picture("sky-n.ppm");
    const Picture gate = read_picture("startgate.ppm");
    const Picture flag = read_picture("rabbithill/flag.png");  // RGBA
    const Picture shade = read_picture("rabbithill/shadingx2.ppm");
    const Picture tile = crop(sky, 40, 20, 8, 8);
    seed("ppm_pgm", "binary-rgb.ppm", ppm_binary(tile, 3));
    seed("ppm_pgm", "text-rgb-with-comment.ppm", ppm_text(crop(gate, 10, 10, 6, 5), 3, 255, "# made from startgate.ppm\n"));
    seed("ppm_pgm", "binary-grey.pgm", ppm_binary(crop(gate, 0, 0, 8, 6), 1));
    seed("ppm_pgm", "text-grey-maxval-15.pgm", ppm_text(crop(sky, 0, 0, 5, 4), 1, 15, ""));
    // A maximum above 255 makes each sample two bytes: 4 x 4 x 3 samples take 96 bytes after the
    // header.
    seed("ppm_pgm", "binary-rgb-two-byte-samples.ppm", ppm_binary(crop(sky, 8, 8, 4, 4), 3, 1000));
    seed("ppm_pgm", "shading.ppm", ppm_binary(crop(shade, 100, 100, 16, 16), 3));

    seed("predictive", "rgb.z6", predictive(crop(gate, 16, 16, 8, 8), 3));
    seed("predictive", "rgba.z7", predictive(crop(flag, 8, 16, 8, 8), 4));
    seed("predictive", "rgba-2x2.z7", predictive(crop(flag, 12, 30, 2, 2), 4));
    seed("predictive", "rgb-with-comment.z6", predictive(crop(sky, 3, 3, 5, 3), 3, "# made from sky-n.ppm\n"));

    // The seed takes the part of the name after the last slash, as seed() makes no folders below
    // the target's.
    for (const char* name : {"rabbithill/board1_1.png", "rabbithill/flag.png", "banner.png"})
        seed("png", std::string(strrchr(name, '/') ? strrchr(name, '/') + 1 : name), game(name));
    seed("png", "rgb.png", png_of(tile, PNG_COLOR_TYPE_RGB));
    seed("png", "grey.png", png_of(crop(gate, 0, 0, 8, 8), PNG_COLOR_TYPE_GRAY));
    seed("png", "palette-with-transparency.png", png_of(crop(sky, 0, 0, 8, 8), PNG_COLOR_TYPE_PALETTE));
    seed("png", "interlaced-rgba.png", png_of(crop(flag, 4, 4, 11, 7), PNG_COLOR_TYPE_RGB_ALPHA, {}, true));
    // Three rows leave the third Adam7 pass, which starts at row 4, without pixels.
    seed("png", "interlaced-palette.png", png_of(crop(sky, 0, 0, 9, 3), PNG_COLOR_TYPE_PALETTE, {}, true));
    seed("png", "interlaced-grey-16-bit.png", png_of(crop(gate, 0, 0, 5, 13), PNG_COLOR_TYPE_GRAY, {}, true, 16));
    // Two chunks with the same key, one stored plain and one compressed.
    seed("png", "text-chunks.png",
         png_of(crop(flag, 0, 0, 4, 4), PNG_COLOR_TYPE_RGB_ALPHA,
                {{"Comment", "[mip_max_alpha]", false}, {"Comment", "[numberbackground:10 20 30]", true}}));
    {
        std::vector<uint16_t> heights;
        uint16_t* samples = nullptr;
        int w = 0, h = 0;
        // Takes a 16 x 16 block of heights whose corner is at sample 200, 200 of the track's
        // terrain.
        if (!img_read_png16("@rabbithill/terrain.png", &samples, &w, &h)) die("can't read terrain.png");
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) heights.push_back(samples[size_t(200 + y) * w + 200 + x]);
        free(samples);
        seed("png", "heights-16-bit.png", png16_of(heights, 16, 16));
    }

    // The tags: a custom mip layout needs a picture 1.5 times its base level's height.
    Picture tall;
    // 16 x 24 is a 16 x 16 base level with 8 more rows below it. The rows come from every second
    // row of the flag, so source rows 0 to 46 are read.
    tall.w = 16;
    tall.h = 24;
    tall.c = 4;
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 16; x++) {
            const unsigned char* q = flag.at(x, y * 2);
            tall.p.insert(tall.p.end(), q, q + 4);
        }
    const std::string small = png_of(crop(flag, 0, 0, 8, 8), PNG_COLOR_TYPE_RGB_ALPHA);
    seed("png_info", "custom-mips", fuzz_join({{"pic.png", png_of(tall, PNG_COLOR_TYPE_RGB_ALPHA)}, {"pic.png.info", "[mip_custom]\n"}}));
    seed("png_info", "plate-colours",
         fuzz_join({{"pic.png", game("rabbithill/flag.png")},
                    {"pic.png.info", "[mip_max_alpha]\n[numberbackground:255 255 255]\n[numberforeground:0 0 0]\n"}}));
    seed("png_info", "gzip-info", fuzz_join({{"pic.png", small}, {"pic.png.info.gz", gzip("[mip_max_alpha]\n")}}));
    // The tag inside the picture and the one in the file beside it differ, so the seed carries
    // both sources at once.
    seed("png_info", "chunk-and-file",
         fuzz_join({{"pic.png", png_of(crop(flag, 0, 0, 4, 4), PNG_COLOR_TYPE_RGB_ALPHA, {{"Comment", "[mip_custom]", false}})},
                    {"pic.png.info", "[mip_max_alpha]"}}));

    // Animations: inline frames, frames in other files, and a picture that is no ANIM1.
    std::string inline_frames = "ANIM1\n3 2 4 1\n0 1 0\n";
    inline_frames += predictive(crop(flag, 0, 0, 4, 4), 4) + "\n";
    inline_frames += predictive(crop(flag, 4, 8, 4, 4), 4) + "\n";
    seed("seq", "inline-frames", fuzz_join({{"anim.seq", inline_frames}}));
    // The two frame lines differ in their blanks, and the names after "@" match the files packed
    // with the animation.
    seed("seq", "png-frames",
         fuzz_join({{"anim.seq", "ANIM1\n4 2 2 0\n0 1 1 0\nPNG @one.png\nPNG  @two.png  \n"},
                    {"one.png", game("rabbithill/board1_1.png")},
                    {"two.png", game("rabbithill/board1_2.png")}}));
    seed("seq", "picture-not-anim1", fuzz_join({{"anim.seq", ppm_binary(crop(sky, 0, 0, 4, 4), 3)}}));
}

void seeds_models_shapes()
{
    const std::string tuff = game("tuffblock.zm");
    seed("model", "zm1", fuzz_join({{"m.zm", tuff}}));
    seed("model", "zm1-haybale", fuzz_join({{"m.zm", game("haybale.zm")}}));
    seed("model", "zm2-skinned", fuzz_join({{"m.zm", game("rider_plate.zm")}}));
    // The legacy form: "V T", then the vertices and triangles of one mesh.
    {
        // header is where the second line starts, and counts is the newline that ends it. The text
        // after counts is the mesh itself, which the legacy seed reuses unchanged.
        size_t header = tuff.find('\n') + 1, counts = tuff.find('\n', header);
        std::string line = tuff.substr(header, counts - header);
        int v = 0, t = 0;
        float f[5];
        // The second line holds five numbers and then the vertex and triangle counts. Only the two
        // counts are kept, to become the legacy first line.
        if (sscanf(line.c_str(), "%f %f %f %f %f %d %d", &f[0], &f[1], &f[2], &f[3], &f[4], &v, &t) != 7)
            die("unexpected tuffblock.zm");
        seed("model", "legacy", fuzz_join({{"m.zm", std::to_string(v) + " " + std::to_string(t) + "\n" + tuff.substr(counts + 1)}}));
    }
    // Level 1 is plain, level 2 is left out, level 3 is compressed, and the last name has a letter
    // where the number goes.
    seed("model", "levels-of-detail",
         fuzz_join({{"m.zm", tuff}, {"m_lod1.zm", game("haybale.zm")}, {"m_lod3.zm.gz", gzip(tuff)}, {"m_lodx.zm", tuff}}));

    for (const char* name : {"haybale.shp", "tuffblock.shp", "banner.shp", "startgate.shp", "front_wheel.shp",
                             "generic_frame.shp", "generic_rider.shp"})
        seed("shape", name, game(name));
}

// The rabbithill track cut down to 2^7 tiles a side: its samples and tiles from a window
// of the field (x 0..512, z 512..1024, where the start is), the objects in it moved with it.
constexpr int kWindowZ = 256;  // in samples; 128 tiles
// The same shift as kWindowZ but in world units: 256 samples at 2 units each. The two must change
// together, or the objects would no longer stand on their ground.
constexpr float kShiftZ = 512.0f;

// Each string is the full content of one file of the cut track, ready to be packed with fuzz_join.
struct Crop {
    std::string hf, png16, inline_hf, shading, tilemap, shadows;
};

Crop crop_terrain()
{
    Crop c;
    uint16_t* samples = nullptr;
    int w = 0, h = 0;
    if (!img_read_png16("@rabbithill/terrain.png", &samples, &w, &h)) die("can't read terrain.png");
    std::vector<uint16_t> cut;
    // 128 tiles at two samples each, plus the closing edge, make 257 samples a side. The last row
    // read is 256 + 256 = 512, so the source needs at least 513 rows.
    for (int z = 0; z < 257; z++)
        for (int x = 0; x < 257; x++) cut.push_back(samples[size_t(kWindowZ + z) * w + x]);
    free(samples);
    float cell, lo, hi;
    int n;
    if (sscanf(game("rabbithill/terrain.hf").c_str(), "%d %f %f %f", &n, &cell, &lo, &hi) != 4) die("bad terrain.hf");
    char header[128];
    // The size exponent becomes 7 for the 128 tiles, while the other three numbers are carried
    // over from the full track, so the cut terrain keeps its scale.
    snprintf(header, sizeof header, "7 %f %f %f\n", cell, lo, hi);
    c.hf = header;
    c.png16 = png16_of(cut, 257, 257);
    // The inline form is the same header, a colon, and the samples as two bytes each, low byte
    // first: 257 x 257 x 2 = 132098 bytes of heights.
    c.inline_hf = c.hf + ":";
    for (uint16_t v : cut) {
        c.inline_hf += char(v & 0xff);
        c.inline_hf += char(v >> 8);
    }
    Picture shade = read_picture("rabbithill/shadingx2.ppm");
    Picture window = crop(shade, 0, kWindowZ, 257, 257);
    c.shading = ppm_binary(window, 3);
    // Shadows as light: lit where the baked shading is bright.
    c.shadows = ppm_binary(window, 1);
    std::string tiles = game("rabbithill/tilemap");
    // The tile map has one byte per tile and 256 tiles a row. The window starts at tile row 256 /
    // 2 = 128, and the first 128 bytes of each row are its x range.
    for (int z = 0; z < 128; z++) c.tilemap += tiles.substr(size_t(kWindowZ / 2 + z) * 256, 128);
    return c;
}

// Moves every "[ x y z ]" of a flaggers text by the window's shift.
std::string shift_triples(const std::string& text)
{
    // Copies the text between triples unchanged and rewrites z alone: "[ 10 2 600 ]" becomes "[
    // 10.000 2.000 88.000 ]".
    std::string out;
    size_t at = 0;
    while (true) {
        size_t open = text.find('[', at);
        if (open == std::string::npos) break;
        size_t close = text.find(']', open);
        float x, y, z;
        // The first bracket that has no end or doesn't start with three numbers stops the loop;
        // the text from at onward, including later triples, is then appended as it was.
        if (close == std::string::npos || sscanf(text.c_str() + open, "[ %f %f %f ]", &x, &y, &z) != 3) break;
        char buf[96];
        snprintf(buf, sizeof buf, "[ %.3f %.3f %.3f ]", x, y, z - kShiftZ);
        out += text.substr(at, open - at) + buf;
        at = close + 1;
    }
    return out + text.substr(at);
}

// The window's objects, read and written by the game's own readers and writers.
void cut_objects(std::string* gates, std::string* billboards, std::string* statues)
{
    // Each of the three parts loads into the game's globals, edits them, writes a file, reads it
    // back and then empties the globals. The gates go first because reading them also fills
    // g_statues, which must be empty again before the statues are read.
    gates_read("@rabbithill/timing_gates");
    // Starts and gates are moved but none is dropped, unlike the billboards and statues below. One
    // that stood outside the window stays outside it: z 300 becomes -212.
    for (int i = 0; i < g_start_count; i++) g_start_pos[i][2] -= kShiftZ;
    for (int i = 0; i < g_gate_count; i++) g_gates[i].pos[2] -= kShiftZ;
    // The start gates' statues: the statues file never holds them.
    for (size_t i = 0; i < g_statues.count; i++) free(g_statues.items[i].shape);
    dyn_free(g_statues);
    if (!gates_write_to(("@" + std::string("cut/timing_gates")).c_str())) die("can't write the gates");
    *gates = fuzz_read_file(fuzz_home_path("cut/timing_gates"));
    gates_free();

    billboards_read("@rabbithill/billboards");
    DynArray<Billboard> kept{};
    // Keeps the first 40 billboards inside the window, in file order, and stops there. The ranges
    // leave out their upper ends: x 512 is dropped, while z 1000 is kept and becomes 488.
    for (size_t i = 0; i < g_billboards.count && kept.count < 40; i++) {
        Billboard b = g_billboards.items[i];
        if (b.x < 0 || b.x >= 512 || b.z < kShiftZ || b.z >= 1024) continue;
        b.z -= kShiftZ;
        dyn_push(kept, b);
    }
    dyn_free(g_billboards);
    // The global takes over the storage of kept, so it is freed once, through the global, after
    // the file has been written.
    g_billboards = kept;
    if (!billboards_write_to("@cut/billboards")) die("can't write the billboards");
    *billboards = fuzz_read_file(fuzz_home_path("cut/billboards"));
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);

    statues_read("@rabbithill/statues");
    DynArray<Statue> keep{};
    // Unlike the billboard loop this one doesn't stop at 40, because the shape of each statue has
    // to be freed, kept or not.
    for (size_t i = 0; i < g_statues.count; i++) {
        Statue s = g_statues.items[i];
        free(s.shape);
        // Keeps the freed pointer out of the copy that goes into keep.
        s.shape = nullptr;
        if (keep.count >= 40 || s.x < 0 || s.x >= 512 || s.z < kShiftZ || s.z >= 1024) continue;
        s.z -= kShiftZ;
        dyn_push(keep, s);
    }
    dyn_free(g_statues);
    g_statues = keep;
    // The shapes are already gone at this point; the position and the other fields are what is
    // left to write.
    if (!statues_write_to("@cut/statues")) die("can't write the statues");
    *statues = fuzz_read_file(fuzz_home_path("cut/statues"));
    dyn_free(g_statues);
}

void seeds_track()
{
    const Crop c = crop_terrain();
    const std::string tileinfo = game("rabbithill/tileinfo");
    const std::string texturelist = "1.05 4 14 rabbithill/dirt.png\n0.85 7 22 rabbithill/grass.png\nrabbithill/sand.png\n";
    const Picture flag = read_picture("rabbithill/flag.png");
    // flag.png has four channels, and writing three of them drops the alpha.
    const std::string decal_picture = ppm_binary(crop(flag, 8, 16, 8, 8), 3);
    // The names after "@" must match the name the picture is packed under, "trk/mark.ppm", in the
    // seeds that use these lines.
    const std::string decals = "[ 100 120 ] 0.5 6 1.5 @trk/mark.ppm\n[ 300.25 40 ] -1.25 3 1 @trk/mark.ppm\n";

    seed("terrain", "heights-in-png",
         fuzz_join({{"trk/terrain.hf", c.hf}, {"trk/terrain.png", c.png16}, {"trk/shadingx2.ppm", c.shading},
                    {"trk/tilemap", c.tilemap}, {"trk/tileinfo", tileinfo}}));
    seed("terrain", "inline-heights",
         fuzz_join({{"trk/terrain.hf", c.inline_hf}, {"trk/texturelist", texturelist}, {"trk/shadows.pgm", c.shadows}}));
    seed("terrain", "header-only", fuzz_join({{"trk/terrain.hf", c.hf}}));
    seed("terrain", "decals",
         fuzz_join({{"trk/terrain.hf", c.hf}, {"trk/decals", decals}, {"trk/mark.ppm", decal_picture}}));

    seed("decals", "two-decals", fuzz_join({{"decals", decals}, {"trk/mark.ppm", decal_picture}}));
    // The second decal names a picture that is not packed, between two that share one that is.
    seed("decals", "png-and-missing-pictures",
         fuzz_join({{"decals", "[ 10 10 ] 0 4 1 @d.png\n[ 20 20 ] 0 4 1 @missing.png\n[ 250 250 ] 3.1 80 0.25 @d.png\n"},
                    {"d.png", game("rabbithill/flag.png")}}));
    seed("decals", "empty-file", fuzz_join({{"decals", ""}}));

    seed("tileinfo", "rabbithill", tileinfo);
    // Besides well-formed tiles this has a quoted texture name with a blank in it, a negative
    // number and an unknown line at the end.
    seed("tileinfo", "materials-and-roost",
         "texture @grass.png\naddtile\ntexture @dirt.png\nfriction 0.5 40\nfriction 1.2 10\nroll_resist 6 4 10\n"
         "roost count=20 r=128 fade_a=-512 \"texture=@roost 2.png\"\nroost splash=1\naddtile\n"
         "texture @rabbithill/grass-dirt-1010.png\naddtile\ntexture @grass-alt2.png\naddtile\nbogus line\n");
    seed("texturelist", "rabbithill", texturelist);

    std::string gates, billboards, statues;
    // The cut versions go into the track seeds; the single-file seeds below use the text of the
    // full track, as no terrain comes with them.
    cut_objects(&gates, &billboards, &statues);
    const std::string full_gates = game("rabbithill/timing_gates");
    seed("gates", "rabbithill", full_gates);
    seed("gates", "checkpoints-only",
         "checkpoints:\n10 [1 0 1] [0 0 1]\n12 [5 0 9] [1 0 0]\nfirstlap:\n0 100001 -5\nnormallap:\n1 0 100003\n");
    seed("lighting", "rabbithill", game("rabbithill/lighting"));
    seed("lighting", "points-and-fog",
         "sun_vector [ 0 2 0 ]\nflare_element [ 0 0 ] [ 1 1 1 ] 0.5 @glow.png\nflare_point [ 10 20 30 ]\n"
         "flare_point [ 1 1 1 ]\nfog [ 0.5 0.5 0.5 ] 0.01\nsky_u @sky-u.ppm\nmisspelt [ 1 ]\nambient [ 9 9 9 ]\n");
    seed("billboards", "rabbithill", first_lines(game("rabbithill/billboards"), 30));
    // The tints differ in form: one colour, two colours, and one with five digits instead of six.
    seed("billboards", "tints", "[1 0 2] 10 0.5 #ff8000#@tree.png\n[3 0 4] 8 1 #ffffff##00ff00#@odd.png\n"
                                "[5 0 6] 9 1 #12345#@five.png\n");
    seed("statues", "rabbithill", first_lines(game("rabbithill/statues"), 30));
    seed("statues", "null-names-and-facing", "[1 0 2] 4.0 @banner.zm null null\n[3 0.5 4] -7 null @t.png @banner.shp\n");
    seed("flaggers", "rabbithill", game("rabbithill/flaggers"));

    // The whole cut track, with the few shapes and models its objects name.
    std::vector<FuzzFile> track = {
        {"trk/terrain.hf", c.hf},         {"trk/terrain.png", c.png16},       {"trk/shadingx2.ppm", c.shading},
        {"trk/tilemap", c.tilemap},       {"trk/tileinfo", tileinfo},         {"trk/timing_gates", gates},
        {"trk/billboards", billboards},   {"trk/statues", statues},           {"trk/lighting", game("rabbithill/lighting")},
        {"trk/flaggers", shift_triples(game("rabbithill/flaggers"))},         {"trk/decals", decals},
        {"trk/mark.ppm", decal_picture},  {"haybale.shp", game("haybale.shp")}, {"haybale.zm", game("haybale.zm")},
        {"startgate.shp", game("startgate.shp")}};
    seed("track", "rabbithill-cut", fuzz_join(track));
    // The small counterpart of the full cut: a height header without heights, a texture list in
    // place of the tile files, the gates and three statue lines, with no shapes or models.
    std::vector<FuzzFile> bare = {{"trk/terrain.hf", c.hf}, {"trk/texturelist", texturelist},
                                  {"trk/timing_gates", gates}, {"trk/statues", first_lines(statues, 3)}};
    seed("track", "terrain-and-gates", fuzz_join(bare));
}

// The texts with control bytes give their length, since a literal alone would end at the first
// NUL. Some are split in two, as in "\x7f" "ab", because a hex escape would otherwise take the
// following letters or digits as part of itself.
void seeds_settings()
{
    // The first byte picks the record (the target's order: choices, numbers, texts).
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "450sxf(2011)"}, {0, "yz250f_se(2006)"}, {1, "Yes"}, {1, "yes"}, {2, "Robot (4 stroke)"},
        {3, "Windowed"}, {5, "Hardware/Copy"}, {6, "rabbithill"}, {7, "110.000000"}, {7, "500"},
        {8, "0.33"}, {9, "-2.000000"}, {10, "0.0625"}, {11, "1e-7"}, {12, "laps"}, {13, "4999.9"},
        {14, std::string("Ned Roostline\0\x01\x01\x08\x7f" "ab\x02Z", 22)}, {15, std::string("999\0" "1\x01\x01" "7", 8)},
        {16, "race.dirtvane.net"}, {17, std::string("say hello\0\x08\x08\x08", 13)},
    };
    // Names come from the position in the list, so a case added in the middle renames the seeds
    // after it. Record 0 is a NUL byte, kept by building the string from a char.
    int i = 0;
    for (const auto& [record, text] : cases) seed("settings", "record-" + std::to_string(i++), std::string(1, char(record)) + text);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) die("usage: fuzz_make_seeds <build folder> <corpus folder>");
    g_out = argv[2];
    // An array rather than a pointer to a literal, because mkdtemp writes the final name over the
    // X's.
    char scratch[] = "/tmp/dvseeds-XXXXXX";
    if (!mkdtemp(scratch)) die("no scratch folder");
    g_scratch = scratch;
    // The game data as the game finds it; the writers' "@" names land in the private home.
    fuzz_begin({});
    // Has to come after fuzz_begin and before the first game() call, so that "@" names are looked
    // up in the build folder given on the command line.
    setenv("DV_HOME", argv[1], 1);
    fs_reset();
    seeds_archive_gzip();
    seeds_scan();
    seeds_pictures();
    seeds_models_shapes();
    seeds_track();
    seeds_settings();
    std::error_code ignored;
    // The error_code form doesn't throw. A scratch folder that can't be removed is no reason to
    // fail, since the seeds are already written.
    std::filesystem::remove_all(g_scratch, ignored);
    return 0;
}
