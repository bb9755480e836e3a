// Bike and rider drawing: rigid parts on their ODE bodies, the skinned rider posed by a
// two-bone solver, the helmet turned toward the direction of travel, and the additive
// environment pass. Nothing here writes the simulation's bodies.
#include "bike/draw.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include "bike/bike.h"
#include "bike/body.h"
#include "bike/feet.h"
#include "bike/geom.h"
#include "core/model.h"
#include "core/shader.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "terrain/lighting.h"

// Draws a bike in two passes from poses read once per call. bike_draw copies the rider body's
// pose, tilts that copy, then fills one pair of bone arrays (arms, legs, torso) from it. The lit
// pass and the additive environment pass both reuse those arrays and the head's matrix, so the
// passes line up. Pose rotations are row-major with the axes in columns, while bone rotations keep
// each axis in a row. The texture helpers leave unit 0 active, and later binds count on that.
float g_model_alpha = 1.0f;

namespace {

// Squared lengths below this have no usable direction.
constexpr float TINY2 = 1e-24f;

// A NaN x comes out as lo, because fmax and fmin return the operand that is a number. If lo
// exceeds hi, the result is hi.
float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }

// Makes v unit; 0 (v unchanged) when it has no direction.
bool unit(float v[3])
{
    float l2 = v3_dot(v, v);
    // Written as a negated comparison so that NaN is refused as well; the finite test catches a
    // squared length that overflowed.
    if (!(l2 > TINY2) || !std::isfinite(l2)) return false;
    float k = 1.0f / std::sqrt(l2);
    v[0] *= k, v[1] *= k, v[2] *= k;
    return true;
}

// v made unit, or fallback where v has no direction.
void unit_or(float v[3], const float fallback[3])
{
    // The fallback is copied as it is, so callers pass one that is already unit length.
    if (!unit(v)) v3_copy(fallback, v);
}

// Rotates by the rows of rot, then adds the position. The sums are finished before out is written,
// so out may be the same array as local.
void pose_point(const RiderPose* p, const float local[3], float out[3])
{
    const float* r = p->rot;
    float x = r[0] * local[0] + r[1] * local[1] + r[2] * local[2] + p->pos[0];
    float y = r[3] * local[0] + r[4] * local[1] + r[5] * local[2] + p->pos[1];
    float z = r[6] * local[0] + r[7] * local[1] + r[8] * local[2] + p->pos[2];
    v3_set(out, x, y, z);
}

void pose_point_xyz(const RiderPose* p, float x, float y, float z, float out[3])
{
    const float local[3] = {x, y, z};
    pose_point(p, local, out);
}

// Rotation without the position, for directions and offsets, which must not move with the body.
void pose_vector(const RiderPose* p, const float local[3], float out[3])
{
    const float* r = p->rot;
    float x = r[0] * local[0] + r[1] * local[1] + r[2] * local[2];
    float y = r[3] * local[0] + r[4] * local[1] + r[5] * local[2];
    float z = r[6] * local[0] + r[7] * local[1] + r[8] * local[2];
    v3_set(out, x, y, z);
}

// Axis k is column k of the row-major matrix, hence elements k, 3 + k and 6 + k.
void pose_axis(const RiderPose* p, int k, float out[3]) { v3_set(out, p->rot[k], p->rot[3 + k], p->rot[6 + k]); }

void set_columns(float m[9], const float x[3], const float y[3], const float z[3])
{
    for (int r = 0; r < 3; r++) {
        m[3 * r] = x[r];
        m[3 * r + 1] = y[r];
        m[3 * r + 2] = z[r];
    }
}

// One bone: its joint and the world images of the rest pose's axes.
void set_bone(float* positions, float* rotations, int i, const float at[3], const float x[3], const float y[3],
              const float z[3])
{
    v3_copy(at, positions + 3 * i);
    // The axes go in as rows, the transpose of what set_columns builds. Mixing up the two layouts
    // would turn each bone by the inverse rotation.
    v3_copy(x, rotations + 9 * i);
    v3_copy(y, rotations + 9 * i + 3);
    v3_copy(z, rotations + 9 * i + 6);
}

// A GL matrix (column-major) from a row-major rotation and a translation.
void gl_matrix(const float r[9], float m[16])
{
    // Listing r[0], r[3], r[6] first transposes the matrix into GL's column order. The last column
    // holds no offset, so callers issue glTranslatef before multiplying by this.
    const float out[16] = {r[0], r[3], r[6], 0, r[1], r[4], r[7], 0, r[2], r[5], r[8], 0, 0, 0, 0, 1};
    std::copy(out, out + 16, m);
}

void select_unit(int unit_index)
{
    // Without the multitexture entry point this does nothing, and the binds that follow land on
    // the unit already current.
    if (p_glActiveTextureARB) p_glActiveTextureARB(GL_TEXTURE0_ARB + unit_index);
}

// Binds tex on the current unit with 2D texturing on, or turns 2D texturing off there.
void bind_or_disable(unsigned tex, bool on)
{
    if (on) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, tex);
    } else {
        glDisable(GL_TEXTURE_2D);
    }
}

void unbind_unit(int unit_index)
{
    select_unit(unit_index);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    // Back to unit 0, since the colour and sky textures are bound without selecting a unit first.
    select_unit(0);
}

void draw_part(Model* model, dBodyID body, const float eye[3])
{
    if (!model) return;
    float pos[3], rot[9];
    draw_push_body(body, pos, rot);
    mdl_draw(model, eye, pos, rot);
    glPopMatrix();
}

// The environment pass binds a group's map once, before its first part that has
// environment meshes, so a bike without any costs no program switch.
struct EnvGroup {
    unsigned map;
    bool bound;
    void ready()
    {
        if (!bound) bike_bind_model_texture(map);
        bound = true;
    }
};

void draw_part_env(Model* model, dBodyID body, const float eye[3], EnvGroup* g)
{
    // The test comes before ready(), so a part without environment meshes never triggers the bind.
    if (!model || !mdl_has_env(model)) return;
    g->ready();
    float pos[3], rot[9];
    draw_push_body(body, pos, rot);
    mdl_draw_env(model, eye, pos, rot);
    glPopMatrix();
}

}  // namespace

void rider_pose_get(const Bike* b, RiderPose* pose)
{
    dBodyID rider = b->body[BODY_RIDER];
    body_pose(rider, pose->pos, pose->rot);
    body_linear_velocity(rider, pose->vel);
}

// Measures from the midline of the shoulders to the midline of the grips and tilts by how far that
// falls short of 1.25. The rotation is rebuilt about the unchanged x axis, then the position is
// shifted to put the left hip back. Call it before the bones are solved, as they all read this
// pose.
int rider_torso_tilt(const Bike* b, RiderPose* pose)
{
    const BikeInfo& in = b->info;
    float s[3], g[3];
    pose_point_xyz(pose, 0.0f, in.shoulder[0][1], in.shoulder[0][2], s);
    const float grip[3] = {0.0f, in.grip[0][1], in.grip[0][2]};
    body_point_to_world(b->body[BODY_FORK_UPPER], grip, g);
    float d[3];
    v3_sub(s, g, d);
    // A distance of 0.75 gives w = 0.5, and 0.25 or less gives the full 1. From 1.25 outward w is
    // 0 and the pose is left alone.
    float w = clampf(1.25f - v3_length(d), 0.0f, 1.0f);
    if (!(w > 0.0f)) return 0;

    // Taken before rot changes, as the reference for the shift at the end.
    float hip_before[3];
    pose_point(pose, in.hip[0], hip_before);
    float x[3], y[3], z[3];
    pose_axis(pose, 0, x);
    pose_axis(pose, 1, y);
    pose_axis(pose, 2, z);
    float y0[3];
    v3_copy(y, y0);
    // z points backward, so adding some of it to y leans the torso back. At w = 1 the slope is
    // 0.375, about 20.6 degrees; at w = 0.5 it is 0.1875, about 10.6 degrees.
    v3_add_scaled(y, z, 0.375f * w, y);
    unit_or(y, y0);
    // Rebuilds z and then y by cross products so that the three axes stay perpendicular and the
    // matrix remains a pure rotation.
    v3_cross(x, y, z);
    v3_cross(z, x, y);
    set_columns(pose->rot, x, y, z);
    float hip_after[3];
    pose_point(pose, in.hip[0], hip_after);
    for (int k = 0; k < 3; k++) pose->pos[k] += hip_before[k] - hip_after[k];
    return 1;
}

// Solves the triangle of sides a, b and the clamped distance l by the law of cosines: t is how far
// along the root-target line the joint lies, h how far it stands off toward the pole. With a = b =
// 1 and the target 1 away, t = 0.5 and h = 0.866. With the target 5 away, l is held at 1.9, so t =
// 0.95 and h = 0.312 and the limb keeps a slight bend.
void ik_two_bone(const float root[3], float a, const float target[3], float b, const float pole[3], float out[3])
{
    float u[3], toward_pole[3];
    v3_sub(target, root, u);
    v3_sub(pole, root, toward_pole);
    // Measured before unit() scales u, which would lose the length.
    float dist = v3_length(u);
    if (!unit(u)) {
        // The target on the root: any direction across the pole's will do.
        v3_set(u, 0.0f, -1.0f, 0.0f);
        float across[3];
        v3_cross(u, toward_pole, across);
        // Straight down fails only when the pole direction is vertical too, or has no length; +z
        // then stands in.
        if (!(v3_dot(across, across) > TINY2)) v3_set(u, 0.0f, 0.0f, 1.0f);
    }
    // Between fully folded (|a - b|, or a hair above the root for equal segments) and
    // 95% of the full reach.
    float reach = 0.95f * (a + b);
    // For equal segments |a - b| is 0; the small floor keeps l, the divisor below, above zero.
    float folded = std::fmax(std::fabs(a - b), 1e-3f * (a + b));
    // Very unequal segments can put the folded length beyond the reach: a = 10, b = 0.1 gives 9.9
    // against 9.595. Taking the smaller keeps the clamp's bounds in order.
    float l = clampf(dist, std::fmin(folded, reach), reach);
    float t = l > 0.0f ? (l * l + a * a - b * b) / (2.0f * l) : 0.0f;
    // In that unequal case t comes out near 10.008, longer than a, so the difference is held at
    // zero to keep the root real.
    float h = std::sqrt(std::fmax(a * a - t * t, 0.0f));
    float n[3];
    // Takes away the part of the pole direction that runs along u, leaving the bend direction
    // square to the limb.
    v3_add_scaled(toward_pole, u, -v3_dot(toward_pole, u), n);
    if (!unit(n)) {
        // The pole on the limb's line: bend across it, away from the world's up or +z.
        const float up[3] = {0.0f, 1.0f, 0.0f}, fwd[3] = {0.0f, 0.0f, 1.0f};
        // Switching reference at 0.9 keeps u well away from parallel to the vector it is crossed
        // with, so the unit() call after it has a usable length.
        v3_cross(u, std::fabs(u[1]) < 0.9f ? up : fwd, n);
        unit(n);
    }
    for (int k = 0; k < 3; k++) out[k] = root[k] + u[k] * t + n[k] * h;
}

// Solves each elbow from the shoulder in the tilted pose and the grip on the fork body, so the
// arms follow the steering. It writes bones 0 to 3 and leaves the other slots alone.
void rider_draw_arms(const Bike* b, const RiderPose* pose, float* positions, float* rotations)
{
    const BikeInfo& in = b->info;
    const float spine_local[3] = {0.0f, in.shoulder[0][1] - in.hip[0][1], in.shoulder[0][2] - in.hip[0][2]};
    float spine[3], s0[3], s1[3], g0[3], g1[3], g[3];
    pose_vector(pose, spine_local, spine);
    pose_point(pose, in.shoulder[0], s0);
    pose_point(pose, in.shoulder[1], s1);
    dBodyID fork = b->body[BODY_FORK_UPPER];
    body_point_to_world(fork, in.grip[0], g0);
    body_point_to_world(fork, in.grip[1], g1);
    // World height of the right shoulder over the left. Whichever shoulder is lower has its elbow
    // pole dropped by a further 1.5 times the difference.
    float dy = s1[1] - s0[1];
    v3_sub(g1, g0, g);

    float pole0[3], pole1[3], e0[3], e1[3];
    // With dy = 0.2 the left pole sits 1.3 below its shoulder; level shoulders give 1.
    pose_point_xyz(pose, in.shoulder[0][0] - 0.5f, in.shoulder[0][1] - (std::fmax(dy, 0.0f) * 1.5f + 1.0f),
                   in.shoulder[0][2] + 2.0f, pole0);
    // g runs from the left grip to the right, so subtracting it here and adding it for the right
    // arm pushes both poles outward by the bar's width.
    v3_sub(pole0, g, pole0);
    ik_two_bone(s0, in.upper_arm_length, g0, in.forearm_length, pole0, e0);
    // The right pole starts 0.9 below its shoulder, and a throttle of 1 lowers it by another
    // 0.125, so the right elbow moves with the throttle.
    pose_point_xyz(pose, in.shoulder[1][0] + 0.5f,
                   in.shoulder[1][1] - (b->throttle * 0.125f + std::fmax(-dy, 0.0f) * 1.5f + 0.9f),
                   in.shoulder[1][2] + 2.0f, pole1);
    v3_add(pole1, g, pole1);
    ik_two_bone(s1, in.upper_arm_length, g1, in.forearm_length, pole1, e1);

    float axes[3][3];
    pose_axis(pose, 0, axes[0]);
    pose_axis(pose, 1, axes[1]);
    pose_axis(pose, 2, axes[2]);
    float x[3], y[3], z[3];
    // Upper arms: x along the bone, z across it and the spine.
    v3_sub(s0, e0, x);
    unit_or(x, axes[1]);
    // An arm in line with the spine gives no cross product; the body's z axis then takes its
    // place.
    v3_cross(x, spine, z);
    unit_or(z, axes[2]);
    v3_cross(z, x, y);
    set_bone(positions, rotations, 2, s0, x, y, z);
    // The right arm's x runs from shoulder to elbow, the left's from elbow to shoulder. With the
    // arms held out sideways both would point to the rider's right.
    v3_sub(e1, s1, x);
    unit_or(x, axes[1]);
    v3_cross(x, spine, z);
    unit_or(z, axes[2]);
    v3_cross(z, x, y);
    set_bone(positions, rotations, 3, s1, x, y, z);
    // Forearms: x along the bone, y across it and the handlebar.
    float bar[3];
    // The left forearm's x runs from grip to elbow, so the bar vector is reversed as well. The
    // right forearm uses the opposite of both, and the two signs cancel: y comes out upward on
    // either side.
    v3_sub(g0, g1, bar);
    v3_sub(e0, g0, x);
    unit_or(x, axes[1]);
    v3_cross(bar, x, y);
    unit_or(y, axes[2]);
    v3_cross(x, y, z);
    set_bone(positions, rotations, 0, e0, x, y, z);
    v3_sub(g1, e1, x);
    unit_or(x, axes[1]);
    v3_cross(g, x, y);
    unit_or(y, axes[2]);
    v3_cross(x, y, z);
    set_bone(positions, rotations, 1, e1, x, y, z);
}

// Solves each knee toward a pole 2 ahead of the hip and 0.5 outward, then writes thigh s to bone 6
// + s and shin s to bone 4 + s. Both bones have y pointing up the limb.
void rider_draw_legs(const Bike* b, const RiderPose* pose, float* positions, float* rotations)
{
    const BikeInfo& in = b->info;
    float hips[2][3], across[3], feet[2][3], weights[2];
    pose_point(pose, in.hip[0], hips[0]);
    pose_point(pose, in.hip[1], hips[1]);
    v3_sub(hips[1], hips[0], across);
    rider_feet_pose(b, feet[0], &weights[0], feet[1], &weights[1]);
    float axes[3][3];
    pose_axis(pose, 0, axes[0]);
    pose_axis(pose, 1, axes[1]);
    pose_axis(pose, 2, axes[2]);
    for (int s = 0; s < 2; s++) {
        const float side = s ? 0.5f : -0.5f;
        float pole[3], knee[3];
        pose_point_xyz(pose, in.hip[s][0] + side, in.hip[s][1], in.hip[s][2] - 2.0f, pole);
        ik_two_bone(hips[s], in.thigh_length, feet[s], in.shin_length, pole, knee);

        float x[3], y[3], z[3];
        v3_sub(hips[s], knee, y);
        unit_or(y, axes[1]);
        // The hip line crossed with the upward bone gives a z that points backward, matching the
        // body's own axes.
        v3_cross(across, y, z);
        unit_or(z, axes[2]);
        v3_cross(y, z, x);
        set_bone(positions, rotations, 6 + s, hips[s], x, y, z);

        // The shin rolls from the hip line toward the leg's own plane as the foot
        // leaves its peg.
        float thigh[3], shin[3], c[3], r[3];
        v3_sub(hips[s], knee, thigh);
        v3_sub(feet[s], knee, shin);
        // The normal of the plane through hip, knee and foot. With the knee bent forward it points
        // to the rider's right, as the hip line does, so the two can be blended.
        v3_cross(thigh, shin, c);
        // A nearly straight leg has no dependable plane, so the hip line is used alone.
        if (v3_dot(c, c) < 0.001f) {
            v3_copy(across, r);
        } else {
            // A weight of 0 keeps the hip line and 1 takes the plane's normal; 0.25 mixes three
            // parts to one. Neither vector is unit, so their lengths also count in the mix.
            for (int k = 0; k < 3; k++) r[k] = across[k] + (c[k] - across[k]) * weights[s];
        }
        v3_sub(knee, feet[s], y);
        unit_or(y, axes[1]);
        v3_cross(r, y, z);
        unit_or(z, axes[2]);
        v3_cross(y, z, x);
        set_bone(positions, rotations, 4 + s, knee, x, y, z);
    }
}

// Both ends are taken at x = 0 in the body, so the bone lies on the midline and its y is square to
// the body's x. That makes z unit length without normalising. The axes go in as rows, as in
// set_bone.
void rider_torso_bone(const Bike* b, const RiderPose* pose, float position[3], float rotation[9])
{
    const BikeInfo& in = b->info;
    float w[3], x[3], y[3], z[3], up[3];
    pose_point_xyz(pose, 0.0f, in.shoulder[0][1], in.shoulder[0][2], w);
    pose_point_xyz(pose, 0.0f, in.hip[0][1], in.hip[0][2], position);
    pose_axis(pose, 0, x);
    pose_axis(pose, 1, up);
    v3_sub(w, position, y);
    unit_or(y, up);
    v3_cross(x, y, z);
    v3_copy(x, rotation);
    v3_copy(y, rotation + 3);
    v3_copy(z, rotation + 6);
}

// Builds a wanted backward axis from heading and velocity, limits how far it and the up vector may
// stray from neutral directions fixed to the torso, then makes a rotation from the two. It uses
// the tilted pose, so the head follows the torso's lean.
void rider_head_pose(const Bike* b, const RiderPose* pose, float rotation[9], float position[3])
{
    pose_point(pose, b->info.neck, position);
    float X[3], Y[3], Z[3];
    pose_axis(pose, 0, X);
    pose_axis(pose, 1, Y);
    pose_axis(pose, 2, Z);

    float v[3];
    v3_copy(pose->vel, v);
    float along = v3_dot(v, Z);
    if (along >= 0.0f) v3_add_scaled(v, Z, -along, v);  // moving backward: no turn round
    float d[3];
    // Z points backward, so taking away the velocity gives the reverse of the travel direction.
    // The unit Z left in keeps d usable at a standstill.
    v3_sub(Z, v, d);
    float d2 = v3_dot(d, d);
    if (d2 < 1024.0f) {
        // At low speed the bike's own heading dominates.
        float s = std::sqrt(d2) / 32.0f;
        d[0] = Z[0] + (d[0] - Z[0]) * s;
        d[2] = Z[2] + (d[2] - Z[2]) * s;
    }
    float h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // The slope e / h starts near 0.6 at walking pace, is 0.425 at h = 30 and settles at 0.25 from
    // h = 60 on, so the gaze lifts toward the horizon with speed.
    float e = std::fmax((60.0f - h) * h * 0.0058333334f, 0.0f) + 0.25f * h;
    // The head's backward axis, tipped up so that the face looks down ahead. Travel
    // straight up or down gives no heading: the rider's own backward axis stands in.
    float D[3] = {d[0], e, d[2]};
    unit_or(D, Z);

    const float k3 = 0.5547002f;  // 1 / sqrt(3.25): both vectors below are unit
    float u[3], k[3];
    for (int i = 0; i < 3; i++) {
        // u leans forward from the torso's up axis and k backward, each by about 33.7 degrees.
        // They are the neutral directions for the head's up and backward axes.
        u[i] = (1.5f * Y[i] - Z[i]) * k3;
        k[i] = (1.5f * Y[i] + Z[i]) * k3;
    }
    float U[3] = {0.0f, 1.0f, 0.0f}, du[3];
    v3_sub(U, u, du);
    float ldu = v3_length(du);
    // World up is used unless it lies more than 0.5 from u; then it is pulled back to that
    // distance. The result need not be unit, since only its direction matters in the cross
    // product.
    if (ldu > 0.5f) v3_add_scaled(u, du, 0.5f / ldu, U);

    float c = v3_dot(D, u), L[3];
    // Stretching along u before the 0.75 limit and shrinking afterwards turns the limit into a
    // flattened one: up to 0.75 across u but only 0.25 along it. The head can therefore turn much
    // further than it nods.
    v3_add_scaled(D, u, 2.0f * c, L);  // the component along u tripled
    float dk[3];
    v3_sub(L, k, dk);
    float ldk = v3_length(dk);
    if (ldk > 0.75f) v3_add_scaled(k, dk, 0.75f / ldk, L);
    c = v3_dot(L, u);
    v3_add_scaled(L, u, -c + c * 0.33333334f, L);  // and back to a third

    float ax[3], bx[3];
    // Right is up cross back, and the true up follows from those two. Both are formed before
    // normalising, as scale does not affect their directions.
    v3_cross(U, L, ax);
    v3_cross(L, ax, bx);
    // The test stops at the first failure and may leave some vectors unscaled, so the fallback
    // replaces all three.
    if (!unit(ax) || !unit(bx) || !unit(L)) {
        // Up and the look direction in line: the head keeps the body's axes.
        v3_copy(X, ax);
        v3_copy(Y, bx);
        v3_copy(Z, L);
    }
    set_columns(rotation, ax, bx, L);
}

// Translation is issued before rotation so that the model turns about its own origin and is then
// moved into place. The pose is also handed back because the model calls take it along with eye.
void draw_push_body(dBodyID body, float pos[3], float rot[9])
{
    body_pose(body, pos, rot);
    float m[16];
    gl_matrix(rot, m);
    glPushMatrix();
    glTranslatef(pos[0], pos[1], pos[2]);
    glMultMatrixf(m);
}

// Works from unit 2 down to 0, so the colour bind at the end lands on unit 0. A specular map
// counts only together with a normal map; alone it is switched off and the plain lit program is
// used.
void bike_bind_skin(unsigned colour, unsigned normal, unsigned specular)
{
    if (g_gl_has_fragment_shader) {
        select_unit(2);
        bind_or_disable(specular, normal && specular);
        select_unit(1);
        bind_or_disable(normal, normal != 0);
        select_unit(0);
        shader_use(normal && specular ? SHADER_NORM_SPEC_LIT : normal ? SHADER_NORM_LIT : SHADER_LIT);
    }
    glBindTexture(GL_TEXTURE_2D, colour);
}

// Touches unit 1 and the program only, leaving the sky texture that bike_draw put on unit 0 in
// place.
void bike_bind_model_texture(unsigned normal)
{
    if (!g_gl_has_fragment_shader) return;
    select_unit(1);
    bind_or_disable(normal, normal != 0);
    select_unit(0);
    shader_use(normal ? SHADER_NORM_ENV : SHADER_ENV);
}

void draw_debug_vectors(const float p[3], const float colour[3], float size)
{
    glColor3f(0.0f, 0.0f, 0.0f);
    const float x0 = p[0] - 1.5f, x1 = p[0] + 1.5f, z0 = p[2] - 1.5f, z1 = p[2] + 1.5f;
    glVertex3f(x0, p[1], z0), glVertex3f(x0, p[1], z1), glVertex3f(x1, p[1], z1), glVertex3f(x1, p[1], z0);
    glVertex3f(x0, p[1], z1), glVertex3f(x0, p[1], z0), glVertex3f(x1, p[1], z0), glVertex3f(x1, p[1], z1);
    glColor3f(colour[0], colour[1], colour[2]);
    const float a0 = p[0] - 1.0f, a1 = p[0] + 1.0f, c0 = p[2] - 1.0f, c1 = p[2] + 1.0f;
    const float up = p[1] + size, down = p[1] - size;
    glVertex3f(a0, up, c0), glVertex3f(a0, up, c1), glVertex3f(a1, up, c1), glVertex3f(a1, up, c0);
    glVertex3f(a0, down, c1), glVertex3f(a0, down, c0), glVertex3f(a1, down, c0), glVertex3f(a1, down, c1);
}

void bike_draw(Bike* b, int mode, const float eye[3])
{
    // In the two views from the rider's own seat some parts are left out, but a non-zero
    // crash_timer brings them back.
    const bool hidden = mode != BIKE_DRAW_FULL && b->crash_timer == 0;
    // The tilt changes only this local copy of the rider's pose.
    RiderPose pose;
    rider_pose_get(b, &pose);
    // Must come before the arms, legs, torso and head are solved, or they would disagree about
    // where the shoulders and hips are.
    rider_torso_tilt(b, &pose);

    glEnable(GL_LIGHTING);
    const float material[4] = {1.0f, 1.0f, 1.0f, g_model_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
    // Blending is on even for this pass so that a material alpha below 1 fades the bike.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);

    // Opaque pass.
    bike_bind_skin(b->bike_skin, b->bike_skin_norm, b->bike_skin_spec);
    draw_part(b->frame_model, b->body[BODY_FRAME], eye);
    draw_part(b->fork_upper_model, b->body[BODY_FORK_UPPER], eye);
    draw_part(b->fork_lower_model, b->body[BODY_FORK_LOWER], eye);
    if (!hidden) draw_part(b->swingarm_model, b->body[BODY_SWINGARM], eye);

    bike_bind_skin(b->wheel_skin, b->wheel_skin_norm, b->wheel_skin_spec);
    draw_part(b->front_wheel_model, b->body[BODY_FRONT_WHEEL], eye);
    if (!hidden) draw_part(b->rear_wheel_model, b->body[BODY_REAR_WHEEL], eye);

    float bone_pos[RIDER_BONES * 3], bone_rot[RIDER_BONES * 9];
    // Guards the bone arrays, which stay uninitialised when no rider body is drawn.
    bool bones = false;
    Model* body_model = nullptr;
    const float* pivots = b->info.skeleton ? b->info.skeleton->value : g_rider_skeleton.value;
    if (mode != BIKE_DRAW_NO_RIDER && b->body_model) {
        rider_draw_arms(b, &pose, bone_pos, bone_rot);
        rider_draw_legs(b, &pose, bone_pos, bone_rot);
        // The torso is bone 8, so its position starts at 8 * 3 = 24 and its rotation at 8 * 9 =
        // 72.
        rider_torso_bone(b, &pose, bone_pos + 24, bone_rot + 72);
        bones = true;
        // Kept for the environment pass, which must draw the same model again. Without a
        // first-person model the full body is used.
        body_model = mode == BIKE_DRAW_FIRST_PERSON && b->body_fp_model ? b->body_fp_model : b->body_model;
        bike_bind_skin(b->gear_skin, b->gear_skin_norm, b->gear_skin_spec);
        mdl_draw_skinned(body_model, eye, pose.pos, pose.rot, pivots, bone_pos, bone_rot, RIDER_BONES);
    }

    float head_rot[9], head_pos[3], head_gl[16];
    const bool head = mode == BIKE_DRAW_FULL && b->head_model;
    if (head) {
        bike_bind_skin(b->helmet_skin, b->helmet_skin_norm, b->helmet_skin_spec);
        rider_head_pose(b, &pose, head_rot, head_pos);
        gl_matrix(head_rot, head_gl);
        glPushMatrix();
        glTranslatef(head_pos[0], head_pos[1], head_pos[2]);
        glMultMatrixf(head_gl);
        mdl_draw(b->head_model, eye, head_pos, head_rot);
        glPopMatrix();
    }

    // Passing no maps switches off units 1 and 2, so the helmet's or rider's maps do not carry
    // over to the plates.
    bike_bind_skin(b->number_plate, 0, 0);
    draw_part(b->front_plate_model, b->body[BODY_FORK_UPPER], eye);
    draw_part(b->side_plates_model, b->body[BODY_FRAME], eye);
    const bool rider_plate = mode == BIKE_DRAW_FULL && b->rider_plate_model && bones;
    if (rider_plate)
        mdl_draw_skinned(b->rider_plate_model, eye, pose.pos, pose.rot, pivots, bone_pos, bone_rot, RIDER_BONES);

    // Environment pass: the sky reflected, added on top.
    glDisable(GL_LIGHTING);
    // Source alpha has no part in this blend: the reflection is added at full strength to what the
    // first pass drew.
    glBlendFunc(GL_ONE, GL_ONE);
    if (g_gl_has_fragment_shader) unbind_unit(2);
    glBindTexture(GL_TEXTURE_2D, g_sky_env_tex);

    EnvGroup bike{b->bike_skin_norm, false};
    draw_part_env(b->frame_model, b->body[BODY_FRAME], eye, &bike);
    draw_part_env(b->fork_upper_model, b->body[BODY_FORK_UPPER], eye, &bike);
    // The hidden views skip more here than in the first pass: the lower fork and front wheel were
    // drawn there but get no reflection.
    if (!hidden) {
        draw_part_env(b->fork_lower_model, b->body[BODY_FORK_LOWER], eye, &bike);
        draw_part_env(b->swingarm_model, b->body[BODY_SWINGARM], eye, &bike);
    }
    EnvGroup wheels{b->wheel_skin_norm, false};
    if (!hidden) {
        draw_part_env(b->front_wheel_model, b->body[BODY_FRONT_WHEEL], eye, &wheels);
        draw_part_env(b->rear_wheel_model, b->body[BODY_REAR_WHEEL], eye, &wheels);
    }
    if (body_model && mdl_has_env(body_model)) {
        // Skinned models bypass draw_part_env, so the group is readied by hand after the same
        // mdl_has_env test.
        EnvGroup gear{b->gear_skin_norm, false};
        gear.ready();
        mdl_draw_env_skinned(body_model, eye, pose.pos, pose.rot, pivots, bone_pos, bone_rot, RIDER_BONES);
    }
    if (head && mdl_has_env(b->head_model)) {
        EnvGroup helmet{b->helmet_skin_norm, false};
        helmet.ready();
        glPushMatrix();
        glTranslatef(head_pos[0], head_pos[1], head_pos[2]);
        glMultMatrixf(head_gl);
        mdl_draw_env(b->head_model, eye, head_pos, head_rot);
        glPopMatrix();
    }
    // One group serves all the plates, so whichever plate comes first does the bind and the later
    // ready() calls do nothing.
    EnvGroup plates{0, false};
    draw_part_env(b->front_plate_model, b->body[BODY_FORK_UPPER], eye, &plates);
    draw_part_env(b->side_plates_model, b->body[BODY_FRAME], eye, &plates);
    if (rider_plate && mdl_has_env(b->rider_plate_model)) {
        plates.ready();
        mdl_draw_env_skinned(b->rider_plate_model, eye, pose.pos, pose.rot, pivots, bone_pos, bone_rot, RIDER_BONES);
    }

    // Puts back the fixed program and clears unit 1, so that drawing after this does not inherit
    // the bike's maps.
    if (g_gl_has_fragment_shader) {
        unbind_unit(1);
        shader_use(SHADER_FIXED);
    }

    if (g_debug == 2) {
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        static const float current[3] = {1.0f, 1.0f, 1.0f}, ground[3] = {0.5f, 0.5f, 0.5f}, air[3] = {0.5f, 0.5f, 1.0f};
        glBegin(GL_QUADS);
        for (size_t i = 0; i < b->robot_line.count; i++) {
            const LinePoint& p = b->robot_line.items[i];
            const float at[3] = {p.x, p.y, p.z};
            // The robot's current target is white with its squares at twice the offset of the
            // others, 0.25 against 0.125.
            if (static_cast<int>(i) == b->target_index)
                draw_debug_vectors(at, current, 0.25f);
            else
                draw_debug_vectors(at, p.speed >= 0.0f ? ground : air, 0.125f);  // blue: both wheels off
        }
        glEnd();
    }
}
