// fs_scanf and its friends on a stream: the first byte of the input picks a format (every
// format the game's readers use, and the other conversions the reader knows), the rest
// is the stream, read with that format again and again, mixed with fs_gets, fs_getc,
// fs_read_int and fs_skip_comments as the readers mix them.
#include <cstdint>
#include <cstring>
#include "core/file.h"
#include "core/scan.h"
#include "fuzz/support/fuzz_support.h"

static const char* const kFormats[] = {
    // The readers' own.
    "%15s", "%d", " %80s ", "%f", " %1023s ", "[ %f %f ] %f %f %f %1023s ", "[ %f %f %f ] %f %f %1023s ",
    "[ %f %f %f ] %f %1023s %1023s %1023s ", "ZM%d", "%f [ %f %f %f ] [ %f %f %f ] ", "%f %f %f %f",
    "%f %f %f %f %f %f %f %f", "%f %f %f %f %f %d %d", "%d %f %f %f ", "%d %d", "%d %d %d", "%d %d %d %d",
    "%d %1023s", "%d ", " [ %f %f %f ] [ %f %f %f ] %f %f %f ", " [ %f %f %f ] %f %f %d %d %d %d",
    " [ %f %f %f ] %f %f ", " [ %f %f %f ] %f ", " %1[#]%*[^\n]", " %1023s %1023s ", " #%*[^\n]%n",
    // The rest of what the reader knows, each conversion and flag at least once.
    "%i", "%x", "%X", "%o", "%hd", "%hi %ho", "%lf", "%Lf", "%llf", "%qf", "%3s", "%2c", "%c", "%100[a-z]",
    "%5[^\n]", "%*d %n", "%%", "%d%%", "%*[ ]x", "%99[]a]", "%99[^]]", "%99[-a]", "%99[a-]", "%4[", "%y", "%", "%5f",
    "%3d%2d", "%*s%hn", "%10[0-9a-fA-F]%x", "%*5c%c", "%*f %*i %*x", "abc%d", " %n%1023s%n ",
};
static constexpr int kFormatCount = static_cast<int>(sizeof kFormats / sizeof kFormats[0]);

// Assignments a format can make, by counting its conversions (suppressed or not: an upper bound).
static int conversions(const char* f)
{
    int n = 0;
    for (; *f; f++)
        if (*f == '%' && f[1] != '%') n++;
        else if (*f == '%') f++;
    return n;
}

static int64_t taken(const Stream* s) { return s->delivered - (s->pushback >= 0 ? 1 : 0); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2) return 0;
    const char* format = kFormats[data[0] % kFormatCount];
    int mix = data[1];
    fuzz_begin_one("text", data + 2, size - 2);
    Stream* s = fs_open("@text", "rb");
    FUZZ_CHECK(s, "the input file does not open");
    // Every conversion gets a block of its own, aligned for a long double and far larger
    // than any width in the table.
    alignas(16) static unsigned char blocks[16][2048];
    void* p[16];
    for (int i = 0; i < 16; i++) p[i] = blocks[i];
    const int most = conversions(format);
    for (int round = 0; round < 20000; round++) {
        int64_t before = taken(s);
        memset(blocks, 0x5a, sizeof blocks);
        int r = fs_scanf(s, format, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12],
                         p[13], p[14], p[15]);
        FUZZ_CHECK(r >= -1 && r <= most, "'%s' returned %d", format, r);
        FUZZ_CHECK(taken(s) <= static_cast<int64_t>(size - 2), "read past the end of the stream");
        if (!strcmp(format, " %n%1023s%n ") && r == 1) {
            int a, b;
            memcpy(&a, p[0], sizeof a);
            memcpy(&b, p[2], sizeof b);
            FUZZ_CHECK(0 <= a && a <= b && b <= taken(s) - before, "%%n counted %d and %d", a, b);
        }
        // The readers switch to line and byte reads between formatted ones.
        switch ((mix >> (round % 4 * 2)) & 3) {
        case 1: {
            char line[64];
            fs_gets(s, line, sizeof line);
            FUZZ_CHECK(memchr(line, 0, sizeof line), "fs_gets left the line unterminated");
            break;
        }
        case 2: fs_getc(s); break;
        case 3: (mix & 1) ? fs_read_int(s) : fs_skip_comments(s); break;
        }
        if (fs_peekc(s) < 0) break;
        // A call that took nothing and will take nothing again ends the list, as in the readers.
        if (taken(s) == before && r <= 0) break;
    }
    fs_close(s);
    fuzz_end();
    return 0;
}
