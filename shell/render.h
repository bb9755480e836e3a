// The 3D projection and the scene pictures drawn outside a race (the loading screen).
#pragma once
#include "shell/render_hook.h"

// The view's half extent at distance 1, kept by render_set_projection.
extern float g_view_half_w;
extern float g_view_half_h;
