// What the engine-sound fuzz targets share: a private data folder holding a small valid
// table and raw sample files of every kind (plain, odd length, one byte, empty), one bike
// record with what the sound reads, the readback driver, and a few frames of mixing so
// that whatever a file set up is also played.
#pragma once
#include <ode/ode.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "bike/bike.h"
#include "core/file.h"
#include "core/model.h"
#include "platform/audio.h"
#include "shell/sound.h"

struct SoundFuzz {
    std::string folder;
    Bike* bike = nullptr;

    SoundFuzz()
    {
        char pattern[] = "/tmp/dvfuzz-sound-XXXXXX";
        const char* made = mkdtemp(pattern);
        folder = made ? made : "/tmp";
        folder += "/";
        setenv("DV_HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "xdg").c_str(), 1);
        fs_reset();
        put("a.raw", std::string("\x00\x00\x00\x40\xff\x7f\x00\xc0\x00\x80\x10\x00", 12));
        put("odd.raw", std::string("\x00\x00\x00\x20\x01", 5));
        put("one.raw", "x");
        put("empty.raw", "");
        put("t.table", "SOUNDTABLE 2 2 1000 8000 0 1\n-1 1 @a.raw 1 -1 2 @odd.raw\n0 3 -1 3 @a.raw -1 1 @odd.raw\n");
        dInitODE2(0);
        dWorldID world = dWorldCreate();
        bike = static_cast<Bike*>(calloc(1, sizeof(Bike)));
        bike->info = *g_bikeinfo_list[0];
        bike->body[BODY_FRAME] = dBodyCreate(world);
        dBodySetPosition(bike->body[BODY_FRAME], 3, 2, 40);
        dBodySetLinearVel(bike->body[BODY_FRAME], 0, 0, -60);
        g_audio = velk_audio_open_readback(nullptr, 44100, 735);
    }

    ~SoundFuzz()
    {
        velk_audio_close(g_audio);
        g_audio = nullptr;
        std::error_code ignored;
        if (folder != "/tmp/") std::filesystem::remove_all(folder, ignored);
    }

    void put(const std::string& name, const std::string& bytes) const
    {
        FILE* f = fopen((folder + name).c_str(), "wb");
        if (!f) return;
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    // Sets the sound up from "@<name>" (the bike's skin is "@<stem>.png") and mixes a few
    // frames at assorted engine speeds and throttles, then drops the stream and the tables.
    void play(const char* skin)
    {
        EngineSound* s = &g_engine_sounds[0];
        s->stream = nullptr;
        sound_engine_setup(s, bike, skin);
        const float rpm[] = {0, 1500, 9000, 30000, -2000, NAN, 1e30f};
        const float throttle[] = {1, 0, 0.5f, 1, NAN, 0.2f, 1};
        for (int i = 0; i < 7; i++) {
            bike->engine_speed = rpm[i] / 9.549296f;
            bike->throttle = throttle[i];
            // Leave the stream 2000 samples short, so every frame makes them.
            s->write_position = (velk_sound_position(s->stream) + 4410 - 2000 + SOUND_RING) % SOUND_RING;
            sound_engine_mix(bike, s, 0, 1.0f);
            velk_audio_read(g_audio);
        }
        for (float v : s->ring)
            if (!(v >= -16.0f && v <= 16.0f)) abort();
        velk_sound_free(s->stream);
        s->stream = nullptr;
        sound_tables_free();
    }
};
