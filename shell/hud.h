// The in-race HUD: the riding display of the watched rider (tachometer with gear, pit
// board, lapping warning, the rider's name online, lean indicator), the mini-map and the
// start text, and the overlay of every view (results table, status lines, messages).
#pragma once
#include <cstddef>
#include "shell/widget.h"

struct Bike;
struct RaceResult;

// --draw-render-stats: the render-statistics lines of the overlay.
extern int g_draw_render_stats;

// The running maxima of the render statistics since the last reset.
struct HudRenderStats {
    int shader_changes, texture_changes, billboards, model_vertices, model_triangles, decals, ground_polygons;
};
extern HudRenderStats g_hud_render_max;

// Sizes as multiples of the view's half height.
constexpr float HUD_TACH_SCALE = 0.2334025127f;      // half the tachometer's side
constexpr float HUD_PITBOARD_SCALE = 0.6227179040f;  // the pit board's width
constexpr float HUD_MAP_SIZE = 0.4668050255f;        // the mini-map's side
constexpr float HUD_LEAN_SCALE = 0.9336100509f;      // the lean indicator's outer radius

// The riding display, the mini-map and the start text (rider and orbit views).
void hud_draw(int slot);
// Results, status lines and message lines (every view).
void hud_draw_overlay(int slot);
// Forgets the running maxima of the render statistics (the console's "renderstats").
void hud_reset_render_stats();
// The band at the screen centre that shows how far the bike leans against the ground.
void hud_lean_indicator(Bike* bike);
// A band between two radii from one angle to another (radians clockwise from straight
// up), shaded from the inner colour to the outer one.
void hud_arc(float from, float to, float inner_radius, float outer_radius, ColorRGBA inner, ColorRGBA outer);

// ---- The sums behind the pictures ----

// The slot's index in g_results; g_results_count when it is not listed.
int hud_place(int slot);
// Seconds of a's time minus b's at the last gate both passed: the result times when both
// passed as many gates, else their gate ticks at the fewer gates' last one. 0 when either
// time is not above 0 or a rider has no bike.
float hud_gap(const RaceResult& a, const RaceResult& b);
// How many seconds after the slot's rider the other one passed the same point of the
// track, when the other is about to lap it (at most 3 s); 0 otherwise.
float hud_lapping_seconds(int slot, int other);
// The lapping warning of the slot: " number (seconds) " for every rider placed ahead who
// is about to lap it; the text's length (0: no warning).
size_t hud_lapping_line(int slot, char* out, size_t size);
// The start text's opacity at that many seconds into the race.
float hud_start_alpha(double seconds);
// The track's race length as the start text shows it.
void hud_race_length(char* out, size_t size);
// The cell of the gear picture for a gear index, in texture fractions.
struct HudCell {
    float u0, v0, u1, v1;
};
HudCell hud_gear_cell(int gear);
// The needle's turn clockwise from straight up, in degrees.
float hud_needle_degrees(float rpm);
// The bike's roll against the ground under it (radians, 0 upright); 0 without terrain.
float hud_lean_angle(const Bike* bike);
// The lean band's colours: red beyond 36 degrees, else dark.
void hud_lean_colours(float angle, ColorRGBA* inner, ColorRGBA* outer);
// "%d:%02d.%d" (tenths) or "%d:%02d.%03d" (thousandths) of a time in milliseconds.
void hud_format_time(char* out, size_t size, long long ms, int thousandths);
// The texts of the pit board; an empty text is a line not shown.
struct HudPitBoard {
    char number[16];
    char place[32];
    char gap[32];
    char last[40];
    char best[40];
};
void hud_pit_board(int slot, HudPitBoard* out);
