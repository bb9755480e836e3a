// The start-up program as a player runs it: it finds the data, or says why not and fails.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "temp_dir.h"

namespace {

// Runs the built program as a child process under a controlled environment and checks its exit
// code, its two output streams and its log. One test makes two runs from one temp folder: first
// with the build folder as game data, then with an empty one. Both runs share the same user-data
// folder, so the log read at the end is at the path the first run also used.
struct ProgramRun {
    int code;
    std::string out, err;
};

// The child inherits the variables set here, and they stay changed in the test process afterwards.
// Both runs reuse the same two output files, so their text is copied into the result before the
// next run overwrites them.
ProgramRun run_dirtvane(const TempDir& tmp, const std::string& data_folder)
{
    setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
    setenv("DV_HOME", data_folder.c_str(), 1);
    unsetenv("VELK_LOGFILE");
    unsetenv("DISPLAY");
    std::string cmd = std::string(DV_BUILD_DIR) + "/dirtvane </dev/null >" + tmp.file("out") + " 2>" + tmp.file("err");
    int status = std::system(cmd.c_str());
    // An exit code exists only after a normal exit; a run ended by a signal reports -1, which
    // matches neither expected code.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_whole_file(tmp.file("out")), read_whole_file(tmp.file("err"))};
}

TEST(DirtvaneStartup, ReportsWhatItFoundAndFailsWithoutData)
{
    if (!std::filesystem::exists(std::string(DV_BUILD_DIR) + "/dirtvane")) GTEST_SKIP() << "dirtvane is not built";
    TempDir tmp;
    ProgramRun ok = run_dirtvane(tmp, DV_BUILD_DIR);
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_NE(ok.out.find(tmp.file("xdg") + "/Dirtvane/"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("game data in " + std::string(DV_BUILD_DIR) + "/"), std::string::npos) << ok.out;
    EXPECT_TRUE(std::filesystem::exists(tmp.file("xdg") + "/Dirtvane/lastlog.txt"));
    // Everything start-up has so far runs in the program itself: the sample track and a bike on it.
    EXPECT_NE(ok.out.find("track \"rabbithill\" loaded: 40 start positions"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("fonts loaded"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("created"), std::string::npos) << ok.out;
    EXPECT_NE(ok.out.find("shut down"), std::string::npos) << ok.out;

    std::filesystem::create_directories(tmp.file("empty"));
    ProgramRun bad = run_dirtvane(tmp, tmp.file("empty"));
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.err.find("Problem starting Dirtvane"), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("Can't find game data"), std::string::npos) << bad.err;
    // The first run succeeded, so this message has to come from the second.
    std::string log = read_whole_file(tmp.file("xdg") + "/Dirtvane/lastlog.txt");
    EXPECT_NE(log.find("Can't find game data"), std::string::npos) << log;
}

}  // namespace
