// The file layer: search order, the archive index and its bounds, gzip members,
// the Stream readers, unsafe names and safe saving.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "fs_fixture.h"
#include "platform/log.h"

namespace {

namespace fsys = std::filesystem;

// lstat looks at the name itself, so a dangling symlink counts as existing, and so does a folder.
bool exists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// ---- search order ----

TEST(FsOpen, SearchOrderTable)
{
    FsFolders f;
    // Kept in a variable because it serves twice: as the archive member and as the bytes expected
    // when the name is asked for with its ".gz".
    const std::string packed = make_gzip("packed terrain");
    FsFolders::put(f.home, "a.txt", "home a");
    FsFolders::put(f.data, "a.txt", "data a");
    FsFolders::put(f.data, "b.txt", "loose b");
    FsFolders::put(f.home, "v.txt.gz", make_gzip("home v"));
    FsFolders::put(f.data, "v.txt", "data v");
    FsFolders::put(f.data, "u/terrain.hf.gz", make_gzip("loose terrain"));
    // Both folders get an archive holding w.txt, so the table can tell which folder's archive is
    // searched first.
    FsFolders::put(f.home, "zzzz.dvz", make_dvz({{"w.txt", "home member w"}}));
    FsFolders::put(f.data, "zzzz.dvz",
                   make_dvz({{"b.txt", "member b"},
                             {"Mixed.TXT", "mixed case"},
                             {"c.txt", "member c"},
                             {"t/terrain.hf.gz", packed},
                             {"w.txt", "data member w"}}));
    struct Case {
        std::string name;
        std::string expect;
    } cases[] = {
        {"@a.txt", "home a"},               // home folder before the data folder
        {"@b.txt", "loose b"},              // loose before the member
        {"@B.TXT", "loose b"},              // without case: the loose file still sorts first
        {"@c.txt", "member c"},             // only in the archive
        {"@mixed.txt", "mixed case"},       // member found without regard to case
        {"@t/terrain.hf", "packed terrain"},  // ".gz" member inflated
        {"@t/terrain.hf.gz", packed},       // asked with ".gz": the compressed bytes
        {"@u/terrain.hf", "loose terrain"},  // loose ".gz" inflated
        {"@u/terrain.hf.gz", make_gzip("loose terrain")},  // asked with ".gz": the file's own bytes
        {"@v.txt", "home v"},               // the home folder's ".gz" comes before the data folder
        {"@w.txt", "home member w"},        // the home folder's archive before the data folder's
        {"@nothing.txt", "<none>"},
        {f.data + "a.txt", "data a"},  // an ordinary path
    };
    for (const Case& c : cases) EXPECT_EQ(read_name(c.name.c_str()), c.expect) << c.name;
}

// The folder list depends on DV_HOME, XDG_DATA_HOME and HOME. Each step changes the environment
// and then calls fs_reset, so that the next lookup works the folders out again instead of
// answering from the earlier ones.
TEST(FsOpen, SearchFoldersFromTheEnvironment)
{
    FsFolders f;
    EXPECT_EQ(std::string(fs_search_folder(0)), f.home);
    EXPECT_EQ(std::string(fs_search_folder(1)), f.data);
    // Callers can walk the folders from 0 until they get null; an index out of range on either
    // side is answered the same way.
    EXPECT_EQ(fs_search_folder(2), nullptr);
    EXPECT_EQ(fs_search_folder(-1), nullptr);
    EXPECT_FALSE(exists(f.home)) << "looking the folders up must not create the home folder";

    // Without DV_HOME the program's own folder is the game-data folder.
    unsetenv("DV_HOME");
    fs_reset();
    char exe[1024];
    // readlink adds no terminating zero, so one byte is held back for it and written at exe[n].
    // The assertion comes first because a failed call returns -1, which would index before the
    // array.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    *strrchr(exe, '/') = 0;
    // Cutting at the last slash removed the slash itself, while search folders end in one.
    EXPECT_EQ(std::string(fs_search_folder(1)), std::string(exe) + "/");

    // A DV_HOME that names no folder is left out.
    setenv("DV_HOME", f.tmp.file("missing").c_str(), 1);
    fs_reset();
    EXPECT_EQ(std::string(fs_search_folder(0)), f.home);
    EXPECT_EQ(fs_search_folder(1), nullptr);

    // Without any home base the game-data folder moves up to folder 0.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    setenv("DV_HOME", f.data.c_str(), 1);
    fs_reset();
    // Folder 0 is therefore not the home folder in every setup. Code that needs the home folder
    // must ask fs_home_folder and handle its null.
    EXPECT_EQ(std::string(fs_search_folder(0)), f.data);
    EXPECT_EQ(fs_search_folder(1), nullptr);
    EXPECT_EQ(fs_home_folder(), nullptr);
}

// Reading searches several places, but writing an "@" name has one destination. The home folder
// doesn't exist yet when the first file is opened, so fs_open has to make it.
TEST(FsOpen, WritingAnAtNameCreatesItInTheHomeFolder)
{
    FsFolders f;
    Stream* s = fs_open("@config", "w");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "key=value\n");
    fs_close(s);
    EXPECT_EQ(read_whole_file(f.home + "config"), "key=value\n");

    // Both missing folders on the way, setups and setups/sub, are made by the open as well.
    s = fs_open("@setups/sub/bike.txt", "wb");
    ASSERT_NE(s, nullptr);
    fs_write(s, "x", 1);
    fs_close(s);
    EXPECT_EQ(read_whole_file(f.home + "setups/sub/bike.txt"), "x");
    EXPECT_FALSE(exists(f.data + "setups"));
}

TEST(FsOpen, OnlyRegularFilesOpen)
{
    FsFolders f;
    fsys::create_directories(f.data + "folder");
    // On Linux fopen accepts a folder for reading and it is the later read that fails, so fs_open
    // has to turn folders away itself for the caller to see a null.
    EXPECT_EQ(fs_open((f.data + "folder").c_str(), "rb"), nullptr);
    EXPECT_EQ(fs_open("@folder", "rb"), nullptr);
    EXPECT_EQ(fs_open("@folder", "r+b"), nullptr);
}

// An "@" name must stay inside the search folders. The same list is tried for reading, for writing
// and on both sides of a rename, since each of these turns a name into a path.
TEST(FsOpen, UnsafeAtNamesAreRefused)
{
    FsFolders f;
    FsFolders::put(f.tmp.file("") , "secret.txt", "secret");
    FsFolders::put(f.data, "ok..name/file.txt", "fine");
    // Backslashes count as separators here, so "..\" is refused like "../". "@a/.." is refused
    // although it would lead back inside: a ".." part is enough, wherever it stands.
    const char* refused[] = {"@../secret.txt", "@../../secret.txt", "@x/../../secret.txt", "@..\\secret.txt",
                             "@/etc/passwd", "@\\etc\\passwd", "@..", "@a/.."};
    for (const char* name : refused) {
        EXPECT_EQ(fs_open(name, "rb"), nullptr) << name;
        EXPECT_EQ(fs_open(name, "wb"), nullptr) << name;
        EXPECT_EQ(fs_rename(name, "@x"), 0) << name;
        EXPECT_EQ(fs_rename("@x", name), 0) << name;
    }
    // Read after all the attempts to open with "wb", which would have emptied the file had one of
    // them reached it.
    EXPECT_EQ(read_whole_file(f.tmp.file("secret.txt")), "secret");
    EXPECT_EQ(read_name("@ok..name/file.txt"), "fine");  // ".." inside a part is an ordinary name
}

TEST(FsOpen, OverLongNamesFailInsteadOfBeingCut)
{
    FsFolders f;
    // A name cut to fit a buffer would open or create some other file, so too long a name has to
    // fail as a whole, for "@" names and ordinary paths alike.
    std::string rel(600, 'n');
    std::string at = "@" + rel;
    EXPECT_EQ(fs_open(at.c_str(), "wb"), nullptr);
    EXPECT_EQ(fs_open(at.c_str(), "rb"), nullptr);
    // Nothing was made under a cut name.
    if (exists(f.home)) {
        // is_empty throws when the folder is missing, hence the check before it. The refused write
        // may or may not have made the home folder, but must have left nothing in it.
        EXPECT_TRUE(fsys::is_empty(f.home));
    }
    EXPECT_EQ(fs_rename("@a", at.c_str()), 0);

    std::string path = f.data + std::string(1100, 'p');
    EXPECT_EQ(fs_open(path.c_str(), "rb"), nullptr);
    EXPECT_EQ(fs_open(path.c_str(), "wb"), nullptr);
}

TEST(FsName, PlainNames)
{
    // A plain name is a single path part: not empty, no slash or backslash, and neither "." nor
    // "..". Dots inside a longer name are allowed, as in "a..b".
    struct Case {
        const char* name;
        int plain;
    } cases[] = {{"demo1.dem", 1}, {"a..b", 1}, {"", 0}, {".", 0}, {"..", 0}, {"a/b", 0},
                 {"a\\b", 0},      {"/etc", 0}, {"../x", 0}};
    for (const Case& c : cases) EXPECT_EQ(fs_name_is_plain(c.name), c.plain) << c.name;
}

TEST(FsName, PathJoin)
{
    char out[16];
    // The two parts are put end to end and then tidied: backslashes become slashes and runs of
    // slashes shrink to one, including a run across the seam.
    EXPECT_EQ(path_join(out, sizeof out, "a\\\\b//", "/c"), 1);
    EXPECT_STREQ(out, "a/b/c");
    // No separator is added between the parts, so a caller that wants one must supply it.
    EXPECT_EQ(path_join(out, sizeof out, "0123456789", "abcde"), 1);  // 15 + the zero byte fits
    EXPECT_STREQ(out, "0123456789abcde");
    // 16 characters and the zero byte need 17 bytes. The result is then an empty string rather
    // than a cut path, so a caller that ignores the 0 doesn't use a wrong name.
    EXPECT_EQ(path_join(out, sizeof out, "0123456789", "abcdef"), 0);
    EXPECT_STREQ(out, "");
}

// ---- the index ----

TEST(FsIndex, ListIsSortedDistinctAndKeepsArchives)
{
    FsFolders f;
    FsFolders::put(f.home, "b.txt", "1");
    FsFolders::put(f.data, "b.txt", "2");
    FsFolders::put(f.data, "sub/a.txt", "3");
    // b.txt now exists in three places but must be listed once. "m//x.gz" is listed with a single
    // slash and keeps its ".gz". The content of inner.dvz is itself a valid archive with an empty
    // member q, which makes the check on "@q" below meaningful.
    FsFolders::put(f.data, "pack.dvz", make_dvz({{"b.txt", "4"}, {"m//x.gz", make_gzip("5")}, {"inner.dvz", "0 q\n-\n"}}));
    std::vector<std::string> names;
    // The list ends with a null pointer.
    for (const char* const* n = fs_list(); *n; n++) names.push_back(*n);
    std::vector<std::string> expect = {"b.txt", "inner.dvz", "m/x.gz", "pack.dvz", "sub/a.txt"};
    EXPECT_EQ(names, expect);  // "inner.dvz" is a member, never opened as an archive
    EXPECT_EQ(read_name("@q"), "<none>");
}

TEST(FsIndex, SymlinkedFoldersAreNotFollowed)
{
    FsFolders f;
    FsFolders::put(f.data, "real/f.txt", "x");
    // Followed, this link would list link/f.txt as a second name for the same file.
    ASSERT_EQ(symlink((f.data + "real").c_str(), (f.data + "link").c_str()), 0);
    // This one points at the folder that holds it, so following it would send the scan round in
    // circles.
    ASSERT_EQ(symlink(f.data.c_str(), (f.data + "loop").c_str()), 0);
    // A link to a regular file is still listed, under the link's own name.
    ASSERT_EQ(symlink((f.data + "real/f.txt").c_str(), (f.data + "filelink.txt").c_str()), 0);
    std::vector<std::string> names;
    for (const char* const* n = fs_list(); *n; n++) names.push_back(*n);
    std::vector<std::string> expect = {"filelink.txt", "real/f.txt"};
    EXPECT_EQ(names, expect);
}

TEST(FsIndex, BackslashesInFileNamesAreCharactersOfTheName)
{
    // A stranger's track folder may hold such names: read as separators, a file called
    // "\" named its own folder again and the index scan recursed until it crashed.
    FsFolders f;
    // The whole name of this file is one backslash.
    FsFolders::put(f.data, "\\", "0");
    FsFolders::put(f.data, "trk/a\\b", "1");
    FsFolders::put(f.data, "trk/c.txt", "2");
    std::vector<std::string> names;
    for (const char* const* n = fs_list(); *n; n++) names.push_back(*n);
    // The order is by character code, where the backslash (0x5C) comes before 't' (0x74).
    std::vector<std::string> expect = {"\\", "trk/a\\b", "trk/c.txt"};
    EXPECT_EQ(names, expect);
    EXPECT_EQ(read_name("@trk/c.txt"), "2");
}

// An archive header is taken whole or not at all: in several cases the line for x is well formed
// and the fault comes later, yet x must not enter the index.
TEST(FsIndex, DamagedArchivesAddNoMembersAndKeepLaterSourceNumbers)
{
    // The sum case uses the largest 64-bit signed number twice: each size is valid alone, but
    // adding them overflows. In the case that runs past the file, 4 + 5 asks for 9 bytes where 8
    // follow the header.
    struct Case {
        const char* what;
        std::string archive;
    } cases[] = {
        {"no newline at the end", "5 x"},
        {"cut before the end line", "1 x\n"},
        {"no number", "1 x\nabc\n-\nxabc"},
        {"negative size", "-1 x\n-\n"},
        {"size overflows", "99999999999999999999 x\n-\n"},
        {"sum overflows", "9223372036854775807 x\n9223372036854775807 y\n-\n"},
        {"runs past the file", "4 x\n5 y\n-\nabcdefgh"},
        {"line too long", std::string("1 ") + std::string(1100, 'n') + "\n-\nx"},
    };
    TempDir logs;
    // Set before the first index is built, because the log settles on its destination at first
    // use.
    setenv("VELK_LOGFILE", logs.file("log.txt").c_str(), 1);
    for (const Case& c : cases) {
        FsFolders f;
        FsFolders::put(f.data, "a.dvz", "1 keep\n-\nk");
        FsFolders::put(f.data, "b.dvz", c.archive);
        FsFolders::put(f.data, "c.dvz", make_dvz({{"later", "L"}}));
        fs_build_index();
        // Stays -1 if the member is missing, so the comparison below fails in that case too.
        int later_source = -1;
        for (size_t i = 0; i < g_fs_index.count; i++) {
            const FsEntry& e = g_fs_index.items[i];
            EXPECT_TRUE(strcmp(e.name, "x") && strcmp(e.name, "y")) << c.what;
            if (!strcmp(e.name, "later")) later_source = e.source;
        }
        // The folders have numbers 0 and 1, a.dvz 2, the damaged b.dvz 3 and c.dvz 4. If b.dvz
        // gave up its number, the members of c.dvz would carry 3 and be looked for in the wrong
        // archive.
        EXPECT_EQ(later_source, 2 + 2) << c.what;  // two folders, then a.dvz, b.dvz, c.dvz
        EXPECT_EQ(read_name("@later"), "L") << c.what;
        EXPECT_EQ(read_name("@keep"), "k") << c.what;
        EXPECT_EQ(read_name("@b.dvz"), c.archive) << c.what;  // the file itself stays readable
    }
    // Closed before reading, so that the file holds everything that was logged.
    velk_log_close();
    std::string log = read_whole_file(logs.file("log.txt"));
    size_t warnings = 0;
    // Stepping at past the start of each match keeps find from returning the same one again. The
    // total must equal the number of cases: one warning for each archive, although several names
    // are read from each index.
    for (size_t at = 0; (at = log.find("b.dvz' is damaged", at)) != std::string::npos; at++) warnings++;
    EXPECT_EQ(warnings, std::size(cases)) << log;
}

TEST(FsIndex, MemberOffsetsFollowTheHeader)
{
    FsFolders f;
    // Any one byte separates size and name; runs of '/' in names collapse. Members
    // without a name enter no entry but still take their room in the data.
    std::string archive = "3\tone\n5 \n0 empty\n2\n4 two//deep\n-\nAAAxxxxxyyBBBB";
    // A member begins where the sizes before it add up to: "one" at 0, the nameless 5 bytes at 3,
    // "empty" at 8, the nameless 2 at 8, and "two/deep" at 10. Leaving out the nameless ones would
    // make "two/deep" start inside the x's.
    FsFolders::put(f.data, "x.dvz", archive);
    EXPECT_EQ(read_name("@one"), "AAA");
    // A member of size 0 opens and reads as nothing, which differs from a name that isn't found.
    EXPECT_EQ(read_name("@empty"), "");
    EXPECT_EQ(read_name("@two/deep"), "BBBB");
}

// ---- member bounds ----

TEST(FsStream, MemberReadsStopAtItsSize)
{
    FsFolders f;
    // The next member's data follows directly in the same file, so a read that ignored the size
    // would return its text instead of ending.
    FsFolders::put(f.data, "x.dvz", make_dvz({{"m", "0123456789abcdefghij"}, {"after", "SHOULD NOT SHOW"}}, "tail"));
    Stream* s = fs_open("@m", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
    // The result is kept in an int so that the -1 at the end stays distinct from every byte value.
    for (int c; (c = fs_getc(s)) >= 0;) got += static_cast<char>(c);
    EXPECT_EQ(got, "0123456789abcdefghij");
    EXPECT_EQ(fs_getc(s), -1);

    // Having reached the end doesn't block a seek back. From 10, a request for 100 bytes yields
    // the 10 that remain of 20.
    EXPECT_EQ(fs_seek(s, 10), 1);
    char buf[100];
    EXPECT_EQ(fs_read(s, buf, sizeof buf), 10u);
    EXPECT_EQ(std::string(buf, 10), "abcdefghij");
    EXPECT_EQ(fs_read(s, buf, sizeof buf), 0u);

    EXPECT_EQ(fs_seek(s, 20), 0);  // at or past the end: refused, nothing changes
    EXPECT_EQ(fs_seek(s, -1), 0);
    // The refused seeks left the position at the end, so there is still nothing to read.
    EXPECT_EQ(fs_read(s, buf, sizeof buf), 0u);
    EXPECT_EQ(fs_seek(s, 0), 1);
    EXPECT_EQ(fs_peekc(s), '0');
    EXPECT_EQ(fs_seek(s, 19), 1);  // drops the peeked byte
    EXPECT_EQ(fs_getc(s), 'j');
    fs_close(s);
}

TEST(FsStream, GetsEdgeCases)
{
    FsFolders f;
    FsFolders::put(f.data, "lines.txt", "first\nsecond line\nlast");
    Stream* s = fs_open("@lines.txt", "rb");
    ASSERT_NE(s, nullptr);
    char buf[8];
    // Filled with a known letter so that any write by the calls below would show.
    memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(fs_gets(s, buf, 0), nullptr);
    EXPECT_EQ(fs_gets(s, buf, -5), nullptr);
    EXPECT_EQ(buf[0], 'Z') << "a size below 1 must not touch the buffer";
    // With size 1 there is room for the zero byte alone. The call succeeds, and takes nothing from
    // the stream: the next one still returns the whole first line.
    EXPECT_EQ(fs_gets(s, buf, 1), buf);
    EXPECT_STREQ(buf, "");
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "first\n");
    // A line longer than the buffer comes in parts, 7 characters here, and the rest follows on the
    // next call. The newline is kept, so its absence tells the caller that the line goes on or the
    // file ended.
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "second ");  // size - 1 bytes
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "line\n");
    EXPECT_EQ(fs_peekc(s), 'l');
    EXPECT_STREQ(fs_gets(s, buf, sizeof buf), "last");  // the pushback byte comes first
    EXPECT_EQ(fs_gets(s, buf, sizeof buf), nullptr);
    fs_close(s);
}

TEST(FsStream, LargeOffsetsOnLooseFiles)
{
    FsFolders f;
    std::string path = f.data + "big.bin";
    FILE* out = fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    // 5 * 2^30 is 5368709120, above the 4294967296 that 32 bits can count.
    const int64_t at = int64_t(5) << 30;  // past every 32-bit offset
    // Seeking past the end before writing leaves a hole, so on file systems with sparse files the
    // 5 GB take hardly any disk space.
    ASSERT_EQ(fseeko(out, at, SEEK_SET), 0);
    fputs("END", out);
    fclose(out);
    Stream* s = fs_open("@big.bin", "rb");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(fs_seek(s, at), 1);
    char buf[8];
    EXPECT_EQ(fs_read(s, buf, sizeof buf), 3u);
    EXPECT_EQ(std::string(buf, 3), "END");
    fs_close(s);
    fs_build_index();
    ASSERT_GT(g_fs_index.count, 0u);
    // The index must hold the size in 64 bits as well; the three letters make it 5368709123. The
    // assertion above keeps items[0] from being read when the index is empty.
    EXPECT_EQ(g_fs_index.items[0].size, at + 3);
}

// ---- gzip ----

TEST(FsGzip, EveryHeaderFlag)
{
    const std::string data = noisy_text(5000);
    // Each flag adds an optional field that must be skipped before the compressed data starts.
    // 0x1F sets all five at once, which also tests the order in which the fields are skipped.
    const int flag_sets[] = {0, GZ_FTEXT, GZ_FHCRC, GZ_FEXTRA, GZ_FNAME, GZ_FCOMMENT, 0x1F};
    for (int flags : flag_sets) {
        FsFolders f;
        FsFolders::put(f.data, "loose.txt.gz", make_gzip(data, flags));
        // Inside an archive the gzip header begins at the member's offset instead of at the start
        // of the file, so both routes are read.
        FsFolders::put(f.data, "p.dvz", make_dvz({{"member.txt.gz", make_gzip(data, flags)}}));
        EXPECT_EQ(read_name("@loose.txt"), data) << "flags " << flags;
        EXPECT_EQ(read_name("@member.txt"), data) << "flags " << flags;
    }
}

TEST(FsGzip, InvalidHeadersFailToOpen)
{
    const std::string good = make_gzip("data");
    // In a gzip header bytes 0 and 1 are the magic 1f 8b, byte 2 is the method (8 for deflate) and
    // byte 3 the flags, of which the top three bits must be zero. Each copy breaks one of these.
    std::string reserved_flag = good, bad_method = good, bad_magic = good;
    reserved_flag[3] = 0x20;
    bad_method[2] = 7;
    bad_magic[1] = 0x8c;
    // Header fields that run past the first block (the whole member here).
    std::string long_extra = std::string("\x1f\x8b\x08\x04" "\0\0\0\0\0\3" "\xff\x00", 12) + "short";
    // The length is passed explicitly because the header contains zero bytes, at which a plain
    // literal would be cut. The name flag is set but no zero byte ends the name.
    std::string endless_name = std::string("\x1f\x8b\x08\x08" "\0\0\0\0\0\3", 10) + "no terminator";
    // The header checksum flag calls for two bytes and one follows.
    std::string cut_hcrc = std::string("\x1f\x8b\x08\x02" "\0\0\0\0\0\3", 10) + "\x01";
    const std::string cases[] = {reserved_flag, bad_method, bad_magic, long_extra, endless_name, cut_hcrc, "", "\x1f\x8b"};
    for (const std::string& c : cases) {
        FsFolders f;
        FsFolders::put(f.data, "x.gz", c);
        FsFolders::put(f.data, "p.dvz", make_dvz({{"y.gz", c}}));
        // The bad file must not be handed over as raw bytes instead: a name asked without ".gz"
        // promises inflated data.
        EXPECT_EQ(fs_open("@x", "rb"), nullptr);
        EXPECT_EQ(fs_open("@y", "rb"), nullptr);
    }
}

TEST(FsGzip, ReadsInAnyPieceSize)
{
    FsFolders f;
    const std::string data = noisy_text(300000);
    FsFolders::put(f.data, "big.gz", make_gzip(data));
    // The piece sizes lie just below, on and above 1024, with very small and large ones around
    // them, so that pieces end at many different places in the inflated output.
    for (size_t piece : {1u, 7u, 1023u, 1024u, 1025u, 5000u, 70000u}) {
        Stream* s = fs_open("@big", "rb");
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(read_rest(s, piece), data) << "pieces of " << piece;
        fs_close(s);
    }
    // Byte readers and block reads mixed on one stream.
    Stream* s = fs_open("@big", "rb");
    ASSERT_NE(s, nullptr);
    std::string got;
    char buf[3000];
    while (true) {
        int c = fs_getc(s);
        if (c < 0) break;
        got += static_cast<char>(c);
        // Peeking must leave the byte for the getc that follows; lost or doubled, it would shift
        // all the text after it.
        if (fs_peekc(s) >= 0) got += static_cast<char>(fs_getc(s));
        // The length varies from 0 to 2998 as the text grows, which stays within the 3000-byte
        // buffer. It can be 0, so a count of 0 isn't taken as the end; the getc at the top decides
        // that.
        size_t n = fs_read(s, buf, got.size() % 2999);
        got.append(buf, n);
    }
    EXPECT_EQ(got, data);
    // An inflated stream can't seek, not even back to its start. To read it again, open it again.
    EXPECT_EQ(fs_seek(s, 0), 0);
    fs_close(s);
}

TEST(FsGzip, TruncatedAndCorruptDataEndTheRead)
{
    const std::string data = noisy_text(200000);
    const std::string whole = make_gzip(data);
    const std::string cut_half = whole.substr(0, whole.size() / 2);
    // Long enough for a whole header, so the file opens and the shortage appears while reading.
    const std::string cut_short = whole.substr(0, 40);
    std::string corrupt = whole;
    // In binary 111: the lowest bit marks the last block and the next two give type 3, which
    // deflate reserves. Nothing can be inflated from the first block on.
    corrupt[10] = 0x07;  // a reserved deflate block type
    std::string flipped = whole;
    // The damage starts well after the header and stops before the 8-byte trailer, so it lies in
    // the deflate data itself.
    for (size_t i = 2000; i < flipped.size() - 8; i += 997) flipped[i] ^= 0x5A;

    struct Case {
        const char* what;
        std::string bytes;
        // False for the flipped bytes, because altered data can inflate to wrong text before the
        // fault is noticed, so what was delivered can't be compared.
        bool prefix;  // what was delivered is the start of the data
    } cases[] = {{"cut in half", cut_half, true},
                 {"cut short", cut_short, true},
                 {"bad block type", corrupt, true},
                 {"flipped bytes", flipped, false}};
    TempDir logs;
    setenv("VELK_LOGFILE", logs.file("log.txt").c_str(), 1);
    for (const Case& c : cases) {
        FsFolders f;
        FsFolders::put(f.data, "x.gz", c.bytes);
        std::string got = read_name("@x");
        if (c.prefix) {
            EXPECT_LT(got.size(), data.size()) << c.what;
            // What arrived before the fault must be correct data, without filler or leftovers from
            // a buffer.
            EXPECT_EQ(got, data.substr(0, got.size())) << c.what;
        }

        // A second read after the end keeps returning nothing.
        Stream* s = fs_open("@x", "rb");
        // Opening succeeds even for damaged data, since the header is intact. A caller therefore
        // learns of the damage from a short read and the log, not from fs_open.
        ASSERT_NE(s, nullptr) << c.what;
        read_rest(s, 1000);
        char b[16];
        EXPECT_EQ(fs_read(s, b, sizeof b), 0u);
        EXPECT_EQ(fs_getc(s), -1);
        fs_close(s);
    }
    velk_log_close();
    std::string log = read_whole_file(logs.file("log.txt"));
    // Input that runs out and input that can't be inflated are reported with different messages,
    // so the log tells a cut file from a corrupt one.
    EXPECT_NE(log.find("ends early"), std::string::npos) << log;
    EXPECT_NE(log.find("damaged gzip data"), std::string::npos) << log;
}

TEST(FsGzip, MemberInputStopsAtTheMembersSize)
{
    FsFolders f;
    const std::string data = noisy_text(200000);
    const std::string whole = make_gzip(data);
    // The first half is the member; the rest of the deflate data follows as the next
    // member, where a reader that ignored the member's size would find it.
    size_t half = whole.size() / 2;
    FsFolders::put(f.data, "p.dvz", make_dvz({{"a.gz", whole.substr(0, half)}, {"b", whole.substr(half)}}));
    std::string got = read_name("@a");
    // The read must come up short. Had the input run on into b, the two halves would have joined
    // and given the full text.
    EXPECT_LT(got.size(), data.size());
    EXPECT_EQ(got, data.substr(0, got.size()));
}

// ---- writing ----

TEST(FsWrite, BackupModeKeepsNumberedCopies)
{
    FsFolders f;
    std::string path = f.data + "notes.txt";
    // The first write finds no old file and makes no copy. The second moves "one" to .~1~ and the
    // third moves "two" to .~2~, so numbers start at 1 and the highest is the most recent copy.
    for (const char* text : {"one", "two", "three"}) {
        Stream* s = fs_open(path.c_str(), "~wb");
        ASSERT_NE(s, nullptr);
        fs_puts(s, text);
        fs_close(s);
    }
    EXPECT_EQ(read_whole_file(path), "three");
    EXPECT_FALSE(exists(path + ".~0~"));
    EXPECT_EQ(read_whole_file(path + ".~1~"), "one");
    EXPECT_EQ(read_whole_file(path + ".~2~"), "two");
    EXPECT_FALSE(exists(path + ".~3~"));
}

TEST(FsWrite, WritersAndRename)
{
    FsFolders f;
    Stream* s = fs_open("@out/w.txt", "wb");
    ASSERT_NE(s, nullptr);
    // The writers report success in different ways: fs_putc with 1, fs_puts with a value not below
    // 0, fs_write and fs_printf with a count, and fs_flush with 0.
    EXPECT_EQ(fs_putc(s, 'A'), 1);
    EXPECT_GE(fs_puts(s, "bc"), 0);
    EXPECT_EQ(fs_write(s, "de", 2), 2u);
    EXPECT_EQ(fs_printf(s, "%d", 42), 2);
    EXPECT_EQ(fs_flush(s), 0);
    fs_close(s);
    // Returns 1 on success and 0 on failure, the reverse of the C library's rename.
    EXPECT_EQ(fs_rename("@out/w.txt", "@out/v.txt"), 1);
    EXPECT_EQ(read_whole_file(f.home + "out/v.txt"), "Abcde42");
    EXPECT_EQ(fs_rename("@out/missing", "@out/x"), 0);
}

// A save writes to a temporary file, and the last argument of fs_save_end decides its fate: 0
// discards it and 1 puts it in place of the old file. The same name goes to both calls, and
// neither outcome leaves the temporary file behind.
TEST(FsSave, OldFileStaysUntilTheNewOneIsComplete)
{
    FsFolders f;
    FsFolders::put(f.home, "config", "old");
    Stream* s = fs_save_begin("@config");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(exists(f.home + "config.tmp")) << "the temporary file stays beside the file";
    fs_puts(s, "half written");
    EXPECT_EQ(fs_save_end(s, "@config", 0), 0);
    EXPECT_EQ(read_whole_file(f.home + "config"), "old");
    EXPECT_FALSE(exists(f.home + "config.tmp"));

    s = fs_save_begin("@config");
    ASSERT_NE(s, nullptr);
    fs_puts(s, "new");
    EXPECT_EQ(fs_save_end(s, "@config", 1), 1);
    EXPECT_EQ(read_whole_file(f.home + "config"), "new");
    EXPECT_FALSE(exists(f.home + "config.tmp"));

    EXPECT_EQ(fs_save_begin("@../escape"), nullptr);
    // A null stream is answered with 0, so the result of a failed fs_save_begin can be passed on
    // and the save still reports failure.
    EXPECT_EQ(fs_save_end(nullptr, "@config", 1), 0);
}

TEST(FsSave, WriteErrorsKeepTheOldFile)
{
    FsFolders f;
    FsFolders::put(f.home, "config", "old");
    Stream* s = fs_save_begin("@config");
    ASSERT_NE(s, nullptr);
    // A stream whose writes fail: its file now refuses output.
    FILE* readonly = fopen((f.home + "config").c_str(), "rb");
    ASSERT_NE(readonly, nullptr);
    // Kept so that the test can close it later, as the stream no longer refers to it after the
    // swap.
    FILE* original = s->file;
    s->file = readonly;
    // The results of the write and the flush are ignored on purpose: the error must stay with the
    // stream until fs_save_end, which has to refuse although it is asked to keep the file.
    fs_puts(s, "lost");
    fs_flush(s);
    EXPECT_EQ(fs_save_end(s, "@config", 1), 0);
    fclose(original);
    EXPECT_EQ(read_whole_file(f.home + "config"), "old");
    EXPECT_FALSE(exists(f.home + "config.tmp"));
}

}  // namespace

namespace {

// xdg-open stands in for the system's file manager; a stand-in script records its argument.
TEST(FsHomeFolder, OpensTheCreatedFolderWithoutWaiting)
{
    FsFolders f;
    std::string bin = f.tmp.file("bin"), seen = f.tmp.file("seen.txt");
    std::filesystem::create_directories(bin);
    // The script needs nothing from PATH: the shell is given by its full path and echo is built
    // into it. So it still runs once PATH holds just this folder.
    write_whole_file(bin + "/xdg-open", "#!/bin/sh\necho \"$1\" > '" + seen + "'\n");
    // Without the execute permission the script would not be started as a program.
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", bin.c_str(), 1);
    fs_open_home_folder();
    EXPECT_TRUE(std::filesystem::is_directory(f.home));
    std::string got;
    // The call returns before the script has run, so the result is polled for up to 500 times 10
    // ms, 5 seconds. The redirection creates the file before echo fills it, so an empty read goes
    // round again.
    for (int i = 0; i < 500 && got.empty(); i++) {
        usleep(10000);
        got = read_whole_file(seen);
    }
    // The folder is passed without its closing slash; the newline comes from echo.
    EXPECT_EQ(got, f.home.substr(0, f.home.size() - 1) + "\n");
}

TEST(FsHomeFolder, LogsWhenNoOpenerExists)
{
    FsFolders f;
    std::string log = f.tmp.file("log.txt");
    setenv("VELK_LOGFILE", log.c_str(), 1);
    // This folder doesn't exist, so no xdg-open can be found.
    setenv("PATH", f.tmp.file("nothing-here").c_str(), 1);
    fs_open_home_folder();
    // The log is read straight after the call, with no polling. The failure to start the opener
    // must therefore be known and logged before fs_open_home_folder returns.
    velk_log_close();
    EXPECT_NE(read_whole_file(log).find("Can't open the home folder with xdg-open"), std::string::npos);
}

}  // namespace
