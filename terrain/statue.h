// Statues: 3D models on the terrain with a texture, optional normal and specular maps
// and an optional collision shape; the statues file and its writer, the orientation
// rule, and the 8 x 8 statue grid through which bikes find the statues near them.
#pragma once
#include <cstdint>
#include "core/mem.h"

struct Mesh;
using Model = Mesh;
struct Shape;

struct Statue {
    Model* model;            // NULL = none
    Shape* shape;            // instance owned by the statue, NULL = none
    uint32_t texture;        // GL textures, 0 = none
    uint32_t normal_tex;
    uint32_t specular_tex;
    float x, y, z;           // y absolute
    float y_offset;          // above the terrain
    float angle;             // >= 3.25: camera-facing; <= -2 pi: upright on slopes
    float orient[9];         // row-major, columns side, up, forward
    float facing_distance;   // 2^angle for a camera-facing statue, else 0
    int32_t last_contact_tick;
    // The names as given (interned, NULL = none), written back by statues_write even
    // when the asset failed to load.
    const char* model_name;
    const char* texture_name;
    const char* shape_name;
};

constexpr int STATUE_GRID_SIDE = 8;
constexpr int STATUE_GRID_CELLS = STATUE_GRID_SIDE * STATUE_GRID_SIDE;
// An angle at or above this marks a camera-facing statue.
constexpr float STATUE_FACING_ANGLE = 3.25f;

extern DynArray<Statue> g_statues;
// The first statue that belongs to the statues file (the start gates come before it).
extern int g_statues_first_saved;
// Row (z) by row; each cell holds statue indexes.
extern DynArray<int> g_statue_grid[STATUE_GRID_CELLS];

// Each name may be NULL. Returns the new statue's index, or -1 when the list could not grow.
int statue_add(float x, float y_offset, float z, float angle, const char* model, const char* texture,
               const char* shape);
void statue_orient(float m[9], float x, float z, float angle);
// Back on the terrain after the heights changed.
void statue_reseat(Statue* s);
// Reads the statues file (any file name the file layer opens) and adds what it holds.
void statues_read(const char* name);
// Writes "@" + g_track_dir + "/statues". 1 on success.
int statues_write();
int statues_write_to(const char* name);

// The texture of name with its ending replaced by replacement; 0 when name does not end
// with ending or that texture does not load.
unsigned tex_get_with_suffix(const char* name, const char* ending, const char* replacement);

// The grid coordinate (0..7) of a world x or z.
int statue_grid_coord(float p);
// The cell holding world position (x, z).
DynArray<int>* statue_grid_cell(float x, float z);
void statue_grid_add(int index);
// Empties the 64 cells and enters every statue in order.
void statue_grid_rebuild();
// Frees the cells' storage (the track is going).
void statue_grid_free();
