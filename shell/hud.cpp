// The in-race HUD.
// NOTE: a placeholder that draws nothing; the HUD module replaces this file.
#include "shell/hud.h"

int g_draw_render_stats = 0;

void hud_draw(int) {}

void hud_draw_overlay(int) {}

void hud_reset_render_stats() {}
