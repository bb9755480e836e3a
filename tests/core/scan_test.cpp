// fs_scanf's results and corner cases, on a loose file, an archive member and a gzip stream alike.
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include <string>
#include "core/scan.h"
#include "fs_fixture.h"

namespace {

// One row of the table. The run function receives a freshly opened stream, makes its own fs_scanf
// call and must leave the stream open, because run_all reads the next byte from it and then closes
// it.
struct ScanCase {
    const char* input;
    std::function<std::string(Stream*)> run;  // the result and the stored values, as text
    std::string expect;
    int next;  // the next byte to read afterwards (-1: the end)
};

// Six significant digits at most, without trailing zeros, so 1.0 becomes "1" and an overflow
// becomes "inf". Close values can look alike, which is why the exactness case compares the double
// itself.
std::string f2s(double v)
{
    char b[64];
    snprintf(b, sizeof b, "%g", v);
    return b;
}

// The list is built on the first call and shared by the three table tests. A row's position also
// names its file or archive member, so the order must stay the same during a run.
const std::vector<ScanCase>& cases()
{
    // Rows below that depend on how far the scanner reads: "0xg" under %i consumes "0x" before it
    // finds no hex digit, so it stores nothing and leaves 'g'. %x takes no prefix, so "0x1A" gives
    // 0 and stops at 'x'. A sign uses up width: "-5" under %1d has no room for a digit and fails
    // with '5' next. The short case keeps 70000 - 65536 = 4464.
    static const std::vector<ScanCase> list = {
        {"[ 1 2 3 ] 4 5",
         [](Stream* s) {
             // The values are joined without separators, so 1 to 5 read "12345". The format's last
             // space runs into the end of the input, hence -1 as the next byte.
             float a = 0, b = 0, c = 0, d = 0, e = 0;
             int r = fs_scanf(s, " [ %f %f %f ] %f %f ", &a, &b, &c, &d, &e);
             return std::to_string(r) + " " + f2s(a) + f2s(b) + f2s(c) + f2s(d) + f2s(e);
         },
         "5 12345", -1},
        {"[ 1 2 3 x",
         [](Stream* s) {
             // Three numbers are stored before ']' meets 'x', yet the answer is -1, not 3. The
             // variables stay out of the text because d and e are never set. The byte that failed
             // to match remains unread.
             float a, b, c, d, e;
             return std::to_string(fs_scanf(s, " [ %f %f %f ] %f %f ", &a, &b, &c, &d, &e));
         },
         "-1", 'x'},
        {"7 x",
         [](Stream* s) {
             // A failed conversion, unlike a failed literal, answers the count so far. The -9
             // shows that the second variable was not touched.
             int a = 0, b = -9;
             int r = fs_scanf(s, "%d %d", &a, &b);
             return std::to_string(r) + " " + std::to_string(a) + " " + std::to_string(b);
         },
         "1 7 -9", 'x'},
        {"", [](Stream* s) { int a; return std::to_string(fs_scanf(s, "%d", &a)); }, "-1", -1},
        {"abc", [](Stream* s) { int a; return std::to_string(fs_scanf(s, "%d", &a)); }, "0", 'a'},
        {"3 4", [](Stream* s) { int a; return std::to_string(fs_scanf(s, "ZM%d", &a)); }, "-1", '3'},
        {"# comment\nP6",
         [](Stream* s) {
             // Takes a single '#', then drops the rest of the line unstored. Only the first
             // conversion counts, and the newline stays for the next reader.
             char b[4] = "???";
             int r = fs_scanf(s, " %1[#]%*[^\n]", b);
             return std::to_string(r) + " " + b;
         },
         "1 #", '\n'},
        {"0x1A", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%i", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 26", -1},
        {"017", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%i", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 15", -1},
        {"-0x10 ", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%i", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 -16", ' '},
        {"0xg", [](Stream* s) { int a = 5; int r = fs_scanf(s, "%i", &a); return std::to_string(r) + " " + std::to_string(a); }, "0 5", 'g'},
        {"0x1A", [](Stream* s) { int a = 9; int r = fs_scanf(s, "%x", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 0", 'x'},
        {"ff7", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%X", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 4087", -1},
        {"778", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%o", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 63", '8'},
        {"12345", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%2d", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 12", '3'},
        {"-5", [](Stream* s) { int a = 7; int r = fs_scanf(s, "%1d", &a); return std::to_string(r) + " " + std::to_string(a); }, "0 7", '5'},
        // No overflow check: 32-bit wrap, and a short keeps the low 16 bits.
        {"4294967297", [](Stream* s) { int a = 0; fs_scanf(s, "%d", &a); return std::to_string(a); }, "1", -1},
        {"70000", [](Stream* s) { short a = 0; fs_scanf(s, "%hd", &a); return std::to_string(a); }, "4464", -1},
        {"-2.5e-1", [](Stream* s) { float a = 0; int r = fs_scanf(s, "%f", &a); return std::to_string(r) + " " + f2s(a); }, "1 -0.25", -1},
        {".", [](Stream* s) { float a = 9; int r = fs_scanf(s, "%f", &a); return std::to_string(r) + " " + f2s(a); }, "1 0", -1},
        {"-x", [](Stream* s) { float a = 9; int r = fs_scanf(s, "%f", &a); return std::to_string(r) + " " + f2s(a); }, "0 9", 'x'},
        {"1.5e;", [](Stream* s) { float a = 0; int r = fs_scanf(s, "%f", &a); return std::to_string(r) + " " + f2s(a); }, "1 1.5", ';'},
        {"1.2.3", [](Stream* s) { double a = 0; fs_scanf(s, "%lf", &a); return f2s(a); }, "1.2", '.'},
        {"3.14159265358979", [](Stream* s) { double a = 0; fs_scanf(s, "%lf", &a); return std::string(a == 3.14159265358979 ? "exact" : f2s(a)); }, "exact", -1},
        {"1e400", [](Stream* s) { double a = 0; fs_scanf(s, "%lf", &a); return f2s(a); }, "inf", -1},
        {"1e39", [](Stream* s) { float a = 0; fs_scanf(s, "%f", &a); return f2s(a); }, "inf", -1},
        {"-1e39", [](Stream* s) { float a = 0; fs_scanf(s, "%f", &a); return f2s(a); }, "-inf", -1},
        {"1e400", [](Stream* s) { long double a = 0; fs_scanf(s, "%Lf", &a); return std::string(a > 9.9e399L && a < 1.01e400L ? "1e400" : "wrong"); }, "1e400", -1},
        // Huge exponents saturate at once instead of multiplying for ever.
        {"1e99999999999999999999", [](Stream* s) { double a = 0; fs_scanf(s, "%lf", &a); return f2s(a); }, "inf", -1},
        {"-1e99999999999999999999", [](Stream* s) { double a = 0; fs_scanf(s, "%lf", &a); return f2s(a); }, "-inf", -1},
        {"1e-99999999999999999999", [](Stream* s) { double a = 9; fs_scanf(s, "%lf", &a); return f2s(a); }, "0", -1},
        {"0e99999", [](Stream* s) { double a = 9; fs_scanf(s, "%lf", &a); return f2s(a); }, "0", -1},
        {"  42",
         [](Stream* s) {
             // The two blanks that %d skips are part of what %n reports, so "  42" gives 4, while
             // %n itself adds nothing to the result. In the set cases further down, a ']' directly
             // after "[" or "[^" belongs to the set, and a '-' at its end is a plain character, so
             // "a-cbd" yields "a-cb". %2c on a one-byte input answers -1 although that byte was
             // stored.
             int a = 0, n = 0;
             int r = fs_scanf(s, "%d%n", &a, &n);
             return std::to_string(r) + " " + std::to_string(n);
         },
         "1 4", -1},
        {"abcdef", [](Stream* s) { char b[8] = ""; int r = fs_scanf(s, "%3s", b); return std::to_string(r) + " " + b; }, "1 abc", 'd'},
        {"  word next", [](Stream* s) { char b[16] = ""; fs_scanf(s, "%15s", b); return std::string(b); }, "word", ' '},
        {"a", [](Stream* s) { char b[4] = "??"; int r = fs_scanf(s, "%2c", b); return std::to_string(r) + " " + b[0]; }, "-1 a", -1},
        {" x", [](Stream* s) { char c = 0; fs_scanf(s, "%c", &c); return std::string(1, c); }, " ", 'x'},
        {"]a]b", [](Stream* s) { char b[8] = ""; fs_scanf(s, "%7[]a]", b); return std::string(b); }, "]a]", 'b'},
        {"ab]c", [](Stream* s) { char b[8] = ""; fs_scanf(s, "%7[^]]", b); return std::string(b); }, "ab", ']'},
        {"a-cbd", [](Stream* s) { char b[8] = ""; fs_scanf(s, "%7[a-c-]", b); return std::string(b); }, "a-cb", 'd'},
        {"abcdef", [](Stream* s) { char b[8] = ""; fs_scanf(s, "%3[a-z]", b); return std::string(b); }, "abc", 'd'},
        {"xyz", [](Stream* s) { char b[8] = "keep"; int r = fs_scanf(s, "%7[a-c]", b); return std::to_string(r) + b; }, "0keep", 'x'},
        {"", [](Stream* s) { char b[8]; return std::to_string(fs_scanf(s, "%7[a-c]", b)); }, "-1", -1},
        {"%5", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%%%d", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 5", -1},
        {"1 2", [](Stream* s) { int a = 0; int r = fs_scanf(s, "%*d %d", &a); return std::to_string(r) + " " + std::to_string(a); }, "1 2", -1},
        {"1", [](Stream* s) { int a, b; return std::to_string(fs_scanf(s, "%d %d", &a, &b)); }, "1", -1},
        {"", [](Stream* s) { int a; return std::to_string(fs_scanf(s, "x%d", &a)); }, "-1", -1},
        {"1 2", [](Stream* s) { int a; unsigned b; return std::to_string(fs_scanf(s, "%d %u", &a, &b)); }, "1", '2'},
        // A literal mismatch after assignments still answers -1.
        {"1 2;", [](Stream* s) { int a, b; return std::to_string(fs_scanf(s, "%d %d,", &a, &b)); }, "-1", ';'},
    };
    return list;
}

// Puts each row through the given opener, which must return a stream standing at the first byte of
// the row's input. A null stream ends the whole run; a wrong result is only reported, so the later
// rows still get their turn. The kind and input are printed because all three storage forms share
// this code.
void run_all(const char* kind, const std::function<Stream*(const std::string& input, int index)>& open)
{
    int i = 0;
    for (const ScanCase& c : cases()) {
        Stream* s = open(c.input, i++);
        ASSERT_NE(s, nullptr) << kind << " '" << c.input << "'";
        EXPECT_EQ(c.run(s), c.expect) << kind << " '" << c.input << "'";
        // Must come after run and before the close: it shows that the scanner stopped at the right
        // byte and put back what it did not use.
        EXPECT_EQ(fs_getc(s), c.next) << kind << " '" << c.input << "'";
        fs_close(s);
    }
}

TEST(FsScanf, CaseTableOnALooseFile)
{
    FsFolders f;
    run_all("loose", [&](const std::string& input, int i) {
        // Inputs may be empty or hold spaces and newlines, so the file is named after the row's
        // index and not its text.
        std::string name = "case" + std::to_string(i);
        FsFolders::put(f.data, name, input);
        return fs_open(("@" + name).c_str(), "rb");
    });
}

TEST(FsScanf, CaseTableOnAnArchiveMember)
{
    // Each member is followed by more bytes in the archive, which must stay out of reach.
    FsFolders f;
    Members members;
    // The whole archive has to exist before the first open, so the names are made here with the
    // same indexes that run_all counts later. That is why the opener ignores its input argument.
    for (size_t i = 0; i < cases().size(); i++) members.push_back({"case" + std::to_string(i), cases()[i].input});
    // Gives the last row some following bytes too. They start with numbers, so a scan that ran
    // past its member could pick up a value instead of stopping.
    members.push_back({"zzz", "999 9.9 more text"});
    FsFolders::put(f.data, "cases.dvz", make_dvz(members));
    run_all("member", [&](const std::string&, int i) { return fs_open(("@case" + std::to_string(i)).c_str(), "rb"); });
}

TEST(FsScanf, CaseTableOnAGzipStream)
{
    FsFolders f;
    run_all("gzip", [&](const std::string& input, int i) {
        std::string name = "case" + std::to_string(i);
        // Stored with ".gz" but opened without it, so fs_open has to find the compressed file and
        // unpack it while the scanner reads.
        FsFolders::put(f.data, name + ".gz", make_gzip(input));
        return fs_open(("@" + name).c_str(), "rb");
    });
}

TEST(FsScanf, MixesWithTheOtherReaders)
{
    FsFolders f;
    FsFolders::put(f.data, "mix.txt", "12\nrest of line\n# c1\n  # c2\n  77 tail");
    Stream* s = fs_open("@mix.txt", "rb");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(fs_read_int(s), 12);
    char line[64];
    EXPECT_STREQ(fs_gets(s, line, sizeof line), "\n");  // %d left the newline unread
    EXPECT_STREQ(fs_gets(s, line, sizeof line), "rest of line\n");
    fs_skip_comments(s);
    EXPECT_EQ(fs_read_int(s), 77);
    // Only the blank before "tail" is consumed. INT_MIN reports that no number was there, and the
    // 't' stays unread, so the fs_read below gets all four letters. The last fs_read_int gives the
    // same value at the end of the file, so INT_MIN alone does not tell the two apart.
    EXPECT_EQ(fs_read_int(s), INT_MIN);
    char rest[8];
    EXPECT_EQ(fs_read(s, rest, sizeof rest), 4u);
    EXPECT_EQ(std::string(rest, 4), "tail");
    EXPECT_EQ(fs_read_int(s), INT_MIN);
    fs_close(s);
}

}  // namespace

TEST(FsScanTokens, NamesAWriterCanWriteForTheReadersToken)
{
    // The width counts characters without the terminator: "abcd" just fits 4, while "abcde" would
    // be cut when read back. Empty text and text with white space are refused because a %s read
    // skips leading blanks and stops at the next one, so the name would not come back whole.
    struct Case {
        const char* text;
        int width;
        int token;
    } cases[] = {
        {"@rabbithill/tree1.png", 1023, 1},
        {"", 1023, 0},
        {"my tree.png", 1023, 0},
        {"tab\tname", 1023, 0},
        {"line\n", 1023, 0},
        {"abcd", 4, 1},
        {"abcde", 4, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fs_scan_is_token(c.text, c.width), c.token) << c.text;
    EXPECT_EQ(fs_scan_is_token(nullptr, 10), 0);
}
