// Controls, setup values, flag bits and getters of a bike; the setup settings carried
// into a bike and the stability preset.
#include "bike/controls.h"
#include <algorithm>
#include <cmath>
#include "bike/bike.h"
#include "core/texture.h"
#include "bike/race_state.h"
#include "terrain/gates.h"
#include "core/settings.h"

namespace {

// fmax/fmin rather than std::clamp: an input that is not a number lands on lo instead of
// reaching the physics.
float clampf(float x, float lo, float hi)
{
    // The fmax has to be the inner call: it turns NaN into lo before fmin sees it. With the two
    // swapped, NaN would become hi, which for the throttle means wide open.
    return std::fmin(std::fmax(x, lo), hi);
}

// Linear blend between the two ends of a model range, with t clamped to 0..1 so the result stays
// within the range. With range {10, 30}, t = 0.25 gives 15 and t = 3 gives 30.
float in_range(const float range[2], float t)
{
    return range[0] + clampf(t, 0, 1) * (range[1] - range[0]);
}

void set_bit(Bike* b, uint8_t mask, int on)
{
    // Only the lowest bit of on counts, so 1 and 3 set the mask while 0 and 2 clear it. The other
    // flags keep their values.
    b->flags = static_cast<uint8_t>(on & 1 ? b->flags | mask : b->flags & ~mask);
}

int get_bit(const Bike* b, uint8_t mask)
{
    return (b->flags & mask) ? 1 : 0;
}

// A running crash timer makes the throttle, sit, back-up and lean setters store 0 and makes
// bike_shift ignore its input. Clutch, brakes and steering still follow their inputs during a
// crash.
int crashed(const Bike* b)
{
    return b->crash_timer > 0;
}

// Steps down past gears the model does not have.
void settle_gear(Bike* b)
{
    while (b->gear > 0 && b->info.gear_ratio[b->gear] <= 0) b->gear--;
}

float setting(const NumberSetting& s)
{
    return static_cast<float>(s.value);
}

// Clicker 50 gives the model's damping, 0 half of it and 100 twice it.
float clicker(const NumberSetting& s)
{
    // The scale is exponential, so equal steps of the clicker multiply the damping by equal
    // factors: 75 gives 2^0.5, about 1.41. Settings of 0 to 100 give 0.5 to 2, which fits the 0..2
    // clamp in bike_set_fork and bike_set_shock.
    return std::pow(2.0f, setting(s) * 0.02f - 1.0f);
}

}  // namespace

void bike_set_throttle(Bike* b, float x) { b->throttle = crashed(b) ? 0 : clampf(x, 0, 1); }
void bike_set_clutch(Bike* b, float x) { b->clutch = clampf(x, 0, 1); }
void bike_set_front_brake(Bike* b, float x) { b->front_brake = clampf(x, 0, 1); }
void bike_set_rear_brake(Bike* b, float x) { b->rear_brake = clampf(x, 0, 1); }
void bike_set_steer(Bike* b, float x) { b->steer = clampf(x, -1, 1); }
void bike_set_sit_dab(Bike* b, float x) { b->sit = crashed(b) ? 0 : clampf(x, 0, 1); }
void bike_set_back_up(Bike* b, float x) { b->back_up = crashed(b) ? 0 : clampf(x, 0, 1); }
void bike_set_lean(Bike* b, float x) { b->lean = crashed(b) ? 0 : clampf(x, -1, 1); }

// Moves one gear per press of the shifter. d is the shifter position, -1, 0 or 1, and may be sent
// repeatedly.
void bike_shift(Bike* b, int d)
{
    // A position equal to the last one is ignored, so a held shifter changes gear once; a 0 must
    // come in between before the same direction works again. Going straight from 1 to -1 does
    // shift. An ignored call leaves last_shift as it was.
    if (crashed(b) || d == b->last_shift || d < -1 || d > 1) return;
    b->last_shift = d;
    b->gear = std::clamp(b->gear + d, 0, 5);
    // An upshift into a gear the model lacks falls back here: with ratios up to gear 4, shifting
    // up from 4 gives 5, which settles to 4 again. Gear 0 is accepted whatever its ratio.
    settle_gear(b);
}

// Selects a gear directly, even during a crash, and leaves last_shift alone, so the next
// bike_shift still compares with the last shifter position.
void bike_set_gear(Bike* b, int g)
{
    b->gear = std::clamp(g, 0, 5);
    settle_gear(b);
}

void bike_set_roll_damping(Bike* b, float x) { b->roll_damping = clampf(x, 0, 200); }
void bike_set_leveling(Bike* b, float x) { b->leveling = clampf(x, 0, 200); }
void bike_set_roll_limit_factor(Bike* b, float x) { b->roll_limit_factor = clampf(x, 0, 64); }
// The angle is in radians, up to half a turn.
void bike_set_roll_limit_angle(Bike* b, float x) { b->roll_limit_angle = clampf(x, 0, static_cast<float>(M_PI)); }
void bike_set_steering_damping(Bike* b, float x) { b->steering_damping = clampf(x, 0, 100); }
void bike_set_steering_strength(Bike* b, float x) { b->steering_strength = clampf(x, 0, 200); }
void bike_set_max_steering_force(Bike* b, float x) { b->max_steering_force = clampf(x, 0, 1000); }
void bike_set_direct_steering(Bike* b, float x) { b->direct_steering = clampf(x, 0, 1); }
void bike_set_slow_damping_speed(Bike* b, float x) { b->slow_damping_speed = clampf(x, 0, 100); }
// The lower bound is 1, so an input that is not a number also ends as a factor of 1 rather than 0.
// The landing damping factor below works the same way.
void bike_set_slow_damping_factor(Bike* b, float x) { b->slow_damping_factor = clampf(x, 1, 10); }
void bike_set_landing_damping_falloff(Bike* b, float x) { b->landing_damping_falloff = clampf(x, 0, 1); }
void bike_set_landing_damping_factor(Bike* b, float x) { b->landing_damping_factor = clampf(x, 1, 3); }
void bike_set_auto_clutch_rpm(Bike* b, float x) { b->auto_clutch_rpm = clampf(x, 0, 5000); }
void bike_set_front_brake_torque(Bike* b, float x) { b->front_brake_torque = clampf(x, 0, 500); }
void bike_set_rear_brake_torque(Bike* b, float x) { b->rear_brake_torque = clampf(x, 0, 500); }
// The speed is in feet per second; bike_apply_setup converts it from miles per hour before the
// call.
void bike_set_max_dab_speed(Bike* b, float x) { b->max_dab_speed = clampf(x, 7, 30); }

void bike_set_sprockets(Bike* b, float dc, float dr)
{
    // The adjustments are teeth added to the model's own counts. The floor of 3 teeth on both
    // sprockets keeps the ratio positive and the divisor away from 0. A model with 13 and 50 teeth
    // and adjustments of +1 and -2 gets 48 / 14, about 3.43.
    b->final_drive = std::fmax(b->info.rear_sprocket_teeth + dr, 3.0f) / std::fmax(b->info.countershaft_teeth + dc, 3.0f);
}

// c and r multiply the model's damping, while s, p and o are 0..1 positions within the model's
// ranges. Everything is computed from info rather than from the current values, so repeated calls
// don't accumulate.
void bike_set_fork(Bike* b, float c, float r, float s, float p, float o)
{
    b->fork_compression = clampf(c, 0, 2) * b->info.fork_compression;
    b->fork_rebound = clampf(r, 0, 2) * b->info.fork_rebound;
    b->fork_spring_rate = in_range(b->info.fork_spring_rate, s);
    b->fork_preload = in_range(b->info.fork_preload, p);
    b->fork_oil_level = in_range(b->info.fork_oil_level, o);
}

void bike_set_shock(Bike* b, float c, float r, float s, float p)
{
    b->shock_compression = clampf(c, 0, 2) * b->info.shock_compression;
    b->shock_rebound = clampf(r, 0, 2) * b->info.shock_rebound;
    b->shock_spring_rate = in_range(b->info.shock_spring_rate, s);
    b->shock_preload = in_range(b->info.shock_preload, p);
}

void bike_set_rider_springs(Bike* b, float v, float f)
{
    b->rider_vertical_spring = clampf(v, 0, 1);
    b->rider_forward_spring = clampf(f, 0, 1);
}

void bike_set_rider_damping(Bike* b, float v, float f)
{
    b->rider_vertical_damping = clampf(v, 0, 1);
    b->rider_forward_damping = clampf(f, 0, 1);
}

// Divides the rider's mass between the rider body (share x) and the frame body (the rest), keeping
// the total constant. With a frame of 220, a rider of 180 and x = 0.25, the rider body gets 45 and
// the frame 355.
void bike_set_rider_mass_split(Bike* b, float x)
{
    // A share of 0 would leave the rider body massless and one above 1 would take mass
    // from the frame; ODE cannot step either.
    x = clampf(x, 0.01f, 1.0f);
    const BikeInfo& in = b->info;
    dMass m;
    // The inertia is rebuilt along with the mass, as a solid box of the frame's size, so the two
    // stay consistent for ODE.
    dMassSetBoxTotal(&m, in.frame_mass + (1 - x) * in.rider_mass, in.frame_size[0], in.frame_size[1], in.frame_size[2]);
    dBodySetMass(b->body[BODY_FRAME], &m);
    dMassSetSphereTotal(&m, x * in.rider_mass, 1);
    dBodySetMass(b->body[BODY_RIDER], &m);
}

void bike_set_flag_bit0(Bike* b, int on) { set_bit(b, BIKE_FLAG_STEER_IN_AIR, on); }
// mode holds two independent bits: bit 0 is the cut flag and bit 1 the front flag, so 3 sets both
// and 2 only the front one.
void bike_set_stop_wheelies(Bike* b, int mode)
{
    set_bit(b, BIKE_FLAG_STOP_WHEELIES_CUT, mode & 1);
    set_bit(b, BIKE_FLAG_STOP_WHEELIES_FRONT, (mode >> 1) & 1);
}
void bike_set_front_antilock(Bike* b, int on) { set_bit(b, BIKE_FLAG_FRONT_ANTILOCK, on); }
void bike_set_rear_antilock(Bike* b, int on) { set_bit(b, BIKE_FLAG_REAR_ANTILOCK, on); }
void bike_set_auto_shift(Bike* b, int on) { set_bit(b, BIKE_FLAG_AUTO_SHIFT, on); }
void bike_set_dab_when_stopped(Bike* b, int on) { set_bit(b, BIKE_FLAG_DAB_WHEN_STOPPED, on); }
void bike_set_arcade(Bike* b, int on) { set_bit(b, BIKE_FLAG_ARCADE, on); }
int bike_get_flag_bit0(const Bike* b) { return get_bit(b, BIKE_FLAG_STEER_IN_AIR); }
// Reads both bits at once by position, so it returns the mode given to bike_set_stop_wheelies only
// while the cut flag is bit 1 and the front flag bit 2 of flags.
int bike_get_stop_wheelies(const Bike* b) { return (b->flags >> 1) & 3; }
int bike_get_front_antilock(const Bike* b) { return get_bit(b, BIKE_FLAG_FRONT_ANTILOCK); }
int bike_get_rear_antilock(const Bike* b) { return get_bit(b, BIKE_FLAG_REAR_ANTILOCK); }
int bike_get_auto_shift(const Bike* b) { return get_bit(b, BIKE_FLAG_AUTO_SHIFT); }
int bike_get_dab_when_stopped(const Bike* b) { return get_bit(b, BIKE_FLAG_DAB_WHEN_STOPPED); }
int bike_get_arcade(const Bike* b) { return get_bit(b, BIKE_FLAG_ARCADE); }

float bike_get_throttle(const Bike* b) { return b->throttle; }
float bike_get_clutch(const Bike* b) { return b->clutch; }
int bike_get_gear(const Bike* b) { return b->gear; }
dBodyID bike_get_frame_body(const Bike* b) { return b->body[BODY_FRAME]; }
dBodyID bike_get_rider_body(const Bike* b) { return b->body[BODY_RIDER]; }
const char* bike_get_model_name(const Bike* b) { return b->info.name; }
const char* bike_get_engine_class(const Bike* b) { return b->info.engine_class; }
float bike_get_rev_limit(const Bike* b) { return b->info.rev_limit_rpm; }
const char* bike_get_number(const Bike* b) { return b->number; }
const char* bike_get_gear_skin_name(const Bike* b) { return tex_name(b->gear_skin); }
const char* bike_get_helmet_skin_name(const Bike* b) { return tex_name(b->helmet_skin); }
const char* bike_get_bike_skin_name(const Bike* b) { return tex_name(b->bike_skin); }
const char* bike_get_wheel_skin_name(const Bike* b) { return tex_name(b->wheel_skin); }

// Returns -1 for an index with no recorded tick; bike_check_finished relies on that value.
int bike_get_gate_tick(const Bike* b, int i)
{
    // The negative test must come before the cast, which would turn a negative index into a huge
    // unsigned one.
    if (i < 0 || static_cast<size_t>(i) >= b->gate_ticks.count) return -1;
    return b->gate_ticks.items[i];
}

// Signed forward speed: the world velocity projected on the frame's forward axis. Sideways sliding
// adds nothing, and rolling backwards gives a negative value.
float bike_get_speed_mph(const Bike* b)
{
    dBodyID frame = b->body[BODY_FRAME];
    const dReal* v = dBodyGetLinearVel(frame);
    const dReal* r = dBodyGetRotation(frame);
    // The body's z axis in the world is the rotation's third column; forward is -z.
    double along = v[0] * r[2] + v[1] * r[6] + v[2] * r[10];
    // 22 feet per second are 15 miles per hour, so 88 ft/s reads as 60.
    return static_cast<float>(-along * 15.0 / 22.0);
}

float bike_get_direct_steering(const Bike* b) { return b->direct_steering; }
float bike_get_slow_damping_speed(const Bike* b) { return b->slow_damping_speed; }
float bike_get_slow_damping_factor(const Bike* b) { return b->slow_damping_factor; }
float bike_get_leveling(const Bike* b) { return b->leveling; }
float bike_get_max_steering_force(const Bike* b) { return b->max_steering_force; }
float bike_get_roll_damping(const Bike* b) { return b->roll_damping; }
float bike_get_roll_limit_angle(const Bike* b) { return b->roll_limit_angle; }
float bike_get_roll_limit_factor(const Bike* b) { return b->roll_limit_factor; }
float bike_get_steering_damping(const Bike* b) { return b->steering_damping; }
float bike_get_steering_strength(const Bike* b) { return b->steering_strength; }
// A bike that has finished is not reported as stopped, even when it stands still.
int bike_is_stopped(const Bike* b) { return b->stopped && !b->finished; }

// Decides whether the bike has finished: the leader must have passed the final gate, and this bike
// must have completed a lap no earlier than that moment. A lapped bike thus finishes at its next
// lap line without riding the full distance. Once set, finished is returned without another test.
int bike_check_finished(Bike* b)
{
    if (b->finished) return 1;
    if (g_results_count <= 0) return 0;
    // Zero-based index of the last gate of the finish lap. With 10 gates in the first lap, 8 in a
    // normal one and finish lap 3, it is 10 + 2 * 8 - 1 = 25.
    int final_ref = g_finish_lap > 0 ? g_firstlap_len + (g_finish_lap - 1) * g_normallap_len - 1 : 0;
    const RaceResult& leader = g_results[0];
    // gates is a count and final_ref an index, so the leader needs at least final_ref + 1 gates.
    // The slot is checked before it indexes g_bikes.
    if (leader.gates <= final_ref || leader.slot < 0 || leader.slot >= RACE_SLOTS) return 0;
    const Bike* first = g_bikes[leader.slot];
    if (!first) return 0;
    int leader_tick = bike_get_gate_tick(first, final_ref);
    // Without this exit a missing leader tick of -1 would let any recorded tick of this bike pass
    // the comparison below.
    if (leader_tick == -1) return 0;
    int line = 0;
    if (b->gate_progress >= g_firstlap_len) {
        // A track whose lap sequence is the first lap alone ends every race at its end.
        int laps = g_normallap_len > 0 ? (b->gate_progress - g_firstlap_len) / g_normallap_len : 0;
        // The last gate of the latest lap this bike has completed. With the same gate counts, a
        // progress of 20 gives laps = 1 and line = 17; a progress of 26 gives 25, the final gate
        // itself.
        line = g_firstlap_len + laps * g_normallap_len - 1;
    }
    // Equality must count, since the leader is compared with its own tick. A gate without a tick
    // gives -1 and does not finish the bike.
    if (bike_get_gate_tick(b, line) >= leader_tick) {
        b->finished = 1;
        return 1;
    }
    return 0;
}

// Copies the setup settings into the bike through the setters, so each value gets the same limits
// as a direct call. Changes to the settings reach the bike only when this runs again.
void bike_apply_setup(Bike* b)
{
    bike_set_leveling(b, setting(g_cfg_leveling));
    bike_set_roll_damping(b, setting(g_cfg_roll_damping));
    // The setting is in degrees, the bike's limit in radians.
    bike_set_roll_limit_angle(b, setting(g_cfg_roll_limit_angle) * static_cast<float>(M_PI / 180));
    bike_set_roll_limit_factor(b, setting(g_cfg_roll_limit_factor));
    bike_set_steering_damping(b, setting(g_cfg_steering_damping));
    bike_set_steering_strength(b, setting(g_cfg_steering_strength));
    bike_set_max_steering_force(b, setting(g_cfg_max_steering_force));

    // The network rule overrides the player's own arcade choice.
    bike_set_arcade(b, g_net_no_arcade ? 0 : g_cfg_arcade.index);

    bike_set_front_antilock(b, g_cfg_front_brake.index);
    bike_set_rear_antilock(b, g_cfg_rear_brake.index);
    static const int stop_wheelies_mode[3] = {0, 3, 2};  // No, Yes, Front Only
    int sw = g_cfg_stop_wheelies.index;
    // An index outside the table selects mode 0, both flags off.
    bike_set_stop_wheelies(b, sw >= 0 && sw < 3 ? stop_wheelies_mode[sw] : 0);
    bike_set_auto_shift(b, g_cfg_auto_shift.index);
    bike_set_dab_when_stopped(b, g_cfg_auto_dab.index);

    bike_set_direct_steering(b, setting(g_cfg_direct_steering));
    bike_set_slow_damping_speed(b, setting(g_cfg_slow_damping_speed));
    bike_set_slow_damping_factor(b, setting(g_cfg_slow_damping_factor));
    bike_set_landing_damping_falloff(b, setting(g_cfg_land_damping_falloff));
    bike_set_landing_damping_factor(b, setting(g_cfg_land_damping_factor));
    bike_set_auto_clutch_rpm(b, setting(g_cfg_auto_clutch_rpms));
    bike_set_front_brake_torque(b, setting(g_cfg_brake_torque));
    bike_set_rear_brake_torque(b, setting(g_cfg_rear_brake_torque));
    // Miles per hour to feet per second: 15 becomes 22. The setter then limits the result to
    // 7..30.
    bike_set_max_dab_speed(b, setting(g_cfg_max_dab_speed) * 22.0f / 15.0f);

    bike_set_sprockets(b, setting(g_cfg_front_sprocket_adjustment), setting(g_cfg_rear_sprocket_adjustment));

    // Damping goes through the clicker curve to become a multiplier; the other settings are
    // percentages, scaled to the 0..1 positions the setter expects.
    bike_set_fork(b, clicker(g_cfg_fork_compression_adjustment), clicker(g_cfg_fork_rebound_adjustment),
                  setting(g_cfg_fork_spring_rate_adjustment) * 0.01f, setting(g_cfg_fork_preload_adjustment) * 0.01f,
                  setting(g_cfg_fork_oil_level_adjustment) * 0.01f);
    bike_set_shock(b, clicker(g_cfg_shock_compression_adjustment), clicker(g_cfg_shock_rebound_adjustment),
                   setting(g_cfg_shock_spring_rate_adjustment) * 0.01f, setting(g_cfg_shock_preload_adjustment) * 0.01f);

    bike_set_rider_springs(b, setting(g_cfg_rider_yspring) * 0.01f, setting(g_cfg_rider_zspring) * 0.01f);
    bike_set_rider_damping(b, setting(g_cfg_rider_ydamping) * 0.01f, setting(g_cfg_rider_zdamping) * 0.01f);
    bike_set_rider_mass_split(b, setting(g_cfg_rider_mass_distribution));
}

// Fills twelve handling settings from one stability level, 0 to 100, by blending between the
// table's columns. It changes the settings only; bike_apply_setup has to follow before a bike
// feels them.
void setup_apply_stability(int level)
{
    struct Preset {
        NumberSetting* setting;
        float at[6];  // at levels 0, 20, 40, 60, 80, 100
    };
    // The table is constant, but its pointers lead to the live settings, which the loop at the end
    // overwrites.
    static const Preset presets[12] = {
        {&g_cfg_leveling, {20, 20, 20, 20, 20, 20}},
        {&g_cfg_roll_damping, {40, 50, 60, 70, 75, 80}},
        {&g_cfg_roll_limit_angle, {90, 45, 45, 40, 35, 35}},
        {&g_cfg_roll_limit_factor, {0, 5, 10, 32, 32, 32}},
        {&g_cfg_steering_damping, {45, 45, 45, 45, 45, 45}},
        {&g_cfg_steering_strength, {75, 75, 75, 75, 75, 75}},
        {&g_cfg_direct_steering, {1, 1, 1, 1, 1, 0}},
        {&g_cfg_max_steering_force, {400, 400, 400, 400, 400, 400}},
        {&g_cfg_slow_damping_speed, {40, 40, 40, 40, 40, 40}},
        {&g_cfg_slow_damping_factor, {1, 1, 1.5f, 2, 2, 2}},
        {&g_cfg_land_damping_falloff, {0, 0.125f, 0.25f, 0.25f, 0.25f, 0.25f}},
        {&g_cfg_land_damping_factor, {1, 1.5f, 2, 2, 2, 2}},
    };
    // In float from the start: a wild level from a file must not overflow the int.
    float v = clampf(static_cast<float>(level) * 5 * 0.01f, 0, 5);
    // The column stops at 4 so that i + 1 stays inside the six entries. Level 100 gives v = 5, i =
    // 4 and f = 1, which is exactly the last column.
    int i = std::clamp(static_cast<int>(std::floor(v)), 0, 4);
    float f = v - i;
    // Level 50 gives v = 2.5, so i = 2 and f = 0.5, and roll damping becomes 60 + 0.5 * 10 = 65.
    // Direct steering stays 1 up to level 80 and then fades, reaching 0.5 at 90.
    for (const Preset& p : presets) p.setting->value = p.at[i] + f * (p.at[i + 1] - p.at[i]);
}

// These read the model's ranges at position t and convert for display, without needing a bike; t
// is clamped as in bike_set_fork. The fork's spring factor is half the shock's.
float bikeinfo_fork_spring_rate(const BikeInfo* in, float t) { return in_range(in->fork_spring_rate, t) * 0.000744082f; }
// Feet to millimetres: 0.25 becomes 76.2.
float bikeinfo_fork_preload_mm(const BikeInfo* in, float t) { return in_range(in->fork_preload, t) * 304.8f; }
float bikeinfo_fork_oil_level_mm(const BikeInfo* in, float t) { return in_range(in->fork_oil_level, t) * 304.8f; }
float bikeinfo_shock_spring_rate(const BikeInfo* in, float t) { return in_range(in->shock_spring_rate, t) * 0.00148816f; }
float bikeinfo_shock_preload_mm(const BikeInfo* in, float t) { return in_range(in->shock_preload, t) * 304.8f; }
float bikeinfo_countershaft_teeth(const BikeInfo* in) { return in->countershaft_teeth; }
float bikeinfo_rear_sprocket_teeth(const BikeInfo* in) { return in->rear_sprocket_teeth; }
