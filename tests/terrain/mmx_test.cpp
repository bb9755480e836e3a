// The packed row routines agree with the plain rows within one step on random rows:
// nearest and bilinear decal spans (transparent, opaque and half-covered texels, one-
// texel levels, positions off the picture) and the shading multiply.
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>
#include "terrain/ground_compose.h"
#include "terrain/mmx.h"

namespace {

using RowFn = void (*)(uint8_t*, int, const uint8_t*, int, int, int, int, int, int);

// Fills a w by h RGBA picture with random colours. About a quarter of the texels are fully
// transparent, a quarter opaque and the rest have random alpha, so both extremes turn up often.
std::vector<uint8_t> random_picture(std::mt19937& rng, int w, int h)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h * 4);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 3);
    for (size_t i = 0; i < p.size(); i += 4) {
        for (int c = 0; c < 3; c++) p[i + c] = static_cast<uint8_t>(byte(rng));
        int k = kind(rng);
        p[i + 3] = static_cast<uint8_t>(k == 0 ? 0 : (k == 1 ? 255 : byte(rng)));
    }
    return p;
}

// Largest difference of any byte between the plain and the packed result over many rows.
int worst_blend_difference(RowFn plain, RowFn packed, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> side(1, 40), count(1, 300), byte(0, 255);
    int worst = 0;
    for (int trial = 0; trial < 1500; trial++) {
        int w = side(rng), h = side(rng);
        // One-texel sides are forced regularly, and trials divisible by 130 get a 1 x 1 picture.
        if (trial % 10 == 0) w = 1;
        if (trial % 13 == 0) h = 1;
        std::vector<uint8_t> src = random_picture(rng, w, h);
        int n = count(rng);
        // Eight bytes beyond the n pixels are filled and compared too, so a packed store that runs
        // past the row normally shows up as a difference.
        std::vector<uint8_t> a(static_cast<size_t>(n) * 3 + 8), b;
        for (auto& v : a) v = static_cast<uint8_t>(byte(rng));
        b = a;
        // Start a little off the picture; steps from a sixteenth to two texels a pixel.
        std::uniform_int_distribution<int> start(-3 * 65536, (w + 3) * 65536), vstart(-3 * 65536, (h + 3) * 65536);
        // Positions and steps are 16.16 fixed point, 65536 being one texel. At two texels a pixel,
        // 300 pixels cover 600 texels of a picture at most 40 wide, so rows often run far outside
        // it.
        std::uniform_int_distribution<int> step(-2 * 65536, 2 * 65536);
        int u = start(rng), v = vstart(rng), du = step(rng) / (trial % 3 + 1), dv = step(rng) / (trial % 5 + 1);
        plain(a.data(), n, src.data(), w, h, u, v, du, dv);
        packed(b.data(), n, src.data(), w, h, u, v, du, dv);
        for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

}  // namespace

TEST(MmxRows, BlendRowsAgreeWithinOneStep)
{
    EXPECT_LE(worst_blend_difference(ground_blend_row_nearest, mmx_blend_row_nearest, 1), 1);
    EXPECT_LE(worst_blend_difference(ground_blend_row_bilinear, mmx_blend_row_bilinear, 2), 1);
}

TEST(MmxRows, TransparentAndOpaqueTexelsAreExact)
{
    struct Case {
        uint8_t alpha;
        int expect;  // -1: the pixel stays
    } cases[] = {{0, -1}, {255, 200}};
    for (const Case& c : cases) {
        std::vector<uint8_t> src(4 * 4 * 4);
        for (size_t i = 0; i < src.size(); i += 4) src[i] = src[i + 1] = src[i + 2] = 200, src[i + 3] = c.alpha;
        // No tolerance here: all four routines must keep the 77 under alpha 0 and write exactly
        // 200 under alpha 255.
        for (RowFn fn : {ground_blend_row_nearest, mmx_blend_row_nearest, ground_blend_row_bilinear, mmx_blend_row_bilinear}) {
            std::vector<uint8_t> dst(30, 77);
            // Starts at texel (1, 1) and moves a quarter texel a pixel, so the ten pixels reach
            // 3.25 in x.
            fn(dst.data(), 10, src.data(), 4, 4, 1 << 16, 1 << 16, 1 << 14, 0);
            for (uint8_t v : dst) EXPECT_EQ(v, c.expect < 0 ? 77 : c.expect) << int(c.alpha);
        }
    }
}

TEST(MmxRows, OneTexelLevelSamplesItsOnlyTexel)
{
    // The bilinear neighbour of a 1 x 1 level is the texel itself (no read past it).
    const uint8_t texel[4] = {10, 20, 30, 255};
    for (RowFn fn : {ground_blend_row_bilinear, mmx_blend_row_bilinear}) {
        std::vector<uint8_t> dst(3 * 8, 0);
        // Here u runs from about -0.61 to 2.59 texels and v from 1.37 down to 0.84, so the row
        // passes both sides of the single texel, and each pixel must still get its exact colour.
        fn(dst.data(), 8, texel, 1, 1, -40000, 90000, 30000, -5000);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(dst[3 * i], 10);
            EXPECT_EQ(dst[3 * i + 1], 20);
            EXPECT_EQ(dst[3 * i + 2], 30);
        }
    }
}

TEST(MmxRows, ShadeRowsAgreeWithinOneStep)
{
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> byte(0, 255), sides(2, 300);
    int worst = 0;
    for (int trial = 0; trial < 700; trial++) {
        int side = sides(rng);
        std::vector<uint8_t> shading(static_cast<size_t>(side) * side * 3);
        // Every fourth trial uses a uniform 128, the value that leaves colours unchanged.
        for (auto& v : shading) v = static_cast<uint8_t>(trial % 4 == 0 ? 128 : byte(rng));
        // The steps the composition uses: 2 count samples over K pixels.
        int counts[] = {1, 2, 4, 8, 16, 32, 64}, ks[] = {64, 128, 256};
        int count = counts[trial % 7], k = ks[trial % 3];
        // In 16.16 samples: count 1 over 256 pixels gives 512, or 1/128 of a sample, and count 64
        // over 64 pixels gives 131072, or two samples.
        int dx = (count * 131072) / k;
        // Every eleventh trial takes an arbitrary step from 1 to 76501 instead, so the agreement
        // does not depend on round step sizes.
        if (trial % 11 == 0) dx = byte(rng) * 300 + 1;
        // The range goes up to side itself, one past the last sample, and the row steps on from
        // there, so both routines must treat positions beyond the edge alike.
        std::uniform_int_distribution<int> pos(0, side * 65536);
        int x = pos(rng), z = pos(rng);
        std::vector<uint8_t> a(static_cast<size_t>(k) * 3), b;
        for (auto& v : a) v = static_cast<uint8_t>(byte(rng));
        b = a;
        ground_shade_row(a.data(), k, shading.data(), side, x, z, dx);
        mmx_shade_row(b.data(), k, shading.data(), side, x, z, dx);
        for (size_t i = 0; i < a.size(); i++) worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    EXPECT_LE(worst, 1);
}

// The result is colour * shade / 128, capped at 255. With shade 255, colour 100 gives about 199
// and colour 200 would give 398, so it stops at 255; shade 64 halves 200 to 100. Shade 128 must
// return the colour exactly, while the other uncapped cases allow a step or so for rounding.
TEST(MmxRows, ShadingOf128LeavesColoursAnd255NearlyDoublesThem)
{
    struct Case {
        uint8_t shade, colour;
        int lo, hi;
    } cases[] = {{128, 0, 0, 0}, {128, 77, 77, 77}, {128, 255, 255, 255}, {255, 100, 198, 200}, {255, 200, 255, 255}, {64, 200, 99, 100}};
    for (const Case& c : cases) {
        std::vector<uint8_t> shading(9 * 9 * 3, c.shade);
        for (auto fn : {ground_shade_row, mmx_shade_row}) {
            std::vector<uint8_t> row(3 * 16, c.colour);
            // The position falls between samples in both directions, but the shading is uniform,
            // so interpolation must not alter the shade.
            fn(row.data(), 16, shading.data(), 9, 3 * 65536, 5 * 65536 + 1234, 3000);
            for (uint8_t v : row) {
                EXPECT_GE(v, c.lo) << int(c.shade) << " " << int(c.colour);
                EXPECT_LE(v, c.hi) << int(c.shade) << " " << int(c.colour);
            }
        }
    }
}
