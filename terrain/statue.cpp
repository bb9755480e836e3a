// Statues, the statues file and the statue grid.
#include "terrain/statue.h"
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/shape.h"
#include "core/file.h"
#include "core/model.h"
#include "core/scan.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Keeps the placed statues in one list, loads and saves them as text lines, and sorts those with a
// collision shape into a coarse grid. Reading passes each accepted line to statue_add, which looks
// up the model, textures and shape, seats the statue on the ground and appends it. Seating samples
// the ground height, so the terrain has to be in place first. The grid stores indexes into the
// list and statue_add does not fill it; statue_grid_add or statue_grid_rebuild must follow, and a
// rebuild is needed when statues move or indexes shift.
DynArray<Statue> g_statues;
// Statues below this index are left out when the file is written; a negative value counts as 0.
int g_statues_first_saved = 0;
// A statue's index appears in every cell its radius reaches, so one statue can be in several
// cells.
DynArray<int> g_statue_grid[STATUE_GRID_CELLS];

static const float kTwoPi = 6.283185307179586f;

// Swaps the end of a texture name and looks the result up: "rock.png" with ".png" and "_norm.png"
// asks for "rock_norm.png". Returns 0 when the name does not end that way or the result would not
// fit a path buffer.
unsigned tex_get_with_suffix(const char* name, const char* ending, const char* replacement)
{
    if (!name || !ending || !replacement) return 0;
    size_t n = std::strlen(name), e = std::strlen(ending), r = std::strlen(replacement);
    if (e > n || std::strcmp(name + n - e, ending) != 0) return 0;
    if (n - e + r >= FS_PATH_MAX) return 0;
    char buf[FS_PATH_MAX];
    std::memcpy(buf, name, n - e);
    // Copies r + 1 bytes to bring the terminator along; the length check above leaves room for it.
    std::memcpy(buf + n - e, replacement, r + 1);
    return tex_get(buf);
}

static int ends_with(const char* s, const char* end)
{
    size_t n = std::strlen(s), e = std::strlen(end);
    return n >= e && std::strcmp(s + n - e, end) == 0;
}

// Tries the three replacements of the part of name from its last `mark` on.
static unsigned companion_try(const char* name, char mark, const char* const replacements[3])
{
    // The tail found here is the ending to be replaced, so the suffix test in tex_get_with_suffix
    // matches. A name without the mark has no companion.
    const char* from = std::strrchr(name, mark);
    if (!from) return 0;
    for (int i = 0; i < 3; i++)
        if (unsigned t = tex_get_with_suffix(name, from, replacements[i])) return t;
    return 0;
}

// The "_norm" or "_spec" companion of a statue's texture, else of its model's name.
static unsigned companion_texture(const char* texture, const char* model, const char* kind)
{
    char repeat[3][32], plain[3][32];
    const char* exts[3] = {".seq", ".png", ".ppm"};
    const char* rp[3];
    const char* pp[3];
    for (int i = 0; i < 3; i++) {
        // With kind "_norm", "brick-repeat.png" is cut at its last '-' and tried as
        // "brick_norm-repeat.seq", then .png, then .ppm; "brick.png" is cut at the dot and tried
        // as "brick_norm.seq" and so on.
        std::snprintf(repeat[i], sizeof repeat[i], "%s-repeat%s", kind, exts[i]);
        std::snprintf(plain[i], sizeof plain[i], "%s%s", kind, exts[i]);
        rp[i] = repeat[i];
        pp[i] = plain[i];
    }
    unsigned t = 0;
    if (ends_with(texture, "-repeat.png") || ends_with(texture, "-repeat.ppm") || ends_with(texture, "-repeat.seq"))
        t = companion_try(texture, '-', rp);
    else
        t = companion_try(texture, '.', pp);
    if (!t && model) t = companion_try(model, '.', pp);
    return t;
}

// The file writes a missing name as the word "null", since an empty field could not be scanned
// back.
static const char* name_or_null(const char* name)
{
    return name && std::strcmp(name, "null") != 0 ? name : nullptr;
}

// Fills m row by row with the side, up and forward axes as its columns. Angles from
// STATUE_FACING_ANGLE up give the identity, angles above minus two pi tilt the statue with the
// ground, and those at or below it keep it upright.
void statue_orient(float m[9], float x, float z, float angle)
{
    if (angle >= STATUE_FACING_ANGLE) {
        const float id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(m, id, sizeof id);
        return;
    }
    float s[3] = {std::cos(angle), 0.0f, -std::sin(angle)};
    float u[3] = {0.0f, 1.0f, 0.0f};
    if (angle > -kTwoPi) {
        float h0 = track_ground_height(x, z);
        float h1 = track_ground_height(x + 1.0f, z);
        float h2 = track_ground_height(x, z + 1.0f);
        // The normal comes from height differences over one unit: ground rising by 1 along x gives
        // (-1, 1, 0), normalised to about (-0.707, 0.707, 0). The y part is 1 before scaling, so
        // the length cannot be zero.
        u[0] = h0 - h1;
        u[2] = h0 - h2;
        float l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        for (float& c : u) c /= l;
    }
    // Forward is side cross up; at angle 0 on level ground (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    float f[3] = {s[1] * u[2] - s[2] * u[1], s[2] * u[0] - s[0] * u[2], s[0] * u[1] - s[1] * u[0]};
    float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    if (fl > 0.0f)
        for (float& c : f) c /= fl;
    // The first side axis was horizontal; taking it again as up cross forward makes it square to a
    // tilted up axis.
    s[0] = u[1] * f[2] - u[2] * f[1];
    s[1] = u[2] * f[0] - u[0] * f[2];
    s[2] = u[0] * f[1] - u[1] * f[0];
    float ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    if (ul > 0.0f)
        for (float& c : u) c /= ul;
    for (int r = 0; r < 3; r++) {
        m[r * 3 + 0] = s[r];
        m[r * 3 + 1] = u[r];
        m[r * 3 + 2] = f[r];
    }
}

// y is derived from the ground plus y_offset, so this has to run again after the position, the
// angle or the ground below changes. It leaves the grid alone.
void statue_reseat(Statue* s)
{
    if (!s) return;
    s->y = track_ground_height(s->x, s->z) + s->y_offset;
    statue_orient(s->orient, s->x, s->z, s->angle);
}

int statue_add(float x, float y_offset, float z, float angle, const char* model, const char* texture,
               const char* shape)
{
    Statue st{};
    // A facing angle doubles as a distance exponent: each step of 1 in angle doubles the distance.
    st.facing_distance = angle >= STATUE_FACING_ANGLE ? std::exp2(angle) : 0.0f;
    // Names are interned because the caller's buffers may be reused, as statues_read does for each
    // line. They are kept even if a lookup fails, so saving can write them back.
    st.model_name = model ? str_intern(model) : nullptr;
    st.texture_name = texture ? str_intern(texture) : nullptr;
    st.shape_name = shape ? str_intern(shape) : nullptr;
    if (model) st.model = mdl_get(model);
    if (st.model && texture) {
        st.texture = tex_get(texture);
        // With fragment shaders the normal map needs a second texture unit and the specular map a
        // third; without them both are looked up regardless.
        if (!g_gl_has_fragment_shader || g_texture_units > 1) st.normal_tex = companion_texture(texture, model, "_norm");
        if (!g_gl_has_fragment_shader || g_texture_units > 2) st.specular_tex = companion_texture(texture, model, "_spec");
    }
    if (shape) {
        st.shape = shape_get(shape);
        if (!st.shape) msg_printf("Warning: missing shape file %.900s", shape);
    }
    st.x = x;
    st.z = z;
    st.y_offset = y_offset;
    st.angle = angle;
    st.last_contact_tick = 0;
    // Needs x, z, y_offset and angle, so it comes after they are set and before the entry is
    // pushed.
    statue_reseat(&st);
    if (!dyn_push(g_statues, st)) {
        // No list entry took over the shape, so it is released here.
        std::free(st.shape);
        return -1;
    }
    return static_cast<int>(g_statues.count - 1);
}

void statues_read(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    char model[1024], tex[1024], shape[1024];
    float x, yo, z, angle;
    int n[6];
    // The %n positions on both sides of each name are not counted in the result, so a full line
    // gives 7: four numbers and three names. The first line that does not fit ends the reading.
    while (fs_scanf(s, "[ %f %f %f ] %f %n%1023s%n %n%1023s%n %n%1023s%n ", &x, &yo, &z, &angle, &n[0], model, &n[1],
                    &n[2], tex, &n[3], &n[4], shape, &n[5]) == 7) {
        if (!std::isfinite(x) || !std::isfinite(yo) || !std::isfinite(z) || !std::isfinite(angle)) {
            msg_printf("Warning: statue '%.900s' has a broken position or angle", model);
            continue;
        }
        // "%s" keeps NUL bytes: a name that holds one is not the name the file shows, and
        // one that starts with it is empty, which the writer would write as nothing.
        if (std::strlen(model) != static_cast<size_t>(n[1] - n[0]) || std::strlen(tex) != static_cast<size_t>(n[3] - n[2]) ||
            std::strlen(shape) != static_cast<size_t>(n[5] - n[4])) {
            msg_printf("Warning: statue '%.900s' has a NUL byte in a name; left out", model);
            continue;
        }
        statue_add(x, yo, z, angle, name_or_null(model), name_or_null(tex), name_or_null(shape));
    }
    fs_close(s);
}

int statues_write_to(const char* name)
{
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_print("Can't open 'statues'\n");
        return 0;
    }
    int ok = 1;
    for (size_t i = g_statues_first_saved > 0 ? static_cast<size_t>(g_statues_first_saved) : 0; i < g_statues.count;
         i++) {
        const Statue& st = g_statues.items[i];
        // The name given to statue_add comes first; the loaded object's own name is only the
        // fallback.
        const char* m = st.model_name ? st.model_name : (st.model ? mdl_name(st.model) : nullptr);
        const char* t = st.texture_name ? st.texture_name : tex_name(st.texture);
        const char* sh = st.shape_name ? st.shape_name : (st.shape ? shape_name(st.shape) : nullptr);
        // An empty name is no name; one the reader would not take back whole would shift
        // every later line, so that statue stays out of the file.
        m = m && *m ? m : nullptr;
        t = t && *t ? t : nullptr;
        sh = sh && *sh ? sh : nullptr;
        if ((m && !fs_scan_is_token(m, 1023)) || (t && !fs_scan_is_token(t, 1023)) || (sh && !fs_scan_is_token(sh, 1023))) {
            msg_printf("Warning: statue %zu not saved: a name of it cannot be written", i);
            continue;
        }
        // Saves y_offset rather than y, so a reloaded statue follows the ground again. A failed
        // write clears ok, which is handed to fs_save_end.
        if (fs_printf(s, "[%f %f %f] %f %s %s %s\n", st.x, st.y_offset, st.z, st.angle, m ? m : "null", t ? t : "null",
                      sh ? sh : "null") < 0)
            ok = 0;
    }
    if (!fs_save_end(s, name, ok)) {
        msg_print("Can't open 'statues'\n");
        return 0;
    }
    return 1;
}

int statues_write()
{
    if (!g_track_dir) return 0;
    char name[FS_PATH_MAX];
    std::snprintf(name, sizeof name, "@%s/statues", g_track_dir);
    return statues_write_to(name);
}

int statue_grid_coord(float p)
{
    // Without a terrain every position falls in cell 0.
    float field = g_terrain ? g_terrain->field_size : 0.0f;
    if (!(field > 0.0f)) return 0;
    // The grid spans the middle three quarters of the field; the outer cells take the rest.
    float c = std::floor((p / field - 0.125f) * (4.0f / 3.0f) * 8.0f);
    if (!(c > 0.0f)) return 0;  // also NaN
    if (c > 7.0f) return 7;
    return static_cast<int>(c);
}

DynArray<int>* statue_grid_cell(float x, float z)
{
    return &g_statue_grid[statue_grid_coord(z) * STATUE_GRID_SIDE + statue_grid_coord(x)];
}

// Enters the statue in each cell touched by the square around its radius, so looking up the single
// cell of a point is enough to find it. Statues without a shape are skipped; adding an index twice
// stores it twice.
void statue_grid_add(int index)
{
    Statue* st = dyn_at(g_statues, static_cast<size_t>(index));
    if (!st || !st->shape) return;
    float r = shape_radius(st->shape);
    int x0 = statue_grid_coord(st->x - r), x1 = statue_grid_coord(st->x + r);
    int z0 = statue_grid_coord(st->z - r), z1 = statue_grid_coord(st->z + r);
    for (int cz = z0; cz <= z1; cz++)
        for (int cx = x0; cx <= x1; cx++) dyn_push(g_statue_grid[cz * STATUE_GRID_SIDE + cx], index);
}

void statue_grid_rebuild()
{
    // Only the counts are cleared, so the cells keep their storage for refilling; statue_grid_free
    // releases it.
    for (auto& cell : g_statue_grid) cell.count = 0;
    for (size_t i = 0; i < g_statues.count; i++) statue_grid_add(static_cast<int>(i));
}

void statue_grid_free()
{
    for (auto& cell : g_statue_grid) dyn_free(cell);
}
