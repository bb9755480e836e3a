// The editor's frame: the terrain from straight above, its statues, the mode's overlay
// and the panel. The map frame puts world x to the right and world z down the screen,
// so map point (x, z) sits where editor_screen_to_map says.
#include "editor/view.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include "core/model.h"
#include "core/shader.h"
#include "core/text.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/objects.h"
#include "editor/panel.h"
#include "platform/glcaps.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "terrain/billboard.h"
#include "terrain/decal.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"

namespace {

constexpr float kPi = 3.14159265358979f;
// Must stay even: gates_overlay draws its half circle in kCircleSegments / 2 steps, and an odd
// count would end it short of 180 degrees.
constexpr int kCircleSegments = 64;
constexpr float kDecalReach = 100.0f;
// Each frame composes one window texture; Decals mode draws the fine windows and asks for more.
constexpr int kDecalTextureUpdates = 3;

// Gates, billboards, statues, decals and profile points share one scheme: grey around black when
// unselected, black around white when selected.
constexpr EditorColour kBlack = {0.0f, 0.0f, 0.0f, 1.0f};
constexpr EditorColour kWhite = {1.0f, 1.0f, 1.0f, 1.0f};
constexpr EditorColour kGrey = {0.5f, 0.5f, 0.5f, 1.0f};

void colour(EditorColour c) { glColor4f(c.r, c.g, c.b, c.a); }
void colour(EditorColour c, float a) { glColor4f(c.r, c.g, c.b, a); }

float deg(float radians) { return radians * (180.0f / kPi); }

// Two rings: the wider one under, the narrower one over it.
void ring_pair(float x, float z, float u, EditorColour outer, EditorColour inner, float alpha = 1.0f)
{
    // Both rings share the centre line at 0.5 u. The outer one spans 0.3125 u to 0.6875 u and the
    // inner 0.375 u to 0.625 u, which leaves a border of 0.0625 u on either side. Swapping the
    // order would bury the inner ring.
    colour(outer, alpha);
    editor_ring_draw(x, z, u * 0.5f, u * 0.375f);
    colour(inner, alpha);
    editor_ring_draw(x, z, u * 0.5f, u * 0.25f);
}

void line(float x0, float z0, float x1, float z1)
{
    glBegin(GL_LINES);
    glVertex3f(x0, 0.0f, z0);
    glVertex3f(x1, 0.0f, z1);
    glEnd();
}

// An object's glyph at (x, z) turned by its angle, one symbol unit to a glyph unit.
void object_glyph(float x, float z, float angle, float u, EditorColour outer, EditorColour inner)
{
    // OpenGL applies these to a vertex in reverse: scale, turn, then move. Angle 0 leaves the
    // glyph facing +z, and a growing angle turns it towards +x, matching the sin/cos order used
    // for circles here.
    glPushMatrix();
    glTranslatef(x, 0.0f, z);
    glRotatef(deg(angle), 0.0f, 1.0f, 0.0f);
    glScalef(u, u, u);
    colour(outer);
    editor_arrow_glyph_draw(0.5f, 4.0f, 0.375f);
    colour(inner);
    editor_arrow_glyph_draw(0.5f, 4.0f, 0.25f);
    glPopMatrix();
}

void overlay_state()
{
    // Overlay colours come straight from glColor, so texturing and lighting must be off; blending
    // is what makes the alpha arguments count.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// ---- Overlays ----

void snap_overlay(const Terrain* t, const float q[2])
{
    // The slider holds an exponent. The square starts at one terrain cell and doubles until it
    // reaches 2^value or the field size: with a cell of 1 and a value of 2.5, s is about 5.66 and
    // g goes 1, 2, 4, 8.
    float s = static_cast<float>(std::exp2(g_editor_strength.value));
    float g = t->cell;
    while (g < s && g < t->field_size) g *= 2.0f;
    // floor, not a cast, keeps the squares aligned left of and above the origin: with g = 8 a
    // cursor at -3 belongs to the square starting at -8, not 0.
    float x0 = std::floor(q[0] / g) * g, z0 = std::floor(q[1] / g) * g;
    colour(kWhite);
    glBegin(GL_LINE_LOOP);
    glVertex3f(x0, 0.0f, z0);
    glVertex3f(x0 + g, 0.0f, z0);
    glVertex3f(x0 + g, 0.0f, z0 + g);
    glVertex3f(x0, 0.0f, z0 + g);
    glEnd();
}

void gradients_overlay()
{
    for (size_t i = 0; i < g_editor.gradients.count; i++) editor_gradient_draw(static_cast<int>(i));
}

// Lines of the profile graph at every `step` of height (0 to 100) and of distance.
void graph_lines(float d0, float d1, float step, float alpha)
{
    glColor4f(0.0f, 0.0f, 0.0f, alpha);
    glBegin(GL_LINES);
    for (float h = 0.0f; h <= 100.0f; h += step) {
        glVertex3f(d0, 0.0f, -h);
        glVertex3f(d1, 0.0f, -h);
    }
    // Starts at the first multiple of step inside the range, so the lines mark round distances
    // wherever the profile begins: d0 = 3 with step 2.5 gives 5, 7.5, 10.
    for (float d = std::ceil(d0 / step) * step; d <= d1; d += step) {
        glVertex3f(d, 0.0f, 0.0f);
        glVertex3f(d, 0.0f, -100.0f);
    }
    glEnd();
}

// The selected gradient's profile as a graph from its start: distance along x, height
// up the screen (-z).
void profile_graph(float u)
{
    const Gradient* g = gradient_selected();
    if (!g || g->profile.count == 0) return;
    const GradientPoint* p = g->profile.items;
    int m = static_cast<int>(g->profile.count);
    // The first and last points are taken as the graph's ends, which relies on the profile being
    // ordered by distance.
    float d0 = p[0].distance, d1 = p[m - 1].distance;
    // Leaves before glPushMatrix, so the matrix stack stays balanced.
    if (!std::isfinite(d0) || !std::isfinite(d1)) return;
    glPushMatrix();
    glTranslatef(g->x0, 0.0f, g->z0);
    glColor4f(1.0f, 1.0f, 1.0f, 0.25f);
    glBegin(GL_QUADS);
    glVertex3f(d0, 0.0f, 0.0f);
    glVertex3f(d0, 0.0f, -100.0f);
    glVertex3f(d1, 0.0f, -100.0f);
    glVertex3f(d1, 0.0f, 0.0f);
    glEnd();
    // A profile thousands of units long would need millions of faint lines.
    if (d1 - d0 < 40000.0f) graph_lines(d0, d1, 2.5f, 0.0625f);
    // Drawn over the fine lines, and on its own for spans from 40000 up to 100000; longer profiles
    // get no grid at all.
    if (d1 - d0 < 100000.0f) graph_lines(d0, d1, 10.0f, 0.25f);

    colour(kBlack);
    // The outline runs from the base line at d0 through the points and back to the base line at
    // d1; the loop then closes it along the base.
    glBegin(GL_LINE_LOOP);
    glVertex3f(d0, 0.0f, 0.0f);
    for (int k = 0; k < m; k++) {
        glVertex3f(p[k].distance, 0.0f, -p[k].height);
        // The last point starts no segment, and testing k + 1 < m first keeps types from being
        // read for it. Type 1 segments are curves that need sampling; the others are the straight
        // line to the next point.
        if (k + 1 < m && g->types.items[k] == 1) {
            float span = p[k + 1].distance - p[k].distance;
            // Only the inside of the segment is sampled, since its ends are points already: a span
            // of 1 gives d = 0.25, 0.5 and 0.75. A span of 40000 or more falls back to a straight
            // line.
            for (float d = 0.25f; d < span && span < 40000.0f; d += 0.25f)
                glVertex3f(p[k].distance + d, 0.0f, -gradient_segment_eval(k, d / span));
        }
    }
    glVertex3f(d1, 0.0f, 0.0f);
    glEnd();
    for (int k = 0; k < m; k++) {
        bool selected = k == g_editor.point;
        ring_pair(p[k].distance, -p[k].height, u, selected ? kBlack : kGrey, selected ? kWhite : kBlack);
    }
    glPopMatrix();
}

void gates_overlay(float u)
{
    if (!g_gates) return;
    const float step = 2.0f * kPi / kCircleSegments;
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < g_gate_count; i++) {
            // The selected gate last, over the others.
            bool selected = i == g_editor.gate;
            // Pass 0 skips the selected gate and pass 1 skips the others: with three gates and
            // gate 1 selected, the order is 0, 2, 1.
            if (selected != (pass == 1)) continue;
            const TimingGate& g = g_gates[i];
            colour(selected ? kWhite : kBlack);
            // The angle is measured from +z towards +x, hence x before z. The arc runs from 90
            // degrees before the facing to 90 after it, and the loop closes it with the diameter.
            // For a facing of +x it goes from +z through +x to -z.
            float phi = std::atan2(g.facing[0], g.facing[2]);
            glBegin(GL_LINE_LOOP);
            for (int k = 0; k <= kCircleSegments / 2; k++) {
                float a = phi - kPi * 0.5f + step * static_cast<float>(k);
                glVertex3f(g.pos[0] + g.radius * std::sin(a), 0.0f, g.pos[2] + g.radius * std::cos(a));
            }
            glEnd();
            EditorColour outer = selected ? kBlack : kGrey, inner = selected ? kWhite : kBlack;
            ring_pair(g.pos[0], g.pos[2], u, outer, inner);
            float hx, hz;
            if (editor_gate_handle(i, &hx, &hz)) ring_pair(hx, hz, u, outer, inner);
        }
    // The numbers have a loop of their own after both passes, so no gate's rings or arc can cover
    // them.
    for (int i = 0; i < g_gate_count; i++) {
        char text[16];
        std::snprintf(text, sizeof text, "%d", i);
        glPushMatrix();
        glTranslatef(g_gates[i].pos[0], 0.0f, g_gates[i].pos[2]);
        // Flat on the ground, reading upright on the screen (its up is -z).
        glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
        // A fixed size in map units, independent of u.
        glScalef(25.0f, 25.0f, 25.0f);
        text_draw_white(text);
        glPopMatrix();
        // Sets the overlay state again, so nothing the text drawing changed carries over to the
        // next number.
        overlay_state();
    }
}

void billboards_overlay()
{
    // A negative index counts as 0. Billboards before the first saved one get no symbol here,
    // though the selected one below is drawn whatever its index.
    int first = g_billboards_first_saved > 0 ? g_billboards_first_saved : 0;
    for (size_t i = static_cast<size_t>(first); i < g_billboards.count; i++)
        editor_billboard_symbol_draw(&g_billboards.items[i], kGrey, kBlack);
    int s = g_editor.billboard;
    // The loop above may already have drawn this one as unselected; drawing it again at the same
    // place covers that.
    if (s >= 0 && static_cast<size_t>(s) < g_billboards.count)
        editor_billboard_symbol_draw(&g_billboards.items[s], kBlack, kWhite);
}

void statues_overlay(float u)
{
    for (size_t i = 0; i < g_statues.count; i++) {
        // Held back and drawn after the loop, so that overlapping glyphs do not hide the selected
        // one.
        if (static_cast<int>(i) == g_editor.statue) continue;
        const Statue& s = g_statues.items[i];
        object_glyph(s.x, s.z, s.angle, u, kGrey, kBlack);
    }
    int s = g_editor.statue;
    if (s >= 0 && static_cast<size_t>(s) < g_statues.count)
        object_glyph(g_statues.items[s].x, g_statues.items[s].z, g_statues.items[s].angle, u, kBlack, kWhite);
}

void brush_overlay(const float q[2])
{
    float R;
    if (!editor_brush_radius(&R)) return;
    colour(kWhite);
    // Focus is a fraction of the brush radius: 0.5 with R = 20 puts the inner circle at 10. At 0
    // it would shrink to a point, so it is left out.
    if (g_editor_focus.value > 0.0) editor_circle_draw(q[0], q[1], R * static_cast<float>(g_editor_focus.value));
    editor_circle_draw(q[0], q[1], R);
}

void mode_overlay(Terrain* t, const float q[2])
{
    overlay_state();
    float u = editor_symbol_unit();
    switch (g_editor.mode) {
    case EDITOR_SNAP: snap_overlay(t, q); break;
    case EDITOR_GRADIENT_PLACEMENT: gradients_overlay(); break;
    case EDITOR_GRADIENT_EDIT:
        gradients_overlay();
        profile_graph(u);
        break;
    case EDITOR_TIMING_GATE: gates_overlay(u); break;
    case EDITOR_BILLBOARDS: billboards_overlay(); break;
    case EDITOR_STATUES: statues_overlay(u); break;
    case EDITOR_DECALS: editor_decals_draw(q); break;
    default:
        // The range test relies on the gradient painting modes being consecutive in the enum. They
        // show the gradients as well as the brush.
        if (g_editor.mode >= EDITOR_LINEAR_PAINT && g_editor.mode <= EDITOR_RADIAL_ADD) gradients_overlay();
        brush_overlay(q);
        break;
    }
}

// The terrain under its eye at the cursor, coarse ground textures only outside Decals mode.
void draw_ground(Terrain* t)
{
    // The detail level is a global shared with the terrain drawing, so it is changed only around
    // terrain_draw and put back afterwards.
    int detail = g_ground_texture_detail;
    if (g_editor.mode != EDITOR_DECALS) g_ground_texture_detail = TERRAIN_COARSE_LEVEL;
    terrain_draw(t);
    g_ground_texture_detail = detail;
}

void draw_statues(const Terrain* t)
{
    // A w of 0 makes the light directional. OpenGL transforms the position by the modelview matrix
    // current at the call, so this must run after editor_draw has set up the map transform.
    const float sun[4] = {g_lighting.sun_vector[0], g_lighting.sun_vector[1], g_lighting.sun_vector[2], 0.0f};
    // Full ambient with no diffuse or specular makes this light contribute evenly, whichever way a
    // surface faces.
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f}, none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, sun);
    glLightfv(GL_LIGHT0, GL_AMBIENT, one);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, none);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    // The rest of the frame paints in call order, but statues need real depth comparison so that
    // their nearer parts hide those behind. The ground left its depths in the buffer, so it takes
    // part as well.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.75f);
    editor_statues_wire_draw();
    render_statues(t->eye);
    glDisable(GL_ALPHA_TEST);
    // The overlays lie at y = 0 and would vanish under higher ground if depth were still compared.
    glDepthFunc(GL_ALWAYS);
}

}  // namespace

void editor_ring_draw(float x, float z, float radius, float width)
{
    float r0 = radius - width * 0.5f, r1 = radius + width * 0.5f;
    glBegin(GL_QUAD_STRIP);
    // Runs to kCircleSegments inclusive: the strip needs its first pair of vertices again to
    // close, so 65 pairs make 64 quads.
    for (int k = 0; k <= kCircleSegments; k++) {
        float a = 2.0f * kPi * static_cast<float>(k) / kCircleSegments, s = std::sin(a), c = std::cos(a);
        glVertex3f(x + r1 * s, 0.0f, z + r1 * c);
        glVertex3f(x + r0 * s, 0.0f, z + r0 * c);
    }
    glEnd();
}

void editor_circle_draw(float x, float z, float radius)
{
    glBegin(GL_LINE_LOOP);
    // Stops one short of the full turn, because GL_LINE_LOOP joins the last vertex to the first.
    for (int k = 0; k < kCircleSegments; k++) {
        float a = 2.0f * kPi * static_cast<float>(k) / kCircleSegments;
        glVertex3f(x + radius * std::sin(a), 0.0f, z + radius * std::cos(a));
    }
    glEnd();
}

void editor_arrow_glyph_draw(float a, float b, float c)
{
    editor_ring_draw(0.0f, 0.0f, a, c);
    editor_ring_draw(0.0f, -b, a, c);
    // The shaft runs between the facing edges of the two ring centre lines: with a = 0.5 and b = 4
    // it spans z = -0.5 to -3.5, and the head's strokes go from (0, -0.5) to (-1, -1.5) and (1,
    // -1.5).
    float w = c * 0.5f;
    glBegin(GL_QUADS);
    glVertex3f(-w, 0.0f, -a);
    glVertex3f(w, 0.0f, -a);
    glVertex3f(w, 0.0f, a - b);
    glVertex3f(-w, 0.0f, a - b);
    glEnd();
    // The head at the object's end of the shaft, opening back towards the handle.
    float spread = b * 0.25f;
    glBegin(GL_LINES);
    glVertex3f(0.0f, 0.0f, -a);
    glVertex3f(-spread, 0.0f, -a - spread);
    glVertex3f(0.0f, 0.0f, -a);
    glVertex3f(spread, 0.0f, -a - spread);
    glEnd();
}

void editor_gradient_draw(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= g_editor.gradients.count) return;
    const Gradient& g = g_editor.gradients.items[index];
    float u = editor_symbol_unit();
    bool selected = index == g_editor.gradient;
    // Full strength only for the selected gradient while gradients are being placed; elsewhere
    // they stay faint behind the brush or graph.
    float alpha = selected && g_editor.mode == EDITOR_GRADIENT_PLACEMENT ? 1.0f : 0.25f;
    colour(kWhite, alpha);
    line(g.x0, g.z0, g.x1, g.z1);
    line(g.x0 - 2.0f * u, g.z0, g.x0 + 2.0f * u, g.z0);
    line(g.x0, g.z0 - 2.0f * u, g.x0, g.z0 + 2.0f * u);
    ring_pair(g.x0, g.z0, u, kBlack, kWhite, alpha);
    ring_pair(g.x1, g.z1, u, kBlack, kWhite, alpha);
    if (!selected) return;
    float radius = std::hypot(g.x1 - g.x0, g.z1 - g.z0);
    int k = g_editor.point;
    // Without a valid selected point the circle keeps the gradient's whole length.
    if (g_editor.mode == EDITOR_GRADIENT_EDIT && k >= 0 && static_cast<size_t>(k) < g.profile.count)
        radius = g.profile.items[k].distance;
    colour(kWhite, 0.25f);
    editor_circle_draw(g.x0, g.z0, radius);
}

void editor_billboard_symbol_draw(const Billboard* b, EditorColour outer, EditorColour inner)
{
    float u = editor_symbol_unit();
    colour(inner);
    editor_circle_draw(b->x, b->z, b->size * b->aspect * 0.5f);
    ring_pair(b->x, b->z, u, outer, inner);
}

void editor_statues_wire_draw()
{
    // Texturing and lighting stay off and the colour stays black on return.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glColor4f(0.0f, 0.0f, 0.0f, 1.0f);
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        if (!s.model) continue;
        // OpenGL reads matrices column by column, while orient holds its 3x3 rotation row by row,
        // so each group of four here picks every third element. The last group is the position.
        const float m[16] = {s.orient[0], s.orient[3], s.orient[6], 0, s.orient[1], s.orient[4], s.orient[7], 0,
                             s.orient[2], s.orient[5], s.orient[8], 0, s.x,         s.y,         s.z,         1};
        glPushMatrix();
        glMultMatrixf(m);
        mdl_draw_wire(s.model);
        glPopMatrix();
    }
}

void editor_decals_draw(const float q[2])
{
    Terrain* t = g_editor_terrain;
    if (!t || !t->decals.items) return;
    float u = editor_symbol_unit();
    int sel = g_editor.decal;
    const Decal* selected = sel >= 0 && static_cast<size_t>(sel) < t->decals.count ? &t->decals.items[sel] : nullptr;
    // Hiding needs a selected decal to compare with, so hide being true also guarantees that
    // selected is not null in the loop.
    bool hide = g_editor_hide_different.index == 1 && selected;
    const DynArray<int>* near =
        decal_grid_query(t, q[0] - kDecalReach, q[1] - kDecalReach, q[0] + kDecalReach, q[1] + kDecalReach);
    bool selected_near = false;
    for (size_t k = 0; near && k < near->count; k++) {
        int i = near->items[k];
        // The grid hands out indices, which are checked against the list before use.
        if (i < 0 || static_cast<size_t>(i) >= t->decals.count) continue;
        const Decal& d = t->decals.items[i];
        float dx = d.x - q[0], dz = d.z - q[1];
        // The query covers a square, and this trims it to a circle: an offset of (80, 80) is
        // inside the square, but 12800 exceeds 10000. Written as a negation so that a NaN position
        // is skipped too.
        if (!(dx * dx + dz * dz <= kDecalReach * kDecalReach)) continue;
        if (hide && (d.texture != selected->texture || d.image != selected->image)) continue;
        if (i == sel) {
            selected_near = true;
            continue;
        }
        object_glyph(d.x, d.z, d.angle, u, kGrey, kBlack);
    }
    // selected_near is set only after index sel passed the range check, so selected is not null
    // here.
    if (selected_near) object_glyph(selected->x, selected->z, selected->angle, u, kBlack, kWhite);
}

void editor_tile_preview_draw(unsigned texture)
{
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Replace mode ignores the current colour. It is set back to modulate at the end, since the
    // mode would otherwise persist into later textured drawing.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
    glBegin(GL_QUADS);
    // The texture's v runs against y: v = 1 at the bottom edge and v = 0 at the top.
    glTexCoord2f(0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 1.0f);
    glVertex3f(1.0f, 0.0f, 0.0f);
    glTexCoord2f(1.0f, 0.0f);
    glVertex3f(1.0f, 1.0f, 0.0f);
    glTexCoord2f(0.0f, 0.0f);
    glVertex3f(0.0f, 1.0f, 0.0f);
    glEnd();
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

void editor_draw()
{
    Terrain* t = g_editor_terrain;
    float q[2];
    editor_cursor(q);
    bool ground = t && t->heights && t->lod_thresholds;
    if (ground) {
        // The eye must be in place before the texture updates and terrain_draw, which receive it
        // through t.
        t->eye[0] = q[0];
        t->eye[1] = 0.0f;
        t->eye[2] = q[1];
        t->view[0] = t->view[1] = t->view[2] = 0.0f;
        ground_tex_update(t);
        // With the update above, this makes four in Decals mode.
        if (g_editor.mode == EDITOR_DECALS)
            for (int k = 0; k < kDecalTextureUpdates; k++) ground_tex_update(t);
    }

    glViewport(0, 0, g_screen_w, g_screen_h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-g_view_half_w, g_view_half_w, -g_view_half_h, g_view_half_h, -1000.0, 1000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    if (g_gl_has_fragment_shader && g_gl_has_vertex_shader) {
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        shader_set_envmat(identity);
    }

    glEnable(GL_DEPTH_TEST);
    // Everything passes, so later drawing covers earlier drawing, yet depths are still written for
    // the statues to test against. Disabling the depth test would stop those writes too.
    glDepthFunc(GL_ALWAYS);
    // Seen from above the ground's and the symbols' windings face either way; the 3D
    // views get their culling back after this frame.
    const GLboolean cull = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // Also guards the division by field_size below.
    if (t && t->field_size > 0.0f) {
        // World (x, y, z) to the screen: x right, z down, height towards the viewer.
        glRotatef(90.0f, 1.0f, 0.0f, 0.0f);
        glTranslatef(0.0f, -1.0f, 0.0f);
        // Zoom is an exponent too: at 0 the field fills the view's height, and each step of 1
        // doubles it. A field of 1024 with a half height of 384 gives s = 0.75, and 1024 * 0.75 =
        // 768.
        float s = static_cast<float>(std::exp2(g_editor_zoom.value)) * 2.0f / t->field_size * g_view_half_h;
        glScalef(s, s, s);
        glTranslatef(-g_editor.view_x, 0.0f, -g_editor.view_z);
        if (ground) {
            draw_ground(t);
            draw_statues(t);
        }
        // Comes after ground and statues so that it lies on top, and runs even when the ground
        // cannot be drawn.
        mode_overlay(t, q);
    }
    editor_panel_draw(q);
    if (cull) glEnable(GL_CULL_FACE);
}
