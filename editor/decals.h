// The Decals mode: picking, adding, moving, turning and deleting ground decals around
// the cursor. Nothing happens on a track without a decals file.
#pragma once

// Left press: pick a decal or its turning handle, else add a copy of the selected one.
void editor_decal_select();
// Each frame of the stroke: move or turn the picked decal, or lay a trail of copies.
void editor_decal_drag();
// A copy of the selected decal at the cursor (step 0) or one spacing from the selected
// one towards the cursor (step 1), turned by the Orientation choice; it becomes selected.
void editor_decal_add(int step);
// Removes the decals nearer the cursor than radius (0: the pick radius).
void editor_decal_delete(float radius);
