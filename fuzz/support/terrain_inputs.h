// Track folders for the terrain targets: the companions a terrain needs to load when the
// input does not bring them, and the editor's save-and-reload trip of the terrain files.
#pragma once
#include <string>
#include <vector>
#include "fuzz/support/fuzz_support.h"

struct Terrain;

// Fields above this many tiles a side (2^n) are left out: a big field is legitimately
// big (n 12 is 67 million heights), and its cost would only slow the search down.
constexpr int FUZZ_TERRAIN_MAX_N = 8;

// n of folder/terrain.hf as the loader reads it, or -1 when the header has none.
int fuzz_terrain_n(const std::string& folder);
// For an input already begun: adds a flat shading, a zero tile map and a one-line
// texturelist to folder when the input has none of them and n is within range.
void fuzz_complete_terrain(const std::vector<FuzzFile>& files, const std::string& folder);
// The files of a flat 2^7-tile terrain in folder (no decals).
std::vector<FuzzFile> fuzz_flat_terrain(const std::string& folder);
// Saves t with the editor's writer into "@out", gives "out" the files the writer never
// writes (tileinfo, texturelist, shadows.pgm, as the input had them), loads it again into
// t and stops the run when anything came back otherwise.
void fuzz_terrain_round_trip(Terrain* t, const std::vector<FuzzFile>& files, const std::string& folder);
