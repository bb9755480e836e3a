// Controls and setup values: setter clamps, shifting, flag bits, the setup settings
// carried into a bike, the stability preset and the setup menus' display values.
#include <gtest/gtest.h>
#include <cmath>
#include <initializer_list>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike_fixture.h"
#include "bike/race_state.h"
#include "terrain/gates.h"
#include "core/settings.h"

namespace {

// Gives each bike test a fresh bike inside a live physics world, pushes values in through the
// bike's own functions and compares the fields or getters afterwards. The world is a member, so it
// exists before SetUp creates the bike and outlives TearDown destroying it; that order must stay.
// Setup tests go one step further back: they write the global settings and let bike_apply_setup
// carry them into the bike. The preset and menu tests need no bike and use plain TEST. The
// finishing test adds a second bike and fills the race globals by hand.
struct ControlBike : ::testing::Test {
    BikeWorld world;
    Bike* bike = nullptr;
    void SetUp() override { bike = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr); }
    void TearDown() override { bike_destroy(bike); }
};

TEST_F(ControlBike, SettersClamp)
{
    struct Case {
        void (*set)(Bike*, float);
        // A pointer to member lets one loop check setters that write different fields; each row
        // names the setter and the field it must land in.
        float Bike::*field;
        float in, out;
    };
    const float pi = static_cast<float>(M_PI);
    // Rows go below, above or inside a range, so both the limit and the untouched value are
    // pinned. Ranges differ by setter: steer and lean reach down to -1 while throttle stops at 0,
    // and the dab speed has a floor as well as a ceiling, so 5 becomes 7 and 36.67 becomes 30. NaN
    // must come out as 0, since a plain comparison with a limit is false for it.
    const Case cases[] = {
        {bike_set_throttle, &Bike::throttle, 1.5f, 1},
        {bike_set_throttle, &Bike::throttle, -1, 0},
        {bike_set_clutch, &Bike::clutch, 2, 1},
        {bike_set_front_brake, &Bike::front_brake, 0.25f, 0.25f},
        {bike_set_rear_brake, &Bike::rear_brake, -3, 0},
        {bike_set_steer, &Bike::steer, -2, -1},
        {bike_set_sit_dab, &Bike::sit, 7, 1},
        {bike_set_back_up, &Bike::back_up, 0.5f, 0.5f},
        {bike_set_lean, &Bike::lean, -1.5f, -1},
        {bike_set_throttle, &Bike::throttle, NAN, 0},
        {bike_set_roll_damping, &Bike::roll_damping, 250, 200},
        {bike_set_leveling, &Bike::leveling, -5, 0},
        {bike_set_roll_limit_factor, &Bike::roll_limit_factor, 100, 64},
        {bike_set_roll_limit_angle, &Bike::roll_limit_angle, 4, pi},
        {bike_set_steering_damping, &Bike::steering_damping, 150, 100},
        {bike_set_steering_strength, &Bike::steering_strength, 300, 200},
        {bike_set_max_steering_force, &Bike::max_steering_force, 2000, 1000},
        {bike_set_direct_steering, &Bike::direct_steering, 1.5f, 1},
        {bike_set_slow_damping_speed, &Bike::slow_damping_speed, 101, 100},
        {bike_set_slow_damping_factor, &Bike::slow_damping_factor, 0.5f, 1},
        {bike_set_landing_damping_falloff, &Bike::landing_damping_falloff, 2, 1},
        {bike_set_landing_damping_factor, &Bike::landing_damping_factor, 0, 1},
        {bike_set_auto_clutch_rpm, &Bike::auto_clutch_rpm, 9000, 5000},
        {bike_set_front_brake_torque, &Bike::front_brake_torque, 600, 500},
        {bike_set_rear_brake_torque, &Bike::rear_brake_torque, -1, 0},
        {bike_set_max_dab_speed, &Bike::max_dab_speed, 36.67f, 30},
        {bike_set_max_dab_speed, &Bike::max_dab_speed, 5, 7},
    };
    for (const Case& c : cases) {
        c.set(bike, c.in);
        EXPECT_FLOAT_EQ(bike->*c.field, c.out) << c.in;
    }
}

// A running crash timer is all that marks the rider as thrown here. Controls that need him on the
// bike must read 0 after being asked for 1, and the shift must leave the gear at 0.
TEST_F(ControlBike, CrashedRiderKeepsOnlySteeringAndBrakes)
{
    bike->crash_timer = 100;
    bike_set_throttle(bike, 1);
    bike_set_sit_dab(bike, 1);
    bike_set_back_up(bike, 1);
    bike_set_lean(bike, 1);
    bike_set_steer(bike, 1);
    bike_set_front_brake(bike, 1);
    EXPECT_EQ(bike->throttle, 0);
    EXPECT_EQ(bike->sit, 0);
    EXPECT_EQ(bike->back_up, 0);
    EXPECT_EQ(bike->lean, 0);
    EXPECT_EQ(bike->steer, 1);
    EXPECT_EQ(bike->front_brake, 1);
    bike_shift(bike, 1);
    EXPECT_EQ(bike->gear, 0);
}

TEST_F(ControlBike, ShiftingOncePerPressAndSkippingMissingGears)
{
    bike_shift(bike, 1);
    bike_shift(bike, 1);
    EXPECT_EQ(bike->gear, 1);  // a held key shifts once
    // A shift of 0 is the key release that arms the next press; without it the following call
    // would count as the same held key.
    bike_shift(bike, 0);
    bike_shift(bike, 1);
    EXPECT_EQ(bike->gear, 2);
    bike_shift(bike, 0);
    bike_shift(bike, 2);
    EXPECT_EQ(bike->gear, 2);  // out of range: ignored
    bike_set_gear(bike, 4);
    bike_shift(bike, 0);
    bike_shift(bike, 1);
    EXPECT_EQ(bike->gear, 4);  // a four-stroke has no sixth gear
    bike_set_gear(bike, 9);
    EXPECT_EQ(bike->gear, 4);
    bike_set_gear(bike, -3);
    EXPECT_EQ(bike->gear, 0);
    // Going from 1 straight to -1 counts as a new press without a release between. The gear is
    // already at its lowest, yet last_shift still records the -1.
    bike_shift(bike, -1);
    EXPECT_EQ(bike->gear, 0);
    EXPECT_EQ(bike->last_shift, -1);

    // Gears count from 0, so index 5 is the sixth gear. This bike has one, and the same shift from
    // 4 that the four-stroke refused succeeds.
    Bike* two = bike_create("yz125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    bike_set_gear(two, 4);
    bike_shift(two, 1);
    EXPECT_EQ(two->gear, 5);
    bike_destroy(two);
}

TEST_F(ControlBike, SprocketsForkAndShock)
{
    // The arguments are tooth offsets from the stock 13 and 48: 13 - 2 = 11 in front and 48 + 1 =
    // 49 behind, and the drive ratio is rear over front.
    bike_set_sprockets(bike, -2, 1);
    EXPECT_FLOAT_EQ(bike->final_drive, 49.0f / 11.0f);
    bike_set_sprockets(bike, -20, -60);
    EXPECT_FLOAT_EQ(bike->final_drive, 1.0f);  // both at the 3-tooth minimum
    const BikeInfo& in = bike->info;
    // Damping arguments are factors on the catalogue value, with 3 limited to 2. The other three
    // are positions from 0 to 1 in a catalogue range, so 1 picks the upper spring rate and -1
    // falls back to the lowest oil level.
    bike_set_fork(bike, 3, 0.5f, 1, 0.5f, -1);
    EXPECT_FLOAT_EQ(bike->fork_compression, 2 * in.fork_compression);
    EXPECT_FLOAT_EQ(bike->fork_rebound, 0.5f * in.fork_rebound);
    EXPECT_FLOAT_EQ(bike->fork_spring_rate, in.fork_spring_rate[1]);
    EXPECT_FLOAT_EQ(bike->fork_preload, in.fork_preload[1] / 2);
    EXPECT_FLOAT_EQ(bike->fork_oil_level, in.fork_oil_level[0]);
    bike_set_shock(bike, 1, 1, 0, 2);
    EXPECT_FLOAT_EQ(bike->shock_compression, in.shock_compression);
    EXPECT_FLOAT_EQ(bike->shock_spring_rate, in.shock_spring_rate[0]);
    EXPECT_FLOAT_EQ(bike->shock_preload, in.shock_preload[1]);
    bike_set_rider_springs(bike, 2, -1);
    bike_set_rider_damping(bike, 0.25f, 0.75f);
    EXPECT_EQ(bike->rider_vertical_spring, 1);
    EXPECT_EQ(bike->rider_forward_spring, 0);
    EXPECT_EQ(bike->rider_forward_damping, 0.75f);
}

TEST_F(ControlBike, RiderMassSplitNeverLeavesABodyWithoutMass)
{
    const BikeInfo& in = bike->info;
    struct Case {
        float x, rider;
    };
    // The rider's share is held between 0.01 and 1, because ODE needs a positive mass on every
    // body. What he doesn't carry goes to the frame, so the sum stays frame_mass + rider_mass: at
    // 0.4 the frame gains 0.6 of the rider, and at 2 it gains nothing. NaN ends at the lower
    // limit.
    const Case cases[] = {{0.4f, 0.4f}, {0, 0.01f}, {-1, 0.01f}, {2, 1}, {NAN, 0.01f}};
    for (const Case& c : cases) {
        bike_set_rider_mass_split(bike, c.x);
        dMass frame, rider;
        dBodyGetMass(bike->body[BODY_FRAME], &frame);
        dBodyGetMass(bike->body[BODY_RIDER], &rider);
        EXPECT_NEAR(rider.mass, c.rider * in.rider_mass, 1e-5) << c.x;
        EXPECT_NEAR(frame.mass, in.frame_mass + (1 - c.rider) * in.rider_mass, 1e-5) << c.x;
        EXPECT_GT(frame.mass, 0);
    }
}

TEST_F(ControlBike, FlagBits)
{
    EXPECT_EQ(bike_get_flag_bit0(bike), 1);
    EXPECT_EQ(bike_get_stop_wheelies(bike), 2);
    EXPECT_EQ(bike_get_front_antilock(bike), 1);
    // The mode has two bits, so 7 must come back as 3 and not spill into neighbouring flags.
    bike_set_stop_wheelies(bike, 7);
    EXPECT_EQ(bike_get_stop_wheelies(bike), 3);
    bike_set_rear_antilock(bike, 3);
    bike_set_auto_shift(bike, 2);  // only the low bit counts
    bike_set_arcade(bike, 1);
    bike_set_flag_bit0(bike, 0);
    // Comparing the whole word also catches a setter that disturbs another's bit. Five bits
    // remain: two for wheelie mode 3 and one each for front antilock, rear antilock and arcade.
    EXPECT_EQ(bike->flags, 0x02 | 0x04 | 0x08 | 0x10 | 0x80);
    EXPECT_EQ(bike_get_auto_shift(bike), 0);
    EXPECT_EQ(bike_get_arcade(bike), 1);
    EXPECT_EQ(bike_get_dab_when_stopped(bike), 0);
}

TEST_F(ControlBike, ApplySetupFromTheSettings)
{
    bike_apply_setup(bike);  // the catalogue's defaults
    const BikeInfo& in = bike->info;
    EXPECT_NEAR(bike->max_dab_speed, 29.3333f, 1e-3f);
    EXPECT_NEAR(bike->roll_limit_angle, M_PI / 4, 1e-6);
    EXPECT_FLOAT_EQ(bike->fork_compression, in.fork_compression);
    EXPECT_FLOAT_EQ(bike->shock_rebound, in.shock_rebound);
    EXPECT_FLOAT_EQ(bike->fork_spring_rate, (in.fork_spring_rate[0] + in.fork_spring_rate[1]) / 2);
    EXPECT_FLOAT_EQ(bike->final_drive, 48.0f / 13.0f);
    EXPECT_EQ(bike_get_arcade(bike), 1);
    EXPECT_EQ(bike_get_auto_shift(bike), 1);
    EXPECT_EQ(bike_get_stop_wheelies(bike), 0);
    dMass rider;
    dBodyGetMass(bike->body[BODY_RIDER], &rider);
    EXPECT_NEAR(rider.mass, 0.33 * in.rider_mass, 1e-5);

    // The setting is in mph and the bike works in ft/s: 25 * 22 / 15 = 36.67, which the setter
    // then limits to 30. The default of 29.33 ft/s is 20 mph.
    g_cfg_max_dab_speed.value = 25;
    // Adjustments run from 0 to 100 and act as a factor: 0 halves the catalogue value and 100
    // doubles it, while the default leaves it unchanged.
    g_cfg_fork_compression_adjustment.value = 0;
    g_cfg_shock_rebound_adjustment.value = 100;
    g_cfg_front_sprocket_adjustment.value = 1;
    struct Mode {
        int choice, mode;
    };
    // The menu's order is not the stored mode: choice 1 means mode 3, so the index can't be copied
    // straight into the flags.
    for (Mode m : {Mode{0, 0}, Mode{1, 3}, Mode{2, 2}}) {
        g_cfg_stop_wheelies.index = m.choice;
        bike_apply_setup(bike);
        EXPECT_EQ(bike_get_stop_wheelies(bike), m.mode);
    }
    EXPECT_FLOAT_EQ(bike->max_dab_speed, 30);
    EXPECT_FLOAT_EQ(bike->fork_compression, in.fork_compression / 2);
    EXPECT_FLOAT_EQ(bike->shock_rebound, in.shock_rebound * 2);
    EXPECT_FLOAT_EQ(bike->final_drive, 48.0f / 14.0f);
    // The network rule overrides the player's own arcade setting, which was still on in the first
    // half of this test.
    g_net_no_arcade = 1;
    bike_apply_setup(bike);
    EXPECT_EQ(bike_get_arcade(bike), 0);
}

TEST(StabilityPreset, InterpolatesTheTables)
{
    struct Case {
        int level;
        const NumberSetting* s;
        double value;
    };
    // Levels beyond 0 to 100 take the nearest end, so 250 and 500000000 both expect 0. Limiting
    // must come before the multiplication: 500000000 * 5 is 2500000000, above the int maximum of
    // 2147483647.
    const Case cases[] = {
        {90, &g_cfg_direct_steering, 0.5},     {90, &g_cfg_roll_limit_angle, 35},
        {10, &g_cfg_roll_limit_factor, 2.5},   {0, &g_cfg_roll_limit_angle, 90},
        {100, &g_cfg_roll_damping, 80},        {50, &g_cfg_roll_damping, 65},
        {30, &g_cfg_slow_damping_factor, 1.25}, {10, &g_cfg_land_damping_falloff, 0.0625},
        {250, &g_cfg_direct_steering, 0},      {-40, &g_cfg_land_damping_factor, 1},
        {70, &g_cfg_roll_limit_factor, 32},    {60, &g_cfg_leveling, 20},
        {500000000, &g_cfg_direct_steering, 0},  // times 5 it would not fit an int
    };
    for (const Case& c : cases) {
        setup_apply_stability(c.level);
        EXPECT_NEAR(c.s->value, c.value, 1e-5) << c.s->label << " at " << c.level;
    }
}

TEST(SetupDisplay, MenuUnits)
{
    const BikeInfo* crf = bikeinfo_find("crf450(2011)");
    EXPECT_NEAR(bikeinfo_fork_spring_rate(crf, 0), 0.28, 1e-3);
    EXPECT_NEAR(bikeinfo_fork_spring_rate(crf, 2), 0.68, 1e-3);
    EXPECT_NEAR(bikeinfo_shock_spring_rate(crf, 0), 3.7, 1e-3);
    // Lengths are shown in millimetres; the 127.0 expected below is 5 inches and 8.382 is 0.33
    // inch.
    EXPECT_NEAR(bikeinfo_fork_preload_mm(crf, 1), 25.39, 1e-2);
    EXPECT_NEAR(bikeinfo_fork_oil_level_mm(crf, 0), 127.0, 1e-2);
    EXPECT_NEAR(bikeinfo_shock_preload_mm(crf, 1), 8.382, 1e-3);
    EXPECT_EQ(bikeinfo_countershaft_teeth(crf), 13);
    EXPECT_EQ(bikeinfo_rear_sprocket_teeth(crf), 48);
}

TEST_F(ControlBike, GettersReadTheBike)
{
    EXPECT_STREQ(bike_get_model_name(bike), "crf450(2011)");
    EXPECT_STREQ(bike_get_engine_class(bike), "450f");
    EXPECT_EQ(bike_get_rev_limit(bike), 12000);
    EXPECT_STREQ(bike_get_number(bike), "1");
    // Speed is a magnitude, so moving backwards along z still reads positive: 22 ft/s * 15 / 22 =
    // 15 mph.
    dBodySetLinearVel(bike->body[BODY_FRAME], 0, 0, -22);
    EXPECT_NEAR(bike_get_speed_mph(bike), 15, 1e-4);
    int ticks[] = {5, -1, 9};
    for (int t : ticks) dyn_push(bike->gate_ticks, t);
    EXPECT_EQ(bike_get_gate_tick(bike, 2), 9);
    // Index 3 is one past the last entry. It gives -1, the same value a gate without a tick holds,
    // so callers need no separate range check.
    EXPECT_EQ(bike_get_gate_tick(bike, 3), -1);
    EXPECT_EQ(bike_get_gate_tick(bike, -1), -1);
    bike->stopped = 1;
    EXPECT_EQ(bike_is_stopped(bike), 1);
    // Finishing wins over stopping: the stopped field is still 1, but the getter now answers 0.
    bike->finished = 1;
    EXPECT_EQ(bike_is_stopped(bike), 0);
}

}  // namespace

namespace {

void set_ticks(Bike* b, std::initializer_list<int> ticks)
{
    // Dropping the count to 0 replaces the earlier ticks; gate_progress must match the new number
    // of entries.
    b->gate_ticks.count = 0;
    for (int t : ticks) dyn_push(b->gate_ticks, t);
    b->gate_progress = static_cast<int>(ticks.size());
}

TEST_F(ControlBike, FinishedOnlyAfterTheLeaderHasFinished)
{
    Bike* leader = bike_create("kx125", 1, "2", nullptr, nullptr, nullptr, nullptr);
    g_firstlap_len = 3;
    g_normallap_len = 4;
    g_finish_lap = 2;  // the race ends at crossing 3 + 4 - 1 = 6
    g_bikes[1] = leader;
    g_results[0] = RaceResult{1, 6, 900};
    g_results_count = 2;
    set_ticks(leader, {100, 200, 300, 500, 600, 700});
    EXPECT_EQ(bike_check_finished(bike), 0);  // the leader has not finished
    // The seventh tick, at index 6, is the leader's finish at 1000. Other bikes are measured
    // against it: a line crossing at 330 is too early, one at 1100 ends the race for them.
    set_ticks(leader, {100, 200, 300, 500, 600, 700, 1000});
    g_results[0].gates = 7;

    set_ticks(bike, {110, 220, 330, 510, 620});  // a lap down: its last line crossing was 2
    EXPECT_EQ(bike_check_finished(bike), 0);
    EXPECT_EQ(bike->finished, 0);
    set_ticks(bike, {110, 220, 330, 510, 620, 720, 1100});
    EXPECT_EQ(bike_check_finished(bike), 1);
    EXPECT_EQ(bike_check_finished(leader), 1);
    set_ticks(bike, {});
    EXPECT_EQ(bike_check_finished(bike), 1);  // sticky
    leader->gate_ticks.items[6] = -1;
    // The result is sticky, so the flag has to be cleared before the missing tick at index 6 can
    // show.
    leader->finished = 0;
    EXPECT_EQ(bike_check_finished(leader), 0);

    // A lap sequence of the first lap alone: the race ends where that lap does.
    g_normallap_len = 0;
    // With one lap of 3 gates the race ends at index 2, so two ticks are not enough and the third,
    // 330 against the leader's 300, finishes the bike.
    g_finish_lap = 1;
    g_results[0].gates = 3;
    set_ticks(leader, {100, 200, 300});
    bike->finished = 0;
    set_ticks(bike, {110, 220});
    EXPECT_EQ(bike_check_finished(bike), 0);
    set_ticks(bike, {110, 220, 330});
    EXPECT_EQ(bike_check_finished(bike), 1);
    // The global slot is emptied first so that it never points at a destroyed bike. The fixture
    // destroys only its own bike, so the leader must go here.
    g_bikes[1] = nullptr;
    bike_destroy(leader);
}

}  // namespace
