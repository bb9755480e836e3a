// The HUD's pictures: the tachometer dial "tach.png" (0 to 16 x 1000 rpm over -135 to
// +135 degrees, the red zone from 12000), the gear symbols "shifter.png" (gear index g
// in column g mod 3, row g / 3) and the pit board "pitboard.png" (its light panel on
// rows 0.1875 to 0.875), lettered in the face of the game's font.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>
#include "tools/dvbuild/builder.h"
#include "tools/dvbuild/fonts.h"
#include "tools/dvbuild/mesh.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kSize = 256;
// Shapes are covered by 4 x 4 samples a pixel, so edges and thin marks stay smooth.
constexpr int kSamples = 4;

struct Colour {
    float r, g, b, a;  // 0..1
};

// Straight (not premultiplied) RGBA in floats; over() lays a colour on top.
struct Canvas {
    int w, h;
    std::vector<float> px;
    Canvas(int width, int height) : w(width), h(height), px(static_cast<size_t>(width) * height * 4, 0.0f) {}
    void over(int x, int y, Colour c, float coverage)
    {
        if (x < 0 || y < 0 || x >= w || y >= h || coverage <= 0) return;
        float* p = &px[(static_cast<size_t>(y) * w + x) * 4];
        float a = c.a * coverage;
        float out = a + p[3] * (1 - a);
        if (out <= 0) return;
        for (int k = 0; k < 3; k++) {
            const float src = k == 0 ? c.r : (k == 1 ? c.g : c.b);
            p[k] = (src * a + p[k] * p[3] * (1 - a)) / out;
        }
        p[3] = out;
    }
    // Fills every pixel by the share of its samples that inside() accepts (pixel units).
    template <class Inside>
    void fill(int x0, int y0, int x1, int y1, Colour c, Inside inside)
    {
        for (int y = y0 < 0 ? 0 : y0; y < y1 && y < h; y++)
            for (int x = x0 < 0 ? 0 : x0; x < x1 && x < w; x++) {
                int hits = 0;
                for (int j = 0; j < kSamples; j++)
                    for (int i = 0; i < kSamples; i++)
                        if (inside(x + (i + 0.5f) / kSamples, y + (j + 0.5f) / kSamples)) hits++;
                over(x, y, c, static_cast<float>(hits) / (kSamples * kSamples));
            }
    }
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out(px.size());
        for (size_t i = 0; i < px.size(); i++) {
            float v = px[i] * 255.0f + 0.5f;
            out[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
        return out;
    }
};

// One line of text centred on (cx, cy), as tall as the face makes it at that pixel height.
void letter(Canvas& c, const std::string& text, int pixel_height, float cx, float cy, Colour colour, float align = 0.5f)
{
    TextLine line;
    if (!build_text_line(text, pixel_height, &line) || line.w <= 0) return;
    int x0 = static_cast<int>(std::lround(cx - line.w * align));
    int y0 = static_cast<int>(std::lround(cy - line.h * 0.5f));
    for (int y = 0; y < line.h; y++)
        for (int x = 0; x < line.w; x++)
            c.over(x0 + x, y0 + y, colour, line.coverage[static_cast<size_t>(y) * line.w + x] / 255.0f);
}

int add_picture(BuildContext& ctx, const char* name, const Canvas& c)
{
    Bytes png = build_png_rgba(ctx, name, c.bytes(), c.w, c.h);
    if (png.empty()) return 0;
    build_add_member(name, std::move(png));
    return 1;
}

// ---------------------------------------------------------------- tachometer

constexpr float kMaxRpm = 16000.0f;
constexpr float kRedRpm = 12000.0f;

// The dial angle of an engine speed, radians clockwise from straight up: the HUD turns
// its needle the same way.
double dial_angle(double rpm)
{
    return (rpm / kMaxRpm - 0.5) * 1.5 * kPi;
}

// Clockwise angle from straight up of a point relative to the centre (y downward).
double point_angle(float dx, float dy)
{
    return std::atan2(dx, -dy);
}

Canvas tach_picture()
{
    Canvas c(kSize, kSize);
    const float cx = kSize / 2.0f, cy = kSize / 2.0f, R = kSize / 2.0f;
    auto radius = [&](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / R; };
    // A dark face the world shows through a little, a light rim.
    c.fill(0, 0, kSize, kSize, {0.07f, 0.08f, 0.1f, 0.78f}, [&](float x, float y) { return radius(x, y) < 0.97f; });
    c.fill(0, 0, kSize, kSize, {0.8f, 0.82f, 0.86f, 1},
           [&](float x, float y) { float r = radius(x, y); return r >= 0.93f && r < 0.97f; });
    // The red zone as a band under the marks.
    const double red0 = dial_angle(kRedRpm), red1 = dial_angle(kMaxRpm);
    c.fill(0, 0, kSize, kSize, {0.85f, 0.12f, 0.1f, 1}, [&](float x, float y) {
        float r = radius(x, y);
        double a = point_angle(x - cx, y - cy);
        return r >= 0.8f && r < 0.92f && a >= red0 && a <= red1;
    });
    // Marks every 500 rpm, long ones at every 1000.
    for (int rpm = 0; rpm <= static_cast<int>(kMaxRpm); rpm += 500) {
        const bool major = rpm % 1000 == 0;
        const double a = dial_angle(rpm);
        const float sx = static_cast<float>(std::sin(a)), sy = static_cast<float>(-std::cos(a));
        const float r0 = major ? 0.76f : 0.84f, r1 = 0.92f, half = major ? 0.018f : 0.01f;
        const Colour ink = rpm >= kRedRpm ? Colour{1, 0.95f, 0.9f, 1} : Colour{0.95f, 0.95f, 0.95f, 1};
        c.fill(0, 0, kSize, kSize, ink, [&](float x, float y) {
            float dx = (x - cx) / R, dy = (y - cy) / R;
            float along = dx * sx + dy * sy, across = dx * sy - dy * sx;
            return along >= r0 && along <= r1 && std::fabs(across) <= half;
        });
    }
    // The numbers in thousands, every second one, inside the marks.
    for (int k = 0; k <= 16; k += 2) {
        const double a = dial_angle(k * 1000.0);
        const Colour ink = k * 1000 >= kRedRpm ? Colour{1, 0.35f, 0.3f, 1} : Colour{1, 1, 1, 1};
        letter(c, std::to_string(k), 26, cx + 0.6f * R * static_cast<float>(std::sin(a)),
               cy - 0.6f * R * static_cast<float>(std::cos(a)), ink);
    }
    // The unit in the open sector below the hub.
    letter(c, "x1000", 16, cx, cy + 0.62f * R, {0.75f, 0.78f, 0.82f, 1});
    letter(c, "rpm", 16, cx, cy + 0.77f * R, {0.75f, 0.78f, 0.82f, 1});
    return c;
}

// ---------------------------------------------------------------- gear symbols

Canvas shifter_picture()
{
    Canvas c(kSize, kSize);
    const float cell = kSize / 3.0f;
    for (int g = 0; g < 6; g++) {
        const float cx = (g % 3 + 0.5f) * cell, cy = (g / 3 + 0.5f) * cell;
        // The hub the needle turns on, with a thin light ring; the gear's digit on it.
        auto r = [&](float x, float y) { return std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy)) / cell; };
        const int x0 = static_cast<int>(cx - cell / 2) + 1, x1 = static_cast<int>(cx + cell / 2);
        const int y0 = static_cast<int>(cy - cell / 2) + 1, y1 = static_cast<int>(cy + cell / 2);
        c.fill(x0, y0, x1, y1, {0.1f, 0.1f, 0.12f, 1}, [&](float x, float y) { return r(x, y) < 0.44f; });
        c.fill(x0, y0, x1, y1, {0.75f, 0.77f, 0.8f, 1},
               [&](float x, float y) { float d = r(x, y); return d >= 0.4f && d < 0.44f; });
        letter(c, std::to_string(g + 1), 48, cx, cy, {1, 0.84f, 0.2f, 1});
    }
    return c;
}

// ---------------------------------------------------------------- pit board

Canvas pitboard_picture()
{
    Canvas c(kSize, kSize);
    // The board: rows 0.1875 to 0.875 of the picture, the rest clear.
    const float top = 0.1875f * kSize, bottom = 0.875f * kSize;
    const float corner = 10;
    auto rounded = [&](float x0, float y0, float x1, float y1, float rad) {
        return [=](float x, float y) {
            if (x < x0 || x > x1 || y < y0 || y > y1) return false;
            float dx = x < x0 + rad ? x0 + rad - x : (x > x1 - rad ? x - (x1 - rad) : 0);
            float dy = y < y0 + rad ? y0 + rad - y : (y > y1 - rad ? y - (y1 - rad) : 0);
            return dx * dx + dy * dy <= rad * rad;
        };
    };
    c.fill(0, static_cast<int>(top), kSize, static_cast<int>(bottom) + 1, {0.12f, 0.12f, 0.14f, 0.95f},
           rounded(1, top, kSize - 1, bottom, corner));
    c.fill(0, static_cast<int>(top), kSize, static_cast<int>(bottom) + 1, {0.93f, 0.93f, 0.88f, 0.95f},
           rounded(7, top + 6, kSize - 7, bottom - 6, corner - 4));
    // Labels beside the race number, the place and the gap, where the HUD writes them:
    // lines from board heights 0.68, 0.54 and 0.45 (a board height y is row 1 - y).
    const Colour label = {0.45f, 0.45f, 0.45f, 1};
    const float right = 0.34f * kSize;
    letter(c, "No.", 15, right, (1 - 0.715f) * kSize, label, 1.0f);
    letter(c, "POS", 15, right, (1 - 0.583f) * kSize, label, 1.0f);
    letter(c, "GAP", 15, right, (1 - 0.495f) * kSize, label, 1.0f);
    // A stripe under the labels' column, as the team paints its board.
    c.fill(0, 0, kSize, kSize, {0.85f, 0.2f, 0.15f, 0.9f},
           [&](float x, float y) { return x >= 0.355f * kSize && x < 0.362f * kSize && y > top + 14 && y < (1 - 0.44f) * kSize; });
    return c;
}

int gen_hud(BuildContext& ctx)
{
    return add_picture(ctx, "tach.png", tach_picture()) && add_picture(ctx, "shifter.png", shifter_picture()) &&
           add_picture(ctx, "pitboard.png", pitboard_picture());
}

}  // namespace

DV_DATA_GENERATOR("hud", 60, gen_hud);
