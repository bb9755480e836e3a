// Start-up and shut-down of the game.
// NOTE: only the physics world's opening and closing, the option globals the settings
// file holds and the graphics variant lists exist yet; the start-up order and the
// options come with the game shell.
#include "shell/startup.h"
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include "core/file.h"
#include "bike/world.h"
#include "platform/log.h"

int g_xres = 640;
int g_yres = 480;
int g_draw_fps = 0;
int g_draw_time = 0;
int g_draw_ping = 1;
char g_server_name_history[SERVER_HISTORY_SLOTS][SERVER_HISTORY_SIZE];
int g_key_up = -1;
int g_key_down = -1;
int g_key_mouse_right = -1;

namespace {

int ends_with(const char* text, size_t len, const char* suffix)
{
    size_t n = strlen(suffix);
    return len >= n && memcmp(text + len - n, suffix, n) == 0;
}

void ode_log(const char* kind, int errnum, const char* msg, va_list ap)
{
    char text[1024];
    vsnprintf(text, sizeof text, msg, ap);
    velk_log("ODE %s %d: %s\n", kind, errnum, text);
}

// ODE ends the program itself after an error or a failed internal check; the line in
// the log is what is left to tell why.
void ode_error(int errnum, const char* msg, va_list ap) { ode_log("error", errnum, msg, ap); }
void ode_debug(int errnum, const char* msg, va_list ap) { ode_log("debug", errnum, msg, ap); }
void ode_message(int errnum, const char* msg, va_list ap) { ode_log("message", errnum, msg, ap); }

}  // namespace

int startup_physics_open()
{
    if (g_ode_world) return 1;
    dSetErrorHandler(ode_error);
    dSetDebugHandler(ode_debug);
    dSetMessageHandler(ode_message);
    if (!dInitODE2(0) || !dAllocateODEDataForThread(dAllocateMaskAll)) {
        velk_log("Can't initialise ODE\n");
        return 0;
    }
    g_ode_world = dWorldCreate();
    dWorldSetGravity(g_ode_world, 0, -32, 0);
    // The bike's joints were tuned against a single-precision ODE, whose default global
    // CFM is 1e-5; the double-precision build would default to 1e-10, making every hinge,
    // slider and stop far stiffer and the solver less well conditioned. Contacts set
    // their own soft CFM, so this touches the joints only.
    dWorldSetCFM(g_ode_world, 1e-5);
    g_contact_group = dJointGroupCreate(0);
    return 1;
}

void startup_physics_close()
{
    if (g_contact_group) dJointGroupDestroy(g_contact_group);
    g_contact_group = nullptr;
    if (g_ode_world) {
        dWorldDestroy(g_ode_world);
        dCloseODE();
    }
    g_ode_world = nullptr;
}

void graphics_variants_list(DynArray<const char*>* paths, DynArray<const char*>* labels, const char* prefix)
{
    paths->count = 0;
    labels->count = 0;
    const char* none = nullptr;
    dyn_push(*paths, none);
    dyn_push(*labels, str_intern("default"));
    size_t prefix_len = strlen(prefix);
    for (const char* const* name = fs_list(); name && *name; name++) {
        size_t len = strlen(*name);
        if (!ends_with(*name, len, ".png") || ends_with(*name, len, "_norm.png") || ends_with(*name, len, "_spec.png"))
            continue;
        const char* slash = strrchr(*name, '/');
        const char* file = slash ? slash + 1 : *name;
        size_t file_len = len - static_cast<size_t>(file - *name);
        if (strncmp(file, prefix, prefix_len) != 0 || file_len < prefix_len + 4) continue;
        char buf[FS_PATH_MAX];
        if (snprintf(buf, sizeof buf, "@%s", *name) >= static_cast<int>(sizeof buf)) continue;
        const char* path = str_intern(buf);
        snprintf(buf, sizeof buf, "%.*s", static_cast<int>(file_len - prefix_len - 4), file + prefix_len);
        const char* label = str_intern(buf);
        // Both or neither, so labels and paths stay parallel.
        if (!dyn_push(*paths, path)) continue;
        if (!dyn_push(*labels, label)) paths->count--;
    }
}

void graphics_variants_choose(ChoiceSetting* choice, int list, const char* prefix)
{
    if (list < 0 || list >= GRAPHICS_KINDS) return;
    GraphicsList& l = g_graphics_lists[list];
    graphics_variants_list(&l.paths, &l.labels, prefix ? prefix : "");
    choice->options = l.labels.items;
    choice->count = static_cast<int>(l.labels.count);
    choice->index = 0;
}
