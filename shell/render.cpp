// The perspective projection every 3D view shares, the camera hand-over to the scene,
// the cameras' rotation helpers, and the loading screen.
// NOTE: render_world only takes the camera over (g_camera_pos, g_camera_matrix) and
// clears the picture; the scene itself (sky box, fog, terrain, light, bikes, statues,
// billboards, lens flare) comes with the scene renderer.
#include "shell/render.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstring>
#include "core/model.h"
#include "core/text.h"
#include "platform/log.h"
#include "shell/widget.h"

float g_view_half_w = 1.0f;
float g_view_half_h = 0.75f;
float g_camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
unsigned g_title_tex = 0;

void render_view_extent(float width, float height, float fov, float* half_w, float* half_h)
{
    float a = std::tan(fov * 3.14159265358979f / 360.0f);
    if (width > height * (4.0f / 3.0f)) {
        *half_h = 0.75f * a;
        *half_w = *half_h * width / height;
    } else {
        *half_w = a;
        *half_h = a * height / width;
    }
}

void render_set_projection(float width, float height, float fov)
{
    // A minimised window has no size; the last projection stays.
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    glViewport(0, 0, static_cast<int>(width), static_cast<int>(height));
    float hw, hh;
    render_view_extent(width, height, fov, &hw, &hh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane at 0.25: the extents there are a quarter of those at distance 1.
    glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, 0.25, 5000.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    g_view_half_w = hw;
    g_view_half_h = hh;
}

void render_world(const float pos[3], const float matrix[9], float, int)
{
    std::memcpy(g_camera_pos, pos, sizeof(float) * 3);
    std::memcpy(g_camera_matrix, matrix, sizeof(float) * 9);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

void camera_matrix_from_angles(float m[9], float pitch, float yaw)
{
    float ca = std::cos(pitch), sa = std::sin(pitch), cb = std::cos(yaw), sb = std::sin(yaw);
    // Columns: right, up, back.
    const float right[3] = {-cb, 0.0f, sb}, up[3] = {-sa * sb, ca, -sa * cb}, back[3] = {-ca * sb, -sa, -ca * cb};
    for (int r = 0; r < 3; r++) {
        m[3 * r] = right[r];
        m[3 * r + 1] = up[r];
        m[3 * r + 2] = back[r];
    }
}

void matrix_from_quaternion(float m[9], float w, float x, float y, float z)
{
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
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

int g_billboard_lookahead = 8;
