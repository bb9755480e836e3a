// The timed event queue of a window, key and button names with their aliases, device
// ids and axes opened by name.
#include "platform/input.h"
#include <SDL2/SDL.h>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include "core/mem.h"
#include "platform/device.h"
#include "platform/log.h"
#include "platform/window.h"

// ---------------------------------------------------------------------------------------
// The queue

static int time_after(long s1, long us1, long s2, long us2)
{
    // Strictly later: (5 s, 900000 us) is before (6 s, 100 us), and two equal times give 0. Both
    // the insertion and the time limit below rely on equality not counting as later.
    return s1 > s2 || (s1 == s2 && us1 > us2);
}

// Inserts into a ring buffer kept sorted by time, so the head is the earliest event. With times
// 10, 20, 30 queued, a push at 20 moves only the 30 and lands behind the older 20. Returns 0 and
// leaves the queue as it was when it is full.
int velk_queue_push(EventQueue* q, int code, int pressed, long seconds, long microseconds)
{
    if (q->count >= VELK_QUEUE_SIZE) return 0;
    // The top bit marks a release, so a code has to fit in the low 31 bits; velk_queue_take splits
    // the two again.
    uint32_t stored = static_cast<uint32_t>(code) | (pressed ? 0u : 0x80000000u);
    // The first free slot, worked out from the old count; it has to be read before count goes up.
    uint32_t at = (q->head + q->count) % VELK_QUEUE_SIZE;
    q->count++;
    // Walk towards the head past every later event; equal times keep their arrival order.
    while (at != q->head) {
        // Adding the size before subtracting 1 keeps the unsigned index from wrapping below zero:
        // slot 0 steps back to the last slot.
        uint32_t before = (at + VELK_QUEUE_SIZE - 1) % VELK_QUEUE_SIZE;
        if (!time_after(q->seconds[before], q->microseconds[before], seconds, microseconds)) break;
        q->codes[at] = q->codes[before];
        q->seconds[at] = q->seconds[before];
        q->microseconds[at] = q->microseconds[before];
        at = before;
    }
    q->codes[at] = stored;
    q->seconds[at] = seconds;
    q->microseconds[at] = microseconds;
    return 1;
}

// Removes the earliest event. With limited set, an event at exactly the given time is still handed
// out and only a later one is held back; code and pressed are written only when 1 is returned.
int velk_queue_take(EventQueue* q, int* code, int* pressed, int limited, long seconds, long microseconds)
{
    if (q->count == 0) return 0;
    uint32_t h = q->head;
    // Testing the head alone is enough, since the queue is sorted and everything behind it is at
    // least as late.
    if (limited && time_after(q->seconds[h], q->microseconds[h], seconds, microseconds)) return 0;
    *code = static_cast<int>(q->codes[h] & 0x7FFFFFFFu);
    *pressed = (q->codes[h] & 0x80000000u) ? 0 : 1;
    q->head = (h + 1) % VELK_QUEUE_SIZE;
    q->count--;
    return 1;
}

// The window's input_mutex guards the queue against pushes and takes from other threads. The
// result of the push is not passed on, so the caller is not told when a full queue refuses the
// event.
void velk_event_push(VelkWindow* window, int code, int pressed, long seconds, long microseconds)
{
    std::lock_guard<std::mutex> lock(window->input_mutex);
    velk_queue_push(&window->queue, code, pressed, seconds, microseconds);
}

void velk_event_push_now(VelkWindow* window, int code, int pressed)
{
    // The time is taken before the lock, so waiting for the mutex does not make the event look
    // later than it was.
    long s, us;
    velk_time(&s, &us);
    velk_event_push(window, code, pressed, s, us);
}

static int take_locked(VelkWindow* window, int* code, int* pressed, int limited, long s, long us)
{
    std::lock_guard<std::mutex> lock(window->input_mutex);
    return velk_queue_take(&window->queue, code, pressed, limited, s, us);
}

// Takes from the queue first and polls the devices only when that yields nothing, then tries once
// more. It does not wait for input: 0 means nothing is due now.
static int event_take(VelkWindow* window, int* code, int* pressed, int limited, long s, long us)
{
    velk_window_pump(window);
    if (take_locked(window, code, pressed, limited, s, us)) return 1;
    // The input mutex is not held here. It is not recursive, so a poll_fn that calls
    // velk_event_push would deadlock if it were.
    for (VelkDevice* d = window->devices; d; d = d->next)
        if ((d->poll || window->watch_all) && d->poll_fn) d->poll_fn(d);
    return take_locked(window, code, pressed, limited, s, us);
}

// Events later than the limit stay queued for a later call, so a caller can work through input up
// to a chosen moment.
int velk_event_next_before(VelkWindow* window, int* code, int* pressed, long seconds, long microseconds)
{
    return event_take(window, code, pressed, 1, seconds, microseconds);
}

int velk_event_next(VelkWindow* window, int* code, int* pressed)
{
    // With limited at 0 the two zero times are ignored.
    return event_take(window, code, pressed, 0, 0, 0);
}

// Turns a device's own millisecond stamp into the read clock by keeping an offset between the two.
// First call with device 1000, read 5000: offset 4000, result 5000. Then device 1100, read 5130:
// the candidate 4030 is above the offset, which stays 4000, so the result is 5100 and the 30 ms of
// delivery delay is taken out.
int64_t velk_clock_map(VelkClockMap* m, uint32_t device_ms, int64_t read_ms)
{
    const int64_t reset_ms = 60000, creep_per_ms = 10000;
    int64_t candidate = read_ms - static_cast<int64_t>(device_ms);
    // A smaller candidate means a faster delivery than before and is adopted at once. One more
    // than a minute above the offset means the clocks no longer match, as when the 32-bit device
    // counter wraps to 0, and the map starts afresh.
    if (!m->valid || candidate < m->offset || candidate > m->offset + reset_ms) {
        m->offset = candidate;
        m->valid = 1;
    } else {
        int64_t allowance = (read_ms - m->last_read) / creep_per_ms;
        if (allowance > 0) m->offset = std::min(candidate, m->offset + allowance);
    }
    m->last_read = read_ms;
    int64_t t = static_cast<int64_t>(device_ms) + m->offset;
    return t > read_ms ? read_ms : t;
}

// ---------------------------------------------------------------------------------------
// Scan codes

struct ScanPair {
    int sdl;
    int set1;
};

// PC set-1 make codes (0x100 for the E0-prefixed keys) of SDL's USB-usage scancodes.
// Pause and Num Lock follow the system's convention: Pause 0x45, Num Lock 0x145.
static constexpr ScanPair kScanTable[] = {
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_END, 0x14F}, {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_RIGHT, 0x14D}, {SDL_SCANCODE_LEFT, 0x14B}, {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_APPLICATION, 0x15D}, {SDL_SCANCODE_POWER, 0x15E},
    {SDL_SCANCODE_KP_EQUALS, 0x59}, {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65},
    {SDL_SCANCODE_F15, 0x66}, {SDL_SCANCODE_F16, 0x67}, {SDL_SCANCODE_F17, 0x68}, {SDL_SCANCODE_F18, 0x69},
    {SDL_SCANCODE_F19, 0x6A}, {SDL_SCANCODE_F20, 0x6B}, {SDL_SCANCODE_F21, 0x6C}, {SDL_SCANCODE_F22, 0x6D},
    {SDL_SCANCODE_F23, 0x6E}, {SDL_SCANCODE_F24, 0x76}, {SDL_SCANCODE_HELP, 0x163},
    {SDL_SCANCODE_STOP, 0x168}, {SDL_SCANCODE_UNDO, 0x108}, {SDL_SCANCODE_CUT, 0x117},
    {SDL_SCANCODE_COPY, 0x118}, {SDL_SCANCODE_PASTE, 0x10A}, {SDL_SCANCODE_FIND, 0x165},
    {SDL_SCANCODE_MUTE, 0x120}, {SDL_SCANCODE_VOLUMEUP, 0x130}, {SDL_SCANCODE_VOLUMEDOWN, 0x12E},
    {SDL_SCANCODE_KP_COMMA, 0x7E}, {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B}, {SDL_SCANCODE_INTERNATIONAL6, 0x5C}, {SDL_SCANCODE_LANG1, 0xF2},
    {SDL_SCANCODE_LANG2, 0xF1}, {SDL_SCANCODE_LANG3, 0x78}, {SDL_SCANCODE_LANG4, 0x77},
    {SDL_SCANCODE_SYSREQ, 0x54},
    {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_LGUI, 0x15B}, {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_AUDIONEXT, 0x119}, {SDL_SCANCODE_AUDIOPREV, 0x110}, {SDL_SCANCODE_AUDIOSTOP, 0x124},
    {SDL_SCANCODE_AUDIOPLAY, 0x122}, {SDL_SCANCODE_AUDIOMUTE, 0x120}, {SDL_SCANCODE_MEDIASELECT, 0x16D},
    {SDL_SCANCODE_WWW, 0x132}, {SDL_SCANCODE_MAIL, 0x16C}, {SDL_SCANCODE_CALCULATOR, 0x121},
    {SDL_SCANCODE_COMPUTER, 0x16B}, {SDL_SCANCODE_AC_SEARCH, 0x165}, {SDL_SCANCODE_AC_HOME, 0x132},
    {SDL_SCANCODE_AC_BACK, 0x16A}, {SDL_SCANCODE_AC_FORWARD, 0x169}, {SDL_SCANCODE_AC_STOP, 0x168},
    {SDL_SCANCODE_AC_REFRESH, 0x167}, {SDL_SCANCODE_AC_BOOKMARKS, 0x166}, {SDL_SCANCODE_SLEEP, 0x15F},
};

// Gives the 9-bit scan code for an SDL scancode, or -1 when it is out of range or not in the
// table. call_once makes the first use from several threads build the table just once.
int velk_scancode_to_set1(int sdl_scancode)
{
    static int table[SDL_NUM_SCANCODES];
    static std::once_flag built;
    std::call_once(built, [] {
        // The static table starts out as zeros, so it is filled with -1 first; the loop below
        // treats a negative entry as still free and keeps the first pair listed for a scancode.
        for (int& v : table) v = -1;
        for (const ScanPair& p : kScanTable)
            if (table[p.sdl] < 0) table[p.sdl] = p.set1;
    });
    if (sdl_scancode < 0 || sdl_scancode >= SDL_NUM_SCANCODES) return -1;
    return table[sdl_scancode];
}

// ---------------------------------------------------------------------------------------
// Names

struct SpecialName {
    // In kSpecialNames this is the complete code; in kBuiltinNames it is a bare scan code, to
    // which VELK_KEY_BASE must be added.
    int code;
    const char* name;
};

static constexpr SpecialName kSpecialNames[] = {
    {VELK_CLOSE, "Close"},
    {VELK_MOUSE_LEFT, "Mouse Left"},
    {VELK_MOUSE_MIDDLE, "Mouse Middle"},
    {VELK_MOUSE_RIGHT, "Mouse Right"},
};

// The fallback names of the keyboard codes, in the order lookups search them.
static constexpr SpecialName kBuiltinNames[] = {
    {0x01, "Esc"},
    {0x0B, "0"}, {0x02, "1"}, {0x03, "2"}, {0x04, "3"}, {0x05, "4"}, {0x06, "5"}, {0x07, "6"},
    {0x08, "7"}, {0x09, "8"}, {0x0A, "9"},
    {0x1E, "A"}, {0x30, "B"}, {0x2E, "C"}, {0x20, "D"}, {0x12, "E"}, {0x21, "F"}, {0x22, "G"},
    {0x23, "H"}, {0x17, "I"}, {0x24, "J"}, {0x25, "K"}, {0x26, "L"}, {0x32, "M"}, {0x31, "N"},
    {0x18, "O"}, {0x19, "P"}, {0x10, "Q"}, {0x13, "R"}, {0x1F, "S"}, {0x14, "T"}, {0x16, "U"},
    {0x2F, "V"}, {0x11, "W"}, {0x2D, "X"}, {0x15, "Y"}, {0x2C, "Z"},
    {0x0C, "-"}, {0x0D, "="}, {0x1A, "["}, {0x1B, "]"}, {0x27, ";"}, {0x28, "'"}, {0x29, "`"},
    {0x2B, "\\"}, {0x33, ","}, {0x34, "."}, {0x35, "/"},
    {0x0E, "Backspace"}, {0x0F, "Tab"}, {0x1C, "Enter"}, {0x1D, "Left Ctrl"}, {0x2A, "Left Shift"},
    {0x36, "Right Shift"}, {0x39, "Space"}, {0x39, " "}, {0x3A, "Caps Lock"}, {0x11D, "Right Ctrl"},
    {0x152, "Insert"}, {0x153, "Delete"}, {0x147, "Home"}, {0x14F, "End"}, {0x149, "Page Up"},
    {0x151, "Page Down"}, {0x148, "Up"}, {0x150, "Down"}, {0x14B, "Left"}, {0x14D, "Right"},
    {0x3B, "F1"}, {0x3C, "F2"}, {0x3D, "F3"}, {0x3E, "F4"}, {0x3F, "F5"}, {0x40, "F6"},
    {0x41, "F7"}, {0x42, "F8"}, {0x43, "F9"}, {0x44, "F10"}, {0x57, "F11"}, {0x58, "F12"},
    {0x45, "Pause"}, {0x145, "Num Lock"}, {0x135, "Keypad /"}, {0x37, "Keypad *"}, {0x4A, "Keypad -"},
    {0x47, "Keypad 7"}, {0x48, "Keypad 8"}, {0x49, "Keypad 9"}, {0x4E, "Keypad +"},
    {0x4B, "Keypad 4"}, {0x4C, "Keypad 5"}, {0x4D, "Keypad 6"},
    {0x4F, "Keypad 1"}, {0x50, "Keypad 2"}, {0x51, "Keypad 3"}, {0x11C, "Keypad Enter"},
    {0x52, "Keypad 0"}, {0x53, "Keypad ."},
};
// Catches an entry lost or added by accident; change the number together with the table.
static_assert(sizeof kBuiltinNames / sizeof kBuiltinNames[0] == 98);

// Guards both the interned strings and the alias list. It is not recursive, so velk_intern must
// not be called while it is held.
static std::mutex s_names_mutex;
static DynArray<const char*> s_interned;  // byte order

// Returns one shared copy per distinct text, so equal texts give the same pointer. Nothing here
// frees a stored copy, so callers may keep the pointer and must not free it. Null means memory ran
// out.
const char* velk_intern(const char* text)
{
    std::lock_guard<std::mutex> lock(s_names_mutex);
    // Binary search over the sorted list; when the text is not found, lo ends as the index where
    // it belongs.
    size_t lo = 0, hi = s_interned.count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        int c = strcmp(s_interned.items[mid], text);
        if (c == 0) return s_interned.items[mid];
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    char* copy = strdup(text);
    if (!copy) return nullptr;
    // The push only makes room for one more pointer at the end. Adding "B" to "A", "C": lo is 1,
    // the list becomes A, C, B, the move makes it A, C, C, and the store gives A, B, C.
    if (!dyn_push(s_interned, static_cast<const char*>(copy))) {
        free(copy);
        return nullptr;
    }
    memmove(&s_interned.items[lo + 1], &s_interned.items[lo], (s_interned.count - 1 - lo) * sizeof(const char*));
    s_interned.items[lo] = copy;
    return copy;
}

// The system's name of each 9-bit scan code: the name of the key that the current keyboard
// layout puts there, or "" before SDL's keyboard is up (then the built-in names serve).
static const char* s_system_names[512];

// Filled once, at the first name lookup, and keeps the keyboard layout found at that moment.
static void system_names_build()
{
    static std::once_flag built;
    std::call_once(built, [] {
        const char* empty = velk_intern("");
        // Unnamed codes point to an empty string rather than null, so readers can test the first
        // character directly.
        for (const char*& n : s_system_names) n = empty;
        bool keyboard = SDL_WasInit(SDL_INIT_VIDEO) != 0;
        for (const ScanPair& p : kScanTable) {
            // Several SDL keys may share a scan code; the first that yields a name keeps it. For
            // 0x2B the backslash key is asked before the non-US hash key.
            if (s_system_names[p.set1][0] != '\0' || !keyboard) continue;
            const char* name = SDL_GetKeyName(SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(p.sdl)));
            if (name && name[0]) {
                const char* stored = velk_intern(name);
                if (stored) s_system_names[p.set1] = stored;
            }
        }
    });
}

static int relaxed_char(int c)
{
    // The value must be that of an unsigned char or EOF, as isspace and tolower require;
    // velk_name_compare casts for this reason.
    if (c == '_' || isspace(c)) return ' ';
    return tolower(c);
}

// Orders like strcmp but ignores case and treats an underscore as a blank, so "Mouse_Left" equals
// "mouse left". Blanks are matched one for one: "Page Up" with two blanks in the middle is a
// different name.
int velk_name_compare(const char* a, const char* b)
{
    for (;; a++, b++) {
        int ca = relaxed_char(static_cast<unsigned char>(*a));
        int cb = relaxed_char(static_cast<unsigned char>(*b));
        if (ca != cb) return ca - cb;
        // The terminator maps to itself, so reaching it here means both strings ended together; a
        // shorter string has already differed above.
        if (ca == 0) return 0;
    }
}

// ---------------------------------------------------------------------------------------
// Aliases

struct Alias {
    // Both strings are interned, so an entry does not depend on the caller's buffers.
    const char* alias;
    const char* input;
};

static DynArray<Alias> s_aliases;

// The caller must hold s_names_mutex. The match is exact, including case and underscores, unlike
// the relaxed lookup of key names.
static const Alias* alias_find(const char* name)
{
    // Testing before the decrement lets the unsigned index run down to 0 without wrapping, and
    // handles an empty list.
    for (size_t i = s_aliases.count; i-- > 0;)
        if (strcmp(s_aliases.items[i].alias, name) == 0) return &s_aliases.items[i];
    return nullptr;
}

// The first alias for a name wins; a second is logged and refused with 0.
int velk_alias_add(const char* alias, const char* input_name)
{
    std::unique_lock<std::mutex> lock(s_names_mutex);
    if (alias_find(alias)) {
        lock.unlock();
        velk_log("Second alias for '%s' ('%s') ignored\n", alias, input_name);
        return 0;
    }
    // velk_intern locks the same mutex, so it has to be released around the two calls and taken
    // again for the push.
    lock.unlock();
    Alias a{velk_intern(alias), velk_intern(input_name)};
    lock.lock();
    if (!a.alias || !a.input || !dyn_push(s_aliases, a)) {
        lock.unlock();
        velk_log("Can't alias %s to %s -- out of memory\n", alias, input_name);
        return 0;
    }
    return 1;
}

// Resolves one step only: the result is not looked up as an alias again. A name without an alias
// comes back as the caller's own pointer.
const char* velk_alias_resolve(const char* name)
{
    std::lock_guard<std::mutex> lock(s_names_mutex);
    const Alias* a = alias_find(name);
    return a ? a->input : name;
}

// ---------------------------------------------------------------------------------------
// Codes and names

static int table_match(const char* name, int relaxed, int* code)
{
    // Search order is special names, then the layout's names, then the built-in ones; code is
    // written only on a match.
    for (const SpecialName& s : kSpecialNames)
        if (relaxed ? velk_name_compare(s.name, name) == 0 : strcmp(s.name, name) == 0) {
            *code = s.code;
            return 1;
        }
    for (int sc = 0; sc < 512; sc++) {
        const char* n = s_system_names[sc];
        // Skipping unnamed codes keeps an empty name from matching the first of them.
        if (!n[0]) continue;
        if (relaxed ? velk_name_compare(n, name) == 0 : strcmp(n, name) == 0) {
            *code = VELK_KEY_BASE + sc;
            return 1;
        }
    }
    for (const SpecialName& s : kBuiltinNames)
        if (relaxed ? velk_name_compare(s.name, name) == 0 : strcmp(s.name, name) == 0) {
            *code = VELK_KEY_BASE + s.code;
            return 1;
        }
    return 0;
}

// Reads "device.<kind>[n]" or "device <spaced> n"; 1 with the device's name and the number.
static int parse_device_item(const char* name, const char* kind, const char* spaced_kind, char device[64], int* number)
{
    // The doubled percent signs survive snprintf, so kind "key" gives the pattern
    // "%63[^.].key[%d]". The width 63 leaves room for the terminator in device[64].
    char dotted[32], spaced[32];
    snprintf(dotted, sizeof dotted, "%%63[^.].%s[%%d]", kind);
    snprintf(spaced, sizeof spaced, "%%63s %s %%d", spaced_kind);
    if (sscanf(name, dotted, device, number) == 2) return 1;
    // Here the device name ends at the first blank: "pad button 3" gives "pad" and 3. This is the
    // form velk_key_name writes for device buttons.
    return sscanf(name, spaced, device, number) == 2;
}

// Tries the alias, the name tables, a hexadecimal scan code and last a device button. Without a
// window only the device step is left out.
int velk_key_code(VelkWindow* window, int* code, const char* name)
{
    system_names_build();
    name = velk_alias_resolve(name);
    // The exact pass goes through every table before the relaxed one starts, so a relaxed match in
    // an earlier table cannot hide an exact one in a later table.
    if (table_match(name, 0, code) || table_match(name, 1, code)) return 1;
    unsigned hex = 0;
    // Reads back the form velk_key_name falls back to: "0x1e" gives VELK_KEY_BASE + 0x1E. Larger
    // values do not fit the 9-bit scan code range and go on to the device lookup.
    if (sscanf(name, "0x%x", &hex) == 1 && hex <= 0x1FF) {
        *code = VELK_KEY_BASE + static_cast<int>(hex);
        return 1;
    }
    char device[64];
    int number = -1;
    if (!window || !parse_device_item(name, "key", "button", device, &number)) return 0;
    // The button number shares the code with the device id and has only the low 8 bits.
    if (number < 0 || number > 255) return 0;
    VelkDevice* d = velk_device_find(window, device);
    if (!d || number >= d->button_count) return 0;
    // Looking up a button also decides whether event_take polls the device: want_buttons supplies
    // the poll flag, and a device without that function gets 0.
    d->poll = d->want_buttons ? d->want_buttons(d) : 0;
    *code = d->id | number;
    return 1;
}

// The reverse of velk_key_code. The result is an interned string, not to be freed, or null when
// the code belongs to no keyboard key and no device of the window.
const char* velk_key_name(VelkWindow* window, int code)
{
    for (const SpecialName& s : kSpecialNames)
        if (s.code == code) return velk_intern(s.name);
    char text[1100];
    if (code < VELK_KEY_BASE || code > VELK_KEY_BASE + 0x1FF) {
        if (!window) return nullptr;
        for (VelkDevice* d = window->devices; d; d = d->next)
            if (d->id == (code & ~0xFFFF) && d->id != 0) {
                // The id sits above the low 16 bits and the button in the lowest 8, so 0x120003 is
                // button 3 of device 0x120000. Cutting the name at 1000 characters leaves room for
                // the suffix in text.
                snprintf(text, sizeof text, "%.1000s button %d", d->name, code & 0xFF);
                return velk_intern(text);
            }
        return nullptr;
    }
    system_names_build();
    int sc = code - VELK_KEY_BASE;
    if (s_system_names[sc][0]) return s_system_names[sc];
    // The first entry wins where a code has two names: 0x39 is reported as "Space", while " "
    // serves only for lookups.
    for (const SpecialName& s : kBuiltinNames)
        if (s.code == sc) return velk_intern(s.name);
    snprintf(text, sizeof text, "0x%x", sc);
    return velk_intern(text);
}

// ---------------------------------------------------------------------------------------
// Device ids and axes

int velk_device_id(VelkWindow* window, const char* name)
{
    // Hashes the name into an id, so a device gets the same one each time unless it collides.
    // Bytes at even positions add up in s1, those at odd positions in s2, which wraps at 256. For
    // "ab" that is 97 + 256 * 98 = 25185, or 0x6261, and the id is 0x62610000.
    uint16_t s1 = 0;
    uint8_t s2 = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; p += 2) {
        s1 = static_cast<uint16_t>(s1 + p[0]);
        // Stops at an odd length; going on would step over the terminator.
        if (!p[1]) break;
        s2 = static_cast<uint8_t>(s2 + p[1]);
    }
    // 15 bits keep the id positive after the shift by 16, and the low 16 bits stay free for the
    // button number.
    int x = (s1 + 256 * s2) & 0x7FFF;
    // Static storage keeps 32 KB off the stack, and one copy per thread avoids a lock; it has to
    // be cleared because it keeps its contents between calls.
    static thread_local uint8_t taken[0x8000];
    memset(taken, 0, sizeof taken);
    for (VelkDevice* d = window ? window->devices : nullptr; d; d = d->next)
        if ((d->id & 0xFFFF) == 0) taken[(d->id >> 16) & 0x7FFF] = 1;
    // On a collision the next free value is taken, wrapping at 0x7FFF. The tries cover all 32768
    // values at least once. 0 is skipped because it is the answer for no free id.
    for (int tries = 0; tries < 65535; tries++) {
        if (x != 0 && !taken[x]) return x << 16;
        x = (x + 1) & 0x7FFF;
    }
    return 0;
}

// Opens an axis by name or alias and returns a handle to be given to velk_axis_close. Null means a
// malformed name, an unknown device, a number out of range, no memory or a device that failed to
// open.
VelkAxis* velk_axis_open(VelkWindow* window, const char* name)
{
    name = velk_alias_resolve(name);
    char device[64];
    int number = -1;
    if (!parse_device_item(name, "axis", "axis", device, &number) || number < 0) return nullptr;
    VelkDevice* d = velk_device_find(window, device);
    if (!d || number >= d->axis_count) return nullptr;
    // Allocated before the device is opened, so running out of memory leaves no open device to
    // undo.
    VelkAxis* axis = static_cast<VelkAxis*>(malloc(sizeof(VelkAxis)));
    if (!axis) return nullptr;
    // Only the first axis opens the device; further ones share it through open_axes. The count
    // goes up after success, so a failed open leaves it at 0 and the next call tries again.
    if (d->open_axes == 0 && d->open && !d->open(d)) {
        free(axis);
        return nullptr;
    }
    d->open_axes++;
    // The handle refers to the device itself, so it has to be closed while the device still
    // exists.
    axis->device = d;
    axis->index = number;
    return axis;
}

int velk_axis_read(VelkAxis* axis)
{
    // A device without a read function reports 0 for every axis.
    return axis->device->read ? axis->device->read(axis->device, axis->index) : 0;
}

void velk_axis_close(VelkAxis* axis)
{
    if (!axis) return;
    VelkDevice* d = axis->device;
    // Mirrors the opening: the device is closed when its last axis goes. Closing a handle twice
    // would spoil this count and free it twice.
    if (--d->open_axes == 0 && d->close) d->close(d);
    free(axis);
}

const char* const* velk_axis_names(VelkWindow* window)
{
    // Stands in for a list not yet created, so callers can walk to the null terminator without a
    // separate test.
    static const char* const empty[] = {nullptr};
    return window->axis_names ? window->axis_names : empty;
}
