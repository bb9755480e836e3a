// Bike setup files: the 49-key block shared with the settings file, its reader and
// writer, and the setup files below the home folder.
#include "shell/setup.h"
#include <cctype>
#include <cstdio>
#include <cstring>
#include "bike/controls.h"
#include "core/settings.h"
#include "platform/log.h"
#include "race/setup.h"
#include "shell/race_menus.h"
#include "shell/startup.h"

namespace {

// Ties the key=value lines of a bike setup to the global settings records in both directions. One
// table gives each key its record and a kind that decides how the value is applied and printed;
// setup_apply_key looks up a single pair, setup_read feeds it the lines of a file, and setup_write
// walks the table from top to bottom. The table order is therefore also the file order, and
// reading relies on it: the bike must come before its graphics, and the stability preset before
// the twelve values it rewrites. Both file functions build their path with setup_path and stop
// when it refuses the name.
enum SetupKind { SETUP_BIKE, SETUP_TEXT, SETUP_CHOICE, SETUP_STABILITY, SETUP_NUMBER };

// The casts go by kind alone, so a kind that does not fit the record compiles and then reads the
// wrong layout. The table must also hold exactly SETUP_KEY_COUNT rows: with fewer, the rest would
// have null keys, which strcmp cannot take.
struct SetupKey {
    const char* key;
    SetupKind kind;
    void* record;  // the ChoiceSetting, TextSetting or NumberSetting the kind names
};

// In the order the writer writes them and the reader tests them. A bike_texture line
// only takes effect after the bike line, which lists that model's graphics.
const SetupKey SETUP_KEYS[SETUP_KEY_COUNT] = {
    {"bike", SETUP_BIKE, &g_cfg_bike},
    {"name", SETUP_TEXT, &g_cfg_name},
    {"number", SETUP_TEXT, &g_cfg_number},
    {"rider_texture", SETUP_CHOICE, &g_cfg_rider_texture},
    {"head_texture", SETUP_CHOICE, &g_cfg_head_texture},
    {"bike_texture", SETUP_CHOICE, &g_cfg_bike_texture},
    {"wheel_texture", SETUP_CHOICE, &g_cfg_wheel_texture},
    // The stability preset rewrites the twelve values after it; lines that follow override single ones.
    {"stability", SETUP_STABILITY, &g_cfg_stability},
    {"leveling", SETUP_NUMBER, &g_cfg_leveling},
    {"roll_damping", SETUP_NUMBER, &g_cfg_roll_damping},
    {"roll_limit_angle", SETUP_NUMBER, &g_cfg_roll_limit_angle},
    {"roll_limit_factor", SETUP_NUMBER, &g_cfg_roll_limit_factor},
    {"steering_damping", SETUP_NUMBER, &g_cfg_steering_damping},
    {"steering_strength", SETUP_NUMBER, &g_cfg_steering_strength},
    {"max_steering_force", SETUP_NUMBER, &g_cfg_max_steering_force},
    {"direct_steering", SETUP_NUMBER, &g_cfg_direct_steering},
    {"slow_damping_speed", SETUP_NUMBER, &g_cfg_slow_damping_speed},
    {"slow_damping_factor", SETUP_NUMBER, &g_cfg_slow_damping_factor},
    {"land_damping_falloff", SETUP_NUMBER, &g_cfg_land_damping_falloff},
    {"land_damping_factor", SETUP_NUMBER, &g_cfg_land_damping_factor},
    {"arcade", SETUP_CHOICE, &g_cfg_arcade},
    {"front_brake", SETUP_CHOICE, &g_cfg_front_brake},
    {"rear_brake", SETUP_CHOICE, &g_cfg_rear_brake},
    {"stop_wheelies", SETUP_CHOICE, &g_cfg_stop_wheelies},
    {"auto_shift", SETUP_CHOICE, &g_cfg_auto_shift},
    {"auto_dab", SETUP_CHOICE, &g_cfg_auto_dab},
    {"sticky_dab", SETUP_CHOICE, &g_cfg_sticky_dab},
    {"reverse_steering", SETUP_CHOICE, &g_cfg_reverse_steering},
    {"lean_indicator", SETUP_CHOICE, &g_cfg_lean_indicator},
    {"auto_clutch_rpms", SETUP_NUMBER, &g_cfg_auto_clutch_rpms},
    {"brake_torque", SETUP_NUMBER, &g_cfg_brake_torque},
    {"rear_brake_torque", SETUP_NUMBER, &g_cfg_rear_brake_torque},
    {"max_dab_speed", SETUP_NUMBER, &g_cfg_max_dab_speed},
    {"front_sprocket_adjustment", SETUP_NUMBER, &g_cfg_front_sprocket_adjustment},
    {"rear_sprocket_adjustment", SETUP_NUMBER, &g_cfg_rear_sprocket_adjustment},
    {"fork_compression_adjustment", SETUP_NUMBER, &g_cfg_fork_compression_adjustment},
    {"fork_rebound_adjustment", SETUP_NUMBER, &g_cfg_fork_rebound_adjustment},
    {"fork_spring_rate_adjustment", SETUP_NUMBER, &g_cfg_fork_spring_rate_adjustment},
    {"fork_preload_adjustment", SETUP_NUMBER, &g_cfg_fork_preload_adjustment},
    {"fork_oil_level_adjustment", SETUP_NUMBER, &g_cfg_fork_oil_level_adjustment},
    {"shock_compression_adjustment", SETUP_NUMBER, &g_cfg_shock_compression_adjustment},
    {"shock_rebound_adjustment", SETUP_NUMBER, &g_cfg_shock_rebound_adjustment},
    {"shock_spring_rate_adjustment", SETUP_NUMBER, &g_cfg_shock_spring_rate_adjustment},
    {"shock_preload_adjustment", SETUP_NUMBER, &g_cfg_shock_preload_adjustment},
    {"rider_yspring", SETUP_NUMBER, &g_cfg_rider_yspring},
    {"rider_ydamping", SETUP_NUMBER, &g_cfg_rider_ydamping},
    {"rider_zspring", SETUP_NUMBER, &g_cfg_rider_zspring},
    {"rider_zdamping", SETUP_NUMBER, &g_cfg_rider_zdamping},
    {"rider_mass_distribution", SETUP_NUMBER, &g_cfg_rider_mass_distribution},
};

// The prefix is built from the choice's text after it was set, not from value, so it fits the
// model really selected.
void apply_bike(const char* value)
{
    widget_choice_set_text(&g_cfg_bike, race_bike_alias(value));
    // The graphics follow the model now selected, even when the file named no known one.
    char prefix[128];
    race_menus_graphics_prefix(widget_choice_text(&g_cfg_bike), prefix, sizeof prefix);
    graphics_variants_choose(&g_cfg_bike_texture, GRAPHICS_BIKE, prefix);
}

// "@setups/" + the name without the blanks around it; 0 when that is no plain file name
// (it would leave the folder) or the path would not fit.
int setup_path(const char* name, char* out, size_t size)
{
    // A null name is refused like a bad one; the callers log it as empty text.
    if (!name) return 0;
    while (isspace(static_cast<unsigned char>(*name))) name++;
    // For a name of blanks alone the loop above stops at the terminator, so len is 0 here. The
    // casts matter because isspace is undefined for negative values, which a signed char holds for
    // non-ASCII bytes.
    size_t len = strlen(name);
    while (len > 0 && isspace(static_cast<unsigned char>(name[len - 1]))) len--;
    char plain[FS_PATH_MAX];
    // A length equal to the buffer size is refused too, since the terminator needs the last byte.
    if (len >= sizeof plain) return 0;
    // The trimmed name needs its own terminator and the caller's text is const, hence the copy: "
    // mx " becomes "mx" and the path "@setups/mx".
    memcpy(plain, name, len);
    plain[len] = '\0';
    if (!fs_name_is_plain(plain)) return 0;
    int n = snprintf(out, size, "%s%s", SETUP_FOLDER, plain);
    // snprintf returns the length it wanted to write, so n equal to size or above means a cut
    // path. The sign is tested before the cast, which would turn an error's negative value into a
    // huge one.
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

// Keys are compared exactly, case and blanks included: "arcade =Yes" gives the key "arcade " and
// matches nothing.
int setup_apply_key(const char* key, const char* value)
{
    for (const SetupKey& k : SETUP_KEYS) {
        if (strcmp(key, k.key) != 0) continue;
        switch (k.kind) {
        case SETUP_BIKE: apply_bike(value); break;
        case SETUP_TEXT: widget_text_set_text(static_cast<TextSetting*>(k.record), value); break;
        case SETUP_CHOICE: widget_choice_set_text(static_cast<ChoiceSetting*>(k.record), value); break;
        case SETUP_STABILITY:
            // The number is stored first because the preset is picked from the stored value, cut
            // to a whole number: 2.75 picks preset 2.
            widget_number_set_text(&g_cfg_stability, value);
            setup_apply_stability(static_cast<int>(g_cfg_stability.value));
            break;
        case SETUP_NUMBER: widget_number_set_text(static_cast<NumberSetting*>(k.record), value); break;
        }
        return 1;
    }
    return 0;
}

// The file is laid over the current settings: a setting it does not name keeps its value, unless a
// bike or stability line changes it as a side effect. A file without a single setup key still
// gives 1.
int setup_read(const char* name)
{
    char path[FS_PATH_MAX];
    if (!setup_path(name, path, sizeof path)) {
        velk_log("Warning: refused setup name '%.900s'\n", name ? name : "");
        return 0;
    }
    Stream* s = fs_open(path, "rb");
    // A missing file is reported by the result alone, without a log message.
    if (!s) return 0;
    char line[1024];
    while (fs_gets(s, line, sizeof line)) {
        // The first '=' splits the line, so a value may contain more of them: "name=A=B" sets the
        // name to "A=B". Lines without one are passed over.
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        char* value = eq + 1;
        // Both kinds of line end are cut, so CR LF files read the same; trailing blanks stay part
        // of the value.
        size_t len = strlen(value);
        while (len > 0 && (value[len - 1] == '\n' || value[len - 1] == '\r')) value[--len] = '\0';
        setup_apply_key(line, value);
    }
    fs_close(s);
    return 1;
}

int setup_write(Stream* s)
{
    // A failed line does not end the loop; ok remembers it for the result.
    int ok = 1;
    for (const SetupKey& k : SETUP_KEYS) {
        int n;
        switch (k.kind) {
        case SETUP_BIKE:
        case SETUP_CHOICE:
            n = fs_printf(s, "%s=%s\n", k.key, widget_choice_text(static_cast<const ChoiceSetting*>(k.record)));
            break;
        case SETUP_TEXT: {
            const TextSetting* t = static_cast<const TextSetting*>(k.record);
            n = fs_printf(s, "%s=%s\n", k.key, t->buffer ? t->buffer : "");
            break;
        }
        // The stability preset shares this branch with the plain numbers, so its record must be a
        // NumberSetting too. %f keeps six decimals: 1.5 is written as 1.500000, and finer digits
        // are lost on the way through a file.
        default: n = fs_printf(s, "%s=%f\n", k.key, static_cast<const NumberSetting*>(k.record)->value); break;
        }
        if (n < 0) ok = 0;
    }
    return ok;
}

int setup_write_file(const char* name)
{
    char path[FS_PATH_MAX];
    if (!setup_path(name, path, sizeof path)) {
        velk_log("Warning: refused setup name '%.900s'\n", name ? name : "");
        return 0;
    }
    Stream* s = fs_save_begin(path);
    if (!s) return 0;
    int ok = setup_write(s);
    // Called after a failed write as well, with ok at 0, so that the save begun above is also
    // ended.
    return fs_save_end(s, path, ok);
}
