// Terrain files: load order and formats, save and load round trips, and every
// failure leaving an empty record.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include "terrain/track.h"
#include "terrain_fixture.h"

namespace {

// A heap record: the Terrain is too big for comfort on the stack.
struct Record {
    // The member is set before the constructor body runs, so terrain_reset gets zeroed memory.
    Terrain* t = static_cast<Terrain*>(std::calloc(1, sizeof(Terrain)));
    Record() { terrain_reset(t); }
    ~Record()
    {
        // The arrays hang off the record, so they are released before the record itself.
        terrain_free(t);
        std::free(t);
    }
};

// Low byte first, the order of the height samples in terrain.hf. v must be at most 65535: 32768
// gives the bytes 00 80.
std::string le16(unsigned v)
{
    return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}

}  // namespace

// With n 8 a side has (2 << 8) + 1 = 513 samples, so at a cell of 1 the field is 512 wide. The 256
// tiles along a side are then 2 units each.
TEST(TerrainLoad, HeaderWithoutHeightsIsFlatAtMin)
{
    TrackFolder f;
    f.put_minimal(8);
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    Terrain* t = r.t;
    EXPECT_EQ(t->side, 513);
    EXPECT_EQ(t->n, 8);
    EXPECT_FLOAT_EQ(t->field_size, 512.0f);
    EXPECT_FLOAT_EQ(t->tile_size, 2.0f);
    // Every 997th sample is enough to catch an unfilled stretch, some 264 of the 263169.
    for (int i = 0; i < 513 * 513; i += 997) ASSERT_EQ(t->heights[i], 0.0f);
    EXPECT_EQ(t->method, 1);
    // The two lines of the texturelist make two tile types, so the map's value 1 is in range and
    // stays.
    EXPECT_EQ(t->tile_count, 2);
    EXPECT_EQ(t->tile_map[100], 1);
    EXPECT_EQ(t->shading[0], 100);
    // A track without a shadow file loads with every shadow value at 0.
    EXPECT_EQ(t->shadows[5], 0);
    EXPECT_EQ(t->coarse_dirty[0], 0xff);  // 4 x 4 coarse textures, all stale
    EXPECT_EQ(t->coarse_dirty[1], 0xff);
    EXPECT_EQ(t->decals.items, nullptr);
    EXPECT_EQ(t->camera_cell_x, -1000000);
    EXPECT_EQ(t->lod_done_generation, 1);  // thresholds complete before the first draw
    EXPECT_EQ(t->height_generation, 1);
    EXPECT_GT(t->lod_thresholds[0], 0.0f);
}

TEST(TerrainLoad, InlineHeightsOnTheNextLine)
{
    TrackFolder f;
    int side = 257;
    std::string inl = ":";
    // The ramp in steps of 7 uses both bytes of a sample, so swapped bytes or a shifted start
    // would show.
    for (int i = 0; i < side * side; i++) inl += le16(static_cast<unsigned>((i * 7) % 65536));
    f.put_minimal(7, inl);
    // Replaces the header written above, to get a negative minimum and a cell of 2. The ":" that
    // starts the samples stands on the line after the header.
    f.put("terrain.hf", "7 2 -10 10\n" + inl);
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    for (int i : {0, 1, 300, side * side - 1}) {
        // Sample 0 is the minimum and 65535 the maximum. Sample 7 gives -10 + 7 * 20 / 65535 =
        // -9.99786.
        float want = -10.0f + static_cast<float>((i * 7) % 65536) * 20.0f / 65535.0f;
        EXPECT_NEAR(r.t->heights[i], want, 1e-4f) << i;
    }
}

TEST(TerrainLoad, ShortInlineBlockFillsWithMin)
{
    TrackFolder f;
    f.put_minimal(7);
    // Here the ":" follows the header on the same line. Two full samples at the maximum come
    // first, then a single byte.
    f.put("terrain.hf", "7 1 3 9 :" + le16(65535) + le16(65535) + "\x01");
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    EXPECT_FLOAT_EQ(r.t->heights[0], 9.0f);
    EXPECT_FLOAT_EQ(r.t->heights[1], 9.0f);
    EXPECT_FLOAT_EQ(r.t->heights[2], 3.0f);  // the odd byte is not half a sample
    EXPECT_FLOAT_EQ(r.t->heights[257 * 257 - 1], 3.0f);
}

TEST(TerrainLoad, WideRangeGivesFiniteHeightsThatSaveAndLoadBack)
{
    // A range times 65535 beyond the float range: the heights must still be the header's.
    TrackFolder f;
    f.put_minimal(7);
    // The range is 2e34, and 2e34 * 65535 = 1.3e39 exceeds the largest float of about 3.4e38. A
    // loader that multiplied before dividing would get infinity.
    f.put("terrain.hf", "7 1 -1e34 1e34 :" + le16(65535) + le16(0) + le16(32768));
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    EXPECT_FLOAT_EQ(r.t->heights[0], 1e34f);
    EXPECT_FLOAT_EQ(r.t->heights[1], -1e34f);
    // Sample 32768 lies half a step above the middle: -1e34 + 32768 * 2e34 / 65535 = 1e34 / 65535,
    // about 1.5e29.
    EXPECT_NEAR(r.t->heights[2], 1e34f / 65535.0f, 1e29f);
    // The save goes to the folder of this name below the home folder, so it must be set before
    // terrain_save.
    g_track_dir = "trk";
    ASSERT_EQ(terrain_save(r.t), 1);
    // Makes the file lookup start afresh, so that @trk now finds the files just saved in the home
    // folder.
    fs_reset();
    Record back;
    ASSERT_EQ(terrain_load(back.t, "@trk", 1), 1);
    EXPECT_FLOAT_EQ(back.t->heights[0], 1e34f);
    EXPECT_FLOAT_EQ(back.t->heights[1], -1e34f);
    g_track_dir = nullptr;
}

TEST(TerrainSave, CellComesBackAsItWas)
{
    struct Case {
        const char* cell;
        const char* header;  // as saved, for a flat terrain at 0
    } cases[] = {
        {"2", "7 2.000000 0.000000 0.000000\n"},
        {"0.1", "7 0.100000 0.000000 0.000000\n"},
        // Six decimals would write 0, which no loader takes: all the digits are written.
        {"1e-7", "7 1.00000001e-07 0.000000 0.000000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        TrackFolder f;
        f.put_minimal(7);
        // The minimum and maximum are equal, so the cell is the only header value that tests the
        // number format.
        f.put("terrain.hf", std::string("7 ") + c.cell + " 0 0\n");
        Record r;
        ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
        g_track_dir = "trk";
        ASSERT_EQ(terrain_save(r.t), 1);
        EXPECT_EQ(read_whole_file(f.home_file("terrain.hf")), c.header);
        fs_reset();
        Record back;
        ASSERT_EQ(terrain_load(back.t, "@trk", 1), 1);
        // An exact comparison, because nine significant digits are enough to bring back the same
        // float.
        EXPECT_EQ(back.t->cell, r.t->cell);
        g_track_dir = nullptr;
    }
}

TEST(TerrainLoad, ShadingShadowsAndTileClamp)
{
    TrackFolder f;
    f.put_minimal(7);
    f.put("shadingx2.ppm", "");  // not there as far as the index goes: remove it below
    std::filesystem::remove(f.folders.data + "trk/shadingx2.ppm");
    // Used only when shadingx2.ppm is absent. Its bytes are halved on loading, so 255 becomes 127.
    f.put("shading.ppm", TrackFolder::ppm(257, 257, 255));
    // Shadow bytes are stored inverted: 255 - 55 = 200.
    f.put("shadows.pgm", TrackFolder::pgm(257, 257, 55));
    // The minimal track also has a texturelist with two types, so a count of 1 shows that tileinfo
    // takes its place.
    f.put("tileinfo", "addtile\n");  // one type
    // Type 7 does not exist when there is only one type, so it is brought down to 0. Tile 0 tests
    // that, and tile 5000 lies in the part the short file does not reach.
    std::string map(128 * 128, '\7');
    map.resize(100);  // short: the rest becomes type 0
    f.put("tilemap", map);
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    EXPECT_EQ(r.t->shading[0], 127);
    EXPECT_EQ(r.t->shadows[0], 200);
    EXPECT_EQ(r.t->tile_count, 1);
    EXPECT_EQ(r.t->tile_map[0], 0);
    EXPECT_EQ(r.t->tile_map[5000], 0);

    TrackFolder g;
    g.put_minimal(7);
    g.put("tileinfo", "texture x.png\n");  // no addtile: no types, every tile 255
    Record r2;
    ASSERT_EQ(terrain_load(r2.t, g.at().c_str(), 1), 1);
    EXPECT_EQ(r2.t->tile_count, 0);
    EXPECT_EQ(r2.t->tile_map[77], 255);
}

TEST(TerrainLoad, FailuresLeaveAnEmptyRecord)
{
    // Each case breaks one file of a track that otherwise loads. Some numbers fail only once used:
    // a cell of 1e37 times 256 steps overflows the field size, -3e38 to 3e38 is a range of 6e38,
    // and 1e-39 is below the smallest normal float. The shading size 256 x 257 misses the 257
    // samples a side of n 7.
    struct Case {
        const char* what;
        std::function<void(TrackFolder&)> spoil;
    } cases[] = {
        {"no terrain.hf", [](TrackFolder& f) { std::filesystem::remove(f.folders.data + "trk/terrain.hf"); }},
        {"garbage header", [](TrackFolder& f) { f.put("terrain.hf", "seven 1 0 1\n"); }},
        {"three values", [](TrackFolder& f) { f.put("terrain.hf", "7 1 0\n"); }},
        {"n 5", [](TrackFolder& f) { f.put("terrain.hf", "5 1 0 1\n"); }},
        {"n 13", [](TrackFolder& f) { f.put("terrain.hf", "13 1 0 1\n"); }},
        {"n -1", [](TrackFolder& f) { f.put("terrain.hf", "-1 1 0 1\n"); }},
        {"cell 0", [](TrackFolder& f) { f.put("terrain.hf", "7 0 0 1\n"); }},
        {"cell -2", [](TrackFolder& f) { f.put("terrain.hf", "7 -2 0 1\n"); }},
        {"cell nan", [](TrackFolder& f) { f.put("terrain.hf", "7 nan 0 1\n"); }},
        {"max inf", [](TrackFolder& f) { f.put("terrain.hf", "7 1 0 inf\n"); }},
        {"cell 1e-39", [](TrackFolder& f) { f.put("terrain.hf", "7 1e-39 0 1\n"); }},
        {"cell 1e37", [](TrackFolder& f) { f.put("terrain.hf", "7 1e37 0 1\n"); }},
        {"range overflows", [](TrackFolder& f) { f.put("terrain.hf", "7 1 -3e38 3e38\n"); }},
        {"no shading", [](TrackFolder& f) { std::filesystem::remove(f.folders.data + "trk/shadingx2.ppm"); }},
        {"shading size", [](TrackFolder& f) { f.put("shadingx2.ppm", TrackFolder::ppm(256, 257, 1)); }},
        {"shading broken", [](TrackFolder& f) { f.put("shadingx2.ppm", "P6\nfoo"); }},
        {"no tile types", [](TrackFolder& f) { std::filesystem::remove(f.folders.data + "trk/texturelist"); }},
        {"no tilemap", [](TrackFolder& f) { std::filesystem::remove(f.folders.data + "trk/tilemap"); }},
        {"shadow size", [](TrackFolder& f) { f.put("shadows.pgm", TrackFolder::pgm(257, 9, 1)); }},
        {"shadow broken", [](TrackFolder& f) { f.put("shadows.pgm", "P5\n-3 x\n"); }},
    };
    for (const auto& c : cases) {
        TrackFolder f;
        f.put_minimal(7);
        // The complete track comes first, then the damage, then the reset, so that the loader sees
        // the folder as it is now.
        c.spoil(f);
        fs_reset();
        Record r;
        EXPECT_EQ(terrain_load(r.t, f.at().c_str(), 1), 0) << c.what;
        // Compares the whole record byte by byte with a fresh one, so an array that was released
        // but still has its pointer would fail.
        EXPECT_TRUE(terrain_is_empty(r.t)) << c.what;
    }
}

TEST(TerrainLoad, ReloadReleasesTheOldTrack)
{
    TrackFolder f;
    f.put_minimal(7);
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    // There is no terrain_free between the loads: the loader itself must let go of the arrays of
    // the first one.
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);  // the sanitizers see any leak
    terrain_free(r.t);
    EXPECT_TRUE(terrain_is_empty(r.t));
}

TEST(TerrainSave, RoundTripWithinOneQuantum)
{
    TrackFolder f;
    f.put_minimal(7);
    f.put("shadingx2.ppm", TrackFolder::ppm(257, 257, 200));
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    Terrain* t = r.t;
    // A fixed seed gives the same heights on every run. The unsigned product wraps by design, and
    // seed >> 8 has 24 bits, which a float holds exactly, so the heights lie from -20 up to 53.
    uint32_t seed = 1;
    for (int i = 0; i < t->side * t->side; i++) {
        seed = seed * 1103515245u + 12345u;
        t->heights[i] = -20.0f + static_cast<float>(seed >> 8) / 16777216.0f * 73.0f;
    }
    // The loaded copy is compared with these values and not with the record, which terrain_save
    // updates.
    std::vector<float> before(t->heights, t->heights + t->side * t->side);
    g_track_dir = "trk";
    ASSERT_EQ(terrain_save(t), 1);
    float lo = *std::min_element(before.begin(), before.end()), hi = *std::max_element(before.begin(), before.end());
    // The header had said 0 to 100. Saving measures the heights and puts their real range in the
    // record too.
    EXPECT_EQ(t->min_height, lo);
    EXPECT_EQ(t->max_height, hi);
    EXPECT_TRUE(std::filesystem::exists(f.home_file("terrain.png")));
    EXPECT_FALSE(std::filesystem::exists(f.home_file("decals")));  // the track had none

    // shadingx2 200 is kept as 200; shading.ppm caps the doubled byte at 255.
    std::string full = read_whole_file(f.home_file("shading.ppm")), kept = read_whole_file(f.home_file("shadingx2.ppm"));
    // The header takes 3 + 8 + 4 = 15 bytes, so byte 15 is the first colour value in both files.
    EXPECT_EQ(full.substr(0, 15), "P6\n257 257\n255\n");
    EXPECT_EQ(static_cast<unsigned char>(full[15]), 255);
    EXPECT_EQ(static_cast<unsigned char>(kept[15]), 200);

    fs_reset();
    Record back;
    ASSERT_EQ(terrain_load(back.t, "@trk", 1), 1);
    EXPECT_NEAR(back.t->min_height, lo, 1e-5f);  // the new header holds the true range
    EXPECT_NEAR(back.t->max_height, hi, 1e-5f);
    // One step of the 16-bit samples, about 73 / 65535 = 0.0011. The extra one percent below
    // leaves room for float rounding.
    float quantum = (hi - lo) / 65535.0f;
    for (size_t i = 0; i < before.size(); i++) ASSERT_NEAR(back.t->heights[i], before[i], quantum * 1.01f) << i;
    // 200 can only come from shadingx2.ppm. The capped 255 in shading.ppm would have been halved
    // to 127.
    EXPECT_EQ(back.t->shading[0], 200);
    g_track_dir = nullptr;
}

TEST(TerrainSave, HalvedShadingAndFlatTerrain)
{
    TrackFolder f;
    f.put_minimal(7);
    std::filesystem::remove(f.folders.data + "trk/shadingx2.ppm");
    f.put("shading.ppm", TrackFolder::ppm(257, 257, 255));
    // With the minimum equal to the maximum the range is 0, so the save must not divide by it.
    f.put("terrain.hf", "7 1 5 5\n");
    fs_reset();
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    EXPECT_EQ(r.t->heights[1234], 5.0f);
    g_track_dir = "trk";
    ASSERT_EQ(terrain_save(r.t), 1);
    std::string full = read_whole_file(f.home_file("shading.ppm")), kept = read_whole_file(f.home_file("shadingx2.ppm"));
    // 255 was halved to 127 on loading and is doubled to 254 here, so the lowest bit is lost. The
    // other file keeps 127 as it is.
    EXPECT_EQ(static_cast<unsigned char>(full[15]), 254);
    EXPECT_EQ(static_cast<unsigned char>(kept[15]), 127);
    fs_reset();
    Record back;
    ASSERT_EQ(terrain_load(back.t, "@trk", 1), 1);
    EXPECT_EQ(back.t->heights[1234], 5.0f);  // max = min quantises to 0 and back
    g_track_dir = nullptr;
}

TEST(TerrainSave, FailedHeightsKeepTheOldHeader)
{
    TrackFolder f;
    f.put_minimal(7);
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    // Stands for an earlier save in the home folder. It is written after the load, so the record
    // still comes from the data folder.
    FsFolders::put(f.folders.home, "trk/terrain.hf", "7 1 0 100\n");
    std::filesystem::create_directories(f.home_file("terrain.png"));  // the new PNG cannot take its place
    // Above the old maximum of 100, so a header written for these heights could not be mistaken
    // for the old one.
    r.t->heights[0] = 500.0f;
    g_track_dir = "trk";
    EXPECT_EQ(terrain_save(r.t), 0);
    // The samples mean nothing without the range in the header, so a header must not be replaced
    // unless its heights were written.
    EXPECT_EQ(read_whole_file(f.home_file("terrain.hf")), "7 1 0 100\n");
    g_track_dir = nullptr;
}

TEST(TerrainLoad, DecalsLoadSkipAndSave)
{
    TrackFolder f;
    f.put_minimal(7);
    f.put("d.ppm", TrackFolder::ppm(4, 4, 9));
    f.put("decals",
          "[ 10 20 ] 0.5 4 1 @trk/d.ppm\n"
          "[ 30 40 ] 0 2 1 @trk/missing.ppm\n"
          "[ 1e39 40 ] 0 2 1 @trk/d.ppm\n"
          "[ 50 60 ] 1 3 2 @trk/d.ppm\n");
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    // The decal with the missing picture and the one whose x of 1e39 overflows a float are
    // skipped, and the lines after them are still read.
    ASSERT_EQ(r.t->decals.count, 2u);
    EXPECT_EQ(r.t->decals.items[1].x, 50.0f);
    EXPECT_NEAR(r.t->decals.items[0].sin_angle, std::sin(0.5f), 1e-6f);
    // The field is 256 wide and the grid has 8 cells a row, so 32 units a cell: (10, 20) falls in
    // cell (0, 0) and (50, 60) in cell (1, 1), which is index 9.
    EXPECT_EQ(r.t->decal_grid[0].count, 1u);
    EXPECT_EQ(r.t->decal_grid[1 * 8 + 1].count, 1u);
    g_track_dir = "trk";
    ASSERT_EQ(terrain_save(r.t), 1);
    std::string saved = read_whole_file(f.home_file("decals"));
    EXPECT_EQ(saved, "[10.000000 20.000000] 0.500000 4.000000 1.000000 @trk/d.ppm\n"
                     "[50.000000 60.000000] 1.000000 3.000000 2.000000 @trk/d.ppm\n");
    g_track_dir = nullptr;
}

TEST(TerrainSave, DecalWithoutAPictureNameIsLeftOut)
{
    // Written with an empty name, the reader would take the next line's "[" for it and
    // lose every decal after it.
    TrackFolder f;
    f.put_minimal(7);
    f.put("d.ppm", TrackFolder::ppm(4, 4, 9));
    f.put("decals", "[ 10 20 ] 0 4 1 @trk/d.ppm\n[ 30 40 ] 0 4 1 @trk/d.ppm\n[ 50 60 ] 0 4 1 @trk/d.ppm\n");
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    ASSERT_EQ(r.t->decals.count, 3u);
    unsigned char uncached[64] = {};
    // The writer gets the name from the picture, so this decal now has none. The save still
    // succeeds and only the middle line is missing.
    r.t->decals.items[1].image = uncached;  // a picture the image cache does not know
    g_track_dir = "trk";
    ASSERT_EQ(terrain_save(r.t), 1);
    EXPECT_EQ(read_whole_file(f.home_file("decals")),
              "[10.000000 20.000000] 0.000000 4.000000 1.000000 @trk/d.ppm\n"
              "[50.000000 60.000000] 0.000000 4.000000 1.000000 @trk/d.ppm\n");
    // The buffer is destroyed before the record, whose destructor calls terrain_free, so the
    // pointer must not stay behind.
    r.t->decals.items[1].image = nullptr;
    g_track_dir = nullptr;
}

TEST(TerrainLoad, ZeroDetailIsRefused)
{
    TrackFolder f;
    f.put_minimal(7);
    float keep = g_terrain_detail;
    // The load itself succeeds with each value, and only the detail is replaced by something
    // usable. NaN needs its own care, as a test for "<= 0" is false for it.
    for (float bad : {0.0f, -1.0f, std::nanf("")}) {
        g_terrain_detail = bad;
        Record r;
        ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
        EXPECT_GT(r.t->tolerance, 0.0f);
        EXPECT_TRUE(std::isfinite(r.t->lod_thresholds[0]));
    }
    // The detail is a global that later tests read as well.
    g_terrain_detail = keep;
}

TEST(TerrainLoad, GzipMembersAndArchives)
{
    TrackFolder f;
    f.put_minimal(7);
    std::string inl = ":";
    // Even samples are the minimum 0 and odd ones the maximum 8.
    for (int i = 0; i < 257 * 257; i++) inl += le16(i % 2 ? 65535u : 0u);
    // The plain files must go, so that the loader has to fall back on the compressed one and on
    // the archive.
    std::filesystem::remove(f.folders.data + "trk/terrain.hf");
    std::filesystem::remove(f.folders.data + "trk/tilemap");
    f.put("terrain.hf.gz", make_gzip("7 1 0 8\n" + inl));
    // The tile map from the game-data archive.
    FsFolders::put(f.folders.data, "zzzz.dvz", make_dvz({{"trk/tilemap", std::string(128 * 128, '\0')}}));
    fs_reset();
    Record r;
    ASSERT_EQ(terrain_load(r.t, f.at().c_str(), 1), 1);
    EXPECT_EQ(r.t->heights[0], 0.0f);
    EXPECT_EQ(r.t->heights[1], 8.0f);
    EXPECT_EQ(r.t->tile_map[99], 0);
}
