// Reading and writing the edinfo file. Reading is forgiving: a line that does not say
// what it should is passed over, and no number that is not finite gets into a profile.
#include "editor/edinfo.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/msglog.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "terrain/track.h"

namespace {

constexpr int kLineChars = 1000;

// The keyword must stand alone: "add_gradients" is not "add_gradient".
const char* after_keyword(const char* line, const char* keyword)
{
    size_t n = std::strlen(keyword);
    if (std::strncmp(line, keyword, n) != 0) return nullptr;
    unsigned char next = static_cast<unsigned char>(line[n]);
    if (next != 0 && !std::isspace(next)) return nullptr;
    return line + n;
}

// n finite numbers, the first `ints` of them whole numbers. 1 when all were read.
int parse_numbers(const char* p, int ints, int n, long* whole, float* out)
{
    for (int i = 0; i < n; i++) {
        char* end = nullptr;
        if (i < ints) {
            long v = std::strtol(p, &end, 10);
            if (end == p) return 0;
            *whole = v;
        } else {
            float v = std::strtof(p, &end);
            if (end == p || !std::isfinite(v)) return 0;
            out[i - ints] = v;
        }
        p = end;
    }
    return 1;
}

// One line of at most kLineChars characters (the rest of a longer one is dropped, not
// read as a line of its own); 0 at the end of the file.
int read_line(Stream* s, char* out)
{
    int n = 0, c, any = 0;
    while ((c = fs_getc(s)) >= 0) {
        any = 1;
        if (c == '\n') break;
        if (n < kLineChars) out[n++] = static_cast<char>(c);
    }
    out[n] = 0;
    return any;
}

}  // namespace

void edinfo_read(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    size_t first = g_editor.gradients.count;
    int current = -1;  // the gradient that add_point lines go to
    char line[kLineChars + 1];
    while (read_line(s, line)) {
        const char* p = line;
        while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
        long type = 0;
        float v[4];
        if (const char* rest = after_keyword(p, "add_gradient")) {
            // A gradient that cannot be read takes its points with it.
            current = parse_numbers(rest, 0, 4, &type, v) ? gradient_add(v[0], v[1], v[2], v[3]) : -1;
        } else if (const char* rest = after_keyword(p, "add_point")) {
            if (current < 0 || !parse_numbers(rest, 1, 3, &type, v)) continue;
            gradient_point_append(&g_editor.gradients.items[current], v[0], v[1], type == 1 ? 1 : 0);
        }
    }
    fs_close(s);
    // Profiles are evaluated in ascending distance, whatever order the file gave.
    for (size_t i = first; i < g_editor.gradients.count; i++) gradient_profile_sort(&g_editor.gradients.items[i]);
    g_editor.status = "OK";
}

int edinfo_write_to(const char* name)
{
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_print("Can't open 'edinfo'\n");
        return 0;
    }
    int ok = 1;
    for (size_t i = 0; i < g_editor.gradients.count; i++) {
        const Gradient& g = g_editor.gradients.items[i];
        ok = fs_printf(s, "add_gradient %f %f %f %f\n", g.x0, g.z0, g.x1, g.z1) >= 0 && ok;
        for (size_t k = 0; k < g.profile.count; k++)
            ok = fs_printf(s, "add_point %d %f %f\n", g.types.items[k], g.profile.items[k].distance,
                           g.profile.items[k].height) >= 0 && ok;
    }
    if (!fs_save_end(s, name, ok)) {
        msg_print("Can't write 'edinfo'\n");
        return 0;
    }
    return 1;
}

int edinfo_write()
{
    if (!g_track_dir) return 0;
    char name[FS_PATH_MAX];
    if (std::snprintf(name, sizeof name, "@%s/edinfo", g_track_dir) >= static_cast<int>(sizeof name)) return 0;
    return edinfo_write_to(name);
}
