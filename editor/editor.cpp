// The track editor.
// NOTE: only the hooks that track loading and the main loop call exist yet, and they
// hold no state: the view is cleared, no event is consumed and a tick does nothing. The
// editor's state, modes, panel and view come with the editor.
#include "editor/editor.h"
#include <SDL2/SDL_opengl.h>

void editor_init(void*, Terrain*) {}

void editor_free() {}

void editor_draw()
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

int editor_input(int, int)
{
    return 0;
}

void editor_frame() {}
