// The racing lines the data builder ships for rabbithill, read with the game's own
// readers over the track's own timing gates.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <string>
#include "core/file.h"
#include "race/autopilot_plan.h"
#include "race/lines.h"
#include "temp_dir.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/track.h"

namespace {

struct ShippedLines : ::testing::Test {
    TempDir empty;
    std::string build;
    int sections = 0;

    void SetUp() override
    {
        build = DV_GAME_DIR;
        // Nothing but the files named here: no home folder, no archive.
        setenv("XDG_DATA_HOME", empty.path.c_str(), 1);
        setenv("DV_HOME", empty.path.c_str(), 1);
        fs_reset();
        gates_read((build + "/rabbithill/timing_gates").c_str());
        sections = lines_section_count();
        ASSERT_GT(sections, 0);
        // The lines are found as the game finds them, by name in the game data.
        setenv("DV_HOME", build.c_str(), 1);
        fs_reset();
        g_track_dir = "rabbithill";
    }
    void TearDown() override
    {
        for (size_t i = 0; i < g_statues.count; i++) std::free(g_statues.items[i].shape);
        dyn_free(g_statues);
        gates_free();
        g_track_dir = nullptr;
        g_lines_index = -1;
        fs_reset();
    }
    int read(int file) { return lines_load(file); }
    int lines_in(int s)
    {
        int k = 0;
        for (int i = 0; i < RACING_LINE_SLOTS; i++) k += lines_section(s)[i].n > 0;
        return k;
    }
};

TEST_F(ShippedLines, EachFileReadsWhole)
{
    int airborne = 0;
    for (int file = 0; file < LINES_FILE_COUNT; file++) {
        // One line from each start position into the lanes, then 7 lanes that keep their
        // lane or move one over (19 ways) at two speeds.
        int starts = g_start_count < 43 ? g_start_count : 43;
        ASSERT_EQ(read(file), starts + 38 * (sections - 1)) << g_lines_files[file];
        EXPECT_EQ(lines_in(0), starts);
        for (int s = 1; s < sections; s++) EXPECT_EQ(lines_in(s), 38) << g_lines_files[file] << " section " << s;
        for (int s = 0; s < sections; s++)
            for (int i = 0; i < RACING_LINE_SLOTS; i++) {
                const RacingLine& l = lines_section(s)[i];
                if (l.n <= 0) continue;
                EXPECT_GE(l.n, 3);
                EXPECT_EQ(l.runs, 0);
                EXPECT_EQ(l.failures, 0);
                EXPECT_GT(l.learnt_time, 0);
                EXPECT_GT(l.learnt_pair_time, l.learnt_time);
                for (int k = 0; k < l.n; k++) {
                    EXPECT_TRUE(std::isfinite(l.points[k].x) && std::isfinite(l.points[k].y) && std::isfinite(l.points[k].z));
                    EXPECT_LE(std::fabs(l.points[k].speed), 100.0f);
                    airborne += l.points[k].speed < 0;
                }
            }
    }
    EXPECT_GT(airborne, 0);  // rabbithill's jumps are flown
}

TEST_F(ShippedLines, SlowerSkillsTakeLongerOverEverySection)
{
    std::vector<int> times[LINES_FILE_COUNT];
    for (int file = 0; file < LINES_FILE_COUNT; file++) {
        read(file);
        for (int s = 0; s < sections; s++)
            for (int i = 0; i < RACING_LINE_SLOTS; i++) times[file].push_back(lines_section(s)[i].learnt_time);
    }
    for (size_t k = 0; k < times[0].size(); k++) {
        if (times[0][k] >= LINES_NO_TIME) continue;
        EXPECT_GE(times[0][k], times[1][k]) << k;
        EXPECT_GE(times[1][k], times[2][k]) << k;
    }
}

TEST_F(ShippedLines, LinesLinkAcrossEverySwitchPoint)
{
    for (int file = 0; file < LINES_FILE_COUNT; file++) {
        read(file);
        for (int s = 0; s < sections; s++) {
            const RacingLine* a = lines_section(s);
            const RacingLine* b = lines_section(s + 1);  // the last section folds back into the lap
            for (int i = 0; i < RACING_LINE_SLOTS; i++) {
                if (a[i].n <= 0) continue;
                int onward = 0;
                for (int j = 0; j < RACING_LINE_SLOTS; j++) onward += b[j].n > 0 && autopilot_link(&a[i], &b[j]);
                EXPECT_GT(onward, 0) << g_lines_files[file] << " section " << s << " line " << i;
            }
            // And every line of the next section can be reached from this one (the first
            // normal-lap section from the first lap's last and from the lap's own last).
            for (int j = 0; j < RACING_LINE_SLOTS; j++) {
                if (b[j].n <= 0) continue;
                int into = 0;
                for (int i = 0; i < RACING_LINE_SLOTS; i++) into += a[i].n > 0 && autopilot_link(&a[i], &b[j]);
                EXPECT_GT(into, 0) << g_lines_files[file] << " into section " << s + 1 << " line " << j;
            }
        }
    }
}

TEST_F(ShippedLines, TesterRoutesRunOnEightSectionsFromEveryLine)
{
    static AutopilotChoice choice[8];
    static AutopilotCosts D;
    for (int file = 0; file < LINES_FILE_COUNT; file++) {
        read(file);
        for (int s = 0; s < sections; s++) {
            autopilot_links(choice, D, s, 8, 3);
            for (int a = 0; a < RACING_LINE_SLOTS; a++) {
                if (lines_section(s)[a].n <= 0) continue;
                int best = AUTOPILOT_UNLINKED;
                for (int y = 0; y < RACING_LINE_SLOTS; y++) best = D[a][y] < best ? D[a][y] : best;
                // Untested lines cost the tester nothing: a route of them all costs 0.
                EXPECT_EQ(best, 0) << g_lines_files[file] << " section " << s << " line " << a;
            }
        }
        // Nothing is tested five times yet, so no plan names a line.
        autopilot_plan_all();
        for (int k = 0; k < 3 * sections; k++) EXPECT_EQ(g_racing_line_aux[k], 0);
    }
}

}  // namespace
