// Loading a whole track: rabbithill from the built game data, freeing and loading
// again, the flaggers file and the track digest.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <cstring>
#include <filesystem>
#include <string>
#include "bike/shape.h"
#include "core/digest.h"
#include "core/file.h"
#include "gl_context.h"
#include "core/settings.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/track.h"
#include "terrain/terrain_file.h"
#include "track_fixture.h"

namespace {

// Each snprintf writes two digits and a terminator that the next pass overwrites; the last
// terminator lands in out[40], hence 41 characters for 20 bytes.
std::string digest_hex(const uint8_t d[20])
{
    char out[41];
    for (int i = 0; i < 20; i++) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

// Counts newlines, so a last line without one is missed. The tests use this as the number of
// objects in a file, which holds while each object has a line of its own.
int lines_of(const std::string& file)
{
    std::string text = read_whole_file(file);
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

// The whole file as the file layer delivers it ("" when missing).
std::string delivered(const std::string& name)
{
    // Goes through fs_open, so it accepts '@' names and sees archive members and compressed files
    // as the game does, while read_whole_file takes a path on disk.
    Stream* s = fs_open(name.c_str(), "rb");
    if (!s) return "";
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fs_read(s, buf, sizeof buf)) > 0) out.append(buf, n);
    fs_close(s);
    return out;
}

// Returns "failed" when the load fails, which can't be mistaken for a digest of 40 hex digits. The
// track is freed before returning, so a caller can change the files and call again.
std::string load_digest()
{
    g_track_dir = "rabbithill";
    if (!track_load()) return "failed";
    std::string d = digest_hex(g_track_digest);
    track_free();
    return d;
}

struct TrackTest : ::testing::Test {
    TestGlContext gl;
    BuiltData data;
    void SetUp() override
    {
        // Skipping in SetUp keeps the test body from running, but TearDown still runs.
        if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
        ASSERT_TRUE(data.ok) << "built rabbithill missing under " << DV_GAME_DIR;
    }
    void TearDown() override
    {
        // A failed load sets g_track_dir to null, so there is nothing to free then. track_free
        // itself leaves the name set, so after load_digest() this frees an already freed track,
        // which track_free has to tolerate.
        if (g_track_dir) track_free();
        g_track_dir = nullptr;
    }
};

TEST_F(TrackTest, RabbithillLoadsWholeWithAllItsObjects)
{
    g_track_dir = "rabbithill";
    ASSERT_EQ(track_load(), 1);
    EXPECT_STREQ(g_track_title, "rabbithill");
    EXPECT_GE(g_start_count, 40);
    EXPECT_GT(g_gate_count, 4);
    EXPECT_GT(g_firstlap_sections, 0);
    EXPECT_GT(g_normallap_sections, 0);
    ASSERT_NE(g_racing_lines, nullptr);

    int file_statues = lines_of(data.track("statues"));
    ASSERT_GT(file_statues, 0);
    // Statues made for the start places come first, one per place, and those from the statues file
    // follow. g_statues_first_saved is the index where the file's own begin, and start place i
    // owns statue i.
    EXPECT_EQ(g_statues_first_saved, g_start_count);
    EXPECT_EQ(static_cast<int>(g_statues.count), g_start_count + file_statues);
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        EXPECT_NE(s.model, nullptr) << i << " " << s.model_name;
        EXPECT_NE(s.texture, 0u) << i << " " << s.texture_name;
        EXPECT_NE(s.shape, nullptr) << i << " " << s.shape_name;
    }
    for (int i = 0; i < g_start_count; i++) EXPECT_EQ(g_start_statue[i], i);

    int file_boards = lines_of(data.track("billboards"));
    EXPECT_GT(g_flaggers.count, 0u);
    EXPECT_NE(g_flagger_boards.board1, -1);
    EXPECT_NE(g_flagger_boards.board2, -1);
    // The file's billboards come last, after 2000 others, the two flagger boards and one billboard
    // for each flagger.
    EXPECT_EQ(g_billboards_first_saved, 2000 + 2 + static_cast<int>(g_flaggers.count));
    EXPECT_EQ(static_cast<int>(g_billboards.count), g_billboards_first_saved + file_boards);
    EXPECT_EQ(g_billboard_order.count, 2 * g_billboards.count);
    for (size_t i = g_billboards_first_saved; i < g_billboards.count; i++)
        EXPECT_NE(g_billboards.items[i].texture, 0u) << g_billboards.items[i].texture_name;
    for (size_t i = 0; i < g_flaggers.count; i++) {
        EXPECT_NE(g_flaggers.items[i].texture1, 0u);
        EXPECT_NE(g_flaggers.items[i].texture2, 0u);
        EXPECT_LT(g_flaggers.items[i].gates[0], g_gate_count);
    }

    EXPECT_EQ(g_flares.count, 1u);
    if (g_flares.count) {
        EXPECT_EQ(g_flares.items[0].direction, 1);
    }
    for (uint32_t t : g_sky_tex) EXPECT_NE(t, 0u);
    EXPECT_NE(g_sky_env_tex, 0u);
    EXPECT_NE(g_track_map_tex, 0u);
    float len = std::sqrt(g_lighting.sun_vector[0] * g_lighting.sun_vector[0] +
                          g_lighting.sun_vector[1] * g_lighting.sun_vector[1] +
                          g_lighting.sun_vector[2] * g_lighting.sun_vector[2]);
    EXPECT_NEAR(len, 1.0f, 1e-5f);

    // The shipped shading is what the track's own light gives, so a reshade (the editor's)
    // leaves no visible patches.
    int differing = 0;
    // Checks every seventh vertex in both directions to keep the test quick. A difference of 1 in
    // a colour channel is accepted as rounding.
    for (int z = 0; z < g_terrain->side; z += 7)
        for (int x = 0; x < g_terrain->side; x += 7) {
            uint8_t lit[3];
            terrain_shade_vertex(g_terrain, x, z, lit);
            // The shading is stored row by row with three bytes a vertex.
            const uint8_t* stored = g_terrain->shading + (static_cast<size_t>(z) * g_terrain->side + x) * 3;
            for (int c = 0; c < 3; c++) differing += std::abs(int(lit[c]) - int(stored[c])) > 1;
        }
    EXPECT_EQ(differing, 0);

    // Every statue with a shape is in the cell of its own position.
    for (size_t i = 0; i < g_statues.count; i++) {
        DynArray<int>* cell = statue_grid_cell(g_statues.items[i].x, g_statues.items[i].z);
        bool found = false;
        for (size_t k = 0; k < cell->count; k++) found = found || cell->items[k] == static_cast<int>(i);
        EXPECT_TRUE(found) << i;
    }
}

// Rebuilds the digest by hand: the listed files in this order, then each different shape file in
// the order the statues first use it. Hashing one joined string gives the same result as feeding
// the pieces in turn, but another order would give another digest.
TEST_F(TrackTest, DigestCoversTheDefiningFilesAndEachShapeOnce)
{
    g_track_dir = "rabbithill";
    ASSERT_EQ(track_load(), 1);
    std::string all;
    for (const char* f : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"})
        all += delivered(std::string("@rabbithill/") + f);
    std::vector<std::string> seen;
    for (size_t i = 0; i < g_statues.count; i++) {
        std::string n = shape_name(g_statues.items[i].shape);
        if (std::find(seen.begin(), seen.end(), n) == seen.end()) seen.push_back(n);
    }
    ASSERT_GE(seen.size(), 4u);
    // The start place statues head the list, so their shape is the first one met.
    EXPECT_EQ(seen[0], "@startgate.shp");
    for (const std::string& n : seen) all += delivered(n);
    Ripemd160 ctx;
    ripemd160_init(&ctx);
    ripemd160_update(&ctx, all.data(), all.size());
    ripemd160_final(&ctx);
    EXPECT_EQ(digest_hex(g_track_digest), digest_hex(ctx.digest));
}

TEST_F(TrackTest, LoadingTwiceOrFreeingAndLoadingAgainGivesTheSameTrack)
{
    g_track_dir = "rabbithill";
    ASSERT_EQ(track_load(), 1);
    std::string first = digest_hex(g_track_digest);
    size_t statues = g_statues.count, boards = g_billboards.count;
    int gates = g_gate_count;
    // Counts equal to the first load's show that the second load replaces the lists instead of
    // adding to them.
    ASSERT_EQ(track_load(), 1);  // over the loaded track
    EXPECT_EQ(g_statues.count, statues);
    EXPECT_EQ(g_billboards.count, boards);
    track_free();
    EXPECT_EQ(g_statues.count, 0u);
    EXPECT_EQ(g_statues.items, nullptr);
    EXPECT_EQ(g_billboards.count, 0u);
    EXPECT_EQ(g_billboards.capacity, 0u);
    EXPECT_EQ(g_flaggers.count, 0u);
    EXPECT_EQ(g_flares.count, 0u);
    EXPECT_EQ(g_gates, nullptr);
    EXPECT_EQ(g_lap_gates, nullptr);
    EXPECT_EQ(g_racing_lines, nullptr);
    EXPECT_EQ(g_gate_count, 0);
    EXPECT_EQ(g_firstlap_len + g_normallap_len + g_firstlap_sections + g_normallap_sections + g_start_count, 0);
    EXPECT_EQ(g_terrain->heights, nullptr);
    ASSERT_EQ(track_load(), 1);
    EXPECT_EQ(digest_hex(g_track_digest), first);
    EXPECT_EQ(g_gate_count, gates);
    EXPECT_EQ(g_statues.count, statues);
}

TEST_F(TrackTest, DigestIgnoresLooksAndFollowsTheGroundAndShapes)
{
    const std::string base = load_digest();
    ASSERT_NE(base, "failed");
    // Flips the lowest bit of one byte, so the content changes while the file's length stays the
    // same. The ASSERT inside leaves only this lambda, not the test.
    auto flip_byte = [](const std::string& file, size_t at) {
        std::string b = read_whole_file(file);
        ASSERT_GT(b.size(), at);
        b[at] = static_cast<char>(b[at] ^ 1);
        write_whole_file(file, b);
    };
    struct Case {
        const char* what;
        std::function<void()> change;
        bool same;
    };
    // Each change is only stored here and runs later in the loop, on a freshly copied folder. The
    // flag says whether the digest must still equal base.
    const Case cases[] = {
        {"another billboard", [&] { write_whole_file(data.track("billboards"), read_whole_file(data.track("billboards")) + "[5 0 5] 3 1 @rabbithill/flag.png\n"); }, true},
        {"other lighting", [&] { write_whole_file(data.track("lighting"), "sun_vector [ 0 1 0 ]\n"); }, true},
        {"other shading", [&] { flip_byte(data.track("shading.ppm"), 1000); }, true},
        {"no flaggers", [&] { std::filesystem::remove(data.track("flaggers")); }, true},
        {"one byte of the tile map", [&] { flip_byte(data.track("tilemap"), 4000); }, false},
        {"one byte of a statue's shape file", [&] {
             std::string shp = delivered("@haybale.shp");
             ASSERT_FALSE(shp.empty());
             // Writes '2' over a '1' and '1' over anything else, so the byte is sure to change.
             // The last byte is left alone.
             shp[shp.size() - 2] = shp[shp.size() - 2] == '1' ? '2' : '1';
             write_whole_file(data.data + "haybale.shp", shp);  // a loose file shadows the archive member
         }, false},
    };
    for (const Case& c : cases) {
        // Start each case from the built folder again.
        std::filesystem::remove_all(data.data + "rabbithill");
        // The loose shape lies outside the track folder, so copying rabbithill again wouldn't undo
        // it. Removing a file that isn't there is no error, so this also works for the cases that
        // never made one.
        std::filesystem::remove(data.data + "haybale.shp");
        std::filesystem::copy(std::string(DV_GAME_DIR) + "/rabbithill", data.data + "rabbithill",
                              std::filesystem::copy_options::recursive);
        c.change();
        // Comes after the change and before the load, so that the file layer starts afresh on the
        // altered folder.
        fs_reset();
        std::string d = load_digest();
        ASSERT_NE(d, "failed") << c.what;
        if (c.same)
            EXPECT_EQ(d, base) << c.what;
        else
            EXPECT_NE(d, base) << c.what;
    }
}

TEST_F(TrackTest, CompressedTerrainHeaderDigestsAsTheLooseFile)
{
    const std::string base = load_digest();
    std::string hf = read_whole_file(data.track("terrain.hf"));
    ASSERT_FALSE(hf.empty());
    write_whole_file(data.track("terrain.hf.gz"), make_gzip(hf));
    // With the loose file gone, only the compressed one can supply the header. An equal digest
    // then shows that the unpacked bytes are hashed, not the gzip data.
    std::filesystem::remove(data.track("terrain.hf"));
    fs_reset();
    EXPECT_EQ(load_digest(), base);
}

// The title is the name at the same index as the matching folder, here index 1. Without a track
// list the folder's own name serves, as the first test shows.
TEST_F(TrackTest, TitleComesFromTheTrackList)
{
    const char* dirs[] = {"elsewhere", "rabbithill"};
    const char* names[] = {"Elsewhere", "Rabbit Hill"};
    g_track_dirs = dirs;
    g_track_names = names;
    int count = g_cfg_track.count;
    g_cfg_track.count = 2;
    g_track_dir = "rabbithill";
    // EXPECT rather than ASSERT, because the lines below must run even on a failure: the globals
    // point to arrays local to this test, and the track count has to be put back.
    EXPECT_EQ(track_load(), 1);
    EXPECT_STREQ(g_track_title, "Rabbit Hill");
    g_cfg_track.count = count;
    g_track_dirs = nullptr;
    g_track_names = nullptr;
}

// A load that fails must also clear the folder name and title, so that other code, such as
// TearDown above, can tell from g_track_dir that no track is loaded.
TEST_F(TrackTest, FailedTerrainLeavesNoTrack)
{
    std::filesystem::remove(data.track("terrain.hf"));
    fs_reset();
    g_track_dir = "rabbithill";
    EXPECT_EQ(track_load(), 0);
    EXPECT_EQ(g_track_dir, nullptr);
    EXPECT_EQ(g_track_title, nullptr);
    EXPECT_EQ(g_statues.items, nullptr);
}

// ---- The flaggers file, without a terrain or pictures ----

struct FlaggerTest : ::testing::Test {
    FsFolders dirs;
    void TearDown() override
    {
        // free_track_objects() doesn't release the flagger list, so it is freed here.
        dyn_free(g_flaggers);
        free_track_objects();
    }
    std::string write(const std::string& text)
    {
        FsFolders::put(dirs.data, "flaggers", text);
        return dirs.data + "flaggers";
    }
};

// A valid first board, placed ahead of each test's own text. The second position is read into
// board1_pos2 and the 0.5 after it into board1_time; the next line names its five pictures.
const char* kBoards =
    "[ 1 2 3 ] [ 4 5 6 ] 0.5 3 1\n"
    "a.png b.png c.png d.png e.png\n";

TEST_F(FlaggerTest, BrokenBoardTwoKeepsBoardOneOnly)
{
    g_gate_count = 5;
    // The second board's position has two numbers instead of three. Reading stops there, so the
    // flagger line after it, though well formed, is not read, and only the first board's billboard
    // exists.
    track_read_flaggers(write(std::string(kBoards) + "[ 7 8 ] 2 1\nf.png g.png h.png i.png\n[ 1 0 1 ] 5 0.5 0 1 2 3 x.png y.png\n").c_str());
    EXPECT_EQ(g_flagger_boards.board1, 0);
    EXPECT_FLOAT_EQ(g_flagger_boards.board1_pos2[2], 6.0f);
    EXPECT_FLOAT_EQ(g_flagger_boards.board1_time, 0.5f);
    EXPECT_EQ(g_flagger_boards.board2, -1);
    EXPECT_EQ(g_flaggers.count, 0u);
    EXPECT_EQ(g_billboards.count, 1u);
}

TEST_F(FlaggerTest, GateIndexesAreClampedToTheGates)
{
    g_gate_count = 5;
    track_read_flaggers(write(std::string(kBoards) +
                              "[ 7 8 9 ] 2 1\nf.png g.png h.png i.png\n"
                              "[ 1 0 1 ] 5 0.5 7 -3 2 -1 x.png y.png\n"
                              "[ 2 0 2 ] 5 0.5 0 4 5 -2 x.png y.png\n"
                              "[ 3 0 3 ] broken\n")
                            .c_str());
    EXPECT_EQ(g_flagger_boards.board2, 1);
    ASSERT_EQ(g_flaggers.count, 2u);
    // With five gates the highest index is 4, so 7 and 5 become 4, while everything below -1
    // becomes -1. The first line's 7 -3 2 -1 thus reads as 4 -1 2 -1. The third line is broken and
    // adds no flagger.
    const int want[2][4] = {{4, -1, 2, -1}, {0, 4, 4, -1}};
    for (int f = 0; f < 2; f++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(g_flaggers.items[f].gates[k], want[f][k]) << f << " " << k;
    // The boards take billboards 0 and 1 and the flaggers follow in file order, so the second
    // flagger has number 3.
    EXPECT_EQ(g_flaggers.items[1].billboard, 3);
    EXPECT_FLOAT_EQ(g_billboards.items[3].size, 5.0f);
    EXPECT_FLOAT_EQ(g_billboards.items[3].aspect, 0.5f);
}

}  // namespace
