// A player's session through the menus in the game's own window under the offscreen
// driver, driven only by SDL events pushed through the platform layer (keys, typed text,
// the mouse moved through SDL so the cursor device sees it, a virtual pad): New Race, a
// time trial by mouse, a series event by keyboard, a pad button and a key bound by
// capture, a demo played back, a bike setting, a graphics preset, "/fov 90" on the
// console and Quit, after which "@config" holds the changes. Every page is saved as a
// PNG under the build folder on the way.
//
// The main loop is not part of this build yet: Session::frame stands in for its
// drawing, mouse and event routing (Esc, the Chat binding, the binding capture, the
// one-page-per-frame rule), and start-up's lists are filled here as start-up fills them.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "core/image.h"
#include "core/text.h"
#include "menu_fixture.h"
#include "platform/device.h"
#include "platform/glcaps.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/series.h"
#include "race/setup.h"
#include "shell/config.h"
#include "shell/console.h"
#include "shell/race_menus.h"
#include "shell/render.h"
#include "shell/setup_menus.h"
#include "terrain/track.h"

namespace {

constexpr int W = 1280, H = 720;

KeyBinding* const kBindings[] = {
    &g_cfg_throttle_key, &g_cfg_front_brake_key, &g_cfg_rear_brake_key, &g_cfg_left_key,  &g_cfg_right_key,
    &g_cfg_clutch_key,   &g_cfg_upshift_key,     &g_cfg_downshift_key,  &g_cfg_dab_key,   &g_cfg_back_up_key,
    &g_cfg_lean_forward_key, &g_cfg_lean_backward_key, &g_cfg_pause_key, &g_cfg_step_key, &g_cfg_rewind_key,
    &g_cfg_skip_key,     &g_cfg_prev_key,        &g_cfg_next_key,       &g_cfg_console_key, &g_cfg_screenshot_key,
};

struct Session {
    MenuGameData data;
    VelkAxis* cursor_x = nullptr;
    VelkAxis* cursor_y = nullptr;
    SDL_Joystick* pad = nullptr;
    bool left_down = false;
    int last_mouse_x = -1, last_mouse_y = -1;
    std::map<int, std::vector<unsigned char>> shots;  // page -> RGB rows from the top
    int shoot_page = -100;
    std::vector<std::string> demo_paths, demo_names;
    std::vector<const char*> demo_path_ptrs, demo_name_ptrs;
    const char* track_dirs[1] = {"rabbithill"};
    const char* track_names[1] = {"Rabbit Hill"};
    const char* video_modes[3] = {"Default Fullscreen", "Windowed", "1280x720"};

    bool open()
    {
        setenv("VELK_LOGFILE", data.tmp.file("log.txt").c_str(), 1);
        // One recorded race in the player's demos folder.
        std::filesystem::create_directories(data.home() + "demos");
        write_whole_file(data.home() + "demos/race1.dvdemo", "DV05 0 0 3 1792\nrabbithill\n");
        // The first round of the sample series ridden: two motos of twenty riders.
        write_whole_file(data.home() + "rabbithill.series_standings",
                         "3 1 4 15 9 2 6 5 13 20 8 7 10 11 12 14 16 17 18 19 \n"
                         "1 5 2 14 10 3 6 4 12 19 9 8 11 13 15 16 17 18 20 7 \n");
        fs_reset();
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = 6;
        desc.name = "Dirt Pad";
        if (SDL_JoystickAttachVirtualEx(&desc) < 0) return false;
        g_window = velk_window_open("Dirtvane", W, H, 32, 0, 16, 0, 0);
        if (!g_window) return false;
        VelkDevice* d = velk_device_find(g_window, "DirtPad");
        if (!d) return false;
        pad = SDL_JoystickFromInstanceID(d->instance);
        // The offscreen driver gives no mouse focus, so the cursor device takes SDL's
        // last position less the window's place: keep the window at the origin.
        SDL_SetWindowPosition(g_window->window, 0, 0);

        // Start-up as far as the menus need it.
        for (int i = 0; i < 40 && !velk_frame_begin(g_window); i++) SDL_Delay(10);
        velk_frame_end(g_window);
        gl_probe();
        fonts_load();
        cursor_x = velk_axis_open(g_window, "cursor-x");
        cursor_y = velk_axis_open(g_window, "cursor-y");
        for (KeyBinding* b : kBindings)
            if (b->key_name) velk_key_code(g_window, &b->key_code, b->key_name);
        menu_keys_resolve();
        velk_key_code(g_window, &g_key_mouse_left, "cursor-left");
        g_track_dirs = track_dirs;
        g_track_names = track_names;
        g_cfg_track.options = track_names;
        g_cfg_track.count = 1;
        g_cfg_video_mode.options = video_modes;
        g_cfg_video_mode.count = 3;
        for (DisplaySize size : {DisplaySize{0, 0}, DisplaySize{0, 0}, DisplaySize{1280, 720}})
            dyn_push(g_display_mode_sizes, size);
        graphics_variants_choose(&g_cfg_rider_texture, GRAPHICS_RIDING_GEAR, "rider_body-");
        graphics_variants_choose(&g_cfg_head_texture, GRAPHICS_HELMET, "rider_head-");
        graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, "450sxf-");
        graphics_variants_choose(&g_cfg_wheel_texture, GRAPHICS_WHEEL, "wheels-");
        for (const char* const* n = fs_list(); n && *n; n++) {
            std::string name = *n;
            if (name.rfind("demos/", 0) != 0 || name.size() < 7 || name.substr(name.size() - 7) != ".dvdemo") continue;
            demo_paths.push_back(name);
            demo_names.push_back(name.substr(6, name.size() - 13));
        }
        for (size_t i = 0; i < demo_paths.size(); i++) {
            demo_path_ptrs.push_back(demo_paths[i].c_str());
            demo_name_ptrs.push_back(demo_names[i].c_str());
        }
        g_demo_paths = demo_path_ptrs.data();
        g_demo_names = demo_name_ptrs.data();
        g_demo_count = static_cast<int>(demo_paths.size());
        series_load_all();
        msglog_clear();
        // Starting a race creates bikes in the physics world, as start-up makes it.
        if (!startup_physics_open()) return false;
        g_menu_page = MENU_MAIN;
        g_menu_item = 0;
        return true;
    }
    void close()
    {
        for (Bike*& b : g_bikes) {
            if (b) bike_destroy(b);
            b = nullptr;
        }
        if (g_track_dir) track_free();
        startup_physics_close();
        series_free_all();
        if (cursor_x) velk_axis_close(cursor_x);
        if (cursor_y) velk_axis_close(cursor_y);
        if (g_window) velk_window_close(g_window);
        g_window = nullptr;
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        g_track_dirs = g_track_names = nullptr;
        g_cfg_track.options = nullptr;
        g_cfg_track.count = 0;
        g_demo_paths = g_demo_names = nullptr;
        g_demo_count = 0;
        dyn_free(g_display_mode_sizes);
    }

    // ---- Events pushed into SDL, as the system would deliver them ----
    static void push_key(SDL_Scancode sc, bool down)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        SDL_PushEvent(&e);
    }
    static void key(SDL_Scancode sc)
    {
        push_key(sc, true);
        push_key(sc, false);
    }
    static void keys(SDL_Scancode sc, int n)
    {
        for (int i = 0; i < n; i++) key(sc);
    }
    static void text(const char* t)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", t);
        SDL_PushEvent(&e);
    }
    // A letter key as typing gives it: the key and then its character.
    static void letter(SDL_Scancode sc, const char* ch)
    {
        push_key(sc, true);
        text(ch);
        push_key(sc, false);
    }
    static void button(bool down)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        SDL_PushEvent(&e);
    }
    void mouse_to(const Rect& r) { SDL_WarpMouseInWindow(g_window->window, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2); }
    void pad_button(int b)
    {
        SDL_JoystickSetVirtualButton(pad, b, 1);
        SDL_JoystickUpdate();
        SDL_JoystickSetVirtualButton(pad, b, 0);
        SDL_JoystickUpdate();
    }

    // ---- One pass of the loop: draw, mouse, events ----
    void frame()
    {
        if (VelkFrame* f = velk_frame_begin(g_window)) {
            g_screen_w = f->width;
            g_screen_h = f->height;
            menu_view(f->width, f->height, static_cast<float>(g_cfg_fov.value));
            glClearColor(0.196078f, 0.6f, 0.8f, 0);
            glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            menu_draw();
            if (shoot_page == g_menu_page) shoot(f->width, f->height);
            velk_frame_end(g_window);
        }
        g_mouse_x = cursor_x ? velk_axis_read(cursor_x) : 0;
        g_mouse_y = cursor_y ? velk_axis_read(cursor_y) : 0;
        const bool moved = g_mouse_x != last_mouse_x || g_mouse_y != last_mouse_y;
        last_mouse_x = g_mouse_x;
        last_mouse_y = g_mouse_y;
        if (g_menu_page >= 0) {
            if (!left_down) menu_hover();
            else if (moved) menu_input(WIDGET_KEY_DRAG);
        }
        g_menu_changed = 0;
        int remembered = g_menu_page;
        int code, pressed;
        while (velk_event_next(g_window, &code, &pressed)) {
            if (g_menu_page != remembered) {
                g_menu_changed = 1;
                remembered = g_menu_page;
            }
            if (code == g_key_mouse_left) left_down = pressed;
            if (g_capture_binding && pressed) {
                loop_capture_key(code);
                continue;
            }
            if (pressed && code == g_key_esc) {
                g_menu_page = g_menu_page >= 0 ? MENU_CLOSED : MENU_MAIN;
                g_menu_item = 0;
            }
            if (g_menu_page >= 0) {
                if (pressed) menu_input(code);
                continue;
            }
            if (pressed && code == g_cfg_console_key.key_code) {
                g_menu_page = MENU_CONSOLE;
                g_menu_item = 0;
            }
        }
        loop_capture_axis();
    }
    void frames(int n)
    {
        for (int i = 0; i < n; i++) frame();
    }
    // Esc closes an open page and opens the main menu on a closed one.
    void to_main_menu()
    {
        for (int i = 0; i < 2 && g_menu_page != MENU_MAIN; i++) {
            key(SDL_SCANCODE_ESCAPE);
            frame();
        }
    }
    // Draws the open page once more and keeps its picture.
    void shot()
    {
        shoot_page = g_menu_page;
        frame();
        shoot_page = -100;
    }
    void shoot(int w, int h)
    {
        std::vector<unsigned char> up(size_t(w) * h * 3), rows(up.size());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
        for (int y = 0; y < h; y++)
            std::copy(up.begin() + size_t(h - 1 - y) * w * 3, up.begin() + size_t(h - y) * w * 3,
                      rows.begin() + size_t(y) * w * 3);
        shots[g_menu_page] = rows;
        const std::string folder = std::string(DV_BUILD_DIR) + "/menu_pages";
        std::filesystem::create_directories(folder);
        char name[64];
        snprintf(name, sizeof name, "/page_%02d.png", g_menu_page);
        img_write_png_rgb((folder + name).c_str(), up.data(), w, h);  // takes the rows as GL reads them
    }
};

TEST(MenuSession, APlayersSessionEndsWithTheChangesSaved)
{
    Session s;
    if (!s.open()) {
        s.close();
        GTEST_SKIP() << "no window or virtual pad: " << SDL_GetError();
    }
    ASSERT_TRUE(g_font.texture) << "the font comes from the game data";
    ASSERT_EQ(g_demo_count, 1);
    ASSERT_EQ(g_series_count, 1);
    ASSERT_EQ(g_series[0].completed, 2);

    // The main menu, then New Race and its Start.
    s.shot();
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_NEW_RACE);
    s.shot();
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    const int gates[] = {0, 0, 2, 2, 1, 2, 2, 2, 0};  // gates 16 to 24 as they stand by default
    for (int i = 0; i < 9; i++) EXPECT_EQ(g_lineup[15 + i], gates[i]) << "gate " << 16 + i;

    // A time trial by mouse.
    s.to_main_menu();
    ASSERT_EQ(g_menu_page, MENU_MAIN);
    const Rect* const* main_list = menu_page_list(MENU_MAIN);
    s.mouse_to(*main_list[3]);
    s.frame();
    EXPECT_EQ(g_menu_item, 3);
    Session::button(true);
    Session::button(false);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_TIME_TRIAL);
    s.shot();
    s.mouse_to(*menu_page_list(MENU_TIME_TRIAL)[1]);
    s.frame();
    EXPECT_EQ(g_menu_item, 1);
    Session::button(true);
    Session::button(false);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);

    // A series event by keyboard.
    s.to_main_menu();
    Session::keys(SDL_SCANCODE_DOWN, 2);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_SERIES);
    s.shot();
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_STANDINGS);
    s.shot();
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_series_current, 0);
    EXPECT_EQ(g_series_event, g_series[0].completed);

    // Customize Controls: the first button of a pad nothing is bound to yet, then a key.
    s.to_main_menu();
    Session::keys(SDL_SCANCODE_DOWN, 7);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CONTROLS);
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_capture_binding, &g_cfg_throttle_key);
    s.shot();
    s.pad_button(3);
    s.frame();
    EXPECT_EQ(g_capture_binding, nullptr);
    ASSERT_TRUE(g_cfg_throttle_key.key_name);
    EXPECT_STREQ(g_cfg_throttle_key.key_name, "DirtPad button 3");
    const int pad_code = g_cfg_throttle_key.key_code;
    // Bound now, the pad is polled from the next frame on: its button arrives as an event.
    s.frame();
    s.pad_button(3);
    int code = 0, pressed = 0;
    bool seen = false;
    while (velk_event_next(g_window, &code, &pressed)) seen |= code == pad_code && pressed;
    EXPECT_TRUE(seen);
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_capture_binding, &g_cfg_front_brake_key);
    Session::letter(SDL_SCANCODE_Q, "q");
    s.frame();
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_EQ(g_cfg_front_brake_key.key_code, key_code("q"));
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CONTROLS);  // the typed "q" reached nothing

    // The demo played back.
    s.to_main_menu();
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_PLAYBACK);
    s.shot();
    Session::keys(SDL_SCANCODE_DOWN, 3);
    s.frame();
    EXPECT_EQ(g_menu_item, 3);
    EXPECT_STREQ(g_list_rows[LIST_PLAYBACK][0].label, "race1");
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_play_path, nullptr);

    // Bike Setup: the front brake, the bike chooser, the two pages below.
    s.to_main_menu();
    Session::keys(SDL_SCANCODE_DOWN, 5);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_BIKE_SETUP);
    s.shot();
    Session::keys(SDL_SCANCODE_DOWN, 16);
    Session::key(SDL_SCANCODE_RIGHT);
    s.frame();
    EXPECT_STREQ(widget_choice_text(&g_cfg_front_brake), "Normal");
    Session::keys(SDL_SCANCODE_UP, 13);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CHOOSER);
    s.shot();
    Session::key(SDL_SCANCODE_RETURN);  // Cancel
    s.frame();
    Session::key(SDL_SCANCODE_DOWN);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_SUSPENSION);
    s.shot();
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    Session::keys(SDL_SCANCODE_DOWN, 2);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_STABILITY);
    s.shot();

    // Graphics: a preset and the advanced page.
    s.to_main_menu();
    Session::keys(SDL_SCANCODE_DOWN, 6);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_GRAPHICS);
    Session::keys(SDL_SCANCODE_DOWN, 3);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(graphics_preset_current(), 1);
    s.shot();
    Session::keys(SDL_SCANCODE_UP, 2);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_ADVANCED_GRAPHICS);
    s.shot();

    // Multiplayer, looked at only.
    s.to_main_menu();
    Session::keys(SDL_SCANCODE_DOWN, 4);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_MULTIPLAYER);
    s.shot();

    // The Chat binding opens the console with the menus closed; its own letter is not typed.
    Session::key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CLOSED);
    Session::letter(SDL_SCANCODE_T, "t");
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CONSOLE);
    EXPECT_STREQ(g_console_line.buffer, "");
    Session::text("/togglespy");
    Session::key(SDL_SCANCODE_RETURN);
    Session::text("hello");
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_TRUE(msg_seen("Spy mode ON"));
    EXPECT_TRUE(msg_seen("Not connected to server"));
    Session::text("/fov 90");
    s.frame();
    EXPECT_STREQ(g_console_line.buffer, "/fov 90");
    s.shot();
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_cfg_fov.value, 90);
    EXPECT_TRUE(msg_seen("fov set"));

    // Quit: the key that chose it does not also answer the exit page.
    Session::key(SDL_SCANCODE_ESCAPE);
    Session::key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_MAIN);
    Session::keys(SDL_SCANCODE_DOWN, 8);
    Session::key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_EXIT);
    EXPECT_EQ(g_quit, 0);
    s.shot();
    EXPECT_EQ(g_quit, 0);
    Session::letter(SDL_SCANCODE_X, "x");
    s.frame();
    EXPECT_EQ(g_quit, 1);

    // Every page was seen, each its own picture and none of them blank.
    const std::set<int> pages = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 18};
    std::set<int> shot_pages;
    for (const auto& [page, px] : s.shots) shot_pages.insert(page);
    EXPECT_EQ(shot_pages, pages);
    for (auto a = s.shots.begin(); a != s.shots.end(); ++a) {
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 2 < a->second.size(); i += 3)
            colours.insert(uint32_t(a->second[i]) << 16 | uint32_t(a->second[i + 1]) << 8 | a->second[i + 2]);
        EXPECT_GT(colours.size(), 16u) << "page " << a->first << " is blank";
        for (auto b = std::next(a); b != s.shots.end(); ++b)
            EXPECT_NE(a->second, b->second) << "pages " << a->first << " and " << b->first << " look alike";
    }

    // Shut-down writes the settings file with every change of the session.
    ASSERT_TRUE(config_write());
    const std::string config = read_whole_file(s.data.home() + "config");
    for (const char* line : {"fov=90.000000\n", "throttle_key=(k)DirtPad button 3\n", "front_brake=Normal\n",
                             "ground_detail=50.000000\n", "lens_flare=No\n", "roost_density=0.000000\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << config;
    EXPECT_NE(config.find("front_brake_key=(k)" + std::string(velk_key_name(g_window, key_code("q"))) + "\n"),
              std::string::npos)
        << config;
    s.close();
}

}  // namespace
