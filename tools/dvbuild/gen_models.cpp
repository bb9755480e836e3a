// Trackside models: the hay bale and the start gate, with their textures.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/noise.h"
#include "tools/dvbuild/mesh.h"
#include "core/model.h"

namespace {

// The seed of this file's pictures.
constexpr uint32_t kSeed = 0x6d6f646cu;

void put_pixel(std::vector<uint8_t>& rgba, int w, int x, int y, int r, int g, int b)
{
    uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
    p[0] = build_byte(r), p[1] = build_byte(g), p[2] = build_byte(b), p[3] = 255;
}

// Straw in horizontal streaks with two bands of twine round the bale.
std::vector<uint8_t> haybale_picture(int size)
{
    std::vector<uint8_t> rgba(static_cast<size_t>(size) * size * 4);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const int streak = build_jitter(x / 6, y, kSeed, 28);
            const int grain = build_jitter(x, y + 1000, kSeed, 10);
            int r = 206 + streak + grain, g = 170 + streak + grain, b = 84 + streak / 2 + grain;
            const int band = x % (size / 2);
            if (band >= size / 4 - 1 && band <= size / 4 + 1) r = 118 + grain, g = 84 + grain, b = 46 + grain;
            put_pixel(rgba, size, x, y, r, g, b);
        }
    }
    return rgba;
}

int gen_haybale(BuildContext& ctx)
{
    // A small square bale: 3 ft long, 1.5 ft high, 1.75 ft deep, standing on y = 0.
    BuildModel model;
    BuildMesh straw;
    straw.shininess = 4.0f;
    straw.specular[0] = straw.specular[1] = straw.specular[2] = 0.05f;
    mesh_append(straw, mesh_box(3.0f, 1.5f, 1.75f), xform_translate(0.0f, 0.75f, 0.0f));
    model.meshes.push_back(straw);
    Bytes zm = zm_bytes(model);
    Bytes png = build_png_rgba(ctx, "haybale.png", haybale_picture(64), 64, 64);
    if (zm.empty() || png.empty()) return 0;
    build_add_member("haybale.zm", zm);
    build_add_member("haybale.png", png);
    return 1;
}

// Atlas of the start gate: the plate's warning stripes above, bare metal below.
std::vector<uint8_t> startgate_picture(int size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const int grain = build_jitter(x, y, kSeed, 6);
            int r, g, b;
            if (y < size / 2) {
                const bool stripe = ((x + y) / 8) % 2 == 0;
                r = stripe ? 236 : 30, g = stripe ? 176 : 30, b = stripe ? 24 : 34;
            } else {
                r = g = b = 150;
            }
            uint8_t* p = &rgb[(static_cast<size_t>(y) * size + x) * 3];
            p[0] = build_byte(r + grain), p[1] = build_byte(g + grain), p[2] = build_byte(b + grain);
        }
    }
    return rgb;
}

// A binary PPM: the loader's magic, size, maxval 255 and RGB rows top to bottom.
Bytes ppm_bytes(const std::vector<uint8_t>& rgb, int w, int h)
{
    char header[64];
    snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h);
    Bytes out(header, header + strlen(header));
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

int gen_startgate(BuildContext&)
{
    // One rider's gate: a plate 2.6 ft wide that stands across the lane, held by two posts
    // on a ground bar. The posts and the bar are chrome (drawn in the environment pass).
    BuildModel model;
    BuildMesh plate;
    plate.shininess = 16.0f;
    plate.specular[0] = plate.specular[1] = plate.specular[2] = 0.3f;
    const int first = plate.vertex_count();
    mesh_append(plate, mesh_box(2.6f, 1.5f, 0.08f), xform_translate(0.0f, 1.05f, 0.0f));
    mesh_map_uv(plate, first, 0.0f, 0.5f, 1.0f, 1.0f);  // the striped upper half of the picture
    for (int side = -1; side <= 1; side += 2) {
        const int foot = plate.vertex_count();
        mesh_append(plate, mesh_box(0.3f, 0.12f, 1.6f), xform_translate(1.4f * side, 0.06f, 0.3f));
        mesh_map_uv(plate, foot, 0.0f, 0.0f, 1.0f, 0.5f);
    }
    model.meshes.push_back(plate);

    BuildMesh chrome;
    chrome.shininess = MESH_ENVIRONMENT;
    chrome.alpha = 1.0f;
    chrome.specular[0] = chrome.specular[1] = chrome.specular[2] = 0.5f;
    for (int side = -1; side <= 1; side += 2) {
        const float bottom[3] = {1.4f * side, 0.12f, 0.0f}, top[3] = {1.4f * side, 2.0f, 0.0f};
        mesh_append(chrome, mesh_tube_between(bottom, top, 0.06f, 10, true), BuildXform{});
    }
    const float left[3] = {-1.4f, 0.2f, 0.0f}, right[3] = {1.4f, 0.2f, 0.0f};
    mesh_append(chrome, mesh_tube_between(left, right, 0.05f, 10, false), BuildXform{});
    model.meshes.push_back(chrome);

    Bytes zm = zm_bytes(model);
    if (zm.empty()) return 0;
    build_add_member("startgate.zm", zm);
    build_add_member("startgate.ppm", ppm_bytes(startgate_picture(64), 64, 64));
    return 1;
}

int gen_models(BuildContext& ctx) { return gen_haybale(ctx) && gen_startgate(ctx); }

}  // namespace

DV_DATA_GENERATOR("models", 40, gen_models);
