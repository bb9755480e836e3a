// Mesh generators and the .zm writer of the data builder.
#include "tools/dvbuild/mesh.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/image.h"
#include "core/model.h"

namespace {

// Builds triangle meshes in memory and turns finished ones into .zm text. Each generator returns a
// mesh built round the origin; mesh_append moves it through a transform into a larger mesh and
// shifts its indices past the vertices already there. mesh_bind_bone and mesh_map_uv then rework
// the vertices from a given index on, so a caller notes the vertex count before appending a part.
// zm_text checks the assembled arrays against each other before writing them, and an empty string
// is its sign of failure, which zm_bytes passes on as empty bytes.
constexpr float kPi = 3.14159265358979323846f;

// A vector of length zero stays zero instead of becoming NaN.
void normalize3(float* v)
{
    float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len > 0.0f)
        for (int k = 0; k < 3; k++) v[k] /= len;
}

// out must not be the same array as a or b, since its components are written while the inputs are
// still being read.
void cross3(const float* a, const float* b, float* out)
{
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

// Short, exact-enough decimal text; the same bytes on every machine ("-0" becomes "0").
void put_number(std::string& out, float value)
{
    // Even the largest float needs only 39 digits before the point, so with sign and decimals the
    // text fits in 64 characters.
    char text[64];
    snprintf(text, sizeof text, "%.5f", static_cast<double>(value));
    // Zeros are cut from the end and the loop stops at the point, so "0.50000" gives "0.5" and
    // "100.00000" gives "100." and then "100", keeping the zeros of the whole part.
    char* end = text + strlen(text);
    while (end > text && end[-1] == '0') *--end = '\0';
    if (end > text && end[-1] == '.') *--end = '\0';
    // A tiny negative such as -0.000001 rounds to "-0.00000" and has been cut to "-0" by now.
    if (!strcmp(text, "-0") || !text[0]) strcpy(text, "0");
    out += text;
}

}  // namespace

BuildXform xform_translate(float x, float y, float z)
{
    BuildXform r;
    r.t[0] = x, r.t[1] = y, r.t[2] = z;
    return r;
}

// m must hold nine floats in row-major order; the translation stays zero from the record's
// defaults.
static BuildXform xform_axes(const float* m)
{
    BuildXform r;
    memcpy(r.m, m, sizeof r.m);
    return r;
}

// A positive angle turns y towards z.
BuildXform xform_rotate_x(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const float m[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    return xform_axes(m);
}

// A positive angle turns z towards x, which is why the minus sign sits in the bottom row here.
BuildXform xform_rotate_y(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const float m[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    return xform_axes(m);
}

// A positive angle turns x towards y.
BuildXform xform_rotate_z(float a)
{
    const float c = std::cos(a), s = std::sin(a);
    const float m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    return xform_axes(m);
}

// A negative factor mirrors; mesh_append sees that in the determinant and keeps the surface facing
// outwards.
BuildXform xform_scale(float sx, float sy, float sz)
{
    const float m[9] = {sx, 0, 0, 0, sy, 0, 0, 0, sz};
    return xform_axes(m);
}

// Order matters: with a scaling by 2 and b moving x by 1, x becomes 2(x + 1) = 2x + 2, while the
// swapped call gives 2x + 1.
BuildXform xform_mul(const BuildXform& a, const BuildXform& b)
{
    BuildXform r;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            float sum = 0.0f;
            for (int k = 0; k < 3; k++) sum += a.m[3 * i + k] * b.m[3 * k + j];
            r.m[3 * i + j] = sum;
        }
        // b's translation is itself turned and scaled by a before a's own is added.
        r.t[i] = a.t[i];
        for (int k = 0; k < 3; k++) r.t[i] += a.m[3 * i + k] * b.t[k];
    }
    return r;
}

// Grows positions, normals and uvs together but leaves weights alone, so a skinned mesh needs
// mesh_append or mesh_bind_bone to bring its rows level again. pos must not point into m's own
// positions, because the insertion can move that storage.
int mesh_add_vertex(BuildMesh& m, const float pos[3], const float normal[3], float u, float v)
{
    const int index = m.vertex_count();
    m.positions.insert(m.positions.end(), pos, pos + 3);
    float n[3] = {normal[0], normal[1], normal[2]};
    normalize3(n);
    m.normals.insert(m.normals.end(), n, n + 3);
    m.uvs.push_back(u);
    m.uvs.push_back(v);
    return index;
}

// Indices are stored unchecked; zm_text refuses those outside the mesh.
void mesh_add_triangle(BuildMesh& m, int a, int b, int c)
{
    m.triangles.push_back(a);
    m.triangles.push_back(b);
    m.triangles.push_back(c);
}

// dst and src must be different meshes: the vertex loop re-reads src's count while dst grows. If
// both carry weights, they must use the same number of bones, as existing rows are not laid out
// afresh.
void mesh_append(BuildMesh& dst, const BuildMesh& src, const BuildXform& x)
{
    const float* m = x.m;
    // Normals go through the cofactor matrix (the inverse transpose up to scale), so
    // scaled parts keep them perpendicular; a mirroring transform also flips the winding.
    const float cof[9] = {m[4] * m[8] - m[5] * m[7], m[5] * m[6] - m[3] * m[8], m[3] * m[7] - m[4] * m[6],
                          m[2] * m[7] - m[1] * m[8], m[0] * m[8] - m[2] * m[6], m[1] * m[6] - m[0] * m[7],
                          m[1] * m[5] - m[2] * m[4], m[2] * m[3] - m[0] * m[5], m[0] * m[4] - m[1] * m[3]};
    // The cofactor matrix equals the determinant times the inverse transpose, so a negative
    // determinant would turn normals inwards. For a scaling of (-1, 1, 1) the cofactors are (1,
    // -1, -1) on the diagonal, and the sign makes them (-1, 1, 1), as a mirrored normal needs.
    const float det = m[0] * cof[0] + m[1] * cof[1] + m[2] * cof[2];
    const float sign = det < 0.0f ? -1.0f : 1.0f;
    // Taken before any vertex is added, as it offsets the new triangles and counts the old weight
    // rows.
    const int base = dst.vertex_count();
    for (int i = 0; i < src.vertex_count(); i++) {
        const float* p = &src.positions[3 * i];
        const float* n = &src.normals[3 * i];
        float q[3], nn[3];
        for (int r = 0; r < 3; r++) {
            q[r] = m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2] + x.t[r];
            nn[r] = sign * (cof[3 * r] * n[0] + cof[3 * r + 1] * n[1] + cof[3 * r + 2] * n[2]);
        }
        mesh_add_vertex(dst, q, nn, src.uvs[2 * i], src.uvs[2 * i + 1]);
    }
    // Weights stay one row a vertex: a part without them gets rows of zeros (the game
    // then shares such a vertex among all bones).
    size_t bones = 0;
    if (!src.weights.empty() && src.vertex_count() > 0) bones = src.weights.size() / src.vertex_count();
    else if (!dst.weights.empty() && base > 0) bones = dst.weights.size() / base;
    if (bones) {
        // Older vertices without weights get their zero rows first. With 8 of them and a part of 4
        // vertices on 3 bones, weights grows to 24 zeros and then to 36 values.
        dst.weights.resize(static_cast<size_t>(base) * bones, 0.0f);
        if (src.weights.size() == bones * src.vertex_count())
            dst.weights.insert(dst.weights.end(), src.weights.begin(), src.weights.end());
        else
            dst.weights.resize(dst.weights.size() + bones * src.vertex_count(), 0.0f);
    }
    for (int i = 0; i < src.triangle_count(); i++) {
        const int* t = &src.triangles[3 * i];
        // Swapping the last two corners restores the counter-clockwise order: with base 24, the
        // triangle 0 1 2 becomes 24 26 25.
        if (det < 0.0f) mesh_add_triangle(dst, base + t[0], base + t[2], base + t[1]);
        else mesh_add_triangle(dst, base + t[0], base + t[1], base + t[2]);
    }
}

// Bind each part right after appending it: mesh_append adds the new part's zero rows, so the size
// matches and earlier bindings survive.
void mesh_bind_bone(BuildMesh& m, int first_vertex, int bone, int bones)
{
    const size_t n = static_cast<size_t>(m.vertex_count()) * bones;
    // A size that does not match clears every row, including those of vertices before
    // first_vertex.
    if (m.weights.size() != n) m.weights.assign(n, 0.0f);
    for (int i = first_vertex; i < m.vertex_count(); i++) {
        for (int k = 0; k < bones; k++) m.weights[static_cast<size_t>(i) * bones + k] = k == bone ? 1.0f : 0.0f;
    }
}

// Scales the coordinates as they stand, so a second call on the same vertices maps inside the
// first rectangle. With u0 = 0.5 and u1 = 1, a u of 0.5 becomes 0.75.
void mesh_map_uv(BuildMesh& m, int first_vertex, float u0, float v0, float u1, float v1)
{
    for (int i = first_vertex; i < m.vertex_count(); i++) {
        m.uvs[2 * i] = u0 + (u1 - u0) * m.uvs[2 * i];
        m.uvs[2 * i + 1] = v0 + (v1 - v0) * m.uvs[2 * i + 1];
    }
}

// Each face has four vertices of its own, 24 in all, because corners shared between faces could
// not hold a separate flat normal and texture corner for each.
BuildMesh mesh_box(float sx, float sy, float sz)
{
    // Per face: normal, u axis, v axis with u x v = normal.
    static const float faces[6][3][3] = {
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},  {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}},
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}},
    };
    const float half[3] = {sx * 0.5f, sy * 0.5f, sz * 0.5f};
    BuildMesh m;
    for (const auto& f : faces) {
        static const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        int first = m.vertex_count();
        for (const auto& c : corners) {
            float p[3];
            // For each axis exactly one of the three face vectors is non-zero, so the sum is -1 or
            // 1 and the point lands on a corner of the box.
            for (int k = 0; k < 3; k++) p[k] = (f[0][k] + c[0] * f[1][k] + c[1] * f[2][k]) * half[k];
            mesh_add_vertex(m, p, f[0], (c[0] + 1) * 0.5f, (c[1] + 1) * 0.5f);
        }
        // Going from corner to corner along u and then v is counter-clockwise from outside because
        // u x v is the normal.
        mesh_add_triangle(m, first, first + 1, first + 2);
        mesh_add_triangle(m, first, first + 2, first + 3);
    }
    return m;
}

BuildMesh mesh_cylinder(float r, float length, int segments, bool caps)
{
    if (segments < 3) segments = 3;
    const float h = length * 0.5f;
    BuildMesh m;
    // One extra column closes the wall: it repeats the first position with u = 1, so the last quad
    // does not run its texture backwards to u = 0. The remainder in the angle makes both columns
    // match exactly.
    for (int i = 0; i <= segments; i++) {
        const float a = 2.0f * kPi * static_cast<float>(i % segments) / segments;
        const float n[3] = {std::cos(a), 0.0f, std::sin(a)};
        const float bottom[3] = {r * n[0], -h, r * n[2]};
        const float top[3] = {r * n[0], h, r * n[2]};
        const float u = static_cast<float>(i) / segments;
        mesh_add_vertex(m, bottom, n, u, 0.0f);
        mesh_add_vertex(m, top, n, u, 1.0f);
    }
    for (int i = 0; i < segments; i++) {
        // Vertices alternate bottom and top, so column i starts at 2i.
        const int b0 = 2 * i, t0 = b0 + 1, b1 = b0 + 2, t1 = b0 + 3;
        mesh_add_triangle(m, b0, t0, b1);
        mesh_add_triangle(m, b1, t0, t1);
    }
    if (caps) {
        for (int end = 0; end < 2; end++) {
            const float y = end ? h : -h;
            const float n[3] = {0.0f, end ? 1.0f : -1.0f, 0.0f};
            const float centre[3] = {0.0f, y, 0.0f};
            // The caps do not reuse the wall's vertices, whose normals point sideways. Their rims
            // need no seam column, since the texture is laid flat across the disc.
            const int c = mesh_add_vertex(m, centre, n, 0.5f, 0.5f);
            for (int i = 0; i < segments; i++) {
                const float a = 2.0f * kPi * static_cast<float>(i) / segments;
                const float p[3] = {r * std::cos(a), y, r * std::sin(a)};
                mesh_add_vertex(m, p, n, 0.5f + 0.5f * std::cos(a), 0.5f + 0.5f * std::sin(a));
            }
            for (int i = 0; i < segments; i++) {
                // The rim wraps by remainder: with 8 segments, the last triangle joins rim points
                // 7 and 0.
                const int p0 = c + 1 + i, p1 = c + 1 + (i + 1) % segments;
                // The angle runs from x towards z, which is clockwise seen from above, so the top
                // cap needs the reverse order to face up.
                if (end) mesh_add_triangle(m, c, p1, p0);
                else mesh_add_triangle(m, c, p0, p1);
            }
        }
    }
    return m;
}

BuildMesh mesh_tube_between(const float a[3], const float b[3], float r, int segments, bool caps)
{
    float d[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    BuildMesh out;
    // Two equal points give no direction to build along, so the result is an empty mesh, which can
    // still be appended.
    if (length <= 0.0f) return out;
    normalize3(d);
    // Columns: where local x, y (the tube's axis) and z go.
    const float helper[3] = {std::fabs(d[1]) < 0.9f ? 0.0f : 1.0f, std::fabs(d[1]) < 0.9f ? 1.0f : 0.0f, 0.0f};
    float x[3], z[3];
    cross3(d, helper, x);
    normalize3(x);
    // Both vectors are perpendicular units, so z needs no normalising, and this order gives a
    // determinant of 1, a pure rotation that keeps the winding.
    cross3(x, d, z);
    BuildXform xf;
    for (int row = 0; row < 3; row++) {
        xf.m[3 * row] = x[row];
        xf.m[3 * row + 1] = d[row];
        xf.m[3 * row + 2] = z[row];
        // The cylinder is centred on its origin, so it goes to the midpoint; its lower end, where
        // v = 0, lands on a.
        xf.t[row] = 0.5f * (a[row] + b[row]);
    }
    mesh_append(out, mesh_cylinder(r, length, segments, caps), xf);
    return out;
}

BuildMesh mesh_torus(float R, float r, int ring_segments, int tube_segments)
{
    if (ring_segments < 3) ring_segments = 3;
    if (tube_segments < 3) tube_segments = 3;
    BuildMesh m;
    // Both directions repeat their first row or column at the end, so u and v reach 1 at the
    // seams.
    for (int i = 0; i <= ring_segments; i++) {
        const float a = 2.0f * kPi * static_cast<float>(i % ring_segments) / ring_segments;
        const float radial[3] = {std::cos(a), 0.0f, std::sin(a)};
        for (int j = 0; j <= tube_segments; j++) {
            const float b = 2.0f * kPi * static_cast<float>(j % tube_segments) / tube_segments;
            const float n[3] = {std::cos(b) * radial[0], std::sin(b), std::cos(b) * radial[2]};
            const float p[3] = {R * radial[0] + r * n[0], r * n[1], R * radial[2] + r * n[2]};
            mesh_add_vertex(m, p, n, static_cast<float>(i) / ring_segments, static_cast<float>(j) / tube_segments);
        }
    }
    const int row = tube_segments + 1;
    for (int i = 0; i < ring_segments; i++) {
        for (int j = 0; j < tube_segments; j++) {
            // The first digit steps round the ring and the second round the tube; one ring step
            // skips a whole row of tube_segments + 1 vertices.
            const int p00 = i * row + j, p01 = p00 + 1, p10 = p00 + row, p11 = p10 + 1;
            mesh_add_triangle(m, p00, p01, p10);
            mesh_add_triangle(m, p10, p01, p11);
        }
    }
    return m;
}

BuildMesh mesh_sphere(float r, int slices, int stacks)
{
    if (slices < 3) slices = 3;
    // With a single stack both triangle tests below would fail and the sphere would have no faces.
    if (stacks < 2) stacks = 2;
    BuildMesh m;
    // Stack 0 is the top pole, hence v falling from 1 to 0. Pole rows still hold slices + 1
    // vertices, each with its own u.
    for (int j = 0; j <= stacks; j++) {
        const float phi = kPi * static_cast<float>(j) / stacks;
        for (int i = 0; i <= slices; i++) {
            const float a = 2.0f * kPi * static_cast<float>(i % slices) / slices;
            const float n[3] = {std::sin(phi) * std::cos(a), std::cos(phi), std::sin(phi) * std::sin(a)};
            const float p[3] = {r * n[0], r * n[1], r * n[2]};
            mesh_add_vertex(m, p, n, static_cast<float>(i) / slices, 1.0f - static_cast<float>(j) / stacks);
        }
    }
    const int row = slices + 1;
    // The first and last stacks give one triangle a slice and the others two, so 8 slices and 4
    // stacks make 48.
    for (int j = 0; j < stacks; j++) {
        for (int i = 0; i < slices; i++) {
            const int top0 = j * row + i, top1 = top0 + 1, bottom0 = top0 + row, bottom1 = bottom0 + 1;
            // The pole rows are single points: skip the triangles that would be lines.
            if (j != stacks - 1) mesh_add_triangle(m, bottom0, top0, bottom1);
            if (j != 0) mesh_add_triangle(m, bottom1, top0, top1);
        }
    }
    return m;
}

// Text built before a failed check is dropped, so a caller never gets part of a model. error may
// be null and is left untouched on success.
std::string zm_text(const BuildModel& model, std::string* error)
{
    auto fail = [&](const std::string& why) {
        if (error) *error = why;
        return std::string();
    };
    if (model.bones < 0 || model.bones > ZM_MAX_BONES) return fail("bone count out of range");
    if (model.meshes.empty()) return fail("no meshes");
    if (model.bones && (model.name.empty() || model.name.find_first_of(" \t\r\n") != std::string::npos))
        return fail("the ZM2 name must be one word");
    std::string out = model.bones ? "ZM2\n" + std::to_string(model.bones) + " " + model.name + "\n" : "ZM1\n";
    bool env_seen = false;
    for (const BuildMesh& m : model.meshes) {
        // Counts are rounded down from the array sizes, so leftover values show up in the
        // comparison below: 10 position floats give V = 3, and 10 is not 9.
        const int V = m.vertex_count(), T = m.triangle_count();
        if (m.positions.size() != 3 * size_t(V) || m.normals.size() != m.positions.size() ||
            m.uvs.size() != 2 * size_t(V) || m.triangles.size() != 3 * size_t(T))
            return fail("array sizes disagree");
        if (V > ZM_MAX_COUNT || T > ZM_MAX_COUNT) return fail("mesh too large");
        // With no bones this demands an empty weights array.
        if (m.weights.size() != size_t(V) * model.bones) return fail("weights do not match the bone count");
        for (int t : m.triangles)
            if (t < 0 || t >= V) return fail("triangle index out of range");
        if (m.shininess == MESH_ENVIRONMENT) env_seen = true;
        else if (env_seen) return fail("an opaque mesh after an environment mesh would never be drawn");
        const float header[5] = {m.shininess, m.alpha, m.specular[0], m.specular[1], m.specular[2]};
        for (float h : header) {
            put_number(out, h);
            out += ' ';
        }
        // An unskinned mesh_box with default material gives the line "32 1 0.2 0.2 0.2 24 12".
        out += std::to_string(V) + " " + std::to_string(T) + "\n";
        for (int i = 0; i < V; i++) {
            const float values[8] = {m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2],
                                     m.normals[3 * i],   m.normals[3 * i + 1],   m.normals[3 * i + 2],
                                     m.uvs[2 * i],       m.uvs[2 * i + 1]};
            for (int k = 0; k < 8; k++) {
                if (k) out += ' ';
                put_number(out, values[k]);
            }
            // Weights continue the vertex's own line, making 8 + bones numbers.
            for (int k = 0; k < model.bones; k++) {
                out += ' ';
                put_number(out, m.weights[size_t(i) * model.bones + k]);
            }
            out += '\n';
        }
        // Indices count from 0 within their own mesh, not across the model.
        for (int i = 0; i < T; i++) {
            out += std::to_string(m.triangles[3 * i]) + " " + std::to_string(m.triangles[3 * i + 1]) + " " +
                   std::to_string(m.triangles[3 * i + 2]) + "\n";
        }
    }
    return out;
}

Bytes zm_bytes(const BuildModel& model)
{
    std::string error;
    std::string text = zm_text(model, &error);
    // Even the shortest success holds a header, so empty text can only mean failure.
    if (text.empty()) {
        fprintf(stderr, "dvbuild: bad model %s: %s\n", model.name.c_str(), error.c_str());
        return Bytes();
    }
    return Bytes(text.begin(), text.end());
}

Bytes build_png_rgba(const BuildContext& ctx, const std::string& name, const std::vector<uint8_t>& rgba, int w,
                     int h)
{
    // The sides are widened before multiplying so that a large picture cannot overflow int; a
    // mismatch returns without a message.
    if (w < 1 || h < 1 || rgba.size() != size_t(w) * size_t(h) * 4) return Bytes();
    // Slashes become underscores so the file needs no subfolder. "a/b" and "a_b" thus share one
    // path, which works as long as each picture is read back before the next is written.
    std::string flat = name;
    for (char& c : flat)
        if (c == '/') c = '_';
    // The scratch path is joined as it stands, so it must already end in a separator.
    const std::string path = ctx.scratch + "png-" + flat;
    if (!img_write_png_rgba(path.c_str(), rgba.data(), w, h)) {
        fprintf(stderr, "dvbuild: can't write %s\n", path.c_str());
        return Bytes();
    }
    return build_read_file(path);
}
