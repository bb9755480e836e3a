// Start-up and shut-down of the game.
// NOTE: only the physics world's opening and closing exist yet; the start-up order and
// the options come with the game shell.
#include "shell/startup.h"
#include <cstdarg>
#include <cstdio>
#include "bike/world.h"
#include "platform/log.h"

int g_screen_w = 0;
int g_screen_h = 0;

namespace {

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
