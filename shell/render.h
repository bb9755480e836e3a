// The 3D projection, the scene's camera hand-over and rotation helpers, and the scene
// pictures drawn outside a race (the loading screen).
#pragma once
#include "shell/render_hook.h"

// The view's half extent at distance 1, kept by render_set_projection; every 2D
// overlay is laid out at z = -1 in these units.
extern float g_view_half_w;
extern float g_view_half_h;

// How many places ahead the billboard order looks for the same texture (1 keeps the
// exact depth order); the settings file's "billboard_optimize_lookahead".
// NOTE: the scene renderer that reads it comes with the scene module.
extern int g_billboard_lookahead;
// The camera of the frame being drawn: position, and a row-major 3 x 3 matrix whose
// columns are its right, up and back axes (it looks along -back).
extern float g_camera_matrix[9];

// The half extents at distance 1 of a width x height view with the field of view fov
// (degrees): horizontal up to 4:3, on wider screens that of a 4:3 view of the same height.
void render_view_extent(float width, float height, float fov, float* half_w, float* half_h);

// Draws one frame of the world from a camera (position, matrix as above, field of view
// in degrees); first_person_slot is the rider seen from his own eyes (-1 for none).
void render_world(const float pos[3], const float matrix[9], float fov, int first_person_slot);
// Draws every statue that has a model and a texture, lit by light 0 as the caller set it,
// seen from the camera position (which picks the models' levels of detail).
// NOTE: only the opaque pass with the plain texture exists yet; the normal and specular
// maps with their shader slots, the environment pass, the distance cull and the rebuild
// of camera-facing statues come with the scene renderer.
void render_statues(const float camera[3]);
// The camera matrix of a pitch and a yaw: yaw 0 looks along +z, a positive pitch up.
void camera_matrix_from_angles(float m[9], float pitch, float yaw);
// The row-major rotation of the unit quaternion (w, x, y, z).
void matrix_from_quaternion(float m[9], float w, float x, float y, float z);
