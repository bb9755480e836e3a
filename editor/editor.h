// The track editor's state over the loaded track.
#pragma once

struct Terrain;

// Called by track loading when the editor is enabled; window is not used.
void editor_init(void* window, Terrain* terrain);
// Called by track freeing when the editor is enabled.
void editor_free();
