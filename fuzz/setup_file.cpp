// Fuzz target: a bike setup file as setup_read takes it, then the round trip through
// setup_write_file: written, read back and written again, the file must not change.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include "core/file.h"
#include "core/settings.h"
#include "shell/startup.h"
#include "shell/setup.h"

namespace {

struct Home {
    std::string root, setups;
    Home()
    {
        char pattern[] = "/tmp/dvfuzz-setup-XXXXXX";
        root = mkdtemp(pattern) ? pattern : "/tmp";
        setenv("XDG_DATA_HOME", root.c_str(), 1);
        setenv("DV_HOME", root.c_str(), 1);
        setups = root + "/Dirtvane/setups/";
        std::filesystem::create_directories(setups);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Home home;
    if (FILE* f = fopen((home.setups + "input").c_str(), "wb")) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
    if (!setup_read("input") || !setup_write_file("output")) return 0;
    const std::string first = slurp(home.setups + "output");
    if (!setup_read("output") || !setup_write_file("output")) abort();
    if (slurp(home.setups + "output") != first) abort();  // a value changed on its way through the file
    return 0;
}
