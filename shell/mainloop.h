// The main loop and its clock.
#pragma once

// The main loop's clock in seconds: 0 at start, grown by each frame's simulated advance.
extern double g_now;

// The simulation tick: every race tick steps the physics by this many seconds.
extern double g_physics_dt;
