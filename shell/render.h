// The 3D projection and the scene pictures drawn outside a race (the loading screen).
#pragma once

// Viewport and perspective projection for a window of width x height and a horizontal
// field of view in degrees; keeps the view's half extent at distance 1.
void render_set_projection(float width, float height, float fov);
extern float g_view_half_w;
extern float g_view_half_h;
// One loading-screen picture with message; called between frame begin and frame end.
void render_loading_screen(const char* message);
