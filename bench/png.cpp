// PNG decoding of a 1024 x 1024 RGBA picture: the game's reader (libpng on the file
// layer's streams, plus the mip chain it always builds) against libpng's simplified API
// reading the same file straight from stdio.
#include <benchmark/benchmark.h>
#include <png.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"

namespace {

constexpr int kSide = 1024;

// A picture with the mix of smooth areas and noise that ground and bike textures have.
const std::string& picture_path()
{
    static std::string path;
    if (!path.empty()) return path;
    char folder[] = "/tmp/dvbench-png-XXXXXX";
    if (!mkdtemp(folder)) abort();
    path = std::string(folder) + "/picture.png";
    std::vector<unsigned char> px(size_t(kSide) * kSide * 4);
    uint32_t seed = 12345;
    for (int y = 0; y < kSide; y++)
        for (int x = 0; x < kSide; x++) {
            seed = seed * 1664525u + 1013904223u;
            int noise = int(seed >> 28);
            unsigned char* p = &px[(size_t(y) * kSide + x) * 4];
            p[0] = (unsigned char)((x / 4 + noise) & 255);
            p[1] = (unsigned char)((y / 4 + noise) & 255);
            p[2] = (unsigned char)(((x ^ y) >> 3) & 255);
            p[3] = (unsigned char)((x + y) < 1024 ? 255 : 128 + noise);
        }
    if (!img_write_png_rgba(path.c_str(), px.data(), kSide, kSide)) abort();
    return path;
}

void BM_ReadPngThroughStreams(benchmark::State& state)
{
    const std::string& path = picture_path();
    for (auto _ : state) {
        unsigned char* p = nullptr;
        int w, h, c;
        char* info = nullptr;
        if (!img_read_png(path.c_str(), &p, &w, &h, &c, &info)) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(p);
        free(p);
        free(info);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_ReadPngThroughStreams)->Unit(benchmark::kMillisecond);

void BM_ReadPngSimplifiedApi(benchmark::State& state)
{
    const std::string& path = picture_path();
    std::vector<unsigned char> buffer(size_t(kSide) * kSide * 4);
    for (auto _ : state) {
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str())) state.SkipWithError("begin failed");
        image.format = PNG_FORMAT_RGBA;
        if (!png_image_finish_read(&image, nullptr, buffer.data(), 0, nullptr)) state.SkipWithError("finish failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_ReadPngSimplifiedApi)->Unit(benchmark::kMillisecond);

// The share of the game's read that is the mip chain rather than decoding.
void BM_BuildMipChain(benchmark::State& state)
{
    std::vector<unsigned char> chain(img_chain_bytes(kSide, kSide, 4), 77);
    for (auto _ : state) {
        img_build_mips_rgba(chain.data(), kSide, kSide);
        benchmark::DoNotOptimize(chain.data());
    }
}
BENCHMARK(BM_BuildMipChain)->Unit(benchmark::kMillisecond);

}  // namespace
