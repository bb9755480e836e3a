// The .zm model cache: reading, levels of detail, tangents, skinning, drawing and the
// ray-tracer export.
#include "core/model.h"
#include <SDL2/SDL_opengl.h>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include "core/scan.h"
#include "core/texture.h"
#include "platform/log.h"
#include "platform/glcaps.h"
#include "core/msglog.h"

// Models are read from text into singly linked meshes, each one heap block, and kept in this list
// until mdl_purge drops them. mdl_get answers from the list or calls mdl_load, which builds the
// meshes through mesh_read; coarser levels are then hung on the first mesh by distance. The draw
// calls pick a level with mdl_choose_lod, set the material, pose skinned meshes in place with
// mesh_skin and pass each mesh to mesh_draw. A Model is simply the first Mesh of its file, so the
// name, cache stamp and level links are read from that record.
DynArray<Model*> g_models;
// mdl_get stamps the models it returns with this number. To drop unused ones, raise it, fetch what
// is still needed, then call mdl_purge; a stamp of 0 exempts a model.
int g_model_generation = 0;
// mesh_draw adds to both totals and never clears them; a vertex shared by several triangles of a
// mesh counts once.
int g_stat_model_vertices = 0;
int g_stat_model_triangles = 0;

// Subtracted from each level's switch distance: a positive bias brings coarser levels in nearer to
// the camera.
float g_lod_bias = 0.0f;
// Multiplies the camera distance before the comparison, so 2 makes a model 10 units away pick the
// level meant for 20.
float g_lod_scale = 1.0f;
int g_no_vertex_arrays = 0;
float g_camera_pos[3] = {0.0f, 0.0f, 0.0f};

// Below this |det| a triangle's texture mapping is degenerate (2^-20).
static constexpr float kTinyDet = 9.5367431e-7f;

// One mesh's header in file order. A file without the ZM mark gives just the two counts, and
// mdl_load supplies the rest.
struct MeshHeader {
    float shininess, alpha, specular[3];
    int vertices, triangles;
};

// ---- Reading ----

static float vec_length(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Scales v to unit length; a zero vector has no direction and stays as it is.
static void vec_normalize(float* v)
{
    float len = vec_length(v);
    if (len > 0.0f) {
        v[0] /= len;
        v[1] /= len;
        v[2] /= len;
    }
}

// Counts a mesh may have: within the bounds and within the largest block; 0 (with a
// warning) otherwise. *size is the block's size.
static int mesh_counts_ok(const char* name, int vertices, int triangles, int bones, uint64_t* size)
{
    // Negative counts have to be refused before the casts below, where -1 would turn into a huge
    // unsigned number.
    if (vertices < 0 || triangles < 0 || vertices > ZM_MAX_COUNT || triangles > ZM_MAX_COUNT || bones < 0 ||
        bones > ZM_MAX_BONES) {
        velk_log("Warning: %.900s: bad mesh counts %d %d\n", name, vertices, triangles);
        return 0;
    }
    // The counts are bounded, so these products stay far inside 64 bits.
    const uint64_t v = static_cast<uint64_t>(vertices);
    // Skinned meshes hold positions, normals and tangents twice: the posed copy first, the rest
    // pose behind it.
    const uint64_t copies = bones ? 2 : 1;
    // For 4 vertices and 2 triangles without bones this is 36 + 8 = 44 floats and 6 ints, 200
    // bytes besides the record and the name; with 2 bones it is 72 + 8 + 8 = 88 floats.
    const uint64_t floats = v * 3 * copies * 3 + v * 2 + v * static_cast<uint64_t>(bones);
    const uint64_t ints = static_cast<uint64_t>(triangles) * 3;
    *size = sizeof(Mesh) + floats * sizeof(float) + ints * sizeof(int) + strlen(name) + 1;
    if (*size > ZM_MAX_MESH_BYTES) {
        velk_log("Warning: %.900s: mesh of %d vertices and %d triangles is too large\n", name, vertices, triangles);
        return 0;
    }
    return 1;
}

// One block for record, arrays and name; NULL when the counts are out of range.
static Mesh* mesh_alloc(const char* name, int vertices, int triangles, int bones)
{
    uint64_t size;
    if (!mesh_counts_ok(name, vertices, triangles, bones, &size)) return nullptr;
    const uint64_t v = static_cast<uint64_t>(vertices);
    const uint64_t copies = bones ? 2 : 1;
    const uint64_t ints = static_cast<uint64_t>(triangles) * 3;
    const uint64_t name_bytes = strlen(name) + 1;
    char* block = static_cast<char*>(xmalloc(static_cast<size_t>(size)));
    Mesh* m = reinterpret_cast<Mesh*>(block);
    // Zeroes the record only, which clears its links, list and stamp; the arrays are undefined
    // until mesh_read and mesh_compute_tangents fill them.
    memset(m, 0, sizeof(Mesh));
    float* f = reinterpret_cast<float*>(block + sizeof(Mesh));
    // Floats in one of the three vector arrays, both copies included: 100 skinned vertices give
    // 600, so the uvs start at float 1800. The layout has to match the size worked out in
    // mesh_counts_ok.
    const size_t row = static_cast<size_t>(v * 3 * copies);
    m->positions = f;
    m->normals = f + row;
    m->tangents = f + 2 * row;
    m->uvs = f + 3 * row;
    m->weights = bones ? m->uvs + 2 * v : nullptr;
    m->triangles = reinterpret_cast<int*>(m->uvs + 2 * v + v * bones);
    char* text = reinterpret_cast<char*>(m->triangles + ints);
    // The name is copied into the block, so the caller may free its own string, as mdl_find_lods
    // does, and one free releases the whole mesh.
    memcpy(text, name, name_bytes);
    m->name = text;
    m->vertex_count = vertices;
    m->triangle_count = triangles;
    m->weights_per_vertex = bones;
    return m;
}

static int shaders_in_use() { return g_gl_has_fragment_shader; }
// The tangent goes to the programs as texture coordinate set 1.
static int tangents_wanted() { return shaders_in_use() && g_texture_units >= 2 && p_glClientActiveTextureARB; }

static void mesh_draw_arrays(const Mesh* m)
{
    const int tangents = tangents_wanted();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, m->positions);
    glNormalPointer(GL_FLOAT, 0, m->normals);
    glTexCoordPointer(2, GL_FLOAT, 0, m->uvs);
    if (tangents) {
        if (p_glActiveTextureARB) p_glActiveTextureARB(GL_TEXTURE1_ARB);
        p_glClientActiveTextureARB(GL_TEXTURE1_ARB);
        glEnableClientState(GL_TEXTURE_COORD_ARRAY);
        glTexCoordPointer(3, GL_FLOAT, 0, m->tangents);
    }
    // While a display list is being compiled, the arrays are read here and their contents go into
    // the list; the client state calls around this are not recorded.
    glDrawElements(GL_TRIANGLES, m->triangle_count * 3, GL_UNSIGNED_INT, m->triangles);
    if (tangents) {
        // Switched off while unit 1 is still the active client unit; after the return to unit 0
        // the same call below acts on that unit's array.
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        p_glClientActiveTextureARB(GL_TEXTURE0_ARB);
        if (p_glActiveTextureARB) p_glActiveTextureARB(GL_TEXTURE0_ARB);
    }
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
}

static void mesh_draw_immediate(const Mesh* m)
{
    const int tangents = tangents_wanted() && p_glMultiTexCoord3fvARB;
    glBegin(GL_TRIANGLES);
    for (int i = 0; i < m->triangle_count * 3; i++) {
        const int v = m->triangles[i];
        glNormal3fv(m->normals + 3 * v);
        glTexCoord2fv(m->uvs + 2 * v);
        if (tangents) p_glMultiTexCoord3fvARB(GL_TEXTURE1_ARB, m->tangents + 3 * v);
        // This call emits the vertex with the current normal and coordinates, so it comes last.
        glVertex3fv(m->positions + 3 * v);
    }
    glEnd();
}

// Reads one mesh after its header; NULL when a number fails to parse or an index is
// out of range. The numbers are read first and the mesh's block made after them, so what
// we hold follows what the file delivers: a header alone (30 bytes asking for a million
// vertices) never takes the block it names.
static Mesh* mesh_read(Stream* s, const char* name, const MeshHeader& h, int bones)
{
    uint64_t size;
    // Checked before reading, so a bad header is refused without parsing its numbers; mesh_alloc
    // repeats the check to get the size.
    if (!mesh_counts_ok(name, h.vertices, h.triangles, bones, &size)) return nullptr;
    // per is the stride of numbers in floats: with 2 bones it is 10, and vertex 3 starts at float
    // 30.
    const int V = h.vertices, T = h.triangles, per = 8 + bones;
    DynArray<float> numbers;  // per vertex: position, normal, u, v, then the weights
    DynArray<int> corners;
    int ok = 1;
    for (int i = 0; i < V && ok; i++) {
        float f[8];
        ok = fs_scanf(s, "%f %f %f %f %f %f %f %f", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7]) == 8;
        for (int k = 0; ok && k < 8; k++) ok = dyn_push(numbers, f[k]);
        for (int k = 0; ok && k < bones; k++) {
            float w;
            ok = fs_scanf(s, "%f", &w) == 1 && dyn_push(numbers, w);
        }
    }
    for (int i = 0; i < T && ok; i++) {
        int tri[3];
        ok = fs_scanf(s, "%d %d %d", &tri[0], &tri[1], &tri[2]) == 3;
        // Every later loop indexes the vertex arrays with these.
        for (int k = 0; ok && k < 3; k++) {
            // With no vertices no index can pass, so such a mesh must have no triangles either.
            if (tri[k] < 0 || tri[k] >= V) {
                velk_log("Warning: %.900s: vertex index %d out of range\n", name, tri[k]);
                ok = 0;
            }
            ok = ok && dyn_push(corners, tri[k]);
        }
    }
    Mesh* m = ok ? mesh_alloc(name, V, T, bones) : nullptr;
    if (!m) {
        dyn_free(numbers);
        dyn_free(corners);
        return nullptr;
    }
    m->shininess = h.shininess;
    // The file's alpha counts only with a negative shininess; other meshes get 1.
    m->alpha = h.shininess < 0.0f ? h.alpha : 1.0f;
    memcpy(m->specular, h.specular, sizeof m->specular);
    for (int i = 0; i < V; i++) {
        const float* f = numbers.items + static_cast<size_t>(per) * i;
        memcpy(m->positions + 3 * i, f, sizeof(float) * 3);
        memcpy(m->normals + 3 * i, f + 3, sizeof(float) * 3);
        m->uvs[2 * i] = f[6];
        // The v axis is turned over: 0.25 in the file is stored as 0.75.
        m->uvs[2 * i + 1] = 1.0f - f[7];
        if (!bones) continue;
        float* w = m->weights + static_cast<size_t>(bones) * i;
        float sum = 0.0f;
        for (int k = 0; k < bones; k++) sum += f[8 + k];
        // Weights are scaled to sum to 1, so 3 and 1 become 0.75 and 0.25; a zero sum shares the
        // vertex equally among the bones.
        for (int k = 0; k < bones; k++) w[k] = sum != 0.0f ? f[8 + k] / sum : 1.0f / bones;
    }
    // Without triangles corners.items is still NULL, which memcpy must not be given.
    if (T) memcpy(m->triangles, corners.items, sizeof(int) * 3 * static_cast<size_t>(T));
    dyn_free(numbers);
    dyn_free(corners);
    if (bones) {
        // mesh_skin overwrites the first copy and starts from this second one each time, so errors
        // do not build up from pose to pose.
        memcpy(m->positions + 3 * V, m->positions, sizeof(float) * 3 * V);
        memcpy(m->normals + 3 * V, m->normals, sizeof(float) * 3 * V);
    }
    // Needs positions, uvs and triangles in place, and must come before the list below, which
    // captures the tangents.
    mesh_compute_tangents(m);

    // A display list needs a context; without one (tools, tests) the arrays are drawn.
    if (!bones && (shaders_in_use() || m->shininess >= 0.0f) && gl_context_current()) {
        // A list freezes the arrays as they are now. Skinned meshes are left out because mesh_skin
        // moves their vertices; without shaders, those of negative shininess also stay on live
        // arrays, where a change to their uvs shows at the next draw.
        m->list = glGenLists(1);
        // A 0 from glGenLists leaves m->list at 0, and mesh_draw then uses the arrays.
        if (m->list) {
            glNewList(m->list, GL_COMPILE);
            mesh_draw_arrays(m);
            glEndList();
        }
    }
    return m;
}

// Leaves the first non-blank character unread, so the fs_scanf that follows still sees it; -1 at
// the end of the file.
static int skip_space_peek(Stream* s)
{
    int c;
    while ((c = fs_peekc(s)) != -1 && isspace(c)) fs_getc(s);
    return c;
}

Model* mdl_load(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return nullptr;
    Model* head = nullptr;
    // A leading Z marks the versioned form; any other file starts straight with the two counts of
    // its single mesh.
    if (skip_space_peek(s) == 'Z') {
        int version = 0, bones = 0;
        if (fs_scanf(s, "ZM%d", &version) != 1 || (version != 1 && version != 2)) {
            fs_close(s);
            return nullptr;
        }
        // Version 2 adds a bone count and one word that is read past; each mesh of the file then
        // carries that many weights per vertex.
        if (version == 2) {
            char unused[1024];
            if (fs_scanf(s, "%d %1023s", &bones, unused) != 2 || bones < 1 || bones > ZM_MAX_BONES) {
                if (bones < 1 || bones > ZM_MAX_BONES) velk_log("Warning: %.900s: bad bone count %d\n", name, bones);
                fs_close(s);
                return nullptr;
            }
        }
        Mesh* last = nullptr;
        MeshHeader h;
        // The end of the file and a malformed header both stop the loop, and the meshes read so
        // far are kept.
        while (fs_scanf(s, "%f %f %f %f %f %d %d", &h.shininess, &h.alpha, &h.specular[0], &h.specular[1],
                        &h.specular[2], &h.vertices, &h.triangles) == 7) {
            Mesh* m = mesh_read(s, name, h, bones);
            if (!m) break;  // a broken mesh ends the file; the meshes before it stay
            if (last) last->next = m;
            else head = m;
            last = m;
        }
    } else {
        MeshHeader h = {32.0f, 1.0f, {1.0f, 1.0f, 1.0f}, 0, 0};
        if (fs_scanf(s, "%d %d", &h.vertices, &h.triangles) == 2) head = mesh_read(s, name, h, 0);
    }
    fs_close(s);
    if (!head) return nullptr;
    // The flag is set on the head only, so mdl_has_env has to be asked about the model, not about
    // a later mesh.
    for (Mesh* m = head; m; m = m->next)
        if (m->shininess == MESH_ENVIRONMENT) head->env = 1;
    return head;
}

// ---- Levels of detail ----

// The x of "_lod" x: a plain decimal number must follow; 0 when none does.
static int lod_exponent(const char* text, double* x)
{
    // strtod alone would also take words such as inf and nan, so a digit, or a point and a digit,
    // is demanded after the sign. In "_lod3.zm" it reads "3." and stops at the z.
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    if (!isdigit(static_cast<unsigned char>(*p)) && !(*p == '.' && isdigit(static_cast<unsigned char>(p[1]))))
        return 0;
    char* end = nullptr;
    *x = strtod(text, &end);
    return end != text && std::isfinite(*x);
}

// Loads the files named like the model plus "_lod" and a number. They go through mdl_load, not
// mdl_get, so they are neither cached by name nor searched for levels of their own; head owns
// them.
static void mdl_find_lods(Model* head, const char* name)
{
    const char* dot = strrchr(name, '.');
    if (name[0] != '@' || !dot) return;
    // For "@car.zm" the stem is "car", 3 characters, since list entries are matched without the @.
    const size_t stem_len = static_cast<size_t>(dot - (name + 1));
    const char* const* list = fs_list();
    for (size_t i = 0; list && list[i]; i++) {
        const char* entry = list[i];
        // Equality over the stem proves the entry is at least that long, so entry + stem_len stays
        // inside the string.
        if (strncmp(entry, name + 1, stem_len) != 0 || strncmp(entry + stem_len, "_lod", 4) != 0) continue;
        double x;
        if (!lod_exponent(entry + stem_len + 4, &x)) continue;
        size_t len = strlen(entry);
        // A packed entry is asked for by its plain name: "car_lod3.zm.gz" is opened as
        // "@car_lod3.zm".
        if (len > 3 && strcmp(entry + len - 3, ".gz") == 0) len -= 3;
        char* level_name = static_cast<char*>(xmalloc(len + 2));
        level_name[0] = '@';
        memcpy(level_name + 1, entry, len);
        level_name[len + 1] = '\0';
        Model* level = mdl_load(level_name);
        free(level_name);
        if (!level) continue;
        // The number is a power of two: "_lod3" switches at 8 units, "_lod2.5" at about 5.66.
        level->lod_distance = static_cast<float>(exp2(x));
        // Keeps the levels in rising distance, which mdl_choose_lod relies on. link points at the
        // pointer to change, so inserting in first place needs no special case.
        Model** link = &head->next_lod;
        while (*link && (*link)->lod_distance < level->lod_distance) link = &(*link)->next_lod;
        level->next_lod = *link;
        *link = level;
    }
}

Model* mdl_choose_lod(Model* model, const float pos[3])
{
    const float dx = pos[0] - g_camera_pos[0], dy = pos[1] - g_camera_pos[1], dz = pos[2] - g_camera_pos[2];
    const float reach = sqrtf(dx * dx + dy * dy + dz * dz) * g_lod_scale;
    Model* chosen = model;
    for (Model* level = model->next_lod; level; level = level->next_lod) {
        const float a = level->lod_distance - g_lod_bias;
        // With levels at 8 and 16, no bias and scale 1, a model 10 away has 64 <= 100 and takes
        // the first; 256 > 100 then ends the search. A distance the bias brings to zero or below
        // is tested apart, since squaring would lose its sign.
        if (!(a <= 0.0f || a * a <= reach * reach)) break;
        chosen = level;
    }
    return chosen;
}

// ---- The cache ----

Model* mdl_get(const char* name)
{
    if (!name) return nullptr;
    // Exact names are tried over the whole list before the case-blind search, so an exact match
    // wins even over a differently cased one cached earlier.
    for (size_t i = 0; i < g_models.count; i++) {
        if (strcmp(g_models.items[i]->name, name) == 0) {
            g_models.items[i]->generation = g_model_generation;
            return g_models.items[i];
        }
    }
    for (size_t i = 0; i < g_models.count; i++) {
        if (strcasecmp(g_models.items[i]->name, name) == 0) {
            msg_printf("Warning: case mismatch on '%.900s'", name);
            g_models.items[i]->generation = g_model_generation;
            return g_models.items[i];
        }
    }
    // A failed load is not remembered, so the next request for the name tries the file again.
    Model* m = mdl_load(name);
    if (!m) return nullptr;
    m->lod_distance = 0.0f;
    m->next_lod = nullptr;
    mdl_find_lods(m, name);
    m->generation = g_model_generation;
    dyn_push(g_models, m);  // a full cache leaves the model uncached
    return m;
}

static void mesh_chain_free(Mesh* m)
{
    while (m) {
        // The link and the list number live in the block being freed, so both are used before
        // free. Meshes with lists have to be freed while their GL context is current.
        Mesh* next = m->next;
        if (m->list) glDeleteLists(m->list, 1);
        free(m);
        m = next;
    }
}

// Does not take the model out of g_models; mdl_purge does that before calling here.
void mdl_free(Model* model)
{
    if (!model) return;
    Model* level = model->next_lod;
    while (level) {
        // The level link sits in the level's first mesh, so it is read before mesh_chain_free
        // releases that record.
        Model* next = level->next_lod;
        mesh_chain_free(level);
        level = next;
    }
    mesh_chain_free(model);
}

void mdl_purge()
{
    // Runs from the end, so closing a gap shifts only entries already looked at.
    for (size_t i = g_models.count; i-- > 0;) {
        Model* m = g_models.items[i];
        // With the generation at 4, a model last fetched under 3 goes, while those stamped 4 or 0
        // stay.
        if (m->generation == 0 || m->generation == g_model_generation) continue;
        if (g_debug) msg_printf("deleting model %.900s", m->name);
        memmove(&g_models.items[i], &g_models.items[i + 1], (g_models.count - i - 1) * sizeof(Model*));
        g_models.count--;
        mdl_free(m);
    }
}

const char* mdl_name(const Model* model) { return model ? model->name : nullptr; }
int mdl_has_env(const Model* model) { return model ? model->env : 0; }

// ---- Tangents and skinning ----

void mesh_compute_tangents(Mesh* m)
{
    // Sums each triangle's tangent at its three corners, then scales the sums to unit length. It
    // reads the posed positions and ends by overwriting the rest tangents, so on a skinned mesh it
    // belongs before the first mesh_skin.
    const int V = m->vertex_count;
    float* acc = m->tangents;
    memset(acc, 0, sizeof(float) * 3 * V);
    for (int i = 0; i < m->triangle_count; i++) {
        const int* tri = m->triangles + 3 * i;
        const float* p0 = m->positions + 3 * tri[0];
        const float* p1 = m->positions + 3 * tri[1];
        const float* p2 = m->positions + 3 * tri[2];
        const float* t0 = m->uvs + 2 * tri[0];
        const float* t1 = m->uvs + 2 * tri[1];
        const float* t2 = m->uvs + 2 * tri[2];
        float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        const float du1 = t1[0] - t0[0], dv1 = t1[1] - t0[1];
        const float du2 = t2[0] - t0[0], dv2 = t2[1] - t0[1];
        // The code solves e1 = du1*t + dv1*b and e2 = du2*t + dv2*b for t and b, the directions in
        // which u and v grow; det is twice the triangle's signed area in the texture.
        const float det = du1 * dv2 - du2 * dv1;
        float t[3];
        if (fabsf(det) < kTinyDet) {
            // No usable mapping: an edge direction, scaled so it counts for almost nothing.
            const float l1 = vec_length(e1), l2 = vec_length(e2);
            // Taking the longer edge makes sure the length divided by is not zero.
            if (l1 > l2) {
                for (int k = 0; k < 3; k++) t[k] = e1[k] / l1 * kTinyDet;
            } else if (l2 > 0.0f) {
                for (int k = 0; k < 3; k++) t[k] = e2[k] / l2 * kTinyDet;
            } else {
                t[0] = kTinyDet, t[1] = 0.0f, t[2] = 0.0f;
            }
        } else {
            float b[3];
            for (int k = 0; k < 3; k++) {
                t[k] = (e1[k] * dv2 - e2[k] * dv1) / det;
                b[k] = (e2[k] * du1 - e1[k] * du2) / det;
            }
            // The side t x b points to tells a mirrored mapping, whose tangent is turned round.
            // Corners (0,0,0), (1,0,0), (0,1,0) with uvs (0,0), (1,0), (0,1) give t = (1,0,0), t x
            // b along +z and f along -z, so t stays. With the second u at -1, t comes out as
            // (-1,0,0), the product is 1, and t is flipped to (1,0,0).
            const float tb[3] = {t[1] * b[2] - t[2] * b[1], t[2] * b[0] - t[0] * b[2], t[0] * b[1] - t[1] * b[0]};
            const float f[3] = {e2[1] * e1[2] - e2[2] * e1[1], e2[2] * e1[0] - e2[0] * e1[2],
                                e2[0] * e1[1] - e2[1] * e1[0]};
            if (tb[0] * f[0] + tb[1] * f[1] + tb[2] * f[2] >= 0.0f)
                for (float& c : t) c = -c;
        }
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 3; k++) acc[3 * tri[c] + k] += t[k];
    }
    for (int i = 0; i < V; i++) {
        float* t = acc + 3 * i;
        // A vertex no triangle uses, or whose tangents cancel, still needs a direction
        // for the normal-mapping programs.
        if (vec_length(t) > 0.0f) vec_normalize(t);
        else t[0] = 1.0f, t[1] = 0.0f, t[2] = 0.0f;
    }
    if (m->weights_per_vertex) memcpy(m->tangents + 3 * V, m->tangents, sizeof(float) * 3 * V);
}

void mesh_skin(Mesh* m, const float* pivots, const float* positions, const float* rotations, int bones)
{
    // A bone count that differs from the mesh's would step through the weights with the wrong
    // stride, so the mesh keeps its present pose instead.
    if (bones != m->weights_per_vertex || bones <= 0 || !pivots || !positions || !rotations) return;
    const int V = m->vertex_count;
    const float* rest_p = m->positions + 3 * V;
    const float* rest_n = m->normals + 3 * V;
    const float* rest_t = m->tangents + 3 * V;
    for (int i = 0; i < V; i++) {
        float* p = m->positions + 3 * i;
        float* n = m->normals + 3 * i;
        float* t = m->tangents + 3 * i;
        p[0] = p[1] = p[2] = n[0] = n[1] = n[2] = t[0] = t[1] = t[2] = 0.0f;
        const float* r = rest_p + 3 * i;
        const float* rn = rest_n + 3 * i;
        const float* rt = rest_t + 3 * i;
        const float* w = m->weights + static_cast<size_t>(bones) * i;
        for (int k = 0; k < bones; k++) {
            // Written this way round, the test skips NaN weights as well as zero and negative
            // ones.
            if (!(w[k] > 0.0f)) continue;
            const float* c = pivots + 3 * k;
            const float* q = positions + 3 * k;
            const float* mm = rotations + 9 * k;
            const float d[3] = {r[0] - c[0], r[1] - c[1], r[2] - c[2]};
            for (int a = 0; a < 3; a++) {
                // Turns the vertex about the bone's pivot and moves it to the bone's position; the
                // matrix rows are the images of the rest axes. A vertex at (2,0,0) with pivot
                // (1,0,0), no rotation and position (5,0,0) lands at (6,0,0) for weight 1.
                p[a] += w[k] * (d[0] * mm[a] + d[1] * mm[3 + a] + d[2] * mm[6 + a] + q[a]);
                // Normals and tangents are directions, so they are turned but not shifted.
                n[a] += w[k] * (rn[0] * mm[a] + rn[1] * mm[3 + a] + rn[2] * mm[6 + a]);
                t[a] += w[k] * (rt[0] * mm[a] + rt[1] * mm[3 + a] + rt[2] * mm[6 + a]);
            }
        }
        // A blend of unit vectors turned different ways comes out shorter than 1.
        vec_normalize(n);
        vec_normalize(t);
    }
}

// ---- Drawing ----

static void mesh_draw(Mesh* m)
{
    g_stat_model_vertices += m->vertex_count;
    g_stat_model_triangles += m->triangle_count;
    // A list holds the data it was compiled with, so g_no_vertex_arrays has no effect on a mesh
    // that has one.
    if (m->list) glCallList(m->list);
    else if (g_no_vertex_arrays) mesh_draw_immediate(m);
    else mesh_draw_arrays(m);
}

void mdl_draw_skinned(Model* model, const float*, const float pos[3], const float*, const float* pivots,
                      const float* positions, const float* rotations, int bones)
{
    if (!model) return;
    for (Mesh* m = mdl_choose_lod(model, pos); m; m = m->next) {
        if (m->shininess == MESH_ENVIRONMENT) break;  // environment meshes come last in a file
        if (m->shininess == MESH_SELF_LIT) {
            GLfloat light_ambient[4], model_ambient[4];
            // Read back first, because the mesh's own colour replaces the scene's ambient light
            // for this one draw.
            glGetLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
            glGetFloatv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
            const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            const GLfloat own[4] = {m->specular[0], m->specular[1], m->specular[2], m->alpha};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, black);
            glLightfv(GL_LIGHT0, GL_AMBIENT, own);
            glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, black);
            glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, 1.0f);
            if (bones) mesh_skin(m, pivots, positions, rotations, bones);
            mesh_draw(m);
            // The scene's ambient values, as it set them, with alpha 1.
            light_ambient[3] = model_ambient[3] = 1.0f;
            glLightfv(GL_LIGHT0, GL_AMBIENT, light_ambient);
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, model_ambient);
            continue;
        }
        const GLfloat specular[4] = {m->specular[0], m->specular[1], m->specular[2], m->alpha};
        glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, specular);
        // OpenGL refuses exponents above 128 and leaves the last one in place.
        glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, fminf(fmaxf(m->shininess, 0.125f), 128.0f));
        if (bones) mesh_skin(m, pivots, positions, rotations, bones);
        mesh_draw(m);
    }
}

void mdl_draw(Model* model, const float eye[3], const float pos[3], const float rot[9])
{
    mdl_draw_skinned(model, eye, pos, rot, nullptr, nullptr, nullptr, 0);
}

// Sphere-map texture coordinates for the fixed-function pipeline.
static void mesh_sphere_map(Mesh* m, const float eye[3], const float pos[3], const float rot[9])
{
    const float d[3] = {pos[0] - eye[0], pos[1] - eye[1], pos[2] - eye[2]};
    float a[3];
    // Multiplying by the transpose, which is the inverse of a pure rotation, brings the
    // eye-to-model offset into the mesh's axes, so the vertices need no turning.
    for (int k = 0; k < 3; k++) a[k] = d[0] * rot[k] + d[1] * rot[3 + k] + d[2] * rot[6 + k];
    for (int i = 0; i < m->vertex_count; i++) {
        const float* p = m->positions + 3 * i;
        const float* n = m->normals + 3 * i;
        const float v[3] = {a[0] + p[0], a[1] + p[1], a[2] + p[2]};
        // Mirrors the view ray about the normal, v - 2(v.n)n, which holds only for normals of unit
        // length.
        const float vn = 2.0f * (v[0] * n[0] + v[1] * n[1] + v[2] * n[2]);
        const float r[3] = {v[0] - vn * n[0], v[1] - vn * n[1], v[2] - vn * n[2]};
        float s[3];
        // Turned back into world axes, so the reflection stays fixed to the scene while the model
        // rotates.
        for (int k = 0; k < 3; k++) s[k] = r[0] * rot[3 * k] + r[1] * rot[3 * k + 1] + r[2] * rot[3 * k + 2];
        vec_normalize(s);
        // The angle from the y axis sets the distance from the map's centre. A reflection along
        // (1,0,0) has the angle pi/2, so rho is 0.25 and the uv (0.75, 0.5). The clamp keeps
        // rounding from pushing acosf out of its domain.
        const float rho = acosf(fminf(fmaxf(s[1], -1.0f), 1.0f)) / (2.0f * static_cast<float>(M_PI));
        const float across = sqrtf(s[0] * s[0] + s[2] * s[2]);
        // Straight up or down the direction round the axis is unset: the centre or any rim point.
        const float k = across > 0.0f ? rho / across : 0.0f;
        m->uvs[2 * i] = 0.5f + k * s[0];
        m->uvs[2 * i + 1] = 0.5f + k * s[2];
    }
}

void mdl_draw_env_skinned(Model* model, const float eye[3], const float pos[3], const float rot[9],
                          const float* pivots, const float* positions, const float* rotations, int bones)
{
    if (!model) return;
    for (Mesh* m = mdl_choose_lod(model, pos); m; m = m->next) {
        if (m->shininess != MESH_ENVIRONMENT) continue;
        if (!shaders_in_use() && eye && rot) mesh_sphere_map(m, eye, pos, rot);
        // The strength is multiplied into the colour and alpha goes out as 1: alpha 0.5 with
        // specular 0.8 gives 0.4.
        glColor4f(m->alpha * m->specular[0], m->alpha * m->specular[1], m->alpha * m->specular[2], 1.0f);
        if (bones) mesh_skin(m, pivots, positions, rotations, bones);
        mesh_draw(m);
    }
}

void mdl_draw_env(Model* model, const float eye[3], const float pos[3], const float rot[9])
{
    mdl_draw_env_skinned(model, eye, pos, rot, nullptr, nullptr, nullptr, 0);
}

// Outlines just the first mesh of the base level, without choosing a level by distance; a skinned
// mesh shows its latest pose.
void mdl_draw_wire(const Model* model)
{
    if (!model) return;
    for (int i = 0; i < model->triangle_count; i++) {
        glBegin(GL_LINE_LOOP);
        for (int k = 0; k < 3; k++) glVertex3fv(model->positions + 3 * model->triangles[3 * i + k]);
        glEnd();
    }
}

// ---- Ray-tracer export ----

static void pov_vectors(Stream* s, const char* title, const float* v, int count)
{
    // The count comes first and commas stand between entries, with none after the last.
    fs_printf(s, "\t%s {\n", title);
    fs_printf(s, "\t\t%d\n", count);
    for (int i = 0; i < count; i++)
        fs_printf(s, "\t\t<%f,%f,%f>%s\n", v[3 * i], v[3 * i + 1], v[3 * i + 2], i + 1 < count ? "," : "");
    fs_printf(s, "\t}\n");
}

// Exports the first mesh only, with its arrays as they stand: the latest pose if it was skinned,
// and v as mesh_read turned it over.
void mdl_write_pov(const Model* model, Stream* s)
{
    if (!model || !s) return;
    const int V = model->vertex_count, T = model->triangle_count;
    fs_printf(s, "mesh2 {\n");
    pov_vectors(s, "vertex_vectors", model->positions, V);
    pov_vectors(s, "normal_vectors", model->normals, V);
    fs_printf(s, "\tuv_vectors {\n");
    fs_printf(s, "\t\t%d\n", V);
    for (int i = 0; i < V; i++)
        fs_printf(s, "\t\t<%f,%f>%s\n", model->uvs[2 * i], model->uvs[2 * i + 1], i + 1 < V ? "," : "");
    fs_printf(s, "\t}\n");
    fs_printf(s, "\tface_indices {\n");
    fs_printf(s, "\t\t%d\n", T);
    for (int i = 0; i < T; i++) {
        const int* t = model->triangles + 3 * i;
        fs_printf(s, "\t\t<%d,%d,%d>%s\n", t[0], t[1], t[2], i + 1 < T ? "," : "");
    }
    fs_printf(s, "\t}\n");
    fs_printf(s, "}\n");
}
