// The track editor.
// NOTE: only the hooks that track loading calls exist yet, and they hold no state;
// the editor's state, modes and panel come with the editor.
#include "editor/editor.h"

void editor_init(void*, Terrain*) {}

void editor_free() {}
