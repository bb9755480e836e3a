// Widgets and text pages.
// NOTE: only the text page exists yet; the widget module replaces this file.
#include "shell/widget.h"
#include <SDL2/SDL_opengl.h>
#include "shell/render.h"

void text_begin_lines(float n)
{
    float a = 2.0f * g_view_half_h / n;
    glPushMatrix();
    glLoadIdentity();
    glTranslatef(-g_view_half_w, g_view_half_h - a, -1.0f);
    glScalef(a, a, 1.0f);
}

void widget_end()
{
    glPopMatrix();
}
