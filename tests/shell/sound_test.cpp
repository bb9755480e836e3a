// Engine sound: ".braap" lines, sound tables and raw samples with their failures, the
// file lookup, the exhaust taps, the synthesis' frame bookkeeping and firing rate, and
// the placement (Doppler, distance, side), on fixtures in a temporary data folder.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "bike/bike.h"
#include "bike/bike_fixture.h"
#include "bike/controls.h"
#include "bike/engine.h"
#include "core/file.h"
#include "core/model.h"
#include "core/msglog.h"
#include "platform/audio.h"
#include "platform/mixer.h"
#include "shell/camera.h"
#include "shell/render.h"
#include "shell/sound.h"
#include "temp_dir.h"

namespace {

constexpr double kSound = 1140.63;  // ft/s

// Samples for sound to go d feet down the pipe and back.
double round_trip(double d) { return 2.0 * d / kSound * 44100.0; }

std::string raw16(const std::vector<int>& v)
{
    std::string s;
    for (int x : v) s += static_cast<char>(x & 0xff), s += static_cast<char>((x >> 8) & 0xff);
    return s;
}

// A data folder of the test's own (no shipped data) and an empty home folder.
struct SoundFolder {
    TempDir tmp;
    std::string data;
    SoundFolder()
    {
        setenv("XDG_DATA_HOME", tmp.file("xdg").c_str(), 1);
        data = tmp.file("data") + "/";
        std::filesystem::create_directories(data);
        setenv("DV_HOME", tmp.file("data").c_str(), 1);
        fs_reset();
        msglog_clear();
    }
    ~SoundFolder()
    {
        sound_tables_free();
        fs_reset();
    }
    void put(const std::string& name, const std::string& bytes)
    {
        std::filesystem::path p = data + name;
        std::filesystem::create_directories(p.parent_path());
        write_whole_file(p.string(), bytes);
        fs_reset();
    }
    // A one-cell table of the given raw samples.
    void put_table(const std::string& name, const std::string& raw_name, const std::vector<int>& samples, int period = 1)
    {
        put(raw_name, raw16(samples));
        put(name, "SOUNDTABLE 1 1\n0\n0\n-1 " + std::to_string(period) + " @" + raw_name + "\n");
    }
};

// A description as a ".braap" file finds it: the built-in four-stroke with every tap off.
SoundDesc desc_from(SoundFolder& f, const std::string& text)
{
    f.put("test.braap", text);
    SoundDesc d = *sound_builtin_desc("450f");
    sound_pipe_setup(&d, 1.0f, 1.0f, 0.0f, 0, 15);
    Stream* s = fs_open("@test.braap", "rb");
    EXPECT_NE(s, nullptr);
    if (s) {
        sound_braap_read(&d, s);
        fs_close(s);
    }
    return d;
}

bool ring_message(const char* text) { return msglog_has(text); }

// ---------------------------------------------------------------------------------------
// ".braap" lines

TEST(SoundBraap, LinesTakeTheirFormsInOrder)
{
    struct Case {
        std::string text;
        std::function<void(const SoundDesc&)> check;
    };
    const Case cases[] = {
        {"minrpm 900\nlowtorque -4\nhightorque 9.5\n",
         [](const SoundDesc& d) {
             EXPECT_EQ(d.min_rpm, 900.0f);
             EXPECT_EQ(d.low_torque, -4.0f);
             EXPECT_EQ(d.high_torque, 9.5f);
         }},
        // Those three are read from the first character; blanks before them, or a word that
        // only starts like them, leave the line unread.
        {" minrpm 900\nminrpmx 5\nlowtorque x\n",
         [](const SoundDesc& d) {
             EXPECT_EQ(d.min_rpm, 1000.0f);
             EXPECT_EQ(d.low_torque, -2.5f);
         }},
        {"minrpm 700 # idle\n# minrpm 5\nhightorque 3#4\n",
         [](const SoundDesc& d) {
             EXPECT_EQ(d.min_rpm, 700.0f);
             EXPECT_EQ(d.high_torque, 3.0f);
         }},
        // The list keywords may have blanks before them and need one after them.
        {"  bias 10 -20 30\n\tscale 2 0.5\nbias5 6\nscaleX 1\n",
         [](const SoundDesc& d) {
             ASSERT_EQ(d.bias_count, 3);
             EXPECT_EQ(d.bias[1], -20.0f);
             ASSERT_EQ(d.scale_count, 2);
             EXPECT_EQ(d.scale[1], 0.5f);
         }},
        // A list ends at the first word that is no number; a later line replaces it.
        {"bias 1 2 x 3\nscale 4 5\nscale 6\n",
         [](const SoundDesc& d) {
             EXPECT_EQ(d.bias_count, 2);
             EXPECT_EQ(d.scale_count, 1);
             EXPECT_EQ(d.scale[0], 6.0f);
         }},
        {"bias\nscale\n", [](const SoundDesc& d) {
             EXPECT_EQ(d.bias_count, 0);
             EXPECT_EQ(d.scale_count, 0);
         }},
        // Infinities and NaNs are no numbers to the game.
        {"minrpm inf\nbias 1 nan 2\nlowtorque 1e99\n",
         [](const SoundDesc& d) {
             EXPECT_EQ(d.min_rpm, 1000.0f);
             EXPECT_EQ(d.bias_count, 1);
             EXPECT_EQ(d.low_torque, -2.5f);
         }},
        // Lines are read up to 1023 characters: what is left over is a line of its own.
        {std::string(1023, 'x') + "minrpm 1234\n", [](const SoundDesc& d) { EXPECT_EQ(d.min_rpm, 1234.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 60));
        SoundFolder f;
        c.check(desc_from(f, c.text));
    }
}

TEST(SoundBraap, ListsHoldAtMostAHundredNumbers)
{
    SoundFolder f;
    std::string line = "bias";
    for (int i = 0; i < 150; i++) line += " " + std::to_string(i);
    SoundDesc d = desc_from(f, line + "\nscale 1 2 3\n");
    ASSERT_EQ(d.bias_count, 100);
    EXPECT_EQ(d.bias[99], 99.0f);
    EXPECT_EQ(d.scale_count, 3);
}

TEST(SoundBraap, PipeLinesFillMissingValuesWithTheDefaults)
{
    struct Case {
        const char* line;
        int first, last;      // the taps that change
        float length, spread; // the taps' ends: length down to length - min(length, spread)
        float gain;           // shared by the changed taps
    };
    const Case cases[] = {
        {"pipe 4 1 -0.5 2 5", 2, 5, 4, 1, -0.5f},
        {"pipe 4 1 -0.5 2", 2, 15, 4, 1, -0.5f},
        {"pipe 4 1 -0.5", 0, 15, 4, 1, -0.5f},
        {"pipe 4", 0, 15, 4, 0.91820717f, -0.85f},
        {"pipe 4 1 -0.5 3 x", 3, 15, 4, 1, -0.5f},
        {"pipe4 0.5", 0, 15, 4, 0.5f, -0.85f},        // the blank is optional, as in a format
        {"pipe 0.5 2 -0.4 0 15", 0, 15, 0.5f, 2, -0.4f}, // a spread beyond the length ends at 0 ft
        {"pipe 6 1 -0.3 9 9", 9, 9, 6, 1, -0.3f},       // one tap sits at the full length
        {"pipe 6 1 -0.3 -7 99", 0, 15, 6, 1, -0.3f},    // taps are held to 0..15
        {"pipe 6 1 -0.3 12 4", 12, 12, 6, 1, -0.3f},    // a last tap before the first is the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        SoundFolder f;
        SoundDesc d = desc_from(f, std::string(c.line) + "\n");
        int n = c.last - c.first + 1;
        for (int i = 0; i < SOUND_TAPS; i++) {
            if (i < c.first || i > c.last) {
                EXPECT_EQ(d.tap_gain[i], 0.0f) << i;
                continue;
            }
            EXPECT_NEAR(d.tap_gain[i], c.gain / n, 1e-6) << i;
            double lag = SOUND_RING - d.tap_delay[i];
            double near_end = c.length, far_end = c.length - std::fmin(c.length, c.spread);
            if (i == c.first) { EXPECT_NEAR(lag, round_trip(near_end), 1.0) << i; }
            if (i == c.last && n > 1) { EXPECT_NEAR(lag, round_trip(far_end), 1.0) << i; }
            if (i > c.first) { EXPECT_LE(lag, SOUND_RING - d.tap_delay[i - 1]) << i; }
        }
    }
    // A "pipe" line that gives no length does not apply; nor one that does not start the line.
    for (const char* line : {"pipe\n", "pipe x 1\n", " pipe 4\n", "pipeline 4\n"}) {
        SCOPED_TRACE(line);
        SoundFolder f;
        SoundDesc d = desc_from(f, line);
        for (int i = 0; i < SOUND_TAPS; i++) EXPECT_EQ(d.tap_gain[i], 0.0f);
    }
}

TEST(SoundPipe, ChangesOnlyItsTapsAndKeepsDelaysInTheRing)
{
    SoundDesc d = *sound_builtin_desc("450f");
    SoundDesc before = d;
    sound_pipe_setup(&d, 4.0f, 1.0f, -0.5f, 2, 5);
    for (int i = 0; i < SOUND_TAPS; i++) {
        SCOPED_TRACE(i);
        if (i >= 2 && i <= 5) {
            EXPECT_FLOAT_EQ(d.tap_gain[i], -0.125f);
        } else {
            EXPECT_EQ(d.tap_gain[i], before.tap_gain[i]);
            EXPECT_EQ(d.tap_delay[i], before.tap_delay[i]);
        }
    }
    EXPECT_NEAR(SOUND_RING - d.tap_delay[2], round_trip(4.0), 1.0);
    EXPECT_NEAR(SOUND_RING - d.tap_delay[5], round_trip(3.0), 1.0);
    // A pipe longer than half the ring's travel is held to the ring; a negative one to no delay.
    sound_pipe_setup(&d, 10000.0f, 0.0f, 1.0f, 0, 0);
    EXPECT_GT(d.tap_delay[0], 0);
    EXPECT_LE(SOUND_RING - d.tap_delay[0], SOUND_RING - 1);
    sound_pipe_setup(&d, -30.0f, 0.0f, 1.0f, 1, 1);
    EXPECT_EQ(d.tap_delay[1], SOUND_RING);
    // A gain that is not a number silences the taps rather than the whole sound.
    sound_pipe_setup(&d, 4.0f, 1.0f, NAN, 0, 15);
    for (float g : d.tap_gain) EXPECT_EQ(g, 0.0f);
}

// ---------------------------------------------------------------------------------------
// Sound tables and raw samples

TEST(SoundTable, ReadsKeysCellsAndRemapsModuloThePeriod)
{
    SoundFolder f;
    f.put("a.raw", raw16({0, 16384, -16384, 0, 8192, 0}));
    f.put("b.raw", raw16({0, 100, 0, -100}));
    f.put("t.table", "SOUNDTABLE 2 3\n1000\n 5000\t0 0.5\n1\n"
                     "-1 2 @a.raw   7 -2 13 -1 6.9 @b.raw  -1 1 @a.raw\n"
                     "0 -1 3 @b.raw -1 2 @a.raw -1 2 @b.raw\n");
    const SoundTable* t = sound_table_get("@t.table");
    ASSERT_NE(t, nullptr) << g_msglog_lines[0];
    ASSERT_EQ(t->rows, 2);
    ASSERT_EQ(t->columns, 3);
    const SoundCell& a = t->cells[0];
    EXPECT_EQ(a.count, 6);
    EXPECT_EQ(a.period, 2);
    EXPECT_EQ(a.remap, nullptr);
    EXPECT_FLOAT_EQ(a.samples[1], 0.5f);
    EXPECT_FLOAT_EQ(a.samples[2], -0.5f);
    const SoundCell& b = t->cells[1];
    EXPECT_EQ(b.period, 6);  // truncated
    ASSERT_EQ(b.remap_count, 3);
    EXPECT_EQ(b.remap[0], 1);
    EXPECT_EQ(b.remap[1], 4);  // -2 modulo 6
    EXPECT_EQ(b.remap[2], 1);
    // Every cell of a row has the row's key, of a column the column's.
    for (int r = 0; r < 2; r++)
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(t->cells[r * 3 + c].row_key, r ? 5000.0f : 1000.0f);
            EXPECT_EQ(t->cells[r * 3 + c].column_key, c * 0.5f);
        }
    // Raw files are shared between cells and tables; a table is read once.
    EXPECT_EQ(t->cells[2].samples, a.samples);
    EXPECT_EQ(sound_table_get("@t.table"), t);
    f.put("u.table", "SOUNDTABLE 1 1 0 0 -1 1 @b.raw");
    const SoundTable* u = sound_table_get("@u.table");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->cells[0].samples, b.samples);
    EXPECT_FALSE(ring_message("Error"));
}

TEST(SoundTable, RawFilesDropAFinalOddByte)
{
    SoundFolder f;
    f.put("odd.raw", std::string("\x00\x80\xff\x7f\x01\x40\x07", 7));
    f.put("t.table", "SOUNDTABLE 1 1 0 0 -1 1 @odd.raw");
    const SoundTable* t = sound_table_get("@t.table");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->cells[0].count, 3);
    EXPECT_EQ(t->cells[0].samples[0], -1.0f);
    EXPECT_EQ(t->cells[0].samples[1], 32767.0f / 32768.0f);
    EXPECT_EQ(t->cells[0].samples[2], 0x4001 / 32768.0f);
}

TEST(SoundTable, FailuresSayWhyAndKeepThePreviousTable)
{
    struct Case {
        const char* table;     // "@bad.table", or none with an empty text
        const char* message;   // besides "Error reading '@bad.table'"
    };
    const Case cases[] = {
        {"", nullptr},  // the file is missing
        {"SOUNDTABLE x 1", nullptr},
        {"SOUNDTABLE 0 1 0 -1 1 @a.raw", nullptr},
        {"SOUNDTABLE 65 1", nullptr},
        {"SOUNDTABLE 1 65 0", nullptr},
        {"SOUNDTABLE 2 1 1000 1000 0 -1 1 @a.raw -1 1 @a.raw", nullptr},  // equal keys
        {"SOUNDTABLE 2 1 2000 1000 0 -1 1 @a.raw -1 1 @a.raw", nullptr},  // falling keys
        {"SOUNDTABLE 1 2 0 0", nullptr},                                   // a key missing
        {"SOUNDTABLE 1 1 0 0 3 x -1 1 @a.raw", "(0, 0) Bad remap entry"},
        {"SOUNDTABLE 1 1 0 0 3 4", "(0, 0) Bad remap entry"},
        {"SOUNDTABLE 1 2 0 0 1 -1 1 @a.raw -1 0.5 @a.raw", "(0, 1) Error reading '@a.raw'"},
        {"SOUNDTABLE 1 1 0 0 -1 x", "(0, 0) Error reading ''"},
        {"SOUNDTABLE 2 1 0 1 0 -1 1 @a.raw -1 1 @gone.raw", "(1, 0) Error reading '@gone.raw'"},
        {"SOUNDTABLE 1 1 0 0 -1 1 @one.raw", "(0, 0) Error reading '@one.raw'"},  // one byte: no sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        SoundFolder f;
        f.put_table("good.table", "a.raw", {0, 1000, 0});
        f.put("one.raw", "x");
        if (*c.table) f.put("bad.table", c.table);
        SoundDesc d = desc_from(f, "soundtable @good.table\nsoundtable @bad.table\n");
        ASSERT_NE(d.table, nullptr);
        EXPECT_STREQ(d.table->name, "@good.table");
        EXPECT_TRUE(ring_message("Error reading '@bad.table'"));
        if (c.message) { EXPECT_TRUE(ring_message(c.message)) << g_msglog_lines[0] << " / " << g_msglog_lines[1]; }
        // A failed table is not cached: once mended it loads.
        f.put("bad.table", "SOUNDTABLE 1 1 0 0 -1 1 @a.raw");
        EXPECT_NE(sound_table_get("@bad.table"), nullptr);
    }
}

TEST(SoundTable, TableNamesAreTrimmedAndFreedTablesReload)
{
    SoundFolder f;
    f.put_table("my table.tbl", "a.raw", {0, 1000, 0});
    SoundDesc d = desc_from(f, "  soundtable \t @my table.tbl \r\n");
    ASSERT_NE(d.table, nullptr);
    EXPECT_STREQ(d.table->name, "@my table.tbl");
    ASSERT_NE(g_sound_tables, nullptr);
    sound_tables_free();
    EXPECT_EQ(g_sound_tables, nullptr);
    f.put_table("my table.tbl", "a.raw", {0, 3000, 0});
    const SoundTable* t = sound_table_get("@my table.tbl");
    ASSERT_NE(t, nullptr);
    EXPECT_FLOAT_EQ(t->cells[0].samples[1], 3000 / 32768.0f);
}

// ---------------------------------------------------------------------------------------
// Bikes with sounds, in a data folder of the test's own

struct SoundBikes : SoundFolder {
    TestGlContext gl;
    std::vector<Bike*> bikes;
    SoundBikes()
    {
        startup_physics_open();
        g_camera_pos[0] = g_camera_pos[1] = g_camera_pos[2] = 0.0f;
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        memcpy(g_camera_matrix, identity, sizeof identity);
        g_listener_vel[0] = g_listener_vel[1] = g_listener_vel[2] = 0.0f;
    }
    ~SoundBikes()
    {
        for (EngineSound& s : g_engine_sounds) {
            velk_sound_free(s.stream);
            s.stream = nullptr;
        }
        for (Bike* b : bikes) bike_destroy(b);
        velk_audio_close(g_audio);
        g_audio = nullptr;
        startup_physics_close();
    }
    Bike* bike(const char* model)
    {
        bikes.push_back(bike_create(model, 0, "1", nullptr, nullptr, nullptr, nullptr));
        return bikes.back();
    }
    // The readback driver at the ring's own rate, so a read of n frames plays n samples.
    void audio(int frames)
    {
        g_audio = velk_audio_open_readback(nullptr, 44100, frames);
        ASSERT_NE(g_audio, nullptr);
    }
    static void place(Bike* b, double x, double y, double z, double vx = 0, double vy = 0, double vz = 0)
    {
        dBodySetPosition(bike_get_frame_body(b), x, y, z);
        dBodySetLinearVel(bike_get_frame_body(b), vx, vy, vz);
    }
};

std::string braap_marked(float min_rpm) { return "minrpm " + std::to_string(min_rpm) + "\n"; }

TEST(SoundLookup, SkinVariantThenModelThenClassThenBuiltIn)
{
    struct Case {
        const char* model;
        const char* skin;
        std::vector<std::pair<const char*, float>> files;  // ".braap" files and the min rpm each marks
        float min_rpm;                                      // what the set-up reads, -1 for the built-in
    };
    const Case cases[] = {
        {"crf450(2011)", "@crf450-blue-2.png", {{"crf450-blue-2.braap", 1}, {"crf450-blue.braap", 2}, {"crf450.braap", 3}}, 1},
        {"crf450(2011)", "@crf450-blue-2.png", {{"crf450-blue.braap", 2}, {"crf450.braap", 3}, {"default450f.braap", 4}}, 2},
        {"crf450(2011)", "@crf450-blue-2.png", {{"crf450.braap", 3}, {"default450f.braap", 4}}, 3},
        {"crf450(2011)", "@crf450-blue-2.png", {{"default450f.braap", 4}, {"default250f.braap", 5}}, 4},
        {"crf450(2011)", "@crf450-blue-2.png", {{"default250f.braap", 5}}, -1},
        {"crf450(2011)", "@crf450", {{"crf450.braap", 6}}, 6},                   // no extension
        {"crf450(2011)", "@bikes/crf450-red.png", {{"bikes/crf450.braap", 7}, {"crf450.braap", 8}}, 7},
        // A "-" in the folder is not cut.
        {"crf450(2011)", "@my-bikes/crf450.png", {{"my.braap", 9}, {"default450f.braap", 10}}, 10},
        {"rs50cr", "@cr125.png", {{"default125.braap", 11}, {"default50.braap", 12}}, 12},
        {"cr125", "@cr125.png", {{"default125.braap", 11}, {"default50.braap", 12}}, 11},
        {"cr250(2007)", "@cr250-x.png", {{"default250.braap", 13}}, 13},
        {"crf250(2009)", "@crf250.png", {{"default250f.braap", 14}}, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.skin + " " + std::to_string(c.min_rpm));
        SoundBikes w;
        for (auto& [name, mark] : c.files) w.put(name, braap_marked(mark));
        Bike* b = w.bike(c.model);
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, c.skin);
        if (c.min_rpm >= 0) {
            EXPECT_EQ(s->desc.min_rpm, c.min_rpm);
            // A file without a "pipe" line leaves every tap off.
            for (float g : s->desc.tap_gain) EXPECT_EQ(g, 0.0f);
        } else {
            const SoundDesc* builtin = sound_builtin_desc(bike_get_engine_class(b));
            EXPECT_EQ(s->desc.table, builtin->table);
            EXPECT_EQ(memcmp(s->desc.tap_gain, builtin->tap_gain, sizeof builtin->tap_gain), 0);
        }
    }
}

TEST(SoundLookup, BuiltInSoundsByClass)
{
    struct Case {
        const char* model;
        float firings, low, high;
        const char* table;
    };
    const Case cases[] = {
        {"crf450(2011)", 0.5f, -2.5f, 2.5f, "default_four_stroke"},
        {"crf250(2009)", 0.5f, -2.5f, 2.5f, "default_four_stroke"},
        {"cr250(2007)", 1.0f, -3.5f, 3.5f, "default_two_stroke"},
        {"kx125", 1.0f, -3.5f, 3.5f, "default_two_stroke"},
        {"rs50kx", 1.0f, -3.5f, 1.5f, "default_two_stroke"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        SoundBikes w;
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, w.bike(c.model), "@nothing.png");
        EXPECT_EQ(s->desc.firings_per_rev, c.firings);
        EXPECT_EQ(s->desc.low_torque, c.low);
        EXPECT_EQ(s->desc.high_torque, c.high);
        EXPECT_STREQ(s->desc.table->name, c.table);
        EXPECT_EQ(s->desc.min_rpm, 1000.0f);
        EXPECT_EQ(s->desc.bias_count, 1);
        EXPECT_EQ(s->desc.scale_count, 1);
        // The built-in waves: quarter amplitude at load 0, full at load 1, starting at zero.
        const SoundTable* t = s->desc.table;
        ASSERT_EQ(t->columns, 2);
        EXPECT_EQ(t->cells[0].column_key, 0.0f);
        EXPECT_EQ(t->cells[1].column_key, 1.0f);
        for (int i = 0; i < t->cells[1].count; i += 97) EXPECT_FLOAT_EQ(t->cells[0].samples[i], 0.25f * t->cells[1].samples[i]);
        EXPECT_EQ(t->cells[1].samples[0], c.firings < 1 ? 0.5f * (std::fabs(std::sin(0.5246f)) - 0.5f) : 0.0f);
        for (const SoundVoice& v : s->voice) EXPECT_EQ(v.samples, t->cells[0].samples);
        EXPECT_EQ(s->stream, nullptr);  // no audio device
        EXPECT_EQ(s->write_position, 11025);
        EXPECT_EQ(s->firing_frequency, 10.0f);
    }
}

TEST(SoundLookup, EmptyListsBecomeNeutral)
{
    SoundBikes w;
    w.put("crf450.braap", "bias\nscale\n");
    EngineSound* s = &g_engine_sounds[0];
    sound_engine_setup(s, w.bike("crf450(2011)"), "@crf450.png");
    ASSERT_EQ(s->desc.bias_count, 1);
    EXPECT_EQ(s->desc.bias[0], 0.0f);
    ASSERT_EQ(s->desc.scale_count, 1);
    EXPECT_EQ(s->desc.scale[0], 1.0f);
}

// ---------------------------------------------------------------------------------------
// Synthesis

// How many samples one mix makes: the write position's advance.
int made_by_mix(Bike* b, EngineSound* s)
{
    int before = s->write_position;
    sound_engine_mix(b, s, 0, 1.0f);
    return (s->write_position - before + SOUND_RING) % SOUND_RING;
}

TEST(SoundMix, KeepsATenthOfASecondAheadOfThePlayPosition)
{
    SoundBikes w;
    w.audio(1000);
    Bike* b = w.bike("crf450(2011)");
    EngineSound* s = &g_engine_sounds[0];
    sound_engine_setup(s, b, "@none.png");
    ASSERT_NE(s->stream, nullptr);
    // At first the stream holds 0.25 s of silence ahead of the play position: nothing is made.
    EXPECT_EQ(velk_sound_position(s->stream), 0);
    EXPECT_EQ(made_by_mix(b, s), 0);
    for (int i = 0; i < 7; i++) velk_audio_read(g_audio);
    int p = velk_sound_position(s->stream);
    ASSERT_EQ(p, 7000);
    struct Case {
        int write;  // where the last mix stopped
        int made;
    };
    const Case cases[] = {
        {p + 4410 - 1, 1},
        {p + 4410, 0},
        {p + 4410 + 1, 0},                 // ahead
        {p + 4410 - 8820, 8820},
        {p + 4410 - 8821, 8820},           // never more than 0.2 s a frame
        {p + 4410 - 16383, 8820},
        {p + 4410 - 16384, 0},             // half the ring or more: the stream is ahead
        {p + 4410 - 32767, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.write - p);
        s->write_position = (c.write % SOUND_RING + SOUND_RING) % SOUND_RING;
        EXPECT_EQ(made_by_mix(b, s), c.made);
    }
    // Across the ring's end: play position near the start, write position near the end.
    while (velk_sound_position(s->stream) < 32000) velk_audio_read(g_audio);
    velk_audio_read(g_audio);
    p = velk_sound_position(s->stream);
    ASSERT_LT(p, 1000);
    s->write_position = 32700;
    EXPECT_EQ(made_by_mix(b, s), p + 4410 + SOUND_RING - 32700);
    EXPECT_EQ(s->write_position, p + 4410);
}

// Runs the mix frame by frame until `seconds` of samples were made; returns the firings.
int firings_over(Bike* b, EngineSound* s, double seconds)
{
    int firings = 0, made = 0, last = s->firing_counter;
    while (made < seconds * 44100) {
        velk_audio_read(g_audio);
        made += made_by_mix(b, s);
        firings += s->firing_counter - last;
        last = s->firing_counter;
    }
    return firings;
}

TEST(SoundMix, FiresAtTheEngineSpeedAboveTheFloors)
{
    struct Case {
        const char* model;
        float rpm;
        const char* braap;
        float hz;
    };
    const Case cases[] = {
        {"crf450(2011)", 12000, "", 100},
        {"cr250(2007)", 12000, "", 200},
        {"crf450(2011)", 500, "minrpm 1500\n", 12.5f},  // below the minimum rpm, the minimum's
        {"cr250(2007)", 0, "minrpm 120\n", 5},           // never below 5 Hz
        {"cr250(2007)", 6000, "bias 0 600\nscale 1\n", 105},  // every other firing 600 rpm up
        {"cr250(2007)", 6000, "scale 1 0.5\n", 66.67f},  // 100 and 50 Hz in turn
        {"crf450(2011)", NAN, "minrpm 3000\n", 25},      // an engine speed that is no number: minimum
        {"cr250(2007)", 1e7f, "", 22050},                // at most every other sample
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + std::to_string(c.rpm) + " " + c.braap);
        SoundBikes w;
        w.audio(735);
        w.put("x.braap", c.braap);
        Bike* b = w.bike(c.model);
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, "@x.png");
        b->engine_speed = c.rpm / 9.549296f;
        firings_over(b, s, 0.3);  // settle
        // The count of firings per second of synthesised signal, over 2 s.
        int n = firings_over(b, s, 2.0);
        double per_second = n / (std::round(2.0 * 44100 / 735) * 735 / 44100.0);
        EXPECT_NEAR(per_second, c.hz, std::fmax(0.01 * c.hz, 1.0));
    }
}

TEST(SoundMix, LoadPicksTheColumnsAndEqualTorquesPickASide)
{
    struct Case {
        const char* braap;
        float throttle;
        int column;  // the column whose cell sounds alone
    };
    // The placeholder torque of an idle crf450 at 1000 rpm: closed 1, open 5.
    const Case cases[] = {
        {"lowtorque 1\nhightorque 5\n", 1.0f, 1},
        {"lowtorque 1\nhightorque 5\n", 0.0f, 0},
        {"lowtorque 3\nhightorque 3\n", 1.0f, 1},  // equal torques: above is load 1
        {"lowtorque 3\nhightorque 3\n", 0.0f, 0},  // below is load 0
        {"lowtorque 1\nhightorque 5\n", NAN, 0},   // a torque that is no number: load 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.braap) + std::to_string(c.throttle));
        SoundBikes w;
        w.audio(735);
        w.put("a.raw", raw16({0, 1000, 0}));
        w.put("b.raw", raw16({0, -1000, 0}));
        w.put("t.table", "SOUNDTABLE 1 2 0 0 1 -1 1 @a.raw -1 1 @b.raw");
        w.put("x.braap", std::string("soundtable @t.table\n") + c.braap);
        Bike* b = w.bike("crf450(2011)");
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, "@x.png");
        b->engine_speed = 1000 / 9.549296f;
        b->throttle = c.throttle;
        firings_over(b, s, 0.2);
        const float* want = s->desc.table->cells[c.column].samples;
        float heard = 0;
        for (const SoundVoice& v : s->voice) {
            if (v.gain <= 0) continue;
            EXPECT_EQ(v.samples, want);
            heard += v.gain;
        }
        EXPECT_FLOAT_EQ(heard, 1.0f);
    }
}

TEST(SoundMix, RingLimitsAtSixteenAndTheStreamClipsBeyondFullScale)
{
    SoundBikes w;
    w.audio(735);
    // A loud grain and a tap that feeds the ring back on itself, growing without end.
    w.put("a.raw", raw16({0, 30000, 30000, 30000, 0}));
    w.put("t.table", "SOUNDTABLE 1 1 0 0 -1 1 @a.raw");
    w.put("x.braap", "soundtable @t.table\npipe 0.5 0 1.5 0 0\n");
    Bike* b = w.bike("cr250(2007)");
    EngineSound* s = &g_engine_sounds[0];
    sound_engine_setup(s, b, "@x.png");
    b->engine_speed = 9000 / 9.549296f;
    firings_over(b, s, 0.5);
    float top = 0, bottom = 0;
    for (float v : s->ring) top = std::fmax(top, v), bottom = std::fmin(bottom, v);
    EXPECT_EQ(top, 16.0f);
    EXPECT_GE(bottom, -16.0f);
    // What went to the stream: above full scale 255, below it 0, in between in proportion.
    const uint8_t* bytes = s->stream->data->samples;
    int clipped = 0, inside = 0;
    for (int i = 0; i < SOUND_RING; i++) {
        float v = s->ring[i];
        if (v == 0.0f) continue;
        long want = std::lround(v * 127 + 127);
        want = want < 0 ? 0 : want > 255 ? 255 : want;
        if (bytes[i] != want) ADD_FAILURE() << i << ": " << v << " became " << int(bytes[i]);
        if (std::fabs(v) > 1.01f) {
            clipped++;
            EXPECT_EQ(bytes[i], v > 0 ? 255 : 0);
        } else {
            inside++;
        }
    }
    EXPECT_GT(clipped, 1000);
    EXPECT_GT(inside, 10);
}

// The synthesis sample by sample as the steps read, for comparing with the mixer's.
void reference_synthesise(EngineSound& e, float rpm, float load, int n)
{
    const SoundDesc& d = e.desc;
    const SoundTable& t = *d.table;
    auto phase_step = [](float f) { return static_cast<int>(std::lround(f / 44100 * 16777216.0)); };
    int step = phase_step(e.firing_frequency);
    for (int s = 0; s < n; s++) {
        int w = e.write_position;
        float value = 0;
        for (int i = 0; i < SOUND_TAPS; i++) value += d.tap_gain[i] * e.ring[(w + d.tap_delay[i]) % SOUND_RING];
        for (SoundVoice& v : e.voice) {
            if (v.position / 1024 < v.count) value += v.gain * v.samples[v.position / 1024];
            v.position += v.step;
        }
        e.ring[w] = std::clamp(value, -16.0f, 16.0f);
        e.phase += step;
        if (e.phase >= 16777216) {
            int k = e.firing_counter;
            float r = std::max(d.min_rpm, (e.previous_rpm + (rpm - e.previous_rpm) * s / n + d.bias[k % d.bias_count]) *
                                              d.scale[k % d.scale_count]);
            int above = 0;
            while (above < t.rows && !(t.cells[above * t.columns].row_key > r)) above++;
            int r0 = std::clamp(above - 1, 0, t.rows - 1), r1 = std::clamp(above, 0, t.rows - 1);
            above = 0;
            while (above < t.columns && !(t.cells[above].column_key > load)) above++;
            int c0 = std::clamp(above - 1, 0, t.columns - 1), c1 = std::clamp(above, 0, t.columns - 1);
            e.phase -= 16777216;
            e.firing_counter = k + 1;
            float f = std::max(r * d.firings_per_rev / 60, 5.0f);
            e.firing_frequency = f;
            step = phase_step(f);
            auto key_r = [&](int row) { return t.cells[row * t.columns].row_key; };
            auto key_c = [&](int col) { return t.cells[col].column_key; };
            float tr = r0 == r1 ? 1 : std::clamp((r - key_r(r0)) / (key_r(r1) - key_r(r0)), 0.0f, 1.0f);
            float tc = c0 == c1 ? 1 : std::clamp((load - key_c(c0)) / (key_c(c1) - key_c(c0)), 0.0f, 1.0f);
            const int cells[4] = {r0 * t.columns + c0, r1 * t.columns + c0, r0 * t.columns + c1, r1 * t.columns + c1};
            const float gains[4] = {(1 - tr) * (1 - tc), tr * (1 - tc), (1 - tr) * tc, tr * tc};
            for (int v = 0; v < 4; v++) {
                const SoundCell& c = t.cells[cells[v]];
                int j = e.firing_counter;
                if (c.remap) j = c.remap[j % c.remap_count];
                float q = static_cast<float>(c.count) / c.period;
                e.voice[v] = SoundVoice{c.samples, c.count, gains[v], static_cast<int64_t>((j % c.period) * q) * 1024,
                                        static_cast<int64_t>(f / 44100 * q * 1024)};
            }
        }
        e.write_position = (w + 1) % SOUND_RING;
    }
    e.previous_rpm = rpm;
}

TEST(SoundMix, MakesWhatTheStepsMakeSampleBySample)
{
    // Pipes whose shortest tap lags 5 samples, 40 and the whole ring (0 ft).
    for (const char* pipe : {"pipe 0.4 0.33 -0.45 0 15", "pipe 3.6 1.1 0.5 0 15\npipe 0 0 0.2 4 4", "pipe 2 1 -0.6 3 9"}) {
        SCOPED_TRACE(pipe);
        SoundBikes w;
        w.audio(735);
        std::vector<int> a, b, c;
        for (int i = 0; i < 600; i++) a.push_back(static_cast<int>(20000 * std::sin(i * 0.05) * std::sin(i * 3.14159 / 600)));
        for (int i = 0; i < 451; i++) b.push_back((i * 7919) % 20001 - 10000);
        for (int i = 0; i < 97; i++) c.push_back(i % 2 ? 15000 : -15000);
        w.put("a.raw", raw16(a));
        w.put("b.raw", raw16(b));
        w.put("c.raw", raw16(c));
        w.put("t.table", "SOUNDTABLE 3 2  1500 4000 9000  0.2 0.9\n"
                         "2 0 1 -1 3 @a.raw  -1 1 @b.raw\n"
                         "-1 6 @b.raw  5 -1 2 @c.raw\n"
                         "-1 1 @c.raw  1 0 -1 2 @a.raw\n");
        w.put("x.braap", std::string("soundtable @t.table\nminrpm 800\nlowtorque -10\nhightorque 30\n") + pipe +
                             "\nbias 0 150 -90\nscale 1 1.03 0.97 1.01\n");
        Bike* bike = w.bike("crf450(2011)");
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, bike, "@x.png");
        ASSERT_NE(s->stream, nullptr);
        std::vector<EngineSound> ref(1);
        ref[0] = *s;
        EngineSound& r = ref[0];
        int frames = 0;
        for (int frame = 0; frame < 400; frame++) {
            // Engine speed and throttle sweep across every row and column, beyond both ends.
            bike->engine_speed = (500 + 11000 * (0.5 + 0.5 * std::sin(frame * 0.05))) / 9.549296f;
            bike->throttle = 0.5f + 0.5f * std::sin(frame * 0.13f);
            velk_audio_read(g_audio);
            int n = ((velk_sound_position(s->stream) + 4410 - r.write_position) % SOUND_RING + SOUND_RING) % SOUND_RING;
            if (n >= SOUND_RING / 2) n = 0;
            n = std::min(n, 8820);
            float torque = bike_get_engine_torque(bike);
            float load = std::clamp((torque - r.desc.low_torque) / (r.desc.high_torque - r.desc.low_torque), 0.0f, 1.0f);
            if (n > 0) reference_synthesise(r, bike_get_rpm(bike), load, n), frames++;
            sound_engine_mix(bike, s, 0, 1.0f);
            ASSERT_EQ(s->write_position, r.write_position) << frame;
            ASSERT_EQ(s->firing_counter, r.firing_counter) << frame;
            ASSERT_EQ(s->phase, r.phase) << frame;
        }
        EXPECT_GT(frames, 300);
        EXPECT_GT(r.firing_counter, 200);
        float worst = 0, loudest = 0;
        for (int i = 0; i < SOUND_RING; i++) {
            worst = std::max(worst, std::fabs(s->ring[i] - r.ring[i]));
            loudest = std::max(loudest, std::fabs(r.ring[i]));
        }
        EXPECT_LT(worst, 1e-5f);
        EXPECT_GT(loudest, 0.1f);
    }
}

// ---------------------------------------------------------------------------------------
// Placement

TEST(SoundPlace, DopplerRateFromBothVelocities)
{
    struct Case {
        double source_v;    // towards the camera, ft/s
        double listener_v;  // towards the source
        double rate;        // Hz
    };
    const Case cases[] = {
        {0, 0, 44100},
        {kSound / 2, 0, 88200},                 // approaching at half the speed of sound
        {-kSound / 2, 0, 29400},                // going away
        {0, kSound / 2, 66150},                 // the listener approaching
        {kSound * 1.05, 0, 44100 * 0.125},      // faster than sound
        {kSound, 0, 44100 * 0.125},
        {-kSound * 100, 0, 44100 / 101.0},              // going away very fast
        {-kSound * 1000, 0, 100},               // held to 100 Hz
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source_v);
        SoundBikes w;
        w.audio(735);
        Bike* b = w.bike("crf450(2011)");
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, nullptr);
        // The camera at the origin, the bike 30 ft down +z, moving along -z towards it.
        SoundBikes::place(b, 0, 0, 30, 0, 0, -c.source_v);
        g_listener_vel[2] = static_cast<float>(c.listener_v);
        sound_engine_mix(b, s, 0, 1.0f);
        EXPECT_NEAR(s->stream->rate, c.rate, 1.0 + 1e-3 * c.rate);
    }
}

TEST(SoundPlace, VolumeFallsWithDistanceAndPresence)
{
    struct Case {
        double distance;
        float volume, presence;
        int out;
    };
    const Case cases[] = {
        {0.0, 1.0f, 1.0f, 32767}, {1.0, 1.0f, 1.0f, 32767}, {49.0, 1.0f, 1.0f, 16383}, {97.0, 1.0f, 1.0f, 10922},
        {49.0, 0.5f, 1.0f, 8191}, {10.0, 1.0f, 0.0f, 0},    {1.0, 7.0f, 1.0f, 32767},  {1.0, -1.0f, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.distance);
        SoundBikes w;
        w.audio(735);
        Bike* b = w.bike("crf450(2011)");
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, nullptr);
        s->presence = c.presence;
        SoundBikes::place(b, 0, c.distance, 0);
        sound_engine_mix(b, s, 0, c.volume);
        EXPECT_NEAR(s->stream->volume, c.out, 1);
    }
}

TEST(SoundPlace, PanFollowsTheCamerasRightAxis)
{
    struct Case {
        double x, z;        // the bike, with the camera at the origin
        float right[3];     // the camera's right axis
        int side;           // -1 left louder, 1 right louder, 0 even
    };
    const Case cases[] = {
        {10, 0, {1, 0, 0}, 1},  {-10, 0, {1, 0, 0}, -1}, {0, -10, {1, 0, 0}, 0},
        {0, 10, {1, 0, 0}, 0},  {10, 0, {-1, 0, 0}, -1}, {0, 10, {0, 0, 1}, 1},
        {0, 0, {1, 0, 0}, 0},   // on the camera
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + " " + std::to_string(c.z));
        SoundBikes w;
        w.audio(735);
        Bike* b = w.bike("crf450(2011)");
        EngineSound* s = &g_engine_sounds[0];
        sound_engine_setup(s, b, nullptr);
        SoundBikes::place(b, c.x, 0, c.z);
        g_camera_matrix[0] = c.right[0], g_camera_matrix[3] = c.right[1], g_camera_matrix[6] = c.right[2];
        // Mix a second and compare what the two sides of the recording carry.
        b->engine_speed = 6000 / 9.549296f;
        b->throttle = 1;
        double left = 0, right = 0;
        for (int i = 0; i < 60; i++) {
            sound_engine_mix(b, s, 0, 1.0f);
            const ReadbackAudio* block = velk_audio_read(g_audio);
            for (int f = 0; f < block->frames; f++) {
                left += std::fabs(block->bytes[2 * f] - 128.0);
                right += std::fabs(block->bytes[2 * f + 1] - 128.0);
            }
        }
        ASSERT_GT(left + right, 0);
        double lean = (right - left) / (right + left);
        if (c.side > 0) { EXPECT_GT(lean, 0.5); }
        if (c.side < 0) { EXPECT_LT(lean, -0.5); }
        if (c.side == 0) { EXPECT_NEAR(lean, 0.0, 0.05); }
    }
}

}  // namespace
