// The track editor's state: start values, the panel's widget records, commit and the
// undo ring, Save through every writer of the track, and the view's pixel-to-map rule.
#include "editor/editor.h"
#include <SDL2/SDL_opengl.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "editor/brush.h"
#include "editor/decals.h"
#include "editor/edinfo.h"
#include "editor/gradient.h"
#include "editor/objects.h"
#include "editor/tiles.h"
#include "shell/mainloop.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "terrain/track.h"

// Holds the editor's state and moves terrain edits between three places: the live heights, a
// reference copy and a ring of snapshots. editor_init allocates the buffers and takes the first
// snapshot. A press, a frame and a release on the map are then dispatched by the current mode, and
// editor_commit turns changed heights into the new reference plus one snapshot, which editor_undo
// later steps back through. The view functions turn window pixels into map points from the view
// centre and the Zoom value, and the picking and brush sizes derive from the same span.
EditorState g_editor;
Terrain* g_editor_terrain = nullptr;

namespace {

constexpr Rect kOffScreen = {-1, -1, -1, -1};

// The option count is deduced from the array, so it cannot drift from the list. Only a pointer to
// the options is stored, so the array must outlive the record.
template <size_t N>
constexpr ChoiceSetting choice(const char* label, const char* const (&options)[N], int index)
{
    return ChoiceSetting{label, options, static_cast<int>(N), index, kOffScreen};
}

constexpr NumberSetting slider(const char* label, double value, double step, double min, double max)
{
    return NumberSetting{label, value, step, min, max, kOffScreen, 0, 0};
}

constexpr Button button(const char* label) { return Button{label, kOffScreen}; }

constexpr const char* kNoYes[] = {"No", "Yes"};
// The order must match the EDITOR_ORIENT_ values, because the setting's index is initialised with
// one of them.
constexpr const char* kOrientations[] = {"Copy", "Random", "Flow", "Flow2", "Uphill"};
constexpr const char* kSegmentTypes[] = {"Line", "Curve"};
// Same order as EDITOR_ASSIGN, EDITOR_RAISE_ONLY and EDITOR_LOWER_ONLY.
constexpr const char* kSubModes[] = {"Assign", "Raise Only", "Lower Only"};

}  // namespace

NumberSetting g_editor_tile = slider("Tile", 0, 1, 0, 255);
NumberSetting g_editor_zoom = slider("Zoom", 1, 0.125, -3, 8);
Button g_editor_dummy = button("dummy");
ChoiceSetting g_editor_hide_different = choice("Hide different", kNoYes, 0);
ChoiceSetting g_editor_orientation = choice("Orientation", kOrientations, EDITOR_ORIENT_FLOW);
NumberSetting g_editor_decal_spacing = slider("Spacing", 0.75, 0.0625, 0.25, 4);
Button g_editor_clear_switch = button("Clear AI Switch Point");
Button g_editor_set_switch = button("Set AI Switch Point");
Button g_editor_flatten = button("Flatten");
Button g_editor_set_from_terrain = button("Set From Terrain");
NumberSetting g_editor_granularity = slider("Granularity", 0, 0.0625, 0, 1);
ChoiceSetting g_editor_segment_type = choice("Segment Type", kSegmentTypes, 0);
Button g_editor_copy_gradient = button("Copy Gradient");
Button g_editor_new_gradient = button("New Gradient");
NumberSetting g_editor_height = slider("Height", 0, 0.25, -50, 50);
NumberSetting g_editor_billboard_spacing = slider("Spacing", 1, 0.25, 0.25, 1000);
NumberSetting g_editor_radius = slider("Radius", 64, 1, 1, 128);
NumberSetting g_editor_focus = slider("Focus", 0.5, 0.03125, 0, 1);
NumberSetting g_editor_strength = slider("Strength", 3, 0.25, -5, 5);
Button g_editor_save = button("Save");
ChoiceSetting g_editor_submode = choice("SubMode", kSubModes, EDITOR_ASSIGN);
// Labels stand in EditorMode order; a new mode needs its button at the same position here and its
// rect in the hot-item table.
Button g_editor_mode_buttons[EDITOR_MODE_COUNT] = {
    button("Raise"),
    button("Lower"),
    button("Smooth"),
    button("Smudge"),
    button("Snap"),
    button("Gradient Linear Paint"),
    button("Gradient Linear Add"),
    button("Gradient Radial Paint"),
    button("Gradient Radial Add"),
    button("Gradient Placement"),
    button("Gradient Edit"),
    button("Timing Gate"),
    button("Billboards"),
    button("Statues"),
    button("Tilemap Edit"),
    button("Decals"),
};

// Sixteen mode buttons and twenty-one other widgets make the 37 of EDITOR_HOT_ITEMS, with the null
// after them. The table holds addresses, so a rect changed later in its record is seen here
// without an update.
const Rect* const g_editor_hot_items[EDITOR_HOT_ITEMS + 1] = {
    &g_editor_mode_buttons[0].rect,  &g_editor_mode_buttons[1].rect,  &g_editor_mode_buttons[2].rect,
    &g_editor_mode_buttons[3].rect,  &g_editor_mode_buttons[4].rect,  &g_editor_mode_buttons[5].rect,
    &g_editor_mode_buttons[6].rect,  &g_editor_mode_buttons[7].rect,  &g_editor_mode_buttons[8].rect,
    &g_editor_mode_buttons[9].rect,  &g_editor_mode_buttons[10].rect, &g_editor_mode_buttons[11].rect,
    &g_editor_mode_buttons[12].rect, &g_editor_mode_buttons[13].rect, &g_editor_mode_buttons[14].rect,
    &g_editor_mode_buttons[15].rect, &g_editor_submode.rect,          &g_editor_save.rect,
    &g_editor_zoom.rect,             &g_editor_strength.rect,         &g_editor_focus.rect,
    &g_editor_radius.rect,           &g_editor_billboard_spacing.rect, &g_editor_height.rect,
    &g_editor_new_gradient.rect,     &g_editor_copy_gradient.rect,    &g_editor_segment_type.rect,
    &g_editor_granularity.rect,      &g_editor_set_from_terrain.rect, &g_editor_flatten.rect,
    &g_editor_set_switch.rect,       &g_editor_clear_switch.rect,     &g_editor_tile.rect,
    &g_editor_decal_spacing.rect,    &g_editor_orientation.rect,      &g_editor_hide_different.rect,
    &g_editor_dummy.rect,            nullptr,
};

namespace {

// Each side is widened before the multiplication, so the product is not computed in int.
size_t sample_count(const Terrain* t) { return static_cast<size_t>(t->side) * static_cast<size_t>(t->side); }

// Tile types 0, 1, ... that are plain materials (both their types name themselves) come
// first; the Tile slider offers only those.
double tile_maximum(const Terrain* t)
{
    // Bits 16-23 and 8-15 of a code hold the two types, and both must equal the index. With codes
    // 0x000000, 0x010100, 0x030200 the loop stops at k = 2, as 3 is not 2, and the maximum becomes
    // 1. A byte cannot equal 256, so the result never exceeds 255.
    int k = 0;
    while (k < t->tile_count) {
        int code = t->tile_code[k];
        if (((code >> 16) & 0xff) != k || ((code >> 8) & 0xff) != k) break;
        k++;
    }
    // With no plain tile at the front the maximum is 0, not -1, which keeps it from falling below
    // the slider's minimum.
    return k - 1 < 0 ? 0.0 : static_cast<double>(k - 1);
}

void reset_state(Terrain* terrain)
{
    // This overwrites the buffer pointers without freeing them, so editor_free has to run before.
    g_editor = EditorState{};
    g_editor_terrain = terrain;
    float extent = terrain ? terrain->field_size : 0.0f;
    g_editor.view_x = g_editor.view_z = extent * 0.5f;
    // Index 0 is a real item, so "nothing selected" has to be -1.
    g_editor.gate = -1;
    g_editor.point = -1;
    g_editor.gradient = -1;
    g_editor.billboard = 0;
    g_editor.new_billboard = -1;
    g_editor.statue = 0;
    g_editor.decal = 0;
    g_editor.status = "OK";
    g_editor.hot = -1;
    g_editor.last_mouse_x = g_editor.last_mouse_y = -1;
}

}  // namespace

// Prepares the editor for a newly loaded track. Without a usable height field it stops after the
// reset, leaving the reference and the undo slots null; commit, snapshot and undo test for that
// and do nothing to the terrain.
void editor_init(void*, Terrain* terrain)
{
    // A state still held (a reload without a free) goes first.
    editor_free();
    reset_state(terrain);
    dyn_init(g_editor.gradients);
    if (!terrain || !terrain->heights || terrain->side <= 0) return;

    size_t count = sample_count(terrain);
    for (EditorUndoSlot& slot : g_editor.undo) {
        slot.colours = static_cast<uint8_t*>(xmalloc(count * 3));
        slot.heights = static_cast<float*>(xmalloc(count * sizeof(float)));
    }
    g_editor.reference = static_cast<float*>(xmalloc(count * sizeof(float)));
    // Marking the untouched terrain as modified forces the commit to fill the reference and store
    // snapshot number one, the state that undo can finally return to.
    g_editor.modified = 1;
    editor_commit();

    g_editor_tile.max = tile_maximum(terrain);
    // The slider record is not part of g_editor and keeps its value across tracks, so a tile
    // chosen on one track may lie beyond the range of the next.
    if (g_editor_tile.value > g_editor_tile.max) g_editor_tile.value = g_editor_tile.max;

    if (g_track_dir) {
        char name[FS_PATH_MAX];
        if (std::snprintf(name, sizeof name, "@%s/edinfo", g_track_dir) < static_cast<int>(sizeof name)) edinfo_read(name);
    }
    g_editor.status = "OK";
}

// Pointers are nulled after release, so a second call, or one before any editor_init, passes only
// null to free, which ignores it.
void editor_free()
{
    std::free(g_editor.reference);
    g_editor.reference = nullptr;
    for (EditorUndoSlot& slot : g_editor.undo) {
        std::free(slot.colours);
        std::free(slot.heights);
        slot.colours = nullptr;
        slot.heights = nullptr;
    }
    g_editor.undo_next = g_editor.undo_count = 0;
    gradients_free();
    g_editor.gradient = -1;
    g_editor.point = -1;
}

// Makes the current heights the base for further brush work. The status is reset even when nothing
// changed; the copy and the snapshot are made together, so the reference matches the newest
// snapshot.
void editor_commit()
{
    g_editor.status = "OK";
    if (!g_editor.modified) return;
    g_editor.modified = 0;
    Terrain* t = g_editor_terrain;
    if (!t || !t->heights || !g_editor.reference) return;
    std::memcpy(g_editor.reference, t->heights, sample_count(t) * sizeof(float));
    editor_undo_snapshot();
}

void editor_undo_snapshot()
{
    Terrain* t = g_editor_terrain;
    EditorUndoSlot& slot = g_editor.undo[g_editor.undo_next];
    if (!t || !t->heights || !slot.heights) return;
    size_t count = sample_count(t);
    std::memcpy(slot.heights, t->heights, count * sizeof(float));
    // Terrain without shading gets a uniform 128 in its slot, so the slot never holds
    // uninitialised bytes.
    if (t->shading)
        std::memcpy(slot.colours, t->shading, count * 3);
    else
        std::memset(slot.colours, 128, count * 3);
    // The ring overwrites its oldest entry: after slot 7 the next is slot 0, while the count stays
    // at 8.
    g_editor.undo_next = (g_editor.undo_next + 1) % EDITOR_UNDO_LEVELS;
    if (g_editor.undo_count < EDITOR_UNDO_LEVELS) g_editor.undo_count++;
}

void editor_undo()
{
    Terrain* t = g_editor_terrain;
    if (!t || !t->heights || !g_editor.reference) return;
    // A locked terrain (a network race) keeps its heights; undo must not change them either.
    if (t->locked) {
        g_editor.status = "Terrain locked!";
        return;
    }
    // Pending changes become the newest snapshot first; otherwise the step back would skip past
    // them to the state before the last committed one.
    editor_commit();
    // The newest snapshot equals the current terrain, so going back needs a second one beneath it.
    // Eight slots therefore give at most seven steps.
    if (g_editor.undo_count < 2) {
        g_editor.status = "No more undo levels!";
        return;
    }
    g_editor.undo_count--;
    // Adding the level count minus one steps back by one without a negative remainder. With three
    // snapshots in slots 0 to 2, undo_next goes from 3 to 2, and the slot restored is (2 + 7) % 8
    // = 1. Slot 2 is then the next to be overwritten, so there is no redo.
    g_editor.undo_next = (g_editor.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS;
    const EditorUndoSlot& slot = g_editor.undo[(g_editor.undo_next + EDITOR_UNDO_LEVELS - 1) % EDITOR_UNDO_LEVELS];
    size_t count = sample_count(t);
    // The reference must go back along with the live heights, since brushes compute from it and
    // would otherwise bring the undone shape back.
    std::memcpy(g_editor.reference, slot.heights, count * sizeof(float));
    std::memcpy(t->heights, slot.heights, count * sizeof(float));
    if (t->shading) std::memcpy(t->shading, slot.colours, count * 3);
    g_editor.modified = 0;
    t->height_generation++;
    ground_tex_invalidate_rect(t, 0, 0, t->side, t->side);
    g_editor.status = "Undo!";
}

// Braced initialisers are evaluated left to right, which fixes the order of the writers. A failure
// does not stop the rest; the names of those that failed are joined into one status text.
int editor_save()
{
    struct Written {
        const char* file;
        int ok;
    };
    // Every writer runs, in this order, whatever the others did.
    Written results[] = {
        {"billboards", billboards_write()},
        {"timing_gates", gates_write()},
        {"terrain", g_editor_terrain ? terrain_save(g_editor_terrain) : 0},
        {"statues", statues_write()},
        {"edinfo", edinfo_write()},
    };
    // Index 2 is the terrain entry, so reordering the table means changing this line as well.
    if (!results[2].ok && terrain_save_failure()) results[2].file = terrain_save_failure();
    size_t used = 0;
    g_editor.save_text[0] = 0;
    for (const Written& w : results) {
        if (w.ok) continue;
        // If billboards and edinfo fail, the text reads "Can't save 'billboards', 'edinfo'". A
        // name that does not fit ends the loop, leaving a cut but terminated string.
        int n = std::snprintf(g_editor.save_text + used, sizeof g_editor.save_text - used, "%s'%s'",
                              used == 0 ? "Can't save " : ", ", w.file);
        if (n < 0 || used + static_cast<size_t>(n) >= sizeof g_editor.save_text) break;
        used += static_cast<size_t>(n);
    }
    if (g_editor.save_text[0]) {
        // The status keeps only a pointer, so the text lives in g_editor rather than in a local
        // buffer.
        g_editor.status = g_editor.save_text;
        return 0;
    }
    g_editor.status = "Saved!";
    return 1;
}

// Each whole Zoom step halves the span: a field of 1024 shows 128 units at Zoom 3 and 8192 at Zoom
// -3.
float editor_view_span()
{
    const Terrain* t = g_editor_terrain;
    if (!t) return 0.0f;
    return t->field_size / static_cast<float>(std::exp2(g_editor_zoom.value));
}

void editor_screen_to_map(const float in[2], float out[2])
{
    int w = g_screen_w, h = g_screen_h;
    // Both inputs are read before any output is written, which is what lets in and out be the same
    // array.
    float px = in[0], py = in[1];
    // A window without height maps every pixel to the view centre rather than dividing by 0.
    if (h <= 0 || !g_editor_terrain) {
        out[0] = g_editor.view_x;
        out[1] = g_editor.view_z;
        return;
    }
    float span = editor_view_span();
    // Both axes divide by the height, so a pixel covers the same distance in x and z whatever the
    // window's shape. In an 800 by 600 window with a span of 300, pixel x 700 lies (700 - 400) /
    // 600 * 300 = 150 units right of the view centre.
    out[0] = (px - static_cast<float>(w / 2)) / static_cast<float>(h) * span + g_editor.view_x;
    out[1] = (py - static_cast<float>(h / 2)) / static_cast<float>(h) * span + g_editor.view_z;
}

void editor_cursor(float out[2])
{
    float in[2] = {static_cast<float>(g_mouse_x), static_cast<float>(g_mouse_y)};
    editor_screen_to_map(in, out);
}

float editor_symbol_unit()
{
    // A span of 512 gives 5.12; a span of 50 would give 0.5 and is raised to 1, so symbols and
    // pick distances stop shrinking when zoomed far in.
    float u = editor_view_span() * 0.01f;
    return u > 1.0f ? u : 1.0f;
}

float editor_pick_radius() { return editor_symbol_unit() * 0.5f; }

float editor_handle_distance() { return editor_symbol_unit() * 4.0f; }

// Scales the pixel radius by world units per pixel: Radius 64 with a span of 256 in a window 1024
// high gives 16. Callers must check the result, because out can hold a value that is not finite
// when 0 is returned.
int editor_brush_radius(float* out)
{
    *out = 0.0f;
    if (g_screen_h <= 0 || !g_editor_terrain) return 0;
    *out = static_cast<float>(g_editor_radius.value) * editor_view_span() / static_cast<float>(g_screen_h);
    return std::isfinite(*out) && *out > 0.0f;
}

float editor_random()
{
    // xorshift32: the C library's rand has no range that the tools could rely on.
    static uint32_t state = 0x9e3779b9u;
    // These shifts never turn a nonzero state into zero, so the generator cannot get stuck. The
    // seed is constant, hence each run of the program yields the same sequence.
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Dropping eight bits leaves 24, which a float holds exactly; the largest result is 16777215 /
    // 16777216, so rounding cannot produce 1.
    return static_cast<float>(state >> 8) * (1.0f / 16777216.0f);
}

void editor_map_frame()
{
    // A pressed panel widget stores a different value in left, so dragging a slider does not also
    // edit the map.
    if (g_editor.left != 1) return;
    int old = g_editor.stroke;
    g_editor.stroke = (g_editor.stroke + 1) & 0x7fffffff;
    switch (g_editor.mode) {
    case EDITOR_RAISE:
    case EDITOR_LOWER:
    case EDITOR_SMOOTH:
    case EDITOR_SMUDGE:
    case EDITOR_LINEAR_PAINT:
    case EDITOR_LINEAR_ADD:
    case EDITOR_RADIAL_PAINT:
    case EDITOR_RADIAL_ADD:
        // The count before the increment is tested, so a stroke counted from 0 works on its first
        // frame, then on frames 32, 64 and so on.
        if (old % 32 == 0) editor_brush_pass();
        break;
    case EDITOR_SNAP:
        if (old % 16 == 0) editor_snap_pass();
        break;
    case EDITOR_GRADIENT_PLACEMENT:
        gradient_placement_drag();
        break;
    case EDITOR_GRADIENT_EDIT:
        gradient_edit_drag();
        break;
    case EDITOR_TILEMAP:
        if (old % 32 == 0) editor_tile_stroke();
        break;
    case EDITOR_TIMING_GATE:
        editor_gate_drag();
        break;
    case EDITOR_BILLBOARDS:
        editor_billboard_drag();
        break;
    case EDITOR_STATUES:
        editor_statue_drag();
        break;
    case EDITOR_DECALS:
        editor_decal_drag();
        break;
    default:
        break;
    }
}

// Brush modes commit before the stroke starts, so earlier pending changes get a snapshot of their
// own and the stroke computes from the heights as they are now.
void editor_map_press()
{
    switch (g_editor.mode) {
    case EDITOR_RAISE:
    case EDITOR_LOWER:
    case EDITOR_SMOOTH:
    case EDITOR_SNAP:
        editor_commit();
        break;
    case EDITOR_SMUDGE: {
        float q[2];
        editor_cursor(q);
        // The cursor position at the press is kept as the smudge's starting point.
        g_editor.smudge_x = q[0];
        g_editor.smudge_z = q[1];
        editor_commit();
        break;
    }
    case EDITOR_GRADIENT_PLACEMENT:
        gradient_placement_press();
        break;
    case EDITOR_GRADIENT_EDIT:
        gradient_edit_press();
        break;
    case EDITOR_TIMING_GATE:
        editor_gate_press();
        break;
    case EDITOR_BILLBOARDS:
        editor_billboard_press();
        break;
    case EDITOR_STATUES:
        editor_statue_press();
        break;
    case EDITOR_DECALS:
        editor_decal_select();
        break;
    default:
        // The gradient brushes and tile painting start on their first frame.
        break;
    }
}

// Committing here makes one stroke one undo step for the modes listed. The gradient brushes and
// tile painting fall to the default and take no snapshot at release.
void editor_map_release()
{
    switch (g_editor.mode) {
    case EDITOR_RAISE:
    case EDITOR_LOWER:
    case EDITOR_SMOOTH:
    case EDITOR_SMUDGE:
    case EDITOR_SNAP:
        editor_commit();
        break;
    case EDITOR_GRADIENT_PLACEMENT:
        gradient_placement_release();
        break;
    default:
        break;
    }
}
