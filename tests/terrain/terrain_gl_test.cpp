// Terrain loading under a real (offscreen Mesa) GL context: the method choice, the
// placeholder ground textures and the shading-block textures.
#include <gtest/gtest.h>
#include <vector>
#include "gl_context.h"
#include "platform/glcaps.h"
#include "terrain_fixture.h"

namespace {

// Returns level 0 as RGB bytes in rows of *w texels. It needs a current context and leaves no
// texture bound.
std::vector<unsigned char> texels(uint32_t tex, int* w)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    int h = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    std::vector<unsigned char> out(static_cast<size_t>(*w) * h * 3);
    // By default rows are padded to multiples of 4 bytes, and with 3 bytes a texel that could
    // write past the end of the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return out;
}

}  // namespace

TEST(TerrainGl, PlaceholderTexturesAndMethods)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no offscreen GL context: " << gl.error();
    // Fills in the capabilities such as g_gl_has_fbo, so it has to come before the first load.
    gl_probe();
    TrackFolder f;
    f.put_minimal(7);
    // A new record for each method, so nothing carries over from the one before.
    for (int method : {1, 2, 3}) {
        Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
        terrain_reset(t);
        ASSERT_EQ(terrain_load(t, f.at().c_str(), method), 1) << method;
        if (method == 3 && g_gl_has_fbo) {
            EXPECT_EQ(t->method, 3);
            EXPECT_NE(t->fbo, 0u);
            EXPECT_EQ(t->tex_size, g_ground_texture_size);
        } else {
            // Without framebuffer objects method 3 falls back to 1, not to 2.
            EXPECT_EQ(t->method, method == 2 ? 2 : 1);
            EXPECT_EQ(t->tex_size, 128);
        }
        EXPECT_NE(t->window_tex[0][0][0], 0u);
        EXPECT_NE(t->window_tex[5][3][3], t->window_tex[0][0][0]);
        ASSERT_NE(t->coarse_tex, nullptr);
        EXPECT_NE(t->coarse_tex[3], 0u);  // n 7: 2 x 2 coarse textures
        int w = 0;
        std::vector<unsigned char> level1 = texels(t->window_tex[1][2][1], &w);
        ASSERT_EQ(w, t->tex_size);
        // Level 1: 32-texel checks of brightness 212.
        EXPECT_EQ(level1[0], 0);
        // Texel 32 of the first row starts the second check. One check further down as well, the
        // colour is back to black.
        EXPECT_EQ(level1[32 * 3], 212);
        EXPECT_EQ(level1[(32 * w + 32) * 3], 0);
        std::vector<unsigned char> coarse = texels(t->coarse_tex[0], &w);
        EXPECT_EQ(coarse[16 * 3], 0);  // all black
        if (t->method >= 2) {
            // The 257 samples a side fit in one block of 512 texels.
            ASSERT_EQ(t->shading_blocks, 1);
            ASSERT_NE(t->shading_textures[0], 0u);
            EXPECT_FLOAT_EQ(t->shading_tex_scale, 1.0f / 512.0f);
            std::vector<unsigned char> block = texels(t->shading_textures[0], &w);
            EXPECT_EQ(w, 512);
            EXPECT_EQ(block[0], 100);
        } else {
            EXPECT_EQ(t->shading_textures, nullptr);
        }
        // The textures are deleted here, which needs the context still alive. The record is freed
        // last, after it has been compared with an empty one.
        terrain_free(t);
        EXPECT_TRUE(terrain_is_empty(t));
        EXPECT_EQ(glIsTexture(1), GL_FALSE);
        std::free(t);
    }
}
