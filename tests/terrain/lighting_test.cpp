// The lighting file: defaults, colours, fog, sky names and lens flares.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "gl_context.h"
#include "core/texture.h"
#include "core/msglog.h"
#include "track_fixture.h"

namespace {

// Each test writes its text to a file called lighting in the data folder, has lighting_read parse
// it, and then checks the globals the reader fills: g_lighting, g_flares, the fog values and the
// sky textures. These globals outlive a single read, so several tests read twice or set a value
// beforehand to see what a read resets and what it keeps. TearDown runs lighting_free after each
// test.
struct LightingTest : ::testing::Test {
    FsFolders dirs;
    void TearDown() override { lighting_free(); }
    void read(const std::string& text)
    {
        FsFolders::put(dirs.data, "lighting", text);
        lighting_read((dirs.data + "lighting").c_str());
    }
};

void expect3(const float* v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v[0], x, 1e-6f) << what;
    EXPECT_NEAR(v[1], y, 1e-6f) << what;
    EXPECT_NEAR(v[2], z, 1e-6f) << what;
}

TEST_F(LightingTest, SunAloneKeepsTheDefaults)
{
    // Set to a non-zero value first, so the zero expected below shows that the read resets the
    // density.
    g_fog_density = 0.5f;
    // The vector has length 2 and comes out as (0, 1, 0), because the reader normalises it.
    read("sun_vector [ 0 2 0 ]\n");
    expect3(g_lighting.sun_vector, 0, 1, 0, "sun");
    expect3(g_lighting.sun_color, 1, 1, 1, "sun colour");
    expect3(g_lighting.ambient, 0.5f, 0.5f, 0.5f, "ambient");
    expect3(g_lighting.global_ambient, 0.2f, 0.2f, 0.2f, "global ambient");
    EXPECT_EQ(g_fog_density, 0.0f);
    EXPECT_EQ(g_flares.count, 0u);
    ASSERT_NE(g_flares.items, nullptr);
}

TEST_F(LightingTest, SunVectorCases)
{
    const float d = 1.0f / std::sqrt(3.0f);
    struct Case {
        const char* what;
        const char* text;
        float x, y, z;
    };
    // A partial "[ 0" replaces only x of the default (1, 1, 1), giving (0, 1, 1) and 1/sqrt(2)
    // after normalising. Squaring 3e30 overflows a float and squaring 1e-30 underflows to zero, so
    // a plain float length would fail on both rows.
    const Case cases[] = {
        {"zero vector keeps the default direction", "sun_vector [ 0 0 0 ]\n", d, d, d},
        {"partial triple changes only what was read", "sun_vector [ 0 \n", 0, 1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f)},
        {"non-finite number is refused", "sun_vector [ 1e999 0 0 ]\n", d, d, d},
        {"huge components keep their direction", "sun_vector [ 3e30 0 4e30 ]\n", 0.6f, 0, 0.8f},
        {"tiny components keep their direction", "sun_vector [ 0 1e-30 0 ]\n", 0, 1, 0},
        {"tabs, spaces and CR line ends", "\t  sun_vector\t[ 3 0 4 ]\r\n\n   \n", 0.6f, 0, 0.8f},
    };
    // Nothing is freed between cases, so each read has to start from the defaults again: the
    // refused 1e999 expects d even though the row before it left x at 0.
    for (const Case& c : cases) {
        read(c.text);
        expect3(g_lighting.sun_vector, c.x, c.y, c.z, c.what);
    }
}

// Without a file the default stays (1, 1, 1), whereas a file that is read always ends with a
// normalised vector.
TEST_F(LightingTest, MissingFileLeavesTheUnnormalisedDefault)
{
    lighting_read((dirs.data + "absent").c_str());
    expect3(g_lighting.sun_vector, 1, 1, 1, "sun");
    for (uint32_t t : g_sky_tex) EXPECT_EQ(t, 0u);
    ASSERT_NE(g_flares.items, nullptr);
}

TEST_F(LightingTest, FlaresCollectTheirElements)
{
    // Elements gather until a flare_vector or flare_point line closes the flare. The third element
    // has two colour numbers instead of three and is not counted, so the first flare has 2.
    std::string text =
        "flare_element [ 0.1 0.2 ] [ 0.5 0.6 0.7 ] 0.3 @a.png\n"
        "flare_element [ 1 2 ] [ 1 1 1 ] 2 @b.png\n"
        "flare_element [ 1 2 ] [ 1 1 ] 2 @short.png\n"
        "flare_vector [ 1 1 0 ]\n"
        "flare_point [ 5 6 7 ]\n";
    for (int i = 0; i < 9; i++) text += "flare_element [ " + std::to_string(i) + " 0 ] [ 1 0 0 ] 1 @c.png\n";
    text += "flare_point [ 1 2 3 ]\n";
    // No vector or point line follows this element, so it never becomes a flare and the count
    // stays 3.
    text += "flare_element [ 0 0 ] [ 1 1 1 ] 1 @dropped.png\n";
    read(text);
    ASSERT_EQ(g_flares.count, 3u);
    const Flare& a = g_flares.items[0];
    EXPECT_EQ(a.count, 2);
    EXPECT_EQ(a.direction, 1);
    expect3(a.source, 1, 1, 0, "vector source");
    EXPECT_FLOAT_EQ(a.offsets[0][1], 0.2f);
    expect3(a.colors[0], 0.5f, 0.6f, 0.7f, "element colour");
    EXPECT_FLOAT_EQ(a.sizes[1], 2.0f);
    // Slot 2 is past the count and holds white with size 1, not the size 2 of the refused line.
    expect3(a.colors[2], 1, 1, 1, "unused element colour");
    EXPECT_FLOAT_EQ(a.sizes[2], 1.0f);
    const Flare& b = g_flares.items[1];
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.direction, 0);
    expect3(b.source, 5, 6, 7, "point source");
    const Flare& c = g_flares.items[2];
    EXPECT_EQ(c.count, 8);  // the ninth element is ignored
    EXPECT_FLOAT_EQ(c.offsets[7][0], 7.0f);
}

TEST_F(LightingTest, FogNeedsAllFourNumbers)
{
    // The fourth component is set here to show that a fog line writes only the first three.
    g_fog_color[3] = 0.25f;
    read("fog [ 0.1 0.2 0.3 ]\n");
    EXPECT_EQ(g_fog_density, 0.0f);
    read("fog [ 0.1 0.2 0.3 ] 0.01\n");
    expect3(g_fog_color, 0.1f, 0.2f, 0.3f, "fog colour");
    EXPECT_FLOAT_EQ(g_fog_color[3], 0.25f);
    EXPECT_FLOAT_EQ(g_fog_density, 0.01f);
    read("sun_color [ 0.5 0.5 0.5 ]\n");  // the colour stays from track to track
    expect3(g_fog_color, 0.1f, 0.2f, 0.3f, "kept fog colour");
    // Unlike the colour, the density goes back to 0 when a file has no fog line.
    EXPECT_EQ(g_fog_density, 0.0f);
}

TEST_F(LightingTest, UnknownKeywordEndsTheReading)
{
    // Cleared so that the message found below can only come from this read.
    msglog_clear();
    read("ambient [ 0.1 0.1 0.1 ]\nsun_colour [ 0 0 0 ]\nglobal_ambient [ 0.9 0.9 0.9 ]\nsun_vector [ 0 1 0 ]\n");
    expect3(g_lighting.ambient, 0.1f, 0.1f, 0.1f, "before");
    expect3(g_lighting.global_ambient, 0.2f, 0.2f, 0.2f, "after");
    float d = 1.0f / std::sqrt(3.0f);
    expect3(g_lighting.sun_vector, d, d, d, "normalised all the same");
    bool logged = false;
    for (const auto& line : g_msglog_lines)
        logged = logged || !std::strcmp(line, "Error reading lighting: Unknown identifier 'sun_colour'\n");
    EXPECT_TRUE(logged);
}

TEST_F(LightingTest, SkyFacesFallBackToTheDefaults)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    // Textures cached under an earlier test's GL context (the whole binary run in one
    // process) are stale here: their ids come back for other pictures.
    for (size_t i = 0; i < g_textures.count; i++) g_textures.items[i]->generation = -1;
    tex_purge();
    const std::string ppm = "P6\n2 2\n255\n" + std::string(12, '\x60');
    for (const char* n : {"sky-n.ppm", "sky-e.ppm", "sky-s.ppm", "sky-w.ppm", "sky-u.ppm", "sky-env.ppm", "own.ppm"})
        FsFolders::put(dirs.data, n, ppm);
    read("sky_e @own.ppm\n");
    for (uint32_t t : g_sky_tex) EXPECT_NE(t, 0u);
    EXPECT_NE(g_sky_env_tex, 0u);
    EXPECT_STREQ(tex_name(g_sky_tex[SKY_E]), "@own.ppm");
    EXPECT_STREQ(tex_name(g_sky_tex[SKY_U]), "@sky-u.ppm");
    // Starts at -1 so that a query which writes nothing cannot pass for a density of 0.
    float density = -1;
    glGetFloatv(GL_FOG_DENSITY, &density);
    EXPECT_EQ(density, 0.0f);
}

}  // namespace
