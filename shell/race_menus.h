// The race menus.
// NOTE: only the bike models' graphics prefix exists yet (start-up lists the Bike
// Graphics variants with it); the race-menus module replaces it.
#pragma once
#include <cstddef>

// The file-name prefix of a bike model's Bike Graphics variants: the name up to "("
// followed by "-". 0 (out empty) when it does not fit.
int race_menus_graphics_prefix(const char* model, char* out, size_t size);
