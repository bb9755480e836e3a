// The perspective projection every 3D view shares, the camera hand-over to the scene,
// the cameras' rotation helpers, and the loading screen.
// NOTE: render_world only takes the camera over (g_camera_pos, g_camera_matrix) and the
// loading screen only clears the picture; the scene itself (sky box, fog, terrain,
// light, bikes, statues, billboards, lens flare) and the title picture with its message
// come with the scene renderer.
#include "shell/render.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstring>
#include "core/model.h"
#include "terrain/statue.h"

float g_view_half_w = 1.0f;
float g_view_half_h = 0.75f;
float g_camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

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
}

void render_statues(const float camera[3])
{
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float white[4] = {1, 1, 1, 1};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, white);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        if (!s.model || !s.texture) continue;
        glBindTexture(GL_TEXTURE_2D, s.texture);
        // Column-major: the orientation's columns (side, up, forward) become the axes.
        const float m[16] = {s.orient[0], s.orient[3], s.orient[6], 0, s.orient[1], s.orient[4], s.orient[7], 0,
                             s.orient[2], s.orient[5], s.orient[8], 0, s.x,         s.y,         s.z,         1};
        glPushMatrix();
        glMultMatrixf(m);
        const float pos[3] = {s.x, s.y, s.z};
        mdl_draw(s.model, camera, pos, s.orient);
        glPopMatrix();
    }
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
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

void render_loading_screen(const char*)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

int g_billboard_lookahead = 8;
