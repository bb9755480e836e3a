// Export of the track as a POV-Ray scene description.
#include "editor/pov.h"
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/model.h"
#include "core/msglog.h"
#include "core/texture.h"
#include "editor/editor.h"
#include "terrain/billboard.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

// The result may be null when the texture has no name either; write_statues then leaves the
// texture block out.
const char* statue_texture(const Statue& st) { return st.texture_name ? st.texture_name : tex_name(st.texture); }

const char* billboard_texture(const Billboard& b) { return b.texture_name ? b.texture_name : tex_name(b.texture); }

// A file name inside a POV-Ray string: quotes and backslashes escaped.
int put_string(Stream* s, const char* text)
{
    // In these writers the call stands before "&& ok", so it still runs after an earlier failure,
    // and one failure keeps the result at 0 to the end.
    int ok = 1;
    for (const char* p = text; *p; p++) {
        if (*p == '"' || *p == '\\') ok = fs_putc(s, '\\') && ok;
        ok = fs_putc(s, static_cast<unsigned char>(*p)) && ok;
    }
    return ok;
}

// Works in two passes: first a #declare for each distinct model, then a union of objects that
// refer to those identifiers. The declarations must come first because POV-Ray needs an identifier
// declared before its use.
int write_statues(Stream* s)
{
    size_t n = g_statues.count;
    int ok = 1;
    // One bit per statue: its model is declared already.
    auto* declared = static_cast<unsigned char*>(xmalloc(n / 8 + 1));
    // The extra byte covers the remainder of the division and keeps the size above zero when there
    // are no statues. Statue 10 has bit 2 of byte 1.
    std::memset(declared, 0, n / 8 + 1);
    for (size_t i = 0; i < n; i++) {
        const Statue& st = g_statues.items[i];
        if ((declared[i >> 3] >> (i & 7)) & 1 || !st.model) continue;
        const char* name = mdl_name(st.model);
        ok = fs_puts(s, "#declare ") >= 0 && ok;
        ok = pov_identifier(s, name ? name : "") && ok;
        ok = fs_puts(s, " = ") >= 0 && ok;
        mdl_write_pov(st.model, s);
        // Marks this statue and the later ones that share its model, by pointer or by name. The
        // name counts because two models of one name give the same identifier, which would
        // otherwise be declared twice.
        for (size_t k = i; k < n; k++) {
            const Statue& other = g_statues.items[k];
            const char* other_name = other.model ? mdl_name(other.model) : nullptr;
            if (other.model && (other.model == st.model || (name && other_name && !std::strcmp(name, other_name))))
                declared[k >> 3] |= static_cast<unsigned char>(1u << (k & 7));
        }
    }
    std::free(declared);
    // Without statues no "statues" union is written at all, while write_billboards writes its
    // union even when it is empty.
    if (n == 0) return ok;

    ok = fs_puts(s, "#declare statues = union {\n") >= 0 && ok;
    for (size_t i = 0; i < n; i++) {
        const Statue& st = g_statues.items[i];
        if (!st.model) continue;
        const char* name = mdl_name(st.model);
        ok = fs_puts(s, "\tobject {\n\t\t") >= 0 && ok;
        ok = pov_identifier(s, name ? name : "") && ok;
        ok = fs_puts(s, "\n") >= 0 && ok;
        if (const char* tex = statue_texture(st)) {
            size_t len = std::strlen(tex);
            // Anything that does not end in ".ppm" after at least one other character is declared
            // as png.
            const char* kind = len >= 5 && !std::strcmp(tex + len - 4, ".ppm") ? "ppm" : "png";
            ok = fs_printf(s, "\t\ttexture { uv_mapping pigment { image_map { %s \"", kind) >= 0 && ok;
            // The leading "@" belongs to the file layer's names and is dropped: "@a/b.png" is
            // written as "a/b.png".
            ok = put_string(s, tex[0] == '@' ? tex + 1 : tex) && ok;
            ok = fs_puts(s, "\"} } scale <1,-1,1> }\n") >= 0 && ok;
        }
        const float* m = st.orient;
        // The elements go out transposed, 0, 3, 6 first, because POV-Ray reads each group of three
        // as the image of one axis. The last group, the translation, stays zero.
        ok = fs_printf(s, "\t\tmatrix <%f,%f,%f,%f,%f,%f,%f,%f,%f,0,0,0>\n", m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5],
                       m[8]) >= 0 && ok;
        // The move follows the matrix, so the statue turns about its own origin and not about the
        // scene's.
        ok = fs_printf(s, "\t\ttranslate <%f,%f,%f>\n", st.x, st.y, st.z) >= 0 && ok;
        ok = fs_puts(s, "\t}\n") >= 0 && ok;
    }
    return fs_puts(s, "}\n") >= 0 && ok;
}

// Writes each billboard as a call of a macro named after its texture, such as "tree()" for
// tree.png. The macros are not declared here, so the including scene has to define them.
// Billboards without a texture name are skipped.
int write_billboards(Stream* s)
{
    int ok = fs_puts(s, "#declare billboards = union {\n") >= 0;
    for (size_t i = 0; i < g_billboards.count; i++) {
        const Billboard& b = g_billboards.items[i];
        const char* tex = billboard_texture(b);
        if (!tex) continue;
        ok = fs_puts(s, "object {\n\t") >= 0 && ok;
        ok = pov_identifier(s, tex) && ok;
        ok = fs_printf(s, "()\n\ttranslate <%f,%f,%f>\n}\n", b.x, b.y, b.z) >= 0 && ok;
    }
    return fs_puts(s, "}\n") >= 0 && ok;
}

int write_ground(Stream* s, const Terrain* t)
{
    float size = t ? t->field_size : 0.0f, lo = t ? t->min_height : 0.0f, hi = t ? t->max_height : 0.0f;
    int ok = fs_puts(s, "#declare ground = ") >= 0;
    ok = fs_puts(s, "height_field {\n\tpng \"terrain.png\"\n") >= 0 && ok;
    // POV-Ray's height field fills the unit cube. The first two steps turn z into 1 - z, the last
    // scale stretches the cube to the field's size and height range, and the final translate lifts
    // it: heights 2 to 10 scale y by 8 and then add 2.
    ok = fs_printf(s, "\tscale <1, 1, -1>\n\ttranslate <0, 0, 1>\n\tscale <%f,%f,%f>\n", size, hi - lo, size) >= 0 && ok;
    return fs_printf(s, "\ttranslate <0,%f,0>\n}\n", lo) >= 0 && ok;
}

}  // namespace

int pov_identifier(Stream* s, const char* name)
{
    const char* p = name && name[0] == '@' ? name + 1 : (name ? name : "");
    // The slash stays part of the name and comes out as "_", so "@bb/tree.png" gives "_tree" but
    // "tree.png" gives "tree".
    if (const char* slash = std::strrchr(p, '/')) p = slash;
    // The search starts at the base name, so a dot in a folder name is not taken for the
    // extension; only the last dot cuts: "a.b.png" gives "a_b".
    const char* dot = std::strrchr(p, '.');
    const char* end = dot ? dot : p + std::strlen(p);
    int ok = 1;
    // POV-Ray identifiers start with a letter or "_" and are never empty.
    if (end == p || std::isdigit(static_cast<unsigned char>(*p))) ok = fs_putc(s, '_') && ok;
    for (const char* c = p; c < end; c++) {
        unsigned char ch = static_cast<unsigned char>(*c);
        // The test against 128 keeps out high bytes, which isalnum may accept in some locales.
        ok = fs_putc(s, std::isalnum(ch) && ch < 128 ? ch : '_') && ok;
    }
    return ok;
}

int track_pov_write_to(const char* name)
{
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_print("Can't open 'track.pov'\n");
        return 0;
    }
    int ok = write_statues(s);
    ok = write_billboards(s) && ok;
    ok = write_ground(s, g_editor_terrain ? g_editor_terrain : g_terrain) && ok;
    // fs_save_end gets the combined result of the three writers, so it has to be called even after
    // one of them failed.
    if (!fs_save_end(s, name, ok)) {
        msg_print("Can't write 'track.pov'\n");
        return 0;
    }
    return 1;
}

int track_pov_write()
{
    if (!g_track_dir) return 0;
    char name[FS_PATH_MAX];
    // snprintf returns the length it wanted, so a path that would be cut short is refused before
    // any file is opened.
    if (std::snprintf(name, sizeof name, "@%s/track.pov", g_track_dir) >= static_cast<int>(sizeof name)) return 0;
    return track_pov_write_to(name);
}
