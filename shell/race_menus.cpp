// The race menus.
// NOTE: only the graphics prefix exists yet; the pages come with the menus.
#include "shell/race_menus.h"
#include <cstdio>
#include <cstring>

int race_menus_graphics_prefix(const char* model, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!model) return 0;
    // The 50 cc bikes have no graphics of their own and wear those of the 125 of their make.
    static const char* const small[][2] = {
        {"rs50cr", "cr125-"}, {"rs50kx", "kx125-"}, {"rs50rm", "rm125-"}, {"rs50yz", "yz125-"}};
    for (const auto& s : small) {
        if (strcmp(model, s[0]) == 0) {
            int n = snprintf(out, size, "%s", s[1]);
            if (n < 0 || static_cast<size_t>(n) >= size) return out[0] = '\0', 0;
            return 1;
        }
    }
    size_t stem = strcspn(model, "(");
    if (stem + 2 > size) return 0;
    memcpy(out, model, stem);
    out[stem] = '-';
    out[stem + 1] = '\0';
    return 1;
}
