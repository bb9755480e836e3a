// The editor's input events and its step each tick: the left button presses widgets or
// works on the map, the right button pans, and keys not taken by a widget go through
// the key table. Tab always goes on to the main loop, which leaves the editor with it.
#include "editor/input.h"
#include <cctype>
#include <cmath>
#include <cstdio>
#include "core/settings.h"
#include "editor/decals.h"
#include "editor/editor.h"
#include "editor/gradient.h"
#include "editor/objects.h"
#include "editor/pov.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "terrain/terrain.h"

namespace {

constexpr int kTab = 9;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;

// The panel's hot item follows the mouse; it is looked up only when the mouse moved.
void look_up_hot()
{
    // A still mouse keeps the old hot item, even if the widgets under it change meanwhile.
    if (g_mouse_x == g_editor.last_mouse_x && g_mouse_y == g_editor.last_mouse_y) return;
    g_editor.last_mouse_x = g_mouse_x;
    g_editor.last_mouse_y = g_mouse_y;
    g_editor.hot = widget_hit_list(g_editor_hot_items);
}

void echo_key(int code)
{
    if (std::isprint(static_cast<unsigned char>(code)))
        std::snprintf(g_editor.key_text, sizeof g_editor.key_text, "Pressed 0x%02x ('%c')", code, code);
    else
        std::snprintf(g_editor.key_text, sizeof g_editor.key_text, "Pressed 0x%02x", code);
    g_editor.status = g_editor.key_text;
}

// Commits before the mode changes, so editor_commit still sees the old mode. Choosing the current
// mode again commits nothing.
void select_mode(int mode)
{
    if (g_editor.mode != mode) editor_commit();
    g_editor.mode = mode;
}

// One key press moves the view by a quarter of its span: 100 units when the span is 400.
void pan(float dx, float dz)
{
    float step = 0.25f * editor_view_span();
    g_editor.view_x += dx * step;
    g_editor.view_z += dz * step;
}

// The brush modes that the number keys select, "1" to "9".
constexpr int kNumberModes[9] = {EDITOR_SMOOTH,       EDITOR_SNAP,         EDITOR_LINEAR_PAINT,
                                 EDITOR_LINEAR_ADD,   EDITOR_RADIAL_PAINT, EDITOR_RADIAL_ADD,
                                 EDITOR_GRADIENT_PLACEMENT, EDITOR_GRADIENT_EDIT, EDITOR_TIMING_GATE};

}  // namespace

// Releases are never taken. The pan keys are variables and come before the table, so one set to a
// letter hides that letter's command here.
int editor_key(int code, int pressed)
{
    if (!pressed) return 0;
    const int mode = g_editor.mode;
    if (code == g_key_left) return pan(-1, 0), 1;
    if (code == g_key_right) return pan(1, 0), 1;
    if (code == g_key_up) return pan(0, -1), 1;
    if (code == g_key_down) return pan(0, 1), 1;
    switch (code) {
    case '=':
        // Past the slider's maximum on purpose: the keys zoom in as far as one likes.
        g_editor_zoom.value += 0.5;
        return 1;
    case '-':
        g_editor_zoom.value = std::fmax(g_editor_zoom.value - 0.5, g_editor_zoom.min);
        return 1;
    case ']':
        g_editor_strength.value = std::fmin(g_editor_strength.value + g_editor_strength.step, g_editor_strength.max);
        return 1;
    case '[':
        g_editor_strength.value = std::fmax(g_editor_strength.value - g_editor_strength.step, g_editor_strength.min);
        return 1;
    case 'i':
        if (mode == EDITOR_STATUES) editor_statues_interpolate();
        return 1;
    case 's':
        editor_save();
        return 1;
    case 'p':
        g_editor.status = track_pov_write() ? "Pov!" : "Can't write 'track.pov'";
        return 1;
    case 'u':
        editor_commit();
        return 1;
    case kBackspace:
        editor_undo();
        return 1;
    case 'f':
        // Works in each mode, on whichever gradient is selected.
        gradient_profile_reset();
        return 1;
    case kDelete:
    case 'x':
        if (mode == EDITOR_BILLBOARDS) return editor_billboard_delete(), 1;
        if (mode == EDITOR_STATUES) return editor_statue_delete(), 1;
        if (mode == EDITOR_DECALS) return editor_decal_delete(0.0f), 1;
        // Outside the object modes the key is not the editor's, so the caller gets 0.
        return 0;
    case 'X':
        if (mode == EDITOR_DECALS) return editor_decal_delete(50.0f), 1;
        return 0;
    case 'd':
        if (mode == EDITOR_STATUES) return editor_statue_place(), 1;
        if (mode == EDITOR_DECALS) return editor_decal_add(1), 1;
        return 0;
    default:
        break;
    }
    if (code >= '1' && code <= '9') {
        // The digit's offset from '1' is the index: '3' gives 2, which is EDITOR_LINEAR_PAINT.
        select_mode(kNumberModes[code - '1']);
        return 1;
    }
    return 0;
}

int editor_input(int code, int pressed)
{
    if (code == kTab) return 0;
    // The echo comes before the key is handled, so a command that sets its own status message
    // replaces it.
    if (pressed && code >= 0 && code < 256) echo_key(code);
    // The hot item has to be current before a press is given to a widget or to the map.
    look_up_hot();
    if (code == g_key_mouse_left) {
        if (pressed) {
            g_editor.stroke = 0;
            if (g_editor.hot >= 0) {
                // left holds 0 for no press, 1 for a press on the map, or the widget's index with
                // the flag. The flag keeps widget 0 apart from no press and widget 1 apart from
                // the map.
                g_editor.left = g_editor.hot | EDITOR_WIDGET_PRESSED;
                editor_widget_click(code);
                return 0;
            }
            g_editor.left = 1;
            editor_map_press();
            return 1;
        }
        // Goes by where the press began: a stroke that ends over the panel is still released, and
        // a widget press let go over the map releases nothing there.
        if (g_editor.left == 1) editor_map_release();
        g_editor.left = 0;
        return 1;
    }
    if (code == g_key_mouse_right) {
        g_editor.right = pressed ? 1 : 0;
        if (pressed) {
            g_editor.pan_x = static_cast<float>(g_mouse_x);
            g_editor.pan_y = static_cast<float>(g_mouse_y);
        }
        return 1;
    }
    // Over a widget all other keys belong to it; their releases are swallowed, so the key table
    // does not see them.
    if (g_editor.hot >= 0) {
        if (pressed) editor_widget_click(code);
        return 1;
    }
    return editor_key(code, pressed);
}

void editor_frame()
{
    look_up_hot();
    if (g_editor.right && g_screen_h > 0) {
        // Map units per pixel. With a span of 400 on 800 rows it is 0.5, so moving the mouse 10
        // pixels right shifts the view by -5 and the ground stays under the cursor.
        float W = editor_view_span() / static_cast<float>(g_screen_h);
        g_editor.view_x += (g_editor.pan_x - static_cast<float>(g_mouse_x)) * W;
        g_editor.view_z += (g_editor.pan_y - static_cast<float>(g_mouse_y)) * W;
        // Storing the position makes the next frame add only the movement since this one.
        g_editor.pan_x = static_cast<float>(g_mouse_x);
        g_editor.pan_y = static_cast<float>(g_mouse_y);
    }
    if (g_editor.left == 0) return;
    if (g_editor.left & EDITOR_WIDGET_PRESSED) {
        // The widget gets drag steps only while the mouse is on it. left is kept when the mouse
        // slides off, so coming back with the button held resumes the drag.
        if (g_editor.hot == (g_editor.left & ~EDITOR_WIDGET_PRESSED)) editor_widget_click(WIDGET_KEY_DRAG);
        return;
    }
    if (g_editor.left == 1) editor_map_frame();
}
