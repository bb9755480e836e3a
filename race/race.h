// The race tick and the race clock.
#pragma once

// Ticks since the race began (1/128 s each).
extern int g_tick;
