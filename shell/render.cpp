// Projection, the scene and the loading screen.
// NOTE: only the least of the scene renderer exists yet: the projection, a world that is
// the sky's colour alone (no terrain, bikes or objects), and the loading screen with the
// title picture and its message. The scene renderer replaces render_world.
#include "shell/render.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include "core/text.h"
#include "platform/log.h"
#include "shell/widget.h"

float g_view_half_w = 1.0f;
float g_view_half_h = 0.75f;
unsigned g_title_tex = 0;

void render_set_projection(float width, float height, float fov)
{
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    glViewport(0, 0, static_cast<int>(width), static_cast<int>(height));
    float a = std::tan(fov * 3.14159265f / 360.0f);
    // Up to 4:3 the field of view is horizontal; wider screens keep a 4:3 view's height.
    if (width / height > 4.0f / 3.0f) {
        g_view_half_h = 0.75f * a;
        g_view_half_w = g_view_half_h * width / height;
    } else {
        g_view_half_w = a;
        g_view_half_h = a * height / width;
    }
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-g_view_half_w / 4, g_view_half_w / 4, -g_view_half_h / 4, g_view_half_h / 4, 0.25, 5000);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void render_world(const float*, const float*, float, int)
{
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

static void fill_view(float r, float g, float b, float a)
{
    float w = g_view_half_w, h = g_view_half_h;
    glDisable(GL_TEXTURE_2D);
    glColor4f(r, g, b, a);
    glBegin(GL_QUADS);
    glVertex3f(-w, -h, -1);
    glVertex3f(w, -h, -1);
    glVertex3f(w, h, -1);
    glVertex3f(-w, h, -1);
    glEnd();
}

void render_loading_screen(const char* message)
{
    float h = g_view_half_h;
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_BLEND);
    fill_view(0, 0, 0, 1);
    if (g_title_tex) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, g_title_tex);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        // A square of side H, centred, the picture's top-left texel at its top-left.
        float s = h * 0.5f;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 1);
        glVertex3f(-s, -s, -1);
        glTexCoord2f(1, 1);
        glVertex3f(s, -s, -1);
        glTexCoord2f(1, 0);
        glVertex3f(s, s, -1);
        glTexCoord2f(0, 0);
        glVertex3f(-s, s, -1);
        glEnd();
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
        glDisable(GL_TEXTURE_2D);
    }
    if (message && message[0]) {
        velk_log("%s\n", message);
        text_begin_lines(25);
        text_draw_white(message);
        widget_end();
    }
    glEnable(GL_DEPTH_TEST);
}
