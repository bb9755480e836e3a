// The ground-texture windows of rabbithill as the game data ships it, under a real
// (offscreen Mesa) GL context, while the camera rides across the field: every slot the
// drawing may use shows its own place, and its colours agree with the coarse texture
// under it, so no finer window stands out from the ground around it.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "core/file.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "temp_dir.h"
#include "terrain/ground_compose.h"
#include "terrain/ground_tex.h"
#include "terrain/lod.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

namespace {

std::vector<unsigned char> read_texture(uint32_t tex, int* side)
{
    glBindTexture(GL_TEXTURE_2D, tex);
    int w = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    std::vector<unsigned char> out(static_cast<size_t>(w) * w * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    *side = w;
    return out;
}

// Mean colour of texels [x0, x1) x [y0, y1) of a side x side RGB picture.
void box_mean(const std::vector<unsigned char>& img, int side, int x0, int y0, int x1, int y1, double out[3])
{
    out[0] = out[1] = out[2] = 0;
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++, n++)
            for (int c = 0; c < 3; c++) out[c] += img[(static_cast<size_t>(y) * side + x) * 3 + c];
    for (int c = 0; c < 3; c++) out[c] /= n > 0 ? n : 1;
}

struct Rabbithill : ::testing::TestWithParam<int> {
    TestGlContext gl{64};
    TempDir home;
    Terrain* t = nullptr;
    int saved_detail = g_ground_texture_detail, saved_size = g_ground_texture_size, saved_mmx = g_have_mmx;
    uint32_t spare = 0;

    void SetUp() override
    {
        if (!gl.ok()) GTEST_SKIP() << "no offscreen GL context: " << gl.error();
        gl_probe();
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        const char* game = std::getenv("DV_GAME_DIR");
        setenv("DV_HOME", game && game[0] ? game : DV_GAME_DIR, 1);
        fs_reset();
        // The game's defaults: levels 1..5, 64 x 64 texels.
        g_ground_texture_detail = 1;
        g_ground_texture_size = 64;
        g_have_mmx = 0;
        if (GetParam() == 4) mmx_detect();
        t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
        terrain_reset(t);
        ASSERT_EQ(terrain_load(t, "@rabbithill", GetParam() == 4 ? 1 : GetParam()), 1);
        if (GetParam() == 3 && t->method != 3) GTEST_SKIP() << "no framebuffer objects";
        terrain_refresh_all(t);
        // A texture of the same size to compose a place afresh into.
        glGenTextures(1, &spare);
        glBindTexture(GL_TEXTURE_2D, spare);
        for (int level = 0, k = t->tex_size;; level++, k /= 2) {
            glTexImage2D(GL_TEXTURE_2D, level, GL_RGB, k, k, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
            if (k == 1) break;
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void TearDown() override
    {
        if (spare) glDeleteTextures(1, &spare);
        if (t) {
            terrain_free(t);
            std::free(t);
        }
        g_ground_texture_detail = saved_detail;
        g_ground_texture_size = saved_size;
        g_have_mmx = saved_mmx;
        fs_reset();
    }

    // One drawn frame's texture work with the camera at (x, z) (its height plays no part).
    void frame_at(float x, float z)
    {
        t->eye[0] = x, t->eye[1] = 10.0f, t->eye[2] = z;
        t->view[0] = 1.0f, t->view[1] = 0.0f, t->view[2] = 0.0f;
        terrain_refresh_step(t);
        ground_tex_update(t);
        t->frame = t->frame == 2147483647 ? 1 : t->frame + 1;
    }

    // The coarse texture's texels over tiles [x0, x0 + count) x [z0, z0 + count) against
    // the same area of a window texture, block by block; returns the largest channel
    // difference of the block means.
    double worst_against_coarse(const std::vector<unsigned char>& win, int k, int x0, int z0, int count)
    {
        int per_side = 1 << (t->n - 6);
        int cs = 0;
        std::vector<unsigned char> coarse = read_texture(t->coarse_tex[(z0 >> 6) * per_side + (x0 >> 6)], &cs);
        // Compare on the coarser of the two grids: blocks of `b` coarse texels, which are
        // `win_b` window texels.
        double coarse_per_tile = static_cast<double>(cs) / 64.0, win_per_tile = static_cast<double>(k) / count;
        int b = std::max(1, static_cast<int>(std::ceil(2.0 / coarse_per_tile)));  // at least two tiles a block
        int blocks = static_cast<int>(count * coarse_per_tile) / b;
        double worst = 0;
        for (int j = 0; j < blocks; j++)
            for (int i = 0; i < blocks; i++) {
                int cx0 = static_cast<int>((x0 & 63) * coarse_per_tile) + i * b, cz0 = static_cast<int>((z0 & 63) * coarse_per_tile) + j * b;
                double wb = b * win_per_tile / coarse_per_tile;
                double a[3], w[3];
                box_mean(coarse, cs, cx0, cz0, cx0 + b, cz0 + b, a);
                box_mean(win, k, static_cast<int>(i * wb), static_cast<int>(j * wb), static_cast<int>((i + 1) * wb),
                         static_cast<int>((j + 1) * wb), w);
                for (int c = 0; c < 3; c++) worst = std::max(worst, std::fabs(a[c] - w[c]));
            }
        return worst;
    }
};

}  // namespace

// Riding across the field at a racing speed and a frame rate low enough that the
// windows lag behind the camera: a valid slot must show the very texture its place
// composes to, at every frame, and agree with the coarse texture on its colours.
TEST_P(Rabbithill, WindowsShowTheirPlaceWhileTheCameraMoves)
{
    const int k = t->tex_size;
    int checked = 0, frames = 0;
    double worst = 0;
    char where[160] = "";
    // From the start straight diagonally across the field, 4 ft a frame (40 ft/s at 10
    // frames a second), then back along z with a sideways drift.
    std::vector<std::pair<float, float>> path;
    for (int i = 0; i < 120; i++) path.push_back({200.0f + 4.0f * i, 850.0f - 3.0f * i});
    for (int i = 0; i < 120; i++) path.push_back({680.0f - 0.7f * i, 490.0f + 4.0f * i});
    // Then standing still long enough for every window to be composed.
    for (int i = 0; i < 16 * 5 + 2; i++) path.push_back(path.back());
    for (const auto& p : path) {
        frame_at(p.first, p.second);
        frames++;
        if (frames % 7 != 0 && frames != static_cast<int>(path.size())) continue;
        for (int level = ground_tex_first_level(); level <= ground_tex_top_level(t); level++) {
            int x0, z0;
            ground_tex_window_start(t, level, t->camera_cell_x, t->camera_cell_z, &x0, &z0);
            for (int row = 0; row < 4; row++)
                for (int col = 0; col < 4; col++) {
                    if (t->window_valid[level][row][col] != 1) continue;
                    int tx = (x0 + col) << level, tz = (z0 + row) << level, count = 1 << level;
                    int side = 0;
                    std::vector<unsigned char> shown = read_texture(t->window_tex[level][row][col], &side);
                    ASSERT_EQ(side, k);
                    ground_tex_render(t, spare, tx, tz, count);
                    std::vector<unsigned char> fresh = read_texture(spare, &side);
                    size_t differ = 0;
                    for (size_t i = 0; i < shown.size() && i < fresh.size(); i++) differ += shown[i] != fresh[i];
                    ASSERT_EQ(differ, 0u) << "level " << level << " slot " << row << "," << col << " tiles " << tx << ","
                                            << tz << " frame " << frames;
                    double d = worst_against_coarse(shown, k, tx, tz, count);
                    if (d > worst) {
                        worst = d;
                        std::snprintf(where, sizeof where, "level %d tiles %d,%d frame %d", level, tx, tz, frames);
                    }
                    checked++;
                }
        }
    }
    std::printf("method %d: %d slots checked, largest colour difference from the coarse level %.1f (%s)\n", GetParam(), checked,
                worst, where);
    EXPECT_GT(checked, 200);
    // Every slot is valid once the camera has stood still for 16 frames a level.
    for (int level = ground_tex_first_level(); level <= ground_tex_top_level(t); level++)
        for (int row = 0; row < 4; row++)
            for (int col = 0; col < 4; col++) EXPECT_EQ(t->window_valid[level][row][col], 1) << level << " " << row << " " << col;
    // The coarse texture takes the shading at one point a tile where a window averages
    // several, so tree and bale shadows differ by up to about 18; a window a quarter
    // darker than the ground around it (the look of a stale or mis-shaded window) is 35
    // and more on these colours.
    EXPECT_LT(worst, 24.0) << where;
}

// 1 Software (plain rows), 4 Software with the packed rows, 2 Hardware/Copy, 3 Hardware/Direct.
INSTANTIATE_TEST_SUITE_P(Methods, Rabbithill, ::testing::Values(1, 4, 2, 3));
