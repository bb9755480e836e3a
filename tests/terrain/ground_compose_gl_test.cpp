// Ground texture composition under a real (offscreen Mesa) GL context: the software
// method's tiles, shading, decals and mip levels, and the three methods agreeing on
// the same blocks.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"
#include "core/msglog.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "terrain/ground_compose.h"
#include "terrain/ground_tex.h"
#include "terrain_fixture.h"

namespace {

// Reads one mip level back as packed RGB rows. Just the width comes back through side, which is
// enough because the textures tested here are square. Binding 0 at the end leaves no texture bound
// for the next GL call.
std::vector<unsigned char> tex_level(uint32_t tex, int level, int* side)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    int w = 0, h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> out(static_cast<size_t>(w) * h * 3);
    // The default pack alignment of 4 pads each row: a level 2 texels wide has 6-byte rows, which
    // GL would write 8 bytes apart, past the end of the buffer sized above.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    *side = w;
    return out;
}

// Peak signal-to-noise ratio in dB over the bytes of a; b must be at least as long, and a must not
// be empty, or the mean is 0 / 0. The thresholds used below translate to a root mean square
// difference of about 2.6 levels at 40 dB and about 20 levels at 22 dB.
double psnr(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); i++) sum += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    double mse = sum / static_cast<double>(a.size());
    // Identical pictures have no finite ratio, so 99 stands for a perfect match and still passes
    // the greater-than checks.
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A flat-coloured or softly patterned picture, RGBA rows top to bottom.
std::vector<unsigned char> picture(int side, int seed, bool flat, int alpha = 255)
{
    std::vector<unsigned char> p(static_cast<size_t>(side) * side * 4);
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++) {
            unsigned char* q = &p[(static_cast<size_t>(y) * side + x) * 4];
            for (int c = 0; c < 3; c++) {
                // Seed 0 gives the base colour 60, 90, 120 and seed 2 gives 140, 170, 200, far
                // enough apart to tell the two tile types from each other.
                double v = 60 + 40 * seed + 30 * c;
                if (!flat) v += 45 * std::sin(x * 0.09 + seed + c) * std::cos(y * 0.07 - seed);
                // The clamp matters for seed 3, whose third channel is 240 plus up to 45:
                // converting an out-of-range double to unsigned char is undefined.
                q[c] = static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
            }
            q[3] = static_cast<unsigned char>(alpha);
        }
    return p;
}

// A track of 2^7 tiles with three tile types (the third without a picture), a shading
// ramp, and decals when asked.
struct GroundTrack {
    TrackFolder f;
    explicit GroundTrack(bool flat_tiles, unsigned char shade, bool decals, bool ramp = false)
    {
        // Shading has two samples a tile plus a closing one: 128 tiles give 257 samples a side.
        const int n = 7, side = (2 << n) + 1;
        f.put("terrain.hf", "7 1 0 10\n");
        std::string ppm = "P6\n" + std::to_string(side) + " " + std::to_string(side) + "\n255\n";
        // The ramp runs through 70..189 and wraps, with a different offset for each channel, so
        // neighbouring samples differ and a shifted or swapped channel shows.
        for (int z = 0; z < side; z++)
            for (int x = 0; x < side; x++)
                for (int c = 0; c < 3; c++) ppm += static_cast<char>(ramp ? 70 + (x * 3 + z * 2 + c * 20) % 120 : shade);
        f.put("shadingx2.ppm", ppm);
        std::string dir = f.folders.data + f.name + "/";
        EXPECT_TRUE(img_write_png_rgba((dir + "a.png").c_str(), picture(128, 0, flat_tiles).data(), 128, 128));
        EXPECT_TRUE(img_write_png_rgba((dir + "b.png").c_str(), picture(128, 2, flat_tiles).data(), 128, 128));
        f.put("texturelist", "trk/a.png\ntrk/b.png\ntrk/missing.png\n");
        std::string tiles(static_cast<size_t>(1) << (2 * n), '\0');
        // Types 0 and 1 alternate in patches three tiles wide and two deep, so x and z mixed up
        // would give another pattern.
        for (int z = 0; z < (1 << n); z++)
            for (int x = 0; x < (1 << n); x++) tiles[static_cast<size_t>(z) * (1 << n) + x] = static_cast<char>(((x / 3) + (z / 2)) % 2);
        tiles[static_cast<size_t>(9) * (1 << n) + 9] = 2;  // one tile of the type without a picture
        f.put("tilemap", tiles);
        if (decals) {
            std::vector<unsigned char> d = picture(64, 3, false, 255);
            // Alpha rises with x from 0 at the left edge to 252 at the right, so the decal blends
            // by varying amounts instead of just covering the ground.
            for (int y = 0; y < 64; y++)
                for (int x = 0; x < 64; x++) d[(static_cast<size_t>(y) * 64 + x) * 4 + 3] = static_cast<unsigned char>((x * 4) & 255);
            EXPECT_TRUE(img_write_png_rgba((dir + "decal.png").c_str(), d.data(), 64, 64));
            // One over the level-2 block at tiles 16..19 x 20..23 (world 32..40 x 40..48),
            // one large one across the whole field.
            f.put("decals", "[ 36 44 ] 0.5 5 1.5 @trk/decal.png\n[ 256 256 ] 0.3 300 1 @trk/decal.png\n");
        }
    }
};

// Owns one loaded terrain for the length of a scope. The track folder must exist while the
// constructor loads from it, and the GL context must outlive this object.
struct Loaded {
    Terrain* t = nullptr;
    Loaded(GroundTrack& g, int method)
    {
        t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
        terrain_reset(t);
        fs_reset();
        EXPECT_EQ(terrain_load(t, g.f.at().c_str(), method), 1);
    }
    ~Loaded()
    {
        terrain_free(t);
        std::free(t);
    }
    // Renders count x count tiles from tile (x0, z0) and returns mip level 0. GL never generates
    // the texture name 0, so 0 can mean the default target, a window texture that the next call
    // overwrites; the returned bytes are a copy.
    std::vector<unsigned char> compose(int x0, int z0, int count, uint32_t into = 0)
    {
        uint32_t tex = into ? into : t->window_tex[0][0][0];
        ground_tex_render(t, tex, x0, z0, count);
        int side = 0;
        std::vector<unsigned char> out = tex_level(tex, 0, &side);
        EXPECT_EQ(side, t->tex_size);
        return out;
    }
};

struct GlFixture : ::testing::Test {
    TestGlContext gl{256};
    // Taken at construction, before SetUp changes the global, so TearDown restores the right value
    // even when SetUp skips the test.
    int saved_size = g_ground_texture_size;
    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << "no offscreen GL context: " << gl.error();
        gl_probe();
        // Has to be set before a test builds its Loaded; the tests count on textures 128 texels
        // wide.
        g_ground_texture_size = 128;
        g_have_mmx = 0;
    }
    void TearDown() override { g_ground_texture_size = saved_size; }
};

const unsigned char* texel(const std::vector<unsigned char>& img, int side, int x, int y)
{
    return &img[(static_cast<size_t>(y) * side + x) * 3];
}

}  // namespace

TEST_F(GlFixture, SoftwareTilesAndShading)
{
    struct Case {
        unsigned char shade;
        double scale;  // expected colour / tile colour
    } cases[] = {{128, 1.0}, {255, 255.0 / 128.0}, {64, 0.5}};
    // Shade 128 leaves a tile colour as it is. With 255, type 1 would reach 140 * 255 / 128 =
    // 278.9 in its first channel, hence the cap at 255 in the expected value.
    for (const Case& c : cases) {
        GroundTrack g(true, c.shade, false);
        Loaded l(g, 1);
        // Level-1 block at tiles 8..9 x 8..9 (64 texels a tile): tile (9, 9) has no picture.
        std::vector<unsigned char> img = l.compose(8, 8, 2);
        int k = l.t->tex_size;
        // A flat picture does not depend on x or y, so one texel is enough to give the colour of
        // the whole tile.
        std::vector<unsigned char> flat_a = picture(1, 0, true), flat_b = picture(1, 2, true);
        // Tile (8, 8) is type (8/3 + 8/2) % 2 = 0, tile (9, 8) type (3 + 4) % 2 = 1.
        const unsigned char* p = texel(img, k, 10, 10);
        // Two tiles across 128 texels make 64 texels a tile, so x = 74 lies in the second tile.
        const unsigned char* q = texel(img, k, 64 + 10, 10);
        for (int ch = 0; ch < 3; ch++) {
            EXPECT_NEAR(p[ch], std::min(255.0, flat_a[ch] * c.scale), 1.0) << int(c.shade);
            EXPECT_NEAR(q[ch], std::min(255.0, flat_b[ch] * c.scale), 1.0) << int(c.shade);
            EXPECT_EQ(texel(img, k, 64 + 20, 64 + 20)[ch], 0) << "the tile without a picture is black";
        }
    }
}

TEST_F(GlFixture, SoftwareCoarseTextureUsesTheTwoTexelLevel)
{
    GroundTrack g(true, 128, false);
    Loaded l(g, 1);
    // A 64 x 64 picture whose every mip level has its own colour: at 2 texels a tile
    // (su 28, 14, 7, 3.5, 1.75, 0.875) the 2 x 2 level is the one sampled.
    size_t bytes = img_chain_bytes(64, 64, 4);
    std::vector<unsigned char> chain(bytes);
    size_t at = 0;
    for (int side = 64, level = 0; side >= 1; side /= 2, level++)
        for (int i = 0; i < side * side; i++, at += 4) {
            chain[at] = static_cast<unsigned char>(level * 40);
            chain[at + 1] = 100;
            chain[at + 2] = static_cast<unsigned char>(250 - level * 30);
            chain[at + 3] = 255;
        }
    for (int type = 0; type < 2; type++) {
        // The block composed below covers tile rows 64..127 and so misses tile (9, 9); types 0 and
        // 1 are all it needs.
        l.t->tile_image[type] = chain.data();
        l.t->tile_image_w[type] = l.t->tile_image_h[type] = 64;
    }
    // Coarse textures cover 64 tiles a side, two a row on this track, so index 2 is row 1, column
    // 0: the block starting at tile (0, 64).
    std::vector<unsigned char> img = l.compose(0, 64, 64, l.t->coarse_tex[2]);
    const unsigned char* p = texel(img, 128, 40, 70);
    // The 2 x 2 picture is level 5 of the chain 64, 32, 16, 8, 4, 2. Level 4 would give 160 here
    // and level 6 would give 240. Shade 128 keeps the colour unchanged, so the comparison can be
    // exact.
    EXPECT_EQ(p[0], 5 * 40);
    EXPECT_EQ(p[2], 250 - 5 * 30);
    // The vector chain is destroyed before l, so the pointers into it must be gone before
    // terrain_free runs.
    for (int type = 0; type < 2; type++) l.t->tile_image[type] = nullptr;
}

TEST_F(GlFixture, SoftwareMipLevelsAreBoxAverages)
{
    // Patterned tiles and the shading ramp make neighbouring texels differ; on flat ground a plain
    // copy of one texel would pass as an average.
    GroundTrack g(false, 128, false, true);
    Loaded l(g, 1);
    uint32_t tex = l.t->window_tex[2][1][1];
    std::vector<unsigned char> top = l.compose(16, 20, 4, tex);
    int side = 0;
    std::vector<unsigned char> next = tex_level(tex, 1, &side);
    ASSERT_EQ(side, 64);
    for (int y = 0; y < 64; y += 7)
        for (int x = 0; x < 64; x += 5)
            for (int c = 0; c < 3; c++) {
                int sum = texel(top, 128, 2 * x, 2 * y)[c] + texel(top, 128, 2 * x + 1, 2 * y)[c] +
                          texel(top, 128, 2 * x, 2 * y + 1)[c] + texel(top, 128, 2 * x + 1, 2 * y + 1)[c];
                // The average is cut off, not rounded: texels 10, 11, 11, 11 sum to 43 and give
                // 10.
                ASSERT_EQ(texel(next, 64, x, y)[c], sum >> 2);
            }
}

TEST_F(GlFixture, DecalsOutsideOrTransparentChangeNothing)
{
    std::vector<unsigned char> far_block, near_block;
    {
        GroundTrack plain(false, 128, false, true);
        Loaded l(plain, 1);
        far_block = l.compose(40, 40, 4);
        near_block = l.compose(16, 20, 4);
    }
    // The same track with decals: the small one lies far from tiles 40..43, the large
    // one over them is wholly transparent.
    GroundTrack g(false, 128, true, true);
    std::string dir = g.f.folders.data + g.f.name + "/";
    EXPECT_TRUE(img_write_png_rgba((dir + "clear.png").c_str(), picture(16, 1, true, 0).data(), 16, 16));
    g.f.put("decals", "[ 36 44 ] 0.5 5 1.5 @trk/decal.png\n[ 256 256 ] 0.3 300 1 @trk/clear.png\n");
    // Both passes are held against blocks composed with g_have_mmx at 0, so over the untouched
    // block the two settings must agree to the byte.
    for (int mmx : {0, 1}) {
        g_have_mmx = mmx;
        Loaded l(g, 1);
        // Without this check, a decal list that failed to load would pass the unchanged-block test
        // for the wrong reason.
        ASSERT_EQ(l.t->decals.count, 2u);
        EXPECT_EQ(l.compose(40, 40, 4), far_block) << mmx;
        // Where the small decal does lie, the texture changes.
        EXPECT_NE(l.compose(16, 20, 4), near_block) << mmx;
    }
    g_have_mmx = 0;
}

TEST_F(GlFixture, ThreeMethodsAgree)
{
    GroundTrack g(false, 128, true, true);
    struct Block {
        // A block under the small decal, a full 64-tile block and a single tile.
        int x0, z0, count;
    } blocks[] = {{16, 20, 4}, {0, 0, 64}, {5, 7, 1}};
    for (const Block& b : blocks) {
        std::vector<unsigned char> soft, copy, direct;
        {
            Loaded l(g, 1);
            soft = l.compose(b.x0, b.z0, b.count);
        }
        {
            Loaded l(g, 2);
            ASSERT_EQ(l.t->method, 2);
            // Magenta is far from the ground's colours, so old buffer contents ending up in the
            // texture would pull the ratio down.
            glClearColor(1, 0, 1, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            copy = l.compose(b.x0, b.z0, b.count);
        }
        {
            Loaded l(g, 3);
            // Loading may settle on another method than the one asked for. Then direct stays empty
            // and its comparisons are left out, as psnr would read past its end.
            if (l.t->method == 3) direct = l.compose(b.x0, b.z0, b.count);
        }
        double sc = psnr(soft, copy);
        EXPECT_GT(sc, 22.0) << "software against copy, block " << b.x0 << " " << b.z0 << " " << b.count;
        if (!direct.empty()) {
            EXPECT_GT(psnr(copy, direct), 40.0) << "copy against framebuffer object";
            EXPECT_GT(psnr(soft, direct), 22.0) << "software against framebuffer object";
        }
        std::printf("block %d %d x%d: PSNR software/copy %.1f dB, copy/fbo %.1f dB\n", b.x0, b.z0, b.count, sc,
                    direct.empty() ? 0.0 : psnr(copy, direct));
    }
}

TEST_F(GlFixture, SplitLargeDecalsDrawTheSamePicture)
{
    GroundTrack g(false, 128, true, true);
    Loaded l(g, 2);
    g_ati_x1270_workaround = 0;
    // Both pictures come from the same terrain and target texture; the flag is the one thing
    // changed between them.
    std::vector<unsigned char> whole = l.compose(60, 60, 8);
    g_ati_x1270_workaround = 1;  // the 300-unit decal goes as 2 x 2 quads
    std::vector<unsigned char> split = l.compose(60, 60, 8);
    g_ati_x1270_workaround = 0;
    EXPECT_GT(psnr(whole, split), 40.0);
}

TEST_F(GlFixture, IncompleteFramebufferKeepsTheTexture)
{
    GroundTrack g(false, 128, false);
    Loaded l(g, 3);
    if (l.t->method != 3) GTEST_SKIP() << "no framebuffer objects";
    GLuint empty = 0;
    glGenTextures(1, &empty);  // a name without storage cannot be a colour attachment
    // Emptied first so that the line checked below comes from this render.
    msglog_clear();
    ground_tex_render(l.t, empty, 0, 0, 4);
    // The newest line sits just before the head; adding MSGLOG_LINES keeps the index from going
    // negative when the head is 0.
    EXPECT_EQ(std::strncmp(g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES], "Framebuffer error", 17), 0);
    GLboolean depth_writes = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &depth_writes);
    // The failed render must still leave depth writes on and the default framebuffer bound, or
    // later drawing would go wrong. Both variables start at values that fail the checks, so a
    // query that writes nothing cannot pass.
    EXPECT_EQ(depth_writes, GL_TRUE);
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_EXT, &bound);
    EXPECT_EQ(bound, 0);
    glDeleteTextures(1, &empty);
}
