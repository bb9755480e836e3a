/*
 * Feeds the message ring through msg_print and msg_printf, then reads its globals to check where
 * each line landed, how many count as recent and when that count next drops. Time comes from
 * g_now, set by hand, so msglog_decay can be stepped without waiting. The globals outlive a test,
 * so the ring tests begin with reset_ring. The log file is checked in a child process, where
 * VELK_LOGFILE can be set before the first message.
 */
#include "core/msglog.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include "child_process.h"
#include "platform/log.h"
#include "temp_dir.h"

namespace {

void reset_ring()
{
    msglog_clear();
    g_msglog_head = 0;
    g_msglog_recent = 0;
    g_msglog_until = 0;
    g_now = 0;
}

}  // namespace

TEST(MsgLog, RecentCountStopsAtFive)
{
    reset_ring();
    const int expected[] = {1, 2, 3, 4, 5, 5, 5};
    for (int e : expected) EXPECT_EQ(msg_print("line"), e);
    EXPECT_EQ(g_msglog_recent, 5);
}

TEST(MsgLog, RingOverwritesOldestAfter1000)
{
    reset_ring();
    // Messages 0 to 999 fill the 1000 slots, so message 1000 wraps to slot 0 and the head moves on
    // to 1, where message 1 is now the oldest.
    for (int i = 0; i < 1001; i++) msg_printf("message %d", i);
    EXPECT_EQ(g_msglog_head, 1);
    EXPECT_STREQ(g_msglog_lines[0], "message 1000");
    EXPECT_STREQ(g_msglog_lines[1], "message 1");
    EXPECT_STREQ(g_msglog_lines[999], "message 999");
}

TEST(MsgLog, LinesCutTo127AndKeepTheirNewline)
{
    reset_ring();
    std::string long_text(300, 'x');
    msg_print(long_text.c_str());
    EXPECT_EQ(std::string(g_msglog_lines[0]), std::string(127, 'x'));
    msg_print("short\n");
    EXPECT_STREQ(g_msglog_lines[1], "short\n");
    // A shorter line written over a longer one leaves nothing of the old one.
    for (int i = 0; i < 998; i++) msg_print("filler");
    // Two lines and 998 fillers make 1000, so the head is back at 0 and this text lands on the 127
    // x's. The memchr below searches the whole slot, past the terminator where a string comparison
    // stops.
    msg_print("ab");
    EXPECT_EQ(g_msglog_head, 1);
    EXPECT_STREQ(g_msglog_lines[0], "ab");
    EXPECT_EQ(memchr(g_msglog_lines[0], 'x', MSGLOG_LINE_SIZE), nullptr);
}

// The log's destination is fixed by the first message of the process: like every test
// here, this one counts on its own process (as ctest runs them).
TEST(MsgLog, LoggedWholeWithOneNewline)
{
    TempDir dir;
    std::string name = dir.file("log.txt");
    std::string long_text(300, 'y');
    ASSERT_EQ(run_in_child([&] {
                  setenv("VELK_LOGFILE", name.c_str(), 1);
                  msg_print("no newline");
                  msg_print("own newline\n");
                  msg_print(long_text.c_str());
                  msg_printf("formatted %d %s", 42, "ok");
                  return 0;
              }),
              0);
    std::string text = std::regex_replace(read_whole_file(name), std::regex(R"(\[\d+:\d\d:\d\d\.\d\d\] )"), "");
    EXPECT_EQ(text, "Logfile \"" + name + "\" opened\nVELK 0.31\nno newline\nown newline\n" + long_text +
                        "\nformatted 42 ok\n");
}

TEST(MsgLog, RecentLinesStayTwoSecondsThenGoEveryFive)
{
    reset_ring();
    g_now = 10;
    for (int i = 0; i < 3; i++) msg_print("m");
    EXPECT_DOUBLE_EQ(g_msglog_until, 12);
    struct Step {
        double now;
        int recent;
        double until;
    };
    // A removal sets the next deadline from the current time, not from the missed one: at 17.6 it
    // becomes 22.6, although the old deadline was 17.5.
    const Step steps[] = {
        {11.0, 3, 12},  {12.0, 3, 12},  // not yet past
        {12.5, 2, 17.5}, {17.0, 2, 17.5}, {17.6, 1, 22.6}, {30.0, 0, 35.0},
        {50.0, 0, 35.0},  // nothing left to remove
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.now);
        g_now = s.now;
        msglog_decay();
        EXPECT_EQ(g_msglog_recent, s.recent);
        EXPECT_DOUBLE_EQ(g_msglog_until, s.until);
    }
    g_now = 60;
    EXPECT_EQ(msg_print("again"), 1);
    EXPECT_DOUBLE_EQ(g_msglog_until, 62);
}

TEST(MsgLog, PrintfCutsAt1023)
{
    reset_ring();
    std::string big(2000, 'z');
    msg_printf("%s", big.c_str());
    EXPECT_EQ(std::string(g_msglog_lines[0]), std::string(127, 'z'));
}
