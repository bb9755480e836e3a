// The main loop: a frame drawn for the view mode, the engine sounds, the frame's
// simulated advance run as fixed ticks of 1/128 s, each taking the input events due by
// its time, turning the bindings into the local rider's controls and running the race.
#include "shell/mainloop.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "bike/bike.h"
#include "bike/collide.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "core/msglog.h"
#include "core/text.h"
#include "core/texture.h"
#include "editor/editor.h"
#include "platform/audio.h"
#include "platform/input.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/setup.h"
#include "shell/camera.h"
#include "shell/console.h"
#include "shell/hud.h"
#include "shell/menu.h"
#include "shell/render.h"
#include "shell/screenshot.h"
#include "shell/sound.h"
#include "shell/startup.h"
#include "shell/widget.h"
#include "terrain/gates.h"
#include "terrain/lod.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Rows sharing an axis pull against each other: with left and right both held, AXIS_STEER sums to
// 1 - 1 = 0. The row with the null binding ends every walk over the table, so it must stay last.
const ControlDefault g_control_defaults[CONTROL_ENTRIES + 1] = {
    {&g_cfg_left_key, AXIS_STEER, 1, 0},
    {&g_cfg_right_key, AXIS_STEER, -1, 0},
    {&g_cfg_throttle_key, AXIS_THROTTLE, 1, 0},
    {&g_cfg_front_brake_key, AXIS_FRONT_BRAKE, 1, 0},
    {&g_cfg_rear_brake_key, AXIS_REAR_BRAKE, 1, 0},
    {&g_cfg_upshift_key, AXIS_SHIFT, 1, 0},
    {&g_cfg_downshift_key, AXIS_SHIFT, -1, 0},
    {&g_cfg_clutch_key, AXIS_CLUTCH, 1, 0},
    {&g_cfg_dab_key, AXIS_SIT_DAB, 1, 0},
    {&g_cfg_back_up_key, AXIS_BACK_UP, 1, 0},
    {&g_cfg_lean_forward_key, AXIS_LEAN, -1, 0},
    {&g_cfg_lean_backward_key, AXIS_LEAN, 1, 0},
    {nullptr, 0, 0, 0},
};

// target is the time the simulation has to reach and simulated the time it has reached;
// mainloop_frame moves both and run_tick dates its events from their difference.
MainLoop g_loop = {};
int g_spy = 0;
// Starts far above a real frame time, so the first frame's advance replaces it.
double g_frame_time_min = 1e30;
double g_frame_time_max = 0;
int g_frame_histogram[8];
int g_menu_changed = 0;
int g_sticky_dab_on = 0;
float g_sticky_dab_last = 0;
// Entry i belongs to the i-th name of velk_axis_names, an order mainloop_capture_axis relies on to
// name the axis it picks.
DynArray<VelkAxis*> g_capture_axes;
VelkAxis* g_cursor_axis_x = nullptr;
VelkAxis* g_cursor_axis_y = nullptr;

namespace {

// Frames and ticks never advance the simulation by more than this in one frame offline.
constexpr double MAX_ADVANCE = 0.125;
// At ticks of 1/128 s a warped frame covers 100 / 128 = 0.78125 s of race, well past MAX_ADVANCE,
// which does not apply to it.
constexpr int WARP_TICKS = 100;
// The typed Tab character (press only, so one press is one step of the cycle).
constexpr int TYPED_TAB = 9;
constexpr int PAGE_MAIN = 0;
constexpr int PAGE_CONSOLE = 16;

double system_clock()
{
    long s, us;
    velk_time(&s, &us);
    return s + us * 1e-6;
}

// Splits the wait into whole seconds and microseconds, 1.25 s giving 1 and 250000. The time left
// over is dropped, because mainloop_frame reads the clock again after a sleep.
void system_sleep(double seconds)
{
    if (seconds <= 0) return;
    long whole = static_cast<long>(seconds);
    long over_s, over_us;
    velk_sleep(whole, static_cast<long>((seconds - whole) * 1e6), &over_s, &over_us);
}

// All frame timing goes through these two pointers, so mainloop_set_clock can replace real time.
double (*s_clock)() = system_clock;
void (*s_sleep)(double) = system_sleep;

// Null for a slot out of range as well as for an empty one, so callers need just the one test.
Bike* watched_bike()
{
    return g_view_slot >= 0 && g_view_slot < RACE_SLOTS ? g_bikes[g_view_slot] : nullptr;
}

int watching_local()
{
    return g_view_slot >= 0 && g_view_slot < RACE_SLOTS && g_rider_kind[g_view_slot] == RIDER_LOCAL;
}

int online()
{
    return g_socket != -1;
}

// Rounding down keeps the microseconds from going negative: -0.25 s becomes -1 s and 750000 us.
void seconds_split(double t, long* s, long* us)
{
    double whole = std::floor(t);
    *s = static_cast<long>(whole);
    *us = static_cast<long>((t - whole) * 1e6);
    // Carries a full million into the seconds, should the fraction round up to it.
    if (*us >= 1000000) {
        (*s)++;
        *us -= 1000000;
    }
}

// ---------------------------------------------------------------- drawing

void draw_centred_line(float lines, float line, const char* text)
{
    text_begin_lines(lines);
    glTranslatef(0, -line, 0);
    // The view's width measured in text lines: with half height 1, half width 1.5 and 30 lines, 3
    // / (2 / 30) = 45. Centring in that width centres on the screen.
    float width = 2.0f * g_view_half_w / (2.0f * g_view_half_h / lines);
    text_draw_centered_shadow(1, 1, 1, 1, 0, width, text);
    widget_end();
}

// Without a bike the rider and orbit views draw nothing; mainloop_frame applies view_mode_rules
// first, which moves such a view to the trackside.
void draw_view(int mode)
{
    Bike* b = watched_bike();
    switch (mode) {
    case VIEW_RIDER:
        if (b) camera_follow(bike_get_rider_body(b), g_view_slot);
        break;
    case VIEW_ORBIT:
        if (b) camera_orbit(bike_get_frame_body(b), watching_local());
        break;
    case VIEW_TRACKSIDE:
        camera_trackside(g_tick);
        break;
    case VIEW_EDITOR:
        editor_draw();
        break;
    case VIEW_TITLE:
        render_loading_screen("");
        break;
    default:
        break;
    }
}

int draw_frame(VelkFrame* frame)
{
    g_screen_w = frame->width;
    g_screen_h = frame->height;
    // The settings file keeps the last size of a window the player resized.
    if (g_video_mode_open == 1) {
        g_xres = frame->width;
        g_yres = frame->height;
    }
    render_set_projection(float(frame->width), float(frame->height), float(g_cfg_fov.value));
    int mode = g_loop.view_mode;
    draw_view(mode);
    // The HUD stays under an open page: its message lines are where the console's answers show.
    if (g_loop.show_hud) {
        if (mode == VIEW_RIDER || mode == VIEW_ORBIT) hud_draw(g_view_slot);
        hud_draw_overlay(g_view_slot);
    }
    // Comes before the warm-up line and the menu are drawn. Paused and title frames are left out,
    // and the first frame that cannot be written ends the recording.
    if (g_loop.record_video && !g_loop.paused && mode != VIEW_TITLE &&
        !screenshot_video_frame(stdout, frame->width, frame->height))
        g_loop.record_video = 0;
    if (g_loop.paused && g_loop.show_paused) draw_centred_line(30, 1, "Paused");
    if (watching_local() && online() && g_net_start_slot == CLIENT_NO_SLOT)
        draw_centred_line(30, 28, "Warmup mode - collisions disabled");
    menu_draw();
    if (g_loop.glfinish) glFinish();
    // After the swap the back buffer holds no picture: a screenshot is read here.
    screenshot_before_swap();
    // A result of 0 makes mainloop_frame set g_quit and stop.
    return velk_frame_end(g_window);
}

// The sounds are silent while paused or in the editor and full with no page open. Under a page
// they are silent for the local rider and at a quarter for others: a volume setting of 8 gives 8 *
// 0.1 * 0.25 = 0.2. Silent engines are still mixed, at volume 0.
void mix_engine_sounds()
{
    if (!g_audio) return;
    float f;
    if (g_loop.paused || g_loop.view_mode == VIEW_EDITOR) f = 0;
    else if (g_menu_page < 0) f = 1;
    else f = watching_local() ? 0.0f : 0.25f;
    float volume = float(g_cfg_volume.value * 0.1 * f);
    for (int i = 0; i < RACE_SLOTS; i++)
        if (g_bikes[i] && g_engine_sounds[i].stream) sound_engine_mix(g_bikes[i], &g_engine_sounds[i], i, volume);
    velk_audio_update(g_audio);
}

// ---------------------------------------------------------------- events

// Ends a binding capture: every axis opened for it closed and the list freed.
void capture_end()
{
    for (size_t i = 0; i < g_capture_axes.count; i++) velk_axis_close(g_capture_axes.items[i]);
    dyn_free(g_capture_axes);
    // While this is set, handle_event hands every key press to the capture, so clearing it gives
    // the keys back to the menu and the game.
    g_capture_binding = nullptr;
    if (g_debug) velk_log("Done watching pots\n");
}

// A local rider in a running race may not look away; the way is open when watching someone else,
// during online warm-up, or with g_spy set.
int bike_change_allowed()
{
    return !watching_local() || (online() && g_net_start_slot == CLIENT_NO_SLOT) || g_spy;
}

// The watched rider one place up (dir -1) or down (dir +1) the results.
void change_watched(int dir)
{
    if (g_results_count <= 0 || !bike_change_allowed()) return;
    int place = g_results_count;  // a rider not in the results stands after the last
    for (int i = 0; i < g_results_count; i++)
        if (g_results[i].slot == g_view_slot) place = i;
    // The ends hold instead of wrapping. With 5 results an unlisted rider stands at 5, so either
    // direction leads to index 4, the last one.
    place = std::clamp(place + dir, 0, g_results_count - 1);
    g_view_slot = g_results[place].slot;
}

// Leaving the editor: the whole terrain refreshed and every bike raised until clear.
void redrop_bikes()
{
    // Comes before the collision tests below, so that they meet the ground as it was edited.
    terrain_refresh_all(g_terrain);
    for (Bike* b : g_bikes) {
        if (!b) continue;
        // The test is made 0.125 above the place where the bike will be left. A bike clear at once
        // returns to its old height; one that hits twice is found clear at 0.625 and left 0.5
        // higher.
        bike_translate(b, 0, 0.125f, 0);
        for (int tries = 0; bike_collide_terrain(b) && tries < 4096; tries++) {
            bike_translate(b, 0, 0.25f, 0);
            // Destroys the contact joints a test may have made; they would otherwise pile up from
            // try to try.
            dJointGroupEmpty(g_contact_group);
        }
        bike_translate(b, 0, -0.125f, 0);
    }
    if (g_contact_group) dJointGroupEmpty(g_contact_group);
}

// A binding without a key name is held by an axis or by nothing, so its key code must not match.
int is_binding(const KeyBinding& b, int code)
{
    return b.key_name && b.key_code == code;
}

// Reached from handle_event when no capture runs and no page is open. The console key comes before
// the title test, so it works without a track, and the editor gets its pick of the keys before the
// race controls.
void event_no_page(int code, int pressed)
{
    int& mode = g_loop.view_mode;
    if (mode != VIEW_EDITOR && pressed && is_binding(g_cfg_console_key, code)) {
        g_menu_page = PAGE_CONSOLE;
        g_menu_item = 0;
    }
    if (mode == VIEW_TITLE) return;
    if (mode == VIEW_EDITOR && editor_input(code, pressed)) return;
    if (pressed && is_binding(g_cfg_pause_key, code) && !g_server_address) {
        g_loop.paused = !g_loop.paused;
    } else if (pressed && is_binding(g_cfg_step_key, code) && g_loop.paused) {
        // Runs the tick directly, since run_tick leaves race_tick out while paused.
        race_tick();
    } else if (code == TYPED_TAB && (mode == VIEW_EDITOR || mode == VIEW_RIDER || mode == VIEW_ORBIT ||
                                     mode == VIEW_RIG || mode == VIEW_TRACKSIDE)) {
        // Has to happen while mode still says editor, as the next line overwrites it.
        if (mode == VIEW_EDITOR) redrop_bikes();
        mode = view_mode_tab(mode, g_editor_enabled);
    } else if (pressed && is_binding(g_cfg_rewind_key, code)) {
        demo_seek(-1.0f);
    } else if (pressed && is_binding(g_cfg_skip_key, code)) {
        demo_seek(1.0f);
    } else if (pressed && is_binding(g_cfg_prev_key, code)) {
        change_watched(-1);
    } else if (pressed && is_binding(g_cfg_next_key, code)) {
        change_watched(1);
    } else if (pressed && is_binding(g_cfg_screenshot_key, code) && mode != VIEW_EDITOR) {
        screenshot_save();
    }
}

// Order matters here: closing comes first, then the control values, then a running capture, then
// Esc and the open page, and what is left goes to event_no_page.
void handle_event(int code, int pressed)
{
    // The window's close button, or the session asking the program to end: an orderly
    // shut-down, as the exit page would.
    if (code == VELK_CLOSE) {
        g_quit = 1;
        return;
    }
    if (g_menu_page != g_loop.last_page) {
        g_menu_changed = 1;
        g_loop.last_page = g_menu_page;
    }
    // Done before the capture and page tests, so a key released while a page is open does not stay
    // held in the controls.
    for (ControlDefault* c = g_loop.controls; c->binding; c++)
        if (c->binding->key_name && c->binding->key_code == code) c->value = pressed ? 1.0f : 0.0f;
    if (code == g_key_mouse_left) g_loop.left_down = pressed;
    // A capture swallows all events, so Esc cancels it in mainloop_capture_key and does not toggle
    // the menu.
    if (g_capture_binding) {
        if (pressed) mainloop_capture_key(code);
        return;
    }
    if (pressed && code == g_key_esc) {
        g_menu_page = g_menu_page < 0 ? PAGE_MAIN : -1;
        g_menu_item = 0;
    }
    if (g_menu_page >= 0) {
        if (pressed) menu_input(code);
        // A page's action can leave no track loaded, and the other views need one.
        if (!g_track_dir) g_loop.view_mode = VIEW_TITLE;
        return;
    }
    event_no_page(code, pressed);
}

// ---------------------------------------------------------------- ticks

CameraControls camera_controls(const ControlAxes& a)
{
    // The riding controls double as camera controls, so moving the camera needs no bindings of its
    // own.
    return CameraControls{a.v[AXIS_STEER], a.v[AXIS_THROTTLE], a.v[AXIS_FRONT_BRAKE], a.v[AXIS_SHIFT],
                          a.v[AXIS_SIT_DAB]};
}

// The tests' chat line, once the network race it is meant for is under way: past the
// drop, with another rider to hear it. It is chat only, never a console command.
void say_test_chat()
{
    const char* line = g_loop.test_chat;
    if (!line || g_socket == -1 || g_client_state != CLIENT_RACING || g_tick <= g_drop_tick) return;
    bool other = false;
    for (int s = 0; s < RACE_SLOTS && !other; s++) other = s != g_net_slot && g_bikes[s] && g_rider_kind[s] == RIDER_RECORDED;
    if (!other) return;
    // Cleared before the line is used, so it goes out at most once; a line starting with a slash
    // or backslash is dropped here.
    g_loop.test_chat = nullptr;
    if (line[0] != '/' && line[0] != '\\') console_execute(line);
}

void run_tick(double now)
{
    // The real time this tick stands for. The caller has already added the tick to simulated: with
    // now 50, target 10 and simulated 9.984375, the tick stands at 49.984375.
    double tick_time = now - (g_loop.target - g_loop.simulated);
    ControlAxes axes = {};
    g_loop.last_page = g_menu_page;
    long s, us;
    seconds_split(tick_time, &s, &us);
    int code, pressed;
    for (;;) {
        // Earlier ticks of a frame take the events up to their own time. The last one has
        // simulated at or past target, so it takes everything waiting and nothing is held over.
        int got = tick_time < now ? velk_event_next_before(g_window, &code, &pressed, s, us)
                                  : velk_event_next(g_window, &code, &pressed);
        if (!got) break;
        handle_event(code, pressed);
    }
    if (g_capture_binding) mainloop_capture_axis();
    // Axis bindings are polled every tick; key bindings keep the value handle_event gave them.
    for (ControlDefault* c = g_loop.controls; c->binding; c++)
        if (c->binding->axis)
            c->value = control_axis_value(velk_axis_read(c->binding->axis), c->binding->lo, c->binding->hi);
    control_axes_sum(g_loop.controls, &axes);

    int& mode = g_loop.view_mode;
    // Offline, an open page stops the local rider's race. The tick already counts as simulated, so
    // closing the page brings no rush to catch up.
    if (g_menu_page >= 0 && watching_local() && !g_server_address) return;
    int skip_to_client = 0;
    if (mode == VIEW_EDITOR) {
        editor_frame();
        if (!g_server_address) return;
        g_loop.paused = 0;
        // With a server the client must go on running under the editor, but the keys belong to the
        // editor, so the control part is skipped.
        skip_to_client = 1;
    }
    if (!skip_to_client && g_menu_page < 0 && mode != VIEW_TITLE) {
        Bike* b = watched_bike();
        if (watching_local()) {
            if (g_time_trial && axes.v[AXIS_BACK_UP] > 0.5f &&
                strcmp(widget_choice_text(&g_cfg_time_trial_abort), "Yes") == 0)
                race_restart_attempt();
            // The auto pilot of the tests rides the own rider alone.
            if (b && !g_test_autopilot) control_apply(b, axes, g_physics_dt);
        } else if (mode == VIEW_ORBIT) {
            camera_orbit_control(camera_controls(axes), float(g_physics_dt));
        } else if (mode == VIEW_TRACKSIDE) {
            camera_freecam_control(camera_controls(axes), b ? bike_get_frame_body(b) : nullptr, g_loop.paused,
                                   float(g_physics_dt));
        }
    }
    if (g_server_address) g_loop.paused = 0;
    // Called in the title view too, ahead of the race tick, so the connection is served while no
    // race is running.
    client_step();
    say_test_chat();
    if (!g_track_dir) mode = VIEW_TITLE;
    // An online race waits for the first server tick before it moves.
    if (!g_loop.paused && mode != VIEW_TITLE && (!online() || g_server_tick > 0)) {
        race_tick();
        // Taken per race tick and not per drawn frame, so the sound's length follows race time.
        if (g_loop.recording_audio && g_audio) screenshot_audio_tick(g_audio, g_loop.record_audio);
    }
}

// The laps the leader has completed, from its gates passed; 0 while no one is listed or
// the track has no normal lap to count.
int leader_laps()
{
    // With a first lap of 10 gates and normal laps of 12, 9 gates give 0 laps, 10 give 1, 33 give
    // 2 and 34 give 3.
    if (g_results_count <= 0 || g_normallap_len <= 0) return 0;
    int gates = g_results[0].gates;
    if (gates < g_firstlap_len) return 0;
    return (gates - g_firstlap_len) / g_normallap_len + 1;
}

void warp_restart()
{
    if (!g_loop.warp || g_loop.view_mode == VIEW_TITLE || g_results_count <= 0) return;
    if (leader_laps() < g_finish_lap) return;
    int rotated[RACE_SLOTS];
    // Everyone moves one slot on and the last comes round to the first, so repeated warp races
    // start from different slots. The copy keeps entries from being overwritten before they are
    // read.
    for (int i = 0; i < RACE_SLOTS; i++) rotated[(i + 1) % RACE_SLOTS] = g_lineup[i];
    std::copy(rotated, rotated + RACE_SLOTS, g_lineup);
    // The minutes become ticks: 5 minutes at 1/128 s are 300 * 128 = 38400.
    race_start(g_lineup, 0, g_cfg_record.index, static_cast<int>(g_cfg_minutes.value * 60 / g_physics_dt),
               static_cast<int>(g_cfg_laps.value), g_cfg_skill.index);
}

}  // namespace

// ---------------------------------------------------------------- the pieces

void mainloop_capture_key(int code)
{
    // Needs a running capture, which handle_event checks.
    KeyBinding* b = g_capture_binding;
    if (code == g_key_esc) {
        capture_end();
        return;
    }
    const char* name = velk_key_name(g_window, code);
    if (!name) return;  // a typed character: the capture waits for a key
    b->key_name = name;
    b->key_code = code;
    // A binding holds a key or an axis, not both, so the old axis is given up here.
    b->axis_name = nullptr;
    velk_axis_close(b->axis);
    b->axis = nullptr;
    capture_end();
}

// An axis pushed past half its travel becomes the binding, with a sixteenth of dead zone
// at rest and a sixteenth of full travel at the end.
void mainloop_capture_axis()
{
    int best = -1;
    float best_value = 0;
    for (size_t i = 0; i < g_capture_axes.count; i++) {
        VelkAxis* a = g_capture_axes.items[i];
        if (!a) continue;
        float v = velk_axis_read(a) / 32768.0f;
        // Compares sizes without sign, so a push in either direction can win.
        if (best < 0 || std::fabs(v) > std::fabs(best_value)) {
            best = static_cast<int>(i);
            best_value = v;
        }
    }
    if (best < 0 || std::fabs(best_value) <= 0.5f) return;
    KeyBinding* b = g_capture_binding;
    // The capture opened one axis per name of the window's list, in its order.
    const char* const* names = velk_axis_names(g_window);
    const char* name = nullptr;
    // Walks up to the null that ends the list, so an index past the names leaves name null.
    for (int i = 0; names && names[i]; i++)
        if (i == best) name = names[i];
    VelkAxis* taken = g_capture_axes.items[best];
    b->key_name = nullptr;
    b->key_code = 0;
    b->axis_name = name;
    velk_axis_close(b->axis);
    b->axis = taken;
    g_capture_axes.items[best] = nullptr;  // handed over, not closed
    // The range takes the direction of the push, so the two halves of one stick can serve two
    // bindings, such as left and right.
    float sign = best_value >= 0 ? 1.0f : -1.0f;
    b->lo = 0.0625f * sign;
    b->hi = 0.9375f * sign;
    capture_end();
}


// A locked rate advances exactly one period, however long the frame took: at 60 fps, 0.010 s
// elapsed gives 0.0167 s and a sleep of 0.0067 s. Warp never sleeps. Otherwise real time counts,
// cut to 0.125 s so that a stall is dropped and not caught up, and less than a tick means sleep
// and look again. Online frames come through here too, with lock and warp off.
TimeAdvance time_advance_offline(double elapsed, double tick, float lock_fps, int warp)
{
    if (lock_fps > 0) {
        double period = 1.0 / lock_fps;
        return TimeAdvance{period, elapsed < period ? period - elapsed : 0.0, 0};
    }
    if (warp) return TimeAdvance{WARP_TICKS * tick, 0, 0};
    if (elapsed >= tick) return TimeAdvance{std::min(elapsed, MAX_ADVANCE), 0, 0};
    return TimeAdvance{0, tick - elapsed, 1};
}

double time_advance_online_factor(int server_tick, int tick, int drop_tick, double tick_length)
{
    float lag = float((server_tick - tick - 1) * tick_length);
    if (lag < 0) return 0.5 + 0.5 * std::clamp(lag + 1.0f, 0.0f, 1.0f);
    if (tick >= drop_tick) return 1 + 0.125 * std::clamp(8 * lag, 0.0f, 1.0f);
    return 1 + 3 * std::clamp(lag, 0.0f, 1.0f);
}

// Each bin's limit is double the one before: at 1/128 s, 0.02 s is 2.56 ticks and falls in bin 2,
// below 4 ticks. Bin 7 takes 64 ticks and more.
int frame_histogram_bin(double elapsed, double tick)
{
    for (int i = 0; i < 7; i++)
        if (elapsed < tick * (1 << i)) return i;
    return 7;
}

// Later rules override earlier ones: a missing bike beats the local rider's choice of views, and a
// missing track beats everything.
int view_mode_rules(int mode, int track_loaded, int local, int bike_watched)
{
    if (track_loaded && mode == VIEW_TITLE) mode = VIEW_RIDER;
    if (local && mode != VIEW_EDITOR && mode != VIEW_RIDER && mode != VIEW_ORBIT) mode = VIEW_RIDER;
    if (!bike_watched) mode = VIEW_TRACKSIDE;
    if (!track_loaded) mode = VIEW_TITLE;
    return mode;
}

// The cycle runs rider, editor if enabled, orbit, trackside, rider. For a local rider
// view_mode_rules turns trackside into rider at the next frame.
int view_mode_tab(int mode, int editor_enabled)
{
    switch (mode) {
    case VIEW_EDITOR: return VIEW_ORBIT;
    case VIEW_RIDER: return editor_enabled ? VIEW_EDITOR : VIEW_ORBIT;
    case VIEW_ORBIT: return VIEW_TRACKSIDE;
    case VIEW_RIG:
    case VIEW_TRACKSIDE: return VIEW_RIDER;
    default: return mode;
    }
}

// The clutch is fully pulled at 7/8 of the axis and follows a pull at once. Release is limited to
// 4 per second, so going from 0 to 1 takes a quarter second, or 32 ticks of 1/128 s.
float control_clutch(float clutch_axis, float current, double tick)
{
    float target = std::clamp(1.0f - clutch_axis * 8.0f / 7.0f, 0.0f, 1.0f);
    if (target > current) return float(current + 4 * tick);
    return target;
}

int control_shift(float shift_axis)
{
    return shift_axis > 0.5f ? 1 : (shift_axis < -0.5f ? -1 : 0);
}

// When sticky, a rise through 0.5 flips the state and holding does not flip it again: inputs 0, 1,
// 1, 0, 1 give 0, 1, 1, 1, 0.
float control_sit_dab(float value, int sticky)
{
    if (!sticky) return value;
    if (g_sticky_dab_last < 0.5f && value >= 0.5f) g_sticky_dab_on = !g_sticky_dab_on;
    g_sticky_dab_last = value;
    return g_sticky_dab_on ? 1.0f : 0.0f;
}

float control_axis_value(int reading, float lo, float hi)
{
    // A range of no width (a hand-edited settings file) reads as a switch at lo.
    if (hi == lo) return reading / 32768.0f >= lo ? 1.0f : 0.0f;
    // Works for ranges that run downwards as well: with lo -0.0625 and hi -0.9375, a reading of
    // -16384 gives -0.4375 / -0.875 = 0.5.
    return std::clamp((reading / 32768.0f - lo) / (hi - lo), 0.0f, 1.0f);
}

void control_axes_sum(const ControlDefault* table, ControlAxes* out)
{
    *out = {};
    // The range test keeps a row with a bad axis number from writing outside the array.
    for (const ControlDefault* c = table; c->binding; c++)
        if (c->axis >= 0 && c->axis < CONTROL_AXIS_COUNT) out->v[c->axis] += c->scale * c->value;
}

void control_apply(Bike* b, const ControlAxes& a, double tick)
{
    int reversed = strcmp(widget_choice_text(&g_cfg_reverse_steering), "Yes") == 0;
    int sticky = strcmp(widget_choice_text(&g_cfg_sticky_dab), "Yes") == 0;
    bike_set_steer(b, reversed ? -a.v[AXIS_STEER] : a.v[AXIS_STEER]);
    bike_set_front_brake(b, a.v[AXIS_FRONT_BRAKE]);
    bike_set_rear_brake(b, a.v[AXIS_REAR_BRAKE]);
    bike_set_throttle(b, a.v[AXIS_THROTTLE]);
    bike_set_sit_dab(b, control_sit_dab(a.v[AXIS_SIT_DAB], sticky));
    bike_set_back_up(b, a.v[AXIS_BACK_UP]);
    bike_set_lean(b, a.v[AXIS_LEAN]);
    // Starts from the bike's present clutch, because the release is a ramp carried from tick to
    // tick.
    bike_set_clutch(b, control_clutch(a.v[AXIS_CLUTCH], bike_get_clutch(b), tick));
    bike_shift(b, control_shift(a.v[AXIS_SHIFT]));
}

// Null brings the system function back. A replacement clock has to move on, as mainloop_frame
// keeps looking until a tick has passed.
void mainloop_set_clock(double (*now)(), void (*sleep)(double))
{
    s_clock = now ? now : system_clock;
    s_sleep = sleep ? sleep : system_sleep;
}

double mainloop_clock()
{
    return s_clock();
}

int mainloop_frame()
{
    if (startup_signal_pending()) g_quit = 1;
    if (g_quit) return 0;
    int& mode = g_loop.view_mode;
    int track = g_track_dir != nullptr;
    mode = view_mode_rules(mode, track, watching_local(), watched_bike() != nullptr);

    // Without a frame to draw into, the sounds and the simulation still go on.
    if (VelkFrame* frame = velk_frame_begin(g_window)) {
        if (!draw_frame(frame)) {
            g_quit = 1;
            return 0;
        }
    }
    mix_engine_sounds();

    double tick = g_physics_dt;
    double now = s_clock();
    int first_look = 1;
    double advance;
    for (;;) {
        double elapsed = now - g_loop.last_frame;
        // Counted on the first look, so the histogram shows the time before any sleep.
        if (first_look) g_frame_histogram[frame_histogram_bin(elapsed, tick)]++;
        first_look = 0;
        TimeAdvance t = time_advance_offline(elapsed, tick, online() ? 0.0f : g_loop.lock_fps,
                                             online() ? 0 : g_loop.warp);
        if (t.sleep > 0) s_sleep(t.sleep);
        // Read again after the sleep, so last_frame includes the time really slept.
        if (t.sleep > 0 || t.look_again) now = s_clock();
        if (!t.look_again) {
            advance = t.advance;
            break;
        }
    }
    // Taken before the online factor, so the extremes are of unstretched time.
    g_frame_time_min = std::min(g_frame_time_min, advance);
    g_frame_time_max = std::max(g_frame_time_max, advance);
    if (online()) advance *= time_advance_online_factor(g_server_tick, g_tick, g_net_drop_tick, tick);
    g_loop.last_frame = now;
    g_loop.target += advance;
    g_now += advance;

    g_mouse_x = g_cursor_axis_x ? velk_axis_read(g_cursor_axis_x) : 0;
    g_mouse_y = g_cursor_axis_y ? velk_axis_read(g_cursor_axis_y) : 0;
    if (g_menu_page >= 0) {
        int moved = g_mouse_x != g_loop.last_mouse_x || g_mouse_y != g_loop.last_mouse_y;
        // With the button up the pointer selects what it is over; with it held, movement is sent
        // to the menu as a drag.
        if (!g_loop.left_down) menu_hover();
        else if (moved) menu_input(WIDGET_KEY_DRAG);
    }
    g_loop.last_mouse_x = g_mouse_x;
    g_loop.last_mouse_y = g_mouse_y;

    g_menu_changed = 0;
    while (g_loop.simulated < g_loop.target && !g_quit) {
        // Added before run_tick, which works out its time from it. Ticks are whole, so a target of
        // 0.020 s takes three and reaches 0.0234 s; the surplus counts towards the next frame.
        g_loop.simulated += tick;
        run_tick(now);
    }
    warp_restart();
    if (mode != VIEW_TITLE) {
        terrain_refresh_step(g_terrain);
        msglog_decay();
    }
    return !g_quit;
}

void mainloop_run()
{
    while (mainloop_frame()) {
    }
}
