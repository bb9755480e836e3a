// The text tags of a PNG picture: its text chunks and the file named like it with
// ".info" appended ("[mip_max_alpha]", "[mip_custom]", the number-plate colours). The
// input holds "pic.png" and "pic.png.info" (or "pic.png.info.gz") in the multi-file form;
// the picture is read as a texture reads it. The tags must hold the .info file's text.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"
#include "core/texture.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files = fuzz_split(data, size);
    fuzz_begin(files);
    std::string info_file;
    for (const FuzzFile& f : files)
        if (f.name == "pic.png.info") info_file = f.bytes;
    unsigned char* p = nullptr;
    int w = 0, h = 0, c = 0;
    char* info = nullptr;
    if (img_read_png("@pic.png", &p, &w, &h, &c, &info)) {
        fuzz_touch(p, img_chain_bytes(w, h, c));
        size_t len = info ? strlen(info) : 0;
        FUZZ_CHECK(len <= IMG_INFO_MAX, "%zu bytes of text tags", len);
        // Tags are cut at IMG_INFO_MAX bytes; below that nothing was left out.
        if (!info_file.empty() && len < IMG_INFO_MAX && info_file.find('\0') == std::string::npos)
            FUZZ_CHECK(info && strstr(info, info_file.c_str()), "the tags lost the .info file's text");
        free(p);
        free(info);
    }
    if (unsigned id = tex_get("@pic.png")) tex_info_text(id);
    if (img_get("@pic.png", &p, &w, &h)) fuzz_touch(p, img_chain_bytes(w, h, 4));
    fuzz_end();
    return 0;
}
