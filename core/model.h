// The .zm models (bikes, riders, wheels, trackside statues): loaded once per name into a
// cache with generation stamps, lower levels of detail found by file name, drawn with
// OpenGL (rigid, skinned on the processor, environment-mapped) and written as a
// ray-tracer mesh2 block. Game thread only.
#pragma once
#include "core/file.h"
#include "core/mem.h"

// Weights a ZM2 vertex may carry; a file asking for more is refused.
constexpr int ZM_MAX_BONES = 64;
// Largest vertex or triangle count of one mesh, and largest block a mesh may take; more
// marks a broken file (a bike's mesh has a few thousand vertices).
constexpr int ZM_MAX_COUNT = 1 << 20;
constexpr size_t ZM_MAX_MESH_BYTES = size_t(256) << 20;

// Shininess values with a meaning of their own.
constexpr float MESH_ENVIRONMENT = -1.0f;  // drawn in the environment pass only
constexpr float MESH_SELF_LIT = -2.0f;     // lit by its own colour (lamps, screens)

// A model is a chain of meshes; the first mesh is the model and holds the cache fields.
// Record, arrays and name live in one block. A skinned mesh's positions, normals and
// tangents are twice as long: the skinned result first, then the rest pose from the file.
struct Mesh {
    const char* name;
    Mesh* next;
    int generation;        // head only
    int env;               // head: any mesh is an environment mesh
    unsigned list;         // display list, 0 = none
    int vertex_count;
    int triangle_count;
    int weights_per_vertex;  // the bone count; 0 = not skinned
    float specular[3];
    float alpha;
    float shininess;       // MESH_ENVIRONMENT, MESH_SELF_LIT or the specular exponent
    float* positions;      // 3 a vertex
    float* normals;        // 3 a vertex
    float* tangents;       // 3 a vertex
    float* uvs;            // 2 a vertex; v stored as 1 - the file's v
    float* weights;        // weights_per_vertex a vertex, summing to 1; NULL when not skinned
    int* triangles;        // 3 vertex indices a triangle, each below vertex_count
    float lod_distance;    // head only; 0 for the full model
    Mesh* next_lod;        // head only; levels in ascending distance
};
using Model = Mesh;

extern DynArray<Model*> g_models;
extern int g_model_generation;
extern int g_stat_model_vertices;   // reset each frame by the scene renderer
extern int g_stat_model_triangles;

// Start-up sets these from --lod-scale, --lod-bias, --novertexarrays and "Model
// Geometric Detail"; the scene renderer keeps the camera position for the level choice.
extern float g_lod_bias;
extern float g_lod_scale;
extern int g_no_vertex_arrays;
extern float g_camera_pos[3];

// Cached by name (exact, else case-insensitive with a warning); NULL when the file is
// missing or broken.
Model* mdl_get(const char* name);
// Reads one .zm file, uncached and without levels of detail; NULL on failure.
Model* mdl_load(const char* name);
// Frees a model with all its meshes, levels of detail and display lists.
void mdl_free(Model* model);

// eye: the camera position in model space for environment mapping; pos: the model's
// world position (chooses the level of detail); rot: the model's rotation m0..m8.
// The caller has set the GL transform. Bone arrays hold 3, 3 and 9 floats a bone.
void mdl_draw(Model* model, const float eye[3], const float pos[3], const float rot[9]);
void mdl_draw_skinned(Model* model, const float eye[3], const float pos[3], const float rot[9],
                      const float* pivots, const float* positions, const float* rotations, int bones);
void mdl_draw_env(Model* model, const float eye[3], const float pos[3], const float rot[9]);
void mdl_draw_env_skinned(Model* model, const float eye[3], const float pos[3], const float rot[9],
                          const float* pivots, const float* positions, const float* rotations, int bones);
int mdl_has_env(const Model* model);
// The level of detail drawn for a model at pos (the model itself when no level applies).
Model* mdl_choose_lod(Model* model, const float pos[3]);
// Each triangle of the first mesh as a line loop (the editor's outlines).
void mdl_draw_wire(const Model* model);
const char* mdl_name(const Model* model);
// The first mesh as a ray-tracer mesh2 block.
void mdl_write_pov(const Model* model, Stream* s);
// Drops every model whose stamp is neither 0 nor the current generation.
void mdl_purge();

// Per-vertex tangents from the triangles and texture coordinates (done by the loader).
void mesh_compute_tangents(Mesh* mesh);
// Poses a skinned mesh from its rest pose; does nothing unless bones equals the mesh's
// weights per vertex.
void mesh_skin(Mesh* mesh, const float* pivots, const float* positions, const float* rotations, int bones);
