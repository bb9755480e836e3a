// Billboards: the "#rrggbb#" tint, the billboards file and its writer.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "gl_context.h"
#include "core/msglog.h"
#include "track_fixture.h"

namespace {

// A name without a valid tint comes back whole through rest. The rgb values are compared only for
// tinted rows, so the zeros in the other rows check nothing.
TEST(BillboardTint, NamesWithAndWithoutATint)
{
    struct Case {
        const char* name;
        int tinted;
        uint8_t r, g, b;
        const char* rest;
    };
    // Hex digits count in either case: "#FFfFfF#" gives 255, 255, 255. A tint needs exactly six of
    // them between two '#', with at least one character of name after it.
    const Case cases[] = {
        {"#ff8000#tree.png", 1, 255, 128, 0, "tree.png"},
        {"#FFfFfF#x", 1, 255, 255, 255, "x"},
        {"#0a0b0c#@dir/pic.ppm", 1, 10, 11, 12, "@dir/pic.ppm"},
        {"#ff800#tree.png", 0, 0, 0, 0, "#ff800#tree.png"},   // five digits: all of it is the name
        {"#ff8000#", 0, 0, 0, 0, "#ff8000#"},                 // nothing after the tint
        {"#gg8000#tree.png", 0, 0, 0, 0, "#gg8000#tree.png"},
        {"ff8000#tree.png", 0, 0, 0, 0, "ff8000#tree.png"},
        {"plain.png", 0, 0, 0, 0, "plain.png"},
    };
    for (const Case& c : cases) {
        uint8_t rgb[3] = {0, 0, 0};
        const char* rest = nullptr;
        EXPECT_EQ(billboard_parse_tint(c.name, rgb, &rest), c.tinted) << c.name;
        EXPECT_STREQ(rest, c.rest) << c.name;
        if (c.tinted) {
            EXPECT_EQ(rgb[0], c.r) << c.name;
            EXPECT_EQ(rgb[1], c.g) << c.name;
            EXPECT_EQ(rgb[2], c.b) << c.name;
        }
    }
}

// The billboards live in globals, so each test gets fresh folders and a flat sloping terrain to
// seat them on. With the track directory set to "t", billboards_write() leaves its result where
// saved() looks.
struct BillboardFile : ::testing::Test {
    FsFolders dirs;
    PlaneTerrain plane{7, 2.0f, 0.5f};
    void SetUp() override { g_track_dir = "t"; }
    // Without this the next test would start with this one's billboards, and its indices and
    // counts would be off.
    void TearDown() override
    {
        free_track_objects();
        g_track_dir = nullptr;
    }
    // A file that was never written reads as an empty string, so a failed save shows up as a
    // mismatch.
    std::string saved() { return read_whole_file(dirs.home + "t/billboards"); }
};

TEST_F(BillboardFile, AddSeatsOnTheTerrainAndKeepsTheOrderScratchInStep)
{
    // A picture that cannot be loaded does not stop the add: the billboard gets index 0 with
    // texture 0, and its name is kept with the tint taken off.
    int i = billboard_add(10.0f, 1.5f, 20.0f, 4.0f, 0.5f, "#ff8000#@missing.png");
    ASSERT_EQ(i, 0);
    const Billboard& b = g_billboards.items[0];
    EXPECT_FLOAT_EQ(b.y, 0.5f * 10.0f + 1.5f);  // the plane rises half a unit per unit of x
    EXPECT_EQ(b.texture, 0u);
    EXPECT_EQ(b.tint[0], 255);
    EXPECT_EQ(b.tint[1], 128);
    EXPECT_EQ(b.tint[2], 0);
    EXPECT_EQ(b.tint[3], 255);
    EXPECT_STREQ(b.texture_name, "@missing.png");
    EXPECT_EQ(billboard_add(0, 0, 0, 1, 1, nullptr), 1);
    // Two billboards need four entries here, twice the number of items, so the scratch array has
    // to grow with each add, the one without a picture included.
    EXPECT_EQ(g_billboard_order.count, 4u);
    EXPECT_EQ(g_billboards.items[1].texture_name, nullptr);
}

// Five billboards go in and three come out: one lies before the first saved index and one has no
// name.
TEST_F(BillboardFile, WriterKeepsNamesTintsAndTheReadersOrder)
{
    billboard_add(9, 9, 9, 9, 9, "@particle.png");  // before the first saved one: never written
    // Set after the first add, so index 0 falls outside the saved range and index 1 is the first
    // candidate.
    g_billboards_first_saved = 1;
    billboard_add(1, 2, 3, 4, 0.5f, "#ff8000#@gone.png");
    // White is what a name without a tint means, so the writer drops the prefix and the file holds
    // just "@plain.png".
    billboard_add(5, 0, 6, 2, 1.25f, "#ffffff#@plain.png");
    billboard_add(7, 0, 8, 1, 1, nullptr);  // no picture: nothing to write
    // Here the white prefix has to be written. Without it the line would end in
    // "#00ff00#@odd.png", and the reader would take 00ff00 for the tint and "@odd.png" for the
    // name.
    billboard_add(9, 0, 9, 1, 1, "#ffffff##00ff00#@odd.png");  // the name itself looks tinted
    ASSERT_EQ(billboards_write(), 1);
    EXPECT_EQ(saved(),
              "[1.000000 2.000000 3.000000] 4.000000 0.500000 #ff8000#@gone.png\n"
              "[5.000000 0.000000 6.000000] 2.000000 1.250000 @plain.png\n"
              "[9.000000 0.000000 9.000000] 1.000000 1.000000 #ffffff##00ff00#@odd.png\n");

    free_track_objects();
    billboards_read((dirs.home + "t/billboards").c_str());
    ASSERT_EQ(g_billboards.count, 3u);
    EXPECT_STREQ(g_billboards.items[2].texture_name, "#00ff00#@odd.png");
    EXPECT_EQ(g_billboards.items[2].tint[0], 255);
    const Billboard& a = g_billboards.items[0];
    EXPECT_FLOAT_EQ(a.size, 4.0f);
    EXPECT_FLOAT_EQ(a.aspect, 0.5f);
    // The file holds the offset above the ground, not the seated height, so 2 comes back whatever
    // the terrain's height at that place.
    EXPECT_FLOAT_EQ(a.y_offset, 2.0f);
    EXPECT_EQ(a.tint[1], 128);
    EXPECT_STREQ(a.texture_name, "@gone.png");
}

// Two kinds of bad line are told apart. 1e999 overflows to infinity: the line still parses, is
// dropped, and reading goes on to c.png. The d.png line lacks a number, so the reader loses its
// place and stops there, and e.png is never reached.
TEST_F(BillboardFile, ReadingStopsAtABrokenLineAndRefusesNonFiniteNumbers)
{
    FsFolders::put(dirs.data, "b",
                   "[1 0 1] 2 1 a.png\n"
                   "[1e999 0 1] 2 1 inf.png\n"
                   "[2 0 2] 2 -1e999 inf2.png\n"
                   "[3 0 3] 2 1 c.png\n"
                   "[4 0 4] 2 d.png\n"
                   "[5 0 5] 2 1 e.png\n");
    billboards_read((dirs.data + "b").c_str());
    ASSERT_EQ(g_billboards.count, 2u);
    EXPECT_STREQ(g_billboards.items[0].texture_name, "a.png");
    EXPECT_STREQ(g_billboards.items[1].texture_name, "c.png");
}

TEST_F(BillboardFile, NameWithANulByteIsRefusedAndASaveKeepsTheOthers)
{
    // "%s" keeps NUL bytes: a name starting with one reads as empty, and written back it
    // would make the next line's first token the name, losing every later billboard.
    std::string file;
    // Ten lines, of which number 3 has the NUL at the start of its name and number 6 in the
    // middle. The other eight must survive.
    for (int i = 0; i < 10; i++) {
        std::string name = "@tree" + std::to_string(i) + ".png";
        // The length argument is needed: built from a plain "\0" the string would be empty and the
        // NUL lost.
        if (i == 3) name = std::string("\0", 1) + name;
        if (i == 6) name = "@tr" + std::string("\0", 1) + "ee.png";
        file += "[" + std::to_string(i) + " 0 1] 3 0.5 " + name + "\n";
    }
    FsFolders::put(dirs.data, "b", file);
    billboards_read((dirs.data + "b").c_str());
    ASSERT_EQ(g_billboards.count, 8u);
    // With tree 3 refused, tree 4 moves up to index 3, and with tree 6 refused as well, tree 9
    // ends at index 7.
    EXPECT_STREQ(g_billboards.items[3].texture_name, "@tree4.png");
    EXPECT_STREQ(g_billboards.items[7].texture_name, "@tree9.png");
    bool warned = false;
    // The whole log is searched, as the warning need not be the last message.
    for (const auto& line : g_msglog_lines) warned = warned || std::strstr(line, "NUL byte");
    EXPECT_TRUE(warned);

    // The second half saves the survivors and reads them back, which shows that no name left in
    // memory can break the file.
    ASSERT_EQ(billboards_write(), 1);
    free_track_objects();
    billboards_read((dirs.home + "t/billboards").c_str());
    ASSERT_EQ(g_billboards.count, 8u);
    EXPECT_STREQ(g_billboards.items[7].texture_name, "@tree9.png");
}

TEST_F(BillboardFile, WriterLeavesOutNamesTheReaderCouldNotTakeBack)
{
    billboard_add(1, 0, 1, 2, 1, "@a.png");
    billboard_add(2, 0, 2, 2, 1, "");                 // no name at all
    // The reader's token ends at a blank: it would take "@my" as the name and then meet "tree.png"
    // where the next record should begin.
    billboard_add(3, 0, 3, 2, 1, "@my tree.png");     // a picture file with a blank in its name
    billboard_add(4, 0, 4, 2, 1, "#ff0000#@b c.png");
    billboard_add(5, 0, 5, 2, 1, "@d.png");
    ASSERT_EQ(billboards_write(), 1);
    EXPECT_EQ(saved(),
              "[1.000000 0.000000 1.000000] 2.000000 1.000000 @a.png\n"
              "[5.000000 0.000000 5.000000] 2.000000 1.000000 @d.png\n");
}

TEST_F(BillboardFile, TintedNamesFitTheReadersTokenWithTheirTint)
{
    // The reader takes at most 1023 bytes of a name, the "#rrggbb#" tint included.
    const std::string fits(1023 - 8, 'a'), too_long(1023 - 7, 'b');
    // 1015 bytes of name and 8 of tint make exactly 1023. The next name, one byte longer, makes
    // 1024 and is left out of the file, although the same 1016 bytes are written when no tint goes
    // before them.
    billboard_add(1, 0, 1, 2, 1, ("#ff0000#" + fits).c_str());
    billboard_add(2, 0, 2, 2, 1, ("#ff0000#" + too_long).c_str());
    billboard_add(3, 0, 3, 2, 1, too_long.c_str());  // untinted, it fits
    ASSERT_EQ(billboards_write(), 1);
    free_track_objects();
    billboards_read((dirs.home + "t/billboards").c_str());
    ASSERT_EQ(g_billboards.count, 2u);
    EXPECT_EQ(g_billboards.items[0].texture_name, fits);
    EXPECT_EQ(g_billboards.items[0].tint[0], 255);
    EXPECT_EQ(g_billboards.items[0].tint[1], 0);
    EXPECT_EQ(g_billboards.items[1].texture_name, too_long);
}

TEST_F(BillboardFile, UnwritableFileIsReported)
{
    billboard_add(1, 2, 3, 4, 0.5f, "@x.png");
    FsFolders::put(dirs.home, "t/billboards.tmp/blocker", "");  // a folder where the file must go
    EXPECT_EQ(billboards_write(), 0);
    // The slot before the head holds the newest message. Adding MSGLOG_LINES before subtracting 1
    // keeps the index from going negative when the head is 0.
    EXPECT_NE(std::strstr(g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES], "Can't open 'billboards'"),
              nullptr);
}

TEST_F(BillboardFile, TintedPictureLoadsAndIsWrittenBackTinted)
{
    TestGlContext gl;
    if (!gl.ok()) GTEST_SKIP() << "no GL context: " << gl.error();
    std::string ppm = "P6\n2 2\n255\n";
    // Two by two pixels of three bytes each are the 12 bytes that the header promises.
    ppm += std::string(12, '\x80');
    FsFolders::put(dirs.data, "pic.ppm", ppm);
    billboard_add(1, 0, 1, 2, 1, "#ff8000#@pic.ppm");
    billboard_add(2, 0, 2, 2, 1, "@pic.ppm");
    ASSERT_NE(g_billboards.items[0].texture, 0u);
    // The tint is not part of the picture's identity: both names lead to one texture, and the
    // colour stays with each billboard.
    EXPECT_EQ(g_billboards.items[0].texture, g_billboards.items[1].texture);
    ASSERT_EQ(billboards_write(), 1);
    EXPECT_EQ(saved(),
              "[1.000000 0.000000 1.000000] 2.000000 1.000000 #ff8000#@pic.ppm\n"
              "[2.000000 0.000000 2.000000] 2.000000 1.000000 @pic.ppm\n");
}

}  // namespace
