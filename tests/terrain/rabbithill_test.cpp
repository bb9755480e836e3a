// The sample track built by the data builder loads with the game's own loader.
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include "core/file.h"
#include "temp_dir.h"
#include "terrain/terrain_file.h"
#include "terrain_fixture.h"

TEST(Rabbithill, LoadsWithTerrainLoad)
{
    const char* build = std::getenv("DV_GAME_DIR");
    std::string dir = build && build[0] ? build : DV_GAME_DIR;
    TempDir home;
    setenv("XDG_DATA_HOME", home.path.c_str(), 1);
    setenv("DV_HOME", dir.c_str(), 1);
    fs_reset();
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    terrain_reset(t);
    ASSERT_EQ(terrain_load(t, "@rabbithill", 1), 1);
    EXPECT_EQ(t->n, 8);
    EXPECT_FLOAT_EQ(t->field_size, 1024.0f);
    // Three materials, then the fourteen corner transitions of each pair of them.
    EXPECT_EQ(t->tile_count, 3 + 3 * 14);
    // Dirt grips and rolls better than grass, grass better than sand.
    EXPECT_GT(t->friction_mu[0][0], t->friction_mu[1][0]);
    EXPECT_LT(t->roll_resist[0][0][0], t->roll_resist[1][0][0]);
    EXPECT_LT(t->roll_resist[1][0][0], t->roll_resist[2][0][0]);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(t->roost[k][0].kind, 1) << k;
        ASSERT_NE(t->tile_image[k], nullptr) << k;
        EXPECT_EQ(t->tile_image_w[k], 128);
    }
    int counts[256] = {};
    for (int i = 0; i < 256 * 256; i++) counts[t->tile_map[i]]++;
    EXPECT_GT(counts[0], 3000);  // the track
    EXPECT_GT(counts[1], 20000); // grass
    EXPECT_GT(counts[2], 1000);  // sand
    EXPECT_GT(t->max_height - t->min_height, 15.0f);
    // The gate stands on level dirt.
    int gx = 230 / 4, gz = 900 / 4;
    EXPECT_EQ(t->tile_map[gz * 256 + gx], 0);
    EXPECT_NEAR(terrain_height_at(t, 230.0f, 880.0f), terrain_height_at(t, 230.0f, 920.0f), 0.25f);
    terrain_free(t);
    std::free(t);
    fs_reset();
}
