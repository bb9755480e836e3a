// Demo files: the header reader on hand-made headers (every field, the defaults, the
// refusals), the writer and the recorded-rider rule offline and online, the network
// recording, playback of version 4 and 5 blocks into the replayed slots, seeking back and
// forth (block seeks, gates rewound, --accurate-skip), a sparse demo read past 2 GiB,
// the "namedemo" rename, and set-up from a demo's header.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/msglog.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/results.h"
#include "race/snapshot.h"
#include "demo_fixture.h"
#include "race_fixture.h"
#include "temp_dir.h"
#include "terrain/gates.h"

namespace {

using namespace demo_fixture;

// ---------------------------------------------------------------- the header reader

struct Rider {
    // In the five text fields NULL is an expectation in itself: the reader must leave that pointer
    // NULL, as it does for a field that is empty or absent. An empty string is therefore different
    // from NULL.
    const char* model = nullptr;
    const char* gear = nullptr;
    const char* bike = nullptr;
    const char* wheel = nullptr;
    const char* helmet = nullptr;
    const char* number = nullptr;  // NULL: not checked
};

// A row with ok false needs no more than its text, because the loop checks refusals against fixed
// values and ignores the remaining members.
struct HeaderCase {
    const char* what;
    std::string text;
    bool ok;
    int riders = 0;
    int version = 0;
    int time_limit = 0;
    int laps = 0;  // 7: the set-up's, untouched
    int drop = 0;
    const char* track = nullptr;
    // Only as many riders are compared as are listed here, so the 160-rider row can check the
    // first one alone.
    std::vector<Rider> expect = {};  // the first riders' descriptions
};

// Builds a header with n riders numbered from 0. It serves both sides of the slot limit: 160
// riders must be accepted and 161 refused.
std::string many_riders(int n)
{
    std::string h = "DV05 " + std::to_string(n) + " 0 2 100\nrabbithill\n";
    for (int i = 0; i < n; i++) h += "kx125||||\n" + std::to_string(i) + "\n";
    return h;
}

class DemoHeader : public ::testing::Test {
protected:
    // Must stay declared before path, whose initializer calls it; members are initialized in
    // declaration order.
    TempDir tmp;
    std::string path = tmp.file("case.dvdemo");

    void SetUp() override
    {
        fs_reset();
        g_time_trial = 0;
        g_socket = -1;
    }
    void TearDown() override
    {
        demo_close_read();
        // The pointer refers to the characters of path, which dies with the fixture, so it is
        // cleared before the next test can read it.
        g_play_path = nullptr;
        fs_reset();
    }
};

TEST_F(DemoHeader, ReadsEveryFieldAndRefusesWhatItCannotTrust)
{
    // Stands in for a first block. Its size is that of one version 5 record, and its letter lets
    // the test recognise where the reader stopped.
    const std::string block(39, 'x');
    const std::string nul_track("DV05 0 0 1 100\nrabbit\0hill\n", 27);
    // Rows with fewer clock values show the defaults: a missing drop tick becomes 14 * 128 = 1792,
    // and missing laps leave the 7 set before the read. Out-of-range values are clamped rather
    // than refused: -5 becomes 0, 5000 becomes 1000 and 2000000000 becomes 1 << 30. A rider count
    // out of range refuses the whole file.
    const HeaderCase cases[] = {
        {"every field", "DV05 2 6400 3 1700\nrabbithill\ncrf450(2011)|@g.png|@b.png|@w.png|@h.png\n12\nyz125||||\n7\n", true, 2, 5, 6400, 3, 1700,
         "rabbithill", {{"crf450(2011)", "@g.png", "@b.png", "@w.png", "@h.png", "12"}, {"yz125", nullptr, nullptr, nullptr, nullptr, "7"}}},
        // 14 s after the start.
        {"no drop tick", "DV05 2 0 3\nrabbithill\nkx125\n1\nrm125\n2\n", true, 2, 5, 0, 3, 1792, "rabbithill", {{"kx125"}, {"rm125"}}},
        {"no laps either", "DV05 1 0\nrabbithill\nkx125\n1\n", true, 1, 5, 0, 7, 1792, "rabbithill", {{"kx125"}}},
        {"version 4", "DV04 1 0 2 1500\nrabbithill\nkx125|@g.png\n5\n", true, 1, 4, 0, 2, 1500, "rabbithill", {{"kx125", "@g.png", nullptr, nullptr, nullptr, "5"}}},
        {"version without its leading zero", "DV5 1 0 2 1500\nrabbithill\nkx125\n5\n", true, 1, 5, 0, 2, 1500, "rabbithill", {{"kx125"}}},
        {"a four-digit number", "DV05 1 0 1 100\nrabbithill\nkx125\n1234\n", true, 1, 5, 0, 1, 100, "rabbithill", {{"kx125", nullptr, nullptr, nullptr, nullptr, "123"}}},
        {"only a model", "DV05 1 0 1 100\nrabbithill\ncr125\n9\n", true, 1, 5, 0, 1, 100, "rabbithill", {{"cr125", nullptr, nullptr, nullptr, nullptr, "9"}}},
        {"an empty number", "DV05 1 0 1 100\nrabbithill\ncr125\n\n", true, 1, 5, 0, 1, 100, "rabbithill", {{"cr125", nullptr, nullptr, nullptr, nullptr, ""}}},
        {"no riders", "DV05 0 0 1 100\nrabbithill\n", true, 0, 5, 0, 1, 100, "rabbithill", {}},
        {"every slot", many_riders(160), true, 160, 5, 0, 2, 100, "rabbithill", {{"kx125", nullptr, nullptr, nullptr, nullptr, "0"}}},
        {"clock values beyond a race's", "DV05 0 -5 5000 2000000000\nrabbithill\n", true, 0, 5, 0, 1000, 1 << 30, "rabbithill", {}},
        {"a NUL byte in the track line", nul_track, true, 0, 5, 0, 1, 100, "rabbit", {}},
        // Names that would leave their folder: the skin or model is dropped, the demo plays.
        {"separators in names", "DV05 1 0 1 100\nrabbithill\n../kx125|@a/b.png|..|c\\d.png|@h.png\n3\n", true, 1, 5, 0, 1, 100, "rabbithill",
         {{nullptr, nullptr, nullptr, nullptr, "@h.png", "3"}}},
        {"161 riders", many_riders(161), false},
        {"a negative count", "DV05 -1 0 1 100\nrabbithill\n", false},
        {"version 6", "DV06 0 0 1 100\nrabbithill\n", false},
        {"version 3", "DV03 0 0 1 100\nrabbithill\n", false},
        {"not a demo", "XV05 0 0 1 100\nrabbithill\n", false},
        {"two values", "DV05 0\nrabbithill\n", false},
        {"an empty file", "", false},
        {"a track up a folder", "DV05 0 0 1 100\n..\n", false},
        {"a track path", "DV05 0 0 1 100\nrabbithill/../x\n", false},
        {"a back-slashed track", "DV05 0 0 1 100\na\\b\n", false},
        {"an empty track", "DV05 0 0 1 100\n\n", false},
        {"a track line too long", "DV05 0 0 1 100\n" + std::string(1500, 't') + "\n", false},
        {"no final line break after the track", "DV05 0 0 1 100\nrabbithill", false},
        {"no final line break after the rider", "DV05 1 0 1 100\nrabbithill\nkx125", false},
        {"no final line break after the number", "DV05 1 0 1 100\nrabbithill\nkx125\n12", false},
        {"a rider missing", "DV05 2 0 1 100\nrabbithill\nkx125\n12\n", false},
    };
    for (const HeaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        // What a previous demo left must not survive a failure.
        g_demo_track = "old";
        g_demo_bike[0] = g_demo_helmet[0] = "old";
        // These three numbers are markers that a refused header must leave alone, so a reader that
        // stores values before it has accepted the whole header fails here. The 7 is also what an
        // accepted header without laps must show.
        g_laps = 7;
        g_drop_tick = 99;
        g_race_ticks = 55;
        // The block follows directly on the text. In the rows without a final line break its
        // letters therefore run on in the last line, which then reaches the end of the file
        // unfinished.
        write_whole_file(path, c.text + block);
        g_play_path = path.c_str();
        msglog_clear();
        int ok = demo_open_read();
        ASSERT_EQ(ok, c.ok ? 1 : 0);
        // A refusal has two halves: everything that describes a demo is emptied, including the
        // "old" pointers set above, while the race's own clock and laps keep their values.
        if (!c.ok) {
            EXPECT_EQ(g_demo_in, nullptr);
            EXPECT_EQ(g_demo_replay_count, 0);
            EXPECT_EQ(g_demo_track, nullptr);
            EXPECT_EQ(g_demo_bike[0], nullptr);
            EXPECT_EQ(g_demo_helmet[0], nullptr);
            EXPECT_EQ(g_laps, 7);
            EXPECT_EQ(g_drop_tick, 99);
            EXPECT_EQ(g_race_ticks, 55);
            if (!c.text.empty()) {
                EXPECT_TRUE(msg_seen("not played"));
            }
            continue;
        }
        ASSERT_NE(g_demo_in, nullptr);
        EXPECT_EQ(g_demo_replay_count, c.riders);
        EXPECT_EQ(g_demo_version, c.version);
        EXPECT_EQ(g_race_ticks, c.time_limit);
        EXPECT_EQ(g_laps, c.laps);
        EXPECT_EQ(g_drop_tick, c.drop);
        EXPECT_STREQ(g_demo_track, c.track);
        // Block 0 starts where the header's bytes end, whatever they hold.
        EXPECT_EQ(g_demo_data_start, static_cast<int64_t>(c.text.size()));
        // Reading one byte through the open file shows that the stream itself stands at block 0,
        // not just that the recorded offset is right. A reader that buffered past the header would
        // return something else or nothing.
        char first[8] = {};
        EXPECT_EQ(fs_read(g_demo_in, first, 1), 1u);
        EXPECT_EQ(first[0], 'x');
        for (size_t i = 0; i < c.expect.size(); i++) {
            const Rider& r = c.expect[i];
            // Compares by content when a string is wanted and demands NULL when none is, so a
            // leftover or an empty string does not pass for a missing field.
            auto same = [](const char* got, const char* want) { return want ? got && std::strcmp(got, want) == 0 : got == nullptr; };
            EXPECT_TRUE(same(g_demo_bike[i], r.model)) << i << " model " << (g_demo_bike[i] ? g_demo_bike[i] : "NULL");
            EXPECT_TRUE(same(g_demo_riding_gear[i], r.gear)) << i;
            EXPECT_TRUE(same(g_demo_bike_graphics[i], r.bike)) << i;
            EXPECT_TRUE(same(g_demo_wheel_graphics[i], r.wheel)) << i;
            EXPECT_TRUE(same(g_demo_helmet[i], r.helmet)) << i;
            if (r.number) {
                EXPECT_STREQ(g_demo_number[i], r.number) << i;
            }
        }
        // Each accepted case leaves its file open; closing it here lets the next round rewrite the
        // same path and open it afresh.
        demo_close_read();
    }
}

// Nothing writes the path in this test, and the fixture's folder is new for each test. A file that
// does not exist is thus told apart from one that is refused, which has to be reported.
TEST_F(DemoHeader, AMissingFileIsNoDemoAndNoMessage)
{
    msglog_clear();
    g_play_path = path.c_str();
    EXPECT_EQ(demo_open_read(), 0);
    EXPECT_EQ(g_demo_in, nullptr);
    EXPECT_EQ(g_demo_replay_count, 0);
    EXPECT_FALSE(msg_seen("demo"));
}

// ---------------------------------------------------------------- races with demos

class Demo : public ::testing::Test {
protected:
    // Declared before demo_path, which is built from its temporary folder.
    RaceWorld world;
    int lineup[RACE_SLOTS] = {};
    std::string demo_path = world.tmp.file("synth.dvdemo");

    void SetUp() override
    {
        // Skipping here keeps the test body from running, but TearDown still runs, so it has to
        // cope with a world that never came up.
        if (!world.ok()) GTEST_SKIP() << "no GL context";
        g_socket = -1;
        g_accurate_skip = 0;
    }
    // The race, network and demo state is global and outlives the fixture. Whatever a test in this
    // group switches to online, spectating or accurate skipping is put back here, or the next test
    // would start in that state.
    void TearDown() override
    {
        demo_close_read();
        demo_close();
        g_play_path = nullptr;
        g_socket = -1;
        g_net_slot = CLIENT_NO_SLOT;
        g_net_start_slot = CLIENT_NO_SLOT;
        g_accurate_skip = 0;
        for (int& t : g_remote_tick) t = 0;
        snapshot_clear();
    }
    std::string default_demo() const { return world.home + "demos/default.dvdemo"; }
    // A playback of the file: every slot a demo rider's.
    void play(const std::string& file, int laps = 10)
    {
        // The number of demo slots does not have to match the file: slots beyond the header's
        // riders stay empty. A fatal assertion below ends only this helper, and the calling test
        // carries on.
        for (int& code : lineup) code = LINEUP_DEMO;
        g_play_path = file.c_str();
        ASSERT_TRUE(race_start(lineup, 1, 0, 0, laps, 0));
        g_play_path = nullptr;
        // Checked separately because a started race alone does not show that the demo was
        // accepted.
        ASSERT_NE(g_demo_in, nullptr);
    }
    // Ticks of the playback: the race tick's clock, one block into the replayed riders.
    static void clock_ticks(int n)
    {
        // The set-up has already applied block 0, so after n calls from the start both g_tick and
        // the block shown are n. Only the clock and the demo reader advance here; the rest of
        // race_tick is left out, which lets a test set gate times by hand without the race
        // changing them.
        for (int i = 0; i < n; i++) {
            g_tick++;
            race_demo_play_tick();
        }
    }
};

TEST_F(Demo, TheHeaderNamesTheRecordedRidersAndEachTickAddsTheirBlock)
{
    // Slot 0 the player, 1 and 2 robots, 3 a rider driven by records: not recorded.
    for (int& code : lineup) code = 0;
    lineup[0] = LINEUP_LOCAL;
    lineup[1] = lineup[2] = LINEUP_ROBOT;
    lineup[3] = LINEUP_NETWORK;
    ASSERT_TRUE(race_start(lineup, 0, 1, 0, 3, 0));
    ASSERT_NE(g_demo_out, nullptr);
    ASSERT_EQ(g_rider_kind[3], RIDER_RECORDED);
    ASSERT_NE(g_bikes[3], nullptr);
    // The count is 3 although four bikes ride, since slot 3 is left out. The 0 is the time limit
    // and the next 3 the laps given to race_start; the drop tick is read back because the set-up
    // chooses it.
    std::string expected = "DV05 3 0 3 " + std::to_string(g_drop_tick) + "\nrabbithill\n";
    // A bike without a skin has a NULL name, which the header writes as an empty field between its
    // separators.
    auto field = [](const char* s) { return std::string(s ? s : ""); };
    for (int s = 0; s < 3; s++) {
        const Bike* b = g_bikes[s];
        expected += field(bike_get_model_name(b)) + "|" + field(bike_get_gear_skin_name(b)) + "|" + field(bike_get_bike_skin_name(b)) + "|" +
                    field(bike_get_wheel_skin_name(b)) + "|" + field(bike_get_helmet_skin_name(b)) + "\n" + bike_get_number(b) + "\n";
    }
    // The set-up wrote the first block: each recorded rider as it stands, in slot order.
    std::string first;
    for (int s = 0; s < 3; s++) {
        uint8_t r[BIKESTATE_SIZE];
        bikestate_encode(g_bikes[s], r);
        first.append(reinterpret_cast<const char*>(r), sizeof r);
    }
    std::string file = read_whole_file(default_demo());
    // One block of three 39-byte records, 117 bytes, must already be there before the first tick.
    ASSERT_EQ(file.size(), expected.size() + 3 * 39);
    EXPECT_EQ(file.substr(0, expected.size()), expected);
    EXPECT_EQ(file.substr(expected.size()), first);
    // Five ticks on top of the set-up's block make six blocks, so 6 * 3 * 39 = 702 bytes follow
    // the header.
    for (int t = 0; t < 5; t++) race_tick();
    // Flushed every tick: the file is whole without closing it.
    EXPECT_EQ(read_whole_file(default_demo()).size(), expected.size() + 6 * 3 * 39);

    // Read back, it gives the same riders.
    demo_close();
    g_play_path = nullptr;
    std::string saved = world.tmp.file("copy.dvdemo");
    std::filesystem::copy_file(default_demo(), saved);
    g_play_path = saved.c_str();
    ASSERT_EQ(demo_open_read(), 1);
    EXPECT_EQ(g_demo_replay_count, 3);
    EXPECT_EQ(g_demo_data_start, static_cast<int64_t>(expected.size()));
    EXPECT_STREQ(g_demo_track, "rabbithill");
    // The bikes of the recorded race still stand, so the tables filled by the reader can be
    // compared with them directly.
    for (int s = 0; s < 3; s++) {
        EXPECT_STREQ(g_demo_bike[s], bike_get_model_name(g_bikes[s]));
        EXPECT_STREQ(g_demo_number[s], bike_get_number(g_bikes[s]));
        // Closes the round trip for a missing skin: NULL is written as an empty field and has to
        // come back as NULL.
        const char* gear = bike_get_gear_skin_name(g_bikes[s]);
        if (gear) EXPECT_STREQ(g_demo_riding_gear[s], gear);
        else EXPECT_EQ(g_demo_riding_gear[s], nullptr);
    }
}

// One line-up is judged under three network states. Only the socket and the start slot change
// between the cases, so the differences come from demo_slot_recorded itself and not from the
// riders.
TEST_F(Demo, WhoIsRecordedOfflineRacingAndSpectating)
{
    for (int& code : lineup) code = 0;
    lineup[0] = LINEUP_LOCAL;
    lineup[1] = LINEUP_ROBOT;
    lineup[3] = LINEUP_NETWORK;
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
    // The empty slot must be unrecorded in every case, which the third column of the table relies
    // on.
    ASSERT_EQ(g_bikes[2], nullptr);
    struct Case {
        const char* what;
        int socket, start_slot;
        bool recorded[4];
    } cases[] = {
        {"offline: the player and the robots", -1, CLIENT_NO_SLOT, {true, true, false, false}},
        {"online racing: everyone", 9999, 0, {true, true, false, true}},
        {"spectating: not the own parked bike", 9999, CLIENT_NO_SLOT, {false, true, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_socket = c.socket;
        g_net_start_slot = c.start_slot;
        for (int s = 0; s < 4; s++) EXPECT_EQ(demo_slot_recorded(s), c.recorded[s] ? 1 : 0) << s;
        EXPECT_EQ(demo_slot_recorded(4), 0);
    }
}

// Drives the network writer by hand: the race starts offline, is then made to look online, and
// only after that is the recording opened, so that the header takes its skins from the network
// tables.
TEST_F(Demo, TheNetworkRecordingRuns127TicksBehindAndBlanksStaleRiders)
{
    RaceWorld::robots(lineup, 4);
    ASSERT_TRUE(race_start(lineup, 0, 0, 0, 3, 0));
    for (int s = 0; s < 4; s++) g_rider_kind[s] = s == 0 ? RIDER_LOCAL : RIDER_RECORDED;
    g_socket = 9999;  // online; nothing here sends
    g_net_slot = 0;
    g_net_start_slot = 0;
    // Set for the header alone and cleared right after it is written, because TearDown does not
    // reset this table.
    g_net_riding_gear[2] = "@rider_body-alt1.png";
    g_net_helmet[2] = nullptr;
    demo_open_write();
    g_net_riding_gear[2] = nullptr;
    ASSERT_NE(g_demo_out, nullptr);
    std::string head = read_whole_file(default_demo());
    // Skins online come from the server's tables, the model and number from the bike.
    std::string line2 = std::string(bike_get_model_name(g_bikes[2])) + "|@rider_body-alt1.png|||\n" + bike_get_number(g_bikes[2]) + "\n";
    EXPECT_NE(head.find(line2), std::string::npos) << head;
    EXPECT_EQ(head.rfind("DV05 4 ", 0), 0u);

    // The writer records the tick 127 before the current one. At 126 that would be -1, so the file
    // must not grow.
    g_tick = 126;  // t = -1: nothing yet
    demo_write_net_tick();
    EXPECT_EQ(read_whole_file(default_demo()).size(), head.size());

    g_tick = 1000;
    const int t = g_tick - 127;
    uint8_t rec[4][BIKESTATE_SIZE];
    for (int s = 0; s < 4; s++) {
        // The values run from 1 to 39 for slot 0 and from 121 to 159 for slot 3. None is zero and
        // no two slots share one, so a blanked byte or a record in the wrong place cannot go
        // unnoticed.
        for (int i = 0; i < BIKESTATE_SIZE; i++) rec[s][i] = static_cast<uint8_t>(1 + i + 40 * s);
        // Stored for exactly tick 873, the one the writer asks for at tick 1000.
        snapshot_store(s, rec[s], t);
    }
    // Newest data: the own slot never counts as stale; slot 2's is exactly 1 s old.
    const int newest[4] = {0, 999, 1000 - 128, 1000 - 127};
    for (int s = 0; s < 4; s++) g_remote_tick[s] = newest[s];
    demo_write_net_tick();
    std::string block = read_whole_file(default_demo()).substr(head.size());
    ASSERT_EQ(block.size(), 4u * 39);
    for (int s = 0; s < 4; s++) {
        bool stale = s == 2;
        for (int i = 0; i < BIKESTATE_SIZE; i++) {
            // Only the three position fields (bytes 0 to 8) and the engine speed (bytes 37 and 38)
            // are zeroed. The rest of a stale rider's record is still written, so the block keeps
            // its full size. Slot 2 at 128 ticks old is blanked, while slot 3 at 127 is not.
            bool blanked = stale && (i < 9 || i >= 37);
            EXPECT_EQ(static_cast<uint8_t>(block[static_cast<size_t>(s * 39 + i)]), blanked ? 0 : rec[s][i]) << s << " byte " << i;
        }
    }
}

TEST_F(Demo, ReplayedSlotsTakeTheRidersInOrderAndSkipTheRest)
{
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        const int size = version == 4 ? 26 : 39;
        // Three riders, 40 blocks, the last block cut inside the second rider's record.
        std::string d = synth_demo(version, 3, 40);
        // Removes the third rider's last record and half of the second's. For version 5 that is 39
        // + 19 = 58 of the block's 117 bytes, which leaves the first record whole and 20 bytes of
        // the second.
        d.resize(d.size() - static_cast<size_t>(size) - static_cast<size_t>(size) / 2);
        write_whole_file(demo_path, d);
        play(demo_path);
        ASSERT_EQ(g_demo_replay_count, 3);
        for (int s = 0; s < 3; s++) ASSERT_EQ(g_rider_kind[s], RIDER_RECORDED);
        // Two replayed slots for three riders: slot 2 takes the second rider, the third is skipped.
        bike_destroy(g_bikes[1]);
        // The slot has to read as empty, because records are handed to the replayed bikes that
        // exist, in slot order, and not by slot number.
        g_bikes[1] = nullptr;
        EXPECT_EQ(shown_block(g_bikes[0], 0), 0);
        // The engine speed is in radians per second: a field of 1000 is about 500 revolutions a
        // minute, or 52.4 here.
        EXPECT_NEAR(g_bikes[0]->engine_speed, expected_rpm_speed(0, 0), 1e-3);
        // Blocks 1 to 38 are whole; block 39 is the cut one and is handled after the loop.
        for (int k = 1; k < 39; k++) {
            race_tick();
            ASSERT_EQ(shown_block(g_bikes[0], 0), k) << "tick " << g_tick;
            ASSERT_EQ(shown_block(g_bikes[2], 1), k) << "tick " << g_tick;
            EXPECT_NEAR(g_bikes[2]->engine_speed, expected_rpm_speed(1, k), 1e-3);
        }
        // The cut block: the first rider moves on, the second stays where it was; then both.
        race_tick();
        EXPECT_EQ(shown_block(g_bikes[0], 0), 39);
        EXPECT_EQ(shown_block(g_bikes[2], 1), 38);
        race_tick();
        EXPECT_EQ(shown_block(g_bikes[0], 0), 39);
        EXPECT_EQ(shown_block(g_bikes[2], 1), 38);
    }
}

TEST_F(Demo, RewindingASecondAtTick300)
{
    // Kept below 600 blocks, since the frame x repeats after that and shown_block could no longer
    // tell the blocks apart.
    write_whole_file(demo_path, synth_demo(5, 2, 400));
    play(demo_path);
    clock_ticks(300);
    ASSERT_EQ(g_tick, 300);
    ASSERT_EQ(shown_block(g_bikes[0], 0), 300);
    // Crossings after the tick rewound to, and missed gates before them, are forgotten.
    Bike* a = g_bikes[0];
    Bike* b = g_bikes[1];
    race_rewind_gates(a, 0);
    race_rewind_gates(b, 0);
    // The times lie on both sides of tick 172, the seek's target, with one exactly on it. That one
    // is kept and only 250 is dropped, which leaves the four gates expected below.
    for (int k = 0; k < 5; k++) race_set_gate_time(a, k, std::vector<int>{100, 150, 171, 172, 250}[static_cast<size_t>(k)]);
    race_set_gate_time(b, 0, 100);
    race_set_gate_time(b, 2, 290);  // gate 1 missed
    // Progress is set to match the times written by hand: five gates for a, and three for b with
    // its missed gate counted.
    a->gate_progress = 5;
    b->gate_progress = 3;
    // Pretends the race was over, so the seek has to reopen the results.
    g_results_final_flag = 1;

    // One second is 128 ticks, so 300 becomes 172.
    demo_seek(-1.0f);
    EXPECT_EQ(g_tick, 172);
    // Blocks 170 and 171 applied: the pose of 171 and the velocity from 170 to it.
    EXPECT_EQ(shown_block(a, 0), 171);
    EXPECT_EQ(shown_block(b, 1), 171);
    // A record holds no velocity, so it has to come from the distance between two successive
    // blocks times 128 ticks a second. This is why a seek applies two blocks and not one.
    double v = dBodyGetLinearVel(a->body[BODY_FRAME])[0];
    EXPECT_NEAR(v, (expected_x(0, 171) - expected_x(0, 170)) * TPS, 0.05);
    EXPECT_EQ(race_gates_passed(a), 4);
    // Crossing 290 is after the target and goes. The missed gate 1 was passed over only because of
    // that crossing, so it goes too and gate 0 alone remains.
    EXPECT_EQ(race_gates_passed(b), 1);
    EXPECT_EQ(g_results_final_flag, 0);
    EXPECT_EQ(g_results[0].slot, 0);
    // The file goes on from block 172.
    clock_ticks(1);
    EXPECT_EQ(shown_block(a, 0), 172);
}

TEST_F(Demo, AVersion4DemoSeeksBothWays)
{
    write_whole_file(demo_path, synth_demo(4, 3, 590));
    play(demo_path);
    bike_destroy(g_bikes[2]);  // the third rider's 26 bytes are skipped every block
    g_bikes[2] = nullptr;
    clock_ticks(300);
    // The steps build on each other: every one starts at the tick where the last ended. After a
    // seek the block shown is one less than g_tick. The lowest tick is 2, as the two blocks to
    // apply are then 0 and 1; going back 640 ticks from 428 would otherwise fall below zero.
    struct Step {
        float seconds;
        int accurate;
        int tick;   // g_tick afterwards
        int block;  // the block shown
    } steps[] = {
        {-1.0f, 0, 172, 171},  // back: two blocks before the target, the target's tick
        {1.0f, 0, 300, 299},   // forward without the ticks between
        {1.0f, 1, 428, 427},   // forward through every race tick
        {-5.0f, 0, 2, 1},      // not before the start
        {-1.0f, 0, 2, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(testing::Message() << s.seconds << (s.accurate ? " accurate" : ""));
        g_accurate_skip = s.accurate;
        // An arbitrary value that the seek must hand back unchanged, whichever way it travels.
        g_roost_density = 37;
        demo_seek(s.seconds);
        EXPECT_EQ(g_roost_density, 37);
        EXPECT_EQ(g_tick, s.tick);
        EXPECT_EQ(shown_block(g_bikes[0], 0), s.block);
        EXPECT_EQ(shown_block(g_bikes[1], 1), s.block);
        EXPECT_NEAR(g_bikes[1]->engine_speed, expected_rpm_speed(1, s.block), 1e-3);
    }
    g_accurate_skip = 0;
    // Not while a rider is simulated, nor while recording.
    g_rider_kind[1] = RIDER_ROBOT;
    demo_seek(-1.0f);
    EXPECT_EQ(g_tick, 2);
    g_rider_kind[1] = RIDER_RECORDED;
    // With a recording open, a forward seek that went ahead would move the tick to 130, so a tick
    // still at 2 shows it was turned down. The file stays open for TearDown's demo_close.
    g_demo_out = fs_open(world.tmp.file("out.dvdemo").c_str(), "wb");
    demo_seek(1.0f);
    EXPECT_EQ(g_tick, 2);
}

TEST_F(Demo, ASparseDemoIsReadPast2GiB)
{
    // This short demo only supplies two replayed bikes. The long file is opened in its place below
    // without a new race set-up.
    write_whole_file(demo_path, synth_demo(5, 2, 10));
    play(demo_path);
    // 160 riders, 45 minutes in: block 345600 lies beyond 2^31 bytes.
    const int riders = 160;
    // 45 * 60 * 128 = 345600. The type is 64 bits wide because this times 160 riders times 39
    // bytes is 2156544000, just over 2^31 = 2147483648.
    const long long b0 = 45LL * 60 * TPS;
    std::string head = header(5, riders);
    std::string sparse = world.tmp.file("long.dvdemo");
    write_whole_file(sparse, head);
    const long long at = static_cast<long long>(head.size()) + b0 * riders * 39;
    // Guards the test's own premise: with a smaller offset it would pass without touching the
    // large-file path.
    ASSERT_GT(at, 1LL << 31);
    {
        FILE* f = std::fopen(sparse.c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        // Only two riders' records in two blocks are written. The seek leaves a hole before them,
        // so the file is long without its data being written out.
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(fseeko(f, at + k * riders * 39, SEEK_SET), 0);
            for (int i = 0; i < 2; i++) {
                std::string r = record(5, i, static_cast<int>(b0) + k);
                std::fwrite(r.data(), 1, r.size(), f);
            }
        }
        // The records must have left the stdio buffer before the demo reader opens the same file.
        std::fclose(f);
    }
    g_play_path = sparse.c_str();
    ASSERT_EQ(demo_open_read(), 1);
    g_play_path = nullptr;
    ASSERT_EQ(g_demo_replay_count, riders);
    // Skipping to it: the target's tick, its two blocks, the others' records passed over.
    g_tick = static_cast<int>(b0) - TPS + 2;
    demo_seek(1.0f);
    EXPECT_EQ(g_tick, b0 + 2);
    EXPECT_EQ(shown_block(g_bikes[0], 0), (b0 + 1) % 600);
    EXPECT_EQ(shown_block(g_bikes[1], 1), (b0 + 1) % 600);
    // The frame x cannot prove the distance, because 345600 is a multiple of 600 and block b0 + 1
    // looks like block 1. The engine speed can: its field is 15207 here against 4007 for block 1.
    EXPECT_NEAR(g_bikes[1]->engine_speed, expected_rpm_speed(1, static_cast<int>(b0 + 1)), 1e-3);
    // The demo reader still has the file open until TearDown, so a failure to remove it is
    // ignored.
    std::error_code ignored;
    std::filesystem::remove(sparse, ignored);
}

TEST_F(Demo, ANamedDemoIsRenamedButNeverOverAnother)
{
    std::filesystem::create_directories(world.home + "demos");
    write_whole_file(world.home + "demos/taken.dvdemo", "keep me");
    // A name the demos folder cannot hold as a path.
    const std::string long_name(600, 'n');
    struct Case {
        const char* name;
        const char* file;     // where the recording ends up
        const char* message;  // reported, or NULL
    } cases[] = {
        {"race1", "race1.dvdemo", nullptr},
        {"taken", "default.dvdemo", "already exists"},
        {long_name.c_str(), "default.dvdemo", "not renamed"},
    };
    // Each round records a short race under the default name and asks for another name before
    // closing. The new name is only tried in demo_close, so a refused one must still leave the
    // recording under default.dvdemo.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::error_code ignored;
        std::filesystem::remove(default_demo(), ignored);
        RaceWorld::robots(lineup, 2);
        ASSERT_TRUE(race_start(lineup, 0, 1, 0, 3, 0));
        race_tick();
        // Accepted for all three names, even the taken one and the one that is too long; those
        // fail only at the close.
        ASSERT_EQ(demo_set_name(c.name), 1);
        // Cleared between naming and closing, so the messages checked below come from demo_close
        // alone.
        msglog_clear();
        demo_close();
        // The name serves one recording and must not carry over to the next.
        EXPECT_EQ(g_demo_name[0], '\0');
        EXPECT_EQ(read_whole_file(world.home + "demos/" + c.file).rfind("DV05 2 ", 0), 0u);
        if (std::strcmp(c.file, "default.dvdemo") != 0) {
            EXPECT_FALSE(std::filesystem::exists(default_demo()));
        }
        // Checked in every round, since the existing file has to survive both the clash and its
        // neighbours.
        EXPECT_EQ(read_whole_file(world.home + "demos/taken.dvdemo"), "keep me");
        if (c.message) EXPECT_TRUE(msg_seen(c.message));
        else EXPECT_FALSE(msg_seen("renamed"));
    }
}

// The set-up is asked for 10 laps throughout, so a 10 afterwards means the header gave none or was
// not used, while 2 or 3 can only come from the file.
TEST_F(Demo, ThePlaybackTakesItsClockAndRidersFromTheHeader)
{
    struct Case {
        const char* what;
        const char* clock;  // header fields after the count
        const char* track;
        int laps;           // g_finish_lap
        int drop;           // -1: the set-up's own draw
        bool played;
    } cases[] = {
        {"two riders, 3 laps, no drop tick", "0 3", "rabbithill", 3, 1792, true},
        {"no laps: the set-up's", "0", "rabbithill", 10, 1792, true},
        {"every field", "0 2 1700", "rabbithill", 2, 1700, true},
        {"a track not listed", "0 2 1700", "otherhill", 10, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file ends with the header. A demo without a single block still sets up its riders.
        std::string d = "DV05 2 " + std::string(c.clock) + "\n" + c.track + "\nkx125||||\n31\ncr125||||\n32\n";
        write_whole_file(demo_path, d);
        for (int& code : lineup) code = LINEUP_DEMO;
        g_play_path = demo_path.c_str();
        // For the track that is not listed the result of race_start is left open; what counts is
        // that no demo is open and no rider is replayed.
        ASSERT_TRUE(race_start(lineup, 1, 0, 0, 10, 0) || !c.played);
        g_play_path = nullptr;
        EXPECT_EQ(g_finish_lap, c.laps);
        if (c.drop >= 0) {
            EXPECT_EQ(g_drop_tick, c.drop);
        }
        if (!c.played) {
            EXPECT_EQ(g_demo_in, nullptr);
            // Passes both when slot 0 is empty and when it holds a bike that is not driven by
            // records.
            EXPECT_EQ(g_bikes[0] != nullptr && g_rider_kind[0] == RIDER_RECORDED, false);
            continue;
        }
        // The demo's riders, in file order, in the first demo slots, replayed.
        ASSERT_NE(g_bikes[0], nullptr);
        ASSERT_NE(g_bikes[1], nullptr);
        // Every slot was offered to the demo, but a third one gets no bike because the header
        // names two riders.
        EXPECT_EQ(g_bikes[2], nullptr);
        EXPECT_STREQ(bike_get_number(g_bikes[0]), "31");
        EXPECT_STREQ(bike_get_number(g_bikes[1]), "32");
        EXPECT_STREQ(bike_get_model_name(g_bikes[0]), "kx125");
        EXPECT_STREQ(bike_get_model_name(g_bikes[1]), "cr125");
        EXPECT_EQ(g_rider_kind[0], RIDER_RECORDED);
    }
}

}  // namespace
