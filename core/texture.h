// The texture and image caches: every picture the game draws is fetched by name,
// shared, stamped with a generation and dropped by tex_purge when a race no longer
// uses it; plus .seq frame animations and race-number plates. Game thread only.
#pragma once
#include <cstddef>
#include "core/mem.h"

// Bit 16 of a width or height asks for repeat wrapping in that direction.
constexpr int TEX_REPEAT_BIT = 0x10000;

struct Texture {
    unsigned id;     // OpenGL texture name
    int generation;  // 0 = permanent
    size_t bytes;    // texture memory its upload added
    char* info;      // PNG text tags, or NULL
    char name[];     // without a leading '!'
};

struct Image {
    int width, height;
    int channels;  // always 4
    unsigned char* pixels;  // RGBA with the mip chain
    int generation;
    size_t bytes;
    char name[];
};

struct AnimFrame {
    int width, height;
    int channels;  // 3 or 4
    unsigned char* pixels;  // with the mip chain, owned by the animation
};

struct TextureAnim {
    unsigned id;
    int steps;
    int shown;           // frame index now on the texture
    int units_per_step;
    int loop;
    int start;
    int stopped;
    AnimFrame* frames;
    int* step_frames;    // frame index per step
    int frame_count;
};

extern DynArray<Texture*> g_textures;
extern DynArray<Image*> g_images;
extern DynArray<TextureAnim*> g_tex_anims;
extern int g_tex_generation;
extern unsigned long g_tex_bytes;
extern int g_texture_detail;
// --debug; start-up sets it (and g_texture_detail from "Model Texture Detail").
extern int g_debug;

unsigned tex_get(const char* name);
int img_get(const char* name, unsigned char** pixels, int* width, int* height);
const char* tex_name(unsigned id);
const char* tex_info_text(unsigned id);
const char* img_name(const unsigned char* pixels);

unsigned tex_upload(const unsigned char* pixels, int width, int height, int channels, int repeat_s, int repeat_t);
unsigned tex_upload_flags(const unsigned char* pixels, int width, int height, int channels);
unsigned tex_create(const unsigned char* pixels, int width, int height, int channels, int drop);
unsigned char* img_fit_pow2(unsigned char* pixels, int* width, int* height, int channels, int drop);
unsigned tex_make_number_plate(const char* text, int width, int height, const unsigned char bg[3], const unsigned char fg[3]);

void tex_anim_update(int time);
void tex_anim_start(unsigned id, int start);
void tex_anim_stop(unsigned id);

void tex_purge();
