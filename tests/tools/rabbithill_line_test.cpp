// rabbithill as the data builder shaped it, measured on the built track along its
// centre line: every jump can be cleared from the run-up before it and forgives a rider
// who comes up short, and the start grid stands square to the start straight.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include "core/file.h"
#include "temp_dir.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"
#include "tools/dvbuild/track_line.h"

namespace {

constexpr float G = 32.0f;  // ft/s^2
constexpr float DEG = 3.14159265f / 180.0f;

class RabbithillLine : public ::testing::Test {
protected:
    TempDir home;
    Terrain t{};
    const TrackLine& line = rabbithill_line();

    void SetUp() override
    {
        setenv("XDG_DATA_HOME", home.path.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        terrain_reset(&t);
        ASSERT_EQ(terrain_load(&t, "@rabbithill", 1), 1);
    }
    void TearDown() override
    {
        terrain_free(&t);
        gates_free();
        fs_reset();
    }

    // The built ground at distance s along the line, lateral feet to the rider's right.
    float height(float s, float lateral = 0.0f)
    {
        TrackPoint p = track_line_at(line, s);
        return terrain_height_at(&t, p.x - p.tz * lateral, p.z + p.tx * lateral);
    }
    // Rise per foot in the direction of travel, over one foot.
    float slope(float s, float lateral = 0.0f) { return height(s + 0.5f, lateral) - height(s - 0.5f, lateral); }

    // The dirt's lowest grip anywhere on its curve: what a rider can count on.
    float dirt_grip()
    {
        float mu = t.friction_mu[0][0];
        for (int k = 1; k < TERRAIN_CURVE_POINTS && t.friction_speed[0][k] > 0.0f; k++) mu = std::min(mu, t.friction_mu[0][k]);
        return mu;
    }

    // The last turn that ends before distance s: the one a rider comes out of.
    const TrackFeature* turn_before(float s)
    {
        const TrackFeature* best = nullptr;
        float gap = 1e9f;
        for (const TrackFeature& f : line.features) {
            if (f.kind != TrackFeatureKind::Berm && f.kind != TrackFeatureKind::OffCamber) continue;
            float d = track_line_wrap(line, s - f.s1);
            if (d < gap) gap = d, best = &f;
        }
        return best;
    }

    float tightest_radius(const TrackFeature& f)
    {
        float k = 0.0f;
        for (float s = f.s0; s <= f.s1; s += 1.0f) k = std::max(k, std::fabs(track_line_at(line, s).curvature));
        return 1.0f / k;
    }
};

// Speed needed at the lip to fly a horizontal distance x and come down no lower than dh
// above the lip, launched at angle a: the projectile through that point.
float clearing_speed(float x, float dh, float a)
{
    float c = std::cos(a);
    float lift = x * std::tan(a) - dh;
    return lift > 0.0f ? std::sqrt(G * x * x / (2.0f * c * c * lift)) : INFINITY;
}

TEST_F(RabbithillLine, EveryJumpCanBeClearedAndForgivesAShortLanding)
{
    float mu = dirt_grip();
    ASSERT_GT(mu, 0.5f);
    // A bike drives no harder than its rear tyre grips, and the rear tyre carries about
    // half the weight.
    float accel = 0.5f * mu * G;
    int jumps = 0;
    for (const TrackFeature& f : line.features) {
        for (const TrackJump& j : track_feature_jumps(f)) {
            SCOPED_TRACE(f.name);
            jumps++;
            float lip = f.s0 + j.lip, clear = f.s0 + j.clear;
            // The face's steepest foot just below the lip is the angle he leaves it at.
            float face = 0.0f;
            for (float s = lip - 5.0f; s <= lip - 0.5f; s += 0.25f) face = std::max(face, slope(s));
            float angle = std::atan(face);
            EXPECT_GE(angle, 20.0f * DEG);
            EXPECT_LE(angle, 32.0f * DEG);
            EXPECT_LT(slope(lip + 1.5f), face * 0.5f) << "no lip at " << lip;

            TrackPoint a = track_line_at(line, lip), b = track_line_at(line, clear);
            float x = std::hypot(b.x - a.x, b.z - a.z);
            float need = clearing_speed(x, height(clear) - height(lip), angle);

            const TrackFeature* turn = turn_before(lip);
            ASSERT_NE(turn, nullptr);
            // Out of a flat turn at its grip limit, then full drive down the run-up.
            float exit = std::sqrt(mu * G * tightest_radius(*turn));
            float run = track_line_wrap(line, lip - turn->s1);
            float reach = std::sqrt(exit * exit + 2.0f * accel * run);
            EXPECT_LE(need, reach) << "from " << turn->name << ", " << run << " ft of run-up";

            // Whoever comes up short lands on a table or a ramp, never a steep face, on
            // the whole riding width.
            float half = track_line_at(line, lip).width * 0.5f;
            for (float lateral : {-0.5f * half, 0.0f, 0.5f * half}) {
                float steepest = -1.0f, at = 0.0f;
                for (float s = lip + 1.0f; s <= clear; s += 0.25f)
                    if (slope(s, lateral) > steepest) steepest = slope(s, lateral), at = s;
                EXPECT_LE(steepest, std::tan(30.0f * DEG)) << "face at " << at << ", " << lateral << " ft across";
            }
        }
    }
    EXPECT_GE(jumps, 5);
}

TEST_F(RabbithillLine, StartGridStandsSquareToTheStraight)
{
    gates_read("@rabbithill/timing_gates");
    ASSERT_GE(g_start_count, 2);
    TrackPoint gate = track_line_at(line, line.gate_s), end = track_line_at(line, line.start_end_s);
    float dx = end.x - gate.x, dz = end.z - gate.z, len = std::hypot(dx, dz);
    dx /= len, dz /= len;
    float first = 0.0f;
    for (int i = 0; i < g_start_count; i++) {
        SCOPED_TRACE(i);
        float along = (g_start_pos[i][0] - gate.x) * dx + (g_start_pos[i][2] - gate.z) * dz;
        if (i == 0) first = along;
        EXPECT_NEAR(along, first, 0.5f);
        // A bike at heading a faces (-sin a, -cos a).
        float fx = -std::sin(g_start_angle[i]), fz = -std::cos(g_start_angle[i]);
        EXPECT_LE(std::acos(std::min(1.0f, fx * dx + fz * dz)), 1.0f * DEG);
    }
    // The grid spans the track across, not along it.
    float lo = 0.0f, hi = 0.0f;
    for (int i = 0; i < g_start_count; i++) {
        float across = (g_start_pos[i][0] - gate.x) * -dz + (g_start_pos[i][2] - gate.z) * dx;
        lo = std::min(lo, across);
        hi = std::max(hi, across);
    }
    EXPECT_GT(hi - lo, 3.0f * (g_start_count - 1) * 0.9f);
    // It fills from the middle outward: the first places stand nearest the line.
    auto off = [&](int i) { return std::fabs((g_start_pos[i][0] - gate.x) * -dz + (g_start_pos[i][2] - gate.z) * dx); };
    for (int i = 2; i < g_start_count; i++) EXPECT_GE(off(i), off(i - 2)) << i;
    EXPECT_LT(off(0), 3.2f);
}

}  // namespace
