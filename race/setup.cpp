// Race set-up: the robot roster and its shuffle, the line-up, the race clock, track
// loading, racing-line pruning, the grid, the bikes of every slot, and the reset of a
// time-trial attempt.
#include "race/setup.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/collide.h"
#include "bike/controls.h"
#include "bike/crash.h"
#include "bike/roost.h"
#include "bike/world.h"
#include "core/model.h"
#include "core/msglog.h"
#include "core/random.h"
#include "core/settings.h"
#include "core/texture.h"
#include "platform/log.h"
#include "platform/window.h"
#include "race/autopilot.h"
#include "race/autopilot_plan.h"
#include "race/client.h"
#include "race/demo.h"
#include "race/lines.h"
#include "race/race.h"
#include "race/results.h"
#include "race/series.h"
#include "shell/camera_hook.h"
#include "shell/render_hook.h"
#include "shell/sound_hook.h"
#include "terrain/gates.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

namespace {

// Sets up a race from a line-up of slot codes and clears away the one before it. race_start
// shuffles the robot roster, saves the learnt lines and frees the bikes, resets the clock, loads
// the track if it has to, then turns each code into a SlotRider and that into a placed bike. The
// steps share the globals below and s_handout, so their order matters: the shuffle reads the old
// clock, the line-up needs the opened demo, and bikes need the terrain. race_restart_attempt
// reuses the placing code to put the time-trial rider back near the end of the first lap. This
// first type fills the rider kinds before main runs.
struct AllRecorded {
    AllRecorded(int* kinds)
    {
        for (int i = 0; i < RACE_SLOTS; i++) kinds[i] = RIDER_RECORDED;
    }
};

}  // namespace

int g_rider_kind[RACE_SLOTS];
GraphicsList g_graphics_lists[GRAPHICS_KINDS];
// The constructor runs in dynamic initialization, after g_rider_kind has had its static zero fill,
// so nothing overwrites what it stores.
static AllRecorded s_all_recorded(g_rider_kind);

// 640 ticks is 5 s at 128 ticks a second; race_start works it out again from g_physics_dt.
int g_ticks_5s = 640;
// Above 0 the race is timed and its finish lap stays unknown until the time runs out; at 0 it is a
// plain lap race.
int g_race_ticks = 0;
int g_laps = 0;
int g_halfway_lap = 0;
// race_start sets it when it is given no line-up at all.
int g_time_trial = 0;
int g_view_slot = 0;
float g_start_gate_swing[RACE_SLOTS];
float g_local_start_pos[3];
int g_false_start_hold = 0;
// Cleared at each new attempt, while g_tt_best_lap is cleared in race_start alone and so lasts
// through the restarts of a session.
int g_tt_last_lap = 0;
int g_tt_best_lap = 0;
int g_practice = 0;
// One-shot: race_start clears it as it reloads the track, even when the name is unchanged.
int g_force_reload = 0;

// Numbers 20-39 ride 125 two-strokes, 40-79 250 four-strokes and 80-99 the four 250s with
// every skin of their own.
const RobotRider g_robot_roster[ROBOT_ROSTER_SIZE] = {
    {"20", "ardent", "kx125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"21", "ardent", "kx125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"22", "ardent", "kx125", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx125-alt1.png", nullptr},
    {"23", "ardent", "kx125", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"24", "ardent", "kx125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"25", "ardent", "yz125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"26", "ardent", "yz125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"27", "ardent", "yz125", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz125-alt2.png", nullptr},
    {"28", "ardent", "yz125", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"29", "ardent", "yz125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"30", "ardent", "cr125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"31", "ardent", "cr125", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"32", "ardent", "cr125", "@rider_body-alt3.png", "@rider_head-alt2.png", "@cr125-alt1.png", nullptr},
    {"33", "ardent", "cr125", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"34", "ardent", "cr125", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"35", "ardent", "rm125", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"36", "ardent", "rm125", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"37", "ardent", "rm125", "@rider_body-alt2.png", "@rider_head-alt1.png", "@rm125-alt2.png", nullptr},
    {"38", "ardent", "rm125", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"39", "ardent", "rm125", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"40", "kite", "crf250", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"41", "kite", "crf250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"42", "kite", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@crf250-alt1.png", nullptr},
    {"43", "kite", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"44", "kite", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"45", "kite", "kx250f", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"46", "kite", "kx250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"47", "kite", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@kx250f-alt2.png", nullptr},
    {"48", "kite", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"49", "kite", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"50", "kite", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"51", "kite", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"52", "kite", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@rmz250-alt1.png", nullptr},
    {"53", "kite", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"54", "kite", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"55", "kite", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"56", "kite", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"57", "kite", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "@yz250f-alt2.png", nullptr},
    {"58", "kite", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"59", "kite", "yz250f_se(2006)", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"60", "ardent", "crf250", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"61", "ardent", "crf250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"62", "ardent", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@crf250-alt1.png", nullptr},
    {"63", "ardent", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"64", "ardent", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"65", "ardent", "kx250f", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"66", "ardent", "kx250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"67", "ardent", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", nullptr},
    {"68", "ardent", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"69", "ardent", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"70", "ardent", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"71", "ardent", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"72", "ardent", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt1.png", nullptr},
    {"73", "ardent", "rmz250", "@rider_body-alt2.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"74", "ardent", "rmz250", "@rider_body-alt3.png", "@rider_head-alt1.png", nullptr, nullptr},
    {"75", "ardent", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"76", "ardent", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", nullptr, nullptr},
    {"77", "ardent", "yz250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@yz250f-alt2.png", nullptr},
    {"78", "ardent", "yz250f", "@rider_body-alt1.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"79", "ardent", "yz250f_se(2006)", "@rider_body-alt2.png", "@rider_head-alt3.png", nullptr, nullptr},
    {"80", "fern", "crf250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"81", "fern", "crf250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt1.png"},
    {"82", "fern", "crf250", "@rider_body-alt2.png", "@rider_head-alt1.png", "@crf250-alt1.png", "@wheels-alt2.png"},
    {"83", "fern", "crf250", "@rider_body-alt3.png", "@rider_head-alt1.png", "@crf250-alt2.png", "@wheels-alt2.png"},
    {"84", "fern", "crf250", "@rider_body-alt1.png", "@rider_head-alt2.png", "@crf250-alt1.png", "@wheels-alt1.png"},
    {"85", "fern", "kx250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@kx250f-alt2.png", "@wheels-alt1.png"},
    {"86", "fern", "kx250f", "@rider_body-alt3.png", "@rider_head-alt2.png", "@kx250f-alt1.png", "@wheels-alt2.png"},
    {"87", "fern", "kx250f", "@rider_body-alt1.png", "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt2.png"},
    {"88", "fern", "kx250f", "@rider_body-alt2.png", "@rider_head-alt3.png", "@kx250f-alt1.png", "@wheels-alt1.png"},
    {"89", "fern", "kx250f", "@rider_body-alt3.png", "@rider_head-alt3.png", "@kx250f-alt2.png", "@wheels-alt1.png"},
    {"90", "fern", "yz250f", "@rider_body-alt1.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt2.png"},
    {"91", "fern", "yz250f", "@rider_body-alt2.png", "@rider_head-alt1.png", "@yz250f-alt2.png", "@wheels-alt2.png"},
    {"92", "fern", "yz250f", "@rider_body-alt3.png", "@rider_head-alt1.png", "@yz250f-alt1.png", "@wheels-alt1.png"},
    {"93", "fern", "yz250f", "@rider_body-alt1.png", "@rider_head-alt2.png", "@yz250f-alt2.png", "@wheels-alt1.png"},
    {"94", "fern", "yz250f", "@rider_body-alt2.png", "@rider_head-alt2.png", "@yz250f-alt1.png", "@wheels-alt2.png"},
    {"95", "fern", "rmz250", "@rider_body-alt3.png", "@rider_head-alt2.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
    {"96", "fern", "rmz250", "@rider_body-alt1.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt1.png"},
    {"97", "fern", "rmz250", "@rider_body-alt2.png", "@rider_head-alt3.png", "@rmz250-alt2.png", "@wheels-alt1.png"},
    {"98", "fern", "rmz250", "@rider_body-alt3.png", "@rider_head-alt3.png", "@rmz250-alt1.png", "@wheels-alt2.png"},
    {"99", "fern", "rmz250", "@rider_body-alt1.png", "@rider_head-alt1.png", "@rmz250-alt2.png", "@wheels-alt2.png"},
};

// Short model names on the left, the catalogue's full names on the right. The match is on the
// whole name, so "yz250f_se(2006)" is not taken for "yz250f".
const char* const g_bike_aliases[BIKE_ALIAS_COUNT][2] = {
    {"crf250", "crf250(2008)"},
    {"kx250f", "kx250f(2008)"},
    {"rmz250", "rmz250(2008)"},
    {"yz250f", "yz250f(2008)"},
};

const char* race_bike_alias(const char* model)
{
    // NULL passes straight through. The result is either the caller's own pointer or static text,
    // so nobody frees it.
    if (!model) return model;
    for (const auto& alias : g_bike_aliases)
        if (std::strcmp(model, alias[0]) == 0) return alias[1];
    return model;
}

namespace {

// A line-up code no caller makes: a robot of this model with the default skins.
constexpr const char* OTHER_CODE_MODEL = "rm125";
constexpr int SECTION_KEEP = 43;  // a first-lap section keeps at most this many lines

// Who rides a slot and on what, before the bike is made.
struct SlotRider {
    int kind;
    const char* model;  // NULL: the slot stays empty
    const char* number;
    // Here and in the three skins below, NULL means the model's default. The texts are borrowed
    // from the roster, the settings, the demo or the network tables.
    const char* gear;
    const char* helmet;
    const char* bike_graphics;
    const char* wheel_graphics;
    const char* personality;  // robots
};

// The set-up's shuffled roster and what has been handed out of it.
struct Handout {
    // A permutation of roster indexes. Places below robots % ROBOT_ROSTER_SIZE have been used in
    // this round, the rest are still free to hand out.
    int order[ROBOT_ROSTER_SIZE];
    // race_start raises this once a robot's bike exists, not next_robot, so a bike that could not
    // be made leaves its roster entry for the next robot.
    int robots;        // robots handed out
    int demo_riders;   // demo riders handed out
    char numbers[RACE_SLOTS][16];
};

// At file scope because SlotRider::number may point into numbers, which has to outlive the call to
// rider_for.
Handout s_handout;

void loading_screen(const char* message)
{
    // Without a window, or when no frame can be begun, the message is skipped and loading goes on;
    // velk_frame_end is called only for a frame that was begun.
    if (!g_window) return;
    if (VelkFrame* frame = velk_frame_begin(g_window)) {
        render_set_projection(static_cast<float>(frame->width), static_cast<float>(frame->height),
                              static_cast<float>(g_cfg_fov.value));
        render_loading_screen(message);
        velk_frame_end(g_window);
    }
}

// 31 random bits scaled by 2^-31. The range is 0 to 1 with 1 included: 0x7fffffff rounds up to
// 2147483648 as a float, which gives exactly 1.0.
float fraction() { return static_cast<float>(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f); }

void shuffle_roster(Handout* h)
{
    for (int i = 0; i < ROBOT_ROSTER_SIZE; i++) h->order[i] = i;
    // The seed is the clock of the race just left, so this has to run before race_start sets
    // g_tick to 0; the same tick gives the same order. The draw for the gate drop continues this
    // sequence.
    mt_seed(static_cast<uint32_t>(g_tick));
    for (int i = ROBOT_ROSTER_SIZE - 1; i >= 1; i--) {
        // j is always below i, so each step swaps two different places. The result is one single
        // cycle, in which no entry keeps the place it began in.
        int j = static_cast<int>((mt_next() >> 16) % static_cast<uint32_t>(i));
        int t = h->order[i];
        h->order[i] = h->order[j];
        h->order[j] = t;
    }
}

void free_slot(int s)
{
    // The sound goes first, while the bike it was set up with still exists. The slot is then set
    // to NULL, since that is how the rest of the code tells an empty slot.
    sound_slot_free(s);
    if (g_bikes[s]) bike_destroy(g_bikes[s]);
    g_bikes[s] = nullptr;
}

bool track_listed(const char* name)
{
    // The list may have NULL entries, which are skipped; a missing name or list counts as not
    // listed.
    if (!name || !g_track_dirs) return false;
    for (int i = 0; i < g_cfg_track.count; i++)
        if (g_track_dirs[i] && std::strcmp(g_track_dirs[i], name) == 0) return true;
    return false;
}

const char* menu_track()
{
    // The pointer returned belongs to g_track_dirs and race_start stores it uncopied in
    // g_track_dir. An index outside the list gives NULL.
    int i = g_cfg_track.index;
    if (!g_track_dirs || i < 0 || i >= g_cfg_track.count) return nullptr;
    return g_track_dirs[i];
}

// The "@" path of the graphics variant a choice selects, NULL for "default".
const char* graphics_path(const ChoiceSetting* choice, int list)
{
    const DynArray<const char*>& paths = g_graphics_lists[list].paths;
    // A negative index is taken as entry 0, and one past the end gives NULL, so a stale choice
    // cannot read outside the list.
    size_t i = choice->index >= 0 ? static_cast<size_t>(choice->index) : 0;
    return i < paths.count ? paths.items[i] : nullptr;
}

// An empty text field of the server's tables is the model's default.
const char* net_skin(const char* s) { return s && s[0] ? s : nullptr; }

// Each roster entry at most once per round of 80; a 161-slot field wraps the roster round
// again instead of reading past its end.
const RobotRider& next_robot(Handout* h, int code, const char* wanted_number)
{
    // Place r is the next one to hand out. A wish is met by swapping the wanted entry into r: with
    // 3 robots out and number 47 at place 60, places 3 and 60 change over and the following call
    // starts at 4. When nothing matches, whoever stands at r rides.
    int r = h->robots % ROBOT_ROSTER_SIZE;
    int found = -1;
    // Place r itself is not tested, because it is the fallback anyway. Places below r are left out
    // since their robots already ride in this round.
    for (int k = ROBOT_ROSTER_SIZE - 1; k > r && found < 0; k--) {
        const RobotRider& e = g_robot_roster[h->order[k]];
        if (code == LINEUP_ROBOT_125 && std::strstr(e.bike, "125")) found = k;
        if (code == LINEUP_ROBOT_250 && std::strstr(e.bike, "250")) found = k;
        if (wanted_number && std::strcmp(e.number, wanted_number) == 0) found = k;
    }
    // Swapping rather than copying keeps order a permutation, so the displaced entry still gets
    // its turn later.
    if (found >= 0) {
        int t = h->order[r];
        h->order[r] = h->order[found];
        h->order[found] = t;
    }
    return g_robot_roster[h->order[r]];
}

SlotRider rider_for(int slot, int code, bool net, Handout* h)
{
    // The starting value describes an empty slot: a return with model still NULL makes race_start
    // build no bike. Slots must be asked for in ascending order, since demo riders and robots are
    // handed out as they come.
    SlotRider r{RIDER_RECORDED, nullptr, "", nullptr, nullptr, nullptr, nullptr, nullptr};
    if (code == LINEUP_DEMO) {
        // Demo riders go to the LINEUP_DEMO slots in the order of the file. When they run out, the
        // remaining such slots stay empty.
        if (h->demo_riders < g_demo_replay_count && h->demo_riders < RACE_SLOTS) {
            int i = h->demo_riders++;
            // A rider line without a model still takes its place (the catalogue's fallback),
            // so the demo's riders keep their order.
            r.model = g_demo_bike[i] ? g_demo_bike[i] : "";
            r.number = g_demo_number[i];
            r.gear = g_demo_riding_gear[i];
            r.helmet = g_demo_helmet[i];
            r.bike_graphics = g_demo_bike_graphics[i];
            r.wheel_graphics = g_demo_wheel_graphics[i];
        }
        return r;
    }
    if (code == LINEUP_LOCAL || code == LINEUP_NETWORK) {
        // In a network race even the local rider is described by the tables for its slot, not by
        // the menu. Other network riders count as RIDER_RECORDED, like those of a demo.
        r.kind = code == LINEUP_LOCAL ? RIDER_LOCAL : RIDER_RECORDED;
        if (net || code == LINEUP_NETWORK) {
            r.model = g_net_bike[slot];
            r.number = g_net_number[slot];
            r.gear = net_skin(g_net_riding_gear[slot]);
            r.helmet = net_skin(g_net_helmet[slot]);
            r.bike_graphics = net_skin(g_net_bike_graphics[slot]);
            r.wheel_graphics = net_skin(g_net_wheel_graphics[slot]);
            // A rider whose description never came still rides the catalogue's first model.
            if (!r.model) r.model = "";
        } else {
            r.model = widget_choice_text(&g_cfg_bike);
            r.number = g_cfg_number.buffer ? g_cfg_number.buffer : "";
            r.gear = graphics_path(&g_cfg_rider_texture, GRAPHICS_RIDING_GEAR);
            r.helmet = graphics_path(&g_cfg_head_texture, GRAPHICS_HELMET);
            r.bike_graphics = graphics_path(&g_cfg_bike_texture, GRAPHICS_BIKE);
            r.wheel_graphics = graphics_path(&g_cfg_wheel_texture, GRAPHICS_WHEEL);
        }
        return r;
    }
    r.kind = RIDER_ROBOT;
    if (code == LINEUP_ROBOT || code == LINEUP_ROBOT_125 || code == LINEUP_ROBOT_250 || code >= LINEUP_NUMBER) {
        const char* wanted = nullptr;
        if (code >= LINEUP_NUMBER) {
            // The number wanted is carried in the code itself, so LINEUP_NUMBER + 47 asks for
            // robot 47 with its own bike and skins. A number the roster lacks, such as 7, takes
            // the next shuffled robot's bike and skins but still shows 7.
            std::snprintf(h->numbers[slot], sizeof h->numbers[slot], "%d", code - LINEUP_NUMBER);
            wanted = h->numbers[slot];
        }
        const RobotRider& e = next_robot(h, code, wanted);
        r.model = e.bike;
        r.number = wanted ? wanted : e.number;
        r.gear = e.riding_gear;
        r.helmet = e.helmet;
        r.bike_graphics = e.bike_graphics;
        r.wheel_graphics = e.wheel_graphics;
        r.personality = e.personality;
        return r;
    }
    if (code > LINEUP_NETWORK) {
        // Here the code is the number shown. No roster entry is used, yet race_start counts the
        // rider as a robot, so the shuffle still moves on by one place.
        std::snprintf(h->numbers[slot], sizeof h->numbers[slot], "%d", code);
        r.model = OTHER_CODE_MODEL;
        r.number = h->numbers[slot];
        r.personality = g_personalities[1].name;
        return r;
    }
    // Negative codes: nobody.
    r.kind = RIDER_RECORDED;
    return r;
}

// Working copy of the line-up and the watched slot.
void working_lineup(const int* lineup, int* work)
{
    // No line-up means a time trial: the local rider alone in slot 0. A 0 marks a slot nobody
    // rides. The changes below go to work, so the caller's table, which may be g_net_lineup, stays
    // as it was.
    if (!lineup) {
        for (int s = 0; s < RACE_SLOTS; s++) work[s] = 0;
        work[0] = LINEUP_LOCAL;
    } else {
        for (int s = 0; s < RACE_SLOTS; s++) work[s] = lineup[s];
    }
    // The first slot in use, or RACE_NO_SLOT when there is none. It is the view's first choice; a
    // local rider found further down takes the view over.
    int j = RACE_NO_SLOT;
    for (int s = 0; s < RACE_SLOTS && j == RACE_NO_SLOT; s++)
        if (work[s] != 0) j = s;
    if (g_demo_replay_count > 0)
        g_view_slot = j == RACE_NO_SLOT ? 0 : j;
    else if (j == RACE_NO_SLOT)
        work[0] = LINEUP_ROBOT;  // one robot rides alone; the view stays where it was
    else
        g_view_slot = j;
    // One local rider at most. With LINEUP_LOCAL in slots 4 and 9, slot 4 keeps it and the view,
    // and slot 9 is emptied.
    bool local = false;
    for (int s = 0; s < RACE_SLOTS; s++) {
        if (work[s] != LINEUP_LOCAL) continue;
        if (local) {
            work[s] = 0;
        } else {
            local = true;
            g_view_slot = s;
        }
    }
}

// Also the guard for the averages in crossing_tie_wins, which divide by runs.
int line_has_runs(const RacingLine& l) { return l.runs > 0; }

bool lines_cross(const RacingLine& a, const RacingLine& b)
{
    // Fewer than two points make no segment. This also keeps the loops away from the points of an
    // empty slot, which are NULL.
    if (a.n < 2 || b.n < 2) return false;
    for (int i = 0; i + 1 < a.n; i++)
        for (int j = 0; j + 1 < b.n; j++) {
            const LinePoint &a1 = a.points[i], &a2 = a.points[i + 1], &b1 = b.points[j], &b2 = b.points[j + 1];
            // The test is asked both ways round and both answers must be yes, so lines_cross(a, b)
            // and lines_cross(b, a) agree and a crossing counts against both lines.
            if (lines_segments_cross(a1, a2, b1, b2) && lines_segments_cross(b1, b2, a1, a2)) return true;
        }
    return false;
}

// Whether slot a should replace w as the most-crossing line at an equal count.
bool crossing_tie_wins(const RacingLine& a, const RacingLine& w)
{
    if (line_has_runs(a) && !line_has_runs(w)) return true;
    if (line_has_runs(a) && line_has_runs(w)) return a.pair_time_sum / a.runs < w.pair_time_sum / w.runs;
    if (!line_has_runs(a) && !line_has_runs(w)) return a.learnt_pair_time < w.learnt_pair_time;
    return false;
}

void set_view_camera()
{
    // With no bike in the viewed slot the free camera stays where it was.
    if (g_view_slot < 0 || g_view_slot >= RACE_SLOTS || !g_bikes[g_view_slot]) return;
    float p[3];
    body_position(bike_get_frame_body(g_bikes[g_view_slot]), p);
    g_freecam_pos[0] = p[0];
    g_freecam_pos[1] = p[1] + 5.0f;
    g_freecam_pos[2] = p[2];
}

}  // namespace

void race_prune_section(RacingLine* section)
{
    // section must point at RACING_LINE_SLOTS slots in a row. At most 45 can be filled, so one
    // pass is the most that happens: 45 goes to 43 and 44 to 42, while 43 or fewer are left alone.
    int f = 0;
    for (int a = 0; a < RACING_LINE_SLOTS; a++) f += section[a].n > 0;
    while (f > SECTION_KEEP) {
        int crossings[RACING_LINE_SLOTS];
        for (int a = 0; a < RACING_LINE_SLOTS; a++) {
            // Counts the other lines this one crosses, not the places where they meet: two lines
            // that meet five times add 1 to each other's count.
            crossings[a] = 0;
            for (int b = 0; b < RACING_LINE_SLOTS; b++)
                if (b != a && lines_cross(section[a], section[b])) crossings[a]++;
        }
        int w = -1;
        for (int a = 0; a < RACING_LINE_SLOTS; a++) {
            // Lines that cross nothing are not candidates. If that holds for all of them, w stays
            // -1 and only the auto pilot's pick below is cleared.
            if (crossings[a] == 0) continue;
            if (w < 0 || crossings[a] > crossings[w] || (crossings[a] == crossings[w] && crossing_tie_wins(section[a], section[w])))
                w = a;
        }
        if (w >= 0) lines_clear_slot(&section[w]);
        // Asked after the first slot is cleared, so the choice is made among the lines that are
        // left.
        int pick = autopilot_pick_slot(section);
        if (pick >= 0 && pick < RACING_LINE_SLOTS) lines_clear_slot(&section[pick]);
        // Two less whether or not anything went, so the loop always ends.
        f -= 2;
    }
}

void race_grid_place(int slot, float* x, float* z, float* heading)
{
    if (g_start_count > 0) {
        // Slots beyond the start positions form further rows behind them. With 40 positions, slot
        // 45 stands at position 5 in row 1.
        int g = slot % g_start_count, q = slot / g_start_count;
        float a = g_start_angle[g];
        // The first row stands 0.625 back from its position and the next 10.625. Heading a points
        // along (-sin a, -cos a), so adding the sine and cosine moves the bike backwards.
        float back = 10.0f * (static_cast<float>(q) + 1.0f / 16.0f);
        *x = g_start_pos[g][0] + back * std::sin(a);
        *z = g_start_pos[g][2] + back * std::cos(a);
        *heading = a;
    } else {
        // Without start positions the bikes stand side by side, 5 apart, from the middle of the
        // field.
        float mid = g_terrain ? g_terrain->field_size / 2 : 0.0f;
        *x = mid + 5.0f * static_cast<float>(slot);
        *z = mid;
        *heading = 0.0f;
    }
}

void race_place_bike(Bike* b, float x, float z, float heading)
{
    const Terrain* t = g_terrain;
    // Without terrain heights the search starts at height 0.
    float h = 0.0f, top = 0.0f;
    if (t && t->heights) {
        // The last sample index in each direction; positions outside the field use the nearest
        // edge sample.
        int m = t->side - 1;
        float gx = x / t->cell, gz = z / t->cell;
        // The float clamp keeps the conversion defined for positions far off the field.
        gx = gx > 0.0f ? (gx < static_cast<float>(m) ? gx : static_cast<float>(m)) : 0.0f;
        gz = gz > 0.0f ? (gz < static_cast<float>(m) ? gz : static_cast<float>(m)) : 0.0f;
        // The sample at the cell's lower corner, not the height under the bike, which may be
        // higher. That is one reason the loop below has to climb.
        h = terrain_sample(t, static_cast<int>(gx), static_cast<int>(gz));
        top = t->max_height;
    }
    // Above the highest ground and a bike's height more nothing can touch: the climb is
    // bounded even on a broken field.
    const float limit = (top > h ? top : h) + 16.0f;
    // Raises the bike by 0.25 a try until it touches nothing. Each try begins with bike_reset, so
    // h is a full height and not a step on from the last try. From ground at 10 that is also the
    // highest, the limit is 26 and the 65th try, at 26.0, is the last.
    for (;;) {
        bike_reset(b);
        bike_rotate(b, 0, 1, 0, heading);
        bike_translate(b, x, h, z);
        h += 0.25f;
        int touching = bike_collide_terrain(b);
        // The test puts contact joints into g_contact_group; left there, they would act on the
        // bike in the next physics step.
        dJointGroupEmpty(g_contact_group);
        if (!touching || h > limit) break;
    }
}

int race_start(int* lineup, int play_demo, int record_demo, int duration_ticks, int laps, int lines_index)
{
    // A network race is recognised by the address of its table, not by its contents, so a copy of
    // g_net_lineup would start an offline race.
    const bool net = lineup && lineup == g_net_lineup;
    // Comes before the bikes are freed and g_results_count is cleared, while the last event's
    // order can still be read.
    series_record_result();
    loading_screen("Resetting...");
    shuffle_roster(&s_handout);
    s_handout.robots = 0;
    s_handout.demo_riders = 0;

    loading_screen("Remembering lines...");
    if (g_track_dir) {
        // g_lines_index still names the file of the race just ended, so the lines are saved before
        // it changes and before the track they belong to goes. With an index outside the list they
        // are dropped unsaved.
        if (g_lines_index >= 0 && g_lines_index < LINES_FILE_COUNT) lines_save(g_lines_files[g_lines_index]);
        lines_clear();
    }
    demo_close_read();
    demo_close();

    loading_screen("Cleaning up...");
    velk_log("Deallocating bikes\n");
    for (int s = 0; s < RACE_SLOTS; s++) free_slot(s);
    g_results_count = 0;
    velk_log("Finished deallocating bikes\n");

    g_tick = 0;
    g_race_ticks = duration_ticks;
    g_laps = laps;
    g_ticks_5s = static_cast<int>(5 / g_physics_dt);
    float u = fraction();
    // The gate drops 13 to 15 s into the race: at 128 ticks a second, u = 0.5 gives 14 s, or tick
    // 1792. In a network race the line below puts the agreed tick in its place.
    g_drop_tick = static_cast<int>((1 / g_physics_dt) * (13 + 2 * u));
    if (net) g_drop_tick = g_net_drop_tick;
    g_time_trial = lineup == nullptr;

    const char* name = nullptr;
    if (play_demo) {
        // Opening a demo may replace the drop tick, duration and laps with its own, so they are
        // kept here and put back if the demo is refused.
        int drop = g_drop_tick, ticks = g_race_ticks, laps_before = g_laps;
        if (demo_open_read()) {
            // A demo names its track itself; only a track of the list is taken from it.
            if (track_listed(g_demo_track) && fs_name_is_plain(g_demo_track)) {
                name = g_demo_track;
            } else {
                velk_log("Demo track '%.200s' is not a listed track\n", g_demo_track ? g_demo_track : "");
                demo_close_read();
                g_drop_tick = drop;
                g_race_ticks = ticks;
                g_laps = laps_before;
            }
        }
    }
    if (!name) name = net ? g_net_track_name : menu_track();

    bool loaded = g_track_dir != nullptr;
    // An unchanged track is kept to save the load, except in a network race on terrain that has
    // been modified. The tests run in this order so that strcmp never sees NULL and g_terrain is
    // read only with a track loaded.
    if (!loaded || !name || std::strcmp(name, g_track_dir) != 0 || (net && g_terrain->modified) || g_force_reload) {
        g_force_reload = 0;
        if (loaded) track_free();
        // The generations go up before anything of the new track is loaded, and the purges wait
        // until the bikes are made, when what this race needs has been asked for.
        g_tex_generation++;
        g_model_generation++;
        g_tex_bytes = 0;
        g_track_dir = name;
        // On failure the old bikes are already gone and g_track_dir names the new track, so the
        // caller must not go on with a race.
        if (!track_load()) return 0;
    }
    if (net) g_terrain->locked = 1;

    int work[RACE_SLOTS];
    if (g_time_trial) {
        g_tt_last_lap = 0;
        g_tt_best_lap = 0;
        // Starts the clock at 300 s, well past the latest possible gate drop at 15 s.
        g_tick = static_cast<int>(300 / g_physics_dt);
    }
    working_lineup(lineup, work);

    g_lines_index = lines_index;
    // Needs the new track in place. The lines are pruned next and planned last, so the auto pilot
    // does not plan on a line that is then cleared.
    lines_load(lines_index);
    loading_screen("Analyzing lines...");
    if (g_racing_lines)
        for (int s = 0; s < g_firstlap_sections; s++) race_prune_section(g_racing_lines + s * RACING_LINE_SLOTS);
    autopilot_plan_all();

    loading_screen("Loading bikes...");
    for (int m = 0; m < RACE_SLOTS; m++) {
        float x, z, a;
        // The other riders of a network race get no grid place: they stand in a row 25 apart, slot
        // 3 at x = 100.
        if (net && work[m] != LINEUP_LOCAL) {
            x = 25.0f + 25.0f * static_cast<float>(m);
            z = 25.0f;
            a = 0.0f;
        } else {
            // The own rider of a network race stands at its start position; a spectator at
            // the first one.
            int p = !net ? m : (g_net_start_slot >= RACE_NO_SLOT ? 0 : g_net_start_slot);
            race_grid_place(p, &x, &z, &a);
        }
        SlotRider r = rider_for(m, work[m], net, &s_handout);
        // Set first, so a slot without a rider, or one whose bike could not be made, keeps no kind
        // from the race before.
        g_rider_kind[m] = RIDER_RECORDED;
        if (!r.model) continue;
        Bike* b = bike_create(race_bike_alias(r.model), m, r.number, r.gear, r.helmet, r.bike_graphics, r.wheel_graphics);
        g_bikes[m] = b;
        if (!b) continue;
        g_rider_kind[m] = r.kind;
        sound_slot_setup(m, b, r.bike_graphics);
        race_place_bike(b, x, z, a);
        if (r.kind == RIDER_LOCAL) {
            g_false_start_hold = 0;
            // Read after race_place_bike, so it holds the height the bike was finally lifted to.
            body_position(bike_get_frame_body(b), g_local_start_pos);
        }
        if (r.kind == RIDER_RECORDED)
            bike_disable(b);
        else
            bike_enable(b);
        if (r.kind == RIDER_ROBOT) {
            autopilot_set_personality(b, g_practice ? "tester" : r.personality);
            s_handout.robots++;
        }
        if (r.kind == RIDER_LOCAL && g_test_autopilot) autopilot_set_personality(b, "kite");
    }

    if (record_demo) demo_open_write();
    roost_reset();
    if (g_racing_lines) {
        // First-lap and normal-lap sections lie one after the other in one array. Pick ticks
        // belong to the race clock, which has started again, so old ones would mean nothing now.
        int slots = (g_firstlap_sections + g_normallap_sections) * RACING_LINE_SLOTS;
        for (int i = 0; i < slots; i++) g_racing_lines[i].pick_tick = RACING_LINE_NEVER;
    }
    msg_printf("%d MB texture memory used\n", static_cast<int>(g_tex_bytes >> 20));
    tex_purge();
    mdl_purge();

    // A played demo's laps are the recorded race's (its header set them), not the menu's,
    // so the replay goes final on the lap the recording did.
    const int race_laps = g_demo_replay_count > 0 ? g_laps : laps;
    // A timed race learns both laps in race_update_results: with the leader on 7 laps at time and
    // 2 laps to add, the finish lap becomes 10. A lap race knows them now: 5 laps give halfway lap
    // 3 and finish lap 5.
    if (g_race_ticks > 0) {
        g_halfway_lap = g_finish_lap = RACE_LAP_UNKNOWN;
    } else {
        g_halfway_lap = (race_laps + 1) / 2;
        g_finish_lap = race_laps;
    }
    for (float& s : g_start_gate_swing) s = 1.0f;
    if (g_time_trial) race_restart_attempt();
    if (g_demo_out) race_demo_record_tick();
    if (g_demo_in) race_demo_play_tick();

    // Must be cleared before the call below, which does nothing while the flag is set. That call
    // builds the live order the view falls back on.
    g_results_final_flag = 0;
    race_update_results();
    bool viewed = g_view_slot >= 0 && g_view_slot < RACE_SLOTS && g_bikes[g_view_slot];
    // If the chosen slot has no bike, the view goes to the first rider in the live order.
    if (!viewed && g_results_count > 0) g_view_slot = g_results[0].slot;
    dJointGroupEmpty(g_contact_group);
    viewed = g_view_slot >= 0 && g_view_slot < RACE_SLOTS && g_bikes[g_view_slot];
    if (viewed && g_rider_kind[g_view_slot] == RIDER_LOCAL) bike_apply_setup(g_bikes[g_view_slot]);
    set_view_camera();
    // 0 here means that no bike is left to watch.
    return viewed ? 1 : 0;
}

void race_restart_attempt()
{
    demo_close_read();
    demo_close();
    // Slot 0 alone survives, which is where the time trial's line-up puts the local rider.
    for (int s = 1; s < RACE_SLOTS; s++) {
        free_slot(s);
        g_rider_kind[s] = RIDER_RECORDED;
    }
    Bike* b = g_bikes[0];
    // Without a bike or timing gates the attempt ends here, with the demos closed and the other
    // slots already emptied.
    if (!b || g_gate_count <= 0 || !g_lap_gates || g_firstlap_len <= 0 || g_normallap_len <= 0) return;
    // Goes back to the last gate but one of the first lap, giving a short run-up. With 12
    // crossings in that lap, index is 10: crossing 10 comes next, and crossing 11 ends lap 1 and
    // starts the timed lap. Very short laps use 0.
    int index = g_firstlap_len - 2 > 0 ? g_firstlap_len - 2 : 0;
    int entry = index < g_firstlap_len ? index : g_firstlap_len + (index - g_firstlap_len) % g_normallap_len;
    int ref = g_lap_gates[entry];
    // A reference of GATE_NO_SECTION or more is a gate number with that offset added; taking it
    // off gives the index into g_gates.
    int gate = ref >= GATE_NO_SECTION ? ref - GATE_NO_SECTION : ref;
    if (gate < 0 || gate >= g_gate_count) return;
    const TimingGate& g = g_gates[gate];
    // Turns the gate's facing into a heading, where 0 looks along -z: facing (0, -1) in x and z
    // gives 0, and (-1, 0) gives a quarter turn.
    race_place_bike(b, g.pos[0], g.pos[2], std::atan2(-g.facing[0], -g.facing[2]));
    dJointGroupEmpty(g_contact_group);
    // Forgets the later crossings and the finished state, so the live order refreshed below sees
    // the rider at index again.
    race_rewind_gates(b, index);
    g_tt_last_lap = 0;
    race_update_results();
}
