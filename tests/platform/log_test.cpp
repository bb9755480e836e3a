/*
 * Checks the log, the clock, the sleep and the option reader by their visible results: files,
 * return values and times. The log's destination and the option text are settled once per process,
 * so the tests that use them run their calls in a child process and start from a fresh state. The
 * child reports through its return code, and the parent then reads the log file it left behind.
 * Stamps differ from run to run, so the full-text comparisons strip them first. The stamp format
 * and clock tests keep to the test process.
 */
#include "platform/log.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>
#include "child_process.h"
#include "temp_dir.h"

namespace {

// Hours may have any number of digits, the other fields have two. The closing space is part of the
// match, so removing a stamp leaves the bare message.
const std::regex kStamp(R"(\[\d+:\d\d:\d\d\.\d\d\] )");

// The log text with every entry's stamp taken out, and how many stamps there were.
std::string strip_stamps(const std::string& text, int* stamps)
{
    *stamps = 0;
    // The stamps are counted in their own pass because regex_replace does not tell how many
    // matches it removed.
    for (std::sregex_iterator it(text.begin(), text.end(), kStamp), end; it != end; ++it) (*stamps)++;
    return std::regex_replace(text, kStamp, "");
}

std::vector<std::string> files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no fixed order, so the names are sorted to compare with an equally
    // sorted list.
    std::sort(names.begin(), names.end());
    return names;
}

struct LogFile {
    const char* name;
    const char* text;  // without stamps
    int entries;       // stamped entries written in this run
};

struct LogCase {
    const char* what;
    const char* env;  // VELK_LOGFILE, or NULL for unset
    // NULL here means that the folder starts empty.
    const char* existing_name;
    const char* existing_text;
    std::vector<const char*> messages;  // NULL closes the log
    std::vector<LogFile> expect;        // the only files left in the folder
};

}  // namespace

TEST(Log, DestinationChosenByFirstCall)
{
    // In the first case the variable wins and the directive is swallowed: the old line has no
    // stamp, then the opening line, the version and "hello" make 3 entries. In the fourth, the
    // plain first message settles that there is no log, so the later directive creates no file. A
    // directive works with or without a newline at its end.
    const std::vector<LogCase> cases = {
        {"variable appends, directive ignored", ">>x.txt", "x.txt", "old line\n",
         {"VELK_LOGFILE=y.txt", "hello\n"},
         {{"x.txt", "old line\nLogfile \"x.txt\" opened\nVELK 0.31\nhello\n", 3}}},
        {"variable with > truncates", ">x.txt", "x.txt", "old line\n",
         {"first\n"},
         {{"x.txt", "Logfile \"x.txt\" opened\nVELK 0.31\nfirst\n", 3}}},
        {"plain variable truncates", "plain.txt", "plain.txt", "old line\n",
         {"a\n", "b\n"},
         {{"plain.txt", "Logfile \"plain.txt\" opened\nVELK 0.31\na\nb\n", 4}}},
        {"no variable, no directive: nothing ever", nullptr, nullptr, nullptr,
         {"hello\n", "VELK_LOGFILE=z.txt", "more\n"},
         {}},
        {"directive opens; later directives are messages", nullptr, nullptr, nullptr,
         {"VELK_LOGFILE=d.txt", "one\n", "VELK_LOGFILE=e.txt\n"},
         {{"d.txt", "Logfile \"d.txt\" opened\nVELK 0.31\none\nVELK_LOGFILE=e.txt\n", 4}}},
        {"directive with >> appends", nullptr, "d.txt", "old\n",
         {"VELK_LOGFILE=>>d.txt\n", "two\n"},
         {{"d.txt", "old\nLogfile \"d.txt\" opened\nVELK 0.31\ntwo\n", 3}}},
        {"unopenable file drops entries", "no/such/folder/x.txt", nullptr, nullptr,
         {"hello\n"},
         {}},
        {"nothing after close", nullptr, nullptr, nullptr,
         {"VELK_LOGFILE=c.txt", "kept\n", nullptr, "dropped\n"},
         {{"c.txt", "Logfile \"c.txt\" opened\nVELK 0.31\nkept\n", 3}}},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.existing_name) write_whole_file(dir.file(c.existing_name), c.existing_text);
        int code = run_in_child([&] {
            // The cases use relative names, so the child must be inside the temporary folder
            // before its first log call. Code 2 keeps a failure here apart from a logging failure.
            if (chdir(dir.path.c_str()) != 0) return 2;
            // The variable is set or cleared explicitly, so a value inherited from the surrounding
            // environment can't change the case.
            if (c.env)
                setenv("VELK_LOGFILE", c.env, 1);
            else
                unsetenv("VELK_LOGFILE");
            for (const char* m : c.messages) {
                // The message goes through "%s" so that its text is not read as a format.
                if (m)
                    velk_log("%s", m);
                else
                    velk_log_close();
            }
            return 0;
        });
        ASSERT_EQ(code, 0);
        std::vector<std::string> expected_names;
        for (const LogFile& f : c.expect) {
            expected_names.push_back(f.name);
            int stamps = 0;
            EXPECT_EQ(strip_stamps(read_whole_file(dir.file(f.name)), &stamps), f.text);
            EXPECT_EQ(stamps, f.entries);
        }
        std::sort(expected_names.begin(), expected_names.end());
        // The whole listing is compared, so a stray file fails too, such as e.txt from a directive
        // that should have been logged as a message.
        EXPECT_EQ(files_in(dir.path), expected_names);
    }
}

TEST(Log, NullFormatCloses)
{
    TempDir dir;
    std::string name = dir.file("n.txt");
    ASSERT_EQ(run_in_child([&] {
                  setenv("VELK_LOGFILE", name.c_str(), 1);
                  velk_log("kept\n");
                  const char* none = nullptr;
                  // A null format ends the log just as velk_log_close does, and the next message
                  // must not open it again.
                  velk_log(none);
                  velk_log("dropped\n");
                  return 0;
              }),
              0);
    std::string text = read_whole_file(name);
    EXPECT_NE(text.find("kept\n"), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(Log, StampFormat)
{
    struct Case {
        long seconds, microseconds;
        const char* stamp;
    };
    // 3725 s is 1 h, 2 min and 5 s, and 500000 us is 50 hundredths. Hundredths are cut, not
    // rounded: 999000 us gives 99 and 9000 us gives 00. Hours do not roll over into days, so
    // 360000 s shows 100.
    const Case cases[] = {
        {3725, 500000, "[1:02:05.50] "},
        {0, 0, "[0:00:00.00] "},
        {59, 999000, "[0:00:59.99] "},
        {3599, 9000, "[0:59:59.00] "},
        {360000, 10000, "[100:00:00.01] "},
    };
    for (const Case& c : cases) {
        char out[64];
        int n = velk_log_stamp(out, sizeof out, c.seconds, c.microseconds);
        EXPECT_STREQ(out, c.stamp);
        // The return value is the length without the terminating zero.
        EXPECT_EQ(n, static_cast<int>(strlen(c.stamp)));
    }
}

// Several threads log at once: every entry stays whole on its own line.
TEST(Log, ThreadsKeepEntriesWhole)
{
    TempDir dir;
    std::string name = dir.file("t.txt");
    constexpr int kThreads = 8, kEntries = 300;
    ASSERT_EQ(run_in_child([&] {
                  setenv("VELK_LOGFILE", name.c_str(), 1);
                  // This first call opens the file while there is only one thread, so the threads
                  // below compete only in writing entries.
                  velk_log("start\n");
                  std::vector<std::thread> threads;
                  // Each thread captures t by value; a reference would see the loop change it.
                  for (int t = 0; t < kThreads; t++)
                      threads.emplace_back([t] {
                          for (int i = 0; i < kEntries; i++) velk_log("thread %d entry %d of the run\n", t, i);
                      });
                  // The threads must finish before the child returns, or their last entries could
                  // be missing.
                  for (auto& th : threads) th.join();
                  return 0;
              }),
              0);
    std::istringstream in(read_whole_file(name));
    // The thread number is matched as a single digit, so kThreads can't go above 10 without
    // changing this pattern.
    const std::regex entry(R"(\[\d+:\d\d:\d\d\.\d\d\] thread (\d) entry (\d+) of the run)");
    std::string line;
    int entries = 0;
    std::vector<int> next(kThreads, 0);
    while (std::getline(in, line)) {
        std::smatch m;
        if (line.find("thread") == std::string::npos) continue;
        // The whole line has to match, so an entry cut in two or joined with another fails here.
        ASSERT_TRUE(std::regex_match(line, m, entry)) << line;
        int t = std::stoi(m[1]);
        // Threads may interleave freely, but within one thread the entries must come in the order
        // they were logged, so each thread has its own counter.
        EXPECT_EQ(std::stoi(m[2]), next[t]++);
        entries++;
    }
    // 8 threads with 300 entries make 2400; a smaller count means that whole entries were lost.
    EXPECT_EQ(entries, kThreads * kEntries);
}

TEST(Log, ErrorKeepsLastText)
{
    TempDir dir;
    std::string name = dir.file("e.txt");
    ASSERT_EQ(run_in_child([&] {
                  setenv("VELK_LOGFILE", name.c_str(), 1);
                  // "Unknown" is the answer before any error has been reported, which holds only
                  // in a process where velk_error has not run.
                  if (strcmp(velk_last_error(), "Unknown") != 0) return 3;
                  std::string text = "device lost";
                  velk_error(text.c_str());
                  // Both texts have 11 characters, so the new one lands in the same buffer. Had
                  // velk_error kept the pointer instead of a copy, the comparison below would see
                  // "overwritten".
                  text = "overwritten";
                  return strcmp(velk_last_error(), "device lost") == 0 ? 0 : 4;
              }),
              0);
    int stamps = 0;
    // velk_error also logs the text, adding the "Error: " prefix and the newline itself.
    EXPECT_EQ(strip_stamps(read_whole_file(name), &stamps),
              "Logfile \"" + name + "\" opened\nVELK 0.31\nError: device lost\n");
}

TEST(Clock, MillisecondsOfMonotonicClock)
{
    long s0, us0;
    EXPECT_EQ(velk_time(&s0, &us0), 1);
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The two clocks are read one after the other, so the second may tick over in between; a
    // difference of 1 is allowed.
    EXPECT_LE(std::labs(ts.tv_sec - s0), 1);
    long last = s0 * 1000 + us0 / 1000;
    for (int i = 0; i < 1000; i++) {
        long s, us;
        velk_time(&s, &us);
        // The clock reports whole milliseconds in the microsecond field, so the value is a
        // multiple of 1000.
        EXPECT_EQ(us % 1000, 0);
        EXPECT_GE(us, 0);
        EXPECT_LT(us, 1000000);
        long ms = s * 1000 + us / 1000;
        // Many calls fall within the same millisecond, so equal times are fine; only a step back
        // is wrong.
        EXPECT_GE(ms, last);
        last = ms;
    }
}

TEST(Clock, SleepReachesDeadlineAndReportsOvershoot)
{
    struct Case {
        long seconds, microseconds;
    };
    // The microseconds may exceed a full second: 1500000 must sleep for 1.5 s.
    const Case cases[] = {{0, 0}, {0, 500}, {0, 1000}, {0, 20000}, {0, 1500000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.microseconds);
        // The overshoot fields start at -1, so a sleep that leaves them unwritten fails the checks
        // for 0 or more.
        long s0, us0, s1, us1, os = -1, ous = -1;
        velk_time(&s0, &us0);
        velk_sleep(c.seconds, c.microseconds, &os, &ous);
        velk_time(&s1, &us1);
        long long start = s0 * 1000000LL + us0, end = s1 * 1000000LL + us1;
        long long deadline = start + c.seconds * 1000000LL + c.microseconds;
        // velk_time gives whole milliseconds, so after a 500 us sleep the deadline lies between
        // two readings and end must be at least the next one, start + 1000.
        EXPECT_GE(end, deadline);
        EXPECT_GE(os, 0);
        EXPECT_GE(ous, 0);
        EXPECT_LT(ous, 1000000);
        // The overshoot is the clock at the loop's end minus the deadline, on the same clock.
        EXPECT_LE(deadline + os * 1000000LL + ous, end);
        EXPECT_GE(deadline + os * 1000000LL + ous, start);
    }
}

namespace {

// One lookup: the option text, the name, which reader to use, the default, and whether a warning
// must reach the log.
struct OptionCase {
    const char* options;
    const char* name;
    bool boolean;
    int default_value;
    int expected;
    bool warns;
};

// Only yes, on, no and off count as switches; other text, even "yes " with a space, warns and
// gives the default. A number is read up to the first other character, so "8x" is 8, while "x8"
// warns. Too large a number stops at INT_MAX. The first of two equal names wins. A name must fill
// the space between the bracket and the colon, and a missing one gives the default silently.
const OptionCase kOptionCases[] = {
    {"[threaded:yes][sound-rate:44100]", "threaded", true, 0, 1, false},
    {"[threaded:yes][sound-rate:44100]", "sound-rate", false, 22050, 44100, false},
    {"[threaded:true]", "threaded", true, 0, 0, true},
    {"[threaded:on]", "threaded", true, 0, 1, false},
    {"[dinput:off]", "dinput", true, 1, 0, false},
    {"[dinput:no]", "dinput", true, 1, 0, false},
    {"[dinput:yes ]", "dinput", true, 0, 0, true},
    {"[dinput:]", "dinput", true, 1, 1, true},
    {"[sound-channels:8x]", "sound-channels", false, 16, 8, false},
    {"[sound-channels:x8]", "sound-channels", false, 16, 16, true},
    {"[sound-channels:-3]", "sound-channels", false, 16, -3, false},
    {"[sound-rate:99999999999]", "sound-rate", false, 22050, INT_MAX, false},
    {"", "sound-rate", false, 22050, 22050, false},
    {"junk [sound-rate:11025] more [sound-rate:8000]", "sound-rate", false, 22050, 11025, false},
    {"[xsound-rate:5][sound-rate 5]", "sound-rate", false, 22050, 22050, false},
    {"[threaded-x:yes]", "threaded", true, 0, 0, false},
    {"[waveout:no][dsnd:yes]", "dsnd", true, 0, 1, false},
};

}  // namespace

TEST(Options, Table)
{
    TempDir dir;
    std::string name = dir.file("o.txt");
    ASSERT_EQ(run_in_child([&] {
                  setenv("VELK_LOGFILE", name.c_str(), 1);
                  int failures = 0;
                  for (const OptionCase& c : kOptionCases) {
                      // This marks where the case starts in the log, so the parent can tie a
                      // warning to it. Each pair of text and name must be unique, since the parent
                      // finds the first match.
                      velk_log("case %s %s\n", c.options, c.name);
                      int got = c.boolean ? velk_option_bool_in(c.options, c.name, c.default_value)
                                          : velk_option_int_in(c.options, c.name, c.default_value);
                      if (got != c.expected) {
                          fprintf(stderr, "%s %s: got %d\n", c.options, c.name, got);
                          // Failures are counted instead of ending the child, so one run prints
                          // every wrong case.
                          failures++;
                      }
                  }
                  return failures;
              }),
              0);
    // Each case's log lines run from its "case" line to the next.
    std::string text = read_whole_file(name);
    for (const OptionCase& c : kOptionCases) {
        std::string head = std::string("case ") + c.options + " " + c.name + "\n";
        size_t at = text.find(head);
        ASSERT_NE(at, std::string::npos) << head;
        // A stamp ends in "] ", so this finds the next marker only at the start of an entry. After
        // the last case it finds nothing, and the oversized length makes substr take the rest of
        // the text.
        size_t next = text.find("] case ", at + head.size());
        std::string lines = text.substr(at + head.size(), next - (at + head.size()));
        bool warned = lines.find(std::string("unrecognized setting for ") + c.name + "\n") != std::string::npos;
        EXPECT_EQ(warned, c.warns) << c.options;
    }
}

TEST(Options, EnvironmentReadOnce)
{
    ASSERT_EQ(run_in_child([] {
                  unsetenv("VELK_LOGFILE");
                  setenv("VELK_OPTIONS", "[threaded:yes][sound-rate:44100]", 1);
                  if (velk_option_bool("threaded", 0) != 1) return 3;
                  if (velk_option_int("sound-rate", 22050) != 44100) return 4;
                  setenv("VELK_OPTIONS", "[sound-rate:8000]", 1);
                  // The options were read on the first lookup, so changing the variable afterwards
                  // has no effect: the rate stays 44100, and threaded stays on although the new
                  // text lacks it.
                  if (velk_option_int("sound-rate", 22050) != 44100) return 5;
                  if (velk_option_bool("threaded", 0) != 1) return 6;
                  return 0;
              }),
              0);
    // A second child is needed because the first has already read its options. Here the variable
    // is missing at the first lookup, and that too is remembered: setting it later still gives the
    // default.
    ASSERT_EQ(run_in_child([] {
                  unsetenv("VELK_LOGFILE");
                  unsetenv("VELK_OPTIONS");
                  if (velk_option_int("sound-rate", 22050) != 22050) return 3;
                  setenv("VELK_OPTIONS", "[sound-rate:8000]", 1);
                  return velk_option_int("sound-rate", 22050) == 22050 ? 0 : 4;
              }),
              0);
}
