// The game-data check: which folder's "zzzz.dvz" passes, and which bytes count.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <cstdlib>
#include <string>
#include "child_process.h"
#include "core/digest.h"
#include "core/gamedata.h"
#include "fs_fixture.h"
#include "platform/log.h"

namespace {

// Puts small made-up archives into temporary home and data folders and checks which of them the
// game-data check accepts, against a digest worked out here from the expected bytes.
// gamedata_folder is asked only after the check has run, as it reports the folder that matched.
// The full gamedata_check, which also makes the home folder and redirects the log, runs in a child
// process, and the parent then reads what that left on disk.
std::string digest_hex(const std::string& bytes)
{
    Ripemd160 c;
    ripemd160_init(&c);
    ripemd160_update(&c, bytes.data(), bytes.size());
    ripemd160_final(&c);
    char out[41];
    for (int i = 0; i < 20; i++) snprintf(out + 2 * i, 3, "%02X", c.digest[i]);  // upper case passes too
    return out;
}

TEST(GamedataCheck, WhichArchivePasses)
{
    const std::string shortdata = make_dvz({{"readme.txt", "short archive"}});
    const std::string first_mb = noisy_text(GAMEDATA_DIGEST_BYTES, 7);
    const std::string longdata = first_mb + "trailing bytes that the digest never sees";
    const std::string longdata_other_tail = first_mb + "different trailing bytes";
    std::string longdata_changed = longdata;
    // Flips one bit in the last byte the digest covers, so a check that stopped a byte early would
    // still pass this file and fail the test.
    longdata_changed[GAMEDATA_DIGEST_BYTES - 1] ^= 1;

    struct Case {
        const char* what;
        std::string home;  // "" for no file
        std::string data;
        std::string expected_digest;
        int pass;
        // 0 is the home folder and 1 the data folder, as fs_search_folder numbers them; -1 means
        // no match, for which gamedata_folder must give null.
        int folder;  // the search folder that matched
    } cases[] = {
        {"short archive digested whole", "", shortdata, digest_hex(shortdata), 1, 1},
        {"short archive with one byte more", "", shortdata + "x", digest_hex(shortdata), 0, -1},
        {"long archive: only the first megabyte counts", "", longdata, digest_hex(first_mb), 1, 1},
        {"other trailing bytes", "", longdata_other_tail, digest_hex(first_mb), 1, 1},
        {"a changed byte in the first megabyte", "", longdata_changed, digest_hex(first_mb), 0, -1},
        {"home copy differs, data folder matches", "old data", shortdata, digest_hex(shortdata), 1, 1},
        {"home copy matches", shortdata, "old data", digest_hex(shortdata), 1, 0},
        {"no archive anywhere", "", "", digest_hex(shortdata), 0, -1},
    };
    for (const Case& c : cases) {
        FsFolders f;
        if (!c.home.empty()) FsFolders::put(f.home, "zzzz.dvz", c.home);
        if (!c.data.empty()) FsFolders::put(f.data, "zzzz.dvz", c.data);
        EXPECT_EQ(gamedata_check_against(c.expected_digest.c_str()), c.pass) << c.what;
        const char* matched = gamedata_folder();
        if (c.folder < 0) EXPECT_EQ(matched, nullptr) << c.what;
        else EXPECT_STREQ(matched, fs_search_folder(c.folder)) << c.what;
    }
}

TEST(GamedataCheck, ArchiveInsideAnotherArchiveDoesNotCount)
{
    FsFolders f;
    const std::string real = make_dvz({{"readme.txt", "x"}});
    // The inner archive's bytes match the digest exactly, but a member named zzzz.dvz must not
    // stand in for a loose file in a search folder.
    FsFolders::put(f.data, "other.dvz", make_dvz({{"zzzz.dvz", real}}));
    EXPECT_EQ(gamedata_check_against(digest_hex(real).c_str()), 0);
}

TEST(GamedataCheck, MakesTheHomeFolderAndPointsTheLogThere)
{
    FsFolders f;
    unsetenv("VELK_LOGFILE");
    const std::string built = std::string(DV_GAME_DIR) + "/zzzz.dvz";
    FsFolders::put(f.data, "zzzz.dvz", read_whole_file(built));
    int rc = run_in_child([] {
        // A pass becomes exit code 0 here, while the last child below returns the check's own
        // result, so there 0 means refused.
        int ok = gamedata_check();
        velk_log("after the check\n");
        velk_log_close();
        return ok ? 0 : 1;
    });
    EXPECT_EQ(rc, 0) << "the archive the build made passes the digest the build compiled in";
    struct stat st;
    EXPECT_EQ(stat(f.home.c_str(), &st), 0);
    std::string log = read_whole_file(f.home + "lastlog.txt");
    EXPECT_NE(log.find("after the check"), std::string::npos) << log;
    EXPECT_EQ(log.find("VELK_LOGFILE="), std::string::npos) << "the directive itself is not logged";

    FsFolders::put(f.data, "zzzz.dvz", "changed");
    EXPECT_EQ(run_in_child([] { return gamedata_check(); }), 0);
}

}  // namespace
