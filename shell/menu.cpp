// The menu framework.
// NOTE: a placeholder of the least behaviour: no page is drawn and keys do nothing but
// the exit page's, which ends the game; Esc (handled by the main loop) closes any page.
// The menu module replaces this file.
#include "shell/menu.h"
#include "race/client.h"
#include "shell/startup.h"

int g_menu_item = 0;

void menu_draw() {}

void menu_input(int)
{
    if (g_menu_page == 18) g_quit = 1;
}

void menu_hover() {}
