// The HUD: its sums (place, gaps, lap times, the lapping warning, the start text's fade,
// the gear cells, the needle's turn, the lean against the ground) on riders made of their
// crossing ticks, and what it draws under offscreen GL: the needle, the rider squares and
// the arrow on the mini-map, the lean band, and whole HUD pictures for a person to look at.
#include <gtest/gtest.h>
#include <ode/ode.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/world.h"
#include "core/file.h"
#include "core/image.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/shader.h"
#include "core/settings.h"
#include "core/text.h"
#include "core/texture.h"
#include "gl_context.h"
#include "race/results.h"
#include "race/series.h"
#include "race/setup.h"
#include "shell/hud.h"
#include "shell/mainloop.h"
#include "shell/render.h"
#include "shell/startup.h"
#include "temp_dir.h"
#include "terrain/deform.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int TPS = 128;
int ticks(double seconds) { return static_cast<int>(std::lround(seconds * TPS)); }

// A lap sequence, riders made of crossing ticks (and a frame body each, for the drawing),
// and the race globals put back afterwards.
class Hud : public ::testing::Test {
protected:
    std::vector<int> refs;
    TimingGate gate{};
    std::vector<std::unique_ptr<Bike>> riders;
    dWorldID world = nullptr;
    Terrain terrain{};

    void SetUp() override
    {
        dInitODE2(0);
        world = dWorldCreate();
        lap(2, 4);
        g_tick = 0;
        g_drop_tick = 0;
        g_race_ticks = 0;
        g_laps = 5;
        g_time_trial = 0;
        g_tt_last_lap = g_tt_best_lap = 0;
        g_finish_lap = RACE_LAP_UNKNOWN;
        g_results_count = 0;
        g_results_final_flag = 0;
        g_series_current = g_series_event = -1;
        terrain_reset(&terrain);
        g_terrain = &terrain;
    }
    void TearDown() override
    {
        for (int s = 0; s < RACE_SLOTS; s++) g_bikes[s] = nullptr;
        for (auto& b : riders) dyn_free(b->gate_ticks);
        g_results_count = 0;
        g_gate_count = 0;
        g_gates = nullptr;
        g_lap_gates = nullptr;
        g_firstlap_len = g_normallap_len = 0;
        g_terrain = &g_terrain_storage;
        dWorldDestroy(world);
        dCloseODE();
    }
    void lap(int first, int normal)
    {
        refs.assign(static_cast<size_t>(first + normal), 0);
        g_gates = &gate;
        g_gate_count = 1;
        g_lap_gates = refs.data();
        g_firstlap_len = first;
        g_normallap_len = normal;
    }
    // A rider with crossings given in seconds (-1: missed), standing at (x, z) facing -z.
    Bike* rider(int slot, std::initializer_list<double> seconds, const char* number = "1", float x = 0, float z = 0)
    {
        riders.push_back(std::make_unique<Bike>());
        Bike* b = riders.back().get();
        std::strncpy(b->number, number, sizeof b->number - 1);
        b->slot = slot;
        for (double s : seconds) dyn_push(b->gate_ticks, s < 0 ? -1 : ticks(s));
        b->gate_progress = static_cast<int>(b->gate_ticks.count);
        b->body[BODY_FRAME] = dBodyCreate(world);
        dBodySetPosition(b->body[BODY_FRAME], x, 1, z);
        g_bikes[slot] = b;
        return b;
    }
    // The live order from the riders' crossings, nobody finishing.
    static void standings()
    {
        g_race_ticks = 0x7fffffff;
        race_update_results();
        g_race_ticks = 0;
    }
    // Crossings at a steady lap time from t0, every gate of a lap equally far apart.
    static std::vector<double> steady(int gates, double lap_seconds, double t0 = 0)
    {
        std::vector<double> t;
        const double per_gate = lap_seconds / g_normallap_len;
        for (int i = 0; i < gates; i++) t.push_back(t0 + per_gate * (i + 1));
        return t;
    }
    Bike* rider(int slot, const std::vector<double>& seconds, const char* number = "1", float x = 0, float z = 0)
    {
        Bike* b = rider(slot, {}, number, x, z);
        for (double s : seconds) dyn_push(b->gate_ticks, s < 0 ? -1 : ticks(s));
        b->gate_progress = static_cast<int>(b->gate_ticks.count);
        return b;
    }
};

// ---------------------------------------------------------------- the sums

TEST_F(Hud, PlaceIsTheIndexInTheStandingsOrTheCount)
{
    rider(5, {1, 2, 3});
    rider(9, {1, 2.5});
    rider(2, {1.5, 2, 3.5});
    standings();
    ASSERT_EQ(g_results_count, 3);
    EXPECT_EQ(hud_place(5), 0);  // three gates, the earliest last one
    EXPECT_EQ(hud_place(2), 1);
    EXPECT_EQ(hud_place(9), 2);
    EXPECT_EQ(hud_place(40), 3);  // not racing: after the last
}

TEST_F(Hud, PitBoardLapTimesCountFromTheSecondLap)
{
    // First lap 2 gates, normal laps 4: lap n ends at crossing 2 + 4 (n - 1) - 1.
    struct Case {
        const char* what;
        std::vector<double> laps;  // lap times in seconds, lap 1 first
        const char* last;
        const char* best;
    };
    const Case cases[] = {
        {"one lap: nothing to show", {40.0}, "", ""},
        {"lap 1 fastest never counts", {30.0, 35.5}, "Last - 0:35.5 ", "Best - 0:35.5"},
        {"the best of laps 2.. and the last", {40.0, 35.5, 34.25, 36.0}, "Last - 0:36.0 ", "Best - 0:34.2"},
        {"minutes", {70.0, 83.45, 95.0}, "Last - 1:35.0 ", "Best - 1:23.4"},
    };
    for (const Case& c : cases) {
        std::vector<double> crossings;
        double t = 0;
        for (size_t lap = 0; lap < c.laps.size(); lap++) {
            int gates = lap == 0 ? g_firstlap_len : g_normallap_len;
            for (int k = 1; k <= gates; k++) crossings.push_back(t + c.laps[lap] * k / gates);
            t += c.laps[lap];
        }
        g_bikes[3] = nullptr;
        rider(3, crossings, "42");
        standings();
        HudPitBoard board;
        hud_pit_board(3, &board);
        EXPECT_STREQ(board.number, "42") << c.what;
        char place[32];
        snprintf(place, sizeof place, "L%d P1", static_cast<int>(c.laps.size()) + 1);
        EXPECT_STREQ(board.place, place) << c.what;
        EXPECT_STREQ(board.last, c.last) << c.what;
        EXPECT_STREQ(board.best, c.best) << c.what;
    }
}

TEST_F(Hud, PitBoardInATimeTrialShowsTheAttemptsLaps)
{
    g_time_trial = 1;
    rider(0, {1, 2, 3});
    standings();
    g_tt_last_lap = ticks(62.5);
    g_tt_best_lap = ticks(59.96);
    HudPitBoard board;
    hud_pit_board(0, &board);
    EXPECT_STREQ(board.place, "P1");
    EXPECT_STREQ(board.last, "Last - 1:02.5 ");
    EXPECT_STREQ(board.best, "Best - 0:59.9");
    EXPECT_STREQ(board.gap, "+0.0 ");  // alone on the track
}

TEST_F(Hud, GapsAtTheLastGateBothPassed)
{
    rider(0, {10, 20, 30, 40});        // leader
    rider(1, {11, 22.5, 33});          // a gate down: compared at gate 3
    rider(2, {12, 23, 34.5});          // the same gates as rider 1
    rider(3, {-1, -1});                // no valid time at the gate in common
    standings();
    ASSERT_EQ(g_results[0].slot, 0);
    ASSERT_EQ(g_results[1].slot, 1);
    ASSERT_EQ(g_results[2].slot, 2);
    const RaceResult& lead = g_results[0];
    const RaceResult& second = g_results[1];
    const RaceResult& third = g_results[2];
    const RaceResult& fourth = g_results[3];
    EXPECT_NEAR(hud_gap(second, lead), 3.0, 1e-6);   // 33 - 30 at gate 3
    EXPECT_NEAR(hud_gap(third, second), 1.5, 1e-6);  // result times, both at 3 gates
    EXPECT_NEAR(hud_gap(lead, second), -3.0, 1e-6);
    EXPECT_EQ(hud_gap(fourth, lead), 0.0f);

    struct Case {
        int slot;
        const char* gap;
    };
    // The leader sees its lead; everyone else how far behind the rider ahead.
    for (const Case& c : {Case{0, "+3.0 "}, Case{1, "-3.0 "}, Case{2, "-1.5 "}}) {
        HudPitBoard board;
        hud_pit_board(c.slot, &board);
        EXPECT_STREQ(board.gap, c.gap) << c.slot;
    }
    // A slot whose bike went keeps no gap.
    g_bikes[1] = nullptr;
    EXPECT_EQ(hud_gap(g_results[1], g_results[0]), 0.0f);
}

TEST_F(Hud, OneRiderReadsNoGap)
{
    rider(0, {10, 20});
    standings();
    HudPitBoard board;
    hud_pit_board(0, &board);
    EXPECT_STREQ(board.gap, "+0.0 ");
    EXPECT_STREQ(board.place, "L2 P1");
}

TEST_F(Hud, LappingWarningForARiderAboutToLap)
{
    // First lap 2 gates, normal laps 4 gates (each 5 s for the lapped rider). The lapped
    // rider has passed 10 gates; the leader (number 12) 16, a lap and a half more: its
    // last gate (15) is the point the lapped rider passed at its gate 15 - 8 = 7.
    struct Case {
        const char* what;
        double behind;       // seconds the leader passed that point after the lapped rider
        double me_last_gap;  // seconds from that point to the lapped rider's last gate
        int normal;          // normal-lap gates
        float e;
        const char* line;
    };
    const Case cases[] = {
        {"2 s behind on the track", 2.0, 10.0, 4, 2.0f, " 12 (2.0) "},
        {"4 s behind: too far", 4.0, 10.0, 4, 0.0f, ""},
        {"just within 3 s", 3.0, 10.0, 4, 3.0f, " 12 (3.0) "},
        {"that point 20 s ago for the lapped rider", 2.0, 20.0, 4, 0.0f, ""},
        {"no normal lap to count laps by", 2.0, 10.0, 0, 0.0f, ""},
    };
    for (const Case& c : cases) {
        for (int s = 0; s < RACE_SLOTS; s++) g_bikes[s] = nullptr;
        lap(2, c.normal > 0 ? c.normal : 4);
        // The lapped rider: gate 7 at 40 s, gates 8 and 9 spread over me_last_gap.
        std::vector<double> me;
        for (int i = 0; i < 8; i++) me.push_back(5.0 * (i + 1));
        me.push_back(40 + c.me_last_gap / 2);
        me.push_back(40 + c.me_last_gap);
        rider(7, me, "3");
        // The leader at 2.5 s a gate, its gate 15 `behind` seconds after the lapped rider's gate 7.
        std::vector<double> leader;
        for (int i = 0; i < 16; i++) leader.push_back(40 + c.behind - 2.5 * (15 - i));
        rider(4, leader, "12");
        standings();
        ASSERT_EQ(g_results[0].slot, 4) << c.what;
        g_normallap_len = c.normal;
        EXPECT_NEAR(hud_lapping_seconds(7, 4), c.e, 1e-3) << c.what;
        char line[1024];
        hud_lapping_line(7, line, sizeof line);
        EXPECT_STREQ(line, c.line) << c.what;
        // The leader is warned of nobody.
        EXPECT_EQ(hud_lapping_line(4, line, sizeof line), 0u) << c.what;
    }
}

TEST_F(Hud, LappingNeedsTwoRidersAndAFinishedFirstLap)
{
    // The lapped rider has not completed the first lap's gates yet.
    rider(1, {5});
    rider(2, {1, 2, 3, 4, 5.5, 6, 7});
    standings();
    EXPECT_EQ(hud_lapping_seconds(1, 2), 0.0f);
    // Alone in the results.
    g_bikes[1] = nullptr;
    standings();
    EXPECT_EQ(g_results_count, 1);
    EXPECT_EQ(hud_lapping_seconds(2, 2), 0.0f);
}

TEST_F(Hud, LappingLineKeepsRoomForTheLastEntry)
{
    // More riders about to lap than a line holds: entries stop while the line has room.
    lap(2, 4);
    std::vector<double> me;
    for (int i = 0; i < 8; i++) me.push_back(5.0 * (i + 1));
    me.push_back(45);
    me.push_back(50);
    rider(159, me, "999");
    for (int s = 0; s < 120; s++) {
        std::vector<double> t;
        for (int i = 0; i < 16; i++) t.push_back(40 + 1.0 + s * 0.001 - 2.5 * (15 - i));
        rider(s, t, "77777");
    }
    standings();
    char line[1024];
    size_t n = hud_lapping_line(159, line, sizeof line);
    EXPECT_EQ(n, std::strlen(line));
    EXPECT_LE(n + 1, sizeof line);
    EXPECT_GT(n + 40, 1023u);  // stopped for want of room, not for want of riders
    EXPECT_EQ(std::string(line).substr(0, 14), " 77777 (1.0)  ");
}

TEST_F(Hud, StartTextFadesOverTheThirdSecondAndTellsTheRaceLength)
{
    struct Alpha {
        double t;
        float alpha;
    };
    for (const Alpha& c : {Alpha{0, 1}, Alpha{2, 1}, Alpha{2.5, 0.5f}, Alpha{3, 0}, Alpha{7, 0}})
        EXPECT_FLOAT_EQ(hud_start_alpha(c.t), c.alpha) << c.t;

    struct Length {
        double minutes;
        int laps;
        const char* text;
    };
    const Length lengths[] = {
        {0, 5, "5 laps"},
        {10, 0, "10 minutes"},
        {10, 2, "10 minutes + 2 laps"},
        {2.5, 1, "3 minutes + 1 laps"},  // rounded to whole minutes
    };
    for (const Length& c : lengths) {
        g_race_ticks = ticks(c.minutes * 60);
        g_laps = c.laps;
        char text[64];
        hud_race_length(text, sizeof text);
        EXPECT_STREQ(text, c.text);
    }
}

TEST_F(Hud, GearCellsOfTheThreeByThreePicture)
{
    struct Case {
        int gear;
        float u0, v0;
    };
    const float t = 1.0f / 3;
    for (const Case& c : {Case{0, 0, 0}, Case{4, t, t}, Case{2, 2 * t, 0}, Case{5, 2 * t, t}, Case{3, 0, t}}) {
        HudCell cell = hud_gear_cell(c.gear);
        EXPECT_FLOAT_EQ(cell.u0, c.u0) << c.gear;
        EXPECT_FLOAT_EQ(cell.v0, c.v0) << c.gear;
        EXPECT_FLOAT_EQ(cell.u1 - cell.u0, t) << c.gear;
        EXPECT_FLOAT_EQ(cell.v1 - cell.v0, t) << c.gear;
    }
    // A gear index from a damaged record still lands inside the picture.
    for (int gear : {-1, -7, 9, 1000}) {
        HudCell cell = hud_gear_cell(gear);
        EXPECT_GE(cell.u0, 0) << gear;
        EXPECT_GE(cell.v0, 0) << gear;
        EXPECT_LE(cell.u1, 1.0001f) << gear;
        EXPECT_LE(cell.v1, 1.0001f) << gear;
    }
}

TEST_F(Hud, NeedleSweepsTwoSeventyDegreesOverSixteenThousand)
{
    struct Case {
        float rpm, degrees;
    };
    for (const Case& c : {Case{0, -135}, Case{8000, 0}, Case{16000, 135}, Case{4000, -67.5f}, Case{12000, 67.5f}})
        EXPECT_NEAR(hud_needle_degrees(c.rpm), c.degrees, 1e-3) << c.rpm;
}

// A field of one tile whose ground rises along x at the slope (degrees).
void slope_terrain(Terrain* t, std::vector<float>* heights, double slope)
{
    terrain_reset(t);
    t->n = 0;
    t->side = 3;
    t->cell = 10;
    t->field_size = 20;
    heights->assign(9, 0.0f);
    for (int z = 0; z < 3; z++)
        for (int x = 0; x < 3; x++) (*heights)[z * 3 + x] = static_cast<float>(x * 10 * std::tan(slope * kPi / 180));
    t->heights = heights->data();
}

TEST_F(Hud, LeanAgainstTheGroundTurnsTheBandRedPast36Degrees)
{
    struct Case {
        double slope, roll;  // degrees: the ground about the z axis, the bike about its forward axis
        bool red;
    };
    const Case cases[] = {
        {0, 30, false}, {0, 40, true}, {0, -40, true}, {10, 40, false}, {10, -30, true}, {-20, 20, true}, {-20, 5, false},
    };
    std::vector<float> heights;
    Bike* b = rider(0, {});
    for (const Case& c : cases) {
        slope_terrain(&terrain, &heights, c.slope);
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 0, 1, c.roll * kPi / 180);
        dBodySetRotation(bike_get_frame_body(b), r);
        dBodySetPosition(bike_get_frame_body(b), 7, 3, 7);
        // The bike and the ground turn about the same axis: the lean is their difference.
        const double lean = std::fabs(c.roll - c.slope);
        float a = hud_lean_angle(b);
        EXPECT_NEAR(std::fabs(a) * 180 / kPi, lean, 0.01) << c.slope << " " << c.roll;
        ColorRGBA inner, outer;
        hud_lean_colours(a, &inner, &outer);
        EXPECT_EQ(outer.r, c.red ? 1.0f : 0.0f) << c.slope << " " << c.roll;
        EXPECT_EQ(inner.a, 0.0f);
        EXPECT_EQ(outer.a, 0.25f);
        EXPECT_EQ(outer.g + outer.b, 0.0f);
    }
    // No ground to lean against: upright.
    g_terrain = nullptr;
    EXPECT_EQ(hud_lean_angle(b), 0.0f);
}

TEST_F(Hud, TimesPrintAsMinutesSecondsAndAFraction)
{
    struct Case {
        long long ms;
        int thousandths;
        const char* text;
    };
    const Case cases[] = {
        {83456, 0, "1:23.4"}, {83456, 1, "1:23.456"}, {59999, 0, "0:59.9"}, {600000, 1, "10:00.000"}, {-5, 0, "0:00.0"},
    };
    for (const Case& c : cases) {
        char text[32];
        hud_format_time(text, sizeof text, c.ms, c.thousandths);
        EXPECT_STREQ(text, c.text);
    }
}

// ---------------------------------------------------------------- drawn

// The built game data for the HUD's pictures and the font, a window of w x h with the
// view's projection, and a plain grey mini-map picture of our own.
class HudDrawn : public Hud {
protected:
    static constexpr int W = 1280, H = 960;
    TestGlContext gl{W, H};
    TempDir home;
    unsigned map_tex = 0;

    void SetUp() override
    {
        Hud::SetUp();
        if (!gl.ok()) GTEST_SKIP() << gl.error();
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        fonts_load();
        g_tach_tex = tex_get("!@tach.png");
        g_shifter_tex = tex_get("!@shifter.png");
        g_pitboard_tex = tex_get("!@pitboard.png");
        g_screen_w = W, g_screen_h = H;
        render_set_projection(W, H, 90);
        std::vector<unsigned char> grey(16 * 16 * 4, 128);
        glGenTextures(1, &map_tex);
        glBindTexture(GL_TEXTURE_2D, map_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        for (size_t i = 3; i < grey.size(); i += 4) grey[i] = 255;
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 16, 16, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey.data());
        g_track_map_tex = 0;
        g_cfg_lean_indicator.index = 0;
    }
    void TearDown() override
    {
        if (map_tex) glDeleteTextures(1, &map_tex);
        g_track_map_tex = 0;
        g_tach_tex = g_shifter_tex = g_pitboard_tex = 0;
        g_cfg_lean_indicator.index = 1;
        fs_reset();
        Hud::TearDown();
    }
    void clear(float r, float g, float b)
    {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    // The window pixel (from the bottom row) of a point of the view at depth -1.
    static void pixel_of(float x, float y, int* px, int* py)
    {
        *px = static_cast<int>(std::floor((x / g_view_half_w + 1) * 0.5f * W));
        *py = static_cast<int>(std::floor((y / g_view_half_h + 1) * 0.5f * H));
    }
    static std::array<int, 4> at(float x, float y)
    {
        int px, py;
        pixel_of(x, y, &px, &py);
        return TestGlContext::pixel(px, py);
    }
    static std::vector<unsigned char> picture()
    {
        std::vector<unsigned char> rgb(static_cast<size_t>(W) * H * 3);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        return rgb;
    }
    static void save(const char* name)
    {
        std::vector<unsigned char> rgb = picture();
        std::string dir = std::string(DV_BUILD_DIR) + "/hud";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(img_write_png_rgb((dir + "/" + name).c_str(), rgb.data(), W, H));
    }
    static void set_rpm(Bike* b, float rpm) { b->engine_speed = static_cast<float>(rpm * 2 * kPi / 60); }
};

TEST_F(HudDrawn, TheHudPicturesAreInTheGameData)
{
    EXPECT_NE(g_tach_tex, 0u);
    EXPECT_NE(g_shifter_tex, 0u);
    EXPECT_NE(g_pitboard_tex, 0u);
    struct Rgba {
        unsigned char* p = nullptr;
        int w = 0, h = 0;
        ~Rgba() { free(p); }
        const unsigned char* at(double fx, double fy) const
        {
            int x = std::clamp(static_cast<int>(fx * w), 0, w - 1), y = std::clamp(static_cast<int>(fy * h), 0, h - 1);
            return p + (static_cast<size_t>(y) * w + x) * 4;
        }
    };
    // The dial: the red zone from 12000 to 16000 near the rim, the scale below it not red,
    // nothing in the corners; angles clockwise from straight up as the needle turns.
    Rgba tach;
    ASSERT_TRUE(img_load_rgba("@tach.png", &tach.p, &tach.w, &tach.h));
    auto dial = [&](float rpm, double r) {
        const double a = (rpm / 16000.0 * 270.0 - 135.0) * kPi / 180;
        return tach.at(0.5 + 0.5 * r * std::sin(a), 0.5 - 0.5 * r * std::cos(a));
    };
    for (float rpm : {12750.0f, 14250.0f, 15750.0f}) {
        const unsigned char* p = dial(rpm, 0.82);
        EXPECT_GT(p[0], 150) << rpm;
        EXPECT_LT(p[1], 90) << rpm;
        EXPECT_EQ(p[3], 255) << rpm;
    }
    for (float rpm : {2250.0f, 6750.0f, 10750.0f}) EXPECT_LT(dial(rpm, 0.82)[0], 100) << rpm;
    EXPECT_EQ(tach.at(0.02, 0.02)[3], 0);
    EXPECT_EQ(tach.at(0.98, 0.98)[3], 0);
    // The gear symbols: a solid hub in cells 0..5 (gears 1 to 6), cells 6..8 empty.
    Rgba shifter;
    ASSERT_TRUE(img_load_rgba("@shifter.png", &shifter.p, &shifter.w, &shifter.h));
    for (int g = 0; g < 9; g++) {
        const double cx = (g % 3 + 0.5) / 3, cy = (g / 3 + 0.5) / 3;
        // Just inside the hub's edge: the digit leaves it clear.
        EXPECT_EQ(shifter.at(cx - 0.11, cy)[3], g < 6 ? 255 : 0) << g;
        EXPECT_EQ(shifter.at(cx - 0.16, cy - 0.16)[3], 0) << g;  // a cell's corner
    }
    // The pit board: its light panel on rows 0.1875 to 0.875, clear above and below.
    Rgba board;
    ASSERT_TRUE(img_load_rgba("@pitboard.png", &board.p, &board.w, &board.h));
    for (double y : {0.05, 0.17, 0.89, 0.97}) EXPECT_EQ(board.at(0.5, y)[3], 0) << y;
    for (double y : {0.25, 0.5, 0.8}) {
        const unsigned char* p = board.at(0.8, y);
        EXPECT_GT(p[0] + p[1] + p[2], 3 * 200) << y;
        EXPECT_GT(p[3], 200) << y;
    }
}

TEST_F(HudDrawn, NeedlePointsAtTheEngineSpeed)
{
    ASSERT_NE(g_tach_tex, 0u);
    Bike* b = rider(0, {});
    g_view_slot = 0;
    const float s = HUD_TACH_SCALE * g_view_half_h;
    const float cx = g_view_half_w - s, cy = -g_view_half_h + s;
    struct Case {
        float rpm;
        double degrees;  // clockwise from straight up
    };
    for (const Case& c : {Case{8000, 0}, Case{0, -135}, Case{16000, 135}, Case{4000, -67.5}, Case{11000, 67.5 * 0.75}}) {
        clear(1, 1, 1);
        set_rpm(b, c.rpm);
        hud_draw(0);
        if (c.rpm == 8000) save("needle_8000.png");
        const double a = c.degrees * kPi / 180;
        for (float r : {0.5f, 0.58f, 0.66f}) {
            auto p = at(cx + r * s * static_cast<float>(std::sin(a)), cy + r * s * static_cast<float>(std::cos(a)));
            EXPECT_NEAR(p[0], 191, 3) << c.rpm << " at " << r;
            EXPECT_LE(p[1], 3) << c.rpm << " at " << r;
            EXPECT_LE(p[2], 3) << c.rpm << " at " << r;
            // Nowhere else on that circle a quarter turn away.
            auto q = at(cx + r * s * static_cast<float>(std::sin(a + kPi / 2)),
                        cy + r * s * static_cast<float>(std::cos(a + kPi / 2)));
            EXPECT_FALSE(std::abs(q[0] - 191) <= 3 && q[1] <= 3 && q[2] <= 3) << c.rpm << " at " << r;
        }
    }
}

TEST_F(HudDrawn, MiniMapSquaresStandAtTheRidersPlaces)
{
    terrain.field_size = 1000;
    g_track_map_tex = map_tex;
    const float m = HUD_MAP_SIZE * g_view_half_h;
    // The map's top-left corner is the world's (0, 0); x to the right, z downward.
    auto spot = [&](float x, float z) { return at(g_view_half_w - m + m * x / 1000, g_view_half_h - m * z / 1000); };
    rider(3, {1, 2, 3}, "12", 250, 400);   // leader
    rider(8, {1, 2}, "5", 700, 300);       // running
    Bike* done = rider(9, {1.5, 2.5}, "9", 600, 800);
    done->finished = 1;
    rider(11, {}, "4", 100, 900);
    standings();
    ASSERT_EQ(g_results[0].slot, 3);
    // A rider with a bike who is not in the results (watching only, online) gets the black square only.
    ASSERT_EQ(g_results[3].slot, 11);
    g_results_count = 3;
    g_view_slot = RACE_NO_SLOT;
    clear(0, 0, 1);
    hud_draw(RACE_NO_SLOT);
    save("map_riders.png");
    struct Case {
        const char* what;
        float x, z;
        int r, g, b;
    };
    const Case cases[] = {
        {"the leader green", 250, 400, 0, 255, 0},
        {"a rider white", 700, 300, 255, 255, 255},
        {"a finished rider grey", 600, 800, 64, 64, 64},
        {"a rider outside the results black", 100, 900, 0, 0, 0},
        {"the map elsewhere", 500, 600, 128, 128, 128},
    };
    for (const Case& c : cases) {
        auto p = spot(c.x, c.z);
        EXPECT_NEAR(p[0], c.r, 2) << c.what;
        EXPECT_NEAR(p[1], c.g, 2) << c.what;
        EXPECT_NEAR(p[2], c.b, 2) << c.what;
    }
    // A square's black rim (1/64 of the map) shows round the coloured one (1/128).
    auto rim = spot(250 + 1000.0f * 0.75f / 64, 400);
    EXPECT_LE(rim[0] + rim[1] + rim[2], 6);

    // The leader drawn last: on top of a rider standing at the same place.
    rider(12, {1, 2}, "6", 250, 400);
    standings();
    clear(0, 0, 1);
    hud_draw(RACE_NO_SLOT);
    auto p = spot(250, 400);
    EXPECT_EQ(p[1], 255);
    EXPECT_EQ(p[0], 0);

    // A slot whose bike went is left out, and without a map picture nothing is drawn.
    g_bikes[3] = nullptr;
    clear(0, 0, 1);
    hud_draw(RACE_NO_SLOT);
    EXPECT_EQ(spot(250, 400)[0], 255) << "a listed slot without a bike: rider 12's white shows";
    g_track_map_tex = 0;
    clear(0, 0, 1);
    hud_draw(RACE_NO_SLOT);
    auto blue = spot(500, 600);
    EXPECT_EQ(blue[0], 0);
    EXPECT_EQ(blue[2], 255);
}

TEST_F(HudDrawn, MapArrowTipPointsTheWayTheBikeFaces)
{
    terrain.field_size = 1000;
    g_track_map_tex = map_tex;
    const float m = HUD_MAP_SIZE * g_view_half_h;
    Bike* b = rider(0, {}, "1", 500, 500);
    g_view_slot = 0;
    // The bike's map spot in window pixels.
    const double fx = ((g_view_half_w - m * 0.5f) / g_view_half_w + 1) * 0.5 * W;
    const double fy = ((g_view_half_h - m * 0.5f) / g_view_half_h + 1) * 0.5 * H;
    const int cx = static_cast<int>(fx), cy = static_cast<int>(fy);
    const float unit = m / g_view_half_h * H / 2;  // pixels per map unit
    for (double yaw : {0.0, 90.0, 180.0, 225.0, -30.0}) {
        // Turned about the world's up axis the bike's forward (-z) becomes (-sin, -cos);
        // on the map, z downward, that is (-sin, +cos) with the window's y upward.
        const double a = yaw * kPi / 180;
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 1, 0, a);
        dBodySetRotation(bike_get_frame_body(b), r);
        const double hx = -std::sin(a), hy = std::cos(a);
        clear(0, 0, 1);
        hud_draw(0);
        if (yaw == 225.0) save("map_arrow.png");
        std::vector<unsigned char> rgb = picture();
        double ahead = -1e9, behind = -1e9, left = -1e9, right = -1e9;
        int red = 0;
        for (int y = cy - 40; y <= cy + 40; y++)
            for (int x = cx - 40; x <= cx + 40; x++) {
                const unsigned char* p = &rgb[(static_cast<size_t>(y) * W + x) * 3];
                const bool black = p[0] < 40 && p[1] < 40 && p[2] < 40;
                const bool is_red = p[0] > 200 && p[1] < 40 && p[2] < 40;
                if (!black && !is_red) continue;
                red += is_red;
                const double dx = x + 0.5 - fx, dy = y + 0.5 - fy;
                const double along = dx * hx + dy * hy, across = dx * hy - dy * hx;
                ahead = std::max(ahead, along);
                behind = std::max(behind, -along);
                left = std::max(left, -across);
                right = std::max(right, across);
            }
        EXPECT_GT(red, 10) << yaw;
        // The tip reaches 0.035 of the map ahead, the tail 0.059 behind.
        EXPECT_NEAR(ahead, 0.03515625 * unit, 2.5) << yaw;
        EXPECT_NEAR(behind, 0.05859375 * unit, 2.5) << yaw;
        EXPECT_NEAR(left, right, 2.5) << yaw;
    }
}

TEST_F(HudDrawn, LeanBandRisesOnTheSideOfTheLean)
{
    std::vector<float> heights;
    slope_terrain(&terrain, &heights, 0);
    Bike* b = rider(0, {}, "1", 7, 7);
    g_cfg_lean_indicator.index = 1;
    ASSERT_STREQ(widget_choice_text(&g_cfg_lean_indicator), "Yes");
    const float s = HUD_LEAN_SCALE * g_view_half_h;
    for (double roll : {30.0, 40.0, -40.0}) {
        dMatrix3 r;
        dRFromAxisAndAngle(r, 0, 0, 1, roll * kPi / 180);
        dBodySetRotation(bike_get_frame_body(b), r);
        clear(1, 1, 1);
        hud_draw(0);
        if (roll == 40.0) save("lean_40.png");
        const float a = hud_lean_angle(b);
        // The band runs from the horizontal by the lean: sample its middle near the rim
        // and the opposite side, where nothing is drawn.
        const double mid = a >= 0 ? -kPi / 2 + a / 2 : kPi / 2 + a / 2;
        auto p = at(0.9f * s * static_cast<float>(std::sin(mid)), 0.9f * s * static_cast<float>(std::cos(mid)));
        auto q = at(-0.9f * s * static_cast<float>(std::sin(mid)), 0.9f * s * static_cast<float>(std::cos(mid)));
        EXPECT_LT(p[1], 235) << roll << ": the band darkens the picture";
        if (std::fabs(roll) > 36) EXPECT_GT(p[0] - p[1], 25) << roll << ": red";
        else EXPECT_LE(std::abs(p[0] - p[1]), 3) << roll << ": dark";
        EXPECT_EQ(q[0] + q[1] + q[2], 3 * 255) << roll;
    }
}

TEST_F(HudDrawn, LappingBandAcrossTheBottom)
{
    lap(2, 4);
    std::vector<double> me;
    for (int i = 0; i < 8; i++) me.push_back(5.0 * (i + 1));
    me.push_back(45);
    me.push_back(50);
    rider(7, me, "3");
    std::vector<double> leader;
    for (int i = 0; i < 16; i++) leader.push_back(42 - 2.5 * (15 - i));
    rider(4, leader, "12");
    standings();
    clear(1, 1, 1);
    hud_draw(7);
    save("lapping.png");
    // The band's blue at the bottom, in the middle of the screen, beside the text.
    auto p = at(-0.5f * g_view_half_w, -g_view_half_h + g_view_half_h / 60);
    EXPECT_NEAR(p[0], 128, 3);
    EXPECT_NEAR(p[1], 191, 3);
    EXPECT_NEAR(p[2], 255, 3);
    // The leader sees no band.
    clear(1, 1, 1);
    hud_draw(4);
    auto q = at(-0.5f * g_view_half_w, -g_view_half_h + g_view_half_h / 60);
    EXPECT_EQ(q[0] + q[1] + q[2], 3 * 255);
}

TEST_F(HudDrawn, AWholeRaceDisplayToLookAt)
{
    // The HUD over a plain mid-tone: two riders on the grid of a made-up map, the watched
    // one in second place, lap times, the start text and a message.
    terrain.field_size = 1000;
    g_track_map_tex = tex_get("@rabbithill/map.png");
    g_track_title = "Rabbit Hill";
    const double lap_s = 60;
    Bike* me = rider(1, steady(2 + 4 * 2, lap_s, 1.5), "7", 400, 520);
    rider(0, steady(2 + 4 * 2 + 1, lap_s), "12", 420, 480);
    set_rpm(me, 9500);
    me->gear = 2;
    standings();
    g_tick = ticks(1.0);
    msg_print("Saved \"screenshot001.png\"");
    g_draw_fps = 1;
    g_frame_time_max = 1.0 / 60;
    clear(0.45f, 0.5f, 0.4f);
    hud_draw(1);
    hud_draw_overlay(1);
    save("race_display.png");
    // The overlay starts every frame's rate afresh.
    EXPECT_EQ(g_frame_time_max, 0.0);
    EXPECT_EQ(g_frame_time_min, 1.0);
    g_track_title = nullptr;
    g_draw_fps = 0;
}

TEST_F(HudDrawn, ResultsTableOnceTheLeaderHasFinished)
{
    const double lap_s = 50;
    struct Who {
        int slot;
        const char* number;
        double start;
    };
    for (const Who& w : {Who{0, "12", 0}, Who{1, "7", 1.25}, Who{2, "33", 4}})
        rider(w.slot, steady(2 + 4 * 2, lap_s, w.start), w.number);
    // Three laps done of four: nobody has finished, no table, no band behind its title.
    g_laps = 4;
    g_finish_lap = 4;
    standings();
    const float line = 2 * g_view_half_h / 50;
    auto title_band = [&] { return at(-g_view_half_w + 16 * line, g_view_half_h - 0.5f * line); };
    clear(1, 1, 1);
    hud_draw_overlay(0);
    EXPECT_EQ(title_band()[0], 255);

    // Every rider over the line: the live order as the unofficial results.
    for (int s = 0; s < 3; s++) g_bikes[s]->finished = 1;
    clear(1, 1, 1);
    hud_draw_overlay(1);
    save("results_unofficial.png");
    EXPECT_NEAR(title_band()[0], 191, 3);  // black at a quarter over white

    // The final results with a cut-track penalty on the last rider.
    std::memcpy(g_results_final, g_results, sizeof(RaceResult) * g_results_count);
    g_results_final[2].time += ticks(2.5);
    g_results_final_flag = 1;
    clear(0.45f, 0.5f, 0.4f);
    hud_draw_overlay(1);
    save("results_final.png");
    g_results_final_flag = 0;

    // A result whose slot lost its bike is left out, not followed.
    g_bikes[1] = nullptr;
    clear(1, 1, 1);
    hud_draw_overlay(0);
    EXPECT_NEAR(title_band()[0], 191, 3);
}

TEST_F(HudDrawn, RenderStatisticsKeepTheirRunningMaxima)
{
    g_draw_render_stats = 1;
    g_draw_fps = 1;
    hud_reset_render_stats();
    terrain.fans_drawn = 300;
    struct Frame {
        int triangles, billboards, binds, switches;
        int max_triangles, max_billboards, max_binds, max_switches;
    };
    const Frame frames[] = {
        {1000, 20, 7, 3, 1000, 20, 7, 3},
        {400, 35, 2, 1, 1000, 35, 7, 3},
        {1500, 10, 9, 0, 1500, 35, 9, 3},
    };
    for (const Frame& f : frames) {
        g_stat_model_triangles = f.triangles;
        g_stat_billboards = f.billboards;
        g_stat_texture_binds = f.binds;
        g_stat_shader_switches = f.switches;
        // The first frame has no frame time yet: its rate is no division by zero.
        g_frame_time_max = &f == frames ? 0.0 : 1.0 / 50;
        hud_draw_overlay(0);
        EXPECT_EQ(g_hud_render_max.model_triangles, f.max_triangles);
        EXPECT_EQ(g_hud_render_max.billboards, f.max_billboards);
        EXPECT_EQ(g_hud_render_max.texture_changes, f.max_binds);
        EXPECT_EQ(g_hud_render_max.shader_changes, f.max_switches);
        EXPECT_EQ(g_hud_render_max.ground_polygons, 300);
    }
    // The console's "renderstats" starts them again.
    hud_reset_render_stats();
    EXPECT_EQ(g_hud_render_max.model_triangles, 0);
    EXPECT_EQ(g_hud_render_max.billboards, 0);
    g_stat_model_triangles = g_stat_billboards = g_stat_texture_binds = g_stat_shader_switches = 0;
    g_draw_render_stats = 0;
    g_draw_fps = 0;
}

}  // namespace
