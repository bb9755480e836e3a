// The bike record: catalogue look-up with its fallback, skins and their model variants,
// and the seven ODE bodies and six joints of a bike and its rider.
#include "bike/bike.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include "bike/crash.h"
#include "bike/shape.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "core/msglog.h"
#include "bike/world.h"

namespace {

// The fork's and the swingarm's top stops, just past full extension. A bike built (or
// decoded) at full extension sits exactly on a stop at exactly zero relative speed, and
// the double-precision ODE's pivoting solver gives up on such a row ("LCP internal
// error, s <= 0") and drops every later constraint of the step, wheel contacts
// included; a billionth of a foot or radian keeps the rest pose off the stop.
constexpr double TOP_STOP = 1e-9;

// The bytes a 128 x 128 number plate with its mip chain added to the texture memory count.
constexpr unsigned long NUMBER_PLATE_BYTES = 87381;

// Joins the first a_len bytes of a, the first b_len of b and, unless it is null, all of c. The
// explicit lengths let callers pass part of a string without copying it first. The caller frees
// the result.
char* concat(const char* a, size_t a_len, const char* b, size_t b_len, const char* c)
{
    size_t c_len = c ? strlen(c) : 0;
    char* out = static_cast<char*>(xmalloc(a_len + b_len + c_len + 1));
    memcpy(out, a, a_len);
    memcpy(out + a_len, b, b_len);
    if (c_len) memcpy(out + a_len + b_len, c, c_len);
    out[a_len + b_len + c_len] = '\0';
    return out;
}

// The name with its extension (from the last '.') replaced; the whole name when it has none.
char* replace_extension(const char* name, const char* extension)
{
    const char* dot = strrchr(name, '.');
    size_t len = dot ? static_cast<size_t>(dot - name) : strlen(name);
    return concat(name, len, extension, strlen(extension), nullptr);
}

// Tries the three suffixes on skin before any on second, and returns the first texture that loads.
// For "cr.png" and "_norm.png" the candidate is "cr_norm.png". Returns 0 when nothing loads;
// either name may be null.
unsigned companion_map(const char* skin, const char* second, const char* const suffixes[3])
{
    const char* names[2] = {skin, second};
    for (const char* name : names) {
        if (!name) continue;
        for (int i = 0; i < 3; i++) {
            char* candidate = replace_extension(name, suffixes[i]);
            unsigned id = tex_get(candidate);
            free(candidate);
            if (id) return id;
        }
    }
    return 0;
}

// Debian's ODE refuses a mass whose centre is off the body origin; sums of parts placed
// symmetrically leave rounding residue there, so the centre is moved back exactly.
void set_centred_mass(dBodyID body, dMass* m)
{
    // Adding the negated centre to itself gives exactly zero, and ODE corrects the inertia for the
    // move. The caller's dMass is changed.
    dMassTranslate(m, -m->c[0], -m->c[1], -m->c[2]);
    dBodySetMass(body, m);
}

// Leaves out untouched unless the tag is found and three finite numbers follow it, so the caller's
// defaults survive a bad or absent entry. Values are clamped to 0..1 first: "1,0.5,0" gives 255,
// 127, 0, and 1.5 gives 255.
void read_plate_colour(const char* info, const char* tag, unsigned char out[3])
{
    if (!info) return;
    const char* p = strstr(info, tag);
    if (!p) return;
    float c[3];
    if (sscanf(p + strlen(tag), "%f,%f,%f", &c[0], &c[1], &c[2]) != 3) return;
    for (float v : c)
        if (!std::isfinite(v)) return;
    for (int i = 0; i < 3; i++) out[i] = static_cast<unsigned char>(std::clamp(c[i], 0.0f, 1.0f) * 255.0f);
}

// The companion maps of one skin, with the model's default skin as the fallback name.
void skin_maps(const char* skin, const char* default_skin, unsigned* norm, unsigned* specular)
{
    // The ".foo" ending is a filler that companion_map replaces from the last dot. A default of
    // "@cr.png" with the skin "cr-blue-7.png" gives "@cr-blue.foo", which is then tried as
    // "@cr-blue_norm.png" and so on.
    char* v = skin_variant_name(default_skin, skin, ".foo");
    const char* second = v ? v : default_skin;
    *norm = skin_normal_map(skin, second);
    *specular = skin_specular_map(skin, second);
    free(v);
}

// A null name gives 0, the same as a texture that fails to load, and bike_create answers both with
// the default skin.
unsigned load_skin(const char* name)
{
    return name ? tex_get(name) : 0;
}

// bike_create calls this again with the default skin when the first choice fails, so every model
// of the group is replaced together and they match.
void load_bike_models(Bike* b, const char* skin)
{
    b->frame_model = skin_model_load(b->info.frame_model, skin, 1);
    b->side_plates_model = skin_model_load(b->info.side_plates_model, skin, 1);
    b->fork_upper_model = skin_model_load(b->info.fork_upper_model, skin, 1);
    b->front_plate_model = skin_model_load(b->info.front_plate_model, skin, 1);
    b->fork_lower_model = skin_model_load(b->info.fork_lower_model, skin, 1);
    b->swingarm_model = skin_model_load(b->info.swingarm_model, skin, 1);
}

void load_wheel_models(Bike* b, const char* skin)
{
    b->front_wheel_model = skin_model_load(b->info.front_wheel_model, skin, 1);
    b->rear_wheel_model = skin_model_load(b->info.rear_wheel_model, skin, 1);
}

void load_rider_models(Bike* b, const char* skin)
{
    // The plate and the first-person body load without a warning and may stay null; the fallback
    // in bike_create tests body_model alone.
    b->rider_plate_model = skin_model_load(b->info.rider_plate_model, skin, 0);
    b->body_model = skin_model_load(b->info.body_model, skin, 1);
    b->body_fp_model = skin_model_load(b->info.body_fp_model, skin, 0);
}

// Places the body unrotated at its rest position in world coordinates, which the joints later take
// as their zero. The finite rotation mode, used for the wheels, costs more but keeps fast spin
// accurate.
dBodyID make_body(const float p[3], int finite_rotation)
{
    dBodyID body = dBodyCreate(g_ode_world);
    dBodySetPosition(body, p[0], p[1], p[2]);
    dMatrix3 r;
    dRSetIdentity(r);
    dBodySetRotation(body, r);
    if (finite_rotation) dBodySetFiniteRotationMode(body, 1);
    return body;
}

// Builds two upright cylinders, each half of fork_mass, at half the leg spacing to either side,
// then tilts them to the fork's line. Direction 2 is ODE's y axis.
void set_fork_mass(Bike* b)
{
    const BikeInfo& in = b->info;
    dMass sum, leg;
    dMassSetZero(&sum);
    for (int side = -1; side <= 1; side += 2) {
        dMassSetCylinderTotal(&leg, in.fork_mass / 2, 2, in.fork_leg_spacing / 8, in.fork_leg_length * 2 / 3);
        dMassTranslate(&leg, side * in.fork_leg_spacing / 2, 0, 0);
        dMassAdd(&sum, &leg);
    }
    float dy = in.fork_lower_position[1] - in.head_position[1];
    float dz = in.fork_lower_position[2] - in.head_position[2];
    dMatrix3 r;
    // The angle turns the y axis onto the line from the head to the lower fork. With dy = -2 and
    // dz = -1 it is atan(0.5), about 26.6 degrees. The ratio needs the two points at different
    // heights.
    dRFromAxisAndAngle(r, 1, 0, 0, std::atan(dz / dy));
    dMassRotate(&sum, r);
    // Two copies are needed because set_centred_mass changes its argument. Each fork body gets the
    // full sum, so the pair weighs twice fork_mass.
    dMass upper = sum, lower = sum;
    set_centred_mass(b->body[BODY_FORK_UPPER], &upper);
    set_centred_mass(b->body[BODY_FORK_LOWER], &lower);
}

// Builds two long boxes, half the frame's width to either side. Each has the full swingarm_mass,
// so the body weighs twice that figure.
void set_swingarm_mass(Bike* b)
{
    const BikeInfo& in = b->info;
    const float* rear = in.rear_wheel.position;
    const float* pivot = in.pivot_position;
    float d[3] = {rear[0] - pivot[0], rear[1] - pivot[1], rear[2] - pivot[2]};
    float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float w = in.frame_size[0];
    dMass sum, arm;
    dMassSetZero(&sum);
    for (int side = -1; side <= 1; side += 2) {
        dMassSetBoxTotal(&arm, in.swingarm_mass, w / 4, w / 4, length);
        dMassTranslate(&arm, side * w / 2, 0, 0);
        dMassAdd(&sum, &arm);
    }
    dMatrix3 r;
    // Turns the boxes' long z axis onto the line from pivot to rear axle. With the axle 0.2 below
    // the pivot and 2 behind it, the angle is atan(0.1), about 5.7 degrees. The z distance must
    // not be zero.
    dRFromAxisAndAngle(r, 1, 0, 0, -std::atan(d[1] / d[2]));
    dMassRotate(&sum, r);
    set_centred_mass(b->body[BODY_SWINGARM], &sum);
}

// The bodies are attached before anchor and axis are set, because ODE stores both relative to the
// attached bodies; set earlier, they would not describe this pair.
dJointID make_hinge(dBodyID b1, dBodyID b2, const float anchor[3], float ax, float ay, float az)
{
    dJointID j = dJointCreateHinge(g_ode_world, nullptr);
    dJointAttach(j, b1, b2);
    dJointSetHingeAnchor(j, anchor[0], anchor[1], anchor[2]);
    dJointSetHingeAxis(j, ax, ay, az);
    return j;
}

// The bodies must already stand in their rest pose: anchors are given in world coordinates, and
// each joint counts its angle or travel from the pose at this moment.
void make_joints(Bike* b)
{
    const BikeInfo& in = b->info;
    dBodyID* body = b->body;
    // Points from the lower fork up to the head. The steering and the fork slider share it, so the
    // fork slides along the line it steers about.
    float steer_axis[3] = {in.head_position[0] - in.fork_lower_position[0], in.head_position[1] - in.fork_lower_position[1],
                           in.head_position[2] - in.fork_lower_position[2]};

    b->joint[JOINT_FRONT_AXLE] = make_hinge(body[BODY_FORK_LOWER], body[BODY_FRONT_WHEEL], in.front_wheel.position, 1, 0, 0);
    b->joint[JOINT_REAR_AXLE] = make_hinge(body[BODY_SWINGARM], body[BODY_REAR_WHEEL], in.rear_wheel.position, 1, 0, 0);

    dJointID steer = make_hinge(body[BODY_FORK_UPPER], body[BODY_FRAME], in.head_position, steer_axis[0], steer_axis[1], steer_axis[2]);
    // Limits the steering to 45 degrees either way.
    dJointSetHingeParam(steer, dParamLoStop, -M_PI / 4);
    dJointSetHingeParam(steer, dParamHiStop, M_PI / 4);
    b->joint[JOINT_STEERING] = steer;

    dJointID fork = dJointCreateSlider(g_ode_world, nullptr);
    dJointAttach(fork, body[BODY_FORK_UPPER], body[BODY_FORK_LOWER]);
    dJointSetSliderAxis(fork, steer_axis[0], steer_axis[1], steer_axis[2]);
    dJointSetSliderParam(fork, dParamBounce, 0);
    // Zero is the extended fork, so compression is negative, down to -fork_travel. The order of
    // the two bodies sets that sign; swapping them would turn the limits round.
    dJointSetSliderParam(fork, dParamLoStop, -in.fork_travel);
    dJointSetSliderParam(fork, dParamHiStop, TOP_STOP);
    b->joint[JOINT_FORK_SLIDER] = fork;

    dJointID pivot = make_hinge(body[BODY_SWINGARM], body[BODY_FRAME], in.pivot_position, 1, 0, 0);
    dJointSetHingeParam(pivot, dParamBounce, 0);
    // The same convention as the fork, as an angle: zero at full extension, negative as the shock
    // is compressed.
    dJointSetHingeParam(pivot, dParamLoStop, -in.shock_travel);
    dJointSetHingeParam(pivot, dParamHiStop, TOP_STOP);
    b->joint[JOINT_SWINGARM_PIVOT] = pivot;

    // The anchor far ahead makes rotation about axis 2 move the rider almost straight
    // along the mount's y/z plane: a slide, with the hinge-2 suspension along axis 1.
    dJointID mount = dJointCreateHinge2(g_ode_world, nullptr);
    dJointAttach(mount, body[BODY_RIDER], body[BODY_FRAME]);
    dJointSetHinge2Anchor(mount, 0, in.rider_position[1], -50);
    dReal axis1[3] = {0, 1, 1}, axis2[3] = {1, 0, 0};
    dJointSetHinge2Axes(mount, axis1, axis2);
    // Equal stops lock rotation about axis 1, leaving the suspension's travel along it and the
    // turn about axis 2.
    dJointSetHinge2Param(mount, dParamLoStop, 0);
    dJointSetHinge2Param(mount, dParamHiStop, 0);
    b->joint[JOINT_RIDER_MOUNT] = mount;

    // ODE writes each joint's forces into this array at every step, so the Bike has to outlive its
    // joints; bike_destroy removes them before freeing it.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) dJointSetFeedback(b->joint[i], &b->joint_feedback[i]);
}

// Starts with the axle along x, as the wheel hinges have it, and needs the wheel's body to exist.
void init_contact(WheelContact* c, dBodyID body, const WheelSpec& w)
{
    c->body = body;
    c->axle[0] = 1, c->axle[1] = 0, c->axle[2] = 0;
    c->major_radius = w.major_radius;
    c->minor_radius = w.minor_radius;
}

}  // namespace

// An exact, case-sensitive match through a list that ends with a null pointer; null when the name
// is null or not listed.
const BikeInfo* bikeinfo_find(const char* name)
{
    if (!name) return nullptr;
    for (int i = 0; g_bikeinfo_list[i]; i++)
        if (strcmp(g_bikeinfo_list[i]->name, name) == 0) return g_bikeinfo_list[i];
    return nullptr;
}

// Returns an entry even for null or unknown names, provided the list is not empty. An unlisted
// name containing "125" gets the first 125 entry, any other the first 250f one, and the list's
// first entry serves when neither class is found.
const BikeInfo* bikeinfo_find_or_fallback(const char* name)
{
    if (const BikeInfo* exact = bikeinfo_find(name)) return exact;
    // The model names of the four-stroke 250s do not all carry "250f" ("crf250(2009)"), so
    // an entry of that engine class counts as a match too.
    const char* key = name && strstr(name, "125") ? "125" : "250f";
    const BikeInfo* chosen = g_bikeinfo_list[0];
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo* b = g_bikeinfo_list[i];
        if (strstr(b->name, key) || strcmp(b->engine_class, key) == 0) {
            chosen = g_bikeinfo_list[i];
            break;
        }
    }
    msg_printf("bike info for '%.20s' not found using '%.20s' instead", name ? name : "", chosen->name);
    return chosen;
}

// "frame.png" with ".png" and ".zm" gives "frame.zm". Returns null when text does not end in
// suffix; the length test comes first so the comparison cannot start before the text. The caller
// frees the result.
char* str_replace_suffix(const char* text, const char* suffix, const char* replacement)
{
    size_t n = strlen(text), s = strlen(suffix);
    if (s > n || strcmp(text + n - s, suffix) != 0) return nullptr;
    return concat(text, n - s, replacement, strlen(replacement), nullptr);
}

// Puts the part of the skin's file name from its first dash up to the second into the model's
// name. "@frame.zm" with "skins/cr-blue-7.png" and ".zm" gives "@frame-blue.zm". Returns null when
// the skin has fewer than two dashes; the caller frees the result.
char* skin_variant_name(const char* model_path, const char* skin, const char* extension)
{
    if (!model_path || !skin) return nullptr;
    const char* dot = strrchr(model_path, '.');
    // A slash after the last dot means the dot belongs to a folder and the file has no extension
    // to replace.
    if (!dot || strchr(dot, '/')) return nullptr;
    const char* slash = strrchr(skin, '/');
    const char* file = slash ? slash + 1 : skin;
    const char* first = strchr(file, '-');
    const char* second = first ? strchr(first + 1, '-') : nullptr;
    if (!second) return nullptr;
    return concat(model_path, static_cast<size_t>(dot - model_path), first, static_cast<size_t>(second - first), extension);
}

// A skin that names no variant gets the plain model. Otherwise the variant is tried under the
// model's own path, then in the skin's folder. If both fail the result is null, not the plain
// model, so that bike_create can change skin and model together.
Model* skin_model_load(const char* model_path, const char* skin, int warn)
{
    char* v = skin ? skin_variant_name(model_path, skin, ".zm") : nullptr;
    if (!v) {
        Model* m = mdl_get(model_path);
        if (!m && warn) msg_printf("Warning: Can't load %.900s", model_path);
        return m;
    }
    Model* m = mdl_get(v);
    if (m) {
        free(v);
        return m;
    }
    const char* skin_slash = strrchr(skin, '/');
    if (skin_slash) {
        const char* v_slash = strrchr(v, '/');
        // Strips the folder or a leading '@' before the skin's folder is put in front:
        // "@frame-blue.zm" beside "skins/cr-blue-7.png" becomes "skins/frame-blue.zm".
        const char* v_file = v_slash ? v_slash + 1 : (v[0] == '@' ? v + 1 : v);
        char* in_folder = concat(skin, static_cast<size_t>(skin_slash + 1 - skin), v_file, strlen(v_file), nullptr);
        m = mdl_get(in_folder);
        if (!m && warn) msg_printf("Warning: Can't load %.450s or %.450s", v, in_folder);
        free(in_folder);
    } else if (warn) {
        msg_printf("Warning: Can't load %.900s", v);
    }
    free(v);
    return m;
}

unsigned skin_normal_map(const char* skin, const char* second)
{
    // With fragment shaders, the normal map needs a second texture unit; without one the files are
    // not even looked for. The specular map below needs a third in the same way.
    if (g_gl_has_fragment_shader && g_texture_units < 2) return 0;
    static const char* const suffixes[3] = {"_norm.seq", "_norm.png", "_norm.ppm"};
    return companion_map(skin, second, suffixes);
}

unsigned skin_specular_map(const char* skin, const char* second)
{
    if (g_gl_has_fragment_shader && g_texture_units < 3) return 0;
    static const char* const suffixes[3] = {"_spec.seq", "_spec.png", "_spec.ppm"};
    return companion_map(skin, second, suffixes);
}

// Models the wheel as a hub sphere and sixteen small spheres, 22.5 degrees apart on a ring of
// major_radius about x. Most of the tyre's weight thus sits far from the axle, which gives the
// spin its inertia. The total is hub_mass + tyre_mass.
void wheel_set_mass(dBodyID body, const WheelSpec* w)
{
    dMass sum, part;
    dMassSetSphereTotal(&sum, w->hub_mass, w->hub_radius);
    for (int i = 0; i < 16; i++) {
        double a = i * M_PI / 8;
        dMassSetSphereTotal(&part, w->tyre_mass / 16, w->minor_radius);
        // (0, R, 0) turned about x by a.
        dMassTranslate(&part, 0, w->major_radius * std::cos(a), w->major_radius * std::sin(a));
        dMassAdd(&sum, &part);
    }
    set_centred_mass(body, &sum);
}

void bike_setup_defaults(Bike* b)
{
    const BikeInfo& in = b->info;
    // The floor of three teeth keeps the divisor from being zero: 49 and 13 give about 3.77, while
    // 0 and 0 give 1.
    b->final_drive = std::max(in.rear_sprocket_teeth, 3.0f) / std::max(in.countershaft_teeth, 3.0f);
    b->fork_compression = in.fork_compression;
    b->fork_rebound = in.fork_rebound;
    b->shock_compression = in.shock_compression;
    b->shock_rebound = in.shock_rebound;
    // Where the catalogue holds a pair of values the setup starts midway between them: 20 and 30
    // give 25. The oil level below takes the first entry instead.
    b->fork_spring_rate = (in.fork_spring_rate[0] + in.fork_spring_rate[1]) * 0.5f;
    b->fork_preload = (in.fork_preload[0] + in.fork_preload[1]) * 0.5f;
    b->shock_spring_rate = (in.shock_spring_rate[0] + in.shock_spring_rate[1]) * 0.5f;
    b->shock_preload = (in.shock_preload[0] + in.shock_preload[1]) * 0.5f;
    b->fork_oil_level = in.fork_oil_level[0];
    b->rider_vertical_spring = b->rider_vertical_damping = 0.5f;
    b->rider_forward_spring = b->rider_forward_damping = 0.5f;
    b->roll_damping = 60;
    b->leveling = 20;
    b->roll_limit_factor = 10;
    b->roll_limit_angle = static_cast<float>(M_PI / 4);
    b->steering_damping = 45;
    b->steering_strength = 75;
    b->max_steering_force = 400;
    b->direct_steering = 1;
    b->slow_damping_speed = 0;
    b->slow_damping_factor = 1;
    b->landing_damping_falloff = 0.25f;
    b->landing_damping_factor = 2;
    b->auto_clutch_rpm = 5000;
    b->front_brake_torque = 250;
    b->rear_brake_torque = 250;
    b->max_dab_speed = 30;
    b->flags = BIKE_FLAG_STEER_IN_AIR | BIKE_FLAG_STOP_WHEELIES_FRONT | BIKE_FLAG_FRONT_ANTILOCK;
}

// Loads shapes, skins and models, then builds bodies, masses and joints in that order, since each
// needs the one before. The returned bike belongs to the caller, who ends it with bike_destroy.
// The ODE world and, for the textures, a GL context must exist.
Bike* bike_create(const char* model, int slot, const char* number, const char* gear_skin, const char* helmet_skin,
                  const char* bike_skin, const char* wheel_skin)
{
    const BikeInfo* info = bikeinfo_find_or_fallback(model);
    Bike* b = static_cast<Bike*>(xmalloc(sizeof(Bike)));
    // Zeroing makes the number an empty string and every pointer null before anything is loaded.
    memset(static_cast<void*>(b), 0, sizeof(Bike));
    // The entry is copied, so later changes to this bike's figures leave the catalogue alone.
    b->info = *info;
    const BikeInfo& in = b->info;

    b->frame_shape = shape_get(in.frame_shape);
    b->fork_upper_shape = shape_get(in.fork_upper_shape);
    b->fork_lower_shape = shape_get(in.fork_lower_shape);
    b->swingarm_shape = shape_get(in.swingarm_shape);
    b->rider_shape = shape_get(in.rider_shape);
    b->front_wheel_shape = shape_get(in.front_wheel_shape);
    b->rear_wheel_shape = shape_get(in.rear_wheel_shape);

    b->bike_skin = load_skin(bike_skin);
    b->wheel_skin = load_skin(wheel_skin);
    b->gear_skin = load_skin(gear_skin);
    b->helmet_skin = load_skin(helmet_skin);

    load_bike_models(b, bike_skin);
    load_wheel_models(b, wheel_skin);
    load_rider_models(b, gear_skin);
    b->head_model = skin_model_load(in.head_model, helmet_skin, 1);

    // Each part falls back to the model's own skin on its own, so one missing variant
    // never leaves the rest of the bike undrawn.
    if (!b->bike_skin || !b->frame_model) {
        // The parameter itself is replaced, so the companion maps looked up further down belong to
        // the skin in use and not to the one that failed. The three blocks below do the same.
        bike_skin = in.bike_skin;
        b->bike_skin = tex_get(bike_skin);
        load_bike_models(b, bike_skin);
    }
    if (!b->wheel_skin || !b->front_wheel_model || !b->rear_wheel_model) {
        wheel_skin = in.wheel_skin;
        b->wheel_skin = tex_get(wheel_skin);
        load_wheel_models(b, wheel_skin);
    }
    if (!b->gear_skin || !b->body_model) {
        gear_skin = in.gear_skin;
        b->gear_skin = tex_get(gear_skin);
        load_rider_models(b, gear_skin);
    }
    if (!b->helmet_skin || !b->head_model) {
        helmet_skin = in.helmet_skin;
        b->helmet_skin = tex_get(helmet_skin);
        b->head_model = skin_model_load(in.head_model, helmet_skin, 1);
    }

    // White with black digits unless the skin's info text names other colours. It is read after
    // the fallback, so the colours match the final skin.
    unsigned char background[3] = {255, 255, 255}, digits[3] = {0, 0, 0};
    const char* skin_info = b->bike_skin ? tex_info_text(b->bike_skin) : nullptr;
    read_plate_colour(skin_info, "[numberbackground:", background);
    read_plate_colour(skin_info, "[numberforeground:", digits);
    if (number) {
        // Seven characters and the terminator fit, so "12345678" is cut to "1234567". A null
        // number leaves the field empty from the memset.
        strncpy(b->number, number, 7);
        b->number[7] = '\0';
    }
    b->number_plate = tex_make_number_plate(b->number, 128, 128, background, digits);

    skin_maps(bike_skin ? bike_skin : in.bike_skin, in.bike_skin, &b->bike_skin_norm, &b->bike_skin_spec);
    skin_maps(wheel_skin ? wheel_skin : in.wheel_skin, in.wheel_skin, &b->wheel_skin_norm, &b->wheel_skin_spec);
    skin_maps(gear_skin ? gear_skin : in.gear_skin, in.gear_skin, &b->gear_skin_norm, &b->gear_skin_spec);
    skin_maps(helmet_skin ? helmet_skin : in.helmet_skin, in.helmet_skin, &b->helmet_skin_norm, &b->helmet_skin_spec);

    b->engine_inertia = in.engine_inertia;

    b->body[BODY_FRAME] = make_body(in.frame_position, 0);
    b->body[BODY_FRONT_WHEEL] = make_body(in.front_wheel.position, 1);
    b->body[BODY_REAR_WHEEL] = make_body(in.rear_wheel.position, 1);
    b->body[BODY_FORK_UPPER] = make_body(in.head_position, 0);
    b->body[BODY_FORK_LOWER] = make_body(in.fork_lower_position, 0);
    b->body[BODY_SWINGARM] = make_body(in.swingarm_position, 0);
    b->body[BODY_RIDER] = make_body(in.rider_position, 0);

    dMass m;
    // Two thirds of the rider's weight ride with the frame and one third in the separate rider
    // body. A frame of 200 and a rider of 150 give 300 and 50.
    dMassSetBoxTotal(&m, in.frame_mass + in.rider_mass * 2 / 3, in.frame_size[0], in.frame_size[1], in.frame_size[2]);
    set_centred_mass(b->body[BODY_FRAME], &m);
    dMassSetSphereTotal(&m, in.rider_mass / 3, 1);
    set_centred_mass(b->body[BODY_RIDER], &m);
    wheel_set_mass(b->body[BODY_FRONT_WHEEL], &in.front_wheel);
    wheel_set_mass(b->body[BODY_REAR_WHEEL], &in.rear_wheel);
    init_contact(&b->front_contact, b->body[BODY_FRONT_WHEEL], in.front_wheel);
    init_contact(&b->rear_contact, b->body[BODY_REAR_WHEEL], in.rear_wheel);
    set_fork_mass(b);
    set_swingarm_mass(b);

    make_joints(b);

    dyn_init(b->gate_ticks);
    dyn_init(b->path_points[0]);
    dyn_init(b->path_points[1]);
    dyn_init(b->robot_line);

    bike_setup_defaults(b);
    // Summed from the bodies and not from the catalogue, so it counts what ODE really moves, both
    // fork bodies and both swingarm boxes included.
    float total = 0;
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dMass bm;
        dBodyGetMass(b->body[i], &bm);
        total += static_cast<float>(bm.mass);
    }
    b->total_mass = total;
    // The reset follows the defaults and the total mass, so it starts from a complete bike; the
    // slot is set after it.
    bike_reset(b);
    b->slot = slot;
    return b;
}

// Accepts null and skips joints or bodies that are null. The joints go before the bodies they
// connect. Deleting the plate needs the GL context to be current.
void bike_destroy(Bike* b)
{
    if (!b) return;
    for (dJointID j : b->joint)
        if (j) dJointDestroy(j);
    for (dBodyID body : b->body)
        if (body) dBodyDestroy(body);
    dyn_free(b->gate_ticks);
    dyn_free(b->path_points[0]);
    dyn_free(b->path_points[1]);
    dyn_free(b->robot_line);
    if (b->number_plate) {
        GLuint id = b->number_plate;
        glDeleteTextures(1, &id);
        // The count is unsigned, so the subtraction is capped at what is left; going below zero
        // would wrap to a huge number.
        g_tex_bytes -= std::min(g_tex_bytes, NUMBER_PLATE_BYTES);
    }
    // The bike owns its seven shapes and frees them here. Skins, companion maps and models came
    // from tex_get and mdl_get and are not released with it.
    Shape* shapes[7] = {b->frame_shape,  b->fork_upper_shape,  b->fork_lower_shape, b->swingarm_shape,
                        b->rider_shape, b->front_wheel_shape, b->rear_wheel_shape};
    for (Shape* s : shapes) free(s);
    free(b);
}
