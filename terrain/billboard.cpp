// Billboards and the billboards file.
#include "terrain/billboard.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "core/file.h"
#include "core/scan.h"
#include "core/texture.h"
#include "core/msglog.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

DynArray<uint32_t> g_billboard_order;
DynArray<Billboard> g_billboards;
int g_billboards_first_saved = 0;

static int hex_digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int billboard_parse_tint(const char* name, uint8_t rgb[3], const char** rest)
{
    *rest = name;
    if (!name || std::strlen(name) <= 8 || name[0] != '#' || name[7] != '#') return 0;
    unsigned v = 0;
    for (int i = 1; i < 7; i++) {
        int d = hex_digit(name[i]);
        if (d < 0) return 0;
        v = v * 16 + static_cast<unsigned>(d);
    }
    rgb[0] = static_cast<uint8_t>(v >> 16);
    rgb[1] = static_cast<uint8_t>(v >> 8);
    rgb[2] = static_cast<uint8_t>(v);
    *rest = name + 8;
    return 1;
}

int billboard_add(float x, float y_offset, float z, float size, float aspect, const char* name)
{
    Billboard b{};
    b.tint[0] = b.tint[1] = b.tint[2] = b.tint[3] = 255;
    if (name) {
        const char* rest = name;
        billboard_parse_tint(name, b.tint, &rest);
        b.texture = tex_get(rest);
        b.texture_name = str_intern(rest);
    }
    b.x = x;
    b.z = z;
    b.y_offset = y_offset;
    b.y = track_ground_height(x, z) + y_offset;
    b.size = size;
    b.aspect = aspect;
    static const uint32_t zero = 0;
    if (!dyn_push(g_billboard_order, zero)) return -1;
    if (!dyn_push(g_billboard_order, zero)) {
        g_billboard_order.count--;
        return -1;
    }
    if (!dyn_push(g_billboards, b)) {
        g_billboard_order.count -= 2;
        return -1;
    }
    return static_cast<int>(g_billboards.count - 1);
}

void billboards_read(const char* name)
{
    Stream* s = fs_open(name, "rb");
    if (!s) return;
    char tex[1024];
    float x, yo, z, size, aspect;
    int from = 0, to = 0;
    while (fs_scanf(s, "[ %f %f %f ] %f %f %n%1023s%n ", &x, &yo, &z, &size, &aspect, &from, tex, &to) == 6) {
        if (!std::isfinite(x) || !std::isfinite(yo) || !std::isfinite(z) || !std::isfinite(size) ||
            !std::isfinite(aspect)) {
            msg_printf("Warning: billboard '%.900s' has a broken position or size", tex);
            continue;
        }
        // "%s" keeps NUL bytes: a name that holds one is not the name the file shows, and
        // one that starts with it is empty, which the writer could not write back.
        if (std::strlen(tex) != static_cast<size_t>(to - from)) {
            msg_printf("Warning: billboard '%.900s' has a NUL byte in its picture name; left out", tex);
            continue;
        }
        billboard_add(x, yo, z, size, aspect, tex);
    }
    fs_close(s);
}

int billboards_write_to(const char* name)
{
    Stream* s = fs_save_begin(name);
    if (!s) {
        msg_print("Can't open 'billboards'\n");
        return 0;
    }
    int ok = 1;
    for (size_t i = g_billboards_first_saved > 0 ? static_cast<size_t>(g_billboards_first_saved) : 0;
         i < g_billboards.count; i++) {
        const Billboard& b = g_billboards.items[i];
        const char* tex = b.texture_name ? b.texture_name : tex_name(b.texture);
        if (!tex) continue;
        int white = b.tint[0] == 255 && b.tint[1] == 255 && b.tint[2] == 255;
        // A name that itself reads as a tint keeps its white one, or reading the file
        // back would take the name's tint and lose the start of the name.
        uint8_t rgb[3];
        const char* rest;
        if (white && billboard_parse_tint(tex, rgb, &rest)) white = 0;
        // A name the reader would not take back whole (with its tint) would shift every
        // later line.
        if (!fs_scan_is_token(tex, white ? 1023 : 1023 - 8)) {
            msg_printf("Warning: billboard %zu not saved: its picture name '%.900s' cannot be written", i, tex);
            continue;
        }
        // Written in the order the reader takes them: size, then aspect.
        if (fs_printf(s, "[%f %f %f] %f %f ", b.x, b.y_offset, b.z, b.size, b.aspect) < 0) ok = 0;
        int n = white ? fs_printf(s, "%s\n", tex) : fs_printf(s, "#%02x%02x%02x#%s\n", b.tint[0], b.tint[1], b.tint[2], tex);
        if (n < 0) ok = 0;
    }
    if (!fs_save_end(s, name, ok)) {
        msg_print("Can't open 'billboards'\n");
        return 0;
    }
    return 1;
}

int billboards_write()
{
    if (!g_track_dir) return 0;
    char name[FS_PATH_MAX];
    std::snprintf(name, sizeof name, "@%s/billboards", g_track_dir);
    return billboards_write_to(name);
}
