// The settings file.
// NOTE: a placeholder of the least behaviour: nothing is read, and only the window size
// and the track are written (safely, through a temporary file); the settings-file module
// with its 158 entries replaces this file.
#include "shell/config.h"
#include "core/file.h"
#include "core/settings.h"
#include "shell/startup.h"
#include "terrain/track.h"

const char* g_config_track = "rabbithill";

int config_read()
{
    return 0;
}

int config_write()
{
    Stream* s = fs_save_begin("@config");
    if (!s) return 0;
    const char* track = g_config_track;
    if (g_track_dirs && g_cfg_track.index >= 0 && g_cfg_track.index < g_cfg_track.count)
        track = g_track_dirs[g_cfg_track.index];
    int ok = fs_printf(s, "xres=%d\nyres=%d\ntrack=%s\n", g_xres, g_yres, track ? track : "") > 0;
    return fs_save_end(s, "@config", ok);
}
