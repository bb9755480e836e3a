// Reading through the file layer against the runtime and zlib doing the same work:
// a 64 MB archive member by fs_read against fread, and a gzip member against gzread.
#include <benchmark/benchmark.h>
#include <zlib.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include "core/file.h"

namespace {

// Must stay a multiple of the 1 MB block the fixture writes, or the archive would hold more bytes
// than its header states.
constexpr size_t kMemberSize = 64u << 20;
constexpr size_t kGzipPlain = 32u << 20;
constexpr size_t kPiece = 65536;

// Builds one archive in a temporary folder with both members, and a loose copy of the gzip member
// for zlib to open by itself. Both sides of each comparison thus read the same bytes.
struct Fixture {
    std::string folder;
    int64_t member_offset = 0;
    std::string archive, gz_copy;

    Fixture()
    {
        char pattern[] = "/tmp/dvbench-XXXXXX";
        folder = std::string(mkdtemp(pattern)) + "/";
        setenv("XDG_DATA_HOME", (folder + "xdg").c_str(), 1);
        setenv("DV_HOME", folder.c_str(), 1);

        // Text-like bytes, so the gzip member compresses as game data does.
        std::vector<char> plain(kGzipPlain);
        // A fixed seed gives the same text, and so the same compressed size, on every run.
        uint32_t seed = 1;
        for (size_t i = 0; i < plain.size(); i++) {
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, so letters run from a to p; a newline falls at index
            // 70, 141 and so on.
            plain[i] = (i % 71 == 70) ? '\n' : static_cast<char>('a' + (seed >> 28));
        }
        // compressBound allows for the smaller zlib wrapper; the 64 spare bytes cover the gzip
        // header and trailer, so one deflate call with Z_FINISH can complete.
        std::vector<unsigned char> gz(compressBound(plain.size()) + 64);
        z_stream zs{};
        deflateInit2(&zs, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);  // 31: a gzip wrapper
        zs.next_in = reinterpret_cast<Bytef*>(plain.data());
        zs.avail_in = static_cast<uInt>(plain.size());
        zs.next_out = gz.data();
        zs.avail_out = static_cast<uInt>(gz.size());
        deflate(&zs, Z_FINISH);
        gz.resize(zs.total_out);
        deflateEnd(&zs);

        // One line of size and name for each member, then a dash line; the data must follow in the
        // same order. The first line reads 67108864 big.bin.
        std::string header = std::to_string(kMemberSize) + " big.bin\n" + std::to_string(gz.size()) + " text.gz\n-\n";
        // big.bin comes first, so its data starts right where the header ends.
        member_offset = static_cast<int64_t>(header.size());
        archive = folder + "bench.dvz";
        FILE* f = fopen(archive.c_str(), "wb");
        fwrite(header.data(), 1, header.size(), f);
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 7);
        for (size_t done = 0; done < kMemberSize; done += block.size()) fwrite(block.data(), 1, block.size(), f);
        fwrite(gz.data(), 1, gz.size(), f);
        fclose(f);
        gz_copy = folder + "copy/text.gz";  // outside the search folders' names the bench asks for
        std::filesystem::create_directories(folder + "copy");
        f = fopen(gz_copy.c_str(), "wb");
        fwrite(gz.data(), 1, gz.size(), f);
        fclose(f);
        // Comes last, when the environment variables and the archive are in place.
        fs_reset();
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
};

// Built on the first call and removed at program exit. Each benchmark calls this before its timed
// loop, which keeps the building out of the figures.
Fixture& fixture()
{
    static Fixture f;
    return f;
}

void BM_FsReadMember(benchmark::State& state)
{
    fixture();
    std::vector<char> buf(kPiece);
    for (auto _ : state) {
        Stream* s = fs_open("@big.bin", "rb");
        size_t total = 0, n;
        while ((n = fs_read(s, buf.data(), buf.size())) > 0) total += n;
        fs_close(s);
        // A stream that ends early would look fast, so a wrong total marks the run as failed.
        if (total != kMemberSize) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_FsReadMember)->Unit(benchmark::kMillisecond);

void BM_FreadSameBytes(benchmark::State& state)
{
    Fixture& fx = fixture();
    std::vector<char> buf(kPiece);
    for (auto _ : state) {
        FILE* f = fopen(fx.archive.c_str(), "rb");
        // Skips the header, so that only big.bin's bytes are read, as through the file layer.
        fseeko(f, fx.member_offset, SEEK_SET);
        size_t total = 0;
        while (total < kMemberSize) {
            // The gzip member follows in the same file, so the request is capped at what is left
            // of big.bin.
            size_t n = fread(buf.data(), 1, std::min(buf.size(), kMemberSize - total), f);
            // At end of file or on an error total stops growing, and the loop would never end
            // without this.
            if (n == 0) break;
            total += n;
        }
        fclose(f);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMemberSize);
}
BENCHMARK(BM_FreadSameBytes)->Unit(benchmark::kMillisecond);

void BM_FsReadGzipMember(benchmark::State& state)
{
    fixture();
    std::vector<char> buf(kPiece);
    for (auto _ : state) {
        // Asked for without its .gz ending; the total is checked against the plain size, so the
        // bytes must arrive decompressed.
        Stream* s = fs_open("@text", "rb");
        size_t total = 0, n;
        while ((n = fs_read(s, buf.data(), buf.size())) > 0) total += n;
        fs_close(s);
        if (total != kGzipPlain) state.SkipWithError("short read");
    }
    // Counts plain bytes, not compressed ones, as the gzread benchmark does, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGzipPlain);
}
BENCHMARK(BM_FsReadGzipMember)->Unit(benchmark::kMillisecond);

void BM_GzreadSameBytes(benchmark::State& state)
{
    Fixture& fx = fixture();
    std::vector<char> buf(kPiece);
    for (auto _ : state) {
        gzFile g = gzopen(fx.gz_copy.c_str(), "rb");
        size_t total = 0;
        // Signed, because gzread returns -1 on an error; the loop then stops and the total check
        // reports it.
        int n;
        while ((n = gzread(g, buf.data(), static_cast<unsigned>(buf.size()))) > 0) total += static_cast<size_t>(n);
        gzclose(g);
        if (total != kGzipPlain) state.SkipWithError("short read");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGzipPlain);
}
BENCHMARK(BM_GzreadSameBytes)->Unit(benchmark::kMillisecond);

// Byte-wise reading, as the text readers do through fs_scanf.
void BM_FsGetcGzipMember(benchmark::State& state)
{
    fixture();
    for (auto _ : state) {
        Stream* s = fs_open("@text", "rb");
        size_t total = 0;
        while (fs_getc(s) >= 0) total++;
        fs_close(s);
        benchmark::DoNotOptimize(total);
    }
    // One call for each of the 32 MB, so set against the block-wise rate this shows the cost per
    // call.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kGzipPlain);
}
BENCHMARK(BM_FsGetcGzipMember)->Unit(benchmark::kMillisecond);

}  // namespace
