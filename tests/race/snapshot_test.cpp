// The snapshot ring: which record a tick gives, and how two records blend field by field.
#include <gtest/gtest.h>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>
#include "race/snapshot.h"

namespace {

using Record = std::array<uint8_t, SNAPSHOT_RECORD_BYTES>;

// Writes the low bytes of v at offset at, least significant first, and drops any higher bits. With
// 3 bytes, 20000 (0x4e20) becomes 0x20, 0x4e, 0x00. The caller keeps at + bytes inside the record,
// as there is no range check here.
void put(Record& r, int at, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) r[static_cast<size_t>(at + i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Inverse of put: joins the bytes least significant first and leaves the unread upper bits zero,
// so a field reads back as an unsigned number.
uint32_t get(const Record& r, int at, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; i++) v |= static_cast<uint32_t>(r[static_cast<size_t>(at + i)]) << (8 * i);
    return v;
}

// Maps component k of the quaternion starting at offset at from 0..65535 to -1..1. Zero has no
// exact code: 32767, which rec uses for it, reads back as about -0.000015, so checks on components
// need a tolerance.
double quat_component(const Record& r, int at, int k)
{
    return get(r, at + 2 * k, 2) / 65535.0 * 2 - 1;
}

// A riding record whose frame x is x_raw, with the extra-bit flag set as the encoder sets it.
Record rec(uint32_t x_raw, uint8_t packed = 0x30)
{
    Record r{};
    put(r, 0, x_raw, 3);
    // Both quaternions, at 9 and 26, start as the identity: w at full scale here, and the other
    // three components at the code just below zero on the next line.
    for (int at : {9, 26}) put(r, at, 65535, 2);  // w = 1
    for (int at : {11, 13, 15, 28, 30, 32}) put(r, at, 32767, 2);
    r[18] = 0x81;
    r[36] = packed;
    return r;
}

Record at(int slot, int tick)
{
    Record out{};
    // The filler makes a byte that snapshot_at leaves unwritten show up as 0xee, so a test that
    // expects an all-zero record also proves that the zeros were written.
    out.fill(0xee);
    snapshot_at(slot, out.data(), tick);
    return out;
}

Record lerp(const Record& a, const Record& b, float t)
{
    Record out{};
    snapshot_lerp(out.data(), a.data(), b.data(), t);
    return out;
}

Record without_flag(Record r)
{
    // Bit 0 of byte 18 is the extra-bit flag. Clearing it turns the 0x81 from rec into the 0x80
    // that a blend gives.
    r[18] &= 0xfe;
    return r;
}

}  // namespace

TEST(Snapshot, TickPicksTheRecordOrTheBlendAroundIt)
{
    struct Case {
        const char* what;
        std::vector<int> ticks;  // stored in this order after the reset, record x = tick * 1000
        int tick;
        uint32_t x;   // expected frame x
        bool exact;   // a stored record unchanged (flag kept)
    };
    const Case cases[] = {
        {"a stored tick gives that record", {10, 20, 30}, 20, 20000, true},
        {"the newest tick gives the newest record", {10, 20, 30}, 30, 30000, true},
        {"past the newest: the newest, no extrapolation", {10, 20, 30}, 500, 30000, false},
        {"halfway between two ticks blends them", {10, 20, 30}, 15, 15000, false},
        {"a quarter of the way", {10, 20}, 12, 12000, false},
        {"before the oldest record: the oldest one", {10, 20}, 3, 10000, true},
        {"equal ticks stored once: the first stays", {10, 10, 20}, 10, 10000, true},
    };
    for (const Case& c : cases) {
        // Each case starts from an emptied ring, or records of the case before could bracket its
        // tick.
        snapshot_clear();
        // Since x is the tick times 1000, the x that comes back tells the moment it stands for:
        // tick 15 between 10 and 20 gives t = 0.5 and x = 15000.
        for (int t : c.ticks) snapshot_store(7, rec(static_cast<uint32_t>(t) * 1000).data(), t);
        Record got = at(7, c.tick);
        EXPECT_EQ(get(got, 0, 3), c.x) << c.what;
        // Every stored record has the flag set and a blend clears it, so this bit tells a copied
        // record from a computed one even where x is the same. Past the newest tick x is the
        // newest record's, yet the flag is gone.
        EXPECT_EQ(got[18] & 1, c.exact ? 1 : 0) << c.what;
    }
}

TEST(Snapshot, RingKeepsTheNewest128)
{
    snapshot_clear();
    // 200 stores into 128 places overwrite ticks 1 to 72. x equals the tick here, so a record read
    // from the wrong place shows at once.
    for (int t = 1; t <= 200; t++) snapshot_store(3, rec(static_cast<uint32_t>(t)).data(), t);
    EXPECT_EQ(get(at(3, 150), 0, 3), 150u);
    EXPECT_EQ(get(at(3, 74), 0, 3), 74u);
    // Ticks 73..200 are kept: at 73 and before, no kept record lies below the tick, so the
    // ring cannot bracket it and the live state (zeros without a bike) stands in.
    EXPECT_EQ(at(3, 73), Record{});
    EXPECT_EQ(at(3, 10), Record{});
}

TEST(Snapshot, NoDataGivesTheLiveStateOrZeros)
{
    struct Case {
        const char* what;
        bool reset;  // the race reset (entries without data) or the start-up ring (ticks 0)
        int tick;
        Record expected;
    };
    Record zeros{};
    const Case cases[] = {
        {"reset ring, a later tick", true, 100, zeros},
        {"reset ring, a negative tick", true, -1000, zeros},
        {"start-up ring, a later tick: its zero record", false, 5, zeros},
        {"start-up ring, tick 0: the live state", false, 0, zeros},
    };
    for (const Case& c : cases) {
        if (c.reset)
            snapshot_clear();
        else {
            // Records, ticks and heads are zeroed together, because the ring is global and still
            // holds what earlier tests stored.
            std::memset(g_snapshots, 0, sizeof g_snapshots);
            std::memset(g_snapshot_ticks, 0, sizeof g_snapshot_ticks);
            std::memset(g_snapshot_head, 0, sizeof g_snapshot_head);
        }
        EXPECT_EQ(at(12, c.tick), c.expected) << c.what;
    }
}

TEST(Snapshot, SlotOutsideTheTableGivesZeros)
{
    snapshot_clear();
    snapshot_store(0, rec(5).data(), 10);
    // Slots 0 and 159 are the two ends of the table. Both hold data, so an outside slot clamped to
    // the nearest end would return x = 5 instead of zeros.
    snapshot_store(159, rec(5).data(), 10);
    for (int slot : {-1, 160, 100000, -100000}) EXPECT_EQ(at(slot, 10), Record{}) << slot;
    snapshot_store(-1, rec(9).data(), 11);  // ignored, no write outside the table
    snapshot_store(160, rec(9).data(), 11);
    // Slot 159 has nothing newer than tick 10, so tick 11 gives its x of 5. Had the store to slot
    // 160 landed here, x would be 9.
    EXPECT_EQ(get(at(159, 11), 0, 3), 5u);
}

TEST(Snapshot, FieldsBlendByTheirKind)
{
    struct Case {
        const char* what;
        // Changes two identical records from rec(0), so only the bytes set here differ between the
        // ends of the blend.
        std::function<void(Record&, Record&)> fill;
        float t;
        std::function<void(const Record&)> check;
    };
    // Expected values round down: half of 16777215 is 8388607.5 and gives 8388607. Wheel bytes
    // take the short way round: 250 to 5 is 11 steps forward, not 245 back, so halfway lies at 255
    // or 0. In byte 36 the high four bits blend as a number while the low bits stay: 0x02 and 0xf2
    // give 7 above and 2 below, 0x72.
    const Case cases[] = {
        {"24-bit position halfway", [](Record& a, Record& b) { put(a, 3, 0, 3); put(b, 3, 16777215, 3); }, 0.5f,
         [](const Record& r) { EXPECT_EQ(get(r, 3, 3), 8388607u); }},
        {"16-bit rider offset", [](Record& a, Record& b) { put(a, 20, 1000, 2); put(b, 20, 3000, 2); }, 0.25f,
         [](const Record& r) { EXPECT_EQ(get(r, 20, 2), 1500u); }},
        {"steering byte", [](Record& a, Record& b) { a[17] = 0; b[17] = 255; }, 0.5f,
         [](const Record& r) { EXPECT_EQ(r[17], 127); }},
        {"wheel 250 to 5 turns forward through the wrap", [](Record& a, Record& b) { a[34] = 250; b[34] = 5; }, 0.5f,
         [](const Record& r) { EXPECT_TRUE(r[34] <= 1 || r[34] >= 254) << int(r[34]); }},
        {"wheel 5 to 250 turns back through the wrap", [](Record& a, Record& b) { a[35] = 5; b[35] = 250; }, 0.5f,
         [](const Record& r) { EXPECT_TRUE(r[35] <= 1 || r[35] >= 254) << int(r[35]); }},
        {"wheel 10 to 60 plainly", [](Record& a, Record& b) { a[34] = 10; b[34] = 60; }, 0.5f,
         [](const Record& r) { EXPECT_EQ(r[34], 35); }},
        {"q and -q stay a unit rotation", [](Record&, Record& b) { put(b, 9, 0, 2); }, 0.5f,
         [](const Record& r) { EXPECT_GT(std::fabs(quat_component(r, 9, 0)), 0.99); }},
        {"a quarter turn about y halfway is an eighth",
         [](Record&, Record& b) {
             // b: w = cos 45 deg, y = sin 45 deg
             put(b, 9, static_cast<uint32_t>((std::cos(M_PI / 4) + 1) / 2 * 65535), 2);
             // Offset 13 is component 2, y, of the quaternion at 9. sin 45 deg is 0.7071, stored
             // as 0.85355 * 65535, cut to 55937.
             put(b, 13, static_cast<uint32_t>((std::sin(M_PI / 4) + 1) / 2 * 65535), 2);
         },
         0.5f,
         [](const Record& r) {
             double w = quat_component(r, 9, 0), y = quat_component(r, 9, 2);
             // A turn about y by an angle has w = cos and y = sin of half that angle, hence the
             // doubling. Halfway from 0 to 90 degrees is 45, which is M_PI / 4.
             EXPECT_NEAR(std::atan2(y, w) * 2, M_PI / 4, 0.01);
         }},
        {"throttle of two riding records blends", [](Record& a, Record& b) { a[36] = 0x02; b[36] = 0xf2; }, 0.5f,
         [](const Record& r) { EXPECT_EQ(r[36], 0x72); }},
        {"foot down going up never reads as a crash (early)", [](Record& a, Record& b) { a[36] = 0x08; b[36] = 0x00; },
         0.3f, [](const Record& r) { EXPECT_EQ(r[36], 0x08); }},
        {"foot down going up never reads as a crash (late)", [](Record& a, Record& b) { a[36] = 0x08; b[36] = 0x00; },
         0.7f, [](const Record& r) { EXPECT_EQ(r[36], 0x00); }},
        {"riding into a crash: the nearer record whole", [](Record& a, Record& b) { a[36] = 0xf3; b[36] = 0x97; }, 0.4f,
         [](const Record& r) { EXPECT_EQ(r[36], 0xf3); }},
        {"riding into a crash, later", [](Record& a, Record& b) { a[36] = 0xf3; b[36] = 0x97; }, 0.6f,
         [](const Record& r) { EXPECT_EQ(r[36], 0x97); }},
        {"rpm", [](Record& a, Record& b) { put(a, 37, 100, 2); put(b, 37, 300, 2); }, 0.5f,
         [](const Record& r) { EXPECT_EQ(get(r, 37, 2), 200u); }},
        {"a blend carries no extra bit", [](Record&, Record&) {}, 0.5f,
         [](const Record& r) { EXPECT_EQ(r[18] & 1, 0); }},
        {"t = 0 is a unchanged, flag and all", [](Record& a, Record& b) { a[17] = 3; b[17] = 200; }, 0.0f,
         [](const Record& r) { EXPECT_EQ(r[17], 3); EXPECT_EQ(r[18], 0x81); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Record a = rec(0), b = rec(0);
        c.fill(a, b);
        c.check(lerp(a, b, c.t));
    }
}

TEST(Snapshot, EveryBlendStepOfAFootDownChangeStaysRiding)
{
    Record a = rec(0, 0x08), b = rec(0, 0x00);
    for (int i = 0; i <= 20; i++) {
        Record r = lerp(a, b, i / 20.0f);
        // The value 7 in the low three bits marks a crash. Blending the whole byte as a number
        // from 8 to 0 would pass through it: at t = 0.1 it gives 7.2, cut to 7.
        EXPECT_NE(r[36] & 7, 7) << "t = " << i / 20.0;
    }
}

TEST(Snapshot, BlendOfEqualRecordsIsTheRecord)
{
    Record a = rec(123456, 0x53);
    a[34] = 77;
    a[17] = 90;
    // Even with equal ends, a t other than 0 goes through the blend, so the expected record has
    // its flag cleared.
    Record r = lerp(a, a, 0.37f), expected = without_flag(a);
    // Normalising rounds a quaternion component down by at most one step.
    for (int at : {9, 11, 13, 15, 26, 28, 30, 32}) {
        EXPECT_NEAR(static_cast<double>(get(r, at, 2)), get(expected, at, 2), 1.0) << at;
        // Components already checked with a tolerance are blanked in both records, so the final
        // comparison can demand that all other bytes match exactly.
        put(r, at, 0, 2);
        put(expected, at, 0, 2);
    }
    EXPECT_EQ(r, expected);
}
