// The bike catalogue and the per-rider bike record: seven ODE bodies, six joints,
// the wheel contacts, controls, drivetrain, setup, assets and race bookkeeping.
#pragma once
#include <ode/ode.h>
#include <cstdint>
#include "bike/contact.h"
#include "core/mem.h"
#include "core/model.h"
#include "race/racingline.h"


struct Shape;

// Units throughout: feet, slugs, seconds, radians, pound-force. Build frame: y up, the
// bike facing -z (the front wheel has the smaller z), +x to the rider's right.
struct WheelSpec {
    float position[3];
    float major_radius;  // axle to the centre of the tyre's cross-section
    float minor_radius;  // tyre tube radius
    float tyre_mass;     // spread over 16 spheres round the rim
    float hub_radius;
    float hub_mass;
};

// The rest positions of the rider body model's nine joints (rider-body coordinates),
// 27 floats followed by five zeros.
struct RiderSkeleton {
    float value[32];
};
extern const RiderSkeleton g_rider_skeleton;

// One read-only record per model.
struct BikeInfo {
    const char* name;          // catalogue key, e.g. "crf450(2011)"
    const char* engine_class;  // "450f", "250", "250f", "125" or "50"
    WheelSpec front_wheel;
    WheelSpec rear_wheel;
    float frame_position[3];
    float frame_mass;  // without the rider
    float frame_size[3];
    float head_position[3];  // fork-upper centre and steering hinge anchor
    float swingarm_position[3];
    float pivot_position[3];
    float fork_lower_position[3];  // the steering axis runs from here to head_position
    float fork_leg_spacing;
    float fork_leg_length;
    float fork_mass;
    // Setting ranges: first and last value; a setting t in 0..1 gives first + t (last - first).
    float fork_spring_rate[2];
    float fork_preload[2];
    float fork_oil_level[2];
    float fork_compression;  // damping at clicker factor 1
    float fork_rebound;
    float fork_travel;
    float swingarm_mass;  // of each of the two swingarm boxes
    float shock_spring_rate[2];
    float shock_preload[2];
    float shock_compression;
    float shock_rebound;
    float shock_travel;  // radians of pivot rotation
    float linkage_ratio[2];
    float primary_ratio;
    float countershaft_teeth;
    float rear_sprocket_teeth;
    float gear_ratio[6];  // <= 0: no such gear
    float engine_inertia;
    float clutch_stiffness;
    float clutch_damping;
    float closed_torque[50];  // at 0, 500, ... 24500 rpm
    float open_torque[50];
    float downshift_rpm;
    float upshift_rpm;
    float rev_limit_rpm;
    float rider_slide_axis[3];
    float rider_position[3];  // the rider body's home position
    float rider_slide_range[2];
    float rider_mass;
    const char* frame_model;
    const char* frame_shape;
    const char* bike_skin;
    const char* fork_upper_model;
    const char* fork_upper_shape;
    const char* fork_lower_model;
    const char* fork_lower_shape;
    const char* swingarm_model;
    const char* swingarm_shape;
    const char* front_wheel_model;
    const char* front_wheel_shape;
    const char* rear_wheel_model;
    const char* rear_wheel_shape;
    const char* wheel_skin;
    const char* head_model;
    const char* helmet_skin;
    const char* body_model;
    const char* body_fp_model;  // first-person body
    const char* rider_shape;
    const char* gear_skin;  // riding gear
    const char* side_plates_model;
    const char* front_plate_model;
    const char* rider_plate_model;
    float neck[3];         // rider-body coordinates
    float shoulder[2][3];  // left, right
    float hip[2][3];
    float grip[2][3];  // fork-upper-body coordinates
    float peg[2][3];   // frame-body coordinates
    float upper_arm_length;
    float forearm_length;
    float thigh_length;
    float shin_length;
    const RiderSkeleton* skeleton;
};

// Null-terminated, 33 models; the first entry is the final fallback.
constexpr int BIKEINFO_COUNT = 33;
extern const BikeInfo* const g_bikeinfo_list[BIKEINFO_COUNT + 1];

// Body and joint indices: every loop over them and the state record use this order.
enum BikeBody { BODY_FRAME, BODY_FRONT_WHEEL, BODY_REAR_WHEEL, BODY_FORK_UPPER, BODY_FORK_LOWER, BODY_SWINGARM, BODY_RIDER, BIKE_BODY_COUNT };
enum BikeJoint { JOINT_FRONT_AXLE, JOINT_REAR_AXLE, JOINT_STEERING, JOINT_FORK_SLIDER, JOINT_SWINGARM_PIVOT, JOINT_RIDER_MOUNT, BIKE_JOINT_COUNT };

// Flag bits of Bike::flags.
constexpr uint8_t BIKE_FLAG_STEER_IN_AIR = 0x01;
constexpr uint8_t BIKE_FLAG_STOP_WHEELIES_CUT = 0x02;    // engine torque cut
constexpr uint8_t BIKE_FLAG_STOP_WHEELIES_FRONT = 0x04;  // front brake released
constexpr uint8_t BIKE_FLAG_FRONT_ANTILOCK = 0x08;
constexpr uint8_t BIKE_FLAG_REAR_ANTILOCK = 0x10;
constexpr uint8_t BIKE_FLAG_AUTO_SHIFT = 0x20;
constexpr uint8_t BIKE_FLAG_DAB_WHEN_STOPPED = 0x40;
constexpr uint8_t BIKE_FLAG_ARCADE = 0x80;

// One per rider, from bike_create; never shared.
struct Bike {
    BikeInfo info;  // the physics reads every model value from this copy
    dBodyID body[BIKE_BODY_COUNT];
    dJointID joint[BIKE_JOINT_COUNT];
    dJointFeedback joint_feedback[BIKE_JOINT_COUNT];
    WheelContact front_contact;
    WheelContact rear_contact;

    // Controls.
    float throttle, clutch, front_brake, rear_brake;  // 0..1; clutch 1 = engaged
    float steer;                                      // -1..1
    float sit;                                        // 1 seated, 0 standing; also the dab amount
    float foot_down;
    float back_up;
    float lean;  // -1..1
    int gear;    // 0 = first gear; no neutral
    int last_shift;

    // Drivetrain.
    float clutch_windup;
    float engine_speed;  // rad/s
    float engine_inertia;
    float final_drive;

    // Suspension and rider mounting setup.
    float fork_compression, fork_rebound, fork_spring_rate, fork_preload, fork_oil_level;
    float shock_compression, shock_rebound, shock_spring_rate, shock_preload;
    float rider_vertical_spring, rider_vertical_damping, rider_forward_spring, rider_forward_damping;

    // Race bookkeeping and the auto pilot.
    int gate_progress;
    DynArray<int> gate_ticks;
    DynArray<LinePoint> path_points[2];
    int cancel_bits;
    DynArray<LinePoint> robot_line;
    int32_t next_section;
    int32_t target_index;
    int32_t target_tick;
    int32_t recovery_mode;
    int32_t personality;  // 0 = not a robot
    float start_timer;
    float last_throttle;
    int32_t grip_limited_tick;
    int line_serials[4];
    float total_mass;

    // Stability, steering and assist setup.
    float roll_damping, leveling, roll_limit_factor, roll_limit_angle;
    float steering_damping, steering_strength, max_steering_force, direct_steering;
    float slow_damping_speed, slow_damping_factor, landing_damping_falloff, landing_damping_factor;
    float auto_clutch_rpm, front_brake_torque, rear_brake_torque, max_dab_speed;

    // Assets: models and textures belong to their caches; the shapes are this bike's own.
    Model* frame_model;
    Shape* frame_shape;
    unsigned bike_skin, bike_skin_norm, bike_skin_spec;
    Model* fork_upper_model;
    Shape* fork_upper_shape;
    Model* fork_lower_model;
    Shape* fork_lower_shape;
    Model* swingarm_model;
    Shape* swingarm_shape;
    Model* front_wheel_model;
    Shape* front_wheel_shape;
    Model* rear_wheel_model;
    Shape* rear_wheel_shape;
    unsigned wheel_skin, wheel_skin_norm, wheel_skin_spec;
    Model* head_model;
    Model* body_model;
    Model* body_fp_model;
    Shape* rider_shape;
    unsigned helmet_skin, helmet_skin_norm, helmet_skin_spec;
    unsigned gear_skin, gear_skin_norm, gear_skin_spec;
    Model* side_plates_model;
    Model* front_plate_model;
    Model* rider_plate_model;
    unsigned number_plate;  // GL texture owned by the bike
    char number[8];
    int slot;
    int bike_contact_tick;

    // Crash and step state.
    int stopped;  // 0 moving, 1 stopped, 2 stopped and charged
    float landing_factor;
    int crash_timer;  // ticks of crash left
    float foot_pos[2][3];
    float foot_vel[2][3];
    float rider_velocity_ring[4][3];
    int finished;
    float collision_timer;
    float last_position[BIKE_BODY_COUNT][3];
    float saved_linear_velocity[BIKE_BODY_COUNT][3];
    float saved_angular_velocity[BIKE_BODY_COUNT][3];
    uint8_t extra_bits[64];
    uint8_t flags;
};

// A new bike of the named model at its build position. Never fails: an unknown model
// falls back (with a message), missing assets fall back to the model's defaults.
// The skins are texture file names, or null for the model's default.
Bike* bike_create(const char* model, int slot, const char* number, const char* gear_skin,
                  const char* helmet_skin, const char* bike_skin, const char* wheel_skin);
void bike_destroy(Bike* bike);
// The catalogue entry of exactly that name, or null.
const BikeInfo* bikeinfo_find(const char* name);
// The entry bike_create uses for a name: the exact match, else the fallback rule.
const BikeInfo* bikeinfo_find_or_fallback(const char* name);
void bike_setup_defaults(Bike* bike);
void wheel_set_mass(dBodyID body, const WheelSpec* wheel);

// Skin helpers; every returned string is from xmalloc and the caller's to free.
char* str_replace_suffix(const char* text, const char* suffix, const char* replacement);
char* skin_variant_name(const char* model_path, const char* skin, const char* extension);
Model* skin_model_load(const char* model_path, const char* skin, int warn);
unsigned skin_normal_map(const char* skin, const char* second);
unsigned skin_specular_map(const char* skin, const char* second);
