// The menu framework under an offscreen GL context: item pages fitted to 16:9, 4:3 and
// 5:4 windows with their stored rectangles matching the boxes read back from the pixels,
// the cursor's clamps, dispatch that is deaf for the rest of a frame that changed the
// page, the exit page waiting for a new key, hover, the console's scrolled-back carets,
// the main menu's notice fading out, and pages gathered into few draws drawing the very
// pixels they draw one item at a time.
#include "shell/menu.h"
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include "core/image.h"
#include "core/text.h"
#include <filesystem>
#include "gl_context.h"
#include "menu_fixture.h"
#include "shell/console.h"
#include "shell/race_menus.h"
#include "shell/setup_menus.h"
#include "shell/widget.h"

namespace {

constexpr int kCanvas = 640;
const float B = 0.125f;

struct Menus : testing::Test {
    TestGlContext gl{kCanvas};
    void SetUp() override
    {
        ASSERT_TRUE(gl.ok()) << gl.error();
        menu_state_reset();
        // Text that measures but leaves no pixels, so only the boxes show.
        g_font.texture = 0;
        for (float& a : g_font.advances) a = 0.5f;
    }
    void draw(int w, int h)
    {
        menu_view(w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        menu_draw();
    }
};

TEST_F(Menus, ItemPagesFitTheWindowAndRectsMatchTheirBoxes)
{
    struct Window {
        const char* name;
        int w, h;
    } windows[] = {{"16:9", 640, 360}, {"4:3", 480, 360}, {"5:4", 450, 360}};
    struct Item {
        int index;
        float value_from;  // where the focused box starts, as a fraction of the item's width
        float width;       // page units, on the page the item is drawn on
        float lines;       // that page's height
    } items[] = {
        {0, 0, 15, 32},                // "Back to Main Menu"
        {2, 0.375f, 27.166668f, 32},   // "Track": only its value box is light
        {46, 0.33f, 18.666666f, 42},   // "Gate 40", on the finer page below
    };
    g_cfg_laps.value = 0;  // an empty bar, so the focused item is the only light box
    g_cfg_minutes.value = 0;
    for (const Window& w : windows) {
        SCOPED_TRACE(w.name);
        for (const Item& it : items) {
            SCOPED_TRACE(it.index);
            g_menu_page = MENU_NEW_RACE;
            g_menu_item = it.index;
            draw(w.w, w.h);
            const Rect& r = *menu_page_list(MENU_NEW_RACE)[it.index];
            // The page from the window alone: 4 wide for 3 high, as large as fits, centred.
            const bool wide = w.w * 3 > w.h * 4;
            const float ppu = (wide ? w.h : w.w * 0.75f) / it.lines;
            const float page_x = (w.w - (wide ? w.h * 4.0f / 3 : w.w)) / 2;
            const float page_y = (w.h - (wide ? w.h : w.w * 0.75f)) / 2;
            EXPECT_GE(r.x0, page_x - 1);
            EXPECT_GE(r.y0, page_y - 1);
            EXPECT_LE(r.x1, page_x + ppu * it.lines * 4 / 3 + 1);
            EXPECT_LE(r.y1, page_y + ppu * it.lines + 1);
            EXPECT_NEAR(r.x1 - r.x0, it.width * ppu, 1.5);
            EXPECT_NEAR(r.y1 - r.y0, ppu, 1.5);

            MenuPixels p(w.w, w.h);
            MenuPixels::Box box = p.box([](const unsigned char* c) { return c[0] > 150; });
            ASSERT_FALSE(box.empty());
            const float border = B * ppu;
            EXPECT_NEAR(box.x0, r.x0 + it.value_from * it.width * ppu - (it.value_from ? 0 : border), 1.5);
            EXPECT_NEAR(box.x1 + 1, r.x1 + border, 1.5);
            EXPECT_NEAR(box.y0, r.y0 - border, 1.5);
            EXPECT_NEAR(box.y1 + 1, r.y1 + border, 1.5);
        }
    }
    g_cfg_laps.value = 5;
}

TEST_F(Menus, TheCursorStopsAtTheFirstAndLastItem)
{
    struct Case {
        int page, last;
    } cases[] = {{MENU_MAIN, 8}, {MENU_NEW_RACE, 46}, {MENU_TIME_TRIAL, 4}, {MENU_STANDINGS, 3},
                 {MENU_BIKE_SETUP, 23}, {MENU_CONTROLS, 20}, {MENU_GRAPHICS, 13}, {MENU_MULTIPLAYER, 3}};
    for (const Case& c : cases) {
        g_menu_page = c.page;
        g_menu_item = 0;
        press(g_key_up);
        EXPECT_EQ(g_menu_item, 0) << c.page;
        press_times(g_key_down, 60);
        EXPECT_EQ(g_menu_item, c.last) << c.page;
        EXPECT_EQ(g_menu_page, c.page);
    }
}

TEST_F(Menus, TheKeyThatChoseQuitDoesNotQuit)
{
    g_menu_item = 8;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_EXIT);
    EXPECT_EQ(g_menu_changed, 1);
    press(13);  // the typed character of the same Enter
    EXPECT_EQ(g_quit, 0);
    g_menu_changed = 0;  // the next frame
    press('x');
    EXPECT_EQ(g_quit, 1);
}

TEST_F(Menus, NothingActsWhileThePageChangedThisFrame)
{
    g_menu_page = MENU_NEW_RACE;
    g_menu_item = 0;
    g_menu_changed = 1;
    press(g_key_down);
    press(g_key_enter);
    EXPECT_EQ(g_menu_item, 0);
    EXPECT_EQ(g_menu_page, MENU_NEW_RACE);
    g_menu_changed = 0;
    press(g_key_enter);
    EXPECT_EQ(g_menu_page, MENU_MAIN);
}

TEST_F(Menus, HoverFollowsTheMouseButNotDuringACapture)
{
    g_menu_page = MENU_MAIN;
    draw(640, 480);
    MenuPageList list = menu_page_list(MENU_MAIN);
    auto over = [&](int i) {
        g_mouse_x = (list[i]->x0 + list[i]->x1) / 2;
        g_mouse_y = (list[i]->y0 + list[i]->y1) / 2;
    };
    over(4);
    menu_hover();
    EXPECT_EQ(g_menu_item, 4);
    // Keys moved the cursor since; a mouse that has not moved leaves it there.
    press(g_key_down);
    menu_hover();
    EXPECT_EQ(g_menu_item, 5);
    // Over no item the cursor stays.
    g_mouse_x = 630;
    g_mouse_y = 470;
    menu_hover();
    EXPECT_EQ(g_menu_item, 5);
    // While a binding is captured the mouse moves nothing.
    KeyBinding b = {"Test", nullptr, 0, nullptr, nullptr, 0, 1, {-1, -1, -1, -1}};
    g_capture_binding = &b;
    over(7);
    menu_hover();
    EXPECT_EQ(g_menu_item, 5);
    g_capture_binding = nullptr;
    menu_hover();
    EXPECT_EQ(g_menu_item, 7);
    // A click lands on the item under the mouse.
    over(2);
    menu_hover();
    press(g_key_mouse_left);
    EXPECT_EQ(g_menu_page, MENU_SERIES);
}

// With the game's font: where text lands on the screen.
struct MenusWithText : Menus {
    MenuGameData data;
    void SetUp() override
    {
        Menus::SetUp();
        fonts_load();
        ASSERT_TRUE(g_font.texture);
    }
};

TEST_F(MenusWithText, ScrolledBackTheBottomRowShowsCarets)
{
    msglog_clear();
    for (int i = 0; i < 60; i++) msg_print("WWWWWWWWWWWW");
    g_menu_page = MENU_CONSOLE;
    g_menu_item = 1;  // the line unfocused: its box stays dark
    const int w = 640, h = 360;
    // The bottom message row on the 53-line page: 49 to 50 units from the top.
    const float ppu = h / 53.0f;
    const int top = static_cast<int>(49 * ppu), bottom = static_cast<int>(50 * ppu);
    const float page_left = (w - h * 4.0f / 3) / 2;
    auto row_box = [&] {
        MenuPixels p(w, h);
        MenuPixels::Box b;
        for (int y = top; y <= bottom; y++)
            for (int x = 0; x < w; x++)
                if (p.at(x, y)[0] > 60) b.x0 = std::min(b.x0, x), b.x1 = std::max(b.x1, x);
        return b;
    };
    g_console_scroll = 0;
    draw(w, h);
    MenuPixels::Box line = row_box();
    ASSERT_FALSE(line.empty());
    EXPECT_NEAR(line.x0, page_left + 0.67f * ppu, 2);  // a log line starts at the left

    g_console_scroll = 3;
    draw(w, h);
    MenuPixels::Box carets = row_box();
    ASSERT_FALSE(carets.empty());
    EXPECT_GT(carets.x0, line.x0 + 10 * ppu);  // nothing at the left: the carets are centred
    EXPECT_NEAR((carets.x0 + carets.x1) / 2.0f, w / 2.0f, 2 * ppu);
    g_console_scroll = 0;
}

TEST_F(MenusWithText, TheNoticeFadesInTheTenthSecond)
{
    const int w = 640, h = 480;
    // Lines 38 and 39 of 40.
    auto light = [&](double now) {
        g_now = now;
        g_menu_page = MENU_MAIN;
        draw(w, h);
        MenuPixels p(w, h);
        long sum = 0;
        for (int y = h * 37 / 40; y < h * 39 / 40; y++)
            for (int x = 0; x < w; x++) sum += p.at(x, y)[0];
        return sum;
    };
    const long background = [&] {
        g_menu_page = MENU_CLOSED;
        menu_view(w, h);
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        menu_backdrop();
        MenuPixels p(w, h);
        long sum = 0;
        for (int y = h * 37 / 40; y < h * 39 / 40; y++)
            for (int x = 0; x < w; x++) sum += p.at(x, y)[0];
        return sum;
    }();
    const long shown = light(5), early = light(9), fading = light(9.5), gone = light(10);
    EXPECT_EQ(shown, early);  // fully shown for the first nine seconds
    EXPECT_GT(shown - background, 2 * (fading - background) * 0.8);
    EXPECT_LT(shown - background, 2 * (fading - background) * 1.25);
    EXPECT_GT(fading, background);
    EXPECT_EQ(gone, background);
    g_now = 0;
}

// Joined to a race, the Multiplayer page lists the riders of the server's line-up.
TEST_F(MenusWithText, TheRiderTableListsTheRaceOnly)
{
    const int w = 640, h = 480;
    auto table_light = [&] {
        g_menu_page = MENU_MULTIPLAYER;
        draw(w, h);
        MenuPixels p(w, h);
        long n = 0;
        // Below the Server row: from 12 page units down.
        for (int y = static_cast<int>(h * 12.5 / 32); y < h * 20 / 32; y++)
            for (int x = 0; x < w; x++) n += p.at(x, y)[0] > 200;
        return std::make_pair(n, p);
    };
    const long offline = table_light().first;
    g_socket = 1000000;
    g_client_state = CLIENT_RACING;
    const int slots[] = {0, 3, 7};
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (int i = 0; i < 3; i++) {
        g_net_lineup[slots[i]] = i == 1 ? LINEUP_LOCAL : LINEUP_NETWORK;
        g_net_name[slots[i]] = names[i];
        g_net_bike[slots[i]] = "crf450(2011)";
        snprintf(g_net_number[slots[i]], 4, "%d", 10 + i);
        g_remote_ping[slots[i]] = 8 * (i + 1);
    }
    g_net_lineup[9] = LINEUP_ROBOT;  // not a rider of the table
    auto [online, p] = table_light();
    EXPECT_GT(online, offline + 200);
    std::filesystem::create_directories(std::string(DV_BUILD_DIR) + "/menu_pages");
    std::vector<unsigned char> up(size_t(w) * h * 3);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
    img_write_png_rgb((std::string(DV_BUILD_DIR) + "/menu_pages/page_13_riders.png").c_str(), up.data(), w, h);
    // Offline again, the table is gone.
    g_client_state = CLIENT_CONTACTING;
    EXPECT_EQ(table_light().first, offline);
    g_socket = -1;
    for (int& c : g_net_lineup) c = 0;
}

// menu_draw gathers a page's fills and labels into a few draws (the fills textured from
// the font's white texels). Over stripes of many colours, so a quad drawn out of order
// or blended differently shows, every page comes out exactly as its own drawing function
// draws it one item at a time: with the font's white texels and, where a font has none,
// with the fills drawn on their own between the gathered labels. The console's focused
// line puts its caret (opaque, never gathered) among them.
TEST_F(MenusWithText, GatheredPagesDrawTheSamePixelsAsOneByOne)
{
    ASSERT_TRUE(g_font.has_white) << "the font has a block of opaque white texels";
    msglog_clear();
    for (int i = 0; i < 60; i++) msg_printf("Message %d: the quick brown fox jumps over the lazy dog", i);
    struct Page {
        int page;
        void (*draw)();
    };
    const Page pages[] = {{MENU_MAIN, main_menu_draw},          {MENU_NEW_RACE, new_race_draw},
                          {MENU_TIME_TRIAL, time_trial_draw},    {MENU_BIKE_SETUP, bike_setup_draw},
                          {MENU_SUSPENSION, suspension_draw},    {MENU_STABILITY, stability_draw},
                          {MENU_CONTROLS, controls_draw},        {MENU_GRAPHICS, graphics_setup_draw},
                          {MENU_ADVANCED_GRAPHICS, advanced_graphics_draw}, {MENU_MULTIPLAYER, multiplayer_draw},
                          {MENU_CONSOLE, console_draw}};
    const int w = 800, h = 450;
    auto stripes = [&] {
        menu_view(w, h);
        glEnable(GL_SCISSOR_TEST);
        for (int i = 0; i < 16; i++) {
            glScissor(i * w / 16, 0, w / 16 + 1, h);
            glClearColor((i % 4) / 3.0f, ((i / 4) % 4) / 3.0f, (i % 3) / 2.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        glDisable(GL_SCISSOR_TEST);
    };
    for (const int white : {1, 0}) {
        g_font.has_white = white;
        for (const Page& p : pages) {
            g_menu_page = p.page;
            g_menu_item = p.page == MENU_CONSOLE ? 0 : 2;
            stripes();
            p.draw();
            const MenuPixels alone(w, h);
            stripes();
            menu_draw();
            // Left as the last thing drawn alone leaves it (here a label or the caret).
            EXPECT_FALSE(glIsEnabled(GL_COLOR_ARRAY)) << p.page;
            const MenuPixels gathered(w, h);
            size_t differ = 0;
            for (size_t i = 0; i < alone.px.size(); i++) differ += alone.px[i] != gathered.px[i];
            EXPECT_EQ(differ, 0u) << "page " << p.page << (white ? "" : " without white texels");
        }
    }
    g_font.has_white = 1;
    g_menu_page = MENU_MAIN;
}

}  // namespace
