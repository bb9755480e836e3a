// Racing-line tables: estimates, the slot a new line replaces, reading and writing the
// "ct03" files (broken entries, rescaled counters, any locale), saving to the home folder.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include "core/fs_fixture.h"
#include "line_tables.h"
#include "race/lines.h"
#include "temp_dir.h"
#include "terrain/track.h"

extern char** environ;

namespace {

// ---- Estimates and the slot a new line takes ----

TEST(LinesEstimate, RunsAverageThePairTimeAndFailuresCostFiveSeconds)
{
    struct Case {
        int runs, failures, pair_sum, learnt_pair, expected;
    };
    const Case cases[] = {
        {0, 0, 0, 1000, 1250},           // untested: the learnt pair time and a quarter
        {0, 0, 0, 1001, 1251},           // integer division
        {0, 3, 0, 800, 1640},            // untested but failed: 5 s on top
        {4, 0, 4000, 77, 1000},          // tested: the mean pair time
        {3, 1, 3000, 77, 1160},          // a quarter of the runs failed: a quarter of 5 s
        {1, 2, 999, 77, 1425},           // 999 + 2 * 640 / 3
        {2, 0, 3, 77, 1},                // integer mean
    };
    for (const Case& c : cases) {
        RacingLine l{};
        l.runs = c.runs;
        l.failures = c.failures;
        l.pair_time_sum = c.pair_sum;
        l.learnt_pair_time = c.learnt_pair;
        EXPECT_EQ(lines_estimate(&l), c.expected) << c.runs << " runs, " << c.failures << " failures";
    }
    RacingLine empty{};
    lines_clear_slot(&empty);
    EXPECT_EQ(lines_estimate(&empty), 1250000);
}

struct PickSlot : ::testing::Test {
    LineTables tables{1, 1};
    RacingLine* section = lines_section(0);

    // A line far from every other (so none has a neighbour) with the given statistics.
    void line_at(int i, float x, float z, int runs, int failures, int pair_sum, int learnt_pair)
    {
        put_points(section[i], straight_points(3, x, z));
        section[i].runs = runs;
        section[i].failures = failures;
        section[i].pair_time_sum = pair_sum;
        section[i].learnt_pair_time = learnt_pair;
    }
    // All 45 slots hold lines; `good` of them have more runs than failures. The good slot 7
    // is the slowest of all; the slowest of the others is slot 30.
    void full_section(int good)
    {
        int made = 0;
        for (int i = 0; i < RACING_LINE_SLOTS; i++) {
            float x = 100.0f * i;
            if (i == 7 || (i != 30 && made < good - 1)) {
                line_at(i, x, 0, 10, i == 7 ? 0 : 1, i == 7 ? 90000 : 40000, 0);  // estimates 9000 and 4058
                if (i != 7) made++;
            } else {
                // As many failures as runs: estimates 1320 ...
                line_at(i, x, 0, 2, 2, 2000, 0);
                // ... but 3320 for slot 30.
                if (i == 30) section[i].pair_time_sum = 6000;
            }
        }
    }
};

TEST_F(PickSlot, TwentyTwoGoodLinesAreProtectedTwentyThreeAreNot)
{
    full_section(22);
    EXPECT_EQ(autopilot_pick_slot(section), 30);
    full_section(23);
    EXPECT_EQ(autopilot_pick_slot(section), 7);
}

TEST_F(PickSlot, ALineWithoutNeighboursIsWorthAQuarterMore)
{
    struct Case {
        float second_x;   // slot 1's first point; slot 0's is at x = 0
        int learnt[3];    // learnt pair times: estimates are 5/4 of them
        int expected;
    };
    const Case cases[] = {
        {1.0f, {800, 720, 1040}, 0},  // 1000 with a neighbour beats the lone 1300 * 3/4 = 975
        {1.0f, {800, 720, 1120}, 2},  // the lone 1400 * 3/4 = 1050 beats 1000
        {2.0f, {800, 720, 1040}, 2},  // 2 units apart is no neighbour: 750, 675, 975
        {1.0f, {800, 800, 400}, 0},   // a tie goes to the first slot
    };
    for (const Case& c : cases) {
        lines_clear();
        line_at(0, 0.0f, 0, 0, 0, 0, c.learnt[0]);
        line_at(1, c.second_x, 0, 0, 0, 0, c.learnt[1]);
        line_at(2, 500.0f, 0, 0, 0, 0, c.learnt[2]);
        EXPECT_EQ(autopilot_pick_slot(section), c.expected) << c.second_x << " " << c.learnt[2];
    }
}

TEST_F(PickSlot, NoCandidateGivesMinusOne)
{
    EXPECT_EQ(autopilot_pick_slot(section), -1);  // empty slots are no candidates
    for (int i = 0; i < 3; i++) line_at(i, 100.0f * i, 0, 5, 0, 5000, 0);
    EXPECT_EQ(autopilot_pick_slot(section), -1);  // three good lines, all protected
}

// ---- Sections, geometry ----

TEST(LinesFold, LapsPastTheFirstReuseTheNormalLapSections)
{
    LineTables tables(2, 3);
    struct Case {
        int s, folded;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 2}, {4, 4}, {5, 2}, {9, 3}, {-1, -1}};
    for (const Case& c : cases) EXPECT_EQ(lines_fold_section(c.s), c.folded) << c.s;
    EXPECT_EQ(lines_section(5), lines_section(2));
}

TEST(LinesSegmentsCross, OnePointStrictlyOnEachSide)
{
    LinePoint a1{0, 0, 0, 0, 0}, a2{10, 0, 0, 0, 0};
    struct Case {
        float x1, z1, x2, z2;
        int cross;
    };
    const Case cases[] = {
        {5, -1, 5, 1, 1},   {5, 1, 5, -1, 1},   // either order
        {5, 0, 5, 1, 0},                        // on the line and beside it: zero is not negative
        {5, -1, 5, 0, 1},                       // negative, then zero counts as the other side
        {5, -1, 6, -2, 0},                      // both on one side
        {20, -1, 20, 1, 1},                     // the line runs on past a2
    };
    for (const Case& c : cases) {
        LinePoint b1{c.x1, 0, c.z1, 0, 0}, b2{c.x2, 0, c.z2, 0, 0};
        EXPECT_EQ(lines_segments_cross(a1, a2, b1, b2), c.cross) << c.x1 << "," << c.z1 << " " << c.x2 << "," << c.z2;
    }
}

// ---- Reading ----

struct LinesRead : ::testing::Test {
    TempDir dir;
    LineTables tables{1, 1};
    std::string path = dir.file("lines");

    int read(const std::string& text)
    {
        write_whole_file(path, text);
        return lines_read(path.c_str());
    }
};

const char* kPoint = "[1 2 3] 4 5\n";

TEST_F(LinesRead, CountersRescaleAndKeepTheirMeans)
{
    struct Case {
        int runs, time_sum, pair_sum, failures;
        int want_runs, want_time, want_pair, want_failures;
    };
    const Case cases[] = {
        // The 200000 runs halve five times: 6250 runs, the means 5000 and 10000 kept.
        {200000, 1000000000, 2000000000, 0, 6250, 31250000, 62500000, 0},
        // Failures halve the runs with them: three rounds.
        {10, 500, 1000, 300000, 1, 50, 100, 37500},
        // One run cannot halve: the rounds end at 17 and the sum is capped.
        {1, 0, 2000000000, 0, 1, 0, 100000000, 0},
        {70000, 7000000, 7000000, 0, 35000, 3500000, 3500000, 0},
    };
    for (const Case& c : cases) {
        char entry[256];
        std::snprintf(entry, sizeof entry, "1 100 200 %d 300 400 %d %d %d\n", c.runs, c.time_sum, c.pair_sum, c.failures);
        ASSERT_EQ(read(std::string("ct03 2\n1\n") + entry + kPoint + "0\n"), 1) << c.runs;
        const RacingLine& l = tables.slot(0, 0);
        EXPECT_EQ(l.runs, c.want_runs) << c.runs;
        EXPECT_EQ(l.time_sum, c.want_time) << c.runs;
        EXPECT_EQ(l.pair_time_sum, c.want_pair) << c.runs;
        EXPECT_EQ(l.failures, c.want_failures) << c.runs;
        EXPECT_EQ(l.learnt_time, 100);
        EXPECT_EQ(l.best_pair_time, 400);
    }
}

TEST_F(LinesRead, NegativeStatisticsBecomeZeroAndTimesAreCapped)
{
    ASSERT_EQ(read(std::string("ct03 2 1\n1 -5 2000000 -3 -7 3000000 -1 -2 -4\n") + kPoint + "0\n"), 1);
    const RacingLine& l = tables.slot(0, 0);
    EXPECT_EQ(l.learnt_time, 0);
    EXPECT_EQ(l.learnt_pair_time, 1000000);
    EXPECT_EQ(l.runs, 0);
    EXPECT_EQ(l.best_time, 0);
    EXPECT_EQ(l.best_pair_time, 1000000);
    EXPECT_EQ(l.time_sum, 0);
    EXPECT_EQ(l.pair_time_sum, 0);
    EXPECT_EQ(l.failures, 0);
    EXPECT_EQ(lines_estimate(&l), 1250000);
}

TEST_F(LinesRead, ABrokenPointLeavesTheSlotEmptyAndEndsTheFile)
{
    const char* broken[] = {
        "[1 2 x] 4 5\n",           // not a number
        "[1 2 3 4 5\n",            // no closing bracket
        "[1e999 2 3] 4 5\n",       // beyond the float range
        "[1 2 3] 4 x\n",           // a value short
        "",                        // the file ends inside the line
    };
    for (const char* point : broken) {
        std::string text = std::string("ct03 2\n2\n2 1 1 0 1 1 0 0 0\n") + kPoint + point;
        text += std::string("1 1 1 0 1 1 0 0 0\n") + kPoint + "1\n1 1 1 0 1 1 0 0 0\n" + kPoint;
        read(text);
        const RacingLine& l = tables.slot(0, 0);
        EXPECT_EQ(l.n, 0) << point;
        EXPECT_EQ(l.points, nullptr) << point;
        EXPECT_EQ(tables.slot(0, 1).n, 0) << point;  // nothing after the broken entry is read
        EXPECT_EQ(tables.slot(1, 0).n, 0) << point;
    }
}

TEST_F(LinesRead, BadCountsEndTheReadingWithoutSpinning)
{
    std::string good = std::string("1 10 20 0 1000000 1000000 0 0 0\n") + kPoint;
    struct Case {
        const char* name;
        std::string text;
        int stored, first_section, second_section;
    };
    std::string many;
    for (int i = 0; i < 47; i++) many += good;
    const Case cases[] = {
        {"negative point count", "ct03 2\n2\n-1 0 0 0 0 0 0 0 0\n" + good + "1\n" + good, 0, 0, 0},
        {"too many points", "ct03 2\n1\n65537 0 0 0 0 0 0 0 0\n" + std::string(kPoint) + "1\n" + good, 0, 0, 0},
        {"the most points, missing", "ct03 2\n1\n65536 0 0 0 0 0 0 0 0\n" + std::string(kPoint) + "1\n" + good, 0, 0, 0},
        {"a huge line count", "ct03 2\n2000000000\n" + good + good, 2, 2, 0},
        {"lines past the 45th", "ct03 2\n47\n" + many + "1\n" + good, 46, 45, 1},
        {"an empty line", "ct03 2\n2\n0 5 5 5 5 5 5 5 5\n" + good + "1\n" + good, 2, 1, 1},
        {"a negative line count", "ct03 2\n-4\n1\n" + good, 1, 0, 1},
        {"no line count", "ct03 2\n", 0, 0, 0},
    };
    for (const Case& c : cases) {
        lines_clear();
        EXPECT_EQ(read(c.text), c.stored) << c.name;
        int counts[2] = {0, 0};
        for (int s = 0; s < 2; s++)
            for (int i = 0; i < RACING_LINE_SLOTS; i++) counts[s] += tables.slot(s, i).n > 0;
        EXPECT_EQ(counts[0], c.first_section) << c.name;
        EXPECT_EQ(counts[1], c.second_section) << c.name;
    }
    // The empty entry took slot 0 of its section and left it empty.
    lines_clear();
    read("ct03 2\n2\n0 5 5 5 5 5 5 5 5\n" + good + "0\n");
    EXPECT_EQ(tables.slot(0, 0).n, 0);
    EXPECT_EQ(tables.slot(0, 0).runs, 0);
    EXPECT_EQ(tables.slot(0, 1).n, 1);
}

TEST_F(LinesRead, AWrongHeaderOrSectionCountIsIgnoredWhole)
{
    put_points(tables.slot(0, 0), straight_points(4, 0, 0));
    std::string body = std::string("1\n1 1 1 0 1 1 0 0 0\n") + kPoint + "0\n";
    const char* headers[] = {"ct02 2\n", "ct03 3\n", "ct03 1\n", "ct03\n", ""};
    for (const char* h : headers) {
        EXPECT_EQ(read(h + body), -1) << h;
        EXPECT_EQ(tables.slot(0, 0).n, 4) << h;
    }
    EXPECT_EQ(lines_read(dir.file("absent").c_str()), -1);
}

TEST_F(LinesRead, EveryLineReadTakesTheNextSerialAndAnyWhiteSpaceSeparates)
{
    g_line_serial = 10;
    ASSERT_EQ(read("ct03 2 1 2 1 1 0 1 1 0 0 0 [ 1\t2 3 ]4 5\n\n[6 7 8] -9 0.5 1\n1 1 1 0 1 1 0 0 0 [0 0 0] 0 0"), 2);
    const RacingLine& a = tables.slot(0, 0);
    ASSERT_EQ(a.n, 2);
    EXPECT_EQ(a.serial, 11);
    EXPECT_EQ(tables.slot(1, 0).serial, 12);
    EXPECT_FLOAT_EQ(a.points[1].x, 6.0f);
    EXPECT_FLOAT_EQ(a.points[1].speed, -9.0f);
    EXPECT_FLOAT_EQ(a.points[1].lean, 0.5f);
}

// ---- Writing ----

// Makes the process's numbers use a decimal comma: an installed locale, or one built
// with localedef into a folder of the test's own. Empty when none can be had.
std::string comma_locale(const TempDir& dir)
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) return name;
    std::string out = dir.file("locales");
    std::filesystem::create_directories(out);
    std::string target = out + "/de_DE.UTF-8";
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "localedef", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return "";
    int status = 0;
    waitpid(pid, &status, 0);
    setenv("LOCPATH", out.c_str(), 1);
    return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") ? "de_DE.UTF-8" : "";
}

TEST(LinesWrite, RoundTripUnderACommaDecimalLocale)
{
    TempDir dir;
    LineTables tables(1, 2);
    std::vector<LinePoint> pts = {{512.25f, 31.0625f, 900.5f, 44.125f, -0.3125f},
                                  {-1.5f, 0.000001f, 1023.999f, -55.75f, 0.0f},
                                  {3.14159f, 2.71828f, 1.41421f, 0.5f, 1.0f}};
    put_points(tables.slot(0, 3), pts);
    put_points(tables.slot(2, 0), {pts[2]});
    RacingLine& l = tables.slot(0, 3);
    l.learnt_time = 700;
    l.learnt_pair_time = 1400;
    l.runs = 6;
    l.best_time = 650;
    l.best_pair_time = 1300;
    l.time_sum = 4000;
    l.pair_time_sum = 8000;
    l.failures = 2;

    std::string locale = comma_locale(dir);
    if (locale.empty()) GTEST_SKIP() << "no locale with a decimal comma";
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    ASSERT_STREQ(probe, "1,5") << locale;

    std::string first = dir.file("a"), second = dir.file("b");
    ASSERT_EQ(lines_save_to(first.c_str()), 1);
    std::string text = read_whole_file(first);
    EXPECT_EQ(text.find(','), std::string::npos);
    EXPECT_NE(text.find("[512.250000 31.062500 900.500000] 44.125000 -0.312500\n"), std::string::npos);
    EXPECT_EQ(text.rfind("ct03 3\n1\n3 700 1400 6 650 1300 4000 8000 2\n", 0), 0u);

    lines_clear();
    EXPECT_EQ(lines_read(first.c_str()), 2);
    std::setlocale(LC_NUMERIC, "C");
    // Read back into the first free slots, as the game does.
    const RacingLine& back = tables.slot(0, 0);
    ASSERT_EQ(back.n, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_NEAR(back.points[i].x, pts[static_cast<size_t>(i)].x, 1e-4f);
        EXPECT_NEAR(back.points[i].y, pts[static_cast<size_t>(i)].y, 1e-6f);
        EXPECT_NEAR(back.points[i].speed, pts[static_cast<size_t>(i)].speed, 1e-6f);
        EXPECT_NEAR(back.points[i].lean, pts[static_cast<size_t>(i)].lean, 1e-6f);
    }
    EXPECT_EQ(back.runs, 6);
    EXPECT_EQ(back.pair_time_sum, 8000);
    EXPECT_EQ(tables.slot(2, 0).n, 1);
    ASSERT_EQ(lines_save_to(second.c_str()), 1);
    EXPECT_EQ(read_whole_file(second), text);
}

struct LinesSave : ::testing::Test {
    FsFolders dirs;
    LineTables tables{1, 1};
    std::string data_copy = "the shipped lines\n";
    void SetUp() override
    {
        g_track_dir = "trk";
        g_learn_lines = 1;
        FsFolders::put(dirs.data, "trk/lines_novice", data_copy);
        put_points(tables.slot(1, 0), straight_points(3, 0, 0));
    }
    void TearDown() override
    {
        g_track_dir = nullptr;
        g_learn_lines = 1;
    }
};

TEST_F(LinesSave, WritesTheHomeFolderTrackFolderAndNeverTheGameData)
{
    ASSERT_FALSE(std::filesystem::exists(dirs.home + "trk"));
    ASSERT_EQ(lines_save("lines_novice"), 1);
    std::string saved = read_whole_file(dirs.home + "trk/lines_novice");
    EXPECT_EQ(saved.rfind("ct03 2\n0\n1\n3 ", 0), 0u);
    EXPECT_EQ(read_whole_file(dirs.data + "trk/lines_novice"), data_copy);
    for (const auto& e : std::filesystem::directory_iterator(dirs.home + "trk"))
        EXPECT_EQ(e.path().filename().string(), "lines_novice");  // no temporary file left behind
    // Saving again replaces the file whole.
    lines_clear();
    ASSERT_EQ(lines_save("lines_novice"), 1);
    EXPECT_EQ(read_whole_file(dirs.home + "trk/lines_novice"), "ct03 2\n0\n0\n");
}

TEST_F(LinesSave, NothingIsWrittenWithoutLearningOrAHomeFolder)
{
    g_learn_lines = 0;
    EXPECT_EQ(lines_save("lines_novice"), 0);
    EXPECT_FALSE(std::filesystem::exists(dirs.home + "trk/lines_novice"));
    g_learn_lines = 1;

    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    fs_reset();
    EXPECT_EQ(lines_save("lines_novice"), 0);
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(read_whole_file(dirs.data + "trk/lines_novice"), data_copy);
}

TEST_F(LinesSave, LoadReadsTheSkillsFileOfTheTrack)
{
    std::string good = std::string("1 10 20 0 1000000 1000000 0 0 0\n") + kPoint;
    FsFolders::put(dirs.data, "trk/lines_amateur", "ct03 2\n2\n" + good + good + "1\n" + good);
    EXPECT_EQ(lines_load(1), 3);
    EXPECT_EQ(g_lines_index, 1);
    EXPECT_EQ(tables.slot(1, 0).n, 1);  // the three-point line before it is gone
    EXPECT_EQ(lines_load(0), -1);       // the data folder's copy is no lines file
    EXPECT_EQ(g_lines_index, 0);
    EXPECT_EQ(lines_load(7), -1);
    EXPECT_EQ(g_lines_index, -1);       // no file of that skill: nothing to save back
}

}  // namespace
