// The setup menus: Bike Setup, Suspension and Gearing, Advanced Stability Setup (their
// values reach the watched bike at once when the player rides it), Customize Controls
// with the binding capture, Graphics/Sound Setup with the presets and the video mode,
// Advanced Graphics Setup, and Multiplayer.
#pragma once
#include <cstddef>
#include "core/settings.h"
#include "shell/menu.h"

struct Bike;

// The availability labels' colours.
constexpr ColorRGBA MENU_AVAILABLE_BOX = {0.0f, 1.0f, 0.0f, 0.5f};
constexpr ColorRGBA MENU_AVAILABLE_TEXT = {0.9f, 0.9f, 0.9f, 1.0f};
constexpr ColorRGBA MENU_UNAVAILABLE_BOX = {1.0f, 0.0f, 0.0f, 0.5f};
constexpr ColorRGBA MENU_UNAVAILABLE_TEXT = {0.0f, 0.0f, 0.0f, 1.0f};

// The ten Advanced Graphics values of one preset column.
struct GraphicsPreset {
    const char* name;
    double ground_detail;
    double ground_texture_detail;
    const char* ground_texture_dim;
    const char* ground_mipmaps;
    const char* render_texture;
    const char* use_shader;
    double model_detail;
    double model_texture_detail;
    const char* lens_flare;
    double roost_density;
};
constexpr int GRAPHICS_PRESET_COUNT = 4;
extern const GraphicsPreset g_graphics_presets[GRAPHICS_PRESET_COUNT];

// The server-history entry shown in the Server field, -1 for the typed text.
extern int g_server_history_pos;

MenuPageList setup_menus_list(int page);

void bike_setup_draw();
void bike_setup_input(int key);
void suspension_draw();
void suspension_input(int key);
void stability_draw();
void stability_input(int key);
void controls_draw();
void controls_input(int key);
void graphics_setup_draw();
void graphics_setup_input(int key);
void advanced_graphics_draw();
void advanced_graphics_input(int key);
void multiplayer_draw();
void multiplayer_input(int key);

// The watched bike when its rider is the local player; null otherwise.
Bike* setup_menus_viewed_bike();

// A binding row: drawn like a choice whose value box shows the binding.
void binding_row_draw(KeyBinding* b, int focused, const PagePen* pen, const PageScale* scale, float width,
                      float alignment, float label_fraction);
// What the row shows: "<<PRESS A KEY>>" while captured, the key, the axis and its
// direction, or "None".
void binding_text(const KeyBinding* b, char* out, size_t size);
// Starts a capture for the binding: every listed axis that is centred now is opened into
// g_capture_axes for the main loop to watch, and every pad is polled meanwhile. The
// main loop ends the capture (a key, a button or an axis becomes the binding, or Esc).
void binding_capture_start(KeyBinding* b);
// Once a frame (menu_draw): after a capture has ended, a pad button it bound keeps its
// pad polled, and the pads nothing is bound to are no longer polled.
void binding_capture_settle();

// The last preset column whose ten values all equal the settings, or -1 (custom).
int graphics_preset_current();
void graphics_preset_apply(int preset);
// Beside "Terrain Rendering Method" and "Use Shader Programs": 1 "Available".
int graphics_render_method_available();
int graphics_shaders_available();
