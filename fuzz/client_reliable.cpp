// Fuzz target: the multiplayer client's handling of reliable datagrams from a server.
#include "fuzz/client_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return client_fuzz_target("client_reliable", data, size);
}
