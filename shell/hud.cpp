// The in-race HUD, drawn over the world at depth -1 in the view's units: the tachometer
// and gear, the pit board, the lapping warning, the lean indicator, the mini-map and the
// start text of the watched rider; the results table, status lines and messages of every view.
#include "shell/hud.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ode/ode.h>
#include "bike/controls.h"
#include "bike/engine.h"
#include "bike/race_state.h"
#include "bike/world.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "core/shader.h"
#include "core/text.h"
#include "race/client.h"
#include "race/results.h"
#include "race/series.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Draws in two passes: hud_draw puts the riding display of one slot over the view, and
// hud_draw_overlay adds the results table, status lines and messages. Each sits between begin_2d
// and end_2d, which set up and restore the GL state. The helpers place themselves with the matrix
// stack and take their values from the hud_ functions that work out places, gaps, angles and texts
// without drawing. Both sides read the shared race state, mainly g_bikes, g_results and g_tick,
// and treat a slot without a bike as nothing to show.
int g_draw_render_stats = 0;
HudRenderStats g_hud_render_max = {};

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr double START_TEXT_SECONDS = 3.0;
// A rider about to lap shows while it is at most this far behind on the track, and only
// when the lapped rider reached the point no longer ago than the second limit.
constexpr double LAPPING_SECONDS = 3.0;
constexpr double LAPPING_RECENT_SECONDS = 15.0;
constexpr size_t LAPPING_LINE_SIZE = 1024;
constexpr float STEEP_LEAN = kPi / 5;  // 36 degrees

Bike* bike_of(int slot)
{
    // Range check and empty slot both end in null, so slots from the results or the view can be
    // passed unchecked.
    return slot >= 0 && slot < RACE_SLOTS ? g_bikes[slot] : nullptr;
}

long long ticks_ms(long long ticks)
{
    return std::llround(static_cast<double>(ticks) * g_physics_dt * 1000.0);
}

long long seconds_ms(double seconds)
{
    return std::llround(seconds * 1000.0);
}

int online()
{
    return g_socket != -1;
}

// A quad from (x0, y0) to (x1, y1) at depth 0 with the texture's (u0, v0) at the first
// corner and (u1, v1) at the opposite one.
void textured_quad(unsigned texture, float x0, float y0, float x1, float y1, float u0, float v0, float u1, float v1)
{
    // Leaves blending on, texturing off and the colour white; untextured shapes drawn next must
    // set their own colour.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glBindTexture(GL_TEXTURE_2D, texture);
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(u0, v0), glVertex3f(x0, y0, 0);
    glTexCoord2f(u0, v1), glVertex3f(x0, y1, 0);
    glTexCoord2f(u1, v1), glVertex3f(x1, y1, 0);
    glTexCoord2f(u1, v0), glVertex3f(x1, y0, 0);
    glEnd();
    glDisable(GL_TEXTURE_2D);
}

void triangle(const float p[3][2])
{
    // Emits vertices alone, so it must be called between glBegin(GL_TRIANGLES) and glEnd.
    for (int k = 0; k < 3; k++) glVertex3f(p[k][0], p[k][1], 0);
}

// The HUD draws flat in the view: no depth, light, fog or culling; blending by alpha.
// Everything it changes is given back afterwards.
void begin_2d()
{
    // These groups cover the enable flags, the current colour, the blend function and the texture
    // binding and environment. A helper that changes state outside them must restore it itself.
    glPushAttrib(GL_ENABLE_BIT | GL_CURRENT_BIT | GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Matrices aren't part of the attribute stack and are saved separately. The modelview matrix
    // must be the current one: the identity removes the camera, so positions are relative to the
    // eye and need the depth of -1.
    glPushMatrix();
    glLoadIdentity();
}

void end_2d()
{
    glPopMatrix();
    glPopAttrib();
}

// ---------------------------------------------------------------- riding display

void draw_tachometer(const Bike* b)
{
    const float W = g_view_half_w, H = g_view_half_h, s = HUD_TACH_SCALE * H;
    glPushMatrix();
    // The dial spans -1 to 1 around this centre, so it touches the right and bottom edges of the
    // view.
    glTranslatef(W - s, -H + s, -1);
    glScalef(s, s, 1);
    if (g_tach_tex) textured_quad(g_tach_tex, -1, 1, 1, -1, 0, 0, 1, 1);
    glPushMatrix();
    // GL turns counter-clockwise for positive angles, hence the minus. At 0 degrees the needle
    // points straight up.
    glRotatef(-hud_needle_degrees(bike_get_rpm(b)), 0, 0, 1);  // clockwise
    glColor4f(0.75f, 0, 0, 1);
    const float needle[3][2] = {{0, 0.75f}, {-0.1f, 0.25f}, {0.1f, 0.25f}};
    glBegin(GL_TRIANGLES);
    triangle(needle);
    glEnd();
    glPopMatrix();
    if (g_shifter_tex) {
        // The gear picture is a 3 by 3 sheet, and the cell gives the texture corners of one gear.
        const HudCell c = hud_gear_cell(bike_get_gear(b));
        const float r = 1.0f / 3;
        textured_quad(g_shifter_tex, -r, r, r, -r, c.u0, c.v0, c.u1, c.v1);
    }
    glPopMatrix();
}

void draw_pit_board(int slot)
{
    const float W = g_view_half_w, H = g_view_half_h, p = HUD_PITBOARD_SCALE * H;
    HudPitBoard board;
    hud_pit_board(slot, &board);
    glPushMatrix();
    glTranslatef(-W, -H, -1);
    glScalef(p, p, 1);
    // The picture's rows 0.1875 to 0.875 hold the board; the rest is its clearance.
    if (g_pitboard_tex) textured_quad(g_pitboard_tex, 0, 0.8125f, 1, 0.125f, 0, 0.1875f, 1, 0.875f);
    // From here the moves and scales add up: each text is placed relative to the one before, in
    // units of the current text height. Changing one step shifts all that follow.
    glTranslatef(0.37109375f, 0.6796875f, 0);
    glScalef(0.0703125f, 0.0703125f, 1);
    text_draw(0, 0, 0, 1, board.number);
    glTranslatef(0, -2, 0);
    glScalef(1.25f, 1.25f, 1);
    text_draw(0, 0, 0, 1, board.place);
    glTranslatef(0, -1, 0);
    text_draw(0, 0, 0, 1, board.gap);
    glTranslatef(-2, 0, 0);
    for (const char* line : {board.last, board.best}) {
        // An empty text takes no row, so the best lap moves up when there is no last lap to show.
        if (!line[0]) continue;
        glTranslatef(0, -1, 0);
        text_draw(0, 0, 0, 1, line);
    }
    glPopMatrix();
}

void draw_lapping_warning(int slot)
{
    char line[LAPPING_LINE_SIZE];
    if (hud_lapping_line(slot, line, sizeof line) == 0) return;
    // A line is a thirtieth of the view's height, and 2 * W / a is the view's width in those
    // units.
    const float W = g_view_half_w, H = g_view_half_h, a = H / 15;
    glPushMatrix();
    glTranslatef(-W, -H, -1);
    glScalef(a, a, 1);
    widget_fill_rect(0, 0.5f, 1, 0.5f, 0, 1, 2 * W / a, 0);
    text_draw_centered(1, 1, 1, 1, 0, 2 * W / a, line);
    glPopMatrix();
}

// The page width in lines of an n-line text page.
float page_width(float n)
{
    // Width divided by line height: a 4:3 view with 30 lines is 40 units wide.
    return 2 * g_view_half_w / (2 * g_view_half_h / n);
}

void draw_remote_name(int slot)
{
    // The player's own slot is left out, as are slots without a name.
    if (!online() || slot == g_net_slot || !g_net_name[slot] || !g_net_name[slot][0]) return;
    text_begin_lines(30);
    glTranslatef(0, -28, 0);
    text_draw_centered_shadow(1, 1, 1, 1, 0, page_width(30), g_net_name[slot]);
    widget_end();
}

// ---------------------------------------------------------------- mini-map

// A square of half-size h (map units) at a map point, in the map's frame (y downward).
void map_square(float x, float y, float h, float r, float g, float b)
{
    // The y values are negated because the map counts downward and GL upward.
    widget_fill_rect(r, g, b, 1, x - h, -(y - h), x + h, -(y + h));
}

void draw_map_arrow(const Bike* b, float x, float y)
{
    // ODE stores the rotation as rows of four, so elements 2 and 10 are the world x and z of the
    // body's third axis. Leaving out y flattens it onto the ground.
    const dReal* r = dBodyGetRotation(bike_get_frame_body(b));
    // The frame's third axis points backwards; the arrow's tail lies along it.
    float bx = static_cast<float>(r[2]), bz = static_cast<float>(r[10]);
    float len = std::sqrt(bx * bx + bz * bz);
    // Written as a negated test so that a NaN length is turned away too.
    if (!(len > 1e-6f)) return;  // the frame stands on end: no heading
    bx /= len, bz /= len;
    // Arrow coordinates (u, v), v towards the tail, into map units (y downward), then
    // into the drawing frame (y upward).
    auto place = [&](const float (&tri)[3][2], float out[3][2]) {
        // The tail direction (bx, bz) is the v axis and (bz, -bx) the u axis. With the tail along
        // +z, (0, 1), the tip at v = -0.035 gets a smaller map y and is drawn upward.
        for (int k = 0; k < 3; k++) {
            float u = tri[k][0], v = tri[k][1];
            out[k][0] = x + u * bz + v * bx;
            out[k][1] = -(y - u * bx + v * bz);
        }
    };
    // Each set is two overlapping triangles, a wide head and a longer, narrow tail. The slightly
    // larger black set goes down first and leaves a rim around the red one.
    static const float outline[2][3][2] = {
        {{0, -0.03515625f}, {-0.03515625f, 0.03515625f}, {0.03515625f, 0.03515625f}},
        {{0, -0.03515625f}, {-0.0234375f, 0.05859375f}, {0.0234375f, 0.05859375f}}};
    static const float fill[2][3][2] = {{{0, -0.0234375f}, {-0.0234375f, 0.0234375f}, {0.0234375f, 0.0234375f}},
                                        {{0, -0.0234375f}, {-0.01171875f, 0.046875f}, {0.01171875f, 0.046875f}}};
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_TRIANGLES);
    float t[3][2];
    glColor4f(0, 0, 0, 1);
    for (const auto& tri : outline) place(tri, t), triangle(t);
    glColor4f(1, 0, 0, 1);
    for (const auto& tri : fill) place(tri, t), triangle(t);
    glEnd();
}

void draw_mini_map(int slot)
{
    if (!g_track_map_tex) return;
    const float W = g_view_half_w, H = g_view_half_h, m = HUD_MAP_SIZE * H;
    glPushMatrix();
    glTranslatef(W - m, H, -1);
    glScalef(m, m, 1);
    textured_quad(g_track_map_tex, 0, 0, 1, -1, 0, 0, 1, 1);
    const float field = g_terrain ? g_terrain->field_size : 0.0f;
    // Without a field size positions can't be scaled to the map, so the picture stays without
    // riders.
    if (field > 0) {
        auto spot = [&](const Bike* b, float* x, float* y) {
            const dReal* p = dBodyGetPosition(bike_get_frame_body(b));
            *x = static_cast<float>(p[0]) / field;
            *y = static_cast<float>(p[2]) / field;
        };
        float x, y;
        // Black squares of twice the size go under the coloured ones and form their borders. A
        // bike missing from the results shows as black alone.
        for (int s = 0; s < RACE_SLOTS; s++)
            if (g_bikes[s]) spot(g_bikes[s], &x, &y), map_square(x, y, 1.0f / 64, 0, 0, 0);
        // The leader last, on top.
        for (int i = g_results_count - 1; i >= 0; i--) {
            Bike* b = bike_of(g_results[i].slot);
            if (!b) continue;
            spot(b, &x, &y);
            // Finishing is tested before leading, so a leader who has finished turns grey; green
            // marks a leader still riding.
            if (bike_check_finished(b)) map_square(x, y, 1.0f / 128, 0.25f, 0.25f, 0.25f);
            else if (i == 0) map_square(x, y, 1.0f / 128, 0, 1, 0);
            else map_square(x, y, 1.0f / 128, 1, 1, 1);
        }
        // Drawn after all the squares, so the watched rider is never hidden under another.
        if (const Bike* b = bike_of(slot)) spot(b, &x, &y), draw_map_arrow(b, x, y);
    }
    glPopMatrix();
}

// ---------------------------------------------------------------- start text

const char* series_event_name()
{
    // Null makes the start text fall back to the track title and race length.
    if (!g_series || g_series_current < 0 || g_series_current >= g_series_count) return nullptr;
    const Series& s = g_series[g_series_current];
    if (g_series_event < 0 || g_series_event >= s.event_count) return nullptr;
    return s.events[g_series_event].name;
}

void draw_start_text()
{
    // Counted from tick 0 and not from the gate drop.
    const double t = g_tick * g_physics_dt;
    if (t >= START_TEXT_SECONDS) return;
    const float alpha = hud_start_alpha(t);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    // At a tenth of the scale, the range -10 to 10 used for centring spans -1 to 1 in view units.
    glScalef(0.1f, 0.1f, 1);
    if (const char* event = series_event_name()) {
        text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, event);
    } else {
        if (g_track_title) text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, g_track_title);
        char length[64];
        hud_race_length(length, sizeof length);
        glTranslatef(0, -1, 0);
        text_draw_centered_shadow(1, 1, 1, alpha, -10, 10, length);
    }
    glPopMatrix();
}

// ---------------------------------------------------------------- overlay

// Right-aligned white or grey text ending at x on the current line.
void cell_right(float x, const char* text, ColorRGBA c)
{
    text_draw_right_shadow(c.r, c.g, c.b, c.a, x, text);
}

// The table of the riders who finished; returns 1 when it was drawn.
int draw_results_table(int slot)
{
    if (g_results_count <= 0) return 0;
    Bike* first = bike_of(g_results[0].slot);
    // The table waits for the first in the results to finish; until then the status lines keep the
    // left edge.
    if (!first || !bike_check_finished(first)) return 0;
    const int final_results = g_results_final_flag;
    // Both tables are walked with g_results_count, so the final one must hold at least as many
    // entries.
    const RaceResult* table = final_results ? g_results_final : g_results;

    glTranslatef(0.25f, -0.25f, 0);
    glPushMatrix();
    widget_fill_rect(0, 0, 0, 0.25f, 0, 1, 17, 0);
    text_draw_centered_shadow(1, 1, 1, 1, 0, 17, final_results ? "Final Results" : "Unofficial Results");
    glTranslatef(0, -0.5f, 0);
    glPushMatrix();
    glScalef(0.5f, 0.5f, 1);
    // The headings are drawn at half size, so their limits are twice the row units: "Gap" from 8.5
    // to 19 lies over 4.25 to 9.5 in the rows.
    static const struct {
        const char* text;
        float left, right;
    } heads[] = {{"No.", 0, 4}, {"Lap", 4, 8.5f}, {"Gap", 8.5f, 19}, {"Best Time", 19, 29}, {"BLap", 29, 34}};
    for (const auto& h : heads) text_draw_centered_shadow(1, 1, 1, 1, h.left, h.right, h.text);
    glPopMatrix();

    int row = 0;
    const RaceResult* above = nullptr;
    char text[64];
    for (int i = 0; i < g_results_count; i++) {
        const RaceResult& e = table[i];
        Bike* b = bike_of(e.slot);
        // Riders still on the track are passed over. The separate row counter keeps the stripes
        // alternating across such gaps.
        if (!b || !bike_check_finished(b)) continue;
        glTranslatef(0, -1, 0);
        if (row % 2 == 1) widget_fill_rect(1, 1, 1, 0.25f, 0, 1, 17, 0);
        const ColorRGBA c = e.slot == slot ? ColorRGBA{1, 1, 1, 1} : ColorRGBA{0.75f, 0.75f, 0.75f, 1};
        snprintf(text, sizeof text, "%3s", bike_get_number(b));
        cell_right(2, text, c);
        snprintf(text, sizeof text, "L%d", race_laps_of(e.gates));
        cell_right(4.25f, text, c);
        // The gap is to the finished rider in the row above, not to the winner; the first row
        // shows zero.
        snprintf(text, sizeof text, "%7.3f", above ? hud_gap(e, *above) : 0.0f);
        cell_right(9, text, c);
        // A rider with no lap after the first has no best lap to show.
        if (int best = race_best_lap(b)) {
            hud_format_time(text, sizeof text, seconds_ms(race_lap_time(b, best)), 1);
            cell_right(14.5f, text, c);
            snprintf(text, sizeof text, "(%d)", best);
            cell_right(17, text, c);
        }
        above = &e;
        row++;
    }
    if (final_results && row > 0) {
        char time[32];
        hud_format_time(time, sizeof time, ticks_ms(static_cast<long long>(table[0].time) - g_drop_tick), 1);
        snprintf(text, sizeof text, "Total Race Time: %s", time);
        glTranslatef(0, -2, 0);
        text_draw_shadow(0.75f, 0.75f, 0.75f, 1, text);
        glScalef(0.5f, 0.5f, 1);
        glTranslatef(0, -1, 0);
        for (int i = 0; i < g_results_count; i++) {
            const RaceResult& e = table[i];
            Bike* b = bike_of(e.slot);
            if (!b) continue;
            // Compares the result's time with the tick of the last gate really passed; a later
            // result time means time was added. With 128 ticks a second, a gate at 12000 and a
            // result at 12640 print 5.00 seconds.
            int last = bike_get_gate_tick(b, race_gates_passed(b) - 1);
            if (last < 0 || last >= e.time) continue;
            char line[192];
            int n = snprintf(line, sizeof line, "%3s penalized ", bike_get_number(b));
            // Laps ridden less the laps the result still credits.
            int lost = race_laps_completed(b) - race_laps_of(e.gates);
            if (lost > 0) n += snprintf(line + n, sizeof line - n, "%d %s ", lost, lost == 1 ? "lap" : "laps");
            snprintf(line + n, sizeof line - n, "%.2f seconds for cutting track",
                     (static_cast<double>(e.time) - last) * g_physics_dt);
            glTranslatef(0, -1, 0);
            text_draw_shadow(1, 0, 0, 1, line);
        }
    }
    glPopMatrix();
    return 1;
}

// One status or message line in white, then the pen on the next line.
void status_line(const char* text)
{
    text_draw_white_shadow(text);
    glTranslatef(0, -1, 0);
}

void stat_line(const char* name, int count, int* max)
{
    // Raised before printing, so the maximum shown is never below the count beside it.
    if (count > *max) *max = count;
    char text[96];
    snprintf(text, sizeof text, "%s - %d max=%d", name, count, *max);
    status_line(text);
}

void draw_status_lines()
{
    char text[96];
    if (g_draw_fps) {
        // Before the first frame's advance there is no frame time to divide by.
        double fps = g_frame_time_max > 0 ? 1.0 / g_frame_time_max : 0.0;
        // The limit matters for extremely short frames: converting a double beyond the int range
        // is undefined.
        snprintf(text, sizeof text, "FPS - %d", static_cast<int>(std::min(fps, static_cast<double>(INT_MAX))));
        status_line(text);
    }
    if (g_draw_time) {
        char time[32];
        // The clock stands at zero until the gate drops.
        hud_format_time(time, sizeof time, ticks_ms(std::max(g_tick - g_drop_tick, 0)), 0);
        snprintf(text, sizeof text, "Time - %s ", time);
        status_line(text);
    }
    if (g_draw_ping && online() && g_net_slot >= 0 && g_net_slot < CLIENT_NO_SLOT) {
        // The offset is signed, positive when the server's tick is ahead of the local one.
        // Subtracting as doubles avoids integer overflow.
        snprintf(text, sizeof text, "Ping - %dms (%dms offset)",
                 static_cast<int>(g_remote_ping[g_net_slot] * g_physics_dt * 1000),
                 static_cast<int>((static_cast<double>(g_server_tick) - g_tick) * g_physics_dt * 1000));
        status_line(text);
    }
    if (g_draw_render_stats) {
        HudRenderStats& m = g_hud_render_max;
        // This maximum is recorded without a line of its own on the screen.
        if (g_stat_model_vertices > m.model_vertices) m.model_vertices = g_stat_model_vertices;
        stat_line("Ground polygons", g_terrain ? g_terrain->fans_drawn : 0, &m.ground_polygons);
        stat_line("Model polygons", g_stat_model_triangles, &m.model_triangles);
        stat_line("Billboards", g_stat_billboards, &m.billboards);
        stat_line("Decals", g_terrain ? g_terrain->texels_rendered : 0, &m.decals);
        stat_line("Texture Changes", g_stat_texture_binds, &m.texture_changes);
        stat_line("Shader Changes", g_stat_shader_switches, &m.shader_changes);
    }
}

void draw_messages()
{
    int recent = std::clamp(g_msglog_recent, 0, MSGLOG_LINES);
    for (int i = recent; i >= 1; i--) {
        // Message i lies i places before the head, so the loop runs from the oldest recent one to
        // the newest. In C++ a negative remainder stays negative, so the size is added and reduced
        // again: in a ring of 10, head 2 and i 5 give -3, then 7.
        const char* line = g_msglog_lines[((g_msglog_head - i) % MSGLOG_LINES + MSGLOG_LINES) % MSGLOG_LINES];
        status_line(line);
    }
}

}  // namespace

// ---------------------------------------------------------------- the sums

int hud_place(int slot)
{
    // A slot that isn't listed gets g_results_count, one past the last index; test for that before
    // using the place as an index.
    for (int i = 0; i < g_results_count; i++)
        if (g_results[i].slot == slot) return i;
    return g_results_count;
}

// Positive when a came later than b. With equal gate counts the result times are compared,
// otherwise the ticks at the last gate both have passed: for 40 and 42 gates, that is index 39 of
// each. Missing bikes or times give 0, which can't be told from a dead heat.
float hud_gap(const RaceResult& a, const RaceResult& b)
{
    const Bike* ba = bike_of(a.slot);
    const Bike* bb = bike_of(b.slot);
    if (!ba || !bb) return 0.0f;
    long long ta = a.time, tb = b.time;
    if (a.gates != b.gates) {
        int gate = std::min(a.gates, b.gates) - 1;
        ta = bike_get_gate_tick(ba, gate);
        tb = bike_get_gate_tick(bb, gate);
    }
    if (ta <= 0 || tb <= 0) return 0.0f;
    return static_cast<float>((ta - tb) * g_physics_dt);
}

float hud_lapping_seconds(int slot, int other)
{
    const Bike* me = bike_of(slot);
    const Bike* them = bike_of(other);
    const int f = g_normallap_len;
    if (!me || !them || g_results_count < 2 || f <= 0) return 0.0f;
    const int h = race_gates_passed(me), g = race_gates_passed(them);
    // Needs a complete first lap from this rider and an opponent with more gates passed.
    if (h < g_firstlap_len || g <= h) return 0.0f;
    // Whole laps the other is ahead, a started one counting whole: the gate it passed
    // last lies that many laps further on than the same point of this rider's laps.
    const int k = (g - h - 1) / f + 1;
    // With 10 gates a lap, h = 25 and g = 37, k is 2, and this rider's gate 16 is matched with the
    // other's gate 36: the same gate two laps apart. Because k is rounded up, the index never goes
    // past this rider's own last gate.
    const int t0 = bike_get_gate_tick(me, g - f * k - 1);
    const int t_other = bike_get_gate_tick(them, g - 1);
    if (t0 < 0 || t0 > t_other) return 0.0f;
    const int t_me = bike_get_gate_tick(me, h - 1);
    if ((static_cast<double>(t_me) - t0) * g_physics_dt > LAPPING_RECENT_SECONDS) return 0.0f;
    // How long after this rider the other reached that gate, and so how far behind it is on the
    // track. An exact 0 reads as no warning.
    const double e = (static_cast<double>(t_other) - t0) * g_physics_dt;
    return e <= LAPPING_SECONDS ? static_cast<float>(e) : 0.0f;
}

size_t hud_lapping_line(int slot, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = 0;
    const int place = hud_place(slot);
    size_t len = 0;
    // Only riders placed ahead can lap this one. For an unlisted slot the place equals the count,
    // so the whole table is searched.
    for (int i = 0; i < place && i < g_results_count; i++) {
        const int other = g_results[i].slot;
        const float e = hud_lapping_seconds(slot, other);
        if (!(e > 0)) continue;
        // Room for one more entry of a 5-character number and its seconds.
        if (len + 40 > std::min(size, LAPPING_LINE_SIZE) - 1) break;
        // An entry looks like " 12 (1.4) ". The reserve of 40 characters ends the list between
        // entries, so none is cut in half; a buffer under 41 bytes gets none.
        int n = snprintf(out + len, size - len, " %.5s (%.1f) ", bike_get_number(g_bikes[other]), e);
        // snprintf returns the length it wanted, so the sum is limited to what fits and len stays
        // inside the buffer.
        if (n > 0) len += std::min(static_cast<size_t>(n), size - len - 1);
    }
    return len;
}

float hud_start_alpha(double seconds)
{
    // Full for the first two seconds, then fading evenly: 0.5 at 2.5 s and 0 at 3 s.
    return static_cast<float>(std::clamp(START_TEXT_SECONDS - seconds, 0.0, 1.0));
}

void hud_race_length(char* out, size_t size)
{
    if (g_race_ticks < 1) {
        snprintf(out, size, "%d laps", g_laps);
        return;
    }
    // Adding a half before the cast rounds to the nearest minute.
    const int minutes = static_cast<int>(g_race_ticks * g_physics_dt / 60 + 0.5);
    if (g_laps < 1) snprintf(out, size, "%d minutes", minutes);
    else snprintf(out, size, "%d minutes + %d laps", minutes, g_laps);
}

HudCell hud_gear_cell(int gear)
{
    // Gears come from the network and demos too: any index lands on a cell.
    const int column = (gear % 3 + 3) % 3;
    // Gear 4 gives column 1, row 1, the middle cell. Gear -1 gives column 2, row 2, the last one,
    // and gear 10 shares the cell of gear 1.
    const int row = ((gear - column) / 3 % 3 + 3) % 3;
    const float third = 1.0f / 3;
    return HudCell{column * third, row * third, (column + 1) * third, (row + 1) * third};
}

float hud_needle_degrees(float rpm)
{
    // The dial is centred on 8000 rpm, where the needle is upright: 0 rpm gives -135 degrees and
    // 16000 gives +135.
    return (rpm * 0.000046875f - 0.375f) * 360.0f;
}

float hud_lean_angle(const Bike* bike)
{
    if (!bike || !g_terrain || !g_terrain->heights) return 0.0f;
    dBodyID frame = bike_get_frame_body(bike);
    const dReal* p = dBodyGetPosition(frame);
    float n[3];
    terrain_normal_at(g_terrain, static_cast<float>(p[0]), static_cast<float>(p[2]), n);
    dVector3 local;
    // In the frame's own axes, a bike square to the ground has the normal along +y and the angle
    // is 0. The lean is therefore measured against the slope under the bike, not against the
    // vertical.
    dBodyVectorFromWorld(frame, n[0], n[1], n[2], local);
    return static_cast<float>(std::atan2(local[0], local[1]));
}

void hud_lean_colours(float angle, ColorRGBA* inner, ColorRGBA* outer)
{
    // Only the red part and the outer alpha carry anything: the arc is transparent at its inner
    // edge and a quarter opaque outside, black up to the limit and red beyond it.
    const float red = std::fabs(angle) > STEEP_LEAN ? 1.0f : 0.0f;
    *inner = ColorRGBA{red, 0, 0, 0};
    *outer = ColorRGBA{red, 0, 0, 0.25f};
}

void hud_format_time(char* out, size_t size, long long ms, int thousandths)
{
    // Digits are cut, not rounded: 83456 ms becomes "1:23.456", or "1:23.4" in tenths. Negative
    // times show as zero.
    if (ms < 0) ms = 0;
    const int minutes = static_cast<int>(std::min(ms / 60000, static_cast<long long>(INT_MAX)));
    const int seconds = static_cast<int>(ms / 1000 % 60);
    if (thousandths) snprintf(out, size, "%d:%02d.%03d", minutes, seconds, static_cast<int>(ms % 1000));
    else snprintf(out, size, "%d:%02d.%d", minutes, seconds, static_cast<int>(ms % 1000 / 100));
}

// Fills texts only. Fields without a value stay empty strings, which draw_pit_board relies on to
// leave out the lap rows.
void hud_pit_board(int slot, HudPitBoard* out)
{
    *out = {};
    Bike* b = bike_of(slot);
    if (!b) return;
    snprintf(out->number, sizeof out->number, "%s", bike_get_number(b));
    const int place = hud_place(slot);
    if (g_time_trial) snprintf(out->place, sizeof out->place, "P%d", place + 1);
    else snprintf(out->place, sizeof out->place, "L%d P%d", race_laps_completed(b) + 1, place + 1);

    float gap = 0.0f;
    // The leader sees the lead over second place as a plus; the others see the time to the rider
    // just ahead as a minus. With fewer than two results, or for an unlisted rider, the gap is 0.
    if (g_results_count >= 2 && place < g_results_count) {
        if (place == 0) gap = hud_gap(g_results[1], g_results[0]);
        else gap = hud_gap(g_results[place - 1], g_results[place]);
    }
    snprintf(out->gap, sizeof out->gap, "%+.1f ", gap);

    char time[32];
    long long last_ms = 0, best_ms = 0;
    if (g_time_trial) {
        last_ms = ticks_ms(g_tt_last_lap);
        best_ms = ticks_ms(g_tt_best_lap);
    } else {
        // The last lap appears once two laps are complete.
        if (race_laps_completed(b) >= 2) last_ms = seconds_ms(race_lap_time(b, -1));
        if (int best = race_best_lap(b)) best_ms = seconds_ms(race_lap_time(b, best));
    }
    // Zero stands for no time yet, in both kinds of race.
    if (last_ms > 0) {
        hud_format_time(time, sizeof time, last_ms, 0);
        snprintf(out->last, sizeof out->last, "Last - %s ", time);
    }
    if (best_ms > 0) {
        hud_format_time(time, sizeof time, best_ms, 0);
        snprintf(out->best, sizeof out->best, "Best - %s", time);
    }
}

// ---------------------------------------------------------------- drawing

void hud_arc(float from, float to, float inner_radius, float outer_radius, ColorRGBA inner, ColorRGBA outer)
{
    // A half turn gets 33 pairs of points. The 2 added at the end guarantee two pairs even for an
    // empty arc, so n - 1 below is never zero.
    const int n = static_cast<int>(std::fabs(to - from) * 31 / kPi) + 2;
    glDisable(GL_TEXTURE_2D);
    glBegin(GL_QUAD_STRIP);
    for (int i = 0; i < n; i++) {
        const float a = from + (to - from) * i / (n - 1);
        // Angles run clockwise from straight up, so sine gives x and cosine y.
        const float sx = std::sin(a), cy = std::cos(a);
        glColor4f(inner.r, inner.g, inner.b, inner.a);
        glVertex3f(inner_radius * sx, inner_radius * cy, 0);
        glColor4f(outer.r, outer.g, outer.b, outer.a);
        glVertex3f(outer_radius * sx, outer_radius * cy, 0);
    }
    glEnd();
}

void hud_lean_indicator(Bike* bike)
{
    // Sets just the blend flag itself; the blend function and the flat drawing state must come
    // from the caller, as hud_draw does with begin_2d.
    if (!bike || !g_terrain || !g_terrain->heights) return;
    const float a = hud_lean_angle(bike);
    ColorRGBA inner, outer;
    hud_lean_colours(a, &inner, &outer);
    const float s = HUD_LEAN_SCALE * g_view_half_h;
    glPushMatrix();
    glTranslatef(0, 0, -1);
    glScalef(s, s, 1);
    glEnable(GL_BLEND);
    // A positive angle fills the wedge from the left horizontal upward, a negative one from the
    // right. Its height is the angle itself, so at 0 the arc has no extent.
    if (a >= 0) hud_arc(a - kPi / 2, -kPi / 2, 0.5f, 1, inner, outer);
    else hud_arc(kPi / 2, a + kPi / 2, 0.5f, 1, inner, outer);
    glPopMatrix();
}

void hud_draw(int slot)
{
    begin_2d();
    // Without a bike in the slot the map and the start text are still drawn.
    if (Bike* b = bike_of(slot)) {
        draw_tachometer(b);
        draw_pit_board(slot);
        draw_lapping_warning(slot);
        draw_remote_name(slot);
        if (std::strcmp(widget_choice_text(&g_cfg_lean_indicator), "Yes") == 0) hud_lean_indicator(b);
    }
    draw_mini_map(slot);
    draw_start_text();
    end_2d();
}

void hud_draw_overlay(int slot)
{
    begin_2d();
    text_begin_lines(50);
    // The table moves the pen row by row; restoring it lets the status lines start at the top of
    // the page.
    glPushMatrix();
    const int table = draw_results_table(slot);
    glPopMatrix();
    // The table spans 0.25 to 17.25, so the text beside it starts half a unit to its right.
    glTranslatef(table ? 17.75f : 0.25f, -0.25f, 0);
    draw_status_lines();
    draw_messages();
    widget_end();
    end_2d();
    // The next frame's rate is measured afresh.
    g_frame_time_min = 1.0;
    g_frame_time_max = 0.0;
}

void hud_reset_render_stats()
{
    g_hud_render_max = {};
}
