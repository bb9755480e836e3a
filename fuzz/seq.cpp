// ".seq" texture animations: "anim.seq" of the multi-file input (ANIM1, the step table,
// inline Z7 frames or "PNG" lines naming other files of the input), loaded through the
// texture cache as a statue or sky face names it. A file that is no ANIM1 is read as a
// picture by its first token, as the cache does.
#include <vector>
#include "core/texture.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<FuzzFile> files = fuzz_split(data, size);
    fuzz_begin(files);
    tex_get("@anim.seq");
    // The same file again through the cache, and a frame time far ahead.
    tex_get("@anim.seq");
    tex_anim_update(1 << 30);
    fuzz_end();
    return 0;
}
