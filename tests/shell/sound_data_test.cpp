// The shipped engine sounds: every catalogue model finds a description whose table loads,
// and the tables' cells are measured: cycle length and pitch at the row's speed, zero
// ends, no DC, headroom, loudness with load, the four-stroke's low tone against the
// two-stroke's bright ring in its power band, and the closed throttle's odd cycles.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bike_fixture.h"
#include "bike/controls.h"
#include "shell/sound.h"

namespace {

struct Shipped : BikeWorld {
    ~Shipped()
    {
        for (EngineSound& s : g_engine_sounds) s.stream = nullptr;  // no audio device: none made
        sound_tables_free();
    }
};

// The curve value at an rpm, between its points every 500 rpm.
float curve_at(const float* curve, float rpm)
{
    float x = std::clamp(rpm / 500.0f, 0.0f, 49.0f);
    int i = static_cast<int>(x);
    int j = std::min(i + 1, 49);
    return curve[i] + (curve[j] - curve[i]) * (x - i);
}

float load_of(const SoundDesc& d, float torque)
{
    return std::clamp((torque - d.low_torque) / (d.high_torque - d.low_torque), 0.0f, 1.0f);
}

TEST(SoundShipped, EveryModelFindsATableThatLoadsAndSpansItsEngine)
{
    Shipped w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo& info = *g_bikeinfo_list[i];
        SCOPED_TRACE(info.name);
        msglog_clear();
        Bike* b = bike_create(info.name, 0, "1", nullptr, nullptr, nullptr, nullptr);
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, nullptr);
        EXPECT_FALSE(msglog_has("Error")) << g_msglog_lines[0];
        const SoundDesc& d = s->desc;
        ASSERT_NE(d.table, nullptr);
        EXPECT_NE(strncmp(d.table->name, "default_", 8), 0) << "a built-in sound";
        const SoundTable& t = *d.table;
        // Rows from the idle up to beyond the rev limit; loads from 0 to 1.
        EXPECT_LE(t.cells[0].row_key, d.min_rpm);
        EXPECT_GT(t.cells[(t.rows - 1) * t.columns].row_key, info.rev_limit_rpm);
        EXPECT_EQ(t.cells[0].column_key, 0.0f);
        EXPECT_EQ(t.cells[t.columns - 1].column_key, 1.0f);
        EXPECT_LT(d.min_rpm, info.downshift_rpm);
        // An idling engine is heard at its own speed, not held up at the floor: the idle is
        // where the closed curve falls through zero, found by halving.
        float lo = 0.0f, hi = info.rev_limit_rpm;
        ASSERT_GT(curve_at(info.closed_torque, lo), 0.0f);
        for (int k = 0; k < 40; k++) (curve_at(info.closed_torque, 0.5f * (lo + hi)) > 0.0f ? lo : hi) = 0.5f * (lo + hi);
        EXPECT_LT(d.min_rpm, 0.9f * lo) << "idle at " << lo << " rpm";
        // The open curve's peak is full load; engine braking at the rev limit is none.
        float peak = *std::max_element(info.open_torque, info.open_torque + 50);
        EXPECT_GE(load_of(d, peak), 0.95f);
        EXPECT_LE(load_of(d, curve_at(info.closed_torque, info.rev_limit_rpm)), 0.05f);
        // Gentle jitter: the firings follow the engine speed on average.
        double scale = 0, bias = 0;
        for (int k = 0; k < d.scale_count; k++) scale += d.scale[k] / d.scale_count;
        for (int k = 0; k < d.bias_count; k++) bias += d.bias[k] / d.bias_count;
        EXPECT_NEAR(scale, 1.0, 0.01);
        EXPECT_NEAR(bias, 0.0, 50.0);
        // An exhaust to hear, and stable: the taps' gains together stay below 1.
        float taps = 0;
        for (float g : d.tap_gain) taps += std::fabs(g);
        EXPECT_GT(taps, 0.1f);
        EXPECT_LT(taps, 1.0f);
        bike_destroy(b);
    }
}

TEST(SoundShipped, FiftiesAndOneTwentyFivesSoundApart)
{
    Shipped w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    Bike* fifty = bike_create("rs50cr", 0, "1", nullptr, nullptr, nullptr, nullptr);
    Bike* one25 = bike_create("cr125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    // Both wear the same skin.
    ASSERT_STREQ(bike_get_bike_skin_name(fifty), bike_get_bike_skin_name(one25));
    sound_engine_setup(&g_engine_sounds[0], fifty, nullptr);
    sound_engine_setup(&g_engine_sounds[1], one25, nullptr);
    const SoundDesc& a = g_engine_sounds[0].desc;
    const SoundDesc& b = g_engine_sounds[1].desc;
    EXPECT_NE(a.table, b.table);
    EXPECT_LT(a.high_torque, b.high_torque);
    bike_destroy(fifty);
    bike_destroy(one25);
}

// ---------------------------------------------------------------------------------------
// The cells

struct Engine {
    const char* model;  // whose class default names the table
    bool two_stroke;
};
const Engine kEngines[] = {
    {"crf450(2011)", false}, {"350sxf(2011)", false}, {"crf250(2009)", false},
    {"cr250(2007)", true},   {"cr125", true},         {"rs50cr", true},
};

const SoundTable* table_of(Shipped& w, const char* model, const BikeInfo** info)
{
    (void)w;
    *info = bikeinfo_find(model);
    Bike* b = bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr);
    sound_engine_setup(&g_engine_sounds[0], b, nullptr);
    const SoundTable* t = g_engine_sounds[0].desc.table;
    bike_destroy(b);
    return t;
}

double rms(const float* x, int n)
{
    double s = 0;
    for (int i = 0; i < n; i++) s += x[i] * x[i];
    return std::sqrt(s / n);
}

double self_similarity(const float* x, int n, int lag)
{
    double xy = 0, xx = 0, yy = 0;
    for (int j = 0; j + lag < n; j++) xy += x[j] * x[j + lag], xx += x[j] * x[j], yy += x[j + lag] * x[j + lag];
    return xx > 0 && yy > 0 ? xy / std::sqrt(xx * yy) : 0;
}

// The lag in least..most at which the signal is most like itself: a coarse search in
// steps of a two-hundredth of the range's middle, then every lag around the best.
int best_lag(const float* x, int n, int least, int most)
{
    int step = std::max(1, (least + most) / 400);
    int best = least;
    for (int lag = least; lag <= most; lag += step)
        if (self_similarity(x, n, lag) > self_similarity(x, n, best)) best = lag;
    int coarse = best;
    for (int lag = std::max(least, coarse - step); lag <= std::min(most, coarse + step); lag++)
        if (self_similarity(x, n, lag) > self_similarity(x, n, best)) best = lag;
    return best;
}

// The share of the energy above 500 Hz.
double high_share(const float* x, int n)
{
    double a = std::exp(-2 * M_PI * 500 / 44100.0), low = 0, high = 0, all = 0;
    for (int i = 0; i < n; i++) {
        low = a * low + (1 - a) * x[i];
        high += (x[i] - low) * (x[i] - low);
        all += x[i] * x[i];
    }
    return high / all;
}

TEST(SoundCells, CyclesOfTheRowsSpeedFromZeroToZeroWithoutDc)
{
    Shipped w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.model);
        const BikeInfo* info;
        const SoundTable* t = table_of(w, e.model, &info);
        ASSERT_NE(t, nullptr);
        double firings_per_rev = e.two_stroke ? 1.0 : 0.5;
        for (int i = 0; i < t->rows * t->columns; i++) {
            const SoundCell& c = t->cells[i];
            SCOPED_TRACE(std::to_string(c.row_key) + " rpm, load " + std::to_string(c.column_key));
            ASSERT_EQ(c.period, 6);
            double cycle = 44100 * 60 / (c.row_key * firings_per_rev);
            int n = c.count / c.period;
            EXPECT_EQ(c.count % c.period, 0);
            EXPECT_NEAR(n, cycle, 1.0);
            float peak = 0;
            for (int k = 0; k < c.count; k++) peak = std::max(peak, std::fabs(c.samples[k]));
            EXPECT_LT(peak, 0.9f);
            EXPECT_GT(peak, 0.05f);
            for (int k = 0; k < c.period; k++) {
                const float* y = c.samples + k * n;
                EXPECT_EQ(y[0], 0.0f);
                EXPECT_EQ(y[n - 1], 0.0f);
                // The ends fade in and out: no step at the joins.
                EXPECT_LT(std::fabs(y[1]), 0.02f);
                EXPECT_LT(std::fabs(y[n - 2]), 0.02f);
                double mean = 0;
                for (int j = 0; j < n; j++) mean += y[j] / n;
                EXPECT_LT(std::fabs(mean), 0.002);
            }
            // Played at its row's speed the cell repeats at the firing rate: its
            // self-similarity peaks at the firing interval and not at a lag near it.
            int best = best_lag(c.samples, c.count, static_cast<int>(0.6 * cycle), static_cast<int>(1.4 * cycle));
            EXPECT_NEAR(best, cycle, 0.01 * cycle);
        }
    }
}

TEST(SoundCells, LouderWithLoadAndFourStrokesLowTwoStrokesBrightInTheirBand)
{
    Shipped w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    double four_share = 0, two_share = 1;
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.model);
        const BikeInfo* info;
        const SoundTable* t = table_of(w, e.model, &info);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->columns, 3);
        int brightest = 0;
        double best = 0;
        for (int r = 0; r < t->rows; r++) {
            const SoundCell* row = t->cells + r * 3;
            SCOPED_TRACE(row[0].row_key);
            EXPECT_LT(rms(row[0].samples, row[0].count), rms(row[1].samples, row[1].count));
            EXPECT_LT(rms(row[1].samples, row[1].count), rms(row[2].samples, row[2].count));
            double share = high_share(row[2].samples, row[2].count);
            if (share > best) best = share, brightest = r;
            if (row[0].row_key >= 6000 && row[0].row_key <= 9000) {
                if (e.two_stroke) two_share = std::min(two_share, share);
                else four_share = std::max(four_share, share);
            }
        }
        if (e.two_stroke) {
            // The chamber rings strongest from the torque peak to the rev limit.
            float peak_rpm = 500.0f * (std::max_element(info->open_torque, info->open_torque + 50) - info->open_torque);
            float at = t->cells[brightest * 3].row_key;
            EXPECT_GE(at, peak_rpm - 1000);
            EXPECT_LE(at, info->rev_limit_rpm);
            EXPECT_GT(best, 2.5 * high_share(t->cells[2 * 3 + 2].samples, t->cells[2 * 3 + 2].count));  // 3000 rpm
        }
    }
    // Mid range at full load: the four-strokes keep their energy low, the two-strokes do not.
    EXPECT_LT(four_share, 0.2);
    EXPECT_GT(two_share, 2 * four_share);
}

TEST(SoundCells, JitterBetweenCyclesAndTheClosedThrottlesOddOnes)
{
    Shipped w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    for (const Engine& e : kEngines) {
        SCOPED_TRACE(e.model);
        const BikeInfo* info;
        const SoundTable* t = table_of(w, e.model, &info);
        ASSERT_NE(t, nullptr);
        for (int r = 1; r < t->rows; r++) {
            SCOPED_TRACE(t->cells[r * 3].row_key);
            auto cycle_levels = [&](const SoundCell& c, std::vector<double>* level, std::vector<double>* peak) {
                int n = c.count / c.period;
                for (int k = 0; k < c.period; k++) {
                    level->push_back(rms(c.samples + k * n, n));
                    float p = 0;
                    for (int j = 0; j < n; j++) p = std::max(p, std::fabs(c.samples[k * n + j]));
                    peak->push_back(p);
                }
            };
            // Open: every cycle a little different, none far off.
            std::vector<double> open, open_peak;
            cycle_levels(t->cells[r * 3 + 2], &open, &open_peak);
            double lo = *std::min_element(open.begin(), open.end()), hi = *std::max_element(open.begin(), open.end());
            EXPECT_GT(hi / lo, 1.005);
            EXPECT_LT(hi / lo, 1.3) << e.model << " " << t->cells[r * 3].row_key;
            EXPECT_EQ(t->cells[r * 3 + 2].remap, nullptr);
            std::vector<double> closed, closed_peak;
            const SoundCell& c = t->cells[r * 3];
            cycle_levels(c, &closed, &closed_peak);
            std::vector<double> sorted = closed_peak;
            std::sort(sorted.begin(), sorted.end());
            double median_peak = sorted[3];
            if (!e.two_stroke) {
                // Closed four-stroke: some cycles weak, one that pops well above the rest.
                EXPECT_LT(*std::min_element(closed.begin(), closed.end()), 0.6 * *std::max_element(closed.begin(), closed.end()));
                EXPECT_GT(sorted.back(), 2 * median_peak);
                EXPECT_EQ(c.remap, nullptr);
            } else {
                // Closed two-stroke: the firings, in their remapped order, alternate strong and weak.
                ASSERT_NE(c.remap, nullptr);
                ASSERT_EQ(c.remap_count % 2, 0);
                for (int j = 0; j < c.remap_count; j += 2)
                    EXPECT_GT(closed[c.remap[j]], 1.5 * closed[c.remap[j + 1]]) << j;
            }
        }
    }
}

}  // namespace
