// RIPEMD-160: two parallel lines of 80 steps over each 64-byte block. The step
// tables are compile-time constants and the loops fully unrolled, so every
// rotation and word index becomes an immediate (the game-data check digests
// a megabyte at start-up and track digests run over whole terrain files).
#include "core/digest.h"
#include <cstring>
#include <utility>

namespace {

// Hashes a byte stream into a 20-byte digest and compares digests with hex text. Call init, then
// update any number of times, then final; the context carries the chain, the byte count and up to
// 63 waiting bytes between calls. Update and final turn each full block into little-endian words
// and hand them to ripemd160_compress, which folds them into the chain. Block order matters, since
// each block starts from the chain the last one left.
constexpr uint8_t kWordLeft[80] = {
    0, 1, 2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
    7, 4, 13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
    3, 10, 14, 4, 9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
    1, 9, 11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
    4, 0, 5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
constexpr uint8_t kWordRight[80] = {
    5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
    6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
    15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
    8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
    12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
constexpr uint8_t kRotLeft[80] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
    9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kRotRight[80] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
    8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
constexpr uint32_t kAddLeft[5] = {0x00000000u, 0x5a827999u, 0x6ed9eba1u, 0x8f1bbcdcu, 0xa953fd4eu};
constexpr uint32_t kAddRight[5] = {0x50a28be6u, 0x5c4dd124u, 0x6d703ef3u, 0x7a6d76e9u, 0x00000000u};

// n must be 1 to 31, as a shift by 32 is undefined; the rotation tables hold 5 to 15.
inline uint32_t rol(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// The five boolean functions; the right line runs them in reverse order.
template <int F>
inline uint32_t mix(uint32_t x, uint32_t y, uint32_t z)
{
    if constexpr (F == 0) return x ^ y ^ z;
    else if constexpr (F == 1) return (x & y) | (~x & z);
    else if constexpr (F == 2) return (x | ~y) ^ z;
    else if constexpr (F == 3) return (x & z) | (y & ~z);
    else return x ^ (y | ~z);
}

template <int J>
inline void step(uint32_t& al, uint32_t& bl, uint32_t& cl, uint32_t& dl, uint32_t& el,
                 uint32_t& ar, uint32_t& br, uint32_t& cr, uint32_t& dr, uint32_t& er, const uint32_t* x)
{
    // Steps 0 to 15 are round 0 and 64 to 79 round 4. The right line takes mix<4 - round>, so it
    // begins with the function the left line ends with.
    constexpr int round = J / 16;
    uint32_t t = rol(al + mix<round>(bl, cl, dl) + x[kWordLeft[J]] + kAddLeft[round], kRotLeft[J]) + el;
    // The five variables shift one place per step, and only the new b and the rotated d carry
    // changed values. t must be computed first, as it needs the old ones.
    al = el;
    el = dl;
    dl = rol(cl, 10);
    cl = bl;
    bl = t;
    t = rol(ar + mix<4 - round>(br, cr, dr) + x[kWordRight[J]] + kAddRight[round], kRotRight[J]) + er;
    ar = er;
    er = dr;
    dr = rol(cr, 10);
    cr = br;
    br = t;
}

template <int... J>
inline void steps(uint32_t* h, const uint32_t* x, std::integer_sequence<int, J...>)
{
    uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
    // Both lines start from the same chain value and meet again only in the sums below.
    uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
    (step<J>(al, bl, cl, dl, el, ar, br, cr, dr, er, x), ...);
    // Each new word mixes an old chain word with one from each line. The new h[0] waits in t
    // because h[4] still needs the old h[0].
    uint32_t t = h[1] + cl + dr;
    h[1] = h[2] + dl + er;
    h[2] = h[3] + el + ar;
    h[3] = h[4] + al + br;
    h[4] = h[0] + bl + cr;
    h[0] = t;
}

inline uint32_t load_le32(const uint8_t* p)
{
    // Built byte by byte, so the result doesn't depend on the machine's byte order or on
    // alignment. The casts keep the top byte's shift unsigned.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void compress_bytes(Ripemd160* ctx, const uint8_t* block)
{
    uint32_t words[16];
    for (int i = 0; i < 16; i++) words[i] = load_le32(block + 4 * i);
    ripemd160_compress(ctx, words);
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The terminating NUL lands here too, which is how digest_matches_hex stops at the end of a
    // short string.
    return -1;
}

}  // namespace

void ripemd160_init(Ripemd160* ctx)
{
    ctx->chain[0] = 0x67452301u;
    ctx->chain[1] = 0xefcdab89u;
    ctx->chain[2] = 0x98badcfeu;
    ctx->chain[3] = 0x10325476u;
    ctx->chain[4] = 0xc3d2e1f0u;
    memset(ctx->digest, 0, sizeof ctx->digest);
    ctx->count_lo = 0;
    ctx->count_hi = 0;
    ctx->block_len = 0;
}

void ripemd160_compress(Ripemd160* ctx, const uint32_t words[16])
{
    // Changes only the chain; a direct caller gets no byte counting or buffering.
    steps(ctx->chain, words, std::make_integer_sequence<int, 80>{});
}

void ripemd160_update(Ripemd160* ctx, const void* data, size_t length)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // The two halves are joined so that a carry out of the low word reaches the high one.
    uint64_t count = (uint64_t(ctx->count_hi) << 32 | ctx->count_lo) + length;
    ctx->count_lo = uint32_t(count);
    ctx->count_hi = uint32_t(count >> 32);
    // Nothing to add; an empty piece may come with a null pointer (an empty buffer's data()).
    if (length == 0) return;

    // Tops up a waiting partial block first, to keep the bytes in order. With 60 waiting and 10
    // more, 4 complete the block and 6 go on to the code below.
    if (ctx->block_len > 0) {
        size_t take = 64 - ctx->block_len;
        if (take > length) take = length;
        memcpy(ctx->block + ctx->block_len, p, take);
        ctx->block_len += uint32_t(take);
        p += take;
        length -= take;
        if (ctx->block_len < 64) return;
        compress_bytes(ctx, ctx->block);
        ctx->block_len = 0;
    }
    // Whole blocks straight from the caller's bytes, without a copy.
    for (; length >= 64; p += 64, length -= 64) compress_bytes(ctx, p);
    // Fewer than 64 bytes remain, so block_len is back within 0 to 63, which ripemd160_final needs
    // for its padding byte.
    memcpy(ctx->block, p, length);
    ctx->block_len = uint32_t(length);
}

void ripemd160_final(Ripemd160* ctx)
{
    // The padding holds the length in bits, modulo 2 to the 64th.
    uint64_t bits = (uint64_t(ctx->count_hi) << 32 | ctx->count_lo) << 3;
    uint8_t* b = ctx->block;
    uint32_t n = ctx->block_len;
    b[n++] = 0x80;
    // The length needs the last 8 bytes. With 55 waiting, n is 56 and everything fits in one
    // block; with 56 it is 57, so this block is zero-filled and the length goes into a second.
    if (n > 56) {
        memset(b + n, 0, 64 - n);
        compress_bytes(ctx, b);
        n = 0;
    }
    memset(b + n, 0, 56 - n);
    // Low byte first, like the message words.
    for (int i = 0; i < 8; i++) b[56 + i] = uint8_t(bits >> (8 * i));
    compress_bytes(ctx, b);
    ctx->block_len = 0;
    for (int i = 0; i < 5; i++)
        for (int k = 0; k < 4; k++) ctx->digest[4 * i + k] = uint8_t(ctx->chain[i] >> (8 * k));
}

int digest_matches_hex(const char* text, const uint8_t digest[20])
{
    if (!text) return 0;
    for (int i = 0; i < 20; i++) {
        int hi = hex_value(text[2 * i]);
        // Checked before the second digit is read, so a string ending here is not read past its
        // NUL.
        if (hi < 0) return 0;
        int lo = hex_value(text[2 * i + 1]);
        if (lo < 0) return 0;
        if ((hi << 4 | lo) != digest[i]) return 0;
    }
    return 1;
}
