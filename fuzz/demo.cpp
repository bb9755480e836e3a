// Fuzz target: a demo file, its header and its blocks as playback and seeking read them.
#include "fuzz/demo_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return demo_fuzz_one(data, size);
}
