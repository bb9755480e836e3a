// Drawing one bike and its rider: the machine as rigid models on its bodies, the rider as
// one skinned model whose bones a small pose solver places every frame (arms to the
// grips, legs to the feet, the head toward the direction of travel), an environment pass,
// and the debug squares of a robot's line.
#pragma once
#include <ode/ode.h>

struct Bike;

// Alpha of the material colour bikes and statues are lit with; the scene's ghost pass
// lowers it while it draws a fading bike.
extern float g_model_alpha;

// Drawing modes of bike_draw.
enum BikeDrawMode {
    BIKE_DRAW_FULL = 0,          // everything
    BIKE_DRAW_NO_RIDER = 1,      // seen from its own rider, rider hidden
    BIKE_DRAW_FIRST_PERSON = 2,  // seen from its own rider, with the first-person body
};

constexpr int RIDER_BONES = 9;

// The pose the rider is drawn in: the rider body's position, rotation (row-major, its
// columns the body's axes in the world) and linear velocity. Taken from the ODE body and
// then changed locally by the torso tilt; the body itself is never written, so drawing
// cannot change what the physics does next.
struct RiderPose {
    float pos[3];
    float rot[9];
    float vel[3];
};

// The rider body of a bike as a pose.
void rider_pose_get(const Bike* b, RiderPose* pose);
// Leans the torso back when the shoulders come near the handlebar, keeping the left hip
// where it was. 1 when the pose was changed.
int rider_torso_tilt(const Bike* b, RiderPose* pose);

// Draws the bike and its rider in a mode; eye is the camera position (level of detail,
// environment mapping). The caller has set the camera transform, the light and the depth
// test. On return lighting is off and, below the super-debug level, blending (one, one)
// and 2D texturing with the sky environment texture are on.
void bike_draw(Bike* b, int mode, const float eye[3]);

// Pushes the GL matrix and applies the body's pose; writes the position and the
// rotation (row by row). The caller pops.
void draw_push_body(dBodyID body, float pos[3], float rot[9]);
// Colour texture, normal map and specular map (0 = none) and the matching program.
void bike_bind_skin(unsigned colour, unsigned normal, unsigned specular);
// The normal map and program of the environment pass (nothing without shaders).
void bike_bind_model_texture(unsigned normal);

// The middle joint of a two-segment limb from root (upper segment a long) to target
// (lower segment b long), bent toward pole. The limb never straightens fully; a target
// too near the root, or a pole on the limb's line, still gives a joint a from the root.
void ik_two_bone(const float root[3], float a, const float target[3], float b, const float pole[3], float out[3]);

// Bone arrays hold 3 floats (positions) or 9 floats (the world images of the rest pose's
// x, y and z axes) a bone, in the skeleton's order: 0 left forearm, 1 right forearm,
// 2 left upper arm, 3 right upper arm, 4 left shin, 5 right shin, 6 left thigh,
// 7 right thigh, 8 torso.
// Bones 0 to 3: the hands on the grips, the elbows down, back and out.
void rider_draw_arms(const Bike* b, const RiderPose* pose, float* positions, float* rotations);
// Bones 4 to 7: the feet where rider_feet_pose puts them, the knees forward and out.
void rider_draw_legs(const Bike* b, const RiderPose* pose, float* positions, float* rotations);
// Bone 8: from the pelvis toward the shoulders.
void rider_torso_bone(const Bike* b, const RiderPose* pose, float position[3], float rotation[9]);
// The head at the neck point, its rotation (row by row, columns the head model's axes)
// turned toward the direction of travel and tipped to look down ahead.
void rider_head_pose(const Bike* b, const RiderPose* pose, float rotation[9], float position[3]);

// Three squares round a point (the caller has begun a quad list).
void draw_debug_vectors(const float p[3], const float colour[3], float size);
