// The editor's side panel: what its widgets do when clicked, keyed or dragged while the
// mouse is over them, the auto-pilot switch points of the selected gate, and the rows the
// panel draws over the map (the widgets a mode does not show lose their rects).
#pragma once

// The switch-point line of a gate: "Switch Point: Yes" when only plain lap references
// name it, "Switch Point: No" when only flagged ones, "Switch Point: Mixed" for both,
// "Gate not referenced" for neither.
const char* editor_switch_point_status(int gate);
// Set AI Switch Point: every flagged reference to the selected gate ends a section again.
void editor_switch_point_set();
// Clear AI Switch Point: every plain reference to the selected gate is flagged; refused
// when a lap would be left without a section end.
void editor_switch_point_clear();

// The panel in window-pixel units of h / 64 from the top-left corner; q is the cursor's
// map point. Called by editor_draw with the orthographic projection set.
void editor_panel_draw(const float q[2]);
