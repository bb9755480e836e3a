// RIPEMD-160, fed in pieces of any size: track digests, terrain data and the game-data check.
#pragma once
#include <cstddef>
#include <cstdint>

struct Ripemd160 {
    uint32_t chain[5];
    uint8_t digest[20];  // filled by ripemd160_final
    uint32_t count_lo;   // bytes fed so far, low word then high word
    uint32_t count_hi;
    uint8_t block[64];
    uint32_t block_len;
};

void ripemd160_init(Ripemd160* ctx);
void ripemd160_update(Ripemd160* ctx, const void* data, size_t length);
// Pads and stores the digest; the context must be initialised again before reuse.
void ripemd160_final(Ripemd160* ctx);
void ripemd160_compress(Ripemd160* ctx, const uint32_t words[16]);
// 1 when text begins with the 40 hexadecimal digits of digest (either letter case).
int digest_matches_hex(const char* text, const uint8_t digest[20]);
