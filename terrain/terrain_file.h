// The terrain files of a track folder: loading them into the record, saving the
// editable ones to the home folder, and freeing the record.
#pragma once
#include "core/file.h"
#include "terrain/terrain.h"

// folder: "@" + the track folder's name. method: 1 Software, 2 Hardware/Copy,
// 3 Hardware/Direct. 1 on success; on failure the record is left empty.
int terrain_load(Terrain* t, const char* folder, int method);
// Writes terrain.hf, terrain.png, shading.ppm, shadingx2.ppm, tilemap and (when the
// track has them) decals into "@" + g_track_dir. 1 when every file was written.
int terrain_save(Terrain* t);
// The same into any folder name the file layer writes to ("@dir" or a path).
int terrain_save_to(Terrain* t, const char* folder);
// The file the last failed terrain_save stopped at ("terrain.hf", "tilemap", ...);
// NULL after a save that wrote everything.
const char* terrain_save_failure();
// Releases every buffer and GL object and empties the record.
void terrain_free(Terrain* t);
// Opens folder + "/" + name; when required and it fails, "Can't open '...'".
Stream* track_file_open(const char* folder, const char* name, const char* mode, int required);
// A K x K placeholder checkerboard texture (K = tex_size) of cell size c, brightness b.
uint32_t ground_checker_tex(Terrain* t, int c, int b);
