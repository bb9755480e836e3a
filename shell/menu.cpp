// The menu framework: dispatch of drawing, keys and hover by page, the item pages'
// shared layout and input rule, and the main menu, console and exit pages.
#include "shell/menu.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <climits>
#include <cstring>
#include "core/msglog.h"
#include "core/text.h"
#include "race/client.h"
#include "shell/console.h"
#include "shell/mainloop.h"
#include "shell/race_menus.h"
#include "shell/render.h"
#include "shell/setup_menus.h"
#include "shell/startup.h"

// A page's item numbers appear in its list, in its draw code's focus tests and in its input code.
// Inserting an item in one of them shifts the cursor against the other two.
int g_menu_item = 0;

namespace {

constexpr const char* BUILD_LABEL = "2012-02-23 snapshot";
constexpr const char* PRODUCT_NAME = "Dirtvane";

// The main menu's buttons in cursor order and the page each opens.
Button s_main_buttons[] = {
    {"New Race", {-1, -1, -1, -1}},       {"Playback Race", {-1, -1, -1, -1}},
    {"Points Series", {-1, -1, -1, -1}},  {"Time Trial", {-1, -1, -1, -1}},
    {"Multiplayer", {-1, -1, -1, -1}},    {"Bike Setup", {-1, -1, -1, -1}},
    {"Graphics/Sound Setup", {-1, -1, -1, -1}}, {"Customize Controls", {-1, -1, -1, -1}},
    {"Quit", {-1, -1, -1, -1}},
};
// Counted from the buttons, so a new button also needs its page at the same place in MAIN_TARGETS,
// where a missing entry would be 0 (MENU_MAIN), and its rectangle in s_main_list, written out by
// hand.
constexpr int MAIN_ITEMS = sizeof s_main_buttons / sizeof s_main_buttons[0];
constexpr int MAIN_TARGETS[MAIN_ITEMS] = {MENU_NEW_RACE,    MENU_PLAYBACK, MENU_SERIES,
                                          MENU_TIME_TRIAL,  MENU_MULTIPLAYER, MENU_BIKE_SETUP,
                                          MENU_GRAPHICS,    MENU_CONTROLS, MENU_EXIT};
// Holds addresses, not copies, so a hit test reads whatever the buttons' rectangles hold at that
// moment. The closing null ends the walk.
const Rect* const s_main_list[] = {
    &s_main_buttons[0].rect, &s_main_buttons[1].rect, &s_main_buttons[2].rect,
    &s_main_buttons[3].rect, &s_main_buttons[4].rect, &s_main_buttons[5].rect,
    &s_main_buttons[6].rect, &s_main_buttons[7].rect, &s_main_buttons[8].rect, nullptr,
};
const Rect* const s_console_list[] = {&g_console_line.rect, nullptr};

// The mouse position at the last hover; none at first, so the first look counts.
int s_hover_x = INT_MIN, s_hover_y = INT_MIN;

// One quad over the whole view at z = -1, blended, untextured, never gathered with the
// page's items.
void cover_view(float r, float g, float b, float a)
{
    // The identity matrix makes the corners below plain view coordinates, whatever transform the
    // caller has in force. The pop gives that transform back.
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(0, 0, -1);
    const float view[1][4] = {{-g_view_half_w, g_view_half_h, g_view_half_w, -g_view_half_h}};
    text_fill_rects(r, g, b, a, view, 1, TEXT_FILL_BLEND_ALONE);
    glPopMatrix();
}

void exit_draw()
{
    menu_backdrop();
    PagePen pen;
    PageScale scale;
    // A 4:3 page of 25 lines is 33.33 wide, so an offset of 16.67 puts the origin at mid-page. The
    // texts are then centred between -12.5 and 12.5.
    widget_begin_page(25, 16.666666f, -10, &pen, &scale);
    text_draw_centered_shadow(1, 1, 1, 1, -12.5f, 12.5f, PRODUCT_NAME);
    glTranslatef(0, -4, 0);
    text_draw_centered_shadow(1, 1, 1, 1, -12.5f, 12.5f, "Press any key to exit or ESC to keep playing");
    widget_end();
}

}  // namespace

// ---- Pages and dispatch ----

void menu_open(int page)
{
    g_menu_page = page;
    g_menu_item = 0;
}

void menu_close() { menu_open(MENU_CLOSED); }

MenuPageList menu_page_list(int page)
{
    switch (page) {
    case MENU_MAIN: return s_main_list;
    case MENU_CONSOLE: return s_console_list;
    default: break;
    }
    // race_menus_list answers null for a page that is not its own, which passes the question on to
    // the setup menus.
    if (MenuPageList l = race_menus_list(page)) return l;
    return setup_menus_list(page);
}

void menu_draw()
{
    binding_capture_settle();
    // A page is dozens of fills and labels: gathered, they cost a few draw calls.
    text_batch_begin();
    // MENU_CLOSED matches no case, so nothing is drawn, yet the batch is still ended below. A new
    // page needs a case here, one in menu_input and, if it has items, a list.
    switch (g_menu_page) {
    case MENU_MAIN: main_menu_draw(); break;
    case MENU_NEW_RACE: new_race_draw(); break;
    case MENU_CHOOSER: chooser_draw(); break;
    case MENU_PLAYBACK: playback_draw(); break;
    case MENU_SERIES: series_list_draw(); break;
    case MENU_STANDINGS: standings_draw(); break;
    case MENU_TIME_TRIAL: time_trial_draw(); break;
    case MENU_BIKE_SETUP: bike_setup_draw(); break;
    case MENU_SUSPENSION: suspension_draw(); break;
    case MENU_STABILITY: stability_draw(); break;
    case MENU_CONTROLS: controls_draw(); break;
    case MENU_GRAPHICS: graphics_setup_draw(); break;
    case MENU_ADVANCED_GRAPHICS: advanced_graphics_draw(); break;
    case MENU_MULTIPLAYER: multiplayer_draw(); break;
    case MENU_CONSOLE: console_draw(); break;
    case MENU_EXIT: exit_draw(); break;
    default: break;
    }
    text_batch_end();
}

void menu_input(int key)
{
    // One press never acts on two pages: the rest of a frame that changed the page is lost.
    if (g_menu_changed) return;
    switch (g_menu_page) {
    case MENU_MAIN: main_menu_input(key); break;
    case MENU_NEW_RACE: new_race_input(key); break;
    case MENU_CHOOSER: chooser_input(key); break;
    case MENU_PLAYBACK: playback_input(key); break;
    case MENU_SERIES: series_list_input(key); break;
    case MENU_STANDINGS: standings_input(key); break;
    case MENU_TIME_TRIAL: time_trial_input(key); break;
    case MENU_BIKE_SETUP: bike_setup_input(key); break;
    case MENU_SUSPENSION: suspension_input(key); break;
    case MENU_STABILITY: stability_input(key); break;
    case MENU_CONTROLS: controls_input(key); break;
    case MENU_GRAPHICS: graphics_setup_input(key); break;
    case MENU_ADVANCED_GRAPHICS: advanced_graphics_input(key); break;
    case MENU_MULTIPLAYER: multiplayer_input(key); break;
    case MENU_CONSOLE: console_input(key); break;
    // The key is not looked at: whatever reaches this page quits. That is why main_menu_input sets
    // g_menu_changed when it opens it.
    case MENU_EXIT: g_quit = 1; break;
    default: break;
    }
}

void menu_hover()
{
    if (g_capture_binding) return;
    // A resting mouse must not act, or it would pull the cursor back to its item after each press
    // of Up or Down.
    if (g_mouse_x == s_hover_x && g_mouse_y == s_hover_y) return;
    // Stored before the list is looked up, so movement over a page without items is used up.
    // Movement during a binding capture is not, because that return comes earlier.
    s_hover_x = g_mouse_x;
    s_hover_y = g_mouse_y;
    MenuPageList list = menu_page_list(g_menu_page);
    if (!list) return;
    int i = widget_hit_list(list);
    if (i != -1) g_menu_item = i;
}

void menu_backdrop()
{
    cover_view(0.2f, 0.2f, 0.2f, 0.5f);
    glPushMatrix();
    glLoadIdentity();
    // The origin goes to the bottom-right corner and a unit becomes a sixteenth of half the view's
    // height, so the label is as tall as one line of a 32-line page.
    glTranslatef(g_view_half_w, -g_view_half_h, -1);
    glScalef(g_view_half_h / 16, g_view_half_h / 16, 1);
    text_draw_right_shadow(0.75f, 0.75f, 0.75f, 1, 0, BUILD_LABEL);
    glPopMatrix();
}

// ---- Item pages ----

void menu_page_begin(MenuPen* m, const char* title)
{
    menu_backdrop();
    // Starts one line and one border below the top, which leaves room for the title box. The page
    // stays open: the caller must finish it with widget_end.
    widget_begin_page(MENU_LINES, 0, -(g_widget_border + 1), &m->pen, &m->scale);
    widget_draw_label(title, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, g_widget_width, 0);
}

void menu_move(MenuPen* m, float dx, float dy) { widget_translate(&m->pen, &m->scale, dx, dy); }

void menu_cursor_move(int key, int count)
{
    if (key == g_key_down) g_menu_item++;
    else if (key == g_key_up) g_menu_item--;
    // The clamp also runs for other keys, so a cursor out of range is brought back. There is no
    // wrapping, and a count of 0 gives item 0.
    g_menu_item = std::clamp(g_menu_item, 0, std::max(count - 1, 0));
}

int menu_activates(const Rect* r, int key)
{
    // The keys need no rectangle because the caller has already picked the focused item. A click
    // has to fall inside it.
    if (key == g_key_enter || key == g_key_kp_enter || key == WIDGET_KEY_SPACE) return 1;
    return key == g_key_mouse_left && widget_mouse_in(r);
}

int menu_button_key(Button* b, int key) { return widget_button_activated(b, key); }

int menu_choice_key(ChoiceSetting* s, int key)
{
    // The result comes from comparing the setting before and after, so a key that leaves the index
    // where it was returns 0.
    int before = s->index;
    widget_choice_input(s, key);
    return s->index != before;
}

int menu_slider_key(NumberSetting* s, int key)
{
    double before = s->value;
    widget_slider_input(s, key);
    return s->value != before;
}

int menu_text_key(TextSetting* s, int key)
{
    if (!s->buffer) return 0;
    char before[256];
    // The copy takes n bytes whatever the text's length, so the buffer must be readable for
    // max_length bytes, up to 255. The comparison covers the same n.
    const size_t n = static_cast<size_t>(std::clamp(s->max_length, 0, 255));
    memcpy(before, s->buffer, n);
    before[n] = '\0';
    widget_text_input(s, key);
    return strncmp(before, s->buffer, n) != 0;
}

// ---- Main menu ----

void main_menu_draw()
{
    menu_backdrop();
    PagePen pen;
    PageScale scale;
    widget_begin_page(MENU_LINES, 0, -4.5f, &pen, &scale);
    for (int i = 0; i < MAIN_ITEMS; i++) {
        if (i) widget_translate(&pen, &scale, 0, -MENU_ROW);
        widget_draw_button(&s_main_buttons[i], g_menu_item == i, &pen, &scale, g_widget_width, 0);
    }
    widget_end();

    // Shown for the first nine seconds of the run, fading out in the tenth.
    const float alpha = std::clamp(10.0f - static_cast<float>(g_now), 0.0f, 1.0f);
    if (alpha <= 0) return;
    const float lines = 40;
    // The page is 40 lines high, so its width is 40 times the view's aspect: 53.3 for a 4:3 view.
    // The notice is centred across it.
    const float width = lines * g_view_half_w / g_view_half_h;
    text_begin_lines(lines);
    glTranslatef(0, -37, 0);
    text_draw_centered_shadow(1, 1, 1, alpha, 0, width,
                              "Although this software depicts real objects and places, it is not");
    glTranslatef(0, -1, 0);
    text_draw_centered_shadow(1, 1, 1, alpha, 0, width, "endorsed by or affiliated with any of the subjects depicted.");
    widget_end();
}

void main_menu_input(int key)
{
    menu_cursor_move(key, MAIN_ITEMS);
    // Copied because menu_open sets g_menu_item to 0, while the test for Quit afterwards still
    // needs the item that was pressed.
    const int i = g_menu_item;
    if (!menu_button_key(&s_main_buttons[i], key)) return;
    menu_open(MAIN_TARGETS[i]);
    // The key that chose Quit must not also answer the exit page.
    if (MAIN_TARGETS[i] == MENU_EXIT) g_menu_changed = 1;
}

// ---- Console page ----

void console_draw()
{
    cover_view(0, 0, 0, 0.75f);
    const float b = g_widget_border;
    const float width = 70.666664f;  // the 53-line page's whole width
    PagePen pen;
    PageScale scale;
    widget_begin_page(53, 0.67f, -1, &pen, &scale);
    // The rows one below the other as the lines of one text, drawn at once; a row ends
    // at its message's first line break, so a message never pushes the rows below it.
    static char rows[CONSOLE_ROWS * MSGLOG_LINE_SIZE];
    size_t n = 0;
    // Scrolled back, the bottom row is given up to the line of carets drawn below.
    const int shown = g_console_scroll > 0 ? CONSOLE_ROWS - 1 : CONSOLE_ROWS;
    for (int i = 0; i < shown; i++) {
        // The bottom row takes the slot just before the head when not scrolled: with the head at 5
        // it shows slot 4, and the row five above it gets -1, which wraps to the ring's last slot.
        int line = i + g_msglog_head - g_console_scroll - CONSOLE_ROWS;
        if (line < 0) line += MSGLOG_LINES;
        // The wrap is added once. An index still outside the ring becomes an empty row, which
        // keeps the other rows in place.
        const char* text = line >= 0 && line < MSGLOG_LINES ? g_msglog_lines[line] : "";
        for (size_t k = 0; k < MSGLOG_LINE_SIZE - 1 && text[k] && text[k] != '\n' && text[k] != '\r'; k++) rows[n++] = text[k];
        rows[n++] = '\n';
    }
    rows[n] = '\0';
    text_draw_shadow(0.75f, 0.75f, 0.75f, 1, rows);
    widget_translate(&pen, &scale, 0, -static_cast<float>(CONSOLE_ROWS - 1));
    if (g_console_scroll > 0)
        text_draw_centered_shadow(0.75f, 0.75f, 0.75f, 1, -0.67f, width - 0.67f, "^    ^    ^    ^    ^");
    // Moving 0.67 to the left undoes the page's indent, so the input field spans the page's whole
    // width.
    widget_translate(&pen, &scale, -0.67f, -1 - 3 * b);
    widget_draw_text_field(&g_console_line, g_menu_item == 0, &pen, &scale, width, 1, 0.009481132f);
    widget_end();
}
