// The editor's top view: the terrain straight from above in an orthographic projection
// with the statues, the current mode's overlay (brush circles, gradients and their
// profile graph, gates, billboards, statues, decals) and the side panel.
#pragma once

struct Billboard;

struct EditorColour {
    float r, g, b, a;
};

// Drawing in the map frame (x, z on the ground plane, y = 0) with the current colour.
// A ring between radius - width / 2 and radius + width / 2 around (x, z), 64 quads.
void editor_ring_draw(float x, float z, float radius, float width);
// A circle as a 64-segment line loop.
void editor_circle_draw(float x, float z, float radius);
// The object glyph in the object's own frame (+z its facing): rings of radius a and
// width c at the origin and at the turning handle (0, -b), the shaft between them of
// width c, and an arrow head at the object pointing along +z.
void editor_arrow_glyph_draw(float a, float b, float c);
// A gradient: its axis, a cross at its start and rings at both ends; the selected one
// with a circle of its length (or of the selected point's distance in Gradient Edit).
void editor_gradient_draw(int index);
// A billboard's circle of half its width in the inner colour, its outer ring, then its
// inner ring.
void editor_billboard_symbol_draw(const Billboard* b, EditorColour outer, EditorColour inner);
// Every statue with a model as black triangle outlines, untextured and unlit.
void editor_statues_wire_draw();
// The decals within 100 units of the cursor as arrow glyphs.
void editor_decals_draw(const float q[2]);
// A white unit quad (0, 0)-(1, 1) with the texture replacing its colour.
void editor_tile_preview_draw(unsigned texture);
