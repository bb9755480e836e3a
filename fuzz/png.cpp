// PNG pictures through libpng on the file layer's streams: the input is one file, read
// as a texture picture (8-bit RGB or RGBA with its mip chain and text tags), as terrain
// heights (16-bit grey), as a font picture and through the image and texture caches.
#include <cstdlib>
#include <cstring>
#include "core/image.h"
#include "core/texture.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("pic.png", data, size);
    unsigned char* p = nullptr;
    int w = 0, h = 0, c = 0;
    char* info = nullptr;
    if (img_read_png("@pic.png", &p, &w, &h, &c, &info)) {
        FUZZ_CHECK(c == 3 || c == 4, "%d channels", c);
        fuzz_touch(p, img_chain_bytes(w, h, c));
        if (info) FUZZ_CHECK(strlen(info) <= IMG_INFO_MAX, "%zu bytes of text tags", strlen(info));
        free(p);
        free(info);
    }
    uint16_t* samples = nullptr;
    if (img_read_png16("@pic.png", &samples, &w, &h)) {
        FUZZ_CHECK(w >= 1 && h >= 1 && w <= IMG_MAX_SIDE && h <= IMG_MAX_SIDE, "a %dx%d height picture", w, h);
        fuzz_touch(samples, size_t(w) * size_t(h) * 2);
        free(samples);
    }
    if (img_load_rgba("@pic.png", &p, &w, &h)) {
        fuzz_touch(p, size_t(w) * size_t(h) * 4);
        free(p);
    }
    if (img_get("@pic.png", &p, &w, &h)) fuzz_touch(p, img_chain_bytes(w, h, 4));
    tex_get("@pic.png");
    fuzz_end();
    return 0;
}
