// The texture and image caches under a real (offscreen Mesa) GL context: uploads,
// detail drop, wrapping and borders, lookup by name, generations and animations.
#include "core/texture.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "core/image.h"
#include "fs_fixture.h"
#include "gl_context.h"
#include "core/msglog.h"

namespace {

// Matches text anywhere inside a logged line, so a message left by an earlier step also counts.
// Tests that look for the same wording more than once call msglog_clear before the step they
// check.
bool msglog_has(const std::string& text)
{
    for (auto& line : g_msglog_lines)
        if (strstr(line, text.c_str())) return true;
    return false;
}

namespace {

// Keeps the GL driver loaded until the process ends: unloading it at the end of a test
// hides the driver's own start-up allocations from the leak checker's scan, which then
// reports them as leaks of ours.
struct GlDriverHold {
    // Takes a reference on the video subsystem and on the GL library and has no destructor to give
    // them back, so closing a test's own context cannot bring the counts to zero. A failure is
    // ignored here because TestGlContext reports its own through ok().
    GlDriverHold()
    {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) SDL_GL_LoadLibrary(nullptr);
    }
};

}  // namespace

// Each test gets a new set of folders and a new context. Members are built in this order and
// destroyed in reverse: hold must come before gl so that the driver is already held when the
// context appears, and the context goes away before the folders do.
struct TexFixture : ::testing::Test {
    FsFolders dirs;
    GlDriverHold hold;
    TestGlContext gl;
    void SetUp() override
    {
        // A skip raised in SetUp also keeps the test body from running, so the bodies can issue GL
        // calls without checking the context again.
        if (!gl.ok()) GTEST_SKIP() << "no offscreen GL context: " << gl.error();
    }
    std::string path(const std::string& name) const { return dirs.data + name; }

    // A P6 file of w x h whose pixels come from colour(x, y).
    template <typename F>
    std::string write_ppm(const std::string& name, int w, int h, F colour) const
    {
        // Exactly one whitespace byte may follow 255, since the pixel bytes start right after it.
        std::string s = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                std::array<int, 3> c = colour(x, y);
                // Only the low byte is kept, so colours must lie in 0..255; 200 is written as the
                // byte 0xC8 even where char is signed.
                for (int v : c) s += char(v);
            }
        write_whole_file(path(name), s);
        return path(name);
    }
    std::string write_rgba_png(const std::string& name, int w, int h, std::array<int, 4> c) const
    {
        std::vector<unsigned char> px(size_t(w) * h * 4);
        // The buffer holds four bytes per pixel, so i % 4 is the channel: byte 6 is the blue of
        // the second pixel.
        for (size_t i = 0; i < px.size(); i++) px[i] = (unsigned char)c[i % 4];
        EXPECT_TRUE(img_write_png_rgba(path(name).c_str(), px.data(), w, h));
        return path(name);
    }
};

struct LevelSize {
    int w, h;
};

// Leaves the texture bound, which level_pixels relies on for its read. A level that was never
// defined reports 0 x 0 instead of failing.
LevelSize level_size(unsigned id, int level)
{
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, level, GL_TEXTURE_HEIGHT, &h);
    return {w, h};
}

// Asks for RGBA whatever the texture's own format, so a pixel is always four bytes here and a
// texture without alpha reads back 255 in the fourth.
std::vector<unsigned char> level_pixels(unsigned id, int level)
{
    LevelSize s = level_size(id, level);
    std::vector<unsigned char> px(size_t(s.w) * s.h * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, level, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

// Leaves the texture bound as well, so a caller can go on with a direct glGetTexParameterfv on the
// same texture.
GLint tex_param(unsigned id, GLenum name)
{
    GLint v = 0;
    glBindTexture(GL_TEXTURE_2D, id);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &v);
    return v;
}

}  // namespace

TEST_F(TexFixture, UploadPlacesEveryLevelFromItsOwnPartOfTheChain)
{
    // 256 x 64 RGB, each level filled with its own colour.
    std::vector<unsigned char> chain(img_chain_bytes(256, 64, 3));
    size_t off = 0;
    int w = 256, h = 64, levels = 0;
    for (;; levels++) {
        for (int i = 0; i < w * h; i++) {
            // The level number is coded in red and, reversed, in green, so a level read from a
            // wrong offset shows the wrong pair. The last level, 8, gives 200 and 55, still within
            // a byte.
            chain[off + 3 * i] = (unsigned char)(levels * 25);
            chain[off + 3 * i + 1] = (unsigned char)(255 - levels * 25);
            chain[off + 3 * i + 2] = 9;
        }
        off += size_t(w) * h * 3;
        // Leaves before levels is incremented, so levels ends as the index of the 1 x 1 level, 8,
        // and the count of levels is one more.
        if (w == 1 && h == 1) break;
        // Each side halves on its own and stays at 1 once there: 8 x 2, 4 x 1, 2 x 1, 1 x 1.
        w = w > 1 ? w / 2 : 1;
        h = h > 1 ? h / 2 : 1;
    }
    ASSERT_EQ(levels + 1, 9);
    g_tex_bytes = 0;
    unsigned id = tex_upload(chain.data(), 256, 64, 3, 0, 0);
    ASSERT_NE(id, 0u);
    EXPECT_EQ(g_tex_bytes, chain.size());
    const LevelSize expect[] = {{256, 64}, {128, 32}, {64, 16}, {32, 8}, {16, 4}, {8, 2}, {4, 1}, {2, 1}, {1, 1}};
    for (int l = 0; l < 9; l++) {
        SCOPED_TRACE(l);
        LevelSize s = level_size(id, l);
        EXPECT_EQ(s.w, expect[l].w);
        EXPECT_EQ(s.h, expect[l].h);
        std::vector<unsigned char> px = level_pixels(id, l);
        EXPECT_EQ(px[0], l * 25);
        // Three bytes from the end is the green of the last pixel. Together with the red of the
        // first pixel it checks both ends of the level.
        EXPECT_EQ(px[px.size() - 3], 255 - l * 25);
    }
    // The chain ends at level 8, so level 9 must not exist.
    EXPECT_EQ(level_size(id, 9).w, 0);
}

TEST_F(TexFixture, DetailDropAndPowerOfTwoResampling)
{
    auto grey = [](int, int) { return std::array<int, 3>{90, 90, 90}; };
    // base is the expected size of level 0. Detail 2 halves twice, 1024 to 256, but no side may
    // fall below 128: 1024 x 128 cannot halve at all, and 512 with detail 5 stops after two
    // halvings. Sides that are no power of two go up to the next one, 300 x 200 to 512 x 256.
    struct Case {
        const char* name;
        int w, h, detail;
        bool bang;
        LevelSize base;
        bool warns;
    } cases[] = {
        {"drop two", 1024, 1024, 2, false, {256, 256}, false},
        {"never below 128", 1024, 128, 2, false, {1024, 128}, false},
        {"stops at 128", 512, 512, 5, false, {128, 128}, false},
        {"bang keeps all levels", 1024, 1024, 2, true, {1024, 1024}, false},
        {"resampled up", 300, 200, 0, false, {512, 256}, true},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file name for each case, as the cache would otherwise answer with the texture of
        // an earlier one.
        std::string file = write_ppm("t" + std::to_string(n++) + ".ppm", c.w, c.h, grey);
        g_texture_detail = c.detail;
        msglog_clear();
        unsigned id = tex_get(((c.bang ? "!" : "") + file).c_str());
        ASSERT_NE(id, 0u);
        LevelSize s = level_size(id, 0);
        EXPECT_EQ(s.w, c.base.w);
        EXPECT_EQ(s.h, c.base.h);
        EXPECT_EQ(msglog_has("Warning: Non power of 2 texture '" + file + "'"), c.warns);
        // The bang is an instruction to the loader and no part of the stored name.
        EXPECT_STREQ(tex_name(id), file.c_str());
    }
}

TEST_F(TexFixture, BangAndPlainNamesShareOneEntryDecidedByTheFirst)
{
    std::string file = write_ppm("tach.ppm", 512, 512, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    // Detail 1 would halve 512 to 256. The width of 512 below therefore shows that the bang of the
    // first request decided, and that the later plain request did not reload the file.
    g_texture_detail = 1;
    unsigned first = tex_get(("!" + file).c_str());
    unsigned second = tex_get(file.c_str());
    EXPECT_EQ(first, second);
    EXPECT_EQ(level_size(first, 0).w, 512);
    EXPECT_EQ(g_textures.count, 1u);
}

TEST_F(TexFixture, CaseMismatchFindsTheEntryAndWarns)
{
    std::string lower = write_rgba_png("grass.png", 4, 4, {0, 200, 0, 255});
    std::string upper = path("Grass.png");  // no such file: only the cache can answer
    unsigned id = tex_get(lower.c_str());
    ASSERT_NE(id, 0u);
    EXPECT_FALSE(msglog_has("case mismatch"));
    EXPECT_EQ(tex_get(upper.c_str()), id);
    EXPECT_TRUE(msglog_has("Warning: case mismatch on '" + upper + "'"));

    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    int w, h;
    ASSERT_TRUE(img_get(lower.c_str(), &a, &w, &h));
    ASSERT_TRUE(img_get(upper.c_str(), &b, &w, &h));
    // The same pointer, not merely equal pixels: the second spelling is answered from the cache.
    EXPECT_EQ(a, b);
    EXPECT_STREQ(img_name(a), lower.c_str());
    EXPECT_EQ(tex_get(path("missing.png").c_str()), 0u);
}

TEST_F(TexFixture, WrapFlagsFromTheNameAndBorderColours)
{
    // One blue pixel on the top edge must leave no trace in the border colour. A plain mean over
    // the 64 pixels would give 63/64 red and fail the comparison.
    auto mostly_red = [](int x, int y) {
        return (x == 3 && y == 0) ? std::array<int, 3>{0, 0, 255} : std::array<int, 3>{255, 0, 0};
    };
    struct Case {
        std::string name;
        GLint s, t;
        std::array<float, 4> border;
    } cases[] = {
        {"plain.ppm", GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, {1, 0, 0, 0}},
        {"fence-hrepeat.ppm", GL_REPEAT, GL_CLAMP_TO_EDGE, {1, 0, 0, 0}},
        {"pole-vrepeat.ppm", GL_CLAMP_TO_EDGE, GL_REPEAT, {1, 0, 0, 0}},
        {"tile-repeat.ppm", GL_REPEAT, GL_REPEAT, {1, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned id = tex_get(write_ppm(c.name, 8, 8, mostly_red).c_str());
        EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_S), c.s);
        EXPECT_EQ(tex_param(id, GL_TEXTURE_WRAP_T), c.t);
        EXPECT_EQ(tex_param(id, GL_TEXTURE_MIN_FILTER), GL_LINEAR_MIPMAP_NEAREST);
        float border[4];
        // Reads from the texture that the tex_param calls above left bound.
        glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
        for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(border[k], c.border[k]);
    }
    unsigned rgba = tex_get(write_rgba_png("glass.png", 4, 4, {255, 255, 255, 255}).c_str());
    float border[4];
    glBindTexture(GL_TEXTURE_2D, rgba);
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    // With an alpha channel the border is fully zero, even though every pixel of this picture is
    // opaque white.
    for (float v : border) EXPECT_EQ(v, 0.0f);
}

TEST_F(TexFixture, PurgeDropsWhatTheNewRaceDidNotUse)
{
    std::string font = write_rgba_png("font.png", 4, 4, {1, 1, 1, 1});
    std::string old_track = write_rgba_png("old.png", 4, 4, {2, 2, 2, 2});
    std::string reused = write_rgba_png("reused.png", 4, 4, {3, 3, 3, 3});
    std::string image = write_rgba_png("ground.png", 4, 4, {4, 4, 4, 4});
    // What is loaded under generation 0 is permanent. The font keeps that 0 even when a later race
    // asks for it, as the last check of this test shows.
    g_tex_generation = 0;
    unsigned font_id = tex_get(font.c_str());
    g_tex_generation = 1;  // first race
    unsigned old_id = tex_get(old_track.c_str());
    unsigned reused_id = tex_get(reused.c_str());
    unsigned char* px;
    int w, h;
    ASSERT_TRUE(img_get(image.c_str(), &px, &w, &h));

    g_tex_generation = 2;  // second race: reuses one texture and the font
    // Zeroed so that the next check sees only what a cache hit adds: (16 + 4 + 1) pixels of 4
    // bytes, 84 in all.
    g_tex_bytes = 0;
    EXPECT_EQ(tex_get(reused.c_str()), reused_id);
    EXPECT_EQ(g_tex_bytes, img_chain_bytes(4, 4, 4));  // its bytes count for this race again
    EXPECT_EQ(tex_get(font.c_str()), font_id);
    tex_purge();

    EXPECT_EQ(tex_name(old_id), nullptr);
    // The GL object itself must be gone, not just the cache entry.
    EXPECT_FALSE(glIsTexture(old_id));
    EXPECT_STREQ(tex_name(font_id), font.c_str());
    EXPECT_STREQ(tex_name(reused_id), reused.c_str());
    // The image was loaded in the first race and not asked for in the second, so the purge drops
    // it too. From here px serves only as a lookup key and is not read.
    EXPECT_EQ(img_name(px), nullptr);
    ASSERT_EQ(g_textures.count, 2u);
    EXPECT_EQ(g_textures.items[0]->id, font_id);  // order kept
    EXPECT_EQ(g_textures.items[1]->id, reused_id);
    EXPECT_EQ(g_textures.items[0]->generation, 0);
}

TEST_F(TexFixture, ImagesAreRgbaWithPowerOfTwoChains)
{
    // Red is the column times 40, so a resampled pixel tells which source column it came from.
    std::string file = write_ppm("tile.ppm", 6, 4, [](int x, int) { return std::array<int, 3>{x * 40, 7, 9}; });
    unsigned char* px = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(img_get(file.c_str(), &px, &w, &h));
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 4);
    size_t pixels = img_chain_bytes(8, 4, 1);
    for (size_t i = 0; i < pixels; i++) ASSERT_EQ(px[4 * i + 3], 255) << i;
    EXPECT_EQ(px[4 * 7], 5 * 40);  // x = 7 * 6 / 8 = 5
    ASSERT_EQ(g_images.count, 1u);
    // Counts the base level only: 128 bytes, without the smaller levels that follow it in memory.
    EXPECT_EQ(g_images.items[0]->bytes, size_t(8 * 4 * 4));

    g_texture_detail = 1;
    std::string big = write_ppm("big.ppm", 512, 256, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    ASSERT_TRUE(img_get(big.c_str(), &px, &w, &h));
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 128);
    // The last byte of the chain is the alpha of the 1 x 1 level, so this checks that the chain is
    // filled to its end after a detail drop.
    EXPECT_EQ(px[img_chain_bytes(256, 128, 4) - 1], 255);
}

TEST_F(TexFixture, PngTexturesKeepTheirInfoText)
{
    std::string skin = write_rgba_png("skin.png", 4, 4, {9, 9, 9, 255});
    write_whole_file(skin + ".info", "[numberbackground:10 20 30]");
    unsigned id = tex_get(skin.c_str());
    ASSERT_NE(id, 0u);
    EXPECT_STREQ(tex_info_text(id), "[numberbackground:10 20 30]");
    std::string ppm = write_ppm("plain.ppm", 4, 4, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    EXPECT_EQ(tex_info_text(tex_get(ppm.c_str())), nullptr);
}

namespace {

// A flat Z7 frame: the first pixel's prediction is 0, so its bytes are its colour and
// every later pixel predicts it exactly (zero bytes).
std::string z7_frame(int v, int side = 1)
{
    std::string size = std::to_string(side);
    // Four bytes for the first pixel and zeros for the rest: with side 4 that is 4 + 60 = 64
    // bytes, the full 4 x 4 x 4.
    return "Z7 " + size + " " + size + "\n" + std::string{char(v), char(v), char(v), char(255)} +
           std::string(size_t(side) * side * 4 - 4, '\0');
}

int shown_red(unsigned id) { return level_pixels(id, 0)[0]; }

}  // namespace

TEST_F(TexFixture, AnimationStepsFollowTheTime)
{
    // The header gives the number of steps, the number of frames, the time units per step and the
    // loop flag. The next numbers name the frame for each step, and the frames follow.
    std::string seq = "ANIM1\n4 4 2 0\n0 1 2 3\n" + z7_frame(10, 4) + "\n" + z7_frame(20, 4) + "\n" + z7_frame(30, 4) +
                      "\n" + z7_frame(40, 4) + "\n";
    write_whole_file(path("flag.seq"), seq);
    unsigned id = tex_get(path("flag.seq").c_str());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(shown_red(id), 10);
    tex_anim_start(id, 100);
    struct Step {
        // Started at 100 with 2 units per step, time 105 is step (105 - 100) / 2 = 2, frame 2, red
        // 30. Time 500 lies past the end and holds the last step. Time -5 leaves the picture as it
        // was and does not return to the first frame.
        int time, red;
    } steps[] = {{0, 10}, {101, 10}, {102, 20}, {105, 30}, {106, 40}, {500, 40}, {-5, 40}};
    for (auto& s : steps) {
        tex_anim_update(s.time);
        EXPECT_EQ(shown_red(id), s.red) << s.time;
    }
    EXPECT_EQ(level_pixels(id, 2)[0], 40);  // every level follows the frame
    tex_anim_stop(id);
    // A running animation would show its first frame, 10, at time 100. The 40 that stays proves
    // that the stop took effect.
    tex_anim_update(100);
    EXPECT_EQ(shown_red(id), 40);
    tex_anim_start(id, 100);
    tex_anim_update(100);
    EXPECT_EQ(shown_red(id), 10);
}

TEST_F(TexFixture, LoopingAnimationWithPngFrames)
{
    write_rgba_png("a.png", 2, 2, {50, 0, 0, 255});
    write_rgba_png("b.png", 2, 2, {60, 0, 0, 255});
    // Three steps over two frames, one unit each, looping. The spaces around the first path must
    // not become part of the file name.
    std::string seq = "ANIM1 3 2 1 1\n1 0 1\nPNG   " + path("a.png") + "  \nPNG " + path("b.png") + "\n";
    write_whole_file(path("blink.seq"), seq);
    unsigned id = tex_get(path("blink.seq").c_str());
    ASSERT_NE(id, 0u);
    EXPECT_EQ(shown_red(id), 60);  // step 0 shows frame 1
    // No tex_anim_start is called: a looping animation runs by itself. The steps show frames 1, 0,
    // 1, and time 3 wraps to step 0, so 60, 50, 60 begins again.
    const int expect[] = {60, 50, 60, 60, 50};
    for (int t = 0; t < 5; t++) {
        tex_anim_update(t);
        EXPECT_EQ(shown_red(id), expect[t]) << t;
    }
}

TEST_F(TexFixture, BrokenAnimationsAreRefused)
{
    write_rgba_png("rgba.png", 1, 1, {1, 2, 3, 4});
    write_ppm("rgb.ppm", 1, 1, [](int, int) { return std::array<int, 3>{1, 2, 3}; });
    std::string f = z7_frame(1) + "\n";
    // An empty message marks the one case that must load. Each other body breaks a single rule,
    // and its message tells at which stage the loader gave up.
    struct Case {
        const char* name;
        std::string body;
        const char* message;
    } cases[] = {
        {"no frames", "ANIM1 1 0 1 0\n0\n", "Bad .seq header"},
        {"units below one", "ANIM1 1 1 0 0\n0\n" + f, "Bad .seq header"},
        {"absurd frame count", "ANIM1 1 99999999 1 0\n0\n" + f, "Bad .seq header"},
        {"step out of range", "ANIM1 2 1 1 0\n0 1\n" + f, "Bad .seq step 1"},
        {"unknown frame token", "ANIM1 1 2 1 0\n0\n" + f + "GIF x\n", "Error reading .seq frame 1"},
        {"png line missing", "ANIM1 1 2 1 0\n0\n" + f + "PNG", "EOF while reading .seq"},
        {"unreadable png", "ANIM1 1 2 1 0\n0\n" + f + "PNG " + path("nothing.png") + "\n", "Can't read "},
        {"size mismatch", "ANIM1 1 2 1 0\n0\n" + f + "Z7 2 1\n" + std::string(8, '\1'), "Width/height mismatch reading .seq"},
        {"depth mismatch", "ANIM1 1 2 1 0\n0\n" + f + "PNG " + path("rgba.png") + "\n", ""},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each body gets its own file name, so no result can come from a cached entry.
        std::string file = path("bad" + std::to_string(n++) + ".seq");
        write_whole_file(file, c.body);
        msglog_clear();
        unsigned id = tex_get(file.c_str());
        if (*c.message) {
            EXPECT_EQ(id, 0u);
            EXPECT_TRUE(msglog_has(c.message));
        } else {
            EXPECT_NE(id, 0u);  // a 4-channel PNG after a Z7 frame matches its depth
        }
    }
    std::string rgb_png = path("rgb.png");
    // Three channels against the four of the Z7 frame before it, the counterpart of the RGBA case
    // that loads.
    unsigned char rgb[3] = {1, 2, 3};
    ASSERT_TRUE(img_write_png_rgb(rgb_png.c_str(), rgb, 1, 1));
    write_whole_file(path("depth.seq"), "ANIM1 1 2 1 0\n0\n" + f + "PNG " + rgb_png + "\n");
    msglog_clear();
    EXPECT_EQ(tex_get(path("depth.seq").c_str()), 0u);
    EXPECT_TRUE(msglog_has("Depth mismatch reading .seq"));
    // Only the case that loaded may leave an animation behind; the refused files must not register
    // one.
    EXPECT_EQ(g_tex_anims.count, 1u);
}

// Without a GL context (the data builder, tests, fuzzing) pictures are still read and
// checked, but no texture is made and no GL call is issued: every id is 0.
TEST(TexHeadless, PicturesLoadWithoutTexturesOrAnimations)
{
    FsFolders dirs;
    // Twelve bytes are the 2 x 2 pixels of three channels that the header promises, so the file is
    // complete and the id of 0 comes from the absent context.
    std::string ppm = "P6 2 2 255\n" + std::string(12, '\x40');
    write_whole_file(dirs.data + "pic.ppm", ppm);
    write_whole_file(dirs.data + "anim.seq", "ANIM1\n2 1 1 1\n0 0\nZ7 1 1\n" + std::string(4, '\x10'));
    g_tex_generation = 1;  // as after a race set-up: nothing loaded now is permanent
    const unsigned long bytes_before = g_tex_bytes;
    EXPECT_EQ(tex_get((dirs.data + "pic.ppm").c_str()), 0u);
    EXPECT_EQ(tex_get((dirs.data + "anim.seq").c_str()), 0u);
    EXPECT_EQ(g_tex_anims.count, 0u);
    EXPECT_EQ(g_tex_bytes, bytes_before);
    const unsigned char bg[3] = {0, 0, 0}, fg[3] = {255, 255, 255};
    EXPECT_EQ(tex_make_number_plate("12", 64, 32, bg, fg), 0u);
    tex_anim_update(1000);
    // Moves past generation 1 so that the purge would drop anything the calls above had cached.
    g_tex_generation++;
    tex_purge();
    EXPECT_EQ(g_textures.count, 0u);
    // The image cache needs no context at all.
    unsigned char* p = nullptr;
    int w = 0, h = 0;
    ASSERT_TRUE(img_get((dirs.data + "pic.ppm").c_str(), &p, &w, &h));
    EXPECT_EQ(p[0], 0x40);
    EXPECT_EQ(p[3], 255);
}
