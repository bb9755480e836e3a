// The menu framework: the numbered pages over the running scene.
// NOTE: only what the main loop calls exists yet, with the least behaviour; the menu
// module replaces it.
#pragma once

// The focused item of the open page.
extern int g_menu_item;

// Draws the open page (g_menu_page); nothing when the menus are closed.
void menu_draw();
// One pressed key, mouse button or the drag code for the open page.
void menu_input(int key);
// Moves the cursor to the item under the mouse.
void menu_hover();
