// ".zm" models, all three kinds (the legacy form, ZM1 and the skinned ZM2), with their
// levels of detail: "m.zm" of the multi-file input and any "m_lod<x>.zm" beside it,
// loaded through the model cache, skinned, and written as a ray-tracer mesh.
#include <cmath>
#include <vector>
#include "core/file.h"
#include "core/model.h"
#include "fuzz/support/fuzz_support.h"

static void check_mesh(Mesh* m)
{
    FUZZ_CHECK(m->vertex_count >= 0 && m->triangle_count >= 0, "counts %d %d", m->vertex_count, m->triangle_count);
    const size_t v = static_cast<size_t>(m->vertex_count), copies = m->weights_per_vertex ? 2 : 1;
    fuzz_touch(m->positions, v * 3 * copies * sizeof(float));
    fuzz_touch(m->normals, v * 3 * copies * sizeof(float));
    fuzz_touch(m->tangents, v * 3 * copies * sizeof(float));
    fuzz_touch(m->uvs, v * 2 * sizeof(float));
    if (m->weights) fuzz_touch(m->weights, v * static_cast<size_t>(m->weights_per_vertex) * sizeof(float));
    for (int i = 0; i < m->triangle_count * 3; i++)
        FUZZ_CHECK(m->triangles[i] >= 0 && m->triangles[i] < m->vertex_count, "vertex index %d of %d", m->triangles[i],
                   m->vertex_count);
    if (int bones = m->weights_per_vertex) {
        // Every bone at rest: identity rotations about the origin.
        std::vector<float> pivots(3 * bones, 0.0f), positions(3 * bones, 0.0f), rotations(9 * bones, 0.0f);
        for (int b = 0; b < bones; b++) rotations[9 * b] = rotations[9 * b + 4] = rotations[9 * b + 8] = 1.0f;
        mesh_skin(m, pivots.data(), positions.data(), rotations.data(), bones);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz_begin(fuzz_split(data, size));
    if (Model* model = mdl_get("@m.zm")) {
        float last = 0.0f;
        for (Model* level = model; level; level = level->next_lod) {
            FUZZ_CHECK(level == model || level->lod_distance >= last, "levels out of order: %g after %g",
                       level->lod_distance, last);
            last = level->lod_distance;
            for (Mesh* m = level; m; m = m->next) check_mesh(m);
        }
        const float near_pos[3] = {1, 2, 3}, far_pos[3] = {1e6f, 0, 0};
        mdl_choose_lod(model, near_pos);
        mdl_choose_lod(model, far_pos);
        if (Stream* s = fs_open("@scene.pov", "wb")) {
            mdl_write_pov(model, s);
            fs_close(s);
        }
    }
    fuzz_end();
    return 0;
}
