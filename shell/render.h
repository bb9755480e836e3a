// The 3D projection, the scene drawn for a camera and the scene pictures drawn outside a
// race (the loading screen with the title picture).
#pragma once
#include "shell/render_hook.h"

// The view's half extent at distance 1, kept by render_set_projection; every 2D
// overlay is laid out at z = -1 in these units.
extern float g_view_half_w;
extern float g_view_half_h;

// The title picture "@title.ppm", loaded at start-up; the loading screen shows it.
extern unsigned g_title_tex;

// Draws one frame of the world from a camera (position, row-major 3 x 3 matrix whose
// columns are its right, up and back axes, field of view in degrees); first_person_slot
// is the rider seen from his own eyes (-1 for none).
void render_world(const float pos[3], const float matrix[9], float fov, int first_person_slot);
