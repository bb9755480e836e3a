// The .dvz archive reader: the input is an archive in the game-data folder. Every member
// the index then holds is opened by name and read whole (bytes, lines and a seek mixed),
// and must deliver exactly its stretch of the archive; gzip members are inflated.
#include <climits>
#include <cstring>
#include <string>
#include <vector>
#include "core/file.h"
#include "fuzz/support/fuzz_support.h"

// Bytes taken from the stream so far (a peeked byte is delivered but not taken).
static int64_t taken(const Stream* s) { return s->delivered - (s->pushback >= 0 ? 1 : 0); }

// Reads what a stream delivers, mixing the read functions the game's readers use.
static std::string read_all(Stream* s, size_t cap)
{
    std::string out;
    for (int i = 0; i < 3; i++) {
        int c = fs_getc(s);
        if (c < 0) return out;
        out += static_cast<char>(c);
    }
    if (fs_peekc(s) < 0) return out;
    char line[100];
    int64_t before = taken(s);
    // A line may hold NUL bytes: what it took is counted on the stream, not by strlen.
    if (fs_gets(s, line, sizeof line)) out.append(line, static_cast<size_t>(taken(s) - before));
    char buf[4096];
    size_t n;
    while (out.size() < cap && (n = fs_read(s, buf, sizeof buf)) > 0) out.append(buf, n);
    return out;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin_one("pack.dvz", data, size);
    int folders = 0;
    while (fs_search_folder(folders)) folders++;
    const char* const* names = fs_list();
    for (size_t i = 0; names && names[i]; i++)
        if (names[i + 1]) FUZZ_CHECK(strcmp(names[i], names[i + 1]) < 0, "names out of order: '%s' '%s'", names[i], names[i + 1]);

    // The members, copied first: opening a name never changes the index, but be sure.
    std::vector<std::string> members;
    for (size_t i = 0; i < g_fs_index.count; i++)
        if (g_fs_index.items[i].source >= folders) members.push_back(g_fs_index.items[i].name);
    for (const std::string& name : members) {
        Stream* s = fs_open(("@" + name).c_str(), "rb");
        if (!s) continue;
        if (s->gzip) {
            read_all(s, 16u << 20);
        } else {
            // A stored member is its own stretch of the archive, no byte more or less;
            // a loose file of the same name (the archive itself) is read whole.
            FUZZ_CHECK(s->base >= 0 && static_cast<uint64_t>(s->base) <= size, "member '%s' starts at %lld", name.c_str(),
                       static_cast<long long>(s->base));
            size_t avail = size - static_cast<size_t>(s->base);
            size_t want = s->limit < static_cast<int64_t>(avail) ? static_cast<size_t>(s->limit) : avail;
            std::string expect(reinterpret_cast<const char*>(data) + s->base, want);
            std::string got = read_all(s, SIZE_MAX);
            FUZZ_CHECK(got == expect, "member '%s' delivered %zu bytes, not its %zu", name.c_str(), got.size(), want);
            if (want > 1 && fs_seek(s, static_cast<int64_t>(want / 2))) {
                char buf[64];
                size_t n = fs_read(s, buf, sizeof buf);
                FUZZ_CHECK(n == (want - want / 2 < sizeof buf ? want - want / 2 : sizeof buf) &&
                               !memcmp(buf, expect.data() + want / 2, n),
                           "member '%s' after a seek to %zu", name.c_str(), want / 2);
            }
        }
        fs_close(s);
    }
    fuzz_end();
    return 0;
}
