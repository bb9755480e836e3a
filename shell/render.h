// The 3D projection and the scene pictures drawn outside a race (the loading screen).
#pragma once
#include "shell/render_hook.h"

// The view's half extent at distance 1, kept by render_set_projection.
extern float g_view_half_w;
extern float g_view_half_h;

// How many places ahead the billboard order looks for the same texture (1 keeps the
// exact depth order); the settings file's "billboard_optimize_lookahead".
// NOTE: the scene renderer that reads it comes with the scene module.
extern int g_billboard_lookahead;
