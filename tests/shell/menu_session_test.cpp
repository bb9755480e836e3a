// A player's session through the real program: the game's own start-up, main loop and
// shut-down under the offscreen driver, in a fresh home holding one recorded race and the
// first round of the sample series, driven only by SDL events pushed through the platform
// layer (keys, typed text, the mouse moved through SDL so the cursor device sees it, a
// virtual pad). The title and the main menu, New Race to a running race that Esc stops, a
// time trial by mouse, a series event by keyboard, a pad button and a key bound by
// capture, the demo played back, a bike setting, a graphics preset, "/fov 90" on the
// console and Quit; "@config" then holds the changes. Every page is saved as a PNG under
// the build folder on the way (menu_pages/page_NN.png).
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "bike/controls.h"
#include "bike/race_state.h"
#include "child_process.h"
#include "core/image.h"
#include "core/text.h"
#include "menu_fixture.h"
#include "platform/device.h"
#include "platform/window.h"
#include "race/demo.h"
#include "race/race.h"
#include "race/race_fixture.h"
#include "race/series.h"
#include "race/setup.h"
#include "shell/console.h"
#include "shell/race_menus.h"
#include "shell/screenshot.h"
#include "shell/setup_menus.h"

namespace {

namespace fs = std::filesystem;

// ---- The recorded race the home holds ----

// Three riders held at the gate until it drops, then on the throttle for five seconds,
// recorded by the race itself and named "race1" by the console's rule. 0 when recorded.
int record_race(const std::string& demos_folder)
{
    RaceWorld world;
    if (!world.ok()) return 2;
    int lineup[RACE_SLOTS];
    RaceWorld::robots(lineup, 3);
    if (!race_start(lineup, 0, 1, 0, 1, 0) || !g_demo_out) return 3;
    // Ridden by this script rather than the auto pilot, so they surely move.
    for (int s = 0; s < 3; s++) {
        g_rider_kind[s] = RIDER_LOCAL;
        g_bikes[s]->personality = 0;
        bike_set_arcade(g_bikes[s], 1);
        bike_set_auto_shift(g_bikes[s], 1);
    }
    const int end = g_drop_tick + 5 * 128;
    while (g_tick < end) {
        const bool held = g_tick <= g_drop_tick;
        for (int s = 0; s < 3; s++) {
            bike_set_front_brake(g_bikes[s], held ? 1.0f : 0.0f);
            bike_set_rear_brake(g_bikes[s], held ? 1.0f : 0.0f);
            bike_set_clutch(g_bikes[s], held ? 0.0f : 1.0f);
            bike_set_throttle(g_bikes[s], held ? 0.0f : 0.7f);
            bike_set_sit_dab(g_bikes[s], 1);
        }
        race_tick();
    }
    if (!demo_set_name("race1")) return 4;
    demo_close();
    std::error_code e;
    fs::create_directories(demos_folder, e);
    fs::copy_file(world.home + "demos/race1.dvdemo", demos_folder + "race1.dvdemo", e);
    return e ? 5 : 0;
}

// ---- The session ----

double s_clock = 0;
double fake_now() { return s_clock; }
void fake_sleep(double seconds) { s_clock += seconds; }

struct Game {
    std::string home;
    SDL_Joystick* pad = nullptr;
    std::map<int, std::string> pictures;  // page -> its PNG under the build folder

    bool open()
    {
        if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return false;
        SDL_VirtualJoystickDesc desc;
        SDL_zero(desc);
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.naxes = 2;
        desc.nbuttons = 6;
        desc.name = "Dirt Pad";
        if (SDL_JoystickAttachVirtualEx(&desc) < 0) return false;
        static char prog[] = "dirtvane", nosound[] = "--nosound";
        static char* argv[] = {prog, nosound};
        int code = -1;
        mainloop_set_clock(fake_now, fake_sleep);
        if (!startup_begin(2, argv, &code) || g_quit) return false;
        VelkDevice* d = velk_device_find(g_window, "DirtPad");
        if (d) pad = SDL_JoystickFromInstanceID(d->instance);
        return pad != nullptr;
    }
    // Passes of the loop, each a simulated ticks / 128 s later than the last.
    void frame(int ticks = 2)
    {
        s_clock += ticks / 128.0;
        mainloop_frame();
    }
    void frames(int n, int ticks = 2)
    {
        for (int i = 0; i < n && !g_quit; i++) frame(ticks);
    }

    // ---- Input as the system delivers it ----
    void push_key(SDL_Scancode sc, bool down)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.scancode = sc;
        e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
        e.key.windowID = SDL_GetWindowID(g_window->window);
        SDL_PushEvent(&e);
    }
    void key(SDL_Scancode sc)
    {
        push_key(sc, true);
        push_key(sc, false);
    }
    void keys(SDL_Scancode sc, int n)
    {
        for (int i = 0; i < n; i++) key(sc);
    }
    void text(const char* t)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        snprintf(e.text.text, sizeof e.text.text, "%s", t);
        e.text.windowID = SDL_GetWindowID(g_window->window);
        SDL_PushEvent(&e);
    }
    // A letter key as typing gives it: the key and then its character.
    void letter(SDL_Scancode sc, const char* ch)
    {
        push_key(sc, true);
        text(ch);
        push_key(sc, false);
    }
    void button(bool down)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.windowID = SDL_GetWindowID(g_window->window);
        SDL_PushEvent(&e);
    }
    // The mouse over the middle of a rectangle, seen by the next pass's hover.
    void mouse_to(const Rect& r)
    {
        SDL_WarpMouseInWindow(g_window->window, (r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        frame();
    }
    void click()
    {
        button(true);
        button(false);
        frame();
    }
    void pad_button(int b, bool down)
    {
        SDL_JoystickSetVirtualButton(pad, b, down ? 1 : 0);
        SDL_JoystickUpdate();
    }
    void pad_tap(int b)
    {
        pad_button(b, true);
        pad_button(b, false);
    }
    // Esc closes an open page and opens the main menu on a closed one.
    void to_main_menu()
    {
        for (int i = 0; i < 2 && g_menu_page != MENU_MAIN; i++) {
            key(SDL_SCANCODE_ESCAPE);
            frame();
        }
    }
    // The open page as the next pass draws it, through the game's own screenshot, moved
    // from the home folder to the build folder.
    void shot()
    {
        const int page = g_menu_page;
        screenshot_save();
        frame();
        std::string saved = msg_last();
        const std::string prefix = "Saved \"";
        ASSERT_EQ(saved.rfind(prefix, 0), 0u) << saved;
        saved = saved.substr(prefix.size(), saved.size() - prefix.size() - 1);
        const std::string folder = std::string(DV_BUILD_DIR) + "/menu_pages";
        fs::create_directories(folder);
        char name[32];
        snprintf(name, sizeof name, "/page_%02d.png", page);
        fs::rename(home + saved, folder + name);
        pictures[page] = folder + name;
        // The game's note of the picture is the test's trace, not the page's: off the HUD.
        g_msglog_recent = 0;
    }
};

Bike* watched() { return g_view_slot >= 0 && g_view_slot < RACE_SLOTS ? g_bikes[g_view_slot] : nullptr; }

// The frame position fields (x, y, z: 3 bytes each) of a bike state record.
std::array<long, 3> position_fields(const uint8_t* r)
{
    std::array<long, 3> p{};
    for (int c = 0; c < 3; c++) p[c] = r[3 * c] | r[3 * c + 1] << 8 | r[3 * c + 2] << 16;
    return p;
}

TEST(MenuSession, APlayersSessionThroughTheGameEndsWithTheChangesSaved)
{
    MenuGameData data;
    const std::string home = data.home();
    fs::create_directories(home);
    setenv("VELK_LOGFILE", data.tmp.file("log.txt").c_str(), 1);
    // A 16:9 window, as a player's settings would ask for one, small enough for the
    // offscreen driver's desktop (1024 x 768): a larger one would be shrunk to fit.
    write_whole_file(home + "config", "video_mode=Windowed\nxres=1024\nyres=576\n");
    // The first round of the sample series ridden: two motos of twenty riders.
    write_whole_file(home + "rabbithill.series_standings",
                     "3 1 4 15 9 2 6 5 13 20 8 7 10 11 12 14 16 17 18 19 \n"
                     "1 5 2 14 10 3 6 4 12 19 9 8 11 13 15 16 17 18 20 7 \n");
    ASSERT_EQ(run_in_child([&] { return record_race(home + "demos/"); }), 0) << "the race was not recorded";
    const std::string demo = read_whole_file(home + "demos/race1.dvdemo");
    ASSERT_FALSE(demo.empty());
    fs_reset();

    Game s;
    s.home = home;
    if (!s.open()) {
        if (g_window) startup_shutdown();
        SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
        GTEST_SKIP() << "no window or virtual pad: " << SDL_GetError();
    }
    ASSERT_TRUE(g_font.texture) << "the font comes from the game data";
    ASSERT_EQ(g_demo_count, 1);
    ASSERT_EQ(g_series_count, 1);
    ASSERT_EQ(g_series[0].completed, 2);

    // The title picture with the main menu over it.
    s.frame();
    EXPECT_EQ(g_loop.view_mode, VIEW_TITLE);
    ASSERT_EQ(g_menu_page, MENU_MAIN);
    s.shot();

    // New Race and its Start: a race runs on rabbithill with the player at his gate.
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_NEW_RACE);
    s.shot();
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    const int gates[] = {0, 0, 2, 2, 1, 2, 2, 2, 0};  // gates 16 to 24 as they stand by default
    for (int i = 0; i < 9; i++) EXPECT_EQ(g_lineup[15 + i], gates[i]) << "gate " << 16 + i;
    ASSERT_TRUE(g_track_dir);
    EXPECT_STREQ(g_track_dir, "rabbithill");
    ASSERT_TRUE(watched());
    EXPECT_EQ(g_rider_kind[g_view_slot], RIDER_LOCAL);
    int tick = g_tick;
    s.frames(4);
    EXPECT_EQ(g_loop.view_mode, VIEW_RIDER);
    EXPECT_GE(g_tick, tick + 6) << "the race runs";
    // Esc: the main menu over the race, which stands still under it.
    s.key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_MAIN);
    tick = g_tick;
    s.frames(4);
    EXPECT_EQ(g_tick, tick);

    // A time trial by mouse.
    const Rect* const* main_list = menu_page_list(MENU_MAIN);
    s.mouse_to(*main_list[3]);
    EXPECT_EQ(g_menu_item, 3);
    s.click();
    ASSERT_EQ(g_menu_page, MENU_TIME_TRIAL);
    s.shot();
    s.mouse_to(*menu_page_list(MENU_TIME_TRIAL)[1]);
    EXPECT_EQ(g_menu_item, 1);
    s.click();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_time_trial, 1);
    ASSERT_TRUE(watched());
    EXPECT_EQ(g_rider_kind[g_view_slot], RIDER_LOCAL);

    // A series event by keyboard: the player lines up by the last round's finish.
    s.to_main_menu();
    s.keys(SDL_SCANCODE_DOWN, 2);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_SERIES);
    s.shot();
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_STANDINGS);
    s.shot();
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_series_current, 0);
    EXPECT_EQ(g_series_event, g_series[0].completed);
    EXPECT_EQ(g_time_trial, 0);
    int riders = 0;
    for (Bike* b : g_bikes) riders += b != nullptr;
    EXPECT_EQ(riders, g_series[0].robot_count + 1);
    ASSERT_TRUE(watched());
    EXPECT_EQ(g_lineup[g_view_slot], LINEUP_LOCAL);

    // Customize Controls: the first button of a pad nothing is bound to yet, then a key.
    s.to_main_menu();
    s.keys(SDL_SCANCODE_DOWN, 7);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CONTROLS);
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_capture_binding, &g_cfg_throttle_key);
    s.shot();
    s.pad_tap(3);
    s.frame();
    EXPECT_EQ(g_capture_binding, nullptr);
    ASSERT_TRUE(g_cfg_throttle_key.key_name);
    EXPECT_STREQ(g_cfg_throttle_key.key_name, "DirtPad button 3");
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_capture_binding, &g_cfg_front_brake_key);
    s.letter(SDL_SCANCODE_Q, "q");
    s.frame();
    EXPECT_EQ(g_capture_binding, nullptr);
    EXPECT_EQ(g_cfg_front_brake_key.key_code, key_code("q"));
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CONTROLS);  // the typed "q" reached nothing
    // Back in the series race, the pad's button opens the throttle and Q brakes.
    s.key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CLOSED);
    Bike* player = watched();
    ASSERT_TRUE(player);
    s.pad_button(3, true);
    s.push_key(SDL_SCANCODE_Q, true);
    s.frames(2);
    EXPECT_GT(bike_get_throttle(player), 0.5f);
    EXPECT_GT(player->front_brake, 0.5f);
    s.pad_button(3, false);
    s.push_key(SDL_SCANCODE_Q, false);
    s.frames(2);
    EXPECT_LT(bike_get_throttle(player), 0.5f);
    EXPECT_LT(player->front_brake, 0.5f);

    // The demo played back: its riders stand where their records put them, and move.
    s.to_main_menu();
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_PLAYBACK);
    s.shot();
    s.keys(SDL_SCANCODE_DOWN, 3);
    s.frame();
    EXPECT_EQ(g_menu_item, 3);
    EXPECT_STREQ(g_list_rows[LIST_PLAYBACK][0].label, "race1");
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_menu_page, MENU_CLOSED);
    EXPECT_EQ(g_play_path, nullptr);
    ASSERT_TRUE(g_demo_in);
    ASSERT_EQ(g_demo_replay_count, 3);
    const size_t block = 3 * BIKESTATE_SIZE;
    const size_t data_start = static_cast<size_t>(g_demo_data_start);
    ASSERT_GT(demo.size(), data_start + block);
    const long blocks = static_cast<long>((demo.size() - data_start) / block);
    // Where rider r stands by the record of block k.
    auto recorded = [&](long k, int r) {
        return position_fields(reinterpret_cast<const uint8_t*>(demo.data() + data_start + k * block + r * BIKESTATE_SIZE));
    };
    // Each replayed bike at the place of its record of a block within two of the tick.
    auto replayed_as_recorded = [&](const char* when) {
        int r = 0;
        for (int slot = 0; slot < RACE_SLOTS; slot++) {
            if (!g_bikes[slot] || g_rider_kind[slot] != RIDER_RECORDED) continue;
            uint8_t now[BIKESTATE_SIZE];
            bikestate_encode(g_bikes[slot], now);
            const auto p = position_fields(now);
            bool found = false;
            for (long k = std::max(0L, long(g_tick) - 2); k <= std::min(blocks - 1, long(g_tick) + 2) && !found; k++) {
                const auto q = recorded(k, r);
                found = std::abs(p[0] - q[0]) <= 1 && std::abs(p[1] - q[1]) <= 1 && std::abs(p[2] - q[2]) <= 1;
            }
            EXPECT_TRUE(found) << when << ": rider " << r << " at tick " << g_tick;
            r++;
        }
        EXPECT_EQ(r, 3);
    };
    s.frames(3);
    EXPECT_NE(g_rider_kind[g_view_slot], RIDER_LOCAL);
    replayed_as_recorded("at the gate");
    // The Skip key two seconds past the gate's drop, then the riders ride on as they did.
    const int drop = g_drop_tick;
    s.keys(SDL_SCANCODE_SLASH, drop / 128 + 3);
    s.frame();
    EXPECT_GT(g_tick, drop + 256);
    s.frames(8, 16);
    ASSERT_LT(g_tick, blocks);
    replayed_as_recorded("after the drop");
    int r = 0;
    for (int slot = 0; slot < RACE_SLOTS; slot++) {
        if (!g_bikes[slot] || g_rider_kind[slot] != RIDER_RECORDED) continue;
        const dReal* p = dBodyGetPosition(g_bikes[slot]->body[BODY_FRAME]);
        const auto start = recorded(0, r);
        const double start_x = start[0] / 16777215.0 * g_terrain->field_size;
        const double start_z = start[2] / 16777215.0 * g_terrain->field_size;
        EXPECT_GT(std::hypot(p[0] - start_x, p[2] - start_z), 5.0) << "rider " << r << " did not move";
        r++;
    }

    // Bike Setup while a replay is watched: the setting changes, the replayed bike keeps its
    // brakes; then the bike chooser and the two pages below.
    Bike* replayed = watched();
    ASSERT_TRUE(replayed);
    const int antilock = bike_get_front_antilock(replayed);
    s.to_main_menu();
    s.keys(SDL_SCANCODE_DOWN, 5);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_BIKE_SETUP);
    s.shot();
    s.keys(SDL_SCANCODE_DOWN, 16);
    s.key(SDL_SCANCODE_RIGHT);
    s.frame();
    EXPECT_STREQ(widget_choice_text(&g_cfg_front_brake), "Normal");
    EXPECT_EQ(bike_get_front_antilock(replayed), antilock);
    s.keys(SDL_SCANCODE_UP, 13);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CHOOSER);
    s.shot();
    s.key(SDL_SCANCODE_RETURN);  // Cancel
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_BIKE_SETUP);
    s.key(SDL_SCANCODE_DOWN);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_SUSPENSION);
    s.shot();
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    s.keys(SDL_SCANCODE_DOWN, 2);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_STABILITY);
    s.shot();

    // Graphics: a preset and the advanced page.
    s.to_main_menu();
    s.keys(SDL_SCANCODE_DOWN, 6);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_GRAPHICS);
    s.keys(SDL_SCANCODE_DOWN, 3);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(graphics_preset_current(), 1);
    s.shot();
    s.keys(SDL_SCANCODE_UP, 2);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_ADVANCED_GRAPHICS);
    s.shot();

    // Multiplayer, looked at only.
    s.to_main_menu();
    s.keys(SDL_SCANCODE_DOWN, 4);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_MULTIPLAYER);
    s.shot();

    // The Chat binding opens the console with the menus closed; its own letter is not typed.
    s.key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CLOSED);
    s.letter(SDL_SCANCODE_T, "t");
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_CONSOLE);
    EXPECT_STREQ(g_console_line.buffer, "");
    s.text("/togglespy");
    s.key(SDL_SCANCODE_RETURN);
    s.text("hello");
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_TRUE(msg_seen("Spy mode ON"));
    EXPECT_TRUE(msg_seen("Not connected to server"));
    // Typed with a slip, mended with Backspace and Delete.
    s.text("/fov 9x0");
    s.key(SDL_SCANCODE_LEFT);
    s.key(SDL_SCANCODE_BACKSPACE);
    s.frame();
    EXPECT_STREQ(g_console_line.buffer, "/fov 90");
    s.text("1");
    s.key(SDL_SCANCODE_LEFT);
    s.key(SDL_SCANCODE_DELETE);
    s.frame();
    EXPECT_STREQ(g_console_line.buffer, "/fov 90");
    s.shot();
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    EXPECT_EQ(g_cfg_fov.value, 90);
    EXPECT_TRUE(msg_seen("fov set"));

    // Quit: the key that chose it does not also answer the exit page.
    s.key(SDL_SCANCODE_ESCAPE);
    s.key(SDL_SCANCODE_ESCAPE);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_MAIN);
    s.keys(SDL_SCANCODE_DOWN, 8);
    s.key(SDL_SCANCODE_RETURN);
    s.frame();
    ASSERT_EQ(g_menu_page, MENU_EXIT);
    EXPECT_EQ(g_quit, 0);
    s.shot();
    EXPECT_EQ(g_quit, 0);
    s.letter(SDL_SCANCODE_X, "x");
    s.frame();
    EXPECT_EQ(g_quit, 1);
    EXPECT_EQ(mainloop_frame(), 0);
    const std::string q_name = velk_key_name(g_window, key_code("q"));
    startup_shutdown();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);

    // Every page was seen, each its own picture and none of them blank.
    const std::set<int> pages = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 18};
    std::set<int> shot_pages;
    std::map<int, std::vector<unsigned char>> px;
    for (const auto& [page, file] : s.pictures) {
        shot_pages.insert(page);
        unsigned char* pixels = nullptr;
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(img_read_png(file.c_str(), &pixels, &w, &h, &channels, nullptr)) << file;
        px[page].assign(pixels, pixels + size_t(w) * h * channels);
        free(pixels);
    }
    EXPECT_EQ(shot_pages, pages);
    for (auto a = px.begin(); a != px.end(); ++a) {
        std::set<uint32_t> colours;
        for (size_t i = 0; i + 2 < a->second.size(); i += 3)
            colours.insert(uint32_t(a->second[i]) << 16 | uint32_t(a->second[i + 1]) << 8 | a->second[i + 2]);
        EXPECT_GT(colours.size(), 16u) << "page " << a->first << " is blank";
        for (auto b = std::next(a); b != px.end(); ++b)
            EXPECT_NE(a->second, b->second) << "pages " << a->first << " and " << b->first << " look alike";
    }

    // Shut-down wrote the settings file with every change of the session.
    const std::string config = read_whole_file(home + "config");
    for (const char* line : {"fov=90.000000\n", "throttle_key=(k)DirtPad button 3\n", "front_brake=Normal\n",
                             "ground_detail=50.000000\n", "lens_flare=No\n", "roost_density=0.000000\n"})
        EXPECT_NE(config.find(line), std::string::npos) << line << config;
    EXPECT_NE(config.find("front_brake_key=(k)" + q_name + "\n"), std::string::npos) << config;
}

}  // namespace
