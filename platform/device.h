// Input devices behind the button and axis names: the cursor, joysticks (SDL's joystick
// interface in the place of DirectInput) and, with "dinputsticksonly" off, mouse and keyboard.
#pragma once
#include <cstdint>

struct VelkWindow;
union SDL_Event;

constexpr int VELK_DEVICE_MAX_AXES = 100;
// Button codes carry the button number in 8 bits, so a device keeps at most this many.
constexpr int VELK_DEVICE_MAX_BUTTONS = 256;
constexpr int VELK_DEVICE_BUFFER = 25;

enum VelkDeviceKind { VELK_DEVICE_CURSOR, VELK_DEVICE_JOYSTICK, VELK_DEVICE_MOUSE, VELK_DEVICE_KEYBOARD };

// One buffered change of an axis or button, with its time on the velk_time clock in ms.
struct VelkDeviceEntry {
    int is_button;
    int index;
    int value;
    int64_t ms;
};

struct VelkDevice {
    VelkDevice* next;
    VelkWindow* window;
    const char* name;
    int id;
    int open_axes;
    int poll;
    int button_count;
    int axis_count;
    int (*want_buttons)(VelkDevice* device);
    int (*open)(VelkDevice* device);
    void (*close)(VelkDevice* device);
    int (*read)(VelkDevice* device, int axis);
    void (*poll_fn)(VelkDevice* device);
    void (*destroy)(VelkDevice* device);

    // SDL-backed devices.
    int kind;
    void* joystick;      // SDL_Joystick*
    int32_t instance;    // SDL joystick instance id
    int acquired;        // entries are buffered only while acquired
    int buffered;        // 0: immediate mode, the state is read and compared at each poll
    int relative;
    int32_t axes[VELK_DEVICE_MAX_AXES];
    uint8_t buttons[VELK_DEVICE_MAX_BUTTONS];
    VelkDeviceEntry entries[VELK_DEVICE_BUFFER];
    int entry_head;
    int entry_count;
    int overflowed;      // entries were lost; the next poll resynchronises from the state
    int64_t adjustment;  // ms taken off buffered times that lay ahead of the clock
};

void velk_cursor_device_add(VelkWindow* window);
// Opens SDL's joystick interface and adds its devices; 0 when input devices are off or unavailable.
int velk_dinput_roll_call(VelkWindow* window);
// Destroys every device of the window ("Closing input devices").
void velk_devices_close(VelkWindow* window);

// Joins a device to the window's list; it gets its id from its name. 0 (and the device
// destroyed) when no id is free.
int velk_device_add(VelkWindow* window, VelkDevice* device);
VelkDevice* velk_device_find(VelkWindow* window, const char* name);
// Buffers one change for the next poll (while acquired); the event pump calls it.
void velk_device_feed(VelkDevice* device, int is_button, int index, int value, int64_t ms);
// Routes an SDL joystick, mouse or key event to the device it belongs to.
void velk_devices_route(VelkWindow* window, const SDL_Event* event, int64_t ms);
// While on, every device is acquired and polled, so that a capture can see the first
// button of a pad none of whose buttons is bound yet; off, devices without a bound
// button and without an open axis are released again.
void velk_devices_watch_all(VelkWindow* window, int on);
// Adds an absolute axis name to the window's list.
void velk_axis_name_add(VelkWindow* window, const char* name);
