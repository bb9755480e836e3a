// Bike setup files: old model names, the graphics that follow the model, the stability
// preset against single values, names that must stay in the setups folder, and files
// written whole or not at all.
#include "shell/setup.h"
#include <gtest/gtest.h>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>
#include "core/fs_fixture.h"
#include "core/settings.h"
#include "shell/config.h"

namespace {

// A data folder with a few graphics variants, and a home folder for the setups.
struct SetupHome {
    FsFolders folders;
    SetupHome()
    {
        for (const char* name : {"crf250-alt1.png", "crf250-alt1_norm.png", "crf250-alt2_spec.png", "models/crf250-alt2.png",
                                 "450sxf-blue.png", "cr125-red.png", "rider_head-gold.png", "crf250-alt3.ppm"})
            FsFolders::put(folders.data, name, "not read");
        fs_reset();
    }
    void put(const std::string& name, const std::string& text) const
    {
        FsFolders::put(folders.home, std::string("setups/") + name, text);
    }
    std::string setup_file(const std::string& name) const { return folders.home + "setups/" + name; }
};

std::vector<std::string> options(const ChoiceSetting& c)
{
    std::vector<std::string> out;
    for (int i = 0; i < c.count; i++) out.push_back(c.options[i]);
    return out;
}

std::string choice(const ChoiceSetting& c) { return widget_choice_text(&c); }

}  // namespace

// The bike line selects the model (old names through their aliases) and lists that
// model's graphics again, so a bike_texture line only counts after it.
TEST(SetupFile, BikeLineSelectsModelAndItsGraphics)
{
    SetupHome home;
    struct Case {
        const char* text;
        const char* bike;
        std::vector<std::string> graphics;
        const char* texture;
    } cases[] = {
        // Variants come in the data listing's order; one in a subfolder counts too.
        {"bike=crf250\n", "crf250(2008)", {"default", "alt1", "alt2"}, "default"},
        {"bike=crf250(2008)\nbike_texture=alt2\n", "crf250(2008)", {"default", "alt1", "alt2"}, "alt2"},
        {"bike_texture=alt2\nbike=crf250(2008)\n", "crf250(2008)", {"default", "alt1", "alt2"}, "default"},
        {"bike=rs50cr\nbike_texture=red\n", "rs50cr", {"default", "red"}, "red"},
        {"bike=450sxf(2011)\nbike_texture=alt1\n", "450sxf(2011)", {"default", "blue"}, "default"},
        {"bike=nosuch\n", "450sxf(2011)", {"default", "blue"}, "default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        widget_choice_set_text(&g_cfg_bike, "450sxf(2011)");
        home.put("s", c.text);
        ASSERT_EQ(setup_read("s"), 1);
        EXPECT_EQ(choice(g_cfg_bike), c.bike);
        EXPECT_EQ(options(g_cfg_bike_texture), c.graphics);
        EXPECT_EQ(choice(g_cfg_bike_texture), c.texture);
    }
}

// The stability line rewrites the assists; a later line overrides one of them, an
// earlier one is overwritten.
TEST(SetupFile, StabilityPresetAndSingleValues)
{
    SetupHome home;
    struct Case {
        const char* text;
        std::function<bool()> holds;
    } cases[] = {
        {"stability=0\nroll_damping=33\n",
         [] { return g_cfg_roll_damping.value == 33 && g_cfg_roll_limit_factor.value == 0; }},
        {"roll_damping=33\nstability=0\n", [] { return g_cfg_roll_damping.value == 40; }},
        {"stability=90\n",
         [] { return g_cfg_direct_steering.value == 0.5 && g_cfg_roll_limit_angle.value == 35 && g_cfg_stability.value == 90; }},
        {"stability=10\n", [] { return g_cfg_roll_limit_factor.value == 2.5; }},
        {"stability=250\n", [] { return g_cfg_stability.value == 100 && g_cfg_direct_steering.value == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        g_cfg_roll_damping.value = 60;
        g_cfg_roll_limit_factor.value = 10;
        home.put("s", c.text);
        ASSERT_EQ(setup_read("s"), 1);
        EXPECT_TRUE(c.holds());
    }
}

// What the reader does with files and names that are not what they should be.
TEST(SetupFile, MissingOddAndRefused)
{
    SetupHome home;
    const char* helmets[] = {"default", "gold"};
    g_cfg_head_texture.options = helmets;
    g_cfg_head_texture.count = 2;
    g_cfg_head_texture.index = 1;
    widget_text_set_text(&g_cfg_name, "Before");
    home.put("mine", "name=Mine\n");
    home.put("empty", "just words\nno pairs here\n");
    home.put("helmet", "head_texture=silver\nfov=90\n");
    FsFolders::put(home.folders.home, "evil", "name=Evil\n");
    struct Case {
        const char* name;
        int result;
        const char* rider;
    } cases[] = {
        {"missing", 0, "Before"},
        {"empty", 1, "Before"},
        {"helmet", 1, "Before"},
        {"../evil", 0, "Before"},
        {"/etc/passwd", 0, "Before"},
        {"", 0, "Before"},
        {"  ..  ", 0, "Before"},
        {" \tmine  ", 1, "Mine"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        widget_text_set_text(&g_cfg_name, "Before");
        EXPECT_EQ(setup_read(c.name), c.result);
        EXPECT_STREQ(g_cfg_name.buffer, c.rider);
        EXPECT_EQ(choice(g_cfg_head_texture), "gold");  // an uninstalled variant leaves it
    }
    EXPECT_EQ(setup_apply_key("leveling", "abc"), 1);  // a setup key even when the value is no use
    EXPECT_EQ(setup_apply_key("fov", "90"), 0);
}

// A written setup holds the 49 keys in order and reads back as the same setup; names
// that leave the folder are refused, and a failed write keeps the old file.
TEST(SetupFile, WriteReadBackAndRefuse)
{
    SetupHome home;
    widget_choice_set_text(&g_cfg_bike, "crf250(2008)");
    widget_text_set_text(&g_cfg_name, "Rider");
    widget_text_set_text(&g_cfg_number, "42");
    g_cfg_stability.value = 60;
    g_cfg_leveling.value = 77;
    g_cfg_max_dab_speed.value = 12;
    g_cfg_stop_wheelies.index = 2;
    g_cfg_rider_mass_distribution.value = 0.45;
    ASSERT_EQ(setup_write_file("  mine "), 1);
    const std::string written = read_whole_file(home.setup_file("mine"));
    EXPECT_FALSE(std::filesystem::exists(home.setup_file("mine.tmp")));

    const char* keys[] = {
        "bike", "name", "number", "rider_texture", "head_texture", "bike_texture", "wheel_texture", "stability",
        "leveling", "roll_damping", "roll_limit_angle", "roll_limit_factor", "steering_damping", "steering_strength",
        "max_steering_force", "direct_steering", "slow_damping_speed", "slow_damping_factor", "land_damping_falloff",
        "land_damping_factor", "arcade", "front_brake", "rear_brake", "stop_wheelies", "auto_shift", "auto_dab",
        "sticky_dab", "reverse_steering", "lean_indicator", "auto_clutch_rpms", "brake_torque", "rear_brake_torque",
        "max_dab_speed", "front_sprocket_adjustment", "rear_sprocket_adjustment", "fork_compression_adjustment",
        "fork_rebound_adjustment", "fork_spring_rate_adjustment", "fork_preload_adjustment",
        "fork_oil_level_adjustment", "shock_compression_adjustment", "shock_rebound_adjustment",
        "shock_spring_rate_adjustment", "shock_preload_adjustment", "rider_yspring", "rider_ydamping", "rider_zspring",
        "rider_zdamping", "rider_mass_distribution"};
    size_t pos = 0;
    for (const char* key : keys) {
        SCOPED_TRACE(key);
        ASSERT_EQ(written.compare(pos, strlen(key) + 1, std::string(key) + "="), 0);
        pos = written.find('\n', pos) + 1;
    }
    EXPECT_EQ(pos, written.size());
    EXPECT_NE(written.find("leveling=77.000000\n"), std::string::npos);
    EXPECT_NE(written.find("stop_wheelies=Front Only\n"), std::string::npos);

    widget_choice_set_text(&g_cfg_bike, "125sx");
    widget_text_set_text(&g_cfg_name, "x");
    g_cfg_leveling.value = 1;
    g_cfg_max_dab_speed.value = 20;
    g_cfg_stop_wheelies.index = 0;
    g_cfg_rider_mass_distribution.value = 0.33;
    ASSERT_EQ(setup_read("mine"), 1);
    EXPECT_EQ(choice(g_cfg_bike), "crf250(2008)");
    EXPECT_STREQ(g_cfg_name.buffer, "Rider");
    EXPECT_STREQ(g_cfg_number.buffer, "42");
    EXPECT_EQ(g_cfg_stability.value, 60);
    EXPECT_EQ(g_cfg_leveling.value, 77);
    EXPECT_EQ(g_cfg_max_dab_speed.value, 12);
    EXPECT_EQ(g_cfg_stop_wheelies.index, 2);
    EXPECT_NEAR(g_cfg_rider_mass_distribution.value, 0.45, 1e-6);

    for (const char* bad : {"a/b", "..", "../config", "a\\b", "", "   "}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(setup_write_file(bad), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(home.folders.home + "config"));
    EXPECT_FALSE(std::filesystem::exists(home.folders.home + "setups/a"));

    std::filesystem::create_directories(home.setup_file("mine.tmp"));
    g_cfg_leveling.value = 5;
    EXPECT_EQ(setup_write_file("mine"), 0);
    EXPECT_EQ(read_whole_file(home.setup_file("mine")), written);
}
