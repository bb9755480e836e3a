// Engine sound: mixing 160 riders' shipped sounds, one tick of 1/128 s an iteration, through
// the readback driver ("x_realtime": seconds of sound made per second of one core), with
// the readback driver's own block mix of the same 160 voices as the floor; and setting up
// 160 riders' sounds with the table cache cold (every table and raw file read again) and
// warm.
#include <benchmark/benchmark.h>
#include <ode/ode.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "bike/bike.h"
#include "core/file.h"
#include "core/model.h"
#include "platform/audio.h"
#include "shell/sound.h"

namespace {

constexpr int RIDERS = 160;

// Bikes with what the sound reads (model values, engine speed, throttle, frame body), no
// models or skins; the shipped data as the data folder.
struct Field {
    dWorldID world = nullptr;
    Bike* bikes[RIDERS] = {};
    std::string home;

    Field()
    {
        home = (std::filesystem::temp_directory_path() / "dvbench-sound").string();
        std::filesystem::create_directories(home);
        setenv("XDG_DATA_HOME", home.c_str(), 1);
        setenv("DV_HOME", DV_GAME_DIR, 1);
        fs_reset();
        dInitODE2(0);
        world = dWorldCreate();
        for (int i = 0; i < RIDERS; i++) {
            Bike* b = static_cast<Bike*>(calloc(1, sizeof(Bike)));
            b->info = *g_bikeinfo_list[i % BIKEINFO_COUNT];
            b->body[BODY_FRAME] = dBodyCreate(world);
            // A grid of riders 20 ft apart, all moving, the camera in its middle.
            dBodySetPosition(b->body[BODY_FRAME], (i % 16) * 20.0 - 150, 2, (i / 16) * 20.0 - 90);
            dBodySetLinearVel(b->body[BODY_FRAME], 30 + i % 7, 0, -20 + i % 5);
            b->throttle = (i % 4) / 3.0f;
            bikes[i] = b;
        }
        g_camera_pos[0] = g_camera_pos[1] = g_camera_pos[2] = 0;
        g_audio = velk_audio_open_readback(nullptr, 88320, 690);
    }
    ~Field()
    {
        for (EngineSound& s : g_engine_sounds) {
            velk_sound_free(s.stream);
            s.stream = nullptr;
        }
        velk_audio_close(g_audio);
        g_audio = nullptr;
        sound_tables_free();
        for (Bike* b : bikes) free(b);
        dWorldDestroy(world);
        dCloseODE();
        fs_reset();
        std::filesystem::remove_all(home);
    }
    void setup_all()
    {
        for (int i = 0; i < RIDERS; i++) sound_engine_setup(&g_engine_sounds[i], bikes[i], bikes[i]->info.bike_skin);
    }
    void free_streams()
    {
        for (EngineSound& s : g_engine_sounds) {
            velk_sound_free(s.stream);
            s.stream = nullptr;
        }
    }
    // Engine speeds that wander between 2000 and 12000 rpm, each rider its own way.
    void rev(int tick)
    {
        for (int i = 0; i < RIDERS; i++) {
            float rpm = 7000 + 5000 * std::sin(0.01f * tick + 0.7f * i);
            bikes[i]->engine_speed = rpm / 9.549296f;
        }
    }
};

void engine_mix_160(benchmark::State& state)
{
    Field f;
    if (!g_audio) {
        state.SkipWithError("no readback audio");
        return;
    }
    f.setup_all();
    int tick = 0;
    // Past the stream's first quarter second of silence, so every frame makes its samples.
    for (; tick < 64; tick++) {
        f.rev(tick);
        velk_audio_read(g_audio);
        for (int i = 0; i < RIDERS; i++) sound_engine_mix(f.bikes[i], &g_engine_sounds[i], i, 1.0f);
    }
    for (auto _ : state) {
        f.rev(tick++);
        velk_audio_read(g_audio);
        for (int i = 0; i < RIDERS; i++) sound_engine_mix(f.bikes[i], &g_engine_sounds[i], i, 1.0f);
    }
    state.counters["x_realtime"] = benchmark::Counter(1.0 / 128, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(engine_mix_160)->Unit(benchmark::kMillisecond);

// The floor: the readback driver's block mix of the same 160 playing voices alone.
void readback_block_160(benchmark::State& state)
{
    Field f;
    if (!g_audio) {
        state.SkipWithError("no readback audio");
        return;
    }
    f.setup_all();
    for (int tick = 0; tick < 64; tick++) {
        f.rev(tick);
        velk_audio_read(g_audio);
        for (int i = 0; i < RIDERS; i++) sound_engine_mix(f.bikes[i], &g_engine_sounds[i], i, 1.0f);
    }
    for (auto _ : state) benchmark::DoNotOptimize(velk_audio_read(g_audio));
    state.counters["x_realtime"] = benchmark::Counter(1.0 / 128, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(readback_block_160)->Unit(benchmark::kMillisecond);

// Range 0: 1 empties the table cache before every round (tables and raw files read from
// the archive again), 0 keeps it.
void engine_setup_160(benchmark::State& state)
{
    Field f;
    bool cold = state.range(0) != 0;
    f.setup_all();
    for (auto _ : state) {
        state.PauseTiming();
        f.free_streams();
        if (cold) sound_tables_free();
        state.ResumeTiming();
        f.setup_all();
    }
}
BENCHMARK(engine_setup_160)->Arg(1)->Arg(0)->ArgName("cold")->Unit(benchmark::kMillisecond);

}  // namespace
