// The menus: numbered pages drawn over the running scene, at most one open at a time,
// each keeping its items' rectangles in cursor order so that one cursor serves keys and
// mouse alike. Here: page numbering and dispatch, hover, the shared layout and input
// rule of item pages, and the main menu, the console page and the exit page.
#pragma once
#include "core/settings.h"
#include "shell/widget.h"

// The open page is g_menu_page (race/client.h), -1 when closed.
enum MenuPage {
    MENU_CLOSED = -1,
    MENU_MAIN = 0,
    MENU_NEW_RACE = 1,
    MENU_CHOOSER = 2,
    MENU_PLAYBACK = 3,
    MENU_SERIES = 4,
    MENU_STANDINGS = 5,
    MENU_TIME_TRIAL = 6,
    MENU_BIKE_SETUP = 7,
    MENU_SUSPENSION = 8,
    MENU_STABILITY = 9,
    MENU_CONTROLS = 10,
    MENU_GRAPHICS = 11,
    MENU_ADVANCED_GRAPHICS = 12,
    MENU_MULTIPLAYER = 13,
    MENU_CONSOLE = 16,
    MENU_EXIT = 18,
};

// A page's items' rectangles in cursor order, null-terminated.
using MenuPageList = const Rect* const*;

// The focused item of the open page: an index into its MenuPageList.
extern int g_menu_item;

// Draws the open page (nothing when closed) after the HUD.
void menu_draw();
// One pressed key, mouse button or the drag code for the open page; nothing while the
// page changed during this frame's events (g_menu_changed).
void menu_input(int key);
// Moves the cursor to the item under the mouse, unless a binding is being captured or
// the mouse has not moved since the last call.
void menu_hover();
// Darkens the view behind a page and writes the build label in its bottom-right corner.
void menu_backdrop();
void main_menu_draw();
void main_menu_input(int key);
void console_draw();

// Every page change goes through these: the cursor starts on item 0.
void menu_open(int page);
void menu_close();
// The list of the page's items, or null for a page without one (closed, exit).
MenuPageList menu_page_list(int page);

// ---- The shared layout of item pages, in page units (32 lines, border B) ----
constexpr float MENU_LINES = 32.0f;
constexpr float MENU_ROW = 1.375f;  // 1 + 3B from one row to the next
constexpr float MENU_GAP = 1.875f;  // a row step before a new group of rows
constexpr float MENU_WIDE = 41.99667f;

struct MenuPen {
    PagePen pen;
    PageScale scale;
};

// The backdrop, the page and its title box; the pen stays on the title's row.
void menu_page_begin(MenuPen* m, const char* title);
void menu_move(MenuPen* m, float dx, float dy);

// ---- The item-page rule ----
// Up and Down move the cursor one item, clamped to 0..count - 1.
void menu_cursor_move(int key, int count);
// Enter, keypad Enter, space, or the left button inside the rectangle.
int menu_activates(const Rect* r, int key);
// The focused item's share of the rule; each returns 1 when the item acted or changed.
int menu_button_key(Button* b, int key);
int menu_choice_key(ChoiceSetting* s, int key);
int menu_slider_key(NumberSetting* s, int key);
int menu_text_key(TextSetting* s, int key);
