// Timed input events of a window, the names of keys, buttons and axes, and aliases.
#pragma once
#include <cstdint>

struct VelkWindow;
struct VelkDevice;

// Input codes: 0-255 typed characters, 0x1000 + set-1 scan code (0x100 = extended key),
// the three mouse buttons, the close request, and device id OR button number.
constexpr int VELK_KEY_BASE = 0x1000;
constexpr int VELK_MOUSE_LEFT = 0x2000;
constexpr int VELK_MOUSE_MIDDLE = 0x2001;
constexpr int VELK_MOUSE_RIGHT = 0x2002;
constexpr int VELK_CLOSE = 0xDEAD;
constexpr int VELK_QUEUE_SIZE = 256;

struct InputEvent {
    int code;
    int pressed;
    long seconds;
    long microseconds;
};

// Kept in time order; a release is stored as code | 0x80000000.
struct EventQueue {
    uint32_t head;
    uint32_t count;
    uint32_t codes[VELK_QUEUE_SIZE];
    long seconds[VELK_QUEUE_SIZE];
    long microseconds[VELK_QUEUE_SIZE];
};

struct VelkAxis {
    VelkDevice* device;
    int index;
};

// The queue itself, without locks or pumping. Push returns 0 when the queue was full.
int velk_queue_push(EventQueue* q, int code, int pressed, long seconds, long microseconds);
// Takes the head event; with limited set only when it is due at or before the time.
int velk_queue_take(EventQueue* q, int* code, int* pressed, int limited, long seconds, long microseconds);

void velk_event_push(VelkWindow* window, int code, int pressed, long seconds, long microseconds);
void velk_event_push_now(VelkWindow* window, int code, int pressed);
int velk_event_next_before(VelkWindow* window, int* code, int* pressed, long seconds, long microseconds);
int velk_event_next(VelkWindow* window, int* code, int* pressed);

int velk_key_code(VelkWindow* window, int* code, const char* name);
const char* velk_key_name(VelkWindow* window, int code);

VelkAxis* velk_axis_open(VelkWindow* window, const char* name);
int velk_axis_read(VelkAxis* axis);
void velk_axis_close(VelkAxis* axis);
const char* const* velk_axis_names(VelkWindow* window);

int velk_alias_add(const char* alias, const char* input_name);
const char* velk_alias_resolve(const char* name);
int velk_name_compare(const char* a, const char* b);

// The id rule for a new device of the window: a free, non-zero x << 16, or 0 when none was found.
int velk_device_id(VelkWindow* window, const char* name);
// The one stored copy of the text, kept for the run; NULL when memory runs out.
const char* velk_intern(const char* text);

// Event times from a device's own millisecond clock (32 bits that wrap, such as the X
// server's) carried over to velk_time milliseconds. The offset between the clocks is the
// smallest difference between a reading and the device time of an event read then, so
// the events of one frame keep their true spacing however late they are read; it may
// creep up by 1 ms per 10 s to follow a drifting device clock, and starts again after a
// jump of a minute or more (the device clock wrapped or was reset).
struct VelkClockMap {
    int valid;
    int64_t offset;     // velk ms - device ms
    int64_t last_read;  // velk ms of the previous reading
};
// The velk_time milliseconds of an event stamped device_ms and read at read_ms; never
// later than read_ms.
int64_t velk_clock_map(VelkClockMap* map, uint32_t device_ms, int64_t read_ms);

// The set-1 scan code (0x100 for extended keys) of an SDL scancode, or -1 when it has none.
int velk_scancode_to_set1(int sdl_scancode);
