// Projection and loading screen.
// NOTE: only the least of both exists yet, so track loading can show its frame: the
// projection sets the viewport and half extents, the loading screen clears the picture.
// The cameras, the perspective matrix and the title picture with its message come with
// the scene renderer.
#include "shell/render.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>

float g_view_half_w = 1.0f;
float g_view_half_h = 0.75f;

void render_set_projection(float width, float height, float fov)
{
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    glViewport(0, 0, static_cast<int>(width), static_cast<int>(height));
    g_view_half_w = std::tan(fov * 3.14159265f / 360.0f);
    g_view_half_h = g_view_half_w * height / width;
}

void render_loading_screen(const char*)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

int g_billboard_lookahead = 8;
