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

// The bale's picture, 2s x s: its long sides on the left half (straw in streaks along
// the bale, crossed by the two bands of twine), its top on the upper right (streaks
// only) and its ends on the lower right (the cut ends of the straw).
std::vector<uint8_t> haybale_picture(int s)
{
    const int w = 2 * s;
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * s * 4);
    for (int y = 0; y < s; y++) {
        for (int x = 0; x < w; x++) {
            const int grain = build_jitter(x, y + 1000, kSeed, 10);
            int r, g, b;
            if (x >= s && y >= s / 2) {
                const int cut = build_jitter(x / 2, y / 2, kSeed + 7, 34);
                r = 196 + cut + grain, g = 162 + cut + grain, b = 80 + cut / 2 + grain;
            } else {
                const int streak = build_jitter(x / 6, y, kSeed, 28);
                r = 206 + streak + grain, g = 170 + streak + grain, b = 84 + streak / 2 + grain;
            }
            const int band = x % (s / 2);
            if (x < s && band >= s / 4 - 1 && band <= s / 4 + 1) r = 118 + grain, g = 84 + grain, b = 46 + grain;
            put_pixel(rgba, w, x, y, r, g, b);
        }
    }
    return rgba;
}

int gen_haybale(BuildContext& ctx)
{
    // A small square bale: 3 ft long (x), 1.5 ft high, 1.75 ft deep, standing on y = 0,
    // laid with its twine on the long sides.
    BuildModel model;
    BuildMesh straw;
    straw.shininess = 4.0f;
    straw.specular[0] = straw.specular[1] = straw.specular[2] = 0.05f;
    mesh_append(straw, mesh_box(3.0f, 1.5f, 1.75f), xform_translate(0.0f, 0.75f, 0.0f));
    // mesh_box's faces come in the order +x, -x, +y, -y, +z, -z, four vertices each.
    const float e = 1.0f / 128.0f;
    const float cells[3][4] = {{0.5f + e, e, 1 - e, 0.5f - e},  // ends
                               {0.5f + e, 0.5f + e, 1 - e, 1 - e},  // top and bottom
                               {e, e, 0.5f - e, 1 - e}};            // long sides
    for (int f = 0; f < 6; f++) {
        const float* c = cells[f / 2];
        for (int i = 4 * f; i < 4 * f + 4; i++) {
            straw.uvs[2 * i] = c[0] + (c[2] - c[0]) * straw.uvs[2 * i];
            straw.uvs[2 * i + 1] = c[1] + (c[3] - c[1]) * straw.uvs[2 * i + 1];
        }
    }
    model.meshes.push_back(straw);
    Bytes zm = zm_bytes(model);
    Bytes png = build_png_rgba(ctx, "haybale.png", haybale_picture(64), 128, 64);
    if (zm.empty() || png.empty()) return 0;
    build_add_member("haybale.zm", zm);
    build_add_member("haybale.png", png);
    return 1;
}

// Atlas of the start gate: the steel panel with its rows of slots above, the painted
// top rail lower left, bare steel lower right.
std::vector<uint8_t> startgate_picture(int size)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            const int grain = build_jitter(x, y, kSeed, 6);
            int r, g, b;
            if (y < size / 2) {
                // Slots four rows high, staggered, in a frame of plain steel.
                const bool edge = x < 3 || x >= size - 3 || y < 3 || y >= size / 2 - 3;
                const int row = (y - 3) / 5, col = (x - 3 + (row % 2) * 4) / 8;
                const bool slot = !edge && row < 5 && (y - 3) % 5 < 3 && (x - 3 + (row % 2) * 4) % 8 < 6 && col >= 0;
                r = g = b = slot ? 46 : 168;
                b += slot ? 4 : 8;
            } else if (x < size / 2) {
                r = 236, g = 112, b = 20;  // signal orange
            } else {
                r = g = b = 182;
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
    const size_t n = static_cast<size_t>(snprintf(header, sizeof header, "P6\n%d %d\n255\n", w, h));
    Bytes out(n + rgb.size());
    memcpy(out.data(), header, n);
    if (!rgb.empty()) memcpy(out.data() + n, rgb.data(), rgb.size());
    return out;
}

// Turn of the gate between up and down: the race stands it up by 3 pi / 16 about the
// hinge (the model's x axis) before the drop and lets it fall back to the model's own
// pose, so the model is built fallen toward the riders (its +z side) by that much.
constexpr float kGateSwing = 3.0f * 3.14159265358979f / 16.0f;

int gen_startgate(BuildContext&)
{
    // One rider's gate: a slotted steel panel 2.8 ft wide and 1.7 ft high in a frame of
    // square tube, hinged along the ground on the riders' side of the lane.
    BuildModel model;
    BuildMesh plate;
    plate.shininess = 16.0f;
    plate.specular[0] = plate.specular[1] = plate.specular[2] = 0.3f;
    const BuildXform fallen = xform_rotate_x(kGateSwing);
    auto part = [&](BuildMesh m, float x, float y, float z, float u0, float v0, float u1, float v1) {
        const int first = plate.vertex_count();
        mesh_append(plate, m, xform_mul(fallen, xform_translate(x, y, z)));
        mesh_map_uv(plate, first, u0, v0, u1, v1);
    };
    part(mesh_box(2.7f, 1.45f, 0.05f), 0.0f, 0.88f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f);            // slotted panel
    part(mesh_box(2.8f, 0.14f, 0.12f), 0.0f, 1.63f, 0.0f, 0.02f, 0.02f, 0.48f, 0.48f);        // painted top rail
    for (int side = -1; side <= 1; side += 2)
        part(mesh_box(0.1f, 1.6f, 0.1f), 1.37f * side, 0.9f, 0.0f, 0.52f, 0.02f, 0.98f, 0.48f);  // uprights
    part(mesh_box(2.8f, 0.1f, 0.1f), 0.0f, 0.16f, 0.0f, 0.52f, 0.02f, 0.98f, 0.48f);          // bottom rail
    model.meshes.push_back(plate);

    // The hinge tube and its knuckles are chrome (drawn in the environment pass); they
    // turn about their own axis.
    BuildMesh chrome;
    chrome.shininess = MESH_ENVIRONMENT;
    chrome.alpha = 1.0f;
    chrome.specular[0] = chrome.specular[1] = chrome.specular[2] = 0.5f;
    const float left[3] = {-1.45f, 0.06f, 0.0f}, right[3] = {1.45f, 0.06f, 0.0f};
    mesh_append(chrome, mesh_tube_between(left, right, 0.06f, 10, true), BuildXform{});
    for (float x : {-1.2f, 0.0f, 1.2f}) {
        const float a[3] = {x - 0.12f, 0.06f, 0.0f}, b[3] = {x + 0.12f, 0.06f, 0.0f};
        mesh_append(chrome, mesh_tube_between(a, b, 0.09f, 10, true), BuildXform{});
    }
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
