// Timing gates: the file's sections, start positions with their gates, lap references
// and the racing-line tables.
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include "track_fixture.h"

namespace {

// Start positions, gates, laps and racing lines are kept in globals. read() puts the text in a
// file of the test's own data folder and parses it, and TearDown empties the globals for the next
// test.
struct GatesTest : ::testing::Test {
    FsFolders dirs;
    void TearDown() override
    {
        free_track_objects();
        g_track_dir = nullptr;
    }
    void read(const std::string& text)
    {
        FsFolders::put(dirs.data, "timing_gates", text);
        gates_read((dirs.data + "timing_gates").c_str());
    }
};

// Each line is a radius, a position and a facing. The text ends before the lap sections, so each
// test adds its own to make a complete file or a broken one.
const char* kTwoGates =
    "checkpoints:\n"
    "10 [ 1 2 3 ] [ 1 0 0 ]\n"
    "20 [ 4 5 6 ] [ 0 0 1 ]\n";

TEST(GateAngle, OutsideMinusPiToPiIsWrapped)
{
    const double pi = 3.14159265358979323846;
    struct Case {
        float in, out;
    };
    // Values of exactly pi and -pi are left as they are. 10 lies more than one turn out and needs
    // two taken off: 10 - 12.566 = -2.566.
    const Case cases[] = {
        {4.0f, static_cast<float>(4.0 - 2 * pi)},
        {static_cast<float>(pi), static_cast<float>(pi)},
        {static_cast<float>(-pi), static_cast<float>(-pi)},
        {-4.0f, static_cast<float>(-4.0 + 2 * pi)},
        {10.0f, static_cast<float>(10.0 - 4 * pi)},
        {0.5f, 0.5f},
    };
    for (const Case& c : cases) EXPECT_NEAR(gate_normalize_angle(c.in), c.out, 1e-5f) << c.in;
}

// Each start position also becomes a statue, the gate itself, placed 3 units from the rider's
// position. At heading 0 that is straight along -z: from z 20 to 17, with x unchanged.
TEST_F(GatesTest, StartPositionsGetTheirGateThreeUnitsAlongTheHeading)
{
    read(std::string("startinggate:\n[10 0 20] 0\n[50 1.5 60] 4.0\n") + kTwoGates + "firstlap:\n0 1\nnormallap:\n0 1\n");
    ASSERT_EQ(g_start_count, 2);
    ASSERT_EQ(g_statues.count, 2u);
    EXPECT_EQ(g_start_statue[0], 0);
    EXPECT_EQ(g_start_statue[1], 1);
    const Statue& s = g_statues.items[0];
    EXPECT_FLOAT_EQ(s.x, 10.0f);
    EXPECT_FLOAT_EQ(s.z, 17.0f);
    EXPECT_FLOAT_EQ(s.y_offset, 0.0f);
    EXPECT_STREQ(s.model_name, "@startgate.zm");
    EXPECT_STREQ(s.texture_name, "@startgate.ppm");
    EXPECT_STREQ(s.shape_name, "@startgate.shp");
    // The heading 4.0 from the file is stored wrapped, as -2.283. Its sine is about -0.757 and its
    // cosine -0.654, so the gate stands near x 52.27, z 61.96.
    float a = g_start_angle[1];
    EXPECT_NEAR(a, 4.0f - 6.2831853f, 1e-5f);
    EXPECT_NEAR(g_statues.items[1].x, 50.0f - 3.0f * std::sin(a), 1e-4f);
    EXPECT_NEAR(g_statues.items[1].z, 60.0f - 3.0f * std::cos(a), 1e-4f);
    EXPECT_FLOAT_EQ(g_statues.items[1].y_offset, 1.5f);
    EXPECT_FLOAT_EQ(g_statues.items[1].angle, a);
}

TEST_F(GatesTest, LapReferencesAreClampedToTheGatesRead)
{
    read(std::string(kTwoGates) + "firstlap:\n100003 -5 1\nnormallap:\n7 100001 250000\n");
    ASSERT_EQ(g_gate_count, 2);
    ASSERT_EQ(g_firstlap_len, 3);
    ASSERT_EQ(g_normallap_len, 3);
    // Both laps share one array, the first lap's three entries before the normal lap's. A plain
    // number is cut to the gates 0 and 1, so -5 becomes 0 and 7 becomes 1. From 100000 on it is
    // 100000 plus a gate, so 100003 and 250000 both become 100001.
    const int want[] = {100001, 0, 1, 1, 100001, 100001};
    for (int i = 0; i < 6; i++) EXPECT_EQ(g_lap_gates[i], want[i]) << i;
    // Only entries below 100000 end a section: the first lap has 0 and 1, the normal lap just the
    // 1.
    EXPECT_EQ(g_firstlap_sections, 2);
    EXPECT_EQ(g_normallap_sections, 1);
    EXPECT_FLOAT_EQ(g_gates[1].radius, 20.0f);
    EXPECT_FLOAT_EQ(g_gates[1].pos[2], 6.0f);
    EXPECT_FLOAT_EQ(g_gates[1].facing[2], 1.0f);
    EXPECT_EQ(g_gates[1].caution, 0);
}

TEST_F(GatesTest, RacingLineSlotsPerSectionStartEmpty)
{
    read(std::string(kTwoGates) + "firstlap:\n1\nnormallap:\n0 1 0 1 0\n");
    // One section in the first lap and five in the normal one, since repeated gates count each
    // time. The loops below depend on this 6: the slots are 6 times RACING_LINE_SLOTS, and the 18
    // plan entries are three arrays of 6.
    ASSERT_EQ(g_firstlap_sections + g_normallap_sections, 6);
    ASSERT_NE(g_racing_lines, nullptr);
    ASSERT_NE(g_racing_line_aux, nullptr);
    for (int i = 0; i < 6 * RACING_LINE_SLOTS; i++) {
        const RacingLine& l = g_racing_lines[i];
        ASSERT_EQ(l.points, nullptr);
        ASSERT_EQ(l.n, 0);
        const int stats[8] = {l.learnt_time, l.learnt_pair_time, l.runs,     l.best_time,
                              l.best_pair_time, l.time_sum,      l.pair_time_sum, l.failures};
        const int want[8] = {1000000, 1000000, 0, 1000000, 1000000, 0, 0, 0};
        for (int k = 0; k < 8; k++) ASSERT_EQ(stats[k], want[k]) << i << " " << k;
        ASSERT_EQ(l.pick_tick, RACING_LINE_NEVER);
        ASSERT_EQ(l.serial, 0);
    }
    for (int i = 0; i < 18; i++) EXPECT_EQ(g_racing_line_aux[i], 0);  // the last of the three plan arrays
}

TEST_F(GatesTest, FilesWithoutTimingKeepTheirStartPositions)
{
    struct Case {
        const char* what;
        std::string text;
        // How many start positions must remain. -1 marks the one file whose timing is good and
        // whose start positions come too late to be read.
        int starts;
    };
    // A file that fails loses all its timing but keeps the start positions read before the fault.
    // With "no first lap", both gates have parsed by then and must still be dropped, while the one
    // start position stays.
    const Case cases[] = {
        {"checkpoints before startinggate", std::string(kTwoGates) + "startinggate:\n[1 0 1] 0\n", 0},
        {"startinggate after the laps",
         std::string(kTwoGates) + "firstlap:\n0 1\nnormallap:\n0 1\nstartinggate:\n[1 0 1] 0\n", -1},
        {"no checkpoints word", "startinggate:\n[1 0 1] 0\n[2 0 2] 0\nfirstlap:\n0\n", 2},
        {"no first lap", "startinggate:\n[1 0 1] 0\n" + std::string(kTwoGates) + "normallap:\n0 1\n", 1},
        {"laps without a section end", std::string(kTwoGates) + "firstlap:\n100000\nnormallap:\n0 1\n", 0},
        {"no gates", "checkpoints:\nfirstlap:\n0\nnormallap:\n0\n", 0},
        {"a non-finite gate", "checkpoints:\n10 [ 1e999 2 3 ] [ 1 0 0 ]\nfirstlap:\n0\nnormallap:\n0\n", 0},
        {"missing file", "", 0},
    };
    for (const Case& c : cases) {
        // Clears the statues of the previous case, which would otherwise be counted in this one.
        free_track_objects();
        // No file is made for the empty text; the name "absent" is never written, so opening it
        // fails.
        if (c.text.empty()) {
            gates_read((dirs.data + "absent").c_str());
        } else {
            read(c.text);
        }
        if (c.starts >= 0) {
            EXPECT_EQ(g_start_count, c.starts) << c.what;
            EXPECT_EQ(static_cast<int>(g_statues.count), c.starts) << c.what;
        }
        if (c.starts < 0) {
            // The laps parse; the late start positions are simply never read.
            EXPECT_EQ(g_start_count, 0) << c.what;
            EXPECT_EQ(g_gate_count, 2) << c.what;
            continue;
        }
        EXPECT_EQ(g_gate_count, 0) << c.what;
        EXPECT_EQ(g_gates, nullptr) << c.what;
        EXPECT_EQ(g_lap_gates, nullptr) << c.what;
        EXPECT_EQ(g_racing_lines, nullptr) << c.what;
    }
}

TEST_F(GatesTest, WrittenFileReadsBackTheSame)
{
    // The heading 4.0 and the entries of 100000 and more are the parts most easily lost: the one
    // is saved wrapped, the others must come back with their 100000.
    read("startinggate:\n[10 0 20] 4.0\n[11 0.5 21] -1\n" + std::string(kTwoGates) +
         "firstlap:\n0 100001 1\nnormallap:\n100000 1\n");
    ASSERT_EQ(g_gate_count, 2);
    g_track_dir = "t";
    ASSERT_EQ(gates_write(), 1);
    std::string first = read_whole_file(dirs.home + "t/timing_gates");
    EXPECT_EQ(first,
              "startinggate:\n"
              "[10.000000 0.000000 20.000000] -2.283185\n"
              "[11.000000 0.500000 21.000000] -1.000000\n"
              "checkpoints:\n"
              "10.000000 [1.000000 2.000000 3.000000] [1.000000 0.000000 0.000000]\n"
              "20.000000 [4.000000 5.000000 6.000000] [0.000000 0.000000 1.000000]\n"
              "firstlap:\n0 100001 1 \n"
              "normallap:\n100000 1 \n");
    free_track_objects();
    gates_read((dirs.home + "t/timing_gates").c_str());
    EXPECT_EQ(g_start_count, 2);
    EXPECT_EQ(g_gate_count, 2);
    EXPECT_EQ(g_firstlap_len, 3);
    EXPECT_EQ(g_normallap_len, 2);
    // Saving what was read back must give the same bytes, so repeated saves do not make a file
    // drift.
    ASSERT_EQ(gates_write(), 1);
    EXPECT_EQ(read_whole_file(dirs.home + "t/timing_gates"), first);
}

TEST_F(GatesTest, ReadingAgainReleasesTheEarlierTables)
{
    const std::string text = std::string(kTwoGates) + "firstlap:\n0 1\nnormallap:\n0 1\n";
    read(text);
    // Stands in for a line stored during play. The table owns its points, so reading again must
    // free them along with the old slots. Index 3 is the last of the four sections' worth at the
    // least.
    g_racing_lines[3].points = static_cast<LinePoint*>(malloc(4 * sizeof(LinePoint)));
    g_racing_lines[3].n = 4;
    read(text);  // the sanitizer build catches a leak of the first tables
    EXPECT_EQ(g_racing_lines[3].points, nullptr);
    gates_free();
    // None of these counts can be negative, so a sum of 0 means that each one is 0.
    EXPECT_EQ(g_gate_count + g_firstlap_len + g_normallap_len + g_firstlap_sections + g_normallap_sections, 0);
    EXPECT_EQ(g_racing_lines, nullptr);
    EXPECT_EQ(g_racing_line_aux, nullptr);
}

}  // namespace
