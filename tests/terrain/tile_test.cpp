// Tile materials: tileinfo and texturelist readers and the tile names' codes.
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "core/msglog.h"
#include "terrain/tile.h"
#include "terrain_fixture.h"

namespace {

// This is 2 to the power -20, which a float holds exactly, so tests may compare it with EXPECT_EQ.
// It stands in for a speed of 0, because a 0 in friction_speed marks the end of the curve and a
// first point stored at 0 would leave the curve empty.
constexpr float kMin = 9.5367431640625e-07f;

// Reads text as a track's tileinfo (or texturelist) into a fresh record, Software method.
struct TileRead {
    TrackFolder folder;
    GridTerrain g{3, 1.0f};
    int warnings_from = 0;
    // All the reading happens here, so a test only builds a TileRead and then looks at g.t and the
    // log. A file that won't open is reported with EXPECT, since ASSERT can't be used in a
    // constructor; the terrain then stays without tiles.
    explicit TileRead(const std::string& text, bool texturelist = false)
    {
        msglog_clear();
        g_msglog_head = 0;
        g.t->method = 1;
        const char* file = texturelist ? "texturelist" : "tileinfo";
        folder.put(file, text);
        Stream* s = fs_open((folder.at() + "/" + file).c_str(), "rb");
        EXPECT_NE(s, nullptr);
        if (!s) return;
        if (texturelist) texturelist_read(g.t, s);
        else tileinfo_read(g.t, s);
        fs_close(s);
    }
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (int i = 0; i < g_msglog_head; i++) out.emplace_back(g_msglog_lines[i]);
        return out;
    }
    // Matches any part of a logged line, so a caller may give just the beginning of the message.
    bool warned(const std::string& text) const
    {
        for (auto& m : messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
};

}  // namespace

// The first tile's points come in with the faster one first and must be stored by rising speed:
// 10, then 40.
TEST(Tileinfo, FrictionPointsSortedAndClamped)
{
    TileRead r("friction 0.5 40\nfriction 1.2 10\naddtile\n"
               "friction -0.3 0\naddtile\n"
               "addtile\n");
    Terrain* t = r.g.t;
    ASSERT_EQ(t->tile_count, 3);
    EXPECT_FLOAT_EQ(t->friction_mu[0][0], 1.2f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][0], 10.0f);
    EXPECT_FLOAT_EQ(t->friction_mu[0][1], 0.5f);
    EXPECT_FLOAT_EQ(t->friction_speed[0][1], 40.0f);
    EXPECT_EQ(t->friction_speed[0][2], 0.0f);  // the curve ends
    // The line "-0.3 0" is kept but clamped: the friction rises to 0 and the speed to kMin.
    EXPECT_EQ(t->friction_mu[1][0], 0.0f);
    EXPECT_EQ(t->friction_speed[1][0], kMin);
    // No friction lines: constant 1.0; no roll_resist lines: (5, 15).
    EXPECT_EQ(t->friction_mu[2][0], 1.0f);
    EXPECT_EQ(t->friction_speed[2][0], 1.0f);
    EXPECT_EQ(t->friction_speed[2][1], 0.0f);
    EXPECT_EQ(t->roll_resist[2][0][0], 5.0f);
    EXPECT_EQ(t->roll_resist[2][0][1], 15.0f);
}

TEST(Tileinfo, BadAndExcessLines)
{
    std::string text;
    // Nine points, 0.1 at speed 1 up to 0.9 at speed 9. A curve holds eight, so the ninth is
    // refused and index 7 keeps 0.8 at speed 8.
    for (int k = 1; k <= 9; k++) text += "friction " + std::to_string(k * 0.1) + " " + std::to_string(k) + "\n";
    text += "roll_resist 6 4 10\nroll_resist 1 2\nbogus 1 2\n";
    text += "roost count=1\nroost count=2\nroost count=3\nroost count=4\nroost count=5\naddtile\n";
    // One line lacks its speed and the other is not a number. Neither counts as a point, so the
    // second tile gets the default curve of 1.0 at speed 1.
    text += "friction 1\nfriction nan 3\naddtile\n";
    TileRead r(text);
    Terrain* t = r.g.t;
    ASSERT_EQ(t->tile_count, 2);
    EXPECT_EQ(t->friction_mu[1][0], 1.0f);
    EXPECT_EQ(t->friction_speed[1][0], 1.0f);
    EXPECT_NEAR(t->friction_mu[0][7], 0.8f, 1e-6f);  // the eight earlier points stand
    EXPECT_EQ(t->friction_speed[0][7], 8.0f);
    EXPECT_TRUE(r.warned("tileinfo warning: too many friction points"));
    EXPECT_TRUE(r.warned("tileinfo warning: bad friction parameters"));
    EXPECT_TRUE(r.warned("tileinfo warning: bad roll_resist parameters"));
    EXPECT_TRUE(r.warned("tileinfo warning: Unknown identifier 'bogus'"));
    EXPECT_TRUE(r.warned("tileinfo warning: too many roost types"));
    EXPECT_EQ(t->roll_resist[0][0][0], 6.0f);  // b raised to a
    EXPECT_EQ(t->roll_resist[0][0][1], 6.0f);
    EXPECT_EQ(t->roll_resist_speed[0][0], 10.0f);
    // The fifth roost line is refused rather than overwriting the last slot, which still has count
    // 4.
    EXPECT_EQ(t->roost[0][3].count, 4.0f);
}

TEST(Tileinfo, RoostSlots)
{
    // The quotes on the third line keep a file name with a space together as one parameter. Each
    // roost line fills the next slot of the tile being built, and addtile closes that tile, so the
    // second tile starts with empty slots.
    TileRead r("roost count=20 r=128 fade_a=-512\n"
               "roost splash=1\n"
               "roost \"texture=@no such.png\" size=x dig=1e300 fade_r=1e30 r=1e20 g=-1 wobble=2\n"
               "addtile\naddtile\n");
    Terrain* t = r.g.t;
    const RoostParams& a = t->roost[0][0];
    EXPECT_EQ(a.kind, 1);
    EXPECT_EQ(a.count, 20.0f);
    EXPECT_EQ(a.r, 128);
    EXPECT_EQ(a.g, 255);
    // The file's -512 is stored divided by 128, giving -4.
    EXPECT_EQ(a.fade_a, -4);
    EXPECT_EQ(a.fade_r, 0);
    EXPECT_FLOAT_EQ(a.fast_angle, 0.19634955f);
    const RoostParams& b = t->roost[0][1];
    EXPECT_EQ(b.kind, 2);
    EXPECT_EQ(b.count, 10.0f);
    // Not given on the splash line, so this is the default.
    EXPECT_EQ(b.fade_a, -2);
    const RoostParams& c = t->roost[0][2];
    EXPECT_EQ(c.kind, 1);
    EXPECT_EQ(c.size, 0.0f);  // no number: 0 with the warning
    EXPECT_TRUE(r.warned("tileinfo warning: bad size"));
    EXPECT_EQ(c.dig, 0.0f);  // no float holds it
    EXPECT_TRUE(r.warned("tileinfo warning: bad dig"));
    EXPECT_TRUE(r.warned("tileinfo warning: unknown roost parameter 'wobble=2'"));
    EXPECT_EQ(c.g, 255);      // -1 keeps its low 8 bits
    EXPECT_EQ(c.texture, 0u);
    EXPECT_EQ(t->roost[0][3].kind, 0);
    EXPECT_EQ(t->roost[1][0].kind, 0);  // a type with no roost line throws no dirt
}

TEST(Tileinfo, TileCodes)
{
    // A code packs two tile indexes and a pattern: first << 16 | second << 8 | pattern. For
    // grass-dirt-1010, grass is tile 0, dirt is tile 1 and 1010 read as binary is 10, which gives
    // 266. Tiles without a second name carry their own index twice.
    TileRead r("texture @trk/grass.png\naddtile\n"
               "texture @other/dirt.png\naddtile\n"
               "texture @trk/grass-dirt-1010.png\naddtile\n"
               "texture @trk/grass-alt2.png\naddtile\n"
               "texture @trk/grass-mud-1010.png\naddtile\n"
               "addtile\n");
    Terrain* t = r.g.t;
    ASSERT_EQ(t->tile_count, 6);
    EXPECT_EQ(t->tile_code[0], 0);
    EXPECT_EQ(t->tile_code[1], (1 << 16) | (1 << 8));
    EXPECT_EQ(t->tile_code[2], (0 << 16) | (1 << 8) | 10);
    EXPECT_EQ(t->tile_code[3], 0);
    EXPECT_EQ(t->tile_code[4], -256);
    EXPECT_EQ(t->tile_code[5], (5 << 16) | (5 << 8));  // no picture
}

TEST(TileNameParse, Table)
{
    // A result of -1 means the name has no known tile name followed by a dash, and the whole part
    // before the dash must match, so "grassy" is not "grass". With a known first part but an
    // unusable second one the result is -256. A pattern that is absent or not binary, such as 12,
    // leaves the low byte 0.
    const char* names[] = {"grass.png", "dirt.png", "sand.tga"};
    struct Case {
        const char* name;
        int code;
    } cases[] = {
        {"grass.png", -1},
        {"grass-dirt-1010.png", (0 << 16) | (1 << 8) | 10},
        {"dirt-grass-0001.png", (1 << 16) | (0 << 8) | 1},
        {"dirt-sand-12.png", (1 << 16) | (2 << 8)},
        {"sand-alt7.png", (2 << 16) | (2 << 8)},
        {"sand-altx.png", -256},
        {"grass-mud-1010.png", -256},
        {"mud-grass-1010.png", -1},
        {"grassy-dirt-1010.png", -1},
        {"grass-dirt", (0 << 16) | (1 << 8)},
    };
    for (const auto& c : cases) EXPECT_EQ(tile_name_parse(c.name, names, 3), c.code) << c.name;
}

TEST(Texturelist, NumbersAndNames)
{
    // The blank line adds no tile, and the spaces and carriage return around dirt.png are not part
    // of its name.
    TileRead r("0.9 4 12 grass.png\n\n   dirt.png\r\n2 3 sub/sand.png\n", true);
    Terrain* t = r.g.t;
    ASSERT_EQ(t->tile_count, 3);
    // The one friction number is written to later points too, although the curve already ends at
    // index 1.
    EXPECT_FLOAT_EQ(t->friction_mu[0][5], 0.9f);
    EXPECT_EQ(t->friction_speed[0][0], 1.0f);
    EXPECT_EQ(t->friction_speed[0][1], 0.0f);
    EXPECT_EQ(t->roll_resist[0][3][0], 4.0f);
    EXPECT_EQ(t->roll_resist[0][3][1], 12.0f);
    EXPECT_EQ(t->friction_mu[1][0], 1.0f);
    EXPECT_EQ(t->roll_resist[1][0][1], 15.0f);
    EXPECT_EQ(t->friction_mu[2][0], 1.0f);  // two numbers are no numbers: the whole line is the name
    EXPECT_EQ(t->roost[0][0].kind, 1);
    EXPECT_EQ(t->roost[0][1].kind, 0);
    EXPECT_EQ(t->tile_code[1], (1 << 16) | (1 << 8));
}

TEST(Texturelist, PicturesLoadWithAt)
{
    TrackFolder f;
    // The picture goes into the data folder itself and the list names it without '@', yet it must
    // still be found.
    FsFolders::put(f.folders.data, "grass.ppm", TrackFolder::ppm(4, 4, 200));
    f.put("texturelist", "grass.ppm\n");
    GridTerrain g(3, 1.0f);
    g.t->method = 1;
    Stream* s = fs_open("@trk/texturelist", "rb");
    ASSERT_NE(s, nullptr);
    texturelist_read(g.t, s);
    fs_close(s);
    ASSERT_EQ(g.t->tile_count, 1);
    ASSERT_NE(g.t->tile_image[0], nullptr);
    EXPECT_EQ(g.t->tile_image_w[0], 4);
    EXPECT_EQ(g.t->tile_image[0][0], 200);
}
