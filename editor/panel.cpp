// The editor's panel: the hot item's actions and the panel's rows, drawn immediate-mode
// from the widget records so that each frame's rects serve the next frame's hit tests.
#include "editor/panel.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include "core/settings.h"
#include "core/texture.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/view.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/widget.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"

namespace {

// Panel layout in its units (64 to the window's height).
constexpr float kPanelUnits = 64.0f;
// A row is one and a half units, so the 64 units of the window's height hold 42 rows (42 x 1.5 =
// 63).
constexpr float kRowStep = 1.5f;
constexpr float kWidgetWidth = 20.0f;
constexpr float kLabelFraction = 0.5f;

// Gives -1 for an index outside the gate table and also when there are no lap lists, so the
// switch-point functions can read g_lap_gates after this one test.
int selected_gate()
{
    int g = g_editor.gate;
    return g >= 0 && g < g_gate_count && g_lap_gates ? g : -1;
}

// The index is checked against the current count, so an index left over from a longer list gives
// null instead of a stray item.
Billboard* selected_billboard()
{
    int i = g_editor.billboard;
    if (i < 0 || static_cast<size_t>(i) >= g_billboards.count) return nullptr;
    return &g_billboards.items[i];
}

// Section ends of one lap list if every reference from -> to were rewritten.
int sections_after(const int* refs, int n, int from, int to)
{
    // A trial count that writes nothing. References below GATE_NO_SECTION end a section, flagged
    // ones (gate + GATE_NO_SECTION) do not. With references 0, 3 and 5 + GATE_NO_SECTION,
    // rewriting 3 to its flagged form leaves one section end, gate 0.
    int sections = 0;
    for (int i = 0; i < n; i++) {
        int r = refs[i] == from ? to : refs[i];
        sections += r < GATE_NO_SECTION;
    }
    return sections;
}

// Rewrites every lap reference equal to from; the racing-line tables follow the new
// sections. 1 when a reference changed.
int rewrite_refs(int from, int to)
{
    // The two laps share one array, the first lap's g_firstlap_len entries and then the normal
    // lap's, so a single loop covers both.
    int changed = 0;
    for (int i = 0; i < g_firstlap_len + g_normallap_len; i++)
        if (g_lap_gates[i] == from) {
            g_lap_gates[i] = to;
            changed = 1;
        }
    // The recount has to follow the last rewrite, because it works from the finished references;
    // with nothing changed it is skipped.
    if (changed) gates_sections_recount();
    return changed;
}

void slider(NumberSetting* s, int code) { widget_slider_input(s, code); }

// ---- Drawing ----

struct PanelPen {
    // The pen follows the GL matrix in window pixels; both must move together through
    // widget_translate, or a widget's hit rect would no longer lie where it is drawn.
    PagePen pen;
    // Pixels per panel unit, with y negative because panel rows go down in negative y while window
    // pixels count downwards. In a window 640 pixels high a row step of -1.5 units is 15 pixels
    // down.
    PageScale scale;
};

// The step comes before the drawing, so after a row the pen still stands on that row, and an extra
// translate then widens the gap to the next one.
void next_row(PanelPen* p) { widget_translate(&p->pen, &p->scale, 0.0f, -kRowStep); }

void label_row(PanelPen* p, const char* text)
{
    next_row(p);
    widget_draw_label(text, WIDGET_LABEL_TEXT, WIDGET_LABEL_BOX, kWidgetWidth, 0.0f);
}

// hot_index has to be the case number editor_widget_click uses for the same widget; it decides
// both the highlight here and the action there.
void button_row(PanelPen* p, Button* b, int hot_index)
{
    next_row(p);
    widget_draw_button(b, g_editor.hot == hot_index, &p->pen, &p->scale, kWidgetWidth, 0.0f);
}

void choice_row(PanelPen* p, ChoiceSetting* c, int hot_index)
{
    next_row(p);
    widget_draw_choice(c, g_editor.hot == hot_index, &p->pen, &p->scale, kWidgetWidth, 0.0f, kLabelFraction);
}

void slider_row(PanelPen* p, NumberSetting* s, int hot_index)
{
    next_row(p);
    widget_draw_slider(s, g_editor.hot == hot_index, &p->pen, &p->scale, kWidgetWidth, 0.0f, kLabelFraction);
}

void background()
{
    // The backdrop is 21 units wide: the 20 of a widget and half a unit of margin on either side.
    widget_fill_rect(0.0f, 0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 21.0f, -kPanelUnits);
    // A soft right edge over the map.
    glDisable(GL_TEXTURE_2D);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Smooth shading blends the vertex colours, so alpha falls from 0.5 at x = 21 to 0 at x =
    // 21.25; flat shading would give the strip a single alpha.
    glShadeModel(GL_SMOOTH);
    glBegin(GL_QUADS);
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
    glVertex3f(21.0f, -kPanelUnits, 0.0f);
    glColor4f(0.0f, 0.0f, 0.0f, 0.0f);
    glVertex3f(21.25f, -kPanelUnits, 0.0f);
    glVertex3f(21.25f, 0.0f, 0.0f);
    glColor4f(0.0f, 0.0f, 0.0f, 0.5f);
    glVertex3f(21.0f, 0.0f, 0.0f);
    glEnd();
    glDisable(GL_BLEND);
}

void gradient_edit_rows(PanelPen* p)
{
    choice_row(p, &g_editor_segment_type, 26);
    slider_row(p, &g_editor_granularity, 27);
    // Leaves two rows' worth of space between the sliders and the buttons.
    widget_translate(&p->pen, &p->scale, 0.0f, -3.0f);
    button_row(p, &g_editor_set_from_terrain, 28);
    button_row(p, &g_editor_flatten, 29);
    const Gradient* g = gradient_selected();
    int k = g_editor.point;
    // The slope and height rows need a gradient and a point inside its profile; without them the
    // panel ends this section after the buttons.
    if (!g || k < 0 || static_cast<size_t>(k) >= g->profile.count) return;
    // A line leaves its point with the next point's slope, a curve with its own.
    float slope = gradient_profile_slope(g->types.items[k] == 1 ? k : k + 1);
    char text[64];
    std::snprintf(text, sizeof text, "Slope: %.3f", slope);
    label_row(p, text);
    std::snprintf(text, sizeof text, "Height: %.2f", g->profile.items[k].height);
    label_row(p, text);
}

void tile_rows(PanelPen* p)
{
    slider_row(p, &g_editor_tile, 32);
    next_row(p);
    const Terrain* t = g_editor_terrain;
    int type = static_cast<int>(g_editor_tile.value);
    // The slider's value is clamped to 0..255 before it indexes tile_tex.
    type = type < 0 ? 0 : (type > 255 ? 255 : type);
    // The matrix is saved so that the fourfold scale applies to the preview alone; the pen is not
    // told of it, since the preview takes no hit rect.
    glPushMatrix();
    glTranslatef(0.0f, -3.0f, 0.0f);
    glScalef(4.0f, 4.0f, 1.0f);
    editor_tile_preview_draw(t ? t->tile_tex[type] : 0);
    glPopMatrix();
    // The next row starts half a unit below the preview.
    widget_translate(&p->pen, &p->scale, 0.0f, -3.0f);
}

}  // namespace

// Counts the plain and the flagged references over both laps together, so a gate that is plain in
// the first lap and flagged in the normal lap reads as "Mixed".
const char* editor_switch_point_status(int gate)
{
    if (gate < 0 || !g_lap_gates) return "Gate not referenced";
    int plain = 0, flagged = 0;
    for (int i = 0; i < g_firstlap_len + g_normallap_len; i++) {
        plain += g_lap_gates[i] == gate;
        flagged += g_lap_gates[i] == gate + GATE_NO_SECTION;
    }
    if (plain && flagged) return "Switch Point: Mixed";
    if (plain) return "Switch Point: Yes";
    if (flagged) return "Switch Point: No";
    return "Gate not referenced";
}

// Turns flagged references into plain ones. This can only add section ends, so it needs no check
// like the one in editor_switch_point_clear.
void editor_switch_point_set()
{
    int g = selected_gate();
    if (g >= 0) rewrite_refs(g + GATE_NO_SECTION, g);
}

// Tries the rewrite on each lap by itself before anything is written. If the first lap's one plain
// reference is to gate 4, clearing gate 4 would leave it with 0 sections, so the request is
// refused even when the normal lap has others.
void editor_switch_point_clear()
{
    int g = selected_gate();
    if (g < 0) return;
    // A lap without a section end has no racing line to ride; the track would lose its timing
    // at the next load.
    if (sections_after(g_lap_gates, g_firstlap_len, g, g + GATE_NO_SECTION) == 0 ||
        sections_after(g_lap_gates + g_firstlap_len, g_normallap_len, g, g + GATE_NO_SECTION) == 0) {
        g_editor.status = "Can't clear a lap's last switch point!";
        return;
    }
    rewrite_refs(g, g + GATE_NO_SECTION);
}

// Dispatches on the hot index: the mode buttons come first, from 0, and the other widgets start at
// 16. These numbers must stay in step with the hot indices editor_panel_draw passes to its rows.
void editor_widget_click(int code)
{
    int hot = g_editor.hot;
    if (hot >= 0 && hot < EDITOR_MODE_COUNT) {
        if (!widget_button_activated(&g_editor_mode_buttons[hot], code)) return;
        // The commit runs while g_editor.mode still holds the old mode; pressing the button of the
        // current mode commits nothing.
        if (g_editor.mode != hot) editor_commit();
        g_editor.mode = hot;
        return;
    }
    switch (hot) {
    case 16: widget_choice_input(&g_editor_submode, code); break;
    case 17:
        if (widget_button_activated(&g_editor_save, code)) editor_save();
        break;
    case 18: slider(&g_editor_zoom, code); break;
    case 19: slider(&g_editor_strength, code); break;
    case 20: slider(&g_editor_focus, code); break;
    case 21: slider(&g_editor_radius, code); break;
    case 22: slider(&g_editor_billboard_spacing, code); break;
    case 23: {
        slider(&g_editor_height, code);
        Billboard* b = selected_billboard();
        if (b && g_editor_terrain) {
            // The offset and the absolute height are set as a pair, so y stays the ground height
            // plus the offset: over ground at 12 an offset of 1.5 puts the billboard at 13.5.
            b->y_offset = static_cast<float>(g_editor_height.value);
            b->y = terrain_height_at(g_editor_terrain, b->x, b->z) + b->y_offset;
        }
        break;
    }
    case 24:
        if (widget_button_activated(&g_editor_new_gradient, code)) gradient_new();
        break;
    case 25:
        if (widget_button_activated(&g_editor_copy_gradient, code)) gradient_copy();
        break;
    case 26: {
        widget_choice_input(&g_editor_segment_type, code);
        Gradient* g = gradient_selected();
        int k = g_editor.point;
        // The choice goes into the selected point's type only when such a point exists; otherwise
        // just the widget changes.
        if (g && k >= 0 && static_cast<size_t>(k) < g->types.count)
            g->types.items[k] = static_cast<unsigned char>(g_editor_segment_type.index);
        break;
    }
    case 27: slider(&g_editor_granularity, code); break;
    case 28:
        if (widget_button_activated(&g_editor_set_from_terrain, code)) gradient_set_from_terrain();
        break;
    case 29:
        if (widget_button_activated(&g_editor_flatten, code)) gradient_profile_reset();
        break;
    case 30:
        if (widget_button_activated(&g_editor_set_switch, code)) editor_switch_point_set();
        break;
    case 31:
        if (widget_button_activated(&g_editor_clear_switch, code)) editor_switch_point_clear();
        break;
    case 32: slider(&g_editor_tile, code); break;
    case 33: slider(&g_editor_decal_spacing, code); break;
    case 34: widget_choice_input(&g_editor_orientation, code); break;
    case 35: widget_choice_input(&g_editor_hide_different, code); break;
    default: break;
    }
}

// Sets up the panel's coordinates, then draws the common rows, the rows of the current mode, and
// the cursor and status lines. A widget of another mode gets its rect cleared, since its last
// drawn rect would otherwise still catch the mouse over whatever is drawn there now.
void editor_panel_draw(const float q[2])
{
    const float h = static_cast<float>(g_screen_h);
    const int mode = g_editor.mode;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Puts the origin at the view's top-left corner; the scale below then makes 64 units span the
    // view's full height.
    glTranslatef(-g_view_half_w, g_view_half_h, -1.0f);
    const float s = g_view_half_h * 2.0f / kPanelUnits;
    glScalef(s, s, 1.0f);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    background();

    // The same frame in pixels: it starts at the window's top-left corner, matching the matrix
    // just set.
    PanelPen p{{0.0f, 0.0f}, {h / kPanelUnits, -h / kPanelUnits}};
    widget_translate(&p.pen, &p.scale, 0.5f, 0.0f);
    for (int i = 0; i < EDITOR_MODE_COUNT; i++) {
        next_row(&p);
        // The current mode's button is drawn highlighted like a hot one, so it stands out without
        // the mouse over it.
        widget_draw_button(&g_editor_mode_buttons[i], g_editor.hot == i || mode == i, &p.pen, &p.scale, kWidgetWidth,
                           0.0f);
    }
    choice_row(&p, &g_editor_submode, 16);
    button_row(&p, &g_editor_save, 17);
    slider_row(&p, &g_editor_zoom, 18);
    slider_row(&p, &g_editor_strength, 19);
    slider_row(&p, &g_editor_focus, 20);
    slider_row(&p, &g_editor_radius, 21);

    char text[256];
    float R;
    editor_brush_radius(&R);
    // The number in brackets is the radius times the focus: a radius of 8 with focus 0.5 shows
    // "8.00 (4.00)".
    std::snprintf(text, sizeof text, "Actual Radius: %.2f (%.2f)", R, R * g_editor_focus.value);
    label_row(&p, text);
    // The strength slider holds a power of two, so -1 shows 0.5 and 3 shows 8.
    std::snprintf(text, sizeof text, "Actual Strength: %.3f", std::exp2(g_editor_strength.value));
    label_row(&p, text);

    if (mode == EDITOR_BILLBOARDS) {
        slider_row(&p, &g_editor_billboard_spacing, 22);
        slider_row(&p, &g_editor_height, 23);
        const Billboard* b = selected_billboard();
        // The billboard's own texture name wins, then the name of its loaded texture; with
        // neither, or with nothing selected, the row reads "[none]".
        const char* name = b ? (b->texture_name ? b->texture_name : (b->texture ? tex_name(b->texture) : nullptr)) : nullptr;
        label_row(&p, name ? name : "[none]");
    } else {
        widget_rect_clear(&g_editor_billboard_spacing.rect);
        widget_rect_clear(&g_editor_height.rect);
    }
    if (mode == EDITOR_GRADIENT_PLACEMENT) {
        button_row(&p, &g_editor_new_gradient, 24);
        button_row(&p, &g_editor_copy_gradient, 25);
        const Gradient* g = gradient_selected();
        // The length is measured over the ground between the two end points, without height; it is
        // 0 with no gradient selected.
        std::snprintf(text, sizeof text, "Length: %.2f", g ? std::hypot(g->x1 - g->x0, g->z1 - g->z0) : 0.0f);
        label_row(&p, text);
    } else {
        widget_rect_clear(&g_editor_new_gradient.rect);
        widget_rect_clear(&g_editor_copy_gradient.rect);
    }
    if (mode == EDITOR_GRADIENT_EDIT) {
        gradient_edit_rows(&p);
    } else {
        widget_rect_clear(&g_editor_segment_type.rect);
        widget_rect_clear(&g_editor_granularity.rect);
        widget_rect_clear(&g_editor_set_from_terrain.rect);
        widget_rect_clear(&g_editor_flatten.rect);
    }
    if (mode == EDITOR_TIMING_GATE) {
        // With no valid gate selected this passes -1, which gives "Gate not referenced".
        label_row(&p, editor_switch_point_status(selected_gate()));
        button_row(&p, &g_editor_set_switch, 30);
        button_row(&p, &g_editor_clear_switch, 31);
    } else {
        widget_rect_clear(&g_editor_set_switch.rect);
        widget_rect_clear(&g_editor_clear_switch.rect);
    }
    if (mode == EDITOR_TILEMAP)
        tile_rows(&p);
    else
        widget_rect_clear(&g_editor_tile.rect);
    if (mode == EDITOR_DECALS) {
        slider_row(&p, &g_editor_decal_spacing, 33);
        choice_row(&p, &g_editor_orientation, 34);
        choice_row(&p, &g_editor_hide_different, 35);
    } else {
        widget_rect_clear(&g_editor_decal_spacing.rect);
        widget_rect_clear(&g_editor_orientation.rect);
        widget_rect_clear(&g_editor_hide_different.rect);
    }
    widget_rect_clear(&g_editor_dummy.rect);

    const Terrain* t = g_editor_terrain;
    // Shows x, ground height and z, in that order; q holds only x and z, and the height is 0
    // without a terrain.
    std::snprintf(text, sizeof text, "%.2f %.2f %.2f", q[0], t ? terrain_height_at(t, q[0], q[1]) : 0.0f, q[1]);
    label_row(&p, text);
    label_row(&p, g_editor.status ? g_editor.status : "");
    glDisable(GL_BLEND);
}
