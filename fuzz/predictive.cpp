// The predictive Z6 (RGB) and Z7 (RGBA) pictures: the input is one file, read with both
// channel counts as the texture cache and the font loader read it, and through the image
// cache. The format has one byte a channel, so a picture that comes back needs that many
// bytes in the file; with 4 channels a Z6 picture's alpha is 0 everywhere.
#include <cstdlib>
#include <cstring>
#include <string>
#include "core/file.h"
#include "core/image.h"
#include "core/scan.h"
#include "core/texture.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("pic.z", data, size);
    for (int channels : {3, 4}) {
        Stream* s = fs_open("@pic.z", "rb");
        if (!s) continue;
        char magic[16] = "";
        unsigned char* p = nullptr;
        int w = 0, h = 0;
        if (fs_scanf(s, "%15s", magic) == 1 && img_read_predictive(magic, s, &p, &w, &h, channels)) {
            const int file_channels = !strcmp(magic, "Z7") ? 4 : 3;
            FUZZ_CHECK(size >= size_t(w) * size_t(h) * size_t(file_channels), "a %dx%d picture from %zu bytes", w, h,
                       size);
            fuzz_touch(p, img_chain_bytes(w, h, channels));
            if (channels == 4 && file_channels == 3)
                for (size_t i = 3; i < size_t(w) * size_t(h) * 4; i += 4) FUZZ_CHECK(p[i] == 0, "Z6 alpha %d", p[i]);
            free(p);
        }
        fs_close(s);
    }
    unsigned char* p = nullptr;
    int w = 0, h = 0;
    if (img_load_rgba("@pic.z", &p, &w, &h)) free(p);
    if (img_get("@pic.z", &p, &w, &h)) fuzz_touch(p, img_chain_bytes(w, h, 4));
    fuzz_end();
    return 0;
}
