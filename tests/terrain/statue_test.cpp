// Statues: orientation on slopes, the statues file and writer, companion textures and
// the statue grid.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "bike/shape.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "track_fixture.h"

namespace {

// Column c of a row-major orientation.
std::vector<float> column(const float m[9], int c) { return {m[c], m[3 + c], m[6 + c]}; }

// Takes a vector of at least three values, such as column() returns. The tolerance of 1e-5 absorbs
// the rounding of sines, cosines and normalising, and since these are EXPECT checks a wrong axis
// reports every component that is off.
void expect_vec(const std::vector<float>& v, float x, float y, float z, const char* what)
{
    EXPECT_NEAR(v[0], x, 1e-5f) << what;
    EXPECT_NEAR(v[1], y, 1e-5f) << what;
    EXPECT_NEAR(v[2], z, 1e-5f) << what;
}

TEST(StatueOrient, SlopesFacingAndUprightStatues)
{
    // On a slope of 1 the ground runs along (1, 1, 0) and its normal along (-1, 1, 0), both of
    // length sqrt(2), so their unit vectors have components of r.
    const float r = 1.0f / std::sqrt(2.0f);
    // side is column 0 of the matrix and up is column 1. The third column has no expected value
    // here because it is computed from the other two.
    struct Case {
        const char* what;
        float slope_x;
        float angle;
        float side[3], up[3];
    };
    // With the ground normal up, side is (cos a, 0, -sin a) turned into the slope, so pi/2 on flat
    // ground gives (0, 0, -1). The angle -7 is still used as radians for the turn, but the slope
    // of 1 no longer tilts the statue.
    const Case cases[] = {
        {"flat ground, angle 0", 0.0f, 0.0f, {1, 0, 0}, {0, 1, 0}},
        {"rising along x, angle 0", 1.0f, 0.0f, {r, r, 0}, {-r, r, 0}},
        {"rising along x, angle -7 stays upright", 1.0f, -7.0f, {std::cos(-7.0f), 0, -std::sin(-7.0f)}, {0, 1, 0}},
        {"flat ground, angle pi/2", 0.0f, 1.5707963f, {0, 0, -1}, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        // statue_orient gets only a position and an angle, so the slope has to come from this
        // plane, which must stay alive through the call.
        PlaneTerrain plane(7, 2.0f, c.slope_x);
        float m[9];
        statue_orient(m, 100.0f, 100.0f, c.angle);
        expect_vec(column(m, 0), c.side[0], c.side[1], c.side[2], c.what);
        expect_vec(column(m, 1), c.up[0], c.up[1], c.up[2], c.what);
        // The forward axis completes a right-handed frame.
        std::vector<float> s = column(m, 0), u = column(m, 1), f = column(m, 2);
        // Cross product of side and up. On flat ground (1, 0, 0) x (0, 1, 0) gives (0, 0, 1), so a
        // mirrored matrix would fail here even with both other columns right.
        expect_vec(f, s[1] * u[2] - s[2] * u[1], s[2] * u[0] - s[0] * u[2], s[0] * u[1] - s[1] * u[0], c.what);
    }
}

// The folders and the plane are members, so they exist before SetUp and outlive TearDown, and the
// statues are released while their ground is still there. The statue list, the track folder and
// the debug switch are globals, which is why TearDown puts them back.
struct StatueFile : ::testing::Test {
    FsFolders dirs;
    PlaneTerrain plane{8, 2.0f, 0.25f};  // a 1024-unit field
    void SetUp() override { g_track_dir = "t"; }
    void TearDown() override
    {
        // The list is shared by the whole process. Without this the next test would not get index
        // 0 for its first statue.
        free_track_objects();
        g_track_dir = nullptr;
        g_debug = 0;
    }
};

TEST_F(StatueFile, FacingStatueHasIdentityAndItsDistance)
{
    // The angle 4 is not used as a turn: the matrix stays the identity and the statue gets a
    // facing distance instead.
    int i = statue_add(40, 1, 60, 4.0f, nullptr, nullptr, nullptr);
    ASSERT_EQ(i, 0);
    const Statue& s = g_statues.items[0];
    const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int k = 0; k < 9; k++) EXPECT_FLOAT_EQ(s.orient[k], id[k]);
    // The field holds the square of the angle value, 4 * 4 = 16.
    EXPECT_FLOAT_EQ(s.facing_distance, 16.0f);
    // The y passed in is a height above the ground: 0.25 * 40 = 10 for the plane at x 40, plus 1,
    // gives 11.
    EXPECT_FLOAT_EQ(s.y, 0.25f * 40.0f + 1.0f);
    // An angle of 3 is an ordinary turn and leaves the facing distance at 0. The return value is
    // the index in the list, so the second statue gets 1.
    EXPECT_EQ(statue_add(0, 0, 0, 3.0f, nullptr, nullptr, nullptr), 1);
    EXPECT_FLOAT_EQ(g_statues.items[1].facing_distance, 0.0f);
}

TEST_F(StatueFile, ReseatFollowsChangedHeights)
{
    statue_add(40, 2, 60, 0.0f, nullptr, nullptr, nullptr);
    // Changing the heights directly does not move the statue, which still stands at 10 + 2 = 12
    // until it is reseated.
    for (float& h : plane.heights) h += 3.0f;
    statue_reseat(&g_statues.items[0]);
    // Reseating takes the new ground height and adds the statue's own offset of 2 again: 10 + 3 +
    // 2 = 15.
    EXPECT_FLOAT_EQ(g_statues.items[0].y, 0.25f * 40.0f + 3.0f + 2.0f);
}

TEST_F(StatueFile, WriterKeepsNamesOfMissingAssets)
{
    statue_add(5, 0, 5, 0.5f, "@startgate.zm", "@startgate.ppm", "@startgate.shp");  // a start gate
    // The writer starts at this index, so the gate at index 0 stays out of the file while the two
    // statues added next are written.
    g_statues_first_saved = 1;
    statue_add(1, 2, 3, 0.25f, "@nomodel.zm", "@notex.png", "@noshape.shp");
    statue_add(4, 0, 6, -7.0f, "@nomodel.zm", nullptr, nullptr);
    // The asset could not be loaded, so the pointer is null, yet the name is kept beside it. The
    // writer depends on that name, or saving a track with a missing asset would lose the
    // reference.
    EXPECT_EQ(g_statues.items[1].shape, nullptr);
    ASSERT_EQ(statues_write(), 1);
    const std::string want =
        "[1.000000 2.000000 3.000000] 0.250000 @nomodel.zm @notex.png @noshape.shp\n"
        "[4.000000 0.000000 6.000000] -7.000000 @nomodel.zm null null\n";
    EXPECT_EQ(read_whole_file(dirs.home + "t/statues"), want);

    // Clearing first makes the indices start at 0 again. The second write below must give both
    // lines, so the starting index of 1 must not outlast the clear and the read.
    free_track_objects();
    statues_read((dirs.home + "t/statues").c_str());
    ASSERT_EQ(g_statues.count, 2u);
    EXPECT_STREQ(g_statues.items[0].shape_name, "@noshape.shp");
    // The word null in the file comes back as a null pointer and not as a name spelled "null".
    EXPECT_EQ(g_statues.items[1].texture_name, nullptr);
    EXPECT_FLOAT_EQ(g_statues.items[1].angle, -7.0f);
    ASSERT_EQ(statues_write(), 1);
    EXPECT_EQ(read_whole_file(dirs.home + "t/statues"), want);
}

TEST_F(StatueFile, MissingShapeIsReportedAndBrokenLinesRefused)
{
    FsFolders::put(dirs.data, "s",
                   "[1 0 1] 0 null null @lost.shp\n"
                   "[1e999 0 1] 0 null null null\n"
                   "[2 0 2] -1e999 null null null\n"
                   "[3 0 3] 0 null null null\n"
                   "[4 0 4] null null null\n"
                   "[5 0 5] 0 null null null\n");
    // The values 1e999 and -1e999 do not fit a float, and those lines are passed over while
    // reading goes on to [3 0 3]. The line without an angle breaks the format, and neither it nor
    // the line after it adds a statue.
    statues_read((dirs.data + "s").c_str());
    ASSERT_EQ(g_statues.count, 2u);
    EXPECT_FLOAT_EQ(g_statues.items[1].x, 3.0f);
    bool reported = false;
    // The whole log is searched because other messages may surround the warning, and the "or"
    // keeps an earlier hit from being overwritten by later lines.
    for (const auto& line : g_msglog_lines) reported = reported || std::strstr(line, "Warning: missing shape file @lost.shp");
    EXPECT_TRUE(reported);
}

TEST_F(StatueFile, NameWithANulByteIsRefusedAndASaveKeepsTheOthers)
{
    // Built by length, since a NUL inside a plain string literal would end the text when it is
    // joined to a std::string.
    const std::string nul(1, '\0');
    FsFolders::put(dirs.data, "s",
                   "[1 0 1] 0.5 " + nul + "@a.zm @a.png @a.shp\n"
                   "[2 0 2] 0.5 @b.zm @b.png @b.shp\n"
                   "[3 0 3] 0.5 @c.zm @c" + nul + ".png @c.shp\n"
                   "[4 0 4] 0.5 @d.zm null @d" + nul + "\n"
                   "[5 0 5] 0.5 @e.zm null null\n");
    // The byte sits before the model name, inside the texture name and at the end of the shape
    // name in turn. Each of these lines costs only itself, so @b and @e remain.
    statues_read((dirs.data + "s").c_str());
    ASSERT_EQ(g_statues.count, 2u);
    EXPECT_STREQ(g_statues.items[0].model_name, "@b.zm");
    EXPECT_STREQ(g_statues.items[1].model_name, "@e.zm");
    ASSERT_EQ(statues_write(), 1);
    free_track_objects();
    statues_read((dirs.home + "t/statues").c_str());
    ASSERT_EQ(g_statues.count, 2u);
    EXPECT_STREQ(g_statues.items[0].shape_name, "@b.shp");
    EXPECT_STREQ(g_statues.items[1].model_name, "@e.zm");
}

TEST_F(StatueFile, StatueWithoutATextureIsWrittenWithNoneEvenBesideCachedPictures)
{
    // Headless, every cached picture has texture 0, the value that means no texture.
    FsFolders::put(dirs.data, "pic.ppm", "P6 1 1 255\n" + std::string(3, '\x40'));
    // This puts a picture in the cache under number 0. A writer that looked for the name by number
    // alone could then give this picture to a statue that has no texture.
    EXPECT_EQ(tex_get((dirs.data + "pic.ppm").c_str()), 0u);
    EXPECT_EQ(tex_name(0), nullptr);
    statue_add(1, 0, 1, 0, "@m.zm", nullptr, "@s.shp");
    ASSERT_EQ(statues_write(), 1);
    EXPECT_EQ(read_whole_file(dirs.home + "t/statues"), "[1.000000 0.000000 1.000000] 0.000000 @m.zm null @s.shp\n");
}

TEST_F(StatueFile, WriterWritesEmptyNamesAsNoneAndLeavesOutUnwritableOnes)
{
    statue_add(1, 0, 1, 0, "@a.zm", "", nullptr);
    statue_add(2, 0, 2, 0, "@my model.zm", "@b.png", nullptr);
    statue_add(3, 0, 3, 0, "", "", "@c.shp");
    // The names in the file are separated by spaces, so "@my model.zm" would be read back as two
    // fields and shift the rest. That statue is left out, the save still succeeds, and empty names
    // become null.
    ASSERT_EQ(statues_write(), 1);
    EXPECT_EQ(read_whole_file(dirs.home + "t/statues"),
              "[1.000000 0.000000 1.000000] 0.000000 @a.zm null null\n"
              "[3.000000 0.000000 3.000000] 0.000000 null null @c.shp\n");
}

// Every texture name the statue looks up, in order (tex_get reports each missing one).
std::vector<std::string> lookups_of(const char* model, const char* texture)
{
    msglog_clear();
    g_msglog_head = 0;
    // The switch is on only around the add, which keeps the log to the lookups of one statue.
    g_debug = 1;
    statue_add(1, 0, 1, 0, model, texture, nullptr);
    g_debug = 0;
    std::vector<std::string> out;
    for (int i = 0; i < g_msglog_head; i++) {
        // The name stands between the first two quotes of the message. Lines without a quote or
        // about something else are skipped, so the order of the result is the order of the failed
        // lookups.
        const char* q = std::strchr(g_msglog_lines[i], '"');
        if (!std::strstr(g_msglog_lines[i], "Can't open texture") || !q) continue;
        std::string name = q + 1;
        out.push_back(name.substr(0, name.find('"')));
    }
    return out;
}

TEST_F(StatueFile, CompanionTexturesAreLookedUpInOrder)
{
    // The model exists but none of the textures do, so each lookup fails and moves on to the next
    // candidate. That exposes the full search order.
    FsFolders::put(dirs.data, "m.zm", "ZM1\n-2 0.5 1 0 0 0 0\n");
    g_gl_has_fragment_shader = 0;  // without shaders both maps are wanted
    // For each map the texture's own companion comes before the model's, and .seq before .png
    // before .ppm. The suffix goes in front of "-repeat", so @wall-repeat.png leads to
    // @wall_norm-repeat.
    std::vector<std::string> repeat = lookups_of("@m.zm", "@wall-repeat.png");
    const std::vector<std::string> want_repeat = {
        "@wall-repeat.png",       "@wall_norm-repeat.seq", "@wall_norm-repeat.png", "@wall_norm-repeat.ppm",
        "@m_norm.seq",            "@m_norm.png",           "@m_norm.ppm",           "@wall_spec-repeat.seq",
        "@wall_spec-repeat.png",  "@wall_spec-repeat.ppm", "@m_spec.seq",           "@m_spec.png",
        "@m_spec.ppm"};
    EXPECT_EQ(repeat, want_repeat);
    std::vector<std::string> plain = lookups_of("@m.zm", "@wall.png");
    // The slice below takes seven names, so a shorter list must stop the test here.
    ASSERT_GE(plain.size(), 7u);
    const std::vector<std::string> want_plain = {"@wall.png",   "@wall_norm.seq", "@wall_norm.png", "@wall_norm.ppm",
                                                 "@m_norm.seq", "@m_norm.png",    "@m_norm.ppm"};
    EXPECT_EQ(std::vector<std::string>(plain.begin(), plain.begin() + 7), want_plain);
    // Without a model no texture is looked up at all.
    EXPECT_TRUE(lookups_of(nullptr, "@wall.png").empty());
}

TEST(TexGetWithSuffix, RefusesNamesWithoutTheEnding)
{
    EXPECT_EQ(tex_get_with_suffix("@a.png", ".ppm", "_norm.ppm"), 0u);
    // The name has 3 characters and the ending 11, so the length has to be compared before the
    // tail is.
    EXPECT_EQ(tex_get_with_suffix("png", "-repeat.png", "x"), 0u);
    EXPECT_EQ(tex_get_with_suffix(nullptr, ".png", "x"), 0u);
}

// ---- The statue grid ----

Shape* fake_shape(float radius)
{
    // Zeroed memory leaves every field except the radius at 0 or null.
    Shape* s = static_cast<Shape*>(std::calloc(1, sizeof(Shape)));
    s->bound = radius;
    return s;
}

TEST_F(StatueFile, GridCellsCoverTheShapeAndTheBordersTakeTheRest)
{
    struct Case {
        const char* what;
        float x, z, r;
        int x0, x1, z0, z1;  // -1: not entered
    };
    // The expected cells agree with eight cells of 96 units over 128 to 896 of the 1024-unit
    // field. For 300 with radius 2, (298 - 128) / 96 = 1.77 and (302 - 128) / 96 = 1.81, both cell
    // 1. Around 512 with radius 1 the edges fall in cells 3 and 4. Anything beyond the middle is
    // held to cell 0 or 7.
    const Case cases[] = {
        {"small at the centre", 512, 512, 1, 3, 4, 3, 4},
        {"inside one cell", 300, 300, 2, 1, 1, 1, 1},
        {"past the middle three quarters", 10, 1000, 5, 0, 0, 7, 7},
        {"reaching over the whole field", 512, 512, 400, 0, 7, 0, 7},
        {"far outside the field", -5000, 9000, 1, 0, 0, 7, 7},
        {"no shape", 512, 512, -1, -1, -1, -1, -1},
    };
    for (const Case& c : cases) {
        free_track_objects();
        int i = statue_add(c.x, 0, c.z, 0, nullptr, nullptr, nullptr);
        // A negative radius marks the case without a shape: the pointer stays null and the statue
        // must enter no cell.
        if (c.r >= 0) g_statues.items[i].shape = fake_shape(c.r);
        // The shape is attached after statue_add, so the grid has to be built again to take its
        // radius into account.
        statue_grid_rebuild();
        for (int cz = 0; cz < STATUE_GRID_SIDE; cz++)
            for (int cx = 0; cx < STATUE_GRID_SIDE; cx++) {
                bool want = c.x0 >= 0 && cx >= c.x0 && cx <= c.x1 && cz >= c.z0 && cz <= c.z1;
                EXPECT_EQ(g_statue_grid[cz * STATUE_GRID_SIDE + cx].count, want ? 1u : 0u)
                    << c.what << " cell " << cx << "," << cz;
            }
    }
}

TEST_F(StatueFile, GridLookupFindsTheCellOfAPosition)
{
    // x and z differ on purpose, so a lookup with the axes swapped lands in another cell, which
    // the check at (700, 300) expects to be empty.
    int a = statue_add(300, 0, 700, 0, nullptr, nullptr, nullptr);
    g_statues.items[a].shape = fake_shape(1);
    statue_grid_rebuild();
    DynArray<int>* cell = statue_grid_cell(300, 700);
    ASSERT_EQ(cell->count, 1u);
    EXPECT_EQ(cell->items[0], a);
    EXPECT_EQ(statue_grid_cell(700, 300)->count, 0u);
    // Converting a NaN to an integer is undefined in C++, so it has to be caught first. Giving 0
    // keeps the index inside the grid.
    EXPECT_EQ(statue_grid_coord(std::nanf("")), 0);
}

}  // namespace
