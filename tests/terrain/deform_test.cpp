// Deformation weights, locked terrain, the rut colour and the vertex shading.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include "terrain/deform.h"
#include "terrain/lighting.h"
#include "terrain_fixture.h"

namespace {

// The stored colour 137 is what terrain_shade_vertex gives flat, unshadowed ground under the
// default light, so the field starts out with its shading already in step with its heights. With
// the default arguments it is 9 x 9 samples over 16 units.
GridTerrain flat_field(int side = 9, float cell = 2.0f)
{
    GridTerrain g(side, cell);
    g.t->field_size = static_cast<float>(side - 1) * cell;
    g.add_shading(137);
    return g;
}

// The deformation one sample at a time, as a reader of the rut rules would do it: each
// sample's height changes, every vertex whose light reads it is re-lit keeping its offset
// from the lit colour, then the vertex at the sample darkens towards the rut colour.
void deform_one_sample_at_a_time(Terrain* t, float x, float z, float amount)
{
    // Offsets from the lit colour, not absolute colours: a fully worn vertex is 32 darker in red
    // and 64 darker in green and blue than its light alone would make it.
    static constexpr int kRut[3] = {-32, -64, -64};
    if (amount == 0.0f || !t->heights || !std::isfinite(x) || !std::isfinite(z) || !std::isfinite(amount)) return;
    auto clamp = [&](int v) { return v < 0 ? 0 : (v > t->side - 1 ? t->side - 1 : v); };
    // Bounds the position before it is turned into an int, which would be undefined for something
    // like 1e30. The limit still lies clear of the grid: with side 9 it is 13, so the samples
    // reached are 12 to 15, all beyond the last one at 8.
    float lim = static_cast<float>(t->side) + 4.0f;
    float fx = std::fmin(std::fmax(x / t->cell, -lim), lim), fz = std::fmin(std::fmax(z / t->cell, -lim), lim);
    int i = static_cast<int>(std::floor(fx)), j = static_cast<int>(std::floor(fz));
    // The weights reach 2 cells, so the samples from i - 1 to i + 2 are enough: one further out on
    // either side is at least 2 away, where the weight is 0.
    float w[4][4], sum = 0.0f;
    for (int dj = 0; dj < 4; dj++)
        for (int di = 0; di < 4; di++) {
            float dx = static_cast<float>(i - 1 + di) - fx, dz = static_cast<float>(j - 1 + dj) - fz;
            float d = std::sqrt(dx * dx + dz * dz), u = d / 2.0f;
            // Falls smoothly from 1 at the centre to 0 at distance 2. At distance 1, u is 0.5 and
            // the weight 1 - 0.75 + 0.25 = 0.5.
            w[dj][di] = d <= 2.0f ? 1.0f - 3.0f * u * u + 2.0f * u * u * u : 0.0f;
            // Samples beyond the border count in the sum too, so near an edge only part of the
            // amount reaches the heights.
            sum += w[dj][di];
        }
    if (!(sum > 0.0f)) return;
    for (int dj = 0; dj < 4; dj++)
        for (int di = 0; di < 4; di++) {
            int sx = i - 1 + di, sz = j - 1 + dj;
            bool inside = sx >= 0 && sz >= 0 && sx < t->side && sz < t->side;
            float* h = inside ? &t->heights[static_cast<size_t>(sz) * t->side + sx] : nullptr;
            // A sample with no weight keeps its height and colours, but on unlocked ground it
            // still sets modified and widens the height range. The test compares those fields as
            // well, so this must match terrain_deform.
            if (w[dj][di] == 0.0f) {
                if (h && !t->locked) {
                    t->modified = 1;
                    t->max_height = std::fmax(t->max_height, *h);
                    t->min_height = std::fmin(t->min_height, *h);
                }
                continue;
            }
            float wn = w[dj][di] / sum;
            // Taken before the height changes: how far each of the nine vertices around the sample
            // is from its light at present. Read afterwards, the offsets would be measured against
            // the new light and the wear would come out wrong.
            int offset[3][3][3];
            for (int vz = 0; vz < 3 && t->shading; vz++)
                for (int vx = 0; vx < 3; vx++) {
                    int ax = clamp(sx - 1 + vx), az = clamp(sz - 1 + vz);
                    uint8_t lit[3];
                    terrain_shade_vertex(t, ax, az, lit);
                    for (int c = 0; c < 3; c++) offset[vz][vx][c] = t->shading[(static_cast<size_t>(az) * t->side + ax) * 3 + c] - lit[c];
                }
            // The lock holds back only the height. The colours below change on locked ground too.
            if (h && !t->locked) {
                *h += wn * amount;
                t->modified = 1;
                t->max_height = std::fmax(t->max_height, *h);
                t->min_height = std::fmin(t->min_height, *h);
            }
            if (!t->shading) continue;
            // With a factor of 1 the vertex goes straight to its new lit colour plus the offset
            // saved above, so older ruts survive the change of light.
            for (int vz = 0; vz < 3; vz++)
                for (int vx = 0; vx < 3; vx++) terrain_rut_recolor(t, sx - 1 + vx, sz - 1 + vz, 1.0f, offset[vz][vx]);
            // The darkening has to follow the re-lighting, which would put the old offset back
            // over it. Its factor is at most a sixteenth, scaled by the sample's share of the
            // amount.
            terrain_rut_recolor(t, sx, sz, 0.0625f * wn, kRut);
        }
}

// Sets the global light for one scope. The member initializer copies the old light before the
// constructor's body overwrites it, and the destructor puts it back, also when a failed ASSERT
// leaves the test early.
struct Lit {
    Lighting saved = g_lighting;
    Lit(const float sun[3], const float colour[3], const float ambient[3])
    {
        // The sun's direction is scaled to length 1, so callers may pass a vector of any length
        // but zero.
        float len = std::sqrt(sun[0] * sun[0] + sun[1] * sun[1] + sun[2] * sun[2]);
        for (int c = 0; c < 3; c++) {
            g_lighting.sun_vector[c] = sun[c] / len;
            g_lighting.sun_color[c] = colour[c];
            g_lighting.ambient[c] = ambient[c];
        }
    }
    ~Lit() { g_lighting = saved; }
};

}  // namespace

TEST(TerrainDeform, GivesTheBytesOfOneSampleAtATime)
{
    // Rabbithill's light, a dim one whose colours reach 0, and a glaring one that reaches
    // 255, so that colours pushed to either end are clamped on the way.
    const float sun[3] = {-0.45f, 0.8f, 0.4f};
    struct Light {
        float colour[3], ambient[3];
    } lights[] = {
        {{1.0f, 0.96f, 0.88f}, {0.46f, 0.5f, 0.56f}},
        {{0.6f, 0.5f, 0.4f}, {0.0f, 0.05f, 0.1f}},
        {{1.5f, 1.2f, 1.0f}, {0.6f, 0.7f, 0.9f}},
    };
    // A side of 7 puts the borders close to the middle patch, and 3 is narrower than the four
    // samples a deformation spans. The others leave out shadows or shading, or lock the ground.
    struct Field {
        int side;
        bool shading, shadows, locked;
    } fields[] = {{33, true, true, false}, {33, true, false, false}, {7, true, true, false}, {3, true, false, false},
                  {33, false, false, false}, {33, true, true, true}};
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Vertices lit four at a time, and eight where the processor can.
    const int wide = g_deform_avx;
    for (int eight : {0, 1}) {
        // Eight lanes are tried only where the flag was already on, since forcing them elsewhere
        // could run instructions the processor lacks.
        if (eight && !wide) continue;
        struct Lanes {
            int saved = g_deform_avx;
            explicit Lanes(int v) { g_deform_avx = v; }
            ~Lanes() { g_deform_avx = saved; }
        } lanes(eight);
        // Seeded anew for each lane width, so both widths face the same fields and the same
        // deformations.
        std::mt19937 rng(12345);
        for (const Light& l : lights)
            for (const Field& f : fields) {
                // Made afresh for each field because the loop below dims the ambient light
                // halfway. The next field must start from the full light again.
                Lit lit(sun, l.colour, l.ambient);
                // Field a goes through terrain_deform and b through the slow reference. Every
                // other change is made to both, so the first difference comes from the
                // deformation.
                GridTerrain a = flat_field(f.side), b = flat_field(f.side);
                size_t count = static_cast<size_t>(f.side) * f.side;
                for (size_t k = 0; k < count; k++) a.t->heights[k] = b.t->heights[k] = 6.0f * unit(rng) - 3.0f;
                if (f.shadows) {
                    for (GridTerrain* g : {&a, &b}) g->t->shadows = static_cast<uint8_t*>(std::malloc(count));
                    // A quarter of the vertices are fully shadowed and the rest get a random byte,
                    // so the extreme value is met often.
                    for (size_t k = 0; k < count; k++) a.t->shadows[k] = b.t->shadows[k] = static_cast<uint8_t>(rng() % 4 == 0 ? 255 : rng() & 255);
                }
                if (!f.shading) {
                    for (GridTerrain* g : {&a, &b}) {
                        std::free(g->t->shading);
                        g->t->shading = nullptr;
                    }
                } else {
                    // Stored colours anywhere, the ends included.
                    for (size_t k = 0; k < count * 3; k++) a.t->shading[k] = b.t->shading[k] = static_cast<uint8_t>(rng() % 5 == 0 ? (rng() & 1) * 255 : rng() & 255);
                }
                a.t->locked = b.t->locked = f.locked;
                // Zero is not the true range of these heights, which run from -3 to 3. The range
                // may widen only by the samples that a deformation reaches, and both versions must
                // agree on which ones those are.
                a.t->min_height = b.t->min_height = 0.0f;
                a.t->max_height = b.t->max_height = 0.0f;
                const float field = static_cast<float>(f.side - 1) * 2.0f;
                for (int n = 0; n < 3000; n++) {
                    g_tick = n;
                    // Mostly within a small patch, so that ruts wear down to their colour; some at
                    // the borders and beyond.
                    float x = n % 7 == 0 ? (unit(rng) * 1.4f - 0.2f) * field : field * 0.5f + 6.0f * unit(rng) - 3.0f;
                    // Every fifth z, like every seventh x, runs from 20 % before the field to 20 %
                    // past it: from -12.8 to 76.8 on a field of 64. The rest stay within 3 units
                    // of the middle.
                    float z = n % 5 == 0 ? (unit(rng) * 1.4f - 0.2f) * field : field * 0.5f + 6.0f * unit(rng) - 3.0f;
                    // Every third change can be as large as 1 either way. The others stay within
                    // 0.025, so that wear builds up in small steps.
                    float amount = (unit(rng) - 0.5f) * (n % 3 == 0 ? 2.0f : 0.05f);
                    // Now and then the ground, a shadow or the light changes by other means
                    // (an editor's brush, a new sun) under colours a deformation has lit.
                    auto near_middle = [&] { return std::clamp(f.side / 2 + static_cast<int>(rng() % 5) - 2, 0, f.side - 1); };
                    if (n % 53 == 0) {
                        size_t k = static_cast<size_t>(near_middle()) * f.side + near_middle();
                        a.t->heights[k] = b.t->heights[k] = a.t->heights[k] + 0.5f;
                    }
                    if (n % 11 == 0 && f.shadows) {
                        size_t k = static_cast<size_t>(near_middle()) * f.side + near_middle();
                        // Flipping the top bit moves the shadow by 128 at once, and doing it again
                        // later undoes it.
                        a.t->shadows[k] = b.t->shadows[k] = static_cast<uint8_t>(a.t->shadows[k] ^ 0x80);
                    }
                    // From here on, lit colours remembered from before the change would be wrong,
                    // and using them would show up as differing bytes.
                    if (n == 1500) g_lighting.ambient[1] *= 0.75f;
                    terrain_deform(a.t, x, z, amount);
                    deform_one_sample_at_a_time(b.t, x, z, amount);
                    // Compared after each deformation and byte for byte, not within a tolerance,
                    // so a failure names the first step at which the two part.
                    ASSERT_EQ(std::memcmp(a.t->heights, b.t->heights, count * sizeof(float)), 0) << f.side << " deformation " << n << (eight ? " eight lanes" : " four lanes");
                    if (f.shading) {
                        ASSERT_EQ(std::memcmp(a.t->shading, b.t->shading, count * 3), 0) << f.side << " deformation " << n << (eight ? " eight lanes" : " four lanes");
                    }
                    ASSERT_EQ(a.t->modified, b.t->modified);
                    ASSERT_EQ(a.t->min_height, b.t->min_height);
                    ASSERT_EQ(a.t->max_height, b.t->max_height);
                }
            }
    }
    g_tick = 0;
}

TEST(TerrainDeform, WeightsOnAGridSample)
{
    GridTerrain g = flat_field();
    terrain_deform(g.t, 4 * 2.0f, 4 * 2.0f, 1.0f);
    // The smooth falloff at distance sqrt(2), where u is about 0.707: 1 - 1.5 + 0.707 = 0.207. The
    // four direct neighbours, at distance 1, get 0.5.
    float corner = 1.0f - 1.5f + 2.0f * std::pow(std::sqrt(2.0f) / 2.0f, 3.0f);
    // About 3.83 in all, so the centre rises by 0.26 of the amount. The samples at distance 2 get
    // nothing.
    float sum = 1.0f + 4 * 0.5f + 4 * corner;
    struct Case {
        int x, z;
        float w;
    } cases[] = {
        {4, 4, 1.0f}, {3, 4, 0.5f}, {5, 4, 0.5f}, {4, 3, 0.5f}, {4, 5, 0.5f},
        {3, 3, corner}, {5, 5, corner}, {3, 5, corner}, {5, 3, corner},
        {2, 4, 0.0f}, {6, 4, 0.0f}, {2, 2, 0.0f},
    };
    for (const auto& c : cases) EXPECT_NEAR(g.h(c.x, c.z), c.w / sum, 1e-6f) << c.x << "," << c.z;
    EXPECT_EQ(g.t->modified, 1);
    EXPECT_NEAR(g.t->max_height, 1.0f / sum, 1e-6f);
}

TEST(TerrainDeform, ChangesAddUpToTheAmount)
{
    for (float amount : {0.3f, -0.7f}) {
        GridTerrain g = flat_field();
        // In cells this is (3.65, 4.45), which reaches columns 2 to 5 and rows 3 to 6. All sixteen
        // samples lie on the grid, so no part of the amount is lost over an edge.
        terrain_deform(g.t, 7.3f, 8.9f, amount);
        double total = 0;
        for (int i = 0; i < 81; i++) total += g.t->heights[i];
        EXPECT_NEAR(total, amount, 1e-5);
        if (amount < 0) {
            EXPECT_LT(g.t->min_height, 0.0f);
        }
    }
}

TEST(TerrainDeform, LockedKeepsHeightsButShowsRuts)
{
    GridTerrain g = flat_field();
    g.t->locked = 1;
    uint8_t lit[3];
    terrain_shade_vertex(g.t, 4, 4, lit);
    // Starting from exactly the lit colour means that any darkening seen later comes from the
    // ruts.
    for (int i = 0; i < 9 * 9 * 3; i++) g.t->shading[i] = lit[i % 3];
    // One pass is too small to judge by: the centre moves by 0.26 / 16, about 1.6 %, of the way to
    // the rut colour. That is about one step of green's 64 but only half a step of red's 32, so
    // red is merely required not to get brighter.
    for (int k = 0; k < 20; k++) terrain_deform(g.t, 8.0f, 8.0f, -0.5f);
    for (int i = 0; i < 81; i++) ASSERT_EQ(g.t->heights[i], 0.0f);
    EXPECT_EQ(g.t->modified, 0);
    EXPECT_EQ(g.t->min_height, 0.0f);
    EXPECT_EQ(g.t->max_height, 0.0f);
    const uint8_t* centre = g.t->shading + (4 * 9 + 4) * 3;
    EXPECT_LT(centre[1], lit[1]);  // darker towards the rut colour
    EXPECT_LE(centre[0], lit[0]);
}

TEST(TerrainDeform, OutsideTheFieldChangesNoHeight)
{
    GridTerrain g = flat_field();
    // Too far off to reach a sample, too large for an int, and not a number: none may touch a
    // height or set modified. The last call does the same for an amount of zero on good ground.
    for (float x : {-40.0f, 1e30f, std::nanf("")}) terrain_deform(g.t, x, 5.0f, 1.0f);
    for (int i = 0; i < 81; i++) ASSERT_EQ(g.t->heights[i], 0.0f);
    terrain_deform(g.t, 8.0f, 8.0f, 0.0f);
    EXPECT_EQ(g.t->modified, 0);
}

TEST(TerrainShade, FlatGroundAndShadow)
{
    GridTerrain g = flat_field();
    uint8_t out[3];
    terrain_shade_vertex(g.t, 3, 3, out);
    EXPECT_EQ(out[0], 137);
    EXPECT_EQ(out[1], 137);
    EXPECT_EQ(out[2], 137);
    // Fully shadowed: ambient only, 0.5 * 0.5 * 255.
    g.t->shadows = static_cast<uint8_t*>(std::calloc(81, 1));
    g.t->shadows[3 * 9 + 3] = 255;
    terrain_shade_vertex(g.t, 3, 3, out);
    // 63.75 is cut off, not rounded up.
    EXPECT_EQ(out[0], 63);
    // A slope facing away from the sun gets less light.
    for (int z = 0; z < 9; z++)
        for (int x = 0; x < 9; x++) g.h(x, z) = 3.0f * x;
    // Only vertex (3, 3) was given a shadow, so the loss of light at (4, 4) comes from the slope
    // alone.
    terrain_shade_vertex(g.t, 4, 4, out);
    EXPECT_LT(out[0], 137);
}

TEST(TerrainShade, RutRecolorToTarget)
{
    GridTerrain g = flat_field();
    const int target[3] = {-32, -64, -64};
    // A factor of 1 reaches the target in one step. The target is added to the lit colour, so red
    // becomes 137 - 32 = 105.
    terrain_rut_recolor(g.t, 2, 2, 1.0f, target);
    const uint8_t* s = g.t->shading + (2 * 9 + 2) * 3;
    EXPECT_EQ(s[0], 137 - 32);
    EXPECT_EQ(s[1], 137 - 64);
    EXPECT_EQ(s[2], 137 - 64);
}

TEST(TerrainShade, ReshadeRect)
{
    GridTerrain g = flat_field();
    // Black stands out from the lit 137, so each vertex shows whether it was shaded again.
    g.add_shading(0);
    terrain_reshade_rect(g.t, 5, 5, 4, 4);  // x1 < x0: nothing
    EXPECT_EQ(g.t->shading[(4 * 9 + 4) * 3], 0);
    // The left edge is cut to column 0, and both ends are included: columns 0 to 3 of row 2
    // change, while column 4 and row 3 stay black.
    terrain_reshade_rect(g.t, -10, 2, 3, 2);
    EXPECT_EQ(g.t->shading[(2 * 9 + 0) * 3], 137);
    EXPECT_EQ(g.t->shading[(2 * 9 + 3) * 3 + 2], 137);
    EXPECT_EQ(g.t->shading[(2 * 9 + 4) * 3], 0);
    EXPECT_EQ(g.t->shading[(3 * 9 + 0) * 3], 0);
}
