// The race menus: New Race, the chooser, Playback Race, Points Series, standings and
// Time Trial.
// NOTE: only the bike models' graphics prefix exists yet (the setup files and start-up
// list the Bike Graphics variants with it); the pages come with the menus.
#pragma once
#include <cstddef>

// The file-name prefix of a bike model's Bike Graphics variants: the name up to "("
// followed by "-"; the 50 cc models use their make's 125 cc prefix. 0 (out empty) when
// it does not fit.
int race_menus_graphics_prefix(const char* model, char* out, size_t size);
