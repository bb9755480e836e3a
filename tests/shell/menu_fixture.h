// What the menu tests share: the game data of this build in a fresh home folder, the
// menu keys resolved by name as start-up resolves them, a GL view of a given window
// size with the projection every view uses, the window's pixels, and key presses.
#pragma once
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>
#include "core/file.h"
#include "core/msglog.h"
#include "core/settings.h"
#include "platform/input.h"
#include "platform/window.h"
#include "race/client.h"
#include "shell/mainloop.h"
#include "shell/menu.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "temp_dir.h"

// Points the file layer at a fresh home folder and the data folder of this build.
struct MenuGameData {
    TempDir tmp;
    MenuGameData()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
    }
    ~MenuGameData() { fs_reset(); }
    std::string home() const { return tmp.file("xdg") + "/Dirtvane/"; }
};

inline int key_code(const char* name)
{
    int code = -1;
    velk_key_code(nullptr, &code, name);
    return code;
}

// The fixed keys by their names, as start-up resolves them.
inline void menu_keys_resolve()
{
    g_key_up = key_code("up");
    g_key_down = key_code("down");
    g_key_left = key_code("left");
    g_key_right = key_code("right");
    g_key_enter = key_code("enter");
    g_key_kp_enter = key_code("keypad enter");
    g_key_esc = key_code("esc");
    g_key_page_up = key_code("page up");
    g_key_page_down = key_code("page down");
    g_key_mouse_left = VELK_MOUSE_LEFT;
}

// The projection every view uses, for a window of w x h at the bottom left of the GL
// surface, with the state the menus are drawn in.
inline void menu_view(int w, int h, float fov = 90)
{
    render_set_projection(float(w), float(h), fov);
    glEnable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    g_screen_w = w;
    g_screen_h = h;
}

// The window's pixels, rows from the top as the rectangles count them.
struct MenuPixels {
    int w, h;
    std::vector<unsigned char> px;  // RGB
    MenuPixels(int width, int height) : w(width), h(height), px(size_t(width) * height * 3)
    {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        std::vector<unsigned char> up(px.size());
        glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, up.data());
        for (int y = 0; y < h; y++)
            std::copy(up.begin() + size_t(h - 1 - y) * w * 3, up.begin() + size_t(h - y) * w * 3,
                      px.begin() + size_t(y) * w * 3);
    }
    const unsigned char* at(int x, int y) const { return &px[(size_t(y) * w + x) * 3]; }
    struct Box {
        int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
        bool empty() const { return x1 < 0; }
    };
    Box box(const std::function<bool(const unsigned char*)>& match) const
    {
        Box b;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                if (match(at(x, y))) {
                    b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                    b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
                }
        return b;
    }
};

// Presses for the open page, as the main loop passes them on.
inline void press(int code) { menu_input(code); }
inline void press_times(int code, int n)
{
    for (int i = 0; i < n; i++) menu_input(code);
}
// Moves the mouse to the middle of a rectangle and clicks there.
inline void click(const Rect& r)
{
    g_mouse_x = (r.x0 + r.x1) / 2;
    g_mouse_y = (r.y0 + r.y1) / 2;
    menu_hover();
    menu_input(g_key_mouse_left);
}

// Every test starts with the main menu open, nothing captured, nothing changed.
inline void menu_state_reset()
{
    menu_keys_resolve();
    g_menu_page = 0;
    g_menu_item = 0;
    g_menu_changed = 0;
    g_quit = 0;
    g_capture_binding = nullptr;
}

inline bool msg_seen(const std::string& text)
{
    for (const auto& line : g_msglog_lines)
        if (std::string(line).find(text) != std::string::npos) return true;
    return false;
}

// The newest line of the message ring, without a final newline.
inline std::string msg_last()
{
    std::string s = g_msglog_lines[(g_msglog_head + MSGLOG_LINES - 1) % MSGLOG_LINES];
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// A capture left running ends as the player ends one: Esc, through the main loop.
inline void capture_cancel()
{
    if (g_capture_binding) mainloop_capture_key(g_key_esc);
}
