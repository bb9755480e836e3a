// RIPEMD-160 against the published test vectors, fed whole and in pieces.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "core/digest.h"

namespace {

// Each snprintf writes two lower-case digits and a terminating zero, which the next pair
// overwrites. The last zero lands in out[40], hence 41 characters for 20 bytes.
std::string hex_of(const uint8_t d[20])
{
    char out[41];
    for (int i = 0; i < 20; i++) snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// The cuts are offsets from the start of the message, not lengths, and must not fall or pass its
// end, or cut - at would wrap. With "abc" and cuts {1, 3} the pieces are "a", "bc" and an empty
// one, since the tail after the last cut is fed even when nothing is left.
std::string digest_in_pieces(const std::string& msg, const std::initializer_list<size_t>& cuts)
{
    Ripemd160 c;
    ripemd160_init(&c);
    size_t at = 0;
    for (size_t cut : cuts) {
        ripemd160_update(&c, msg.data() + at, cut - at);
        at = cut;
    }
    ripemd160_update(&c, msg.data() + at, msg.size() - at);
    ripemd160_final(&c);
    return hex_of(c.digest);
}

struct Vector {
    std::string message;
    const char* digest;
};

// The digests are in lower case because they are compared as text with what hex_of writes.
const Vector kVectors[] = {
    {"", "9c1185a5c5e9fc54612808977ee8f548b2258d31"},
    {"a", "0bdc9d2d256b3ee9daae347be6f4dc835a467ffe"},
    {"abc", "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc"},
    {"message digest", "5d0689ef49d2fae572b881b123a85ffa21595f36"},
    {"abcdefghijklmnopqrstuvwxyz", "f71c27109c692c1b56bbdceb5b9d2865b3708dbc"},
    // 56 bytes: the padding needs a block of its own.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "12a053384a9c0c88e405a06c27dcf49ada62eb2b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "b0e20b6e3116640286ed3a87a5713079b21f5189"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "9b752e45573d4b39f4dbd3323cab82bf63326bfb"},
};

TEST(Ripemd160, PublishedVectorsWhole)
{
    for (const Vector& v : kVectors) EXPECT_EQ(digest_in_pieces(v.message, {}), v.digest) << '"' << v.message << '"';
}

TEST(Ripemd160, EverySplitPointGivesTheSameDigest)
{
    for (const Vector& v : kVectors) {
        // Both ends are included, so the first or the last piece may be empty.
        for (size_t i = 0; i <= v.message.size(); i++) {
            ASSERT_EQ(digest_in_pieces(v.message, {i}), v.digest) << "split at " << i << " of '" << v.message << "'";
            // Starting j at i lets the middle piece be empty too. For the 80-byte message and i =
            // 0 the second cut goes 0, 7, 14 and so on up to 77.
            for (size_t j = i; j <= v.message.size(); j += 7)
                ASSERT_EQ(digest_in_pieces(v.message, {i, j}), v.digest) << "splits " << i << "," << j;
        }
    }
}

TEST(Ripemd160, MillionLettersAInOddPieces)
{
    const std::string msg(1000000, 'a');
    const char* expect = "52783243c1697bdbe16d37f97f68f08325dc1528";
    EXPECT_EQ(digest_in_pieces(msg, {}), expect);
    // The hash works in 64-byte blocks: 63 and 65 shift the buffered remainder by one byte a call,
    // 256 fills four blocks exactly, and 4099 leaves 3 bytes over 64 blocks.
    for (size_t piece : {1u, 63u, 65u, 256u, 4099u}) {
        Ripemd160 c;
        ripemd160_init(&c);
        for (size_t at = 0; at < msg.size(); at += piece)
            ripemd160_update(&c, msg.data() + at, std::min(piece, msg.size() - at));
        ripemd160_final(&c);
        EXPECT_EQ(hex_of(c.digest), expect) << "pieces of " << piece;
        // The count is in bytes, not bits, and the padding added by ripemd160_final must not show
        // up in it.
        EXPECT_EQ(c.count_lo, 1000000u);
        EXPECT_EQ(c.count_hi, 0u);
    }
}

TEST(Ripemd160, EmptyPiecesChangeNothing)
{
    // An empty buffer may hand over a null pointer; it adds nothing, wherever it comes.
    for (size_t at : {0u, 1u, 3u}) {
        Ripemd160 c;
        ripemd160_init(&c);
        ripemd160_update(&c, nullptr, 0);
        ripemd160_update(&c, "abc", at);
        ripemd160_update(&c, nullptr, 0);
        // With at = 3 this points at the literal's closing zero with length 0, which is still a
        // valid address.
        ripemd160_update(&c, "abc" + at, 3 - at);
        ripemd160_final(&c);
        EXPECT_EQ(hex_of(c.digest), "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc") << at;
    }
}

TEST(Ripemd160, ByteCountCarriesIntoTheHighWord)
{
    Ripemd160 c;
    ripemd160_init(&c);
    // The count starts 16 bytes short of wrapping, so 32 bytes leave 0x10 in the low word and
    // carry 1. No digest is checked, as the count no longer agrees with the bytes fed.
    c.count_lo = 0xFFFFFFF0u;
    uint8_t bytes[32] = {};
    ripemd160_update(&c, bytes, sizeof bytes);
    EXPECT_EQ(c.count_lo, 0x10u);
    EXPECT_EQ(c.count_hi, 1u);
}

TEST(DigestMatchesHex, CaseAndMismatches)
{
    Ripemd160 c;
    ripemd160_init(&c);
    ripemd160_update(&c, "abc", 3);
    ripemd160_final(&c);
    struct Case {
        const char* text;
        int expect;
    } cases[] = {
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 1},
        {"8EB208F7E05D987A9B044A8E98C6B087F15A0BFC", 1},
        {"8eB208f7E05d987a9b044a8e98c6b087f15a0BfC", 1},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfc and more", 1},  // only the start counts
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bfd", 0},
        {"9eb208f7e05d987a9b044a8e98c6b087f15a0bfc", 0},
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bf", 0},  // one digit short
        {"8eb208f7e05d987a9b044a8e98c6b087f15a0bgc", 0},
        {"", 0},
    };
    for (const Case& k : cases) EXPECT_EQ(digest_matches_hex(k.text, c.digest), k.expect) << k.text;
}

}  // namespace
