// Scene rendering: one frame of the 3D world for a camera (trackside boards and flaggers,
// sky box, fog, terrain, light, bikes, statues, billboards, ghosts, lens flares), the
// projection every 3D view shares, the cameras' rotation helpers and the loading screen.
#pragma once
#include <cstdint>
#include "shell/render_hook.h"

struct Statue;

// The view's half extent at distance 1, kept by render_set_projection; every 2D
// overlay is laid out at z = -1 in these units.
extern float g_view_half_w;
extern float g_view_half_h;

// How many places ahead the billboard order looks for the same texture (1 keeps the
// exact depth order); the settings file's "billboard_optimize_lookahead".
extern int g_billboard_lookahead;
// The camera of the frame being drawn: position, and a row-major 3 x 3 matrix whose
// columns are its right, up and back axes (it looks along -back).
extern float g_camera_matrix[9];

// Render statistics of the last frame (the model counts are core/model.h's).
extern int g_stat_billboards;     // billboards drawn
extern int g_stat_texture_binds;  // texture binds of statues and billboards

// The half extents at distance 1 of a width x height view with the field of view fov
// (degrees): horizontal up to 4:3, on wider screens that of a 4:3 view of the same height.
void render_view_extent(float width, float height, float fov, float* half_w, float* half_h);

// Draws one frame of the world from a camera (position, matrix as above, field of view
// in degrees) into the window of g_screen_w x g_screen_h; first_person_slot is the rider
// seen from his own eyes (any value that is no slot for none).
void render_world(const float pos[3], const float matrix[9], float fov, int first_person_slot);
// Both statue passes (opaque, then the additive environment pass).
void render_statues(const float camera[3]);
// One statue; env selects its environment meshes.
void render_statue(Statue* s, const float camera[3], int env);
// Tests each flare's source against the finished picture and draws the visible ones.
void render_lens_flare(const float camera[3], const float matrix[9]);

// The steps of render_world that decide rather than draw.
// The start board, the lap board, the gates' caution flags and the flaggers' pictures.
void render_animate_trackside();
// How opaque slot's bike is drawn (1 drawn in the first pass, below 1 in the ghost
// pass); own_slot is the local rider's slot (any other value for none).
float render_bike_fade(int slot, int own_slot);
// Sort keys of every billboard and the order of those drawn, farthest first and grouped
// by texture, into g_billboard_order (ended by -1). Returns how many are drawn.
int render_billboard_order(const float camera[3], const float back[3]);

// The camera matrix of a pitch and a yaw: yaw 0 looks along +z, a positive pitch up.
void camera_matrix_from_angles(float m[9], float pitch, float yaw);
// The row-major rotation of the unit quaternion (w, x, y, z).
void matrix_from_quaternion(float m[9], float w, float x, float y, float z);
// The title picture "@title.ppm", loaded at start-up; the loading screen shows it.
extern unsigned g_title_tex;
// --fugly: flat shading of the scene.
extern int g_flat_shading;
