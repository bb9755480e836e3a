// The track editor's state over the loaded track: its sixteen modes, the panel's widget
// records and hot-item table, commit and the undo ring of terrain snapshots, Save, and
// the view's mapping from window pixels to map points.
#pragma once
#include <cstdint>
#include "core/mem.h"
#include "core/settings.h"

struct Terrain;

enum EditorMode {
    EDITOR_RAISE,
    EDITOR_LOWER,
    EDITOR_SMOOTH,
    EDITOR_SMUDGE,
    EDITOR_SNAP,
    EDITOR_LINEAR_PAINT,
    EDITOR_LINEAR_ADD,
    EDITOR_RADIAL_PAINT,
    EDITOR_RADIAL_ADD,
    EDITOR_GRADIENT_PLACEMENT,
    EDITOR_GRADIENT_EDIT,
    EDITOR_TIMING_GATE,
    EDITOR_BILLBOARDS,
    EDITOR_STATUES,
    EDITOR_TILEMAP,
    EDITOR_DECALS,
    EDITOR_MODE_COUNT
};

// SubMode choices.
enum { EDITOR_ASSIGN, EDITOR_RAISE_ONLY, EDITOR_LOWER_ONLY };
// Orientation choices of new decals.
enum { EDITOR_ORIENT_COPY, EDITOR_ORIENT_RANDOM, EDITOR_ORIENT_FLOW, EDITOR_ORIENT_FLOW2, EDITOR_ORIENT_UPHILL };

constexpr int EDITOR_UNDO_LEVELS = 8;
// Left-button state while a panel widget is pressed: the hot item OR this.
constexpr int EDITOR_WIDGET_PRESSED = 0x10000;
constexpr int EDITOR_HOT_ITEMS = 37;

// A profile point: height at a distance along its gradient from the start.
struct GradientPoint {
    float distance;
    float height;
};

// A straight ramp from (x0, z0) towards (x1, z1) whose cross-section is its profile.
// types holds one byte per profile point (1 = the segment to the next point is a
// curve, anything else a line); both arrays always have the same count.
struct Gradient {
    float x0, z0;
    float x1, z1;
    DynArray<GradientPoint> profile;
    DynArray<unsigned char> types;
};

struct EditorUndoSlot {
    uint8_t* colours;  // side * side * 3 bytes of shading
    float* heights;    // side * side
};

struct EditorState {
    float* reference;       // the heights as of the last commit; every brush computes from them
    int modified;           // a brush or gradient pass ran since the last commit
    float view_x, view_z;   // map point at the centre of the view
    int left;               // 0 idle, 1 a stroke on the map, hot item | EDITOR_WIDGET_PRESSED
    int right;              // 1 while the right button pans
    int stroke;             // frames since the left press
    float pan_x, pan_y;     // mouse pixels at the last panning step
    int mode;
    int gate;               // selected timing gate, -1 none
    int drag;               // 0 nothing, 1 the object (a gradient's start), 2 its handle (end)
    float smudge_x, smudge_z;
    DynArray<Gradient> gradients;
    int point;              // selected profile point of the selected gradient, -1 none
    int gradient;           // selected gradient, -1 none
    int billboard;
    int new_billboard;      // made by the last Billboards click, -1 none
    int statue;
    int decal;
    EditorUndoSlot undo[EDITOR_UNDO_LEVELS];
    int undo_next;          // slot the next snapshot fills
    int undo_count;         // snapshots held
    const char* status;     // the panel's last row
    int hot;                // widget under the mouse, -1 none
    int last_mouse_x, last_mouse_y;
    char key_text[64];      // the key echo
    char save_text[192];    // a failed Save's status
};

extern EditorState g_editor;
extern Terrain* g_editor_terrain;

// The panel's widget records.
extern NumberSetting g_editor_tile;
extern NumberSetting g_editor_zoom;
extern Button g_editor_dummy;
extern ChoiceSetting g_editor_hide_different;
extern ChoiceSetting g_editor_orientation;
extern NumberSetting g_editor_decal_spacing;
extern Button g_editor_clear_switch;
extern Button g_editor_set_switch;
extern Button g_editor_flatten;
extern Button g_editor_set_from_terrain;
extern NumberSetting g_editor_granularity;
extern ChoiceSetting g_editor_segment_type;
extern Button g_editor_copy_gradient;
extern Button g_editor_new_gradient;
extern NumberSetting g_editor_height;
extern NumberSetting g_editor_billboard_spacing;
extern NumberSetting g_editor_radius;
extern NumberSetting g_editor_focus;
extern NumberSetting g_editor_strength;
extern Button g_editor_save;
extern ChoiceSetting g_editor_submode;
extern Button g_editor_mode_buttons[EDITOR_MODE_COUNT];
// The widgets' rects in hot-item order, NULL-terminated (the index is the hot item).
extern const Rect* const g_editor_hot_items[EDITOR_HOT_ITEMS + 1];

// Called by track loading when the editor is enabled; window is not used.
void editor_init(void* window, Terrain* terrain);
// Called by track freeing when the editor is enabled.
void editor_free();

// Status "OK"; when a pass ran since the last commit, the heights become the new
// reference and an undo snapshot.
void editor_commit();
// Writes every file of the track; status "Saved!" only when all were written.
// 1 when every writer succeeded.
int editor_save();
// Copies the heights and shading into the next undo slot.
void editor_undo_snapshot();
// Commits, then restores the snapshot before the newest one.
void editor_undo();

// Window pixels (in) to map x, z (out); in and out may be the same array.
void editor_screen_to_map(const float in[2], float out[2]);
// The map point under the mouse.
void editor_cursor(float out[2]);
// World units the view spans vertically: extent / 2^Zoom.
float editor_view_span();
// Symbol unit: a hundredth of the view span, at least one world unit.
float editor_symbol_unit();
// Half a symbol unit: how near the cursor must be to pick a point.
float editor_pick_radius();
// Distance of the turning handles from their objects.
float editor_handle_distance();
// The brush radius in world units (Radius is in pixels); 0 when the window has no height.
int editor_brush_radius(float* out);
// A uniform number in [0, 1) from the editor's own generator.
float editor_random();

// The main loop in the editor view: one frame drawn in place of the 3D scene, every input
// event first (1 consumed, 0 the main loop goes on with it; Tab never is), and once a tick.
void editor_draw();
int editor_input(int code, int pressed);
void editor_frame();
// Acts on the hot item of the panel with an input code: a key, the left mouse button, or
// the drag code WIDGET_KEY_DRAG while the left button stays down on it.
void editor_widget_click(int code);

// A left press on the map: brushes and Snap commit, the object modes pick what lies under
// the cursor (or add a copy of the selection).
void editor_map_press();
// The per-frame work of the current mode while the left button holds a stroke on the
// map: brushes every 32nd frame, Snap every 16th, tile painting, gradient, gate,
// billboard, statue and decal drags.
void editor_map_frame();
// The end of a stroke on the map: brushes and Snap commit; a flat gradient follows its length.
void editor_map_release();
