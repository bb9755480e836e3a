// What the rest of the game sets and reads on a bike: the control inputs, the setup
// values with their clamps, the flag bits, the getters and the setup menus' display
// values. Setters store the clamped value only; the physics reads it at its next step.
#pragma once
#include <ode/ode.h>

struct Bike;
struct BikeInfo;

// Controls, every tick.
void bike_set_throttle(Bike* b, float x);
void bike_set_clutch(Bike* b, float x);
void bike_set_front_brake(Bike* b, float x);
void bike_set_rear_brake(Bike* b, float x);
void bike_set_steer(Bike* b, float x);
void bike_set_sit_dab(Bike* b, float x);
void bike_set_back_up(Bike* b, float x);
void bike_set_lean(Bike* b, float x);
// d in -1..1; a repeated d is ignored until 0 re-arms it; missing gears are skipped down.
void bike_shift(Bike* b, int d);
void bike_set_gear(Bike* b, int g);

// Setup values.
void bike_set_roll_damping(Bike* b, float x);
void bike_set_leveling(Bike* b, float x);
void bike_set_roll_limit_factor(Bike* b, float x);
void bike_set_roll_limit_angle(Bike* b, float radians);
void bike_set_steering_damping(Bike* b, float x);
void bike_set_steering_strength(Bike* b, float x);
void bike_set_max_steering_force(Bike* b, float x);
void bike_set_direct_steering(Bike* b, float x);
void bike_set_slow_damping_speed(Bike* b, float x);
void bike_set_slow_damping_factor(Bike* b, float x);
void bike_set_landing_damping_falloff(Bike* b, float x);
void bike_set_landing_damping_factor(Bike* b, float x);
void bike_set_auto_clutch_rpm(Bike* b, float x);
void bike_set_front_brake_torque(Bike* b, float x);
void bike_set_rear_brake_torque(Bike* b, float x);
void bike_set_max_dab_speed(Bike* b, float feet_per_second);
// Offsets in teeth from the stock countershaft and rear sprockets.
void bike_set_sprockets(Bike* b, float dc, float dr);
// c, r: damping factors 0..2 of the model's; s, p, o: fractions 0..1 of the model's ranges.
void bike_set_fork(Bike* b, float c, float r, float s, float p, float o);
void bike_set_shock(Bike* b, float c, float r, float s, float p);
void bike_set_rider_springs(Bike* b, float vertical, float forward);
void bike_set_rider_damping(Bike* b, float vertical, float forward);
// The share x of the rider's mass carried by the rider body; the rest rides on the frame.
void bike_set_rider_mass_split(Bike* b, float x);

// Flag bits: each setter stores the low bit (Stop Wheelies: the low two bits).
void bike_set_flag_bit0(Bike* b, int on);
void bike_set_stop_wheelies(Bike* b, int mode);
void bike_set_front_antilock(Bike* b, int on);
void bike_set_rear_antilock(Bike* b, int on);
void bike_set_auto_shift(Bike* b, int on);
void bike_set_dab_when_stopped(Bike* b, int on);
void bike_set_arcade(Bike* b, int on);
int bike_get_flag_bit0(const Bike* b);
int bike_get_stop_wheelies(const Bike* b);
int bike_get_front_antilock(const Bike* b);
int bike_get_rear_antilock(const Bike* b);
int bike_get_auto_shift(const Bike* b);
int bike_get_dab_when_stopped(const Bike* b);
int bike_get_arcade(const Bike* b);

// Getters.
float bike_get_throttle(const Bike* b);
float bike_get_clutch(const Bike* b);
int bike_get_gear(const Bike* b);
dBodyID bike_get_frame_body(const Bike* b);
dBodyID bike_get_rider_body(const Bike* b);
const char* bike_get_model_name(const Bike* b);
const char* bike_get_engine_class(const Bike* b);
float bike_get_rev_limit(const Bike* b);
const char* bike_get_number(const Bike* b);
// The file names of the skin textures in use; null when a skin did not load.
const char* bike_get_gear_skin_name(const Bike* b);
const char* bike_get_helmet_skin_name(const Bike* b);
const char* bike_get_bike_skin_name(const Bike* b);
const char* bike_get_wheel_skin_name(const Bike* b);
// gate_ticks[i], or -1 outside the list.
int bike_get_gate_tick(const Bike* b, int i);
// Forward speed of the frame in miles per hour.
float bike_get_speed_mph(const Bike* b);
float bike_get_direct_steering(const Bike* b);
float bike_get_slow_damping_speed(const Bike* b);
float bike_get_slow_damping_factor(const Bike* b);
float bike_get_leveling(const Bike* b);
float bike_get_max_steering_force(const Bike* b);
float bike_get_roll_damping(const Bike* b);
float bike_get_roll_limit_angle(const Bike* b);
float bike_get_roll_limit_factor(const Bike* b);
float bike_get_steering_damping(const Bike* b);
float bike_get_steering_strength(const Bike* b);
// Stopped and not finished: the scene shows the caution flag.
int bike_is_stopped(const Bike* b);

// Sticky: 1 once the bike crosses the line at or after the leader's finishing crossing.
int bike_check_finished(Bike* b);

// Carries the player's bike setup settings into one bike.
void bike_apply_setup(Bike* b);
// Turns the stability level 0..100 into the twelve assist settings (the settings
// records, not a bike).
void setup_apply_stability(int level);

// Display values for the setup menus, from a setting fraction t (clamped to 0..1).
float bikeinfo_fork_spring_rate(const BikeInfo* info, float t);   // kg/mm per fork leg
float bikeinfo_fork_preload_mm(const BikeInfo* info, float t);
float bikeinfo_fork_oil_level_mm(const BikeInfo* info, float t);
float bikeinfo_shock_spring_rate(const BikeInfo* info, float t);  // kg/mm
float bikeinfo_shock_preload_mm(const BikeInfo* info, float t);
float bikeinfo_countershaft_teeth(const BikeInfo* info);
float bikeinfo_rear_sprocket_teeth(const BikeInfo* info);
