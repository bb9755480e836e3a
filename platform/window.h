// The window, its OpenGL context and the frame bracket the game draws in, on SDL2.
// The window also carries the input side: its event queue, devices and axis names.
#pragma once
#include <cstdint>
#include <mutex>
#include "core/mem.h"
#include "platform/input.h"

struct SDL_Window;
struct VelkDevice;

constexpr int VELK_WINDOW_FULLSCREEN = 0x200;
constexpr int VELK_WINDOW_SOFTWARE = 0x100;

// Window messages of the platform layer, sent as SDL user events with the size in `data`.
constexpr int VELK_MSG_FULLSCREEN = 0x8006;
constexpr int VELK_MSG_WINDOWED = 0x8007;

struct VelkFrame {
    void* pixels;  // NULL for OpenGL
    int32_t width;
    int32_t height;
    int32_t pitch;  // 0 for OpenGL
    int32_t reserved;
};

struct DisplayMode {
    int32_t width;
    int32_t height;
    int32_t bits;
};

enum : uint8_t { VELK_WF_OPENGL = 1, VELK_WF_THREADED = 2, VELK_WF_FULLSCREEN = 4 };

struct VelkGl {
    void* context;  // SDL_GLContext
    int colour_bits, alpha_bits, depth_bits, stencil_bits, accum_bits;
};

struct VelkWindow {
    SDL_Window* window;
    VelkFrame frame;
    int width, height;
    int colour_bits;
    int fullscreen_width, fullscreen_height;
    const char* title;
    uint64_t opener_thread;
    uint64_t window_thread;
    std::mutex window_mutex;
    VelkDevice* devices;
    DynArray<const char*> axis_building;
    const char** axis_names;
    std::mutex input_mutex;
    EventQueue queue;
    int options;  // bit 0 "fullscreen", bit 1 "threaded" as read
    int suspended;
    uint8_t flags;
    VelkGl* gl;
    int closed;
    char* title_text;
    int video_started;     // SDL's video subsystem was started for this window
    int joystick_started;  // SDL's joystick subsystem was started by the roll call
    int watch_all;         // a binding capture runs: every device is polled, bound or not
};

// The game's window, or NULL (start-up opens it).
extern VelkWindow* g_window;

VelkWindow* velk_window_open(const char* title, int width, int height, int flags, int alpha_bits, int depth_bits,
                             int stencil_bits, int accum_bits);
void velk_window_close(VelkWindow* window);
VelkWindow* velk_context_open(const char* title, int width, int height, int flags);
void velk_context_close(VelkWindow* window);

VelkFrame* velk_frame_begin(VelkWindow* window);
int velk_frame_end(VelkWindow* window);
int velk_window_set_mode(VelkWindow* window, int width, int height, int flags);
const DisplayMode* velk_display_modes();

// Runs the window procedure for every waiting window event (called by the event functions).
void velk_window_pump(VelkWindow* window);

// The fullscreen size for a request of w x h: the listed mode (ended by an all-zero entry)
// with both sides at least as large and the smallest excess, else the desktop size.
void velk_fullscreen_choose(const DisplayMode* modes, int w, int h, int desktop_w, int desktop_h, int* out_w,
                            int* out_h);

// Shrinks a window size to the usable area less the frame (a usable side of 0 or less:
// unknown, not limited) and to at least 1 x 1.
void velk_window_fit(int usable_w, int usable_h, int border_w, int border_h, int* width, int* height);
// 1 when the environment names a display or asks SDL for a driver (SDL_VIDEODRIVER,
// DISPLAY or WAYLAND_DISPLAY); without one SDL would quietly draw where nobody sees it.
int velk_display_named();
// 1 when SDL fell back to a driver without a screen (offscreen, dummy) that nobody asked for.
int velk_window_headless(VelkWindow* window);

// printf-style message box; where there is no display it writes to stderr and the log
// and never blocks.
void velk_message_box(const char* title, const char* format, ...) __attribute__((format(printf, 2, 3)));
