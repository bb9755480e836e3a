// The game's window on SDL2: an OpenGL compatibility context, fullscreen and windowed
// switching, the display-mode list, the frame bracket and the window procedure that turns
// SDL's events into input events.
#include "platform/window.h"
#include <SDL2/SDL.h>
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <strings.h>
#include "platform/device.h"
#include "platform/log.h"
// Last: Xlib's macros (None, Bool, Status, ...) must not meet the headers above.
#include <SDL2/SDL_syswm.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

VelkWindow* g_window = nullptr;

// The GL driver (Mesa) keeps allocations made while a window or context is created and never
// frees them; under the leak checker they are not reported as ours.
struct DriverAllocations {
#ifdef __SANITIZE_ADDRESS__
    DriverAllocations() { __lsan_disable(); }
    ~DriverAllocations() { __lsan_enable(); }
#endif
};

static int64_t clock_ms()
{
    long s, us;
    velk_time(&s, &us);
    return static_cast<int64_t>(s) * 1000 + us / 1000;
}

// ---------------------------------------------------------------------------------------
// Display modes

static DynArray<DisplayMode> s_modes;
static int s_modes_built = 0;
static int s_desktop_w = 640, s_desktop_h = 480;

static int depth_listed(int bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

static int mode_listed(int w, int h, int bits)
{
    for (size_t i = 0; i < s_modes.count; i++)
        if (s_modes.items[i].width == w && s_modes.items[i].height == h && s_modes.items[i].bits == bits) return 1;
    return 0;
}

const DisplayMode* velk_display_modes()
{
    static const DisplayMode none = {0, 0, 0};
    if (s_modes_built) return s_modes.count ? s_modes.items : &none;
    s_modes_built = 1;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        velk_log("Can't list display modes: %s\n", SDL_GetError());
        return &none;
    }
    SDL_DisplayMode m;
    if (SDL_GetDesktopDisplayMode(0, &m) == 0) {
        int bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
        if (m.w > 0 && m.h > 0) {
            s_desktop_w = m.w;
            s_desktop_h = m.h;
        }
        if (depth_listed(bits) && m.w > 0 && m.h > 0) {
            velk_log("Registry mode is %dx%dx%d@%dhz\n", m.w, m.h, bits, m.refresh_rate);
            dyn_push(s_modes, DisplayMode{m.w, m.h, bits});
        } else {
            velk_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", m.w, m.h, bits, m.refresh_rate);
        }
    }
    int n = SDL_GetNumDisplayModes(0);
    for (int i = 0; i < n; i++) {
        if (SDL_GetDisplayMode(0, i, &m) != 0) continue;
        int bits = static_cast<int>(SDL_BITSPERPIXEL(m.format));
        if (!depth_listed(bits) || m.w <= 0 || m.h <= 0) {
            velk_log("Found mode %dx%dx%d@%dhz (ignored)\n", m.w, m.h, bits, m.refresh_rate);
            continue;
        }
        if (mode_listed(m.w, m.h, bits)) continue;
        velk_log("Found mode %dx%dx%d@%dhz\n", m.w, m.h, bits, m.refresh_rate);
        dyn_push(s_modes, DisplayMode{m.w, m.h, bits});
    }
    dyn_push(s_modes, DisplayMode{0, 0, 0});
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return s_modes.items;
}

void velk_fullscreen_choose(const DisplayMode* modes, int w, int h, int desktop_w, int desktop_h, int* out_w,
                            int* out_h)
{
    *out_w = desktop_w;
    *out_h = desktop_h;
    if (w == 0 || h == 0) return;
    long best = -1;
    for (const DisplayMode* m = modes; m && (m->width || m->height || m->bits); m++) {
        if (m->width < w || m->height < h) continue;
        long excess = static_cast<long>(m->width) + m->height - w - h;
        if (best < 0 || excess < best) {
            best = excess;
            *out_w = m->width;
            *out_h = m->height;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Mode switching

static void set_suspended(VelkWindow* w, int value)
{
    std::lock_guard<std::mutex> lock(w->window_mutex);
    w->suspended = value;
}

static void store_client_size(VelkWindow* w)
{
    int cw = 0, ch = 0;
    SDL_GL_GetDrawableSize(w->window, &cw, &ch);
    if (cw <= 0 || ch <= 0) SDL_GetWindowSize(w->window, &cw, &ch);
    std::lock_guard<std::mutex> lock(w->window_mutex);
    w->width = cw;
    w->height = ch;
}

static void go_fullscreen(VelkWindow* w, int width, int height)
{
    if (!(w->flags & VELK_WF_OPENGL)) return;
    w->flags &= ~VELK_WF_FULLSCREEN;
    int fw, fh;
    velk_fullscreen_choose(velk_display_modes(), width, height, s_desktop_w, s_desktop_h, &fw, &fh);
    w->fullscreen_width = fw;
    w->fullscreen_height = fh;
    int r;
    if (fw == s_desktop_w && fh == s_desktop_h) {
        // The desktop's own size: the display mode is left as it is.
        r = SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN_DESKTOP);
    } else {
        SDL_DisplayMode mode = {0, fw, fh, 0, nullptr};
        SDL_SetWindowDisplayMode(w->window, &mode);
        r = SDL_SetWindowFullscreen(w->window, SDL_WINDOW_FULLSCREEN);
    }
    if (r != 0) velk_log("Can't go fullscreen at %dx%d: %s\n", fw, fh, SDL_GetError());
    SDL_ShowWindow(w->window);
    store_client_size(w);
    w->flags |= VELK_WF_FULLSCREEN;
}

void velk_window_fit(int usable_w, int usable_h, int border_w, int border_h, int* width, int* height)
{
    if (usable_w > 0) *width = std::min(*width, std::max(1, usable_w - border_w));
    if (usable_h > 0) *height = std::min(*height, std::max(1, usable_h - border_h));
    *width = std::max(*width, 1);
    *height = std::max(*height, 1);
}

// A window never hangs off the desktop's usable area (panels and docks left out): the
// client size shrinks to fit with the frame, which is known once the window is shown.
static void fit_usable_area(VelkWindow* w)
{
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return;
    int top = 0, left = 0, bottom = 0, right = 0;
    SDL_GetWindowBordersSize(w->window, &top, &left, &bottom, &right);
    int cw = 0, ch = 0;
    SDL_GetWindowSize(w->window, &cw, &ch);
    int fw = cw, fh = ch;
    velk_window_fit(usable.w, usable.h, left + right, top + bottom, &fw, &fh);
    if (fw != cw || fh != ch) {
        velk_log("Window %dx%d does not fit the desktop; %dx%d\n", cw, ch, fw, fh);
        SDL_SetWindowSize(w->window, fw, fh);
        SDL_SetWindowPosition(w->window, usable.x + left, usable.y + top);
    }
}

static void go_windowed(VelkWindow* w, int width, int height)
{
    set_suspended(w, 1);
    w->flags &= ~VELK_WF_FULLSCREEN;
    if (w->flags & VELK_WF_OPENGL) {
        SDL_SetWindowFullscreen(w->window, 0);
        if (width == 0 || height == 0) {
            SDL_Rect usable;
            if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
                width = usable.w;
                height = usable.h;
            } else {
                width = s_desktop_w;
                height = s_desktop_h;
            }
        }
        velk_window_fit(0, 0, 0, 0, &width, &height);
        SDL_SetWindowSize(w->window, width, height);
        // The frame's corner at (0, 0), as the system places a window.
        int top = 0, left = 0;
        SDL_GetWindowBordersSize(w->window, &top, &left, nullptr, nullptr);
        SDL_SetWindowPosition(w->window, left, top);
        SDL_SetWindowAlwaysOnTop(w->window, SDL_FALSE);
        SDL_ShowWindow(w->window);
        fit_usable_area(w);
        store_client_size(w);
    }
    set_suspended(w, 0);
}

static Uint32 s_message_event = 0;

static Uint32 message_event_type()
{
    if (s_message_event == 0) {
        Uint32 t = SDL_RegisterEvents(1);
        s_message_event = t == static_cast<Uint32>(-1) ? static_cast<Uint32>(SDL_USEREVENT) : t;
    }
    return s_message_event;
}

int velk_window_set_mode(VelkWindow* window, int width, int height, int flags)
{
    if (!window || !window->window) return 0;
    SDL_Event e;
    SDL_zero(e);
    e.type = message_event_type();
    e.user.windowID = SDL_GetWindowID(window->window);
    e.user.code = (flags & VELK_WINDOW_FULLSCREEN) ? VELK_MSG_FULLSCREEN : VELK_MSG_WINDOWED;
    e.user.data1 = reinterpret_cast<void*>(static_cast<intptr_t>((width << 16) | (height & 0xFFFF)));
    SDL_PushEvent(&e);
    return 1;
}

// ---------------------------------------------------------------------------------------
// The window procedure

// SDL stamps events with its own millisecond counter; the age of the event carries it
// over to the velk_time clock, so window events sort correctly against tick times.
static int64_t event_ms(Uint32 timestamp, int64_t now_ms, Uint32 now_ticks)
{
    Uint32 age = now_ticks - timestamp;
    if (age > 0x7FFFFFFFu) age = 0;
    int64_t ms = now_ms - age;
    return ms < 0 ? 0 : ms;
}

static void push_ms(VelkWindow* w, int code, int pressed, int64_t ms)
{
    velk_event_push(w, code, pressed, static_cast<long>(ms / 1000), static_cast<long>(ms % 1000) * 1000);
}

// The control characters that typing gives besides text: the console needs them.
static int typed_control(const SDL_KeyboardEvent& k)
{
    switch (k.keysym.scancode) {
    case SDL_SCANCODE_BACKSPACE: return 8;
    case SDL_SCANCODE_TAB: return 9;
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: return 13;
    case SDL_SCANCODE_ESCAPE: return 27;
    // Text fields and the editor take 127 as "delete the character at the cursor".
    case SDL_SCANCODE_DELETE: return 127;
    default: break;
    }
    if ((k.keysym.mod & KMOD_CTRL) && !(k.keysym.mod & KMOD_ALT) && k.keysym.sym >= SDLK_a && k.keysym.sym <= SDLK_z)
        return k.keysym.sym - SDLK_a + 1;
    return -1;
}

// Typed text as characters 1-255 (Latin-1); others have no input code.
static void push_text(VelkWindow* w, const char* text, int64_t ms)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        if (extra < 0) {
            p++;
            continue;
        }
        unsigned cp = extra == 0 ? c : c & (0x3F >> extra);
        p++;
        int k = 0;
        for (; k < extra && (*p & 0xC0) == 0x80; k++, p++) cp = (cp << 6) | (*p & 0x3F);
        if (k == extra && cp >= 1 && cp <= 255) push_ms(w, static_cast<int>(cp), 1, ms);
    }
}

static int mouse_code(int sdl_button)
{
    switch (sdl_button) {
    case SDL_BUTTON_LEFT: return VELK_MOUSE_LEFT;
    case SDL_BUTTON_MIDDLE: return VELK_MOUSE_MIDDLE;
    case SDL_BUTTON_RIGHT: return VELK_MOUSE_RIGHT;
    }
    return -1;
}

static void window_event(VelkWindow* w, const SDL_WindowEvent& e, int* close_pushed)
{
    switch (e.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
        if (w->flags & VELK_WF_OPENGL) store_client_size(w);
        velk_log("WM_SIZE message %dx%d\n", e.data1, e.data2);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        // A request only: the game decides whether to close.
        velk_event_push_now(w, VELK_CLOSE, 1);
        *close_pushed = 1;
        break;
    }
}

// SDL stamps events when it reads them from the X server, which may be a whole frame
// after they happened; the server's own event time, passed in the window-manager event
// SDL sends just before each key or button event, gives the time they happened.
enum { X_NONE, X_KEY_DOWN, X_KEY_UP, X_BUTTON_DOWN, X_BUTTON_UP };
static VelkClockMap s_x_clock;

static void note_x_event(const SDL_SysWMmsg* msg, int64_t read_ms, int* kind, int64_t* ms)
{
    *kind = X_NONE;
#ifdef SDL_VIDEO_DRIVER_X11
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = msg->msg.x11.event;
    switch (x.type) {
    case KeyPress: *kind = X_KEY_DOWN; break;
    case KeyRelease: *kind = X_KEY_UP; break;
    case ButtonPress: *kind = X_BUTTON_DOWN; break;
    case ButtonRelease: *kind = X_BUTTON_UP; break;
    default: return;
    }
    Time t = (*kind == X_KEY_DOWN || *kind == X_KEY_UP) ? x.xkey.time : x.xbutton.time;
    *ms = velk_clock_map(&s_x_clock, static_cast<uint32_t>(t), read_ms);
#else
    (void)msg;
    (void)read_ms;
    (void)ms;
#endif
}

// The time of the event just read: the window-manager event's when it was of this kind.
static int64_t take_x_time(int* pending_kind, int64_t pending_ms, int kind, int64_t read_ms)
{
    if (*pending_kind != kind) return read_ms;
    *pending_kind = X_NONE;
    return pending_ms;
}

void velk_window_pump(VelkWindow* w)
{
    if (!w || !w->window || w->closed) return;
    int64_t now_ms = clock_ms();
    Uint32 now_ticks = SDL_GetTicks();
    int close_pushed = 0;
    int x_kind = X_NONE;
    int64_t x_ms = 0, key_ms = -1;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        int64_t ms = event_ms(e.common.timestamp, now_ms, now_ticks);
        if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
            ms = take_x_time(&x_kind, x_ms, e.type == SDL_KEYDOWN ? X_KEY_DOWN : X_KEY_UP, ms);
        else if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP)
            ms = take_x_time(&x_kind, x_ms, e.type == SDL_MOUSEBUTTONDOWN ? X_BUTTON_DOWN : X_BUTTON_UP, ms);
        else if (e.type == SDL_TEXTINPUT && key_ms >= 0)
            ms = key_ms;  // the characters of the key press just read
        if (e.type == SDL_KEYDOWN) key_ms = ms;
        else if (e.type != SDL_TEXTINPUT) key_ms = -1;
        velk_devices_route(w, &e, ms);
        switch (e.type) {
        case SDL_SYSWMEVENT:
            note_x_event(e.syswm.msg, ms, &x_kind, &x_ms);
            break;
        case SDL_WINDOWEVENT:
            window_event(w, e.window, &close_pushed);
            break;
        case SDL_QUIT:
            // A signal or the session asking the program to end, unless it was the close button.
            if (!close_pushed) velk_event_push_now(w, VELK_CLOSE, 1);
            close_pushed = 1;
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            int set1 = velk_scancode_to_set1(e.key.keysym.scancode);
            int down = e.type == SDL_KEYDOWN;
            if (set1 >= 0) push_ms(w, VELK_KEY_BASE + set1, down, ms);
            int c = down ? typed_control(e.key) : -1;
            if (c >= 0) push_ms(w, c, 1, ms);
            break;
        }
        case SDL_TEXTINPUT:
            push_text(w, e.text.text, ms);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            int code = mouse_code(e.button.button);
            if (code >= 0) push_ms(w, code, e.type == SDL_MOUSEBUTTONDOWN, ms);
            break;
        }
        default:
            if (e.type == s_message_event && s_message_event != 0) {
                intptr_t lparam = reinterpret_cast<intptr_t>(e.user.data1);
                int width = static_cast<int>((lparam >> 16) & 0xFFFF), height = static_cast<int>(lparam & 0xFFFF);
                if (e.user.code == VELK_MSG_FULLSCREEN) go_fullscreen(w, width, height);
                else if (e.user.code == VELK_MSG_WINDOWED) go_windowed(w, width, height);
            }
            break;
        }
    }
}

// ---------------------------------------------------------------------------------------
// Opening and closing

static uint64_t thread_id()
{
    return static_cast<uint64_t>(pthread_self());
}

VelkWindow* velk_context_open(const char* title, int width, int height, int flags)
{
    static int options_read = 0;
    static int opt_fullscreen = 0, opt_threaded = 0;
    VelkWindow* w = new VelkWindow{};
    velk_display_modes();
    if (!options_read) {
        options_read = 1;
        opt_fullscreen = velk_option_bool("fullscreen", 0);
        opt_threaded = velk_option_bool("threaded", 0);
        velk_log("Options:\n");
        velk_log("%10s [%s]\n", "threaded:", opt_threaded ? "on" : "off");
        // SDL pumps a window's events only on the thread that started its video, and its
        // window state has no locks against the GL swaps of another thread.
        if (opt_threaded) velk_log("Message processing thread not available; events are pumped by the game thread\n");
    }
    w->options = (opt_fullscreen ? 1 : 0) | (opt_threaded ? 2 : 0);
    w->width = width;
    w->height = height;
    w->colour_bits = flags & 0xFF;
    w->title_text = strdup(title ? title : "");
    w->title = w->title_text;
    w->flags = (flags & VELK_WINDOW_SOFTWARE) ? 0 : VELK_WF_OPENGL;
    w->opener_thread = thread_id();
    w->window_thread = w->opener_thread;

    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        velk_log("SDL video: %s\n", SDL_GetError());
        velk_error("Can't create window!\n");
        free(w->title_text);
        delete w;
        return nullptr;
    }
    w->video_started = 1;
    // A fullscreen window that loses the focus gives the desktop its mode back and is
    // minimised; SDL does both, and restores the window's mode when it is activated again.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "1");
    if (w->width == 0 || w->height == 0) {
        w->width = s_desktop_w;
        w->height = s_desktop_h;
    }
    if (!(flags & VELK_WINDOW_FULLSCREEN)) {
        SDL_Rect usable;
        if (SDL_GetDisplayUsableBounds(0, &usable) == 0) velk_window_fit(usable.w, usable.h, 0, 0, &w->width, &w->height);
        else velk_window_fit(0, 0, 0, 0, &w->width, &w->height);
    }
    // Key and button events then come with the X server's time of the event.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    velk_log("Creating window\n");
    Uint32 sdl_flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN | ((w->flags & VELK_WF_OPENGL) ? SDL_WINDOW_OPENGL : 0);
    {
        [[maybe_unused]] DriverAllocations driver;
        w->window = SDL_CreateWindow(w->title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w->width, w->height,
                                     sdl_flags);
    }
    if (!w->window) {
        velk_log("SDL: %s\n", SDL_GetError());
        velk_error("Can't create window!\n");
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        free(w->title_text);
        delete w;
        return nullptr;
    }
    message_event_type();
    if (flags & VELK_WINDOW_FULLSCREEN) {
        go_fullscreen(w, width, height);
    } else {
        SDL_ShowWindow(w->window);
        fit_usable_area(w);
        store_client_size(w);
    }
    SDL_RaiseWindow(w->window);

    velk_dinput_roll_call(w);
    velk_cursor_device_add(w);
    dyn_push(w->axis_building, static_cast<const char*>(nullptr));
    w->axis_names = w->axis_building.items;
    velk_alias_add("cursor-left", "Mouse Left");
    velk_alias_add("cursor-middle", "Mouse Middle");
    velk_alias_add("cursor-right", "Mouse Right");
    return w;
}

void velk_context_close(VelkWindow* w)
{
    if (!w) return;
    w->closed = 1;
    dyn_free(w->axis_building);
    w->axis_names = nullptr;
    velk_devices_close(w);
    velk_log("Destroying window\n");
    if (w->window) SDL_DestroyWindow(w->window);
    w->window = nullptr;
    velk_log("Window shutdown complete\n");
    if (w->video_started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    free(w->title_text);
    delete w;
}

VelkWindow* velk_window_open(const char* title, int width, int height, int flags, int alpha_bits, int depth_bits,
                             int stencil_bits, int accum_bits)
{
    // GL attributes must be set before the window exists; this start of video is released
    // again once the window holds its own.
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        velk_log("SDL video: %s\n", SDL_GetError());
        velk_error("Can't create window!\n");
        return nullptr;
    }
    int colour = flags & 0xFF;
    if (colour == 32) colour = 24;  // the alpha bits are asked for apart
    int r = 8, g = 8, b = 8;
    if (colour == 16) r = 5, g = 6, b = 5;
    else if (colour == 15) r = 5, g = 5, b = 5;
    else if (colour == 8) r = 3, g = 3, b = 2;
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, r);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, g);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, b);
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, alpha_bits);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth_bits);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, stencil_bits);
    int accum = accum_bits / 4;
    SDL_GL_SetAttribute(SDL_GL_ACCUM_RED_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_GREEN_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_BLUE_SIZE, accum);
    SDL_GL_SetAttribute(SDL_GL_ACCUM_ALPHA_SIZE, accum);

    velk_log("Choosing pixel format\n");
    VelkWindow* w = velk_context_open(title, width, height, flags & ~VELK_WINDOW_SOFTWARE);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (!w) {
        velk_error("No suitable pixel formats found\n");
        return nullptr;
    }
    velk_log("Setting pixel format %d\n", static_cast<int>(SDL_GetWindowPixelFormat(w->window)));
    velk_log("Creating OpenGL context\n");
    SDL_GLContext context;
    int current;
    {
        [[maybe_unused]] DriverAllocations driver;
#ifdef __SANITIZE_ADDRESS__
        // The driver also keeps what it allocates while drawing; one reference more than
        // SDL drops keeps it loaded to the end, so the leak checker sees those blocks held.
        static int s_driver_pinned = SDL_GL_LoadLibrary(nullptr) == 0;
        (void)s_driver_pinned;
#endif
        context = SDL_GL_CreateContext(w->window);
        current = context ? SDL_GL_MakeCurrent(w->window, context) : -1;
    }
    if (!context) {
        velk_log("SDL: %s\n", SDL_GetError());
        velk_error("Couldn't create OpenGL context\n");
        velk_context_close(w);
        return nullptr;
    }
    if (current != 0) {
        velk_log("SDL: %s\n", SDL_GetError());
        velk_error("Couldn't create OpenGL context\n");
        SDL_GL_DeleteContext(context);
        velk_context_close(w);
        return nullptr;
    }
    w->gl = static_cast<VelkGl*>(calloc(1, sizeof(VelkGl)));
    if (!w->gl) {
        SDL_GL_DeleteContext(context);
        velk_context_close(w);
        return nullptr;
    }
    *w->gl = VelkGl{context, flags & 0xFF, alpha_bits, depth_bits, stencil_bits, accum_bits};
    return w;
}

void velk_window_close(VelkWindow* w)
{
    if (!w) return;
    if (w->gl) {
        velk_log("Deleting OpenGL context\n");
        SDL_GL_MakeCurrent(w->window, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(w->gl->context));
        free(w->gl);
        w->gl = nullptr;
    }
    velk_context_close(w);
}

// ---------------------------------------------------------------------------------------
// Frames

VelkFrame* velk_frame_begin(VelkWindow* w)
{
    if (!w || !w->gl || !w->window) return nullptr;
    Uint32 state = SDL_GetWindowFlags(w->window);
    if (state & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) return nullptr;
    w->window_mutex.lock();
    if (w->suspended) {
        w->window_mutex.unlock();
        return nullptr;
    }
    int cw = 0, ch = 0;
    SDL_GL_GetDrawableSize(w->window, &cw, &ch);
    w->frame.pixels = nullptr;
    w->frame.pitch = 0;
    w->frame.reserved = 0;
    w->frame.width = cw > 0 ? cw : w->width;
    w->frame.height = ch > 0 ? ch : w->height;
    return &w->frame;
}

int velk_frame_end(VelkWindow* w)
{
    if (!w || !w->window) return 0;
    // SDL2's swap reports no failure; a lost window shows as an SDL error instead.
    SDL_GL_SwapWindow(w->window);
    w->window_mutex.unlock();
    return 1;
}

int velk_display_named()
{
    const char* driver = getenv("SDL_VIDEODRIVER");
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (driver && driver[0]) || (x && x[0]) || (wl && wl[0]);
}

int velk_window_headless(VelkWindow* w)
{
    if (!w || !w->window) return 0;
    const char* asked = getenv("SDL_VIDEODRIVER");
    if (asked && asked[0]) return 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    return driver && (strcmp(driver, "offscreen") == 0 || strcmp(driver, "dummy") == 0);
}

// ---------------------------------------------------------------------------------------
// Message box

static int display_available()
{
    const char* ci = getenv("CI");
    if (ci && strcmp(ci, "true") == 0) return 0;
    const char* driver = getenv("SDL_VIDEODRIVER");
    if (driver && (strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0)) return 0;
    const char* x = getenv("DISPLAY");
    const char* wl = getenv("WAYLAND_DISPLAY");
    return (x && x[0]) || (wl && wl[0]);
}

void velk_message_box(const char* title, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // Start-up failures must be readable after the fact and from a terminal, so the text
    // always goes to stderr and the log; the box is shown only where there is a display.
    size_t n = strlen(text);
    const char* end = n > 0 && text[n - 1] == '\n' ? "" : "\n";
    fprintf(stderr, "%s: %s%s", title, text, end);
    velk_log("%s: %s%s", title, text, end);
    if (display_available()) SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, title, text, nullptr);
}
