// Demo files made by the tests: records built byte by byte from the bike state record's
// layout, whose frame x and rpm name the rider and the block, headers around them, and
// the checks that read such a record back out of a bike.
#pragma once
#include <gtest/gtest.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/body.h"
#include "core/msglog.h"
#include "terrain/terrain.h"

namespace demo_fixture {

constexpr int TPS = 128;
constexpr double POS_STEPS = 16777215.0;

inline void put(std::string& r, size_t at, unsigned v, int bytes)
{
    for (int i = 0; i < bytes; i++) r[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// The frame-x field and the rpm field of rider i's record of block k.
inline unsigned x_field(int rider, int k) { return 2000000u + 300000u * static_cast<unsigned>(rider) + 500u * static_cast<unsigned>(k % 600); }
inline unsigned rpm_field(int rider, int k) { return static_cast<unsigned>(1000 + 3000 * rider + 7 * (k % 2000)) & 0xffffu; }

// A riding bike in gear 1 at mid-field, level, every joint near the middle of its range.
inline std::string record(int version, int rider, int k)
{
    const bool v4 = version == 4;
    std::string r(v4 ? BIKESTATE_SIZE_V4 : BIKESTATE_SIZE, '\0');
    put(r, 0, x_field(rider, k), 3);
    put(r, 3, 8388607, 3);
    put(r, 6, 8388607, 3);
    put(r, 9, 65535, 2);  // w = 1
    for (int c = 1; c < 4; c++) put(r, 9 + 2 * static_cast<size_t>(c), 32767, 2);
    r[17] = 127;
    r[18] = static_cast<char>(0xff);
    r[19] = static_cast<char>(0xfe);
    if (v4) {
        r[20] = static_cast<char>(128);
        r[21] = r[22] = 127;
        r[23] = 1;
        put(r, 24, rpm_field(rider, k), 2);
    } else {
        for (int c = 0; c < 3; c++) put(r, 20 + 2 * static_cast<size_t>(c), 32767, 2);
        put(r, 26, 65535, 2);
        for (int c = 1; c < 4; c++) put(r, 26 + 2 * static_cast<size_t>(c), 32767, 2);
        r[34] = r[35] = 127;
        r[36] = 1;
        put(r, 37, rpm_field(rider, k), 2);
    }
    return r;
}

inline std::string header(int version, int riders, const char* clock = "0 3 1700", const char* track = "rabbithill")
{
    char first[64];
    std::snprintf(first, sizeof first, "DV%02d %d %s\n", version, riders, clock);
    std::string h = std::string(first) + track + "\n";
    for (int i = 0; i < riders; i++) h += "crf450(2011)||||\n" + std::to_string(10 + i) + "\n";
    return h;
}

// blocks blocks of riders records each after the header.
inline std::string synth_demo(int version, int riders, int blocks)
{
    std::string d = header(version, riders);
    for (int k = 0; k < blocks; k++)
        for (int i = 0; i < riders; i++) d += record(version, i, k);
    return d;
}

// The frame x a record of rider i, block k decodes to on the loaded track.
inline double expected_x(int rider, int k) { return x_field(rider, k) / POS_STEPS * g_terrain->field_size; }
inline double expected_rpm_speed(int rider, int k) { return rpm_field(rider, k) / 65535.0 * 32768.0 * 2.0 * 3.14159265358979 / 60.0; }

inline double frame_x(const Bike* b) { return dBodyGetPosition(b->body[BODY_FRAME])[0]; }

// Which block of rider i the bike shows, by its frame x; -1 when none of the first 600.
inline int shown_block(const Bike* b, int rider)
{
    const double step = 500.0 / POS_STEPS * g_terrain->field_size;
    double k = (frame_x(b) - expected_x(rider, 0)) / step;
    int n = static_cast<int>(k + (k < 0 ? -0.5 : 0.5));
    return std::fabs(k - n) < 0.01 && n >= 0 && n < 600 ? n : -1;
}

inline bool msg_seen(const char* text)
{
    for (const auto& line : g_msglog_lines)
        if (std::strstr(line, text)) return true;
    return false;
}

}  // namespace demo_fixture
