// The in-race HUD: the riding display, the mini-map, the results and the status lines.
// NOTE: only the render-statistics switch exists yet (the console turns it on); the HUD
// itself comes with the HUD module.
#pragma once

// --draw-render-stats and the console's "renderstats": the six statistics lines.
extern int g_draw_render_stats;

// Forgets the running maxima of the render statistics.
// NOTE: the maxima come with the HUD module; there is nothing to forget yet.
void hud_reset_render_stats();
