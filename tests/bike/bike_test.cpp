// The bike catalogue and record: the catalogue's table, the fallback rule, skin variant
// names and model loading, and the bodies, masses and joints of a new bike.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike_fixture.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "test_terrain.h"

namespace {

// Pins the row order as well as the names, because the fallback in FindAndFallback settles on the
// first row of a class: with two "250f" blocks, moving the later one ahead would change which bike
// a player gets.
TEST(BikeCatalogue, OrderClassesAndNullEnd)
{
    const char* first_of_class[] = {"crf450(2011)", "250sx(2012)", "crf250(2009)", "cr125", "crf250(2007)", "rs50cr"};
    // starts and ends form half-open ranges, each end being the next start, so rows 0 to 32 are
    // covered without a gap. For k = 1 the rows are 6 to 10, all "250"; "250f" fills two blocks,
    // 11 to 18 and 24 to 28.
    const int starts[] = {0, 6, 11, 19, 24, 29};
    const char* classes[] = {"450f", "250", "250f", "125", "250f", "50"};
    const int ends[] = {6, 11, 19, 24, 29, 33};
    for (int k = 0; k < 6; k++) {
        EXPECT_STREQ(g_bikeinfo_list[starts[k]]->name, first_of_class[k]);
        for (int i = starts[k]; i < ends[k]; i++) EXPECT_STREQ(g_bikeinfo_list[i]->engine_class, classes[k]) << i;
    }
    EXPECT_STREQ(g_bikeinfo_list[32]->name, "rs50yz");
    // The list ends with a null pointer instead of a stored count, and the loops in the tests
    // below stop on it.
    EXPECT_EQ(g_bikeinfo_list[33], nullptr);
}

// First spot-checks single rows against known numbers, then walks the whole list for relations
// that must hold in each row, so that a mistyped value in a row not named here still has a chance
// of being caught.
TEST(BikeCatalogue, GivenRowsAndSharedGeometry)
{
    const BikeInfo* crf = bikeinfo_find("crf450(2011)");
    ASSERT_NE(crf, nullptr);
    EXPECT_FLOAT_EQ(crf->frame_mass, 4.735f);
    EXPECT_FLOAT_EQ(crf->fork_spring_rate[1], 913.88f);
    EXPECT_FLOAT_EQ(crf->shock_spring_rate[0], 2486.29f);
    // A ratio of -1 marks a gear the bike does not have, so a sixth gear is detected by its sign;
    // kx125 below has a real one with ratio 1.
    EXPECT_FLOAT_EQ(crf->gear_ratio[5], -1);
    EXPECT_FLOAT_EQ(crf->open_torque[13], 34.6f);   // the peak at 6500 rpm
    // Curve points are 500 rpm apart, so index 49 is 24500 rpm, far past the 12000 limit. Both
    // curves brake there, and the open one brakes harder (-34 against -23), which is why closed
    // below open is only required under the limit.
    EXPECT_FLOAT_EQ(crf->open_torque[49], -34);
    EXPECT_FLOAT_EQ(crf->closed_torque[49], -23);
    EXPECT_FLOAT_EQ(crf->rev_limit_rpm, 12000);
    EXPECT_STREQ(crf->frame_model, "@crf450_frame.zm");
    EXPECT_STREQ(crf->bike_skin, "@crf450.png");
    EXPECT_STREQ(crf->front_plate_model, "@crf450_front_plate.zm");
    const BikeInfo* rs50 = bikeinfo_find("rs50cr");
    ASSERT_NE(rs50, nullptr);
    // The 50 borrows the cr125's frame model and skin but keeps its own engine figures, checked
    // just below.
    EXPECT_STREQ(rs50->frame_model, "@cr125_frame.zm");
    EXPECT_STREQ(rs50->bike_skin, "@cr125.png");
    EXPECT_FLOAT_EQ(rs50->engine_inertia, 0.0011936f);
    EXPECT_FLOAT_EQ(rs50->clutch_stiffness, 1200);
    EXPECT_FLOAT_EQ(bikeinfo_find("kx125")->gear_ratio[5], 1);
    // Compares addresses, not contents: the row must point at the one shared skeleton, so an edit
    // there reaches it.
    EXPECT_EQ(bikeinfo_find("250sx(2012)")->skeleton, &g_rider_skeleton);
    EXPECT_FLOAT_EQ(g_rider_skeleton.value[13], -2.208f);

    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo& b = *g_bikeinfo_list[i];
        SCOPED_TRACE(b.name);
        EXPECT_FLOAT_EQ(b.rear_wheel.position[2], 6);
        EXPECT_FLOAT_EQ(b.shoulder[0][0], -0.556f);  // left first
        EXPECT_FLOAT_EQ(b.grip[1][0], 1.097f);
        // Six gears for the small two-strokes; the 250 two-strokes have five, as the 250sx row says.
        bool six = strcmp(b.engine_class, "125") == 0 || strcmp(b.engine_class, "50") == 0;
        // An equality of two truth values tests both directions: a 125 or 50 without a sixth gear
        // fails, and so does another class that has one.
        EXPECT_EQ(b.gear_ratio[5] > 0, six);
        for (int g = 0; g < 5; g++) EXPECT_GT(b.gear_ratio[g], 0);
        // The engine pulls up to its rev limit and not beyond it.
        for (int k = 0; k < 50; k++) {
            // The comparison is strict, so the point at the limit itself already counts as beyond
            // it. With a limit of 12000, k = 23 (11500 rpm) must still pull and k = 24 (12000 rpm)
            // must not.
            if (k * 500.0f < b.rev_limit_rpm) {
                EXPECT_GT(b.open_torque[k], 0) << k;
                EXPECT_LT(b.closed_torque[k], b.open_torque[k]) << k;
            } else {
                EXPECT_LE(b.open_torque[k], 0) << k;
            }
        }
        EXPECT_LT(b.downshift_rpm, b.upshift_rpm);
        EXPECT_LT(b.upshift_rpm, b.rev_limit_rpm);
        EXPECT_GT(b.fork_spring_rate[1], b.fork_spring_rate[0]);
    }
    // 29 distinct curve pairs: the four 50s share one, the yz250f special edition the yz250f's.
    int distinct = 0;
    // A row adds to the count when no earlier row has the same bytes in both curves. The 33 rows
    // lose three for the repeated 50s and one for the special edition, which leaves 29.
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        const BikeInfo& b = *g_bikeinfo_list[i];
        bool shared = false;
        for (int j = 0; j < i && !shared; j++) {
            const BikeInfo& o = *g_bikeinfo_list[j];
            shared = memcmp(b.closed_torque, o.closed_torque, sizeof b.closed_torque) == 0 &&
                     memcmp(b.open_torque, o.open_torque, sizeof b.open_torque) == 0;
        }
        distinct += !shared;
    }
    EXPECT_EQ(distinct, 29);
}

// Runs each name through both lookups: the plain find, which returns null on a miss, and the
// fallback, which still returns a row and logs the substitution.
TEST(BikeCatalogue, FindAndFallback)
{
    struct Case {
        const char* asked;
        const char* chosen;
        bool message;
    };
    // The "rs50" row shows that containing "50" does not lead to a 50 class bike; like the empty
    // name, it ends at crf250(2009).
    const Case cases[] = {
        {"kx250f(2008)", "kx250f(2008)", false},
        {"yz250f", "crf250(2009)", true},  // the old name: the first "250f"
        {"cr125x", "cr125", true},
        {"rs50", "crf250(2009)", true},
        {"", "crf250(2009)", true},
        {"CRF450(2011)", "crf250(2009)", true},  // names compare exactly
    };
    for (const Case& c : cases) {
        // The ring keeps lines from earlier cases, so it is emptied first; otherwise an old
        // message could decide this case.
        msglog_clear();
        EXPECT_STREQ(bikeinfo_find_or_fallback(c.asked)->name, c.chosen) << c.asked;
        EXPECT_EQ(bikeinfo_find(c.asked) != nullptr, !c.message) << c.asked;
        std::string text = std::string("bike info for '") + c.asked + "' not found using '" + c.chosen + "' instead";
        EXPECT_EQ(msglog_has(text.c_str()), c.message) << c.asked;
    }
}

// The variant is the part of the skin's file name between its two dashes, dash included. From
// "crf450-red-2.png" comes "-red", which goes in front of the model's extension, and that
// extension is replaced by ext.
TEST(BikeSkins, VariantNamesAndSuffixes)
{
    struct Case {
        const char* model;
        const char* skin;
        const char* ext;
        const char* result;  // null: no variant
    };
    const Case cases[] = {
        {"@crf450_frame.zm", "@crf450-red-2.png", ".zm", "@crf450_frame-red.zm"},
        {"@crf450_frame.zm", "@bikes/crf450-blue-1.png", ".zm", "@crf450_frame-blue.zm"},
        {"@crf450.png", "@bikes/crf450-blue-1.png", ".foo", "@crf450-blue.foo"},
        {"@crf450_frame.zm", "@crf450-red.png", ".zm", nullptr},       // one '-'
        {"@crf450_frame.zm", "@my-bikes/crf450.png", ".zm", nullptr},  // the dashes are in the folder
        {"@crf450_frame", "@crf450-red-2.png", ".zm", nullptr},        // no extension
        {"@a.b/frame", "@crf450-red-2.png", ".zm", nullptr},           // '/' after the last '.'
    };
    for (const Case& c : cases) {
        char* v = skin_variant_name(c.model, c.skin, c.ext);
        if (c.result)
            EXPECT_STREQ(v, c.result) << c.skin;
        else
            EXPECT_EQ(v, nullptr) << c.skin;
        // The returned name is heap memory owned by the caller. For the cases without a variant
        // this frees a null pointer, which does nothing.
        free(v);
    }
    char* r = str_replace_suffix("@rider_body.png", ".png", "_norm.png");
    EXPECT_STREQ(r, "@rider_body_norm.png");
    free(r);
    EXPECT_EQ(str_replace_suffix("@rider_body.png", ".ppm", "x"), nullptr);
    // The string is shorter than the suffix, so the length has to be checked before the tail is
    // compared; stepping back four characters would leave the string.
    EXPECT_EQ(str_replace_suffix("ng", ".png", "x"), nullptr);
}

TEST(BikeSkins, VariantModelsAreTriedInTheSkinsFolder)
{
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    std::string frame = BikeWorld::archive_member("crf450_frame.zm");
    // archive_member gives an empty string for a missing name, so stop here instead of writing an
    // empty model that would fail later for a misleading reason.
    ASSERT_FALSE(frame.empty());
    w.put_home("bikes/crf450_frame-blue.zm", frame);

    msglog_clear();
    Model* m = skin_model_load("@crf450_frame.zm", "@bikes/crf450-blue-1.png", 1);
    ASSERT_NE(m, nullptr);
    EXPECT_STREQ(mdl_name(m), "@bikes/crf450_frame-blue.zm");
    // No such variant anywhere: both names are reported and the plain model is not tried.
    EXPECT_EQ(skin_model_load("@crf450_frame.zm", "@bikes/crf450-green-1.png", 1), nullptr);
    EXPECT_TRUE(msglog_has("Warning: Can't load @crf450_frame-green.zm or @bikes/crf450_frame-green.zm"));
    EXPECT_EQ(skin_model_load("@crf450_frame.zm", "@crf450-green-1.png", 1), nullptr);
    EXPECT_TRUE(msglog_has("Warning: Can't load @crf450_frame-green.zm"));
    // A skin without a variant part loads the plain model.
    Model* plain = skin_model_load("@crf450_frame.zm", "@crf450.png", 1);
    ASSERT_NE(plain, nullptr);
    EXPECT_STREQ(mdl_name(plain), "@crf450_frame.zm");
    msglog_clear();
    // The last argument is 0 here where the calls above pass 1, and the failed load leaves no line
    // naming the file.
    EXPECT_EQ(skin_model_load("@nothing.zm", nullptr, 0), nullptr);
    EXPECT_FALSE(msglog_has("nothing.zm"));
}

TEST(BikeSkins, CompanionMapsFollowTheSkinThenTheSecondName)
{
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    std::string png = BikeWorld::archive_member("crf450.png");
    ASSERT_FALSE(png.empty());
    // The same picture serves as both maps, since just the name that was found matters. The normal
    // map sits beside the skin, while the specular map exists under the second name alone, so each
    // lookup has to stop at a different candidate.
    w.put_home("bikes/crf450-blue-1_norm.png", png);
    w.put_home("crf450-blue_spec.png", png);
    unsigned norm = skin_normal_map("@bikes/crf450-blue-1.png", "@crf450-blue.foo");
    unsigned specular = skin_specular_map("@bikes/crf450-blue-1.png", "@crf450-blue.foo");
    EXPECT_NE(norm, 0u);
    EXPECT_NE(specular, 0u);
    EXPECT_STREQ(tex_name(norm), "@bikes/crf450-blue-1_norm.png");
    EXPECT_STREQ(tex_name(specular), "@crf450-blue_spec.png");
    EXPECT_EQ(skin_normal_map("@crf450.png", nullptr), 0u);
    // Shaders without enough texture units take no companion maps.
    g_gl_has_fragment_shader = 1;
    // Two units are enough for the normal map but not for the specular one; with one unit the
    // normal map goes too, although its file is still there.
    g_texture_units = 2;
    EXPECT_NE(skin_normal_map("@bikes/crf450-blue-1.png", nullptr), 0u);
    EXPECT_EQ(skin_specular_map("@bikes/crf450-blue-1.png", "@crf450-blue.foo"), 0u);
    g_texture_units = 1;
    EXPECT_EQ(skin_normal_map("@bikes/crf450-blue-1.png", nullptr), 0u);
}

// Returns the mass alone and, when out is given, also hands over the full record with centre and
// inertia.
float body_mass(dBodyID b, dMass* out = nullptr)
{
    dMass m;
    dBodyGetMass(b, &m);
    if (out) *out = m;
    return static_cast<float>(m.mass);
}

TEST(BikeCreate, MassesAreCentredPositiveAndSumUp)
{
    BikeWorld w;
    Bike* b = bike_create("crf450(2011)", 3, "12345678", nullptr, nullptr, nullptr, nullptr);
    const BikeInfo& in = b->info;
    // The rider counts once here although two bodies carry him. A rider of mass 6 would put 4 on
    // the frame body and 2 on the rider body, as the next checks require.
    float expect = in.frame_mass + in.rider_mass + 2 * in.fork_mass + 2 * in.swingarm_mass + in.front_wheel.tyre_mass +
                   in.front_wheel.hub_mass + in.rear_wheel.tyre_mass + in.rear_wheel.hub_mass;
    EXPECT_NEAR(b->total_mass, expect, 1e-4f);
    EXPECT_NEAR(body_mass(b->body[BODY_FRAME]), in.frame_mass + in.rider_mass * 2 / 3, 1e-5f);
    EXPECT_NEAR(body_mass(b->body[BODY_RIDER]), in.rider_mass / 3, 1e-5f);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        dMass m;
        body_mass(b->body[i], &m);
        SCOPED_TRACE(i);
        // ODE needs a body's centre of mass at its origin, so these are exact comparisons, not
        // near ones.
        EXPECT_EQ(m.c[0], 0);
        EXPECT_EQ(m.c[1], 0);
        EXPECT_EQ(m.c[2], 0);
        EXPECT_EQ(dMassCheck(&m), 1);
        // ODE stores the inertia as three rows of four numbers, so the diagonal lies at indices 0,
        // 5 and 10.
        for (int k = 0; k < 3; k++) EXPECT_GT(m.I[k * 4 + k], 0);
    }
    // The wheels' inertia about the axle: hub sphere plus the tyre ring.
    dMass fw;
    body_mass(b->body[BODY_FRONT_WHEEL], &fw);
    const WheelSpec& f = in.front_wheel;
    double ring = f.tyre_mass * (f.major_radius * f.major_radius + 0.4 * f.minor_radius * f.minor_radius);
    // Index 0 is the moment about x, the direction of the axle; 0.4 m r² is that of a solid
    // sphere.
    EXPECT_NEAR(fw.I[0], 0.4 * f.hub_mass * f.hub_radius * f.hub_radius + ring, 1e-5);
    // Eight characters were passed in and seven are kept.
    EXPECT_STREQ(b->number, "1234567");
    EXPECT_EQ(b->slot, 3);
    // The bike must go before w leaves scope, because w's destructor closes the physics its bodies
    // belong to.
    bike_destroy(b);
}

TEST(BikeCreate, PoseJointsAndDefaults)
{
    BikeWorld w;
    Bike* b = bike_create("kx125", 0, "7", nullptr, nullptr, nullptr, nullptr);
    const BikeInfo& in = b->info;
    const dReal* p = dBodyGetPosition(b->body[BODY_RIDER]);
    EXPECT_NEAR(p[1], in.rider_position[1], 1e-6);
    EXPECT_NEAR(p[2], in.rider_position[2], 1e-6);
    // ODE measures joint angles and slides from the pose in which the joint was set up, so zeros
    // here mean that the bike is built exactly in its reference pose.
    EXPECT_NEAR(dJointGetHingeAngle(b->joint[JOINT_FRONT_AXLE]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHingeAngle(b->joint[JOINT_REAR_AXLE]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHingeAngle(b->joint[JOINT_STEERING]), 0, 1e-9);
    EXPECT_NEAR(dJointGetSliderPosition(b->joint[JOINT_FORK_SLIDER]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHingeAngle(b->joint[JOINT_SWINGARM_PIVOT]), 0, 1e-9);
    EXPECT_NEAR(dJointGetHinge2Angle1(b->joint[JOINT_RIDER_MOUNT]), 0, 1e-9);
    dVector3 anchor;
    dJointGetHinge2Anchor(b->joint[JOINT_RIDER_MOUNT], anchor);
    EXPECT_NEAR(anchor[2], -50, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(b->joint[JOINT_STEERING], dParamHiStop), M_PI / 4, 1e-6);
    // Suspension movement counts negative from the built pose, down to one full travel. The
    // swingarm's joint is a hinge, so shock_travel acts as an angle in radians.
    EXPECT_NEAR(dJointGetSliderParam(b->joint[JOINT_FORK_SLIDER], dParamLoStop), -in.fork_travel, 1e-6);
    EXPECT_NEAR(dJointGetHingeParam(b->joint[JOINT_SWINGARM_PIVOT], dParamLoStop), -in.shock_travel, 1e-6);
    // ODE keeps the pointer and writes the joint's forces through it on each step, so the array
    // has to stay at the same address while the joints exist.
    for (int i = 0; i < BIKE_JOINT_COUNT; i++) EXPECT_EQ(dJointGetFeedback(b->joint[i]), &b->joint_feedback[i]);
    // Mode 1 makes ODE integrate the rotation as a finite turn, which stays accurate for a fast
    // spinning wheel; the frame keeps the cheaper default.
    EXPECT_EQ(dBodyGetFiniteRotationMode(b->body[BODY_FRONT_WHEEL]), 1);
    EXPECT_EQ(dBodyGetFiniteRotationMode(b->body[BODY_FRAME]), 0);
    EXPECT_EQ(b->front_contact.body, b->body[BODY_FRONT_WHEEL]);
    EXPECT_FLOAT_EQ(b->rear_contact.major_radius, in.rear_wheel.major_radius);
    EXPECT_FLOAT_EQ(b->front_contact.axle[0], 1);

    EXPECT_EQ(b->flags, 0x0d);
    EXPECT_FLOAT_EQ(b->final_drive, 51.0f / 13.0f);
    EXPECT_FLOAT_EQ(b->fork_oil_level, in.fork_oil_level[0]);
    EXPECT_FLOAT_EQ(b->shock_preload, in.shock_preload[1] / 2);
    EXPECT_FLOAT_EQ(b->max_dab_speed, 30);
    // A start far below real ticks makes the time since then large from the beginning: at tick 10
    // the difference is 1000010.
    EXPECT_EQ(b->grip_limited_tick, -1000000);
    EXPECT_EQ(b->bike_contact_tick, -1);
    EXPECT_FLOAT_EQ(b->landing_factor, 1);
    EXPECT_EQ(b->gate_ticks.capacity, 16u);
    EXPECT_EQ(bike_get_gate_tick(b, 0), -1);
    bike_destroy(b);
}

TEST(BikeCreate, EveryModelGetsItsAssets)
{
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    for (int i = 0; g_bikeinfo_list[i]; i++) {
        msglog_clear();
        // The four null skins ask for the model's defaults.
        Bike* b = bike_create(g_bikeinfo_list[i]->name, i, "12", nullptr, nullptr, nullptr, nullptr);
        SCOPED_TRACE(b->info.name);
        Model* models[] = {b->frame_model,       b->fork_upper_model, b->fork_lower_model,  b->swingarm_model,
                           b->front_wheel_model, b->rear_wheel_model, b->head_model,        b->body_model,
                           b->body_fp_model,     b->rider_plate_model, b->side_plates_model, b->front_plate_model};
        for (Model* m : models) EXPECT_NE(m, nullptr);
        EXPECT_NE(b->bike_skin, 0u);
        EXPECT_NE(b->wheel_skin, 0u);
        EXPECT_NE(b->gear_skin, 0u);
        EXPECT_NE(b->helmet_skin, 0u);
        EXPECT_NE(b->number_plate, 0u);
        EXPECT_EQ(b->body_model->weights_per_vertex, 9);
        Shape* shapes[] = {b->frame_shape, b->fork_upper_shape, b->fork_lower_shape, b->swingarm_shape,
                           b->rider_shape, b->front_wheel_shape, b->rear_wheel_shape};
        for (Shape* sh : shapes) EXPECT_NE(sh, nullptr);
        // Valid handles could also come from a fallback, which logs a warning, so a quiet log is
        // what shows that the model's own files were found.
        EXPECT_FALSE(msglog_has("Warning"));
        bike_destroy(b);
    }
}

// The skins are passed as gear, helmet, bike, wheels. Each name has a single dash, so no variant
// model is derived and the frame loads under its plain name.
TEST(BikeCreate, GraphicsVariantsLoadWithThePlainModels)
{
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    msglog_clear();
    Bike* b = bike_create("rmz250(2008)", 0, "1", "@rider_body-red.png", "@rider_head-black.png", "@rmz250-retro.png",
                          "@wheels-gold.png");
    EXPECT_STREQ(bike_get_bike_skin_name(b), "@rmz250-retro.png");
    EXPECT_STREQ(bike_get_wheel_skin_name(b), "@wheels-gold.png");
    EXPECT_STREQ(bike_get_gear_skin_name(b), "@rider_body-red.png");
    EXPECT_STREQ(bike_get_helmet_skin_name(b), "@rider_head-black.png");
    EXPECT_STREQ(mdl_name(b->frame_model), "@rmz250_frame.zm");
    EXPECT_FALSE(msglog_has("Warning"));
    bike_destroy(b);
}

// "yz125-pink-1" has two dashes, so "-pink" models are looked for first and reported missing; the
// bike must then return to its default skin together with the plain models, not end up without
// parts.
TEST(BikeCreate, MissingSkinFallsBackToTheModelsDefault)
{
    BikeWorld w;
    ASSERT_TRUE(w.gl.ok()) << w.gl.error();
    msglog_clear();
    Bike* b = bike_create("yz125", 0, "1", "@gear/none-a-1.png", nullptr, "@bikes/yz125-pink-1.png", nullptr);
    EXPECT_NE(b->frame_model, nullptr);
    EXPECT_NE(b->body_model, nullptr);
    ASSERT_NE(bike_get_bike_skin_name(b), nullptr);
    EXPECT_NE(strstr(bike_get_bike_skin_name(b), "yz125.png"), nullptr);
    EXPECT_NE(strstr(bike_get_gear_skin_name(b), "rider_body.png"), nullptr);
    EXPECT_TRUE(msglog_has("Warning: Can't load @yz125_frame-pink.zm or @bikes/yz125_frame-pink.zm"));
    bike_destroy(b);
}

TEST(BikeCreate, DroppedOnFlatGroundComesToRestOnItsWheels)
{
    BikeWorld w;
    TestTerrain ground(5, 1.0f);  // 64 ft square, flat at height 0
    Bike* b = bike_create("crf250(2009)", 0, "5", nullptr, nullptr, nullptr, nullptr);
    // Into the middle of the field, the tyres a little above the ground.
    for (dBodyID body : b->body) {
        const dReal* p = dBodyGetPosition(body);
        // The same offset for each body keeps their relative poses, so no joint starts out
        // strained.
        dBodySetPosition(body, p[0] + 32, p[1] + 0.25, p[2] + 26);
    }
    // The rider mount leaves the rider free to slide on its axis 2 (ODE keeps no stops
    // there); the bike step's rider support holds him. Without that step the rider is
    // held to the frame directly.
    dJointDisable(b->joint[JOINT_RIDER_MOUNT]);
    dJointID seat = dJointCreateFixed(g_ode_world, nullptr);
    dJointAttach(seat, b->body[BODY_RIDER], b->body[BODY_FRAME]);
    // Stores the present relative pose of the two bodies as the one to hold, so it has to follow
    // the attach.
    dJointSetFixed(seat);

    int front = 0, rear = 0;
    // 512 steps of 1/128 s, four seconds for the bounce to die out.
    for (int tick = 0; tick < 4 * 128; tick++) {
        // Contacts are made for the current pose, used by one step and then emptied. Left in the
        // group, they would pile up and keep pushing at places the tyres have left.
        front = collide_wheel_ground(ground.get(), &b->front_contact, 1.0f);
        rear = collide_wheel_ground(ground.get(), &b->rear_contact, 1.0f);
        dWorldStep(g_ode_world, 1.0 / 128);
        dJointGroupEmpty(g_contact_group);
    }
    // These hold the last tick's results, so a wheel that touched earlier and then lifted off
    // fails.
    EXPECT_TRUE(front);
    EXPECT_TRUE(rear);
    for (int i = 0; i < BIKE_BODY_COUNT; i++) {
        const dReal* p = dBodyGetPosition(b->body[i]);
        const dReal* v = dBodyGetLinearVel(b->body[i]);
        const dReal* a = dBodyGetAngularVel(b->body[i]);
        SCOPED_TRACE(i);
        for (int k = 0; k < 3; k++) {
            ASSERT_TRUE(std::isfinite(p[k]));
            EXPECT_LT(std::fabs(v[k]), 0.05);
            EXPECT_LT(std::fabs(a[k]), 0.1);
        }
    }
    // Upright and in the middle of the field, both tyres on the ground, the frame above them.
    const dReal* r = dBodyGetRotation(b->body[BODY_FRAME]);
    // Element 5 is the vertical part of the frame's up axis, the cosine of its tilt; 0.99 allows
    // about 8 degrees.
    EXPECT_GT(r[5], 0.99);
    const dReal* frame = dBodyGetPosition(b->body[BODY_FRAME]);
    EXPECT_NEAR(frame[0], 32, 1e-3);
    EXPECT_GT(frame[1], 0.5);
    for (const WheelContact* c : {&b->front_contact, &b->rear_contact}) {
        // The ground is at height 0, so the deepest point lies as far below it as the contact is
        // deep. The tolerance leaves room because the contact was measured before the final step.
        EXPECT_NEAR(c->point[1], -c->depth, 0.02);  // the deepest point of the tyre
        EXPECT_GT(c->depth, 0);
        EXPECT_LT(c->depth, c->minor_radius);
        EXPECT_GT(c->normal[1], 0.99);
    }
    // The test made this joint outside any group, so it destroys it itself, while the two bodies
    // it links still exist.
    dJointDestroy(seat);
    bike_destroy(b);
}

}  // namespace
