// Billboards: flat pictures that always face the camera (trees, flags, the thrown-dirt
// particles and the flag marshals' boards), placed relative to the terrain, with the
// track's billboards file and its writer.
#pragma once
#include <cstdint>
#include "core/mem.h"

struct Billboard {
    float x, y, z;     // y: absolute height of the base
    float size;        // drawn this tall
    float y_offset;    // height of the base above the terrain
    float aspect;      // drawn size * aspect wide
    int32_t sort_key;  // rewritten every frame by the scene renderer
    uint32_t texture;  // GL texture, 0 = none
    uint8_t tint[4];   // r, g, b, a; 255 each unless the name carries a "#rrggbb#" tint
    // The picture's name as given, without its tint: the writer writes it back even
    // when the picture failed to load. Interned; NULL without a picture.
    const char* texture_name;
};

// Two zeroed 4-byte entries per billboard: scratch of the scene renderer.
extern DynArray<uint32_t> g_billboard_order;
extern DynArray<Billboard> g_billboards;
// The first billboard that belongs to the billboards file: the ones before it
// (particles, flagger boards) are never saved or deleted by the editor.
extern int g_billboards_first_saved;

// Splits a "#rrggbb#name" tint off name: 1 with rgb set and *rest at the name, else 0
// (*rest = name). The tint needs '#', six hex digits, '#' and at least one more character.
int billboard_parse_tint(const char* name, uint8_t rgb[3], const char** rest);
// name may be NULL (no picture). Returns the new billboard's index, or -1 when the
// list could not grow.
int billboard_add(float x, float y_offset, float z, float size, float aspect, const char* name);
// Reads the billboards file (any file name the file layer opens) and adds what it holds.
void billboards_read(const char* name);
// Writes "@" + g_track_dir + "/billboards". 1 on success.
int billboards_write();
// The same into any file name the file layer writes to.
int billboards_write_to(const char* name);
