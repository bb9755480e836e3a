// Start-up as far as it exists, in the game's order: the game data, the window and its
// GL context, audio, shaders and fonts, the physics world, the default track and one
// bike of the selected model; then one frame and the shut-down in reverse order.
// NOTE: the game shell replaces this with the whole start-up (options, settings file,
// track and demo lists), the main loop and the race; until then the program says what
// it did and ends.
#include <GL/gl.h>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "core/file.h"
#include "core/gamedata.h"
#include "core/net.h"
#include "core/texture.h"
#include "platform/audio.h"
#include "platform/log.h"
#include "platform/window.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "shell/render.h"
#include "core/settings.h"
#include "core/shader.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "core/text.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/track.h"

namespace {

// The sample track the settings default to.
constexpr const char* DEFAULT_TRACK = "rabbithill";
constexpr int WINDOW_WIDTH = 1024;
constexpr int WINDOW_HEIGHT = 768;

void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
void say(const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    printf("Dirtvane: %s\n", text);
    velk_log("%s\n", text);
}

// One frame with the track's name, so the window, GL state and fonts are seen to work.
void draw_title_frame(const char* line1, const char* line2)
{
    VelkFrame* frame = velk_frame_begin(g_window);
    if (!frame) return;  // hidden or minimised: nothing to draw into
    render_set_projection(float(frame->width), float(frame->height), 75.0f);
    glClearColor(0.42f, 0.6f, 0.85f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // 2D at z = -1 in the view's half extents; one text line is one unit, scaled to 1/12 of the height.
    float line = g_view_half_h / 6.0f;
    glTranslatef(-text_width(line1) * line * 0.5f, line * 0.5f, -1.0f);
    glScalef(line, line, 1.0f);
    text_draw_white_shadow(line1);
    glLoadIdentity();
    glTranslatef(-text_width(line2) * line * 0.25f, -line * 0.5f, -1.0f);
    glScalef(line * 0.5f, line * 0.5f, 1.0f);
    text_draw_white_shadow(line2);
    velk_frame_end(g_window);
}

}  // namespace

int main()
{
    if (!gamedata_check()) {
        // Goes to stderr and the log as well, so it never waits on a missing display.
        velk_message_box("Problem starting Dirtvane", "Can't find game data\n");
        velk_log_close();
        return 1;
    }
    msglog_clear();
    int names = 0;
    for (const char* const* n = fs_list(); n && *n; n++) names++;
    say("home folder %s", fs_home_folder() ? fs_home_folder() : "(none)");
    const char* env_log = getenv("VELK_LOGFILE");
    if (env_log) say("log file %s (VELK_LOGFILE)", env_log);
    else if (fs_search_folder(0)) say("log file %slastlog.txt", fs_search_folder(0));
    say("game data in %s", gamedata_folder());
    say("%d names in the file index", names);

    mmx_detect();
    say("packed ground-texture rows %s", g_have_mmx ? "in use" : "not available");
    setup_apply_stability(int(g_cfg_stability.value));

    g_window = velk_window_open("Dirtvane", WINDOW_WIDTH, WINDOW_HEIGHT, 16, 0, 16, 0, 0);
    if (!g_window) {
        fprintf(stderr, "Dirtvane: can't open the window (is there a display?)\n");
        velk_log_close();
        return 1;
    }
    say("window open, %dx%d", WINDOW_WIDTH, WINDOW_HEIGHT);
    g_audio = velk_audio_open(g_window);
    say("%s", g_audio ? "audio open" : "no audio; running silent");

    // The first frame makes the GL context current before anything asks the driver.
    if (VelkFrame* frame = velk_frame_begin(g_window)) {
        glClear(GL_COLOR_BUFFER_BIT);
        velk_frame_end(g_window);
        (void)frame;
    }
    gl_probe();
    int programs = shaders_init();
    say("OpenGL %s; shader programs %s", g_gl_version, programs ? "built" : "not available");
    fonts_load();
    say("fonts %s", g_font.texture ? "loaded" : "missing");

    int physics = startup_physics_open();
    say("physics world %s", physics ? "created" : "not created");

    g_track_dir = DEFAULT_TRACK;
    int track = track_load();
    if (track) say("track \"%s\" loaded: %d start positions", DEFAULT_TRACK, g_start_count);
    else say("track \"%s\" did not load", DEFAULT_TRACK);

    const char* model = g_cfg_bike.count > 0 ? g_cfg_bike.options[g_cfg_bike.index] : "crf450(2011)";
    if (physics) {
        Bike* bike = bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
        say("bike %s created", bike && bike->info.name ? bike->info.name : model);
        bike_destroy(bike);
    }

    draw_title_frame(track ? DEFAULT_TRACK : "Dirtvane", "The game shell is not built yet");

    // Shut-down, in the game's order.
    if (track) track_free();
    if (physics) startup_physics_close();
    if (g_audio) velk_audio_close(g_audio);
    g_audio = nullptr;
    velk_window_close(g_window);
    g_window = nullptr;
    say("shut down");
    velk_log_close();
    udp_shutdown();
    return 0;
}
