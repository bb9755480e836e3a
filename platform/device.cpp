// The cursor device and the devices found through SDL's joystick interface (plus mouse and
// keyboard with "dinputsticksonly" off): buttons become timed events when polled, axes are
// read on demand.
#include "platform/device.h"
#include <SDL2/SDL.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"

// Turns the cursor, joysticks and, on request, the mouse and keyboard into named devices with
// buttons and axes. The roll call creates the devices and links them into the window's list, which
// owns them until velk_devices_close. SDL events reach velk_devices_route, which finds the device
// and stores an entry in its ring; polling or reading the device later empties the ring, updating
// axes and pushing button changes as timed window events. A joystick without buffering is compared
// with its last known state instead. A device takes entries only while it is acquired.
static int64_t clock_ms()
{
    long s, us;
    velk_time(&s, &us);
    // Widened before multiplying, so a 32-bit long cannot overflow: 12 s and 345678 us give 12345.
    return static_cast<int64_t>(s) * 1000 + us / 1000;
}

// The match is exact, case included. A null window gives null.
VelkDevice* velk_device_find(VelkWindow* window, const char* name)
{
    for (VelkDevice* d = window ? window->devices : nullptr; d; d = d->next)
        if (strcmp(d->name, name) == 0) return d;
    return nullptr;
}

// Takes ownership in either case: on 0 the device has been destroyed and the caller must not touch
// it again. New devices go to the head of the list, so later ones are found first.
int velk_device_add(VelkWindow* window, VelkDevice* device)
{
    device->window = window;
    device->id = velk_device_id(window, device->name);
    if (device->id == 0) {
        // Every id is taken: the device could never be told apart from another one.
        velk_log("No free id for \"%s\"; device dropped\n", device->name);
        if (device->destroy) device->destroy(device);
        return 0;
    }
    device->next = window->devices;
    window->devices = device;
    return 1;
}

void velk_axis_name_add(VelkWindow* window, const char* name)
{
    // The caller may reuse its buffer for the next name, as sdl_device_join does, so the interned
    // pointer is stored and not the argument. A failed intern adds nothing.
    const char* stored = velk_intern(name);
    if (stored) dyn_push(window->axis_building, stored);
}

// ---------------------------------------------------------------------------------------
// The cursor

static int cursor_answer_yes(VelkDevice*) { return 1; }
static void cursor_nothing(VelkDevice*) {}
static void cursor_destroy(VelkDevice* d) { free(d); }

// Whether SDL_GetGlobalMouseState answers in desktop coordinates. Drivers without a
// desktop-wide query (offscreen, KMS/DRM, Wayland under SDL 2) answer with SDL's own
// window-relative position instead, from which the window's place must not be taken.
static int cursor_desktop_query()
{
    static const char* const desktop[] = {"x11", "windows", "cocoa"};
    const char* driver = SDL_GetCurrentVideoDriver();
    for (const char* d : desktop)
        if (driver && strcmp(driver, d) == 0) return 1;
    return 0;
}

// Gives the position relative to the window; axis 0 is x and any other axis is y. Without a window
// the answer is 0.
static int cursor_read(VelkDevice* d, int axis)
{
    SDL_Window* w = d->window ? d->window->window : nullptr;
    if (!w) return 0;
    int x = 0, y = 0;
    // Outside the window (no mouse focus) the position still counts from the window's
    // corner, where the desktop query can tell it.
    if (SDL_GetMouseFocus() == w || !cursor_desktop_query()) {
        SDL_GetMouseState(&x, &y);
    } else {
        int wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&x, &y);
        SDL_GetWindowPosition(w, &wx, &wy);
        // With the window at 100, 50 and the pointer at 90, 70 on the desktop this gives -10, 20;
        // values outside the window can be negative.
        x -= wx;
        y -= wy;
    }
    return axis == 0 ? x : y;
}

// The device has no buttons and its poll does nothing, so it never makes events; its axes are read
// on demand. The aliases are added only once the device is in the list.
void velk_cursor_device_add(VelkWindow* window)
{
    VelkDevice* d = static_cast<VelkDevice*>(calloc(1, sizeof(VelkDevice)));
    if (!d) return;
    d->name = velk_intern("cursor");
    d->kind = VELK_DEVICE_CURSOR;
    d->axis_count = 2;
    d->want_buttons = cursor_answer_yes;
    d->open = cursor_answer_yes;
    d->close = cursor_nothing;
    d->read = cursor_read;
    d->poll_fn = cursor_nothing;
    d->destroy = cursor_destroy;
    if (!d->name || !velk_device_add(window, d)) return;
    velk_alias_add("cursor-x", "cursor.axis[0]");
    velk_alias_add("cursor-y", "cursor.axis[1]");
}

// ---------------------------------------------------------------------------------------
// Devices of SDL's joystick, mouse and keyboard interfaces

static int mouse_button_index(int sdl_button)
{
    // SDL numbers the middle button before the right one; here right is 1 and middle 2. Any other
    // button gives -1, which state_read skips and velk_device_feed rejects.
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return 0;
    case SDL_BUTTON_RIGHT: return 1;
    case SDL_BUTTON_MIDDLE: return 2;
    case SDL_BUTTON_X1: return 3;
    case SDL_BUTTON_X2: return 4;
    }
    return -1;
}

// The keyboard device's button numbers are the 8-bit key codes: set-1 code, 0x80 for extended.
static int keyboard_button_index(int sdl_scancode)
{
    int set1 = velk_scancode_to_set1(sdl_scancode);
    if (set1 < 0) return -1;
    // The keyboard's own numbering has Num Lock at 0x45 and Pause at 0xC5, the other way
    // round from the key messages' scan codes.
    if (set1 == 0x45) return 0xC5;
    // These two exceptions must come before the general rule, which would give 0x45 and 0xC5 the
    // other way round.
    if (set1 == 0x145) return 0x45;
    // The low seven bits stay and the extended flag moves from 0x100 to 0x80: 0x1E stays 0x1E,
    // while 0x11D becomes 0x9D.
    return (set1 & 0x7F) | ((set1 & 0x100) ? 0x80 : 0);
}

// The device's present state, for immediate mode and to catch up after lost entries.
static void state_read(VelkDevice* d, int32_t* axes, uint8_t* buttons)
{
    // Starts from the stored axes, so mouse and keyboard, whose axes are not queried here, hand
    // back what they had. Callers must pass arrays of the full maximum size.
    memcpy(axes, d->axes, sizeof d->axes);
    memset(buttons, 0, VELK_DEVICE_MAX_BUTTONS);
    if (d->kind == VELK_DEVICE_JOYSTICK) {
        SDL_Joystick* j = static_cast<SDL_Joystick*>(d->joystick);
        for (int i = 0; i < d->axis_count; i++) {
            int v = SDL_JoystickGetAxis(j, i);
            // SDL's range is lopsided; turning -32768 into -32767 makes both ends equally far from
            // zero.
            axes[i] = v < -32767 ? -32767 : v;
        }
        for (int i = 0; i < d->button_count; i++) buttons[i] = SDL_JoystickGetButton(j, i) ? 1 : 0;
    } else if (d->kind == VELK_DEVICE_MOUSE) {
        Uint32 mask = SDL_GetMouseState(nullptr, nullptr);
        for (int b = SDL_BUTTON_LEFT; b <= SDL_BUTTON_X2; b++) {
            int i = mouse_button_index(b);
            if (i >= 0 && i < d->button_count) buttons[i] = (mask & SDL_BUTTON(b)) ? 1 : 0;
        }
    } else if (d->kind == VELK_DEVICE_KEYBOARD) {
        int n = 0;
        const Uint8* keys = SDL_GetKeyboardState(&n);
        for (int sc = 0; sc < n; sc++) {
            int i = keyboard_button_index(sc);
            // Only ever sets a button, so where two scancodes share a number, one held key is
            // enough.
            if (i >= 0 && i < d->button_count && keys[sc]) buttons[i] = 1;
        }
    }
}

// The button number is ORed into the device id, so the id must leave those low bits clear. 12345
// ms is sent as 12 s and 345000 us.
static void push_button(VelkDevice* d, int button, int pressed, int64_t ms)
{
    velk_event_push(d->window, d->id | button, pressed, static_cast<long>(ms / 1000),
                    static_cast<long>(ms % 1000) * 1000);
}

// Compares the state with the previous one: a change becomes an event stamped now, so a
// press and release between two polls is never seen.
static void poll_state(VelkDevice* d)
{
    int32_t axes[VELK_DEVICE_MAX_AXES];
    uint8_t buttons[VELK_DEVICE_MAX_BUTTONS];
    // Read into scratch arrays, so that d->buttons still holds the previous state for the
    // comparison.
    state_read(d, axes, buttons);
    if (!d->relative) memcpy(d->axes, axes, sizeof d->axes);
    int64_t now = clock_ms();
    for (int i = 0; i < d->button_count; i++) {
        if (buttons[i] == d->buttons[i]) continue;
        d->buttons[i] = buttons[i];
        push_button(d, i, buttons[i] != 0, now);
    }
}

// Brings axes and buttons up to date. An unbuffered joystick is compared with its last state;
// every other device empties its ring, oldest entry first.
static void sdl_device_poll(VelkDevice* d)
{
    if (d->kind == VELK_DEVICE_JOYSTICK && !d->buffered) {
        SDL_JoystickUpdate();
        poll_state(d);
        return;
    }
    while (d->entry_count > 0) {
        VelkDeviceEntry e = d->entries[d->entry_head];
        d->entry_head = (d->entry_head + 1) % VELK_DEVICE_BUFFER;
        d->entry_count--;
        if (!e.is_button) {
            // Relative motion adds up until it is read; an absolute axis takes the newest value.
            if (d->relative) d->axes[e.index] += e.value;
            else d->axes[e.index] = e.value;
            continue;
        }
        uint8_t byte = e.value ? 1 : 0;
        // Drops an entry that changes nothing, for instance a press already known from the state
        // taken at acquire time.
        if (byte == d->buttons[e.index]) continue;
        d->buttons[e.index] = byte;
        // Buffered times may run ahead of the clock; keep them behind it, shifting
        // every later one by the same amount.
        int64_t ms = e.ms - d->adjustment;
        int64_t now = clock_ms();
        if (ms > now) {
            // The shift only grows. With the clock at 1000, an entry at 1050 sets it to 50 and is
            // stamped 1000; one at 1060 is then stamped 1010, so spacing and order are kept.
            d->adjustment = e.ms - now;
            ms = now;
        }
        push_button(d, e.index, byte, ms);
    }
    // Comes after the ring is empty, because the lost entries are newer than those stored. The
    // state comparison then sends whatever button changes are still outstanding, stamped now.
    if (d->overflowed) {
        d->overflowed = 0;
        poll_state(d);
    }
}

// Stores one change for the next poll. Input is ignored while the device is released or
// unbuffered, and so is an index out of range, including the -1 of an unmapped button or key.
void velk_device_feed(VelkDevice* d, int is_button, int index, int value, int64_t ms)
{
    if (!d->acquired || !d->buffered) return;
    if (is_button ? index >= d->button_count : index >= d->axis_count) return;
    if (index < 0) return;
    if (!is_button && d->relative) {
        // Relative motion since the last button change adds up in one entry.
        for (int k = d->entry_count; k-- > 0;) {
            VelkDeviceEntry& e = d->entries[(d->entry_head + k) % VELK_DEVICE_BUFFER];
            // A button entry is a barrier: motion after a click must not be merged into motion
            // before it.
            if (e.is_button) break;
            if (e.index == index) {
                // Entries of other axes are passed over: x 3, y 2, x 4 leaves x 7 and y 2. The
                // entry keeps the time of its first motion.
                e.value += value;
                return;
            }
        }
    }
    // A full ring drops the new entry and keeps the old ones; the flag makes the next poll catch
    // up from the present state.
    if (d->entry_count == VELK_DEVICE_BUFFER) {
        d->overflowed = 1;
        return;
    }
    d->entries[(d->entry_head + d->entry_count) % VELK_DEVICE_BUFFER] = {is_button, index, value, ms};
    d->entry_count++;
}

// Fills both the want_buttons and the open slot. Calling it again on an acquired device changes
// nothing, so waiting entries survive.
static int sdl_device_acquire(VelkDevice* d)
{
    // Changes while released were never buffered: start from the present state, so an
    // axis held over when it is opened reads where it stands.
    if (!d->acquired && d->kind == VELK_DEVICE_JOYSTICK) {
        int32_t axes[VELK_DEVICE_MAX_AXES];
        // Buttons are written without events: one already held now reports no press, only its
        // release later.
        state_read(d, axes, d->buttons);
        memcpy(d->axes, axes, sizeof d->axes);
        // Anything still in the ring is older than the state just taken and would set the axes
        // back.
        d->entry_count = 0;
    }
    d->acquired = 1;
    return 1;
}

static void sdl_device_close(VelkDevice* d)
{
    // While poll is set the device stays acquired, so closing an axis does not cut off its button
    // events. The SDL joystick itself stays open until the device is destroyed.
    if (d->poll) return;
    d->acquired = 0;
    d->entry_count = 0;
}

static int sdl_device_read(VelkDevice* d, int axis)
{
    // Emptying the ring first means that reading an axis can also push button events.
    sdl_device_poll(d);
    int v = d->axes[axis];
    // Relative motion is handed out once: the next read counts from zero again. The axis must be
    // below axis_count, as it is not checked here.
    if (d->relative) d->axes[axis] = 0;
    return v;
}

static void sdl_device_destroy(VelkDevice* d)
{
    velk_log("Killing %s\n", d->name);
    if (d->adjustment > 0) velk_log("Timestamp adjustment was %d\n", static_cast<int>(d->adjustment));
    // The device owns its joystick handle; for mouse and keyboard it is null. The name is interned
    // and is not freed here.
    if (d->joystick) SDL_JoystickClose(static_cast<SDL_Joystick*>(d->joystick));
    free(d);
}

// Set by velk_dinput_roll_call before it creates devices, since sdl_device_new copies it into each
// joystick.
static int s_buffered_ok = 1;

// The instance name without blanks and dots, made unique with "#2", "#3", ...
static const char* device_name(VelkWindow* window, const char* instance)
{
    char base[64];
    size_t n = 0;
    // Dots are left out because the aliases use one to part the device name from its control, as
    // in "cursor.axis[0]". At most 60 characters are kept, which leaves room for the terminator
    // and, in the larger buffer, for the number.
    for (const char* p = instance; *p && n < 60; p++)
        if (*p != ' ' && *p != '.') base[n++] = *p;
    base[n] = '\0';
    if (n == 0) snprintf(base, sizeof base, "Joystick");
    char name[80];
    snprintf(name, sizeof name, "%s", base);
    // "USB Pad 1.0" becomes "USBPad10", and a second one "USBPad10#2". This works only if each
    // device is in the list before the next is named, as the roll call does.
    for (int k = 2; velk_device_find(window, name); k++) snprintf(name, sizeof name, "%s#%d", base, k);
    return velk_intern(name);
}

// Builds a device without linking it; the caller then passes it to sdl_device_join. Returns null
// when memory runs out or when there are neither axes nor buttons.
static VelkDevice* sdl_device_new(VelkWindow* window, const char* instance, int kind, int axes, int buttons,
                                  int relative)
{
    velk_log("%s (%s)\n", instance, instance);
    const char* name = device_name(window, instance);
    if (!name) {
        velk_log("Out of memory\n");
        return nullptr;
    }
    if (axes == 0 && buttons == 0) {
        velk_log("Ignoring Dunsel device\n");
        return nullptr;
    }
    velk_log("%d axes, %d keys\n", axes, buttons);
    char item[32];
    if (axes > VELK_DEVICE_MAX_AXES) {
        // Numbering starts at 0, so the first ignored axis bears the maximum itself as its number.
        snprintf(item, sizeof item, "Axis %d", VELK_DEVICE_MAX_AXES);
        velk_log("Wow! This thing has a lot of axes!\nThe first ignored axis is called \"%s\"\n", item);
        axes = VELK_DEVICE_MAX_AXES;
    }
    if (buttons > VELK_DEVICE_MAX_BUTTONS) {
        snprintf(item, sizeof item, "Button %d", VELK_DEVICE_MAX_BUTTONS);
        velk_log("Wow! This thing has a lot of buttons!\nThe first ignored button is called \"%s\"\n", item);
        buttons = VELK_DEVICE_MAX_BUTTONS;
    }
    VelkDevice* d = static_cast<VelkDevice*>(calloc(1, sizeof(VelkDevice)));
    if (!d) {
        velk_log("Out of memory\n");
        return nullptr;
    }
    d->name = name;
    d->kind = kind;
    d->axis_count = axes;
    d->button_count = buttons;
    d->relative = relative;
    // Mouse and keyboard are fed from events in any case; only joysticks depend on what SDL
    // answered.
    d->buffered = kind == VELK_DEVICE_JOYSTICK ? s_buffered_ok : 1;
    if (!d->buffered) velk_log("Can't set buffer size\n");
    for (int i = 0; i < axes; i++) velk_log("axis %d is %s\n", i, relative ? "relative" : "absolute");
    d->want_buttons = sdl_device_acquire;
    d->open = sdl_device_acquire;
    d->close = sdl_device_close;
    d->read = sdl_device_read;
    d->poll_fn = sdl_device_poll;
    d->destroy = sdl_device_destroy;
    return d;
}

// The device may be destroyed here if no id is free, so callers must not use it afterwards.
static void sdl_device_join(VelkWindow* window, VelkDevice* d)
{
    if (!velk_device_add(window, d)) return;
    // Relative axes get no name in the window's axis list; absolute ones are listed as "USBPad10
    // axis 0" and so on.
    if (d->relative) return;
    char name[300];
    for (int i = 0; i < d->axis_count; i++) {
        snprintf(name, sizeof name, "%.200s axis %d", d->name, i);
        velk_log("Adding axis \"%s\"\n", name);
        velk_axis_name_add(window, name);
    }
}

static void joystick_add(VelkWindow* window, int index)
{
    const char* instance = SDL_JoystickNameForIndex(index);
    if (!instance) instance = "Joystick";
    // The name belongs to SDL; the copy keeps it through the open and the log lines.
    char copy[256];
    snprintf(copy, sizeof copy, "%s", instance);
    SDL_Joystick* j = SDL_JoystickOpen(index);
    if (!j) {
        velk_log("%s (%s)\n", copy, copy);
        velk_log("Can't create \"%s\"\n", copy);
        return;
    }
    int axes = SDL_JoystickNumAxes(j);
    int buttons = SDL_JoystickNumButtons(j);
    if (axes < 0 || buttons < 0) {
        velk_log("%s (%s)\n", copy, copy);
        velk_log("Can't get device caps\n");
        SDL_JoystickClose(j);
        return;
    }
    VelkDevice* d = sdl_device_new(window, copy, VELK_DEVICE_JOYSTICK, axes, buttons, 0);
    if (!d) {
        // Without a device nobody else owns the handle. Once d->joystick is set, destroying the
        // device closes it.
        SDL_JoystickClose(j);
        return;
    }
    d->joystick = j;
    d->instance = SDL_JoystickInstanceID(j);
    // Start from the present state, so the first change is the first event.
    int32_t axis_values[VELK_DEVICE_MAX_AXES];
    // Needs d->joystick, which must be set first.
    state_read(d, axis_values, d->buttons);
    memcpy(d->axes, axis_values, sizeof d->axes);
    sdl_device_join(window, d);
}

// Returns 0 if switched off or if SDL's joystick part does not start, otherwise 1, even when no
// device was found.
int velk_dinput_roll_call(VelkWindow* window)
{
    if (!velk_option_bool("dinput", 1)) {
        velk_log("DirectInput disabled\n");
        return 0;
    }
    // Devices are read in the background too, as the game reads them while it lacks the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) {
        velk_log("Can't open direct input library\n");
        return 0;
    }
    // Tells velk_devices_close that there is a subsystem start to undo.
    window->joystick_started = 1;
    // SDL answers 1 when joystick events are on; with any other answer joysticks are polled by
    // state.
    s_buffered_ok = SDL_JoystickEventState(SDL_ENABLE) == 1;
    int sticks_only = velk_option_bool("dinputsticksonly", 1);
    velk_log("DirectInput roll call...\n");
    int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) joystick_add(window, i);
    if (!sticks_only) {
        // Three relative axes, x, y and the wheel, and the five buttons of mouse_button_index. The
        // keyboard below has 256 buttons to cover the 8-bit key codes.
        if (VelkDevice* mouse = sdl_device_new(window, "Mouse", VELK_DEVICE_MOUSE, 3, 5, 1))
            sdl_device_join(window, mouse);
        if (VelkDevice* keys = sdl_device_new(window, "Keyboard", VELK_DEVICE_KEYBOARD, 0, 256, 0))
            sdl_device_join(window, keys);
    }
    velk_log("End of DirectInput roll call\n");
    static const char* const aliases[][2] = {
        {"mouse-x", "Mouse.axis[0]"},         {"mouse-y", "Mouse.axis[1]"},
        {"mouse-left", "Mouse.key[0]"},       {"mouse-right", "Mouse.key[1]"},
        {"mouse-middle", "Mouse.key[2]"},     {"joystick-a-x", "Joystick1.axis[0]"},
        {"joystick-a-y", "Joystick1.axis[1]"}, {"joystick-a-1", "Joystick1.key[0]"},
        {"joystick-a-2", "Joystick1.key[1]"}, {"joystick-b-x", "Joystick2.axis[0]"},
        {"joystick-b-y", "Joystick2.axis[1]"}, {"joystick-b-1", "Joystick2.key[0]"},
        {"joystick-b-2", "Joystick2.key[1]"},
    };
    // Registered whether or not such a device was found.
    for (const auto& a : aliases) velk_alias_add(a[0], a[1]);
    return 1;
}

static VelkDevice* device_of_kind(VelkWindow* window, int kind, int32_t instance)
{
    // Joysticks are told apart by instance id, which is what SDL's events carry. Mouse and
    // keyboard ignore it, as the roll call makes at most one of each.
    for (VelkDevice* d = window->devices; d; d = d->next)
        if (d->kind == kind && (kind != VELK_DEVICE_JOYSTICK || d->instance == instance)) return d;
    return nullptr;
}

// Hands one SDL event to the device it belongs to. Events without a matching device are dropped.
void velk_devices_route(VelkWindow* window, const SDL_Event* e, int64_t ms)
{
    VelkDevice* d = nullptr;
    switch (e->type) {
    // Clamped as in state_read, so events and polled state agree at the low end.
    case SDL_JOYAXISMOTION:
        if ((d = device_of_kind(window, VELK_DEVICE_JOYSTICK, e->jaxis.which)))
            velk_device_feed(d, 0, e->jaxis.axis, e->jaxis.value < -32767 ? -32767 : e->jaxis.value, ms);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        if ((d = device_of_kind(window, VELK_DEVICE_JOYSTICK, e->jbutton.which)))
            velk_device_feed(d, 1, e->jbutton.button, e->jbutton.state == SDL_PRESSED, ms);
        break;
    case SDL_MOUSEMOTION:
        if ((d = device_of_kind(window, VELK_DEVICE_MOUSE, 0))) {
            // One motion becomes two entries, which velk_device_feed merges with earlier motion on
            // the same axis.
            velk_device_feed(d, 0, 0, e->motion.xrel, ms);
            velk_device_feed(d, 0, 1, e->motion.yrel, ms);
        }
        break;
    case SDL_MOUSEWHEEL:
        if ((d = device_of_kind(window, VELK_DEVICE_MOUSE, 0))) velk_device_feed(d, 0, 2, e->wheel.y, ms);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if ((d = device_of_kind(window, VELK_DEVICE_MOUSE, 0)))
            velk_device_feed(d, 1, mouse_button_index(e->button.button), e->button.state == SDL_PRESSED, ms);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // Key repeat is no change of state, so only real presses and releases are fed.
        if (e->key.repeat) break;
        if ((d = device_of_kind(window, VELK_DEVICE_KEYBOARD, 0)))
            velk_device_feed(d, 1, keyboard_button_index(e->key.keysym.scancode), e->key.state == SDL_PRESSED, ms);
        break;
    }
}

// Turning it on acquires every device so that all buttons report. Turning it off releases only
// those that nothing else holds: no poll flag and no open axis.
void velk_devices_watch_all(VelkWindow* window, int on)
{
    if (!window) return;
    window->watch_all = on ? 1 : 0;
    for (VelkDevice* d = window->devices; d; d = d->next) {
        if (on) {
            if (d->want_buttons) d->want_buttons(d);
        } else if (!d->poll && d->open_axes == 0 && d->close) {
            d->close(d);
        }
    }
}

void velk_devices_close(VelkWindow* window)
{
    velk_log("Closing input devices\n");
    while (VelkDevice* d = window->devices) {
        // Unlinked before it is destroyed, since destroy frees the device along with its next
        // pointer.
        window->devices = d->next;
        if (d->destroy) d->destroy(d);
    }
    // Comes after the loop, so every joystick handle is closed before the subsystem ends. Clearing
    // the flag makes a second call harmless to SDL's start count.
    if (window->joystick_started) SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    window->joystick_started = 0;
}
