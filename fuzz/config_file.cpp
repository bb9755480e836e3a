// Fuzz target: the settings file "@config" as config_read takes it, then the round trip:
// what is written, read back and written again must be the same file.
#include <sys/stat.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/settings.h"
#include "shell/startup.h"
#include "shell/config.h"

namespace {

// A home folder of our own for the whole run, removed at exit.
struct Home {
    std::string root, config;
    Home()
    {
        char pattern[] = "/tmp/dvfuzz-config-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("DV_HOME", root.c_str(), 1);
        std::filesystem::create_directories(root + "/Dirtvane");
        config = root + "/Dirtvane/config";
        // A few graphics variants, so graphics lines have something to select.
        for (const char* name : {"/450sxf-blue.png", "/crf250-alt1.png", "/rider_body-red.png"})
            if (FILE* f = fopen((root + name).c_str(), "wb")) fclose(f);
        fs_reset();
        // As start-up does before it reads any settings: the graphics choices get their variants.
        graphics_variants_choose(&g_cfg_rider_texture, GRAPHICS_RIDING_GEAR, "rider_body-");
        graphics_variants_choose(&g_cfg_head_texture, GRAPHICS_HELMET, "rider_head-");
        graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, "450sxf-");
        graphics_variants_choose(&g_cfg_wheel_texture, GRAPHICS_WHEEL, "wheels-");
    }
    ~Home() { std::filesystem::remove_all(root); }
};

std::string slurp(const std::string& path)
{
    std::string out;
    if (FILE* f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
        fclose(f);
    }
    return out;
}

void spill(const std::string& path, const uint8_t* data, size_t size)
{
    if (FILE* f = fopen(path.c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    spill(home.config, data, size);
    config_read();
    if (!config_write()) return 0;
    const std::string first = slurp(home.config);
    config_read();
    if (!config_write()) return 0;
    if (slurp(home.config) != first) abort();  // a setting changed on its way through the file
    return 0;
}
