// gzip members: the input is "blob.gz" in the game-data folder, opened as "@blob" the way
// a track's "terrain.hf" finds "terrain.hf.gz". What the stream delivers is compared with
// zlib's own gzip reader: the same bytes as far as both get, and all of them when the
// member is whole (zlib also checks its CRC, which the game does not).
#include <zlib.h>
#include <cstring>
#include <string>
#include "core/file.h"
#include "fuzz/support/fuzz_support.h"

// A member inflates to at most this much in one input: more is a bomb, not a test.
static constexpr size_t kCap = 8u << 20;

// zlib's reading of the first member; *whole when it ended with a good trailer.
static std::string zlib_inflate(const uint8_t* data, size_t size, bool* whole)
{
    std::string out;
    *whole = false;
    z_stream zs{};
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(size);
    unsigned char buf[16384];
    for (;;) {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        int r = inflate(&zs, Z_NO_FLUSH);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - zs.avail_out);
        if (r == Z_STREAM_END) {
            *whole = true;
            break;
        }
        if (r != Z_OK || out.size() >= kCap) break;
    }
    inflateEnd(&zs);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("blob.gz", data, size);
    if (Stream* s = fs_open("@blob", "rb")) {
        // Odd read sizes, so pieces cross the 1,024-byte window in every way.
        std::string got;
        static const size_t sizes[] = {1, 7, 1000, 1024, 1025, 5000, 3};
        char buf[5000];
        for (size_t i = 0; got.size() < kCap; i++) {
            size_t want = sizes[i % (sizeof sizes / sizeof sizes[0])];
            size_t n = fs_read(s, buf, want);
            got.append(buf, n);
            if (n == 0) break;
            FUZZ_CHECK(n <= want, "a read of %zu gave %zu", want, n);
        }
        FUZZ_CHECK(fs_getc(s) == -1 || got.size() >= kCap, "bytes after the end");
        fs_close(s);
        if (got.size() < kCap) {
            bool whole;
            std::string ref = zlib_inflate(data, size, &whole);
            size_t common = got.size() < ref.size() ? got.size() : ref.size();
            FUZZ_CHECK(!memcmp(got.data(), ref.data(), common), "inflated bytes differ from zlib's");
            if (whole) FUZZ_CHECK(got.size() == ref.size(), "%zu bytes inflated, zlib gives %zu", got.size(), ref.size());
        }
    }
    fuzz_end();
    return 0;
}
