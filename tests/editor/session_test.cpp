// A whole editing session on the shipped rabbithill through the game's own start-up and
// main loop (--editor --track rabbithill), driven by synthetic SDL events: Esc closes the
// menu, Tab enters the editor, a hill is raised, undone and raised again, a statue copied
// to open ground, a gate moved and turned by its handle, then Save and the scene export.
// The session runs in a process of its own; a fresh process (the test) then loads the
// track from the home folder and finds the edits there, the shipped copy untouched.
#include <gtest/gtest.h>
#include <SDL2/SDL.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "child_process.h"
#include <SDL2/SDL_opengl.h>
#include "core/file.h"
#include "core/image.h"
#include "core/settings.h"
#include "core/text.h"
#include "editor/editor.h"
#include "gl_context.h"
#include "platform/glcaps.h"
#include "platform/input.h"
#include "platform/window.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "race/client.h"
#include "terrain/gates.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"
#include "terrain/track_fixture.h"

namespace {

constexpr int W = 1280, H = 720;

// What the session did, for the fresh load to look for.
struct Expected {
    float hill_x, hill_z, hill_height;
    float statue_x, statue_z;
    char statue_model[256];
    int gate;
    float gate_x, gate_z, facing_x, facing_z, radius;
    unsigned char shipped_digest[TRACK_DIGEST_BYTES];
};

// ---- The session (in its own process) ----

double s_clock = 0;
double fake_now() { return s_clock; }
void fake_sleep(double seconds) { s_clock += seconds; }

struct Session {
    VelkWindow* w = nullptr;
    std::vector<int> passed_on;
    int open()
    {
        static char prog[] = "dirtvane", ed[] = "--editor", track[] = "--track", name[] = "rabbithill", nosound[] = "--nosound";
        static char* argv[] = {prog, ed, track, name, nosound};
        int code = -1;
        mainloop_set_clock(fake_now, fake_sleep);
        if (!startup_begin(5, argv, &code)) return 0;
        w = g_window;
        return 1;
    }
    void frame(int ticks = 1, const char* = nullptr)
    {
        for (int t = 0; t < ticks; t += 2) {
            s_clock += 2.0 / 128.0;
            mainloop_frame();
        }
    }
    void mouse_to(int x, int y)
    {
        SDL_WarpMouseInWindow(w->window, x, y);
        frame();
    }
    // The pixel over map point (x, z) by the view's rule.
    static void pixel_of(float x, float z, int* px, int* py)
    {
        float span = editor_view_span();
        *px = static_cast<int>(std::lround((x - g_editor.view_x) / span * g_screen_h + g_screen_w / 2));
        *py = static_cast<int>(std::lround((z - g_editor.view_z) / span * g_screen_h + g_screen_h / 2));
    }
    void mouse_over(float x, float z)
    {
        int px, py;
        pixel_of(x, z, &px, &py);
        mouse_to(px, py);
    }
    void button(int pressed)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = pressed ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = pressed ? SDL_PRESSED : SDL_RELEASED;
        e.button.windowID = SDL_GetWindowID(w->window);
        SDL_PushEvent(&e);
    }
    void click()
    {
        button(1);
        button(0);
        frame();
    }
    void type(const char* text)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_TEXTINPUT;
        std::snprintf(e.text.text, sizeof e.text.text, "%s", text);
        e.text.windowID = SDL_GetWindowID(w->window);
        SDL_PushEvent(&e);
        frame();
    }
    void key(SDL_Scancode scancode, SDL_Keycode sym)
    {
        SDL_Event e;
        SDL_zero(e);
        e.type = SDL_KEYDOWN;
        e.key.state = SDL_PRESSED;
        e.key.keysym.scancode = scancode;
        e.key.keysym.sym = sym;
        e.key.windowID = SDL_GetWindowID(w->window);
        SDL_PushEvent(&e);
        e.type = SDL_KEYUP;
        e.key.state = SDL_RELEASED;
        SDL_PushEvent(&e);
        frame();
    }
    void click_widget(const Rect& r)
    {
        mouse_to((r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2);
        click();
    }
    // A held stroke on the map: press, ticks, release.
    void stroke(float x, float z, int ticks)
    {
        mouse_over(x, z);
        button(1);
        frame(ticks);
        button(0);
        frame();
    }
};

std::vector<float> heights()
{
    const Terrain* t = g_terrain;
    return std::vector<float>(t->heights, t->heights + static_cast<size_t>(t->side) * t->side);
}

#define SESSION_CHECK(cond)                                                           \
    do {                                                                              \
        if (!(cond)) {                                                                \
            std::fprintf(stderr, "session: %s:%d: %s failed\n", __FILE__, __LINE__, #cond); \
            return 1;                                                                 \
        }                                                                             \
    } while (0)

int edit_session(const std::string& expected_file)
{
    Session s;
    SESSION_CHECK(s.open());
    SESSION_CHECK(g_editor_terrain == g_terrain);
    s.frame();
    SESSION_CHECK(g_menu_page == 0);
    s.key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    SESSION_CHECK(g_menu_page == -1);
    s.key(SDL_SCANCODE_TAB, SDLK_TAB);
    SESSION_CHECK(g_loop.view_mode == VIEW_EDITOR);
    Expected e{};
    std::memcpy(e.shipped_digest, g_track_digest, sizeof e.shipped_digest);
    s.frame();

    // The cursor follows the mouse into the window.
    s.mouse_to(700, 400);
    SESSION_CHECK(g_mouse_x == 700 && g_mouse_y == 400);


    // "1" selects Smooth; the Raise button on the panel brings Raise back.
    s.type("1");
    SESSION_CHECK(g_editor.mode == EDITOR_SMOOTH);
    s.click_widget(g_editor_mode_buttons[EDITOR_RAISE].rect);
    SESSION_CHECK(g_editor.mode == EDITOR_RAISE);

    // A hill on open grass north of the track, held for two brush passes.
    e.hill_x = 600;
    e.hill_z = 330;
    float ground = terrain_height_at(g_terrain, e.hill_x, e.hill_z);
    std::vector<float> opened = heights();
    s.stroke(e.hill_x, e.hill_z, 40);
    std::vector<float> raised = heights();
    e.hill_height = terrain_height_at(g_terrain, e.hill_x, e.hill_z);
    SESSION_CHECK(std::fabs(e.hill_height - ground - 8.0f) < 1e-3f);
    SESSION_CHECK(std::strcmp(g_editor.status, "OK") == 0);
    // Backspace: the ground exactly as it was; then the hill once more.
    s.key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE);
    SESSION_CHECK(std::strcmp(g_editor.status, "Undo!") == 0);
    SESSION_CHECK(heights() == opened);
    s.stroke(e.hill_x, e.hill_z, 40);
    SESSION_CHECK(heights() == raised);

    // Statues: down twice to the hay bales along the south straight.
    s.click_widget(g_editor_mode_buttons[EDITOR_STATUES].rect);
    SESSION_CHECK(g_editor.mode == EDITOR_STATUES);
    float view_z = g_editor.view_z;
    // Keys go to the widget under the mouse: the mouse goes back to the map first.
    s.mouse_to(800, 400);
    s.key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    s.key(SDL_SCANCODE_DOWN, SDLK_DOWN);
    SESSION_CHECK(std::fabs(g_editor.view_z - view_z - 2 * 0.25f * editor_view_span()) < 1e-3f);
    int bale = g_statues_first_saved + 5;
    SESSION_CHECK(bale < static_cast<int>(g_statues.count));
    Statue picked = g_statues.items[bale];
    s.mouse_over(picked.x, picked.z);
    s.click();
    SESSION_CHECK(g_editor.statue == bale);
    SESSION_CHECK(g_statues.items[bale].x == picked.x && g_statues.items[bale].z == picked.z);
    size_t statues = g_statues.count;
    s.mouse_over(picked.x + 30, picked.z - 70);
    float at[2];
    editor_cursor(at);
    s.type("d");
    SESSION_CHECK(g_statues.count == statues + 1);
    const Statue& copy = g_statues.items[statues];
    SESSION_CHECK(copy.x == at[0] && copy.z == at[1]);
    SESSION_CHECK(copy.model_name == picked.model_name && copy.angle == picked.angle);
    e.statue_x = copy.x;
    e.statue_z = copy.z;
    std::snprintf(e.statue_model, sizeof e.statue_model, "%s", copy.model_name ? copy.model_name : "");

    // Timing gates ("9"): gate 1 dragged by its centre, then turned by its handle.
    s.type("9");
    SESSION_CHECK(g_editor.mode == EDITOR_TIMING_GATE);
    e.gate = 1;
    SESSION_CHECK(g_gate_count > e.gate);
    const TimingGate& g = g_gates[e.gate];
    s.mouse_over(g.pos[0], g.pos[2]);
    s.button(1);
    s.frame();
    SESSION_CHECK(g_editor.gate == e.gate && g_editor.drag == 1);
    s.mouse_over(g.pos[0] + 30, g.pos[2] - 40);
    editor_cursor(at);
    s.frame(2);
    s.button(0);
    s.frame();
    SESSION_CHECK(g.pos[0] == at[0] && g.pos[2] == at[1]);
    float len = std::hypot(g.facing[0], g.facing[2]);
    s.mouse_over(g.pos[0] + g.facing[0] / len * g.radius, g.pos[2] + g.facing[2] / len * g.radius);
    s.button(1);
    s.frame();
    SESSION_CHECK(g_editor.gate == e.gate && g_editor.drag == 2);
    s.mouse_over(g.pos[0], g.pos[2] + 50);
    float handle[2];
    editor_cursor(handle);
    s.frame(2);
    s.button(0);
    s.frame();
    SESSION_CHECK(std::fabs(g.facing[0] - (handle[0] - g.pos[0])) < 1e-4f);
    SESSION_CHECK(std::fabs(g.facing[2] - (handle[1] - g.pos[2])) < 1e-4f);
    SESSION_CHECK(std::fabs(g.radius - std::hypot(g.facing[0], g.facing[2])) < 1e-4f);
    s.frame(1, "editor_session_gate.png");
    e.gate_x = g.pos[0];
    e.gate_z = g.pos[2];
    e.facing_x = g.facing[0];
    e.facing_z = g.facing[2];
    e.radius = g.radius;

    // Save and export.
    s.type("s");
    SESSION_CHECK(std::strcmp(g_editor.status, "Saved!") == 0);
    s.type("p");
    SESSION_CHECK(std::strcmp(g_editor.status, "Pov!") == 0);

    std::ofstream out(expected_file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(&e), sizeof e);
    out.close();
    SESSION_CHECK(out.good());
    s.key(SDL_SCANCODE_TAB, SDLK_TAB);
    SESSION_CHECK(g_loop.view_mode == VIEW_ORBIT);
    startup_shutdown();
    return 0;
}

// ---- The fresh load ----

int brace_balance(const std::string& text)
{
    int depth = 0;
    for (char c : text) {
        depth += c == '{';
        depth -= c == '}';
        if (depth < 0) return -1;
    }
    return depth;
}

TEST(EditorSession, EditsSavedHomeLoadAgainWithTheShippedTrackUntouched)
{
    BuiltData data;
    ASSERT_TRUE(data.ok) << "built rabbithill missing under " << DV_GAME_DIR;
    namespace fs = std::filesystem;
    // The shipped track as the game data holds it before the session.
    std::map<std::string, std::string> shipped;
    for (const auto& f : fs::directory_iterator(data.track("")))
        shipped[f.path().filename().string()] = read_whole_file(f.path().string());
    ASSERT_GT(shipped.size(), 10u);
    const std::string expected_file = data.tmp.file("expected");
    ASSERT_EQ(run_in_child([&] { return edit_session(expected_file); }), 0) << "the editing session failed";
    Expected e{};
    std::ifstream in(expected_file, std::ios::binary);
    in.read(reinterpret_cast<char*>(&e), sizeof e);
    ASSERT_TRUE(in.good());

    // The shipped copy is byte for byte as it was, with no file more or less.
    size_t files = 0;
    for (const auto& f : fs::directory_iterator(data.track(""))) {
        std::string name = f.path().filename().string();
        files++;
        EXPECT_EQ(read_whole_file(f.path().string()), shipped[name]) << name;
    }
    EXPECT_EQ(files, shipped.size());
    const std::string home = data.home + "rabbithill/";
    EXPECT_TRUE(fs::exists(home + "edinfo"));
    std::string pov = read_whole_file(home + "track.pov");
    EXPECT_FALSE(pov.empty());
    EXPECT_EQ(brace_balance(pov), 0);

    TestGlContext gl;
    ASSERT_TRUE(gl.ok()) << gl.error();
    g_editor_enabled = 0;
    g_track_dir = "rabbithill";
    ASSERT_EQ(track_load(), 1);
    const Terrain* t = g_terrain;
    // The heights come back through 16-bit samples of the saved range.
    float quantum = (t->max_height - t->min_height) / 65535.0f;
    EXPECT_NEAR(terrain_height_at(t, e.hill_x, e.hill_z), e.hill_height, 2 * quantum);
    bool statue = false;
    for (size_t i = 0; i < g_statues.count; i++) {
        const Statue& s = g_statues.items[i];
        statue = statue || (std::fabs(s.x - e.statue_x) < 1e-3f && std::fabs(s.z - e.statue_z) < 1e-3f &&
                            s.model_name && std::strcmp(s.model_name, e.statue_model) == 0);
    }
    EXPECT_TRUE(statue) << "no " << e.statue_model << " at " << e.statue_x << "," << e.statue_z;
    ASSERT_GT(g_gate_count, e.gate);
    const TimingGate& g = g_gates[e.gate];
    EXPECT_NEAR(g.pos[0], e.gate_x, 1e-3);
    EXPECT_NEAR(g.pos[2], e.gate_z, 1e-3);
    EXPECT_NEAR(g.facing[0], e.facing_x, 1e-3);
    EXPECT_NEAR(g.facing[2], e.facing_z, 1e-3);
    EXPECT_NEAR(g.radius, e.radius, 1e-3);
    EXPECT_NE(std::memcmp(g_track_digest, e.shipped_digest, TRACK_DIGEST_BYTES), 0);
    track_free();
    g_track_dir = nullptr;
}

}  // namespace
