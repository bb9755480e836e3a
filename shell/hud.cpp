// The in-race HUD.
// NOTE: only the render-statistics switch exists yet; the HUD module replaces this file.
#include "shell/hud.h"

int g_draw_render_stats = 0;

void hud_reset_render_stats() {}
