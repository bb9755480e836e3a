// The in-race HUD: the riding display of the watched rider and the overlay of every view.
// NOTE: only what the main loop calls exists yet, drawing nothing; the HUD module
// replaces it.
#pragma once

// --draw-render-stats: the render-statistics lines of the overlay.
extern int g_draw_render_stats;

// The riding display, the mini-map and the start text (rider and orbit views).
void hud_draw(int slot);
// Results, status lines and message lines (every view).
void hud_draw_overlay(int slot);
// Forgets the running maxima of the render statistics (the console's "renderstats").
void hud_reset_render_stats();
