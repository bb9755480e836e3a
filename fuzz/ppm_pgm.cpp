// PPM and PGM pictures, binary ("P6", "P5") and text ("P3", "P2"): the input is one file,
// read as the terrain reads its shading and shadows (img_read_stream, img_read_pgm) and
// as the image cache reads a picture (img_get). A picture that comes back must have
// been in the file: a binary one needs a byte per sample, a text one a number per sample.
#include <cstdlib>
#include <cstring>
#include <string>
#include "core/file.h"
#include "core/image.h"
#include "core/texture.h"
#include "fuzz/support/fuzz_support.h"

// Every byte of a w x h picture of c channels, with its chain when it has one.
static void touch(const unsigned char* p, int w, int h, int c, bool mips)
{
    size_t n = mips ? img_chain_bytes(w, h, c) : size_t(w) * size_t(h) * size_t(c);
    FUZZ_CHECK(n > 0, "a %dx%d picture of %d channels", w, h, c);
    fuzz_touch(p, n);
}

// The smallest file that holds w x h samples of c channels: binary one byte each
// (two when the maximum value is above 255, which this bound leaves out), text at
// least one digit and one blank each but the last.
static size_t least_bytes(int w, int h, int c, bool binary)
{
    size_t samples = size_t(w) * size_t(h) * size_t(c);
    return binary ? samples : 2 * samples - 1;
}

// The magic as the readers take it: the first token ("%15s"), up to a NUL byte in it.
static std::string magic_of(const uint8_t* data, size_t size)
{
    size_t i = 0;
    while (i < size && strchr(" \t\n\v\f\r", data[i]) && data[i]) i++;
    std::string token;
    while (i < size && token.size() < 15 && !(data[i] && strchr(" \t\n\v\f\r", data[i]))) token += char(data[i++]);
    return token.c_str();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("pic.ppm", data, size);
    const std::string magic = magic_of(data, size);
    const bool binary = magic == "P6" || magic == "P5";
    unsigned char* p = nullptr;
    int w = 0, h = 0;
    if (Stream* s = fs_open("@pic.ppm", "rb")) {
        if (img_read_stream(s, &p, &w, &h)) {
            touch(p, w, h, 3, true);
            if (magic[0] == 'P') FUZZ_CHECK(size >= least_bytes(w, h, 3, binary), "a %dx%d picture from %zu bytes", w, h, size);
            free(p);
        }
        fs_close(s);
    }
    if (Stream* s = fs_open("@pic.ppm", "rb")) {
        if (img_read_pgm(s, &p, &w, &h)) {
            touch(p, w, h, 1, false);
            FUZZ_CHECK(size >= least_bytes(w, h, 1, binary), "a %dx%d grey picture from %zu bytes", w, h, size);
            free(p);
        }
        fs_close(s);
    }
    // The cache's own path: the first token decides, power-of-two sides, RGBA.
    if (img_get("@pic.ppm", &p, &w, &h)) touch(p, w, h, 4, true);
    fuzz_end();
    return 0;
}
