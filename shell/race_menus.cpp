// The race menus.
// NOTE: only the graphics prefix exists yet, without the 50 cc bikes' borrowed prefixes;
// the race-menus module replaces this file.
#include "shell/race_menus.h"
#include <cstring>

int race_menus_graphics_prefix(const char* model, char* out, size_t size)
{
    if (!out || size == 0) return 0;
    out[0] = '\0';
    if (!model) return 0;
    size_t stem = strcspn(model, "(");
    if (stem + 2 > size) return 0;
    memcpy(out, model, stem);
    out[stem] = '-';
    out[stem + 1] = '\0';
    return 1;
}
