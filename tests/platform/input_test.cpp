// The event queue's order, the key names and aliases, device ids and button names, all
// without a display: a bare window record holds the queue and the devices.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <cstdlib>
#include <cstring>
#include <set>
#include "platform/device.h"
#include "platform/input.h"
#include "platform/window.h"
#include "temp_dir.h"

namespace {

// One event to push: its code, 1 for a press or 0 for a release, and its time in seconds and
// microseconds.
struct PushCase {
    int code;
    int pressed;
    long s, us;
};

TEST(EventQueue, KeepsTimeOrderAndArrivalOrderForEqualTimes)
{
    struct Case {
        const char* what;
        std::vector<PushCase> pushes;
        std::vector<int> expected_codes;
    };
    // In the second case event 3 at 4.999999 s passes both waiting events at 5 s and 6 s, giving
    // 3, 1, 2. In the last, event 4 at 4 s passes all three at 5 s, which keep the order they were
    // pushed in although one of them is a release.
    const Case cases[] = {
        {"in order", {{1, 1, 1, 0}, {2, 1, 2, 0}, {3, 1, 3, 0}}, {1, 2, 3}},
        {"earlier goes first", {{1, 1, 5, 0}, {2, 1, 6, 0}, {3, 1, 4, 999999}}, {3, 1, 2}},
        {"microseconds count", {{1, 1, 5, 500}, {2, 1, 5, 400}}, {2, 1}},
        {"equal times keep arrival", {{1, 1, 5, 0}, {2, 0, 5, 0}, {3, 1, 5, 0}, {4, 1, 4, 0}}, {4, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        EventQueue q{};
        for (const PushCase& p : c.pushes) ASSERT_EQ(velk_queue_push(&q, p.code, p.pressed, p.s, p.us), 1);
        // The take below passes 0 as its fourth argument, so the time after it sets no limit and
        // the loop runs until the queue is empty.
        std::vector<int> got;
        int code, pressed;
        while (velk_queue_take(&q, &code, &pressed, 0, 0, 0)) got.push_back(code);
        EXPECT_EQ(got, c.expected_codes) << c.what;
    }
}

TEST(EventQueue, ReleaseTravelsAsBit31)
{
    EventQueue q{};
    velk_queue_push(&q, 0x1039, 0, 1, 0);
    // The queue stores code and state in one word: bit 31 is set for a release, so 0x1039 becomes
    // 0x80001039. The take must strip the bit again.
    EXPECT_EQ(q.codes[0], 0x80001039u);
    // Both start at values the take must change, so a take that returns true but writes nothing
    // fails the checks below.
    int code = 0, pressed = 1;
    ASSERT_TRUE(velk_queue_take(&q, &code, &pressed, 0, 0, 0));
    EXPECT_EQ(code, 0x1039);
    EXPECT_EQ(pressed, 0);
}

TEST(EventQueue, TakeBeforeLeavesLaterEventsQueued)
{
    EventQueue q{};
    velk_queue_push(&q, 7, 1, 10, 500);
    int code = 0, pressed = 0;
    // With 1 as the fourth argument the time is a limit, and it is inclusive: at 10 s 499 us the
    // event of 10 s 500 us stays queued, at exactly 500 us it comes out.
    EXPECT_EQ(velk_queue_take(&q, &code, &pressed, 1, 10, 499), 0);
    EXPECT_EQ(q.count, 1u);
    EXPECT_EQ(velk_queue_take(&q, &code, &pressed, 1, 10, 500), 1);
    EXPECT_EQ(code, 7);
}

TEST(EventQueue, The257thEventIsLostAndTheQueueWraps)
{
    VelkWindow w{};
    // Move the head off zero first so the stored positions wrap.
    for (int i = 0; i < 100; i++) velk_event_push(&w, 1, 1, 0, 0);
    int code, pressed;
    // Taking all 100 back leaves the queue empty but not at its starting position, so the next 256
    // events have to run past the end of the storage.
    for (int i = 0; i < 100; i++) ASSERT_TRUE(velk_event_next(&w, &code, &pressed));
    // Event i is stamped 1 s plus i us, so time order and arrival order agree. The first 256 fill
    // the queue; the last, code 0x1100, finds no room and is dropped, while those already waiting
    // stay intact.
    for (int i = 0; i < 257; i++) velk_event_push(&w, 0x1000 + i, 1, 1, i);
    for (int i = 0; i < 256; i++) {
        ASSERT_TRUE(velk_event_next(&w, &code, &pressed));
        EXPECT_EQ(code, 0x1000 + i);
    }
    EXPECT_FALSE(velk_event_next(&w, &code, &pressed));
}

TEST(KeyNames, RelaxedAndExactLookups)
{
    struct Case {
        const char* name;
        int found;
        int code;
    };
    // Case is ignored and one underscore stands for one space, but a doubled space does not match.
    // A hex name is an offset from 0x1000, so "0x1c" gives 0x101C; 0x1FF is the largest accepted.
    const Case cases[] = {
        {"Left Ctrl", 1, 0x101D},   {"left_ctrl", 1, 0x101D},  {"LEFT CTRL", 1, 0x101D},
        {"Left  Ctrl", 0, 0},       {"0x1c", 1, 0x101C},       {"0x200", 0, 0},
        {"0x1ff", 1, 0x11FF},       {"Esc", 1, 0x1001},        {"Space", 1, 0x1039},
        {" ", 1, 0x1039},           {"`", 1, 0x1029},          {"Keypad Enter", 1, 0x111C},
        {"Num Lock", 1, 0x1145},    {"Pause", 1, 0x1045},      {"close", 1, 0xDEAD},
        {"Mouse Right", 1, 0x2002}, {"mouse_left", 1, 0x2000}, {"NoSuchKey", 0, 0},
    };
    for (const Case& c : cases) {
        int code = 0;
        // Keyboard, mouse and close names need no device list, so a null window is enough here.
        EXPECT_EQ(velk_key_code(nullptr, &code, c.name), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(code, c.code) << c.name;
        }
    }
}

TEST(KeyNames, NamesOfCodes)
{
    // No video: the system names are empty and the built-in names answer.
    EXPECT_STREQ(velk_key_name(nullptr, 0x1039), "Space");
    EXPECT_STREQ(velk_key_name(nullptr, 0x101D), "Left Ctrl");
    EXPECT_STREQ(velk_key_name(nullptr, 0x100B), "0");
    // The fallback is the offset from 0x1000 in hex, the same form that velk_key_code reads back.
    EXPECT_STREQ(velk_key_name(nullptr, 0x1038), "0x38");  // Left Alt: no built-in name
    EXPECT_STREQ(velk_key_name(nullptr, 0xDEAD), "Close");
    EXPECT_STREQ(velk_key_name(nullptr, 0x2001), "Mouse Middle");
    // Codes under 0x1000, such as plain characters, belong to no key range and give null rather
    // than a hex name.
    EXPECT_EQ(velk_key_name(nullptr, 'a'), nullptr);
    EXPECT_EQ(velk_key_name(nullptr, 13), nullptr);
    // Names are interned: the same pointer every time.
    EXPECT_EQ(velk_key_name(nullptr, 0x1038), velk_key_name(nullptr, 0x1038));
}

TEST(KeyNames, EveryBuiltinNameRoundTripsThroughItsScanCode)
{
    // Every key of the built-in list comes from some SDL scancode, and only from one key.
    std::set<int> reached;
    for (int sc = 0; sc < SDL_NUM_SCANCODES; sc++) {
        int set1 = velk_scancode_to_set1(sc);
        // A negative result marks a scancode with no key behind it; inserting it would put a false
        // entry in the set.
        if (set1 < 0) continue;
        ASSERT_LE(set1, 0x1FF);
        reached.insert(set1);
    }
    const char* names[] = {"Esc", "0", "9", "A", "Z", "-", "=", "[", "]", ";", "'", "`", "\\", ",", ".", "/",
                           "Backspace", "Tab", "Enter", "Left Ctrl", "Left Shift", "Right Shift", "Space",
                           "Caps Lock", "Right Ctrl", "Insert", "Delete", "Home", "End", "Page Up", "Page Down",
                           "Up", "Down", "Left", "Right", "F1", "F12", "Pause", "Num Lock", "Keypad /",
                           "Keypad *", "Keypad -", "Keypad 7", "Keypad +", "Keypad 1", "Keypad Enter",
                           "Keypad 0", "Keypad ."};
    for (const char* n : names) {
        int code = 0;
        ASSERT_TRUE(velk_key_code(nullptr, &code, n)) << n;
        // Key codes are 0x1000 plus the set 1 value, so "Left Ctrl", 0x101D, needs 0x1D in the
        // set. A name that no scancode reaches could be bound but would not be pressed.
        EXPECT_TRUE(reached.count(code - 0x1000)) << n;
    }
    EXPECT_EQ(velk_scancode_to_set1(SDL_SCANCODE_LALT), 0x38);
    // The right-hand twin of a key has the same low byte with 0x100 added: 0x38 for left Alt,
    // 0x138 for right Alt.
    EXPECT_EQ(velk_scancode_to_set1(SDL_SCANCODE_RALT), 0x138);
    EXPECT_EQ(velk_scancode_to_set1(SDL_SCANCODE_PRINTSCREEN), 0x137);
    EXPECT_EQ(velk_scancode_to_set1(SDL_SCANCODE_UNKNOWN), -1);
}

TEST(Aliases, SecondAliasIsIgnoredAndOneLevelResolves)
{
    TempDir dir;
    // The log picks its destination on the first log call of the process, so the variable must be
    // set before the ignored alias below is reported.
    setenv("VELK_LOGFILE", dir.file("log.txt").c_str(), 1);
    EXPECT_EQ(velk_alias_add("cursor-x", "cursor.axis[0]"), 1);
    // A 0 return means the name was already taken; the first target stays in force, as the next
    // line checks.
    EXPECT_EQ(velk_alias_add("cursor-x", "cursor.axis[1]"), 0);
    EXPECT_STREQ(velk_alias_resolve("cursor-x"), "cursor.axis[0]");
    EXPECT_NE(read_whole_file(dir.file("log.txt")).find("Second alias for 'cursor-x' ('cursor.axis[1]') ignored\n"),
              std::string::npos);
    EXPECT_STREQ(velk_alias_resolve("unaliased"), "unaliased");
    EXPECT_EQ(velk_alias_add("fire", "Space"), 1);
    int code = 0;
    ASSERT_TRUE(velk_key_code(nullptr, &code, "fire"));
    EXPECT_EQ(code, 0x1039);
    // One level only: an alias of an alias is not followed.
    EXPECT_EQ(velk_alias_add("shoot", "fire"), 1);
    // "shoot" resolves to the text "fire", which is then looked up as a key name, and no key has
    // that name.
    EXPECT_FALSE(velk_key_code(nullptr, &code, "shoot"));
}

TEST(Interning, OneCopyPerText)
{
    // Two arrays with equal text have different addresses, so equal results can only come from
    // comparing the characters.
    char a[] = "Joystick1";
    char b[] = "Joystick1";
    const char* x = velk_intern(a);
    EXPECT_EQ(x, velk_intern(b));
    // The result is the table's own copy, so it does not depend on the caller's buffer.
    EXPECT_NE(x, a);
    EXPECT_NE(velk_intern("Joystick2"), x);
    EXPECT_STREQ(velk_intern("Joystick2"), "Joystick2");
}

// A device record with the least that names and codes need.
struct FakeDevices {
    VelkWindow w{};
    int wants = 0;
    VelkDevice* add(const char* name, int buttons, int axes)
    {
        // Zeroed memory starts id, poll, open_axes and next at 0, and calloc pairs with the free
        // in destroy.
        VelkDevice* d = static_cast<VelkDevice*>(calloc(1, sizeof(VelkDevice)));
        d->name = velk_intern(name);
        d->button_count = buttons;
        d->axis_count = axes;
        d->want_buttons = [](VelkDevice*) { return 1; };
        // The value carries the axis number, so a test can tell that the right axis was read: axis
        // 2 gives 1002.
        d->read = [](VelkDevice*, int axis) { return 1000 + axis; };
        d->destroy = [](VelkDevice* dev) { free(dev); };
        d->open = [](VelkDevice*) { return 1; };
        // poll doubles as a marker here: -1 shows that close has run.
        d->close = [](VelkDevice* dev) { dev->poll = -1; };
        // Null tells the caller that the window refused the device, so the pointer must not be
        // used afterwards.
        return velk_device_add(&w, d) ? d : nullptr;
    }
    ~FakeDevices()
    {
        while (VelkDevice* d = w.devices) {
            // The head moves on before destroy frees the record, since next can't be read after
            // that.
            w.devices = d->next;
            d->destroy(d);
        }
    }
};

TEST(DeviceIds, SumsOfPairsAndCollisions)
{
    VelkWindow w{};
    // "ab": s1 = 'a' = 97, s2 = 'b' = 98 -> (97 + 256 * 98) & 0x7FFF = 25185.
    EXPECT_EQ(velk_device_id(&w, "ab"), 25185 << 16);
    // Odd length: the last character counts as a first character alone.
    EXPECT_EQ(velk_device_id(&w, "abc"), ((97 + 99) + 256 * 98) << 16);
    // x = 0 moves on to 1.
    EXPECT_EQ(velk_device_id(&w, ""), 1 << 16);
    // s2 wraps in 8 bits: 0x80 + 0x80 = 0.
    EXPECT_EQ(velk_device_id(&w, "\x01\x80\x01\x80"), 2 << 16);

    FakeDevices f;
    VelkDevice* first = f.add("ab", 4, 0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id, 25185 << 16);
    // "ba" has a different sum; a name with the same sums takes the next free value.
    VelkDevice* same = f.add("ab", 4, 0);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->id, 25186 << 16);
}

TEST(DeviceNames, ButtonCodesAndNames)
{
    FakeDevices f;
    VelkDevice* d = f.add("Joystick1", 12, 2);
    ASSERT_TRUE(d);
    int a = 0, b = 0;
    // Both spellings must give the same code, the device id with the button number in its low
    // bits.
    ASSERT_TRUE(velk_key_code(&f.w, &a, "Joystick1.key[3]"));
    ASSERT_TRUE(velk_key_code(&f.w, &b, "Joystick1 button 3"));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a, d->id | 3);
    EXPECT_EQ(d->poll, 1);  // the device is polled once a button is bound
    int c = 0;
    EXPECT_FALSE(velk_key_code(&f.w, &c, "Joystick1.key[256]"));
    // With 12 buttons the valid numbers are 0 to 11, so 12 is the first one refused.
    EXPECT_FALSE(velk_key_code(&f.w, &c, "Joystick1.key[12]"));
    EXPECT_FALSE(velk_key_code(&f.w, &c, "Joystick1.key[-1]"));
    EXPECT_FALSE(velk_key_code(&f.w, &c, "joystick1.key[3]"));  // device names are exact
    EXPECT_STREQ(velk_key_name(&f.w, d->id | 3), "Joystick1 button 3");
    // The next id up belongs to no device, so the code has no name even though its button number
    // is valid.
    EXPECT_EQ(velk_key_name(&f.w, (d->id + (1 << 16)) | 3), nullptr);
}

TEST(DeviceNames, AxesOpenByNameAndCloseWithTheLast)
{
    FakeDevices f;
    VelkDevice* d = f.add("Wheel", 0, 3);
    ASSERT_TRUE(d);
    VelkAxis* x = velk_axis_open(&f.w, "Wheel.axis[2]");
    VelkAxis* y = velk_axis_open(&f.w, "Wheel axis 0");
    ASSERT_TRUE(x && y);
    EXPECT_EQ(velk_axis_read(x), 1002);
    EXPECT_EQ(velk_axis_read(y), 1000);
    EXPECT_EQ(d->open_axes, 2);
    // Three axes are numbered 0 to 2. This and the unknown device below give null instead of a
    // handle.
    EXPECT_EQ(velk_axis_open(&f.w, "Wheel.axis[3]"), nullptr);
    EXPECT_EQ(velk_axis_open(&f.w, "Pedals.axis[0]"), nullptr);
    velk_axis_close(x);
    // One axis is still open, so close must not have run yet and poll keeps its starting 0.
    EXPECT_EQ(d->poll, 0);
    velk_axis_close(y);
    EXPECT_EQ(d->poll, -1);  // the device's close ran with the last axis
}

TEST(DeviceNames, ADeviceWhoseIdSearchRunsOutIsDropped)
{
    FakeDevices f;
    // Occupy every id so the search for a free one fails.
    for (int x = 1; x < 0x8000; x++) {
        // The records are linked by hand because add would derive each id from the name. Ids run
        // from 1 to 0x7FFF; 0 is not used, as the empty name above shows.
        VelkDevice* d = static_cast<VelkDevice*>(calloc(1, sizeof(VelkDevice)));
        d->name = "taken";
        d->id = x << 16;
        // The destructor of FakeDevices calls destroy on each record, so these need one too. The
        // name is a literal and is not freed.
        d->destroy = [](VelkDevice* dev) { free(dev); };
        d->next = f.w.devices;
        f.w.devices = d;
    }
    EXPECT_EQ(f.add("late", 1, 0), nullptr);
    EXPECT_EQ(velk_device_find(&f.w, "late"), nullptr);
}

}  // namespace

namespace {

TEST(DeviceClock, MapsEventTimesOntoTheGameClock)
{
    // Readings (device ms, read ms) in turn and the game-clock time each must get.
    struct Step {
        const char* what;
        uint32_t device;
        int64_t read;
        int64_t expect;
    };
    // The steps share one map, so their order matters. The first sets the offset to 90000 - 10000
    // = 80000. The third would map to 90100, later than its read time 90095, so the offset drops
    // to 79995 and 10110 then gives 90105. After the drop to 79900, a minute adds 6 ms: 70500 +
    // 79900 + 6 = 150406.
    const Step steps[] = {
        {"the first event sets the offset", 10000, 90000, 90000},
        {"read late: keeps the device's spacing", 10030, 90200, 90030},
        {"read with less delay: the offset drops", 10100, 90095, 90095},
        {"then the spacing holds from there", 10110, 90300, 90105},
        {"device ahead of the reading: never later than read", 10500, 90400, 90400},
        {"a minute of creep at most 6 ms", 10500 + 60000, 90400 + 60000 + 50, 90400 + 60000 + 6},
        {"the device clock wraps: starts again", 5, 160000, 160000},
        {"and maps on from there", 25, 160500, 160020},
    };
    // A zeroed map means that no event has been seen yet, so the first one sets the offset.
    VelkClockMap map = {};
    for (const Step& s : steps) EXPECT_EQ(velk_clock_map(&map, s.device, s.read), s.expect) << s.what;
}

}  // namespace
