// The main loop: one frame drawn, the engine sounds fed, the frame's simulated advance
// worked out and run as fixed ticks, each draining the input events due by its time and
// applying the player's controls; the view modes and their Tab cycle.
#pragma once
#include <cstdio>
#include "core/mem.h"
#include "core/settings.h"
#include "shell/widget.h"

struct Bike;
struct Stream;
struct VelkAxis;

// The nine control axes of the local rider.
enum ControlAxis {
    AXIS_STEER,
    AXIS_THROTTLE,
    AXIS_FRONT_BRAKE,
    AXIS_REAR_BRAKE,
    AXIS_SHIFT,
    AXIS_CLUTCH,
    AXIS_SIT_DAB,
    AXIS_BACK_UP,
    AXIS_LEAN,
    CONTROL_AXIS_COUNT
};

struct ControlAxes {
    float v[CONTROL_AXIS_COUNT];
};

// One entry of the control table: a binding, the axis it drives, its sign and its value
// (0..1, from the key state or the bound axis).
struct ControlDefault {
    KeyBinding* binding;
    int axis;
    float scale;
    float value;
};

constexpr int CONTROL_ENTRIES = 12;
// The twelve entries and a terminator, copied by start-up into g_loop.controls.
extern const ControlDefault g_control_defaults[CONTROL_ENTRIES + 1];

// View modes.
enum ViewMode { VIEW_RIDER = 0, VIEW_RIG = 1, VIEW_EDITOR = 2, VIEW_ORBIT = 3, VIEW_TRACKSIDE = 4, VIEW_TITLE = 5 };

// What start-up hands the loop (its options) and the loop's own state.
struct MainLoop {
    ControlDefault controls[CONTROL_ENTRIES + 1];
    float lock_fps;      // F; 0 = off
    int warp;            // --warp: 100 ticks a frame
    int record_video;    // --record-video: every frame to standard output
    int show_paused;     // 0 with --hidden-pause
    int show_hud;        // 0 with --hidden-hud
    int glfinish;        // --glfinish
    int recording_audio;   // --record-audio: every tick's sound to the file
    Stream* record_audio;  // that file, or NULL when it did not open
    int view_mode;
    int paused;
    int left_down;       // the left mouse button is held
    int last_page;       // the menu page the last event found
    double simulated;    // seconds simulated so far
    double target;       // seconds the loop should have simulated
    double last_frame;   // clock reading of the last frame
    int last_mouse_x, last_mouse_y;
    // DV_TEST_CHAT, for tests only: said once in a network race, past the gate drop, with
    // another rider in it; NULL once said or when not given.
    const char* test_chat;
};
extern MainLoop g_loop;

// Spy mode: the watched rider may be changed while the local one races.
extern int g_spy;
// Frame statistics: the smallest and largest advance, and the frames by real time taken,
// bin i for under tick * 2^i (bin 7: the rest).
extern double g_frame_time_min;
extern double g_frame_time_max;
extern int g_frame_histogram[8];
// Set during a frame's ticks once an event found another menu page than the one before.
extern int g_menu_changed;
// Sticky sit/dab: the toggled state and the last tick's sit/dab value.
extern int g_sticky_dab_on;
extern float g_sticky_dab_last;
// The axes the controls page opened for a binding capture (NULL entries: not centred);
// the loop takes the one pushed furthest and closes the rest.
extern DynArray<VelkAxis*> g_capture_axes;
// The mouse's position axes, opened by start-up.
extern VelkAxis* g_cursor_axis_x;
extern VelkAxis* g_cursor_axis_y;

// ---- The pieces of a frame, as tables of cases can drive them ----

// How far one look at the clock takes the simulation offline.
struct TimeAdvance {
    double advance;  // seconds to simulate; 0 while look_again is set
    double sleep;    // seconds to sleep first
    int look_again;  // after the sleep, read the clock and work it out again
};
TimeAdvance time_advance_offline(double elapsed, double tick, float lock_fps, int warp);
// The online pace: the factor on the advance from how far the local tick is behind
// (or ahead of) the server's, before and after the gate drop.
double time_advance_online_factor(int server_tick, int tick, int drop_tick, double tick_length);
// The histogram bin of a frame that took elapsed seconds.
int frame_histogram_bin(double elapsed, double tick);

// The view-mode rules at the start of a pass.
int view_mode_rules(int mode, int track_loaded, int watching_local, int bike_watched);
// The mode after a typed Tab outside the editor (mode 2 re-drops the bikes first).
int view_mode_tab(int mode, int editor_enabled);

// The clutch command from the clutch axis: releasing is immediate, engaging is limited to
// a quarter of a second from fully out to fully in.
float control_clutch(float clutch_axis, float current, double tick);
// -1, 0 or +1 from the shift axis.
int control_shift(float shift_axis);
// The sit/dab command; with sticky set each rise through 0.5 toggles it.
float control_sit_dab(float value, int sticky);
// A bound axis reading (raw, -32768..32767) as a control value between the binding's
// lo and hi, clamped to 0..1.
float control_axis_value(int reading, float lo, float hi);
// Sums the table into the nine axes.
void control_axes_sum(const ControlDefault* table, ControlAxes* out);
// Applies the axes to the local rider's bike in the order its setters expect.
void control_apply(Bike* b, const ControlAxes& axes, double tick);

// The end of a binding capture that the controls page started. A pressed code: Esc ends
// it with the binding unchanged, a code with a name becomes the binding, a typed
// character is passed over. Once a tick, an axis pushed past half its travel becomes it.
void mainloop_capture_key(int code);
void mainloop_capture_axis();

// The loop's clock and sleep (seconds); tests give a clock of their own.
void mainloop_set_clock(double (*now)(), void (*sleep)(double seconds));
double mainloop_clock();

// One pass of the loop; 0 when the loop has ended (g_quit, or the frame could not end).
int mainloop_frame();
// Passes until the loop ends.
void mainloop_run();
