// The track editor's state over the loaded track.
#pragma once

struct Terrain;

// Called by track loading when the editor is enabled; window is not used.
void editor_init(void* window, Terrain* terrain);
// Called by track freeing when the editor is enabled.
void editor_free();
// The main loop in the editor view: one frame drawn in place of the 3D scene, every input
// event first (1 consumed, 0 the main loop goes on with it), and once a tick.
void editor_draw();
int editor_input(int code, int pressed);
void editor_frame();
