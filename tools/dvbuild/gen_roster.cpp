// The robot roster's skins: every "-alt" riding gear, helmet, bike graphics and wheel
// picture that the race set-up's roster names, made from the default picture of its kind
// with the colours turned round the grey axis (greys, metal and rubber stay as they are),
// so each skin fits the models the default one textures.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>
#include "core/image.h"
#include "race/setup.h"
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/mesh.h"
#include "tools/dvbuild/noise.h"

namespace {

// The member name of a skin and of the default picture it is made from: "@kx125-alt2.png"
// gives "kx125-alt2.png" and "kx125.png", and its variant number 2.
bool skin_names(const char* path, std::string* member, std::string* base, int* variant)
{
    std::string name = path[0] == '@' ? path + 1 : path;
    size_t dash = name.rfind("-alt");
    if (dash == std::string::npos || name.size() < dash + 9 || name.compare(name.size() - 4, 4, ".png") != 0) return false;
    *member = name;
    *base = name.substr(0, dash) + ".png";
    *variant = std::atoi(name.c_str() + dash + 4);
    return *variant > 0;
}

// Turns the colour round the grey axis by angle (radians) and scales its brightness.
void recolour(uint8_t* p, float angle, float brightness)
{
    const float c = std::cos(angle), s = std::sin(angle), k = (1.0f - c) / 3.0f, r3 = std::sqrt(1.0f / 3.0f) * s;
    const float m[3][3] = {{c + k, k - r3, k + r3}, {k + r3, c + k, k - r3}, {k - r3, k + r3, c + k}};
    float in[3] = {static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2])};
    for (int i = 0; i < 3; i++) {
        float v = (m[i][0] * in[0] + m[i][1] * in[1] + m[i][2] * in[2]) * brightness;
        p[i] = build_byte(static_cast<int>(std::lround(v)));
    }
}

int make_skin(BuildContext& ctx, const std::string& member, const std::string& base, int variant)
{
    const Bytes* source = build_member(base);
    if (!source) {
        fprintf(stderr, "dvbuild: no %s to make %s from\n", base.c_str(), member.c_str());
        return 0;
    }
    std::string flat = "roster-" + base;
    const std::string path = ctx.scratch + flat;
    if (!build_write_file(BuildContext{ctx.scratch, ctx.scratch}, flat, *source)) return 0;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0, channels = 0;
    char* info = nullptr;
    if (!img_read_png(path.c_str(), &pixels, &w, &h, &channels, &info)) {
        fprintf(stderr, "dvbuild: can't read %s\n", path.c_str());
        return 0;
    }
    free(info);
    std::vector<uint8_t> rgba(static_cast<size_t>(w) * h * 4);
    // Each variant its own turn of the colour wheel; the third also a little darker.
    const float angle = static_cast<float>(variant) * 2.0f, brightness = variant % 3 == 0 ? 0.8f : 1.0f;
    for (size_t i = 0; i < static_cast<size_t>(w) * h; i++) {
        uint8_t* q = &rgba[i * 4];
        const unsigned char* p = pixels + i * channels;
        q[0] = p[0], q[1] = p[1], q[2] = p[2], q[3] = channels == 4 ? p[3] : 255;
        recolour(q, angle, brightness);
    }
    free(pixels);
    Bytes png = build_png_rgba(ctx, member, rgba, w, h);
    if (png.empty()) return 0;
    build_add_member(member, std::move(png));
    return 1;
}

int gen_roster(BuildContext& ctx)
{
    std::set<std::string> made;
    int ok = 1;
    for (const RobotRider& r : g_robot_roster)
        for (const char* skin : {r.riding_gear, r.helmet, r.bike_graphics, r.wheel_graphics}) {
            if (!skin) continue;
            std::string member, base;
            int variant = 0;
            if (!skin_names(skin, &member, &base, &variant)) {
                fprintf(stderr, "dvbuild: roster skin %s is no variant of a default picture\n", skin);
                ok = 0;
                continue;
            }
            if (made.insert(member).second) ok &= make_skin(ctx, member, base, variant);
        }
    return ok;
}

}  // namespace

// After the bikes, whose default pictures these start from.
DV_DATA_GENERATOR("roster", 51, gen_roster);
