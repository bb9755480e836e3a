// The editor's input: mouse presses, releases and panning, the keys, and the per-frame
// step while a button is held.
#pragma once

// The editor's key table for a code no widget took: view panning and zoom, brush
// strength, Save, export, commit, undo, Flatten, the mode keys and the object keys of
// the current mode. 1 when the key is the editor's.
int editor_key(int code, int pressed);
