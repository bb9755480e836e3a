// The data builder's meshes: a small editable record, generators for the shapes our
// models are made of, and the writer of the .zm text the game's model loader reads.
//
// Frames: lengths in feet, y up. The generators build at the origin along their own
// axis; place a part with mesh_append(model_mesh, part, xform).
// Texture coordinates: u to the right, v up from the picture's bottom row (the file's
// convention; the loader stores 1 - v, so v = 1 is the top row of the PNG).
#pragma once
#include <string>
#include <vector>
#include "tools/dvbuild/builder.h"

struct BuildMesh {
    std::vector<float> positions;  // 3 a vertex
    std::vector<float> normals;    // 3 a vertex, unit length
    std::vector<float> uvs;        // 2 a vertex
    std::vector<float> weights;    // bones a vertex when the model is skinned, else empty
    std::vector<int> triangles;    // 3 a triangle, counter-clockwise seen from outside
    float shininess = 32.0f;       // -1: environment mesh, -2: self-lit, else the exponent
    float alpha = 1.0f;            // kept by the game for negative shininess only
    float specular[3] = {0.2f, 0.2f, 0.2f};

    int vertex_count() const { return static_cast<int>(positions.size() / 3); }
    int triangle_count() const { return static_cast<int>(triangles.size() / 3); }
};

struct BuildModel {
    std::vector<BuildMesh> meshes;  // environment meshes (shininess -1) must come last
    int bones = 0;                  // 0: ZM1; else ZM2 with this many weights a vertex
    std::string name = "model";     // ZM2 header word (one word, no blanks)
};

// A rotation (row-major m[3r + c]; a point p maps to m p + t) and a translation.
struct BuildXform {
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float t[3] = {0, 0, 0};
};

BuildXform xform_translate(float x, float y, float z);
BuildXform xform_rotate_x(float radians);
BuildXform xform_rotate_y(float radians);
BuildXform xform_rotate_z(float radians);
BuildXform xform_scale(float sx, float sy, float sz);
// a after b: first b, then a.
BuildXform xform_mul(const BuildXform& a, const BuildXform& b);

// Index of the new vertex.
int mesh_add_vertex(BuildMesh& m, const float pos[3], const float normal[3], float u, float v);
void mesh_add_triangle(BuildMesh& m, int a, int b, int c);
// Appends src transformed (normals by the rotation, renormalised); weights are copied.
void mesh_append(BuildMesh& dst, const BuildMesh& src, const BuildXform& x);
// Gives every vertex from first_vertex on the full weight of one bone (bones in all).
void mesh_bind_bone(BuildMesh& m, int first_vertex, int bone, int bones);
// Multiplies every texture coordinate into the rectangle (u0, v0)-(u1, v1) of an atlas.
void mesh_map_uv(BuildMesh& m, int first_vertex, float u0, float v0, float u1, float v1);

// A box of sides sx, sy, sz centred at the origin; each face maps the whole texture.
BuildMesh mesh_box(float sx, float sy, float sz);
// A tube of radius r along y from y = -length/2 to +length/2, u round, v along; caps
// close the ends with discs (u, v mapped from the disc's x, z).
BuildMesh mesh_cylinder(float r, float length, int segments, bool caps);
// A tube between two points; the ends stay open unless caps is set.
BuildMesh mesh_tube_between(const float a[3], const float b[3], float r, int segments, bool caps);
// A torus round the y axis: ring radius R, tube radius r (a tyre: rotate it onto x).
BuildMesh mesh_torus(float R, float r, int ring_segments, int tube_segments);
// A sphere of radius r with slices round y and stacks from pole to pole.
BuildMesh mesh_sphere(float r, int slices, int stacks);

// The .zm text of a model, or "" with *error set when a mesh is inconsistent
// (array sizes, weights without bones, indices out of range).
std::string zm_text(const BuildModel& model, std::string* error);
// The same as archive bytes; empty on error (printed to stderr).
Bytes zm_bytes(const BuildModel& model);

// An RGBA picture (rows top to bottom) as PNG bytes, written through the game's own PNG
// writer into the scratch folder; empty on failure.
Bytes build_png_rgba(const BuildContext& ctx, const std::string& name, const std::vector<uint8_t>& rgba, int w,
                     int h);
