// What track loading calls upward into the renderer: the projection and the loading
// screen it shows while a track loads. Both live in shell/render.cpp.
#pragma once

// Viewport and perspective projection for a window of width x height and a horizontal
// field of view in degrees; keeps the view's half extent at distance 1.
void render_set_projection(float width, float height, float fov);
// One loading-screen picture with message; called between frame begin and frame end.
void render_loading_screen(const char* message);
