// Scene rendering: the frame of the 3D world in its fixed order (trackside animation,
// sky box, fog, terrain, light, bikes, statues, billboards, ghosts, lens flares), the
// shared perspective projection, the cameras' rotation helpers and the loading screen.
#include "shell/render.h"
#include <SDL2/SDL_opengl.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include "bike/bike.h"
#include "bike/controls.h"
#include "bike/draw.h"
#include "bike/world.h"
#include "core/model.h"
#include "core/settings.h"
#include "core/shader.h"
#include "core/text.h"
#include "core/texture.h"
#include "platform/glcaps.h"
#include "platform/log.h"
#include "race/client.h"
#include "race/race.h"
#include "race/results.h"
#include "race/setup.h"
#include "shell/mainloop.h"
#include "shell/startup.h"
#include "shell/widget.h"
#include "terrain/billboard.h"
#include "terrain/gates.h"
#include "terrain/ground_tex.h"
#include "terrain/lighting.h"
#include "terrain/lod.h"
#include "terrain/statue.h"
#include "terrain/terrain.h"
#include "terrain/track.h"

// Half the width and height of the view at distance 1 from the eye. render_set_projection keeps
// both in step with the frustum, and the lens flares and the loading screen place things by them.
// The starting values are those of a 4:3 window at a 90 degree field of view.
float g_view_half_w = 1.0f;
float g_view_half_h = 0.75f;
// Row by row, with the camera's right, up and back vectors as the columns; the identity therefore
// looks along -z.
float g_camera_matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
unsigned g_title_tex = 0;
// When set, render_world clears the colour buffer and leaves the sky box out.
int g_flat_shading = 0;
// A billboard may be moved up from fewer than this many places ahead to join a run of its texture;
// 1 or less turns the regrouping off.
int g_billboard_lookahead = 8;
int g_stat_billboards = 0;
int g_stat_texture_binds = 0;

namespace {

// The projection's clipping planes; the lens flare turns depths back into distances.
constexpr float NEAR_PLANE = 0.25f;
constexpr float FAR_PLANE = 5000.0f;
// Half the sky cube's side: its corners stay inside the far plane (2886 sqrt 3 < 5000).
constexpr float SKY_SCALE = 2886.0f;
// Written after the last index of the draw order.
constexpr uint32_t ORDER_END = 0xffffffffu;
constexpr const char* BUILD_LABEL = "2012-02-23 snapshot";

// A NaN comes out as lo, because fmax returns its other argument.
float clampf(float x, float lo, float hi) { return std::fmin(std::fmax(x, lo), hi); }
float dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
bool online() { return g_socket != -1; }

void select_unit(int unit)
{
    // Without the multitexture entry point this does nothing, and the caller's bind lands on the
    // current unit.
    if (p_glActiveTextureARB) p_glActiveTextureARB(GL_TEXTURE0_ARB + unit);
}

// ---- Trackside animation ----

// A board's new picture restarts its animation; an unchanged one keeps running.
void board_show(int billboard, uint32_t texture)
{
    if (billboard < 0 || static_cast<size_t>(billboard) >= g_billboards.count) return;
    Billboard& bb = g_billboards.items[billboard];
    if (bb.texture == texture) return;
    // The old picture's animation is stopped before bb.texture is overwritten, and the new one
    // counts from the current tick.
    tex_anim_stop(bb.texture);
    tex_anim_start(texture, g_tick);
    bb.texture = texture;
}

// The lap of a rider who has passed gates gates (0 on the first lap's way to the line).
int lap_of(int gates)
{
    // With a first lap of 12 gates and normal laps of 10, 11 gates passed is lap 0, 12 to 21 is
    // lap 1 and 22 is lap 2.
    if (gates < g_firstlap_len) return 0;
    if (g_normallap_len <= 0) return 1;
    return (gates - g_firstlap_len) / g_normallap_len + 1;
}

// The gate a rider who has passed gates gates heads for, or -1.
int gate_heading_for(int gates)
{
    // The index runs through the first lap's gates and then wraps within the normal lap's. With 12
    // and 10 gates, 25 passed gives 12 + 13 % 10 = 15.
    int index;
    if (gates < g_firstlap_len)
        index = gates;
    else if (g_normallap_len > 0)
        index = g_firstlap_len + (gates - g_firstlap_len) % g_normallap_len;
    else
        return -1;
    if (index < 0 || !g_lap_gates) return -1;
    int ref = g_lap_gates[index];
    // An entry at or above GATE_NO_SECTION is a gate index with that constant added, so it is
    // taken off before the range check.
    if (ref >= GATE_NO_SECTION) ref -= GATE_NO_SECTION;
    return ref >= 0 && ref < g_gate_count ? ref : -1;
}

// A remote rider whose newest state is a second old or more.
bool remote_stale(int slot)
{
    // Ticks times g_physics_dt gives seconds.
    return (g_tick - g_remote_tick[slot]) * g_physics_dt >= 1.0;
}

// ---- Sky ----

void draw_sky_box(const float view[16])
{
    // Corners are listed per face in the order of kST, and the faces in the order of g_sky_tex.
    // There is no face for down.
    static const float kFaces[SKY_FACES][4][3] = {
        {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}},  // north
        {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}},      // east
        {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}},      // south
        {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}},  // west
        {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}},      // up
    };
    // Half a texel in from the edges, so no face shows its neighbour's border.
    static const float kST[4][2] = {{1 / 128.0f, 1 / 128.0f}, {1 / 128.0f, 127 / 128.0f},
                                    {127 / 128.0f, 127 / 128.0f}, {127 / 128.0f, 1 / 128.0f}};
    // The view matrix holds a rotation with no translation, so the box stays centred on the eye
    // and its faces never come nearer as the camera moves.
    glLoadMatrixf(view);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    glColor4f(1, 1, 1, 1);
    glPushMatrix();
    glScalef(SKY_SCALE, SKY_SCALE, SKY_SCALE);
    for (int f = 0; f < SKY_FACES; f++) {
        glBindTexture(GL_TEXTURE_2D, g_sky_tex[f]);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(kST[k]);
            glVertex3fv(kFaces[f][k]);
        }
        glEnd();
    }
    glPopMatrix();
}

// ---- Bikes ----

int own_rider_slot()
{
    // The first local rider with a bike counts; -1 tells render_bike_fade that there is no bike to
    // measure ghosts from.
    for (int s = 0; s < RACE_SLOTS; s++)
        if (g_bikes[s] && g_rider_kind[s] == RIDER_LOCAL) return s;
    return -1;
}

void draw_bike_in_mode(int slot, int first_person_slot, const float eye[3])
{
    // The rider's setting matters only for the bike the camera sits on; the others are drawn in
    // full.
    int mode = BIKE_DRAW_FULL;
    if (slot == first_person_slot) mode = g_cfg_hide_rider.index == 1 ? BIKE_DRAW_NO_RIDER : BIKE_DRAW_FIRST_PERSON;
    bike_draw(g_bikes[slot], mode, eye);
}

// ---- Billboards ----

int32_t billboard_key(double depth)
{
    // The offset keeps keys positive (the radix sort reads them unsigned) for any field
    // of up to 16384 ft; beyond that the keys are held at the ends, never wrapped.
    double k = std::floor(depth * 1024.0 + 16777216.0);
    // Keys step by 1/1024 ft: a depth of 10.5 gives 10752 + 16777216 = 16787968. Clamping comes
    // before the cast because converting an out-of-range double to int32_t is undefined.
    return static_cast<int32_t>(std::clamp(k, 0.0, 2147483647.0));
}

// The horizontal right vector the billboards face the camera across.
void billboard_right(const float back[3], float r[3])
{
    // This is world up crossed with back, which drops the camera's tilt and keeps the billboards
    // upright.
    r[0] = back[2], r[1] = 0.0f, r[2] = -back[0];
    float l = std::sqrt(r[0] * r[0] + r[2] * r[2]);
    // A camera looking straight up or down has no horizontal part here; r then stays zero instead
    // of being divided by zero.
    if (l > 0.0f) r[0] /= l, r[2] /= l;
}

// The left and right ends of a billboard as seen from the camera (x, z relative to it).
void billboard_ends(const Billboard& bb, const float cam[3], const float r[3], float left[2], float right[2])
{
    // size is the height and size * aspect the width. draw_billboards uses the same half width,
    // and the two must agree or the overlap test would judge other quads than those drawn.
    float h = bb.size * bb.aspect * 0.5f;
    float x = bb.x - cam[0], z = bb.z - cam[2];
    left[0] = x - r[0] * h, left[1] = z - r[2] * h;
    right[0] = x + r[0] * h, right[1] = z + r[2] * h;
}

// Sorts billboard indices by sort_key, smallest first, one byte a pass from the lowest. Each pass
// keeps equal bytes in their earlier order, which is what lets the later passes build on it. Both
// buffers need room for n entries and must not overlap.
void radix_sort(uint32_t* a, uint32_t* tmp, int n)
{
    for (int shift = 0; shift < 32; shift += 8) {
        // Counts are stored one place up, so that after the running sum count[b] is where byte b's
        // entries start. For the bytes 2, 0, 2 the starts are 0 for byte 0 and 1 for byte 2, and
        // the sorted places are 1, 0, 2.
        int count[257] = {0};
        for (int i = 0; i < n; i++) count[((static_cast<uint32_t>(g_billboards.items[a[i]].sort_key) >> shift) & 255) + 1]++;
        for (int k = 0; k < 256; k++) count[k + 1] += count[k];
        for (int i = 0; i < n; i++) tmp[count[(static_cast<uint32_t>(g_billboards.items[a[i]].sort_key) >> shift) & 255]++] = a[i];
        std::swap(a, tmp);
    }
    // Four passes: the result is back in the first buffer.
}

// Draws the billboards in the order render_billboard_order leaves, farthest first apart from its
// harmless regrouping, with one glBegin for each run of a texture.
void draw_billboards(const float cam[3], const float back[3])
{
    int n = render_billboard_order(cam, back);
    if (n == 0) return;
    const GLboolean culling = glIsEnabled(GL_CULL_FACE);
    glDisable(GL_CULL_FACE);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // Depth is still tested but not written; otherwise the transparent parts of a quad would hide
    // what is drawn behind it later.
    glDepthMask(GL_FALSE);
    float r[3];
    billboard_right(back, r);
    uint32_t bound = 0;
    bool open = false;
    // Fetched after render_billboard_order, since that call can grow the array.
    const uint32_t* order = g_billboard_order.items;
    for (int i = 0; i < n; i++) {
        const Billboard& bb = g_billboards.items[order[i]];
        // A texture cannot be bound between glBegin and glEnd, so a change of picture closes the
        // open batch first. The open flag covers the first billboard, when bound holds no real
        // picture yet.
        if (!open || bb.texture != bound) {
            if (open) glEnd();
            glBindTexture(GL_TEXTURE_2D, bb.texture);
            g_stat_texture_binds++;
            bound = bb.texture;
            glBegin(GL_QUADS);
            open = true;
        }
        float h = bb.size * bb.aspect * 0.5f;
        float hx = r[0] * h, hz = r[2] * h;
        glColor4ub(bb.tint[0], bb.tint[1], bb.tint[2], bb.tint[3]);
        glTexCoord2f(0, 1), glVertex3f(bb.x - hx, bb.y, bb.z - hz);
        glTexCoord2f(1, 1), glVertex3f(bb.x + hx, bb.y, bb.z + hz);
        glTexCoord2f(1, 0), glVertex3f(bb.x + hx, bb.y + bb.size, bb.z + hz);
        glTexCoord2f(0, 0), glVertex3f(bb.x - hx, bb.y + bb.size, bb.z - hz);
        g_stat_billboards++;
    }
    if (open) glEnd();
    // glClear obeys the depth mask too: left off, the next frame's depth clear would have no
    // effect.
    glDepthMask(GL_TRUE);
    if (culling) glEnable(GL_CULL_FACE);
}

// ---- Racing lines (super-debug) ----

void draw_racing_lines(const float cam[3])
{
    if (!g_racing_lines) return;
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDisable(GL_TEXTURE_2D);
    glDepthMask(GL_FALSE);
    for (int s = 0; s < g_firstlap_sections; s++)
        for (int w = 0; w < RACING_LINE_SLOTS; w++) {
            // The table holds RACING_LINE_SLOTS entries for each section in turn; slots without
            // points are skipped.
            const RacingLine& line = g_racing_lines[s * RACING_LINE_SLOTS + w];
            if (!line.points || line.n <= 0) continue;
            glBegin(GL_LINE_STRIP);
            for (int i = 0; i < line.n; i++) {
                const LinePoint& p = line.points[i];
                float dx = p.x - cam[0], dy = p.y - cam[1], dz = p.z - cam[2];
                // The alpha falls with the squared distance: 0.9 at 10 units, and the floor of
                // 0.0625 from about 30.6 units on.
                glColor4f(1, 1, 1, clampf(1.0f - 0.001f * (dx * dx + dy * dy + dz * dz), 0.0625f, 1.0f));
                glVertex3f(p.x, p.y, p.z);
            }
            glEnd();
        }
    glDepthMask(GL_TRUE);
    glDisable(GL_BLEND);
}

// ---- Statues ----

// Binds tex on the current unit, turning 2D texturing on when a map comes after none and
// off when none comes after a map.
void bind_map(uint32_t before, uint32_t tex)
{
    // The caller selects the unit first, and before must be the map now bound there, as enabling
    // depends on that change alone.
    if (!before && tex) glEnable(GL_TEXTURE_2D);
    if (before && !tex) glDisable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, tex);
    g_stat_texture_binds++;
}

// Ends with unit 0 selected, which the plain glBindTexture calls elsewhere count on.
void unbind_unit(int unit)
{
    select_unit(unit);
    glBindTexture(GL_TEXTURE_2D, 0);
    glDisable(GL_TEXTURE_2D);
    select_unit(0);
}

}  // namespace

// ---- Projection and rotations ----

void render_view_extent(float width, float height, float fov, float* half_w, float* half_h)
{
    // fov is a full angle in degrees, so fov * pi / 360 is its half in radians. It spans the width
    // up to 4:3; wider windows keep the 4:3 height and gain width. At 90 degrees, 1920 x 1080
    // gives 1.333 by 0.75 and a square window 1 by 1.
    float a = std::tan(fov * 3.14159265358979f / 360.0f);
    if (width > height * (4.0f / 3.0f)) {
        *half_h = 0.75f * a;
        *half_w = *half_h * width / height;
    } else {
        *half_w = a;
        *half_h = a * height / width;
    }
}

void render_set_projection(float width, float height, float fov)
{
    // A minimised window has no size; the last projection stays.
    if (!(width > 0.0f) || !(height > 0.0f)) return;
    glViewport(0, 0, static_cast<int>(width), static_cast<int>(height));
    float hw, hh;
    render_view_extent(width, height, fov, &hw, &hh);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The near plane at 0.25: the extents there are a quarter of those at distance 1.
    glFrustum(-hw / 4, hw / 4, -hh / 4, hh / 4, NEAR_PLANE, FAR_PLANE);
    // The modelview matrix is left selected and at identity, ready for the caller to load its
    // view.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // Stored with the frustum they describe, because render_lens_flare turns them into pixel
    // positions and would read the wrong pixel if they differed.
    g_view_half_w = hw;
    g_view_half_h = hh;
}

// Angles are in radians. With both at 0 the back vector is (0, 0, -1), so the camera looks along
// +z; a positive pitch tilts the view upwards.
void camera_matrix_from_angles(float m[9], float pitch, float yaw)
{
    float ca = std::cos(pitch), sa = std::sin(pitch), cb = std::cos(yaw), sb = std::sin(yaw);
    // Columns: right, up, back.
    const float right[3] = {-cb, 0.0f, sb}, up[3] = {-sa * sb, ca, -sa * cb}, back[3] = {-ca * sb, -sa, -ca * cb};
    for (int r = 0; r < 3; r++) {
        m[3 * r] = right[r];
        m[3 * r + 1] = up[r];
        m[3 * r + 2] = back[r];
    }
}

// The quaternion must have unit length, as nothing here normalises it. The result is stored row by
// row like camera_matrix_from_angles, and (1, 0, 0, 0) gives the identity.
void matrix_from_quaternion(float m[9], float w, float x, float y, float z)
{
    m[0] = 1 - 2 * (y * y + z * z), m[1] = 2 * (x * y - w * z), m[2] = 2 * (x * z + w * y);
    m[3] = 2 * (x * y + w * z), m[4] = 1 - 2 * (x * x + z * z), m[5] = 2 * (y * z - w * x);
    m[6] = 2 * (x * z - w * y), m[7] = 2 * (y * z + w * x), m[8] = 1 - 2 * (x * x + y * y);
}

// ---- Decisions of the frame ----

void render_animate_trackside()
{
    const double dt = g_physics_dt;
    const double t = g_tick * dt;
    // The whole second in which g_ticks_5s falls; the first board's pictures and movement are all
    // timed from it.
    const double s = std::floor(g_ticks_5s * dt);

    const FlaggerBoards& boards = g_flagger_boards;
    if (boards.board1 >= 0 && static_cast<size_t>(boards.board1) < g_billboards.count) {
        float travel = boards.board1_time;
        // The board stands still until s + 1 and then moves for travel seconds: with a travel of 2
        // it is halfway at s + 2. A travel of 0 makes it jump at s + 1 instead of dividing by
        // zero.
        double f = travel > 0.0f ? std::clamp((t - (s + 1)) / travel, 0.0, 1.0) : (t >= s + 1 ? 1.0 : 0.0);
        const float* a = boards.board1_pos;
        const float* b = boards.board1_pos2;
        Billboard& bb = g_billboards.items[boards.board1];
        bb.x = static_cast<float>(a[0] + f * (b[0] - a[0]));
        bb.z = static_cast<float>(a[2] + f * (b[2] - a[2]));
        // The y values are heights above the ground, so the ground is sampled at the new x and z
        // and the board follows it on the way.
        bb.y = track_ground_height(bb.x, bb.z) + static_cast<float>(a[1] + f * (b[1] - a[1]));
        // Picture 0 shows until s + 0.1, 1 until s + 0.4, 2 until s + 1, 3 during the move and 4
        // afterwards; without travel 3 is skipped.
        int frame = t < s + 0.1 ? 0 : t < s + 0.4 ? 1 : t < s + 1 ? 2 : t < s + 1 + travel ? 3 : 4;
        board_show(boards.board1, boards.board1_frames[frame]);
    }
    if (boards.board2 >= 0) {
        // The extra gate switches the board one gate early: with a first lap of 12 gates, lap 1
        // shows from 11 passed.
        int lap = lap_of((g_results_count > 0 ? g_results[0].gates : 0) + 1);
        // Tested from the finish backwards, so when the halfway lap is also the last but one, the
        // last-but-one picture wins.
        int frame = lap >= g_finish_lap ? 3 : lap == g_finish_lap - 1 ? 2 : lap == g_halfway_lap ? 1 : 0;
        board_show(boards.board2, boards.board2_frames[frame]);
    }

    // Cautions are rebuilt from nothing each frame, before the flaggers read them; a gate clears
    // as soon as no stopped rider heads for it.
    for (int g = 0; g < g_gate_count; g++) g_gates[g].caution = 0;
    for (int i = 0; i < g_results_count; i++) {
        int slot = g_results[i].slot;
        if (slot < 0 || slot >= RACE_SLOTS || !g_bikes[slot]) continue;
        // Online, a remote rider with no recent state raises no caution, because his last known
        // state says little about where he is now.
        if (online() && g_rider_kind[slot] == RIDER_RECORDED && slot != g_net_slot && remote_stale(slot)) continue;
        if (!bike_is_stopped(g_bikes[slot])) continue;
        int gate = gate_heading_for(race_gates_passed(g_bikes[slot]));
        if (gate >= 0) g_gates[gate].caution = 1;
    }
    for (size_t i = 0; i < g_flaggers.count; i++) {
        const Flagger& f = g_flaggers.items[i];
        bool caution = false;
        // One cautioned gate among a flagger's gates is enough; entries outside the gate table are
        // ignored.
        for (int g : f.gates)
            if (g >= 0 && g < g_gate_count && g_gates[g].caution) caution = true;
        if (f.billboard >= 0 && static_cast<size_t>(f.billboard) < g_billboards.count)
            g_billboards.items[f.billboard].texture = caution ? f.texture2 : f.texture1;
    }
}

// Returns the opacity for a slot's bike, from 0 to 1. Offline it depends on a recorded rider's
// distance from the player's own bike; online it is either 0 or 1. Bikes that are not recorded
// stay at 1.
float render_bike_fade(int slot, int own_slot)
{
    if (slot < 0 || slot >= RACE_SLOTS || !g_bikes[slot] || g_rider_kind[slot] != RIDER_RECORDED) return 1.0f;
    if (!online()) {
        if (own_slot < 0 || own_slot >= RACE_SLOTS || !g_bikes[own_slot] || own_slot == slot) return 1.0f;
        // A fade distance of 0 asks for no fade (the ramp would divide by zero).
        float g = static_cast<float>(g_cfg_ghost_fade_distance.value);
        if (!(g > 0.0f)) return 1.0f;
        const dReal* a = dBodyGetPosition(g_bikes[slot]->body[BODY_FRAME]);
        const dReal* b = dBodyGetPosition(g_bikes[own_slot]->body[BODY_FRAME]);
        float dx = static_cast<float>(a[0] - b[0]), dy = static_cast<float>(a[1] - b[1]), dz = static_cast<float>(a[2] - b[2]);
        float d = std::sqrt(dx * dx + dy * dy + dz * dz);
        // Fully faded within half the fade distance and solid from the whole of it: for 20, a
        // distance of 10 gives 0, 15 gives 0.5 and 20 gives 1.
        return clampf((d - g / 2) / (g - g / 2), 0.0f, 1.0f);
    }
    if (g_net_slot < 0 || g_net_slot >= RACE_SLOTS || !g_bikes[g_net_slot]) return 1.0f;
    if (slot != g_net_slot && remote_stale(slot)) return 0.0f;
    // A rider off the course is hidden only while the player's bike is on it; once both are off,
    // he shows again.
    if (!race_is_off_course(g_bikes[g_net_slot]) && race_is_off_course(g_bikes[slot])) return 0.0f;
    return 1.0f;
}

// Leaves the indices of the billboards to draw in g_billboard_order, farthest first, and returns
// their number. It drops what is invisible or not in front of the camera, sorts the rest, then
// pulls equal textures together to save binds. When the buffer cannot grow it returns 0 and none
// are drawn.
int render_billboard_order(const float cam[3], const float back[3])
{
    const size_t n = g_billboards.count;
    // Two entries a billboard: the order and the radix sort's other buffer; the end mark
    // lands on the other buffer once the sort is done.
    while (g_billboard_order.count < std::max<size_t>(2 * n, 1))
        if (!dyn_push(g_billboard_order, 0u)) return 0;
    // Taken only after the pushes, which may move the storage.
    uint32_t* order = g_billboard_order.items;
    const int32_t camera_key = billboard_key(dot3(back, cam));
    int m = 0;
    for (size_t i = 0; i < n; i++) {
        Billboard& bb = g_billboards.items[i];
        const float pos[3] = {bb.x, bb.y, bb.z};
        // back points from the scene towards the viewer, so a greater depth is nearer and an
        // ascending sort draws from far to near.
        double depth = dot3(back, pos);
        // A particle counts from its far side, so it is drawn before what it flies in front of.
        if (i < static_cast<size_t>(TRACK_PARTICLE_BILLBOARDS)) depth += bb.size * bb.aspect;
        bb.sort_key = billboard_key(depth);
        if (!bb.texture || bb.tint[3] == 0) continue;
        // The camera's own key is the limit: a billboard level with the eye or behind it is left
        // out.
        if (bb.sort_key < camera_key) order[m++] = static_cast<uint32_t>(i);
    }
    radix_sort(order, order + m, m);
    // Needs the slot after the last index, which belongs to the scratch half; hence after the
    // sort.
    order[m] = ORDER_END;

    // Runs of one texture, as far as the depth order allows: a later billboard of the
    // same picture moves up only past billboards it does not overlap on screen.
    const int look = g_billboard_lookahead;
    if (look > 1) {
        float r[3];
        billboard_right(back, r);
        // For textures A, B, A the search from the first A stops at j = 2. If the second A does
        // not overlap B, the order becomes A, A, B and one bind is saved. The next round starts
        // from the moved entry, so a run can grow.
        for (int p = 0; p + 1 < m; p++) {
            const uint32_t tex = g_billboards.items[order[p]].texture;
            int j = 1;
            while (j < look && p + j < m && g_billboards.items[order[p + j]].texture != tex) j++;
            // Nothing to do when no match lies within reach, or when the match is already next.
            if (j >= look || p + j >= m || j == 1) continue;
            float c1[2], c2[2];
            billboard_ends(g_billboards.items[order[p + j]], cam, r, c1, c2);
            bool clear = true;
            for (int q = p + 1; q < p + j && clear; q++) {
                float b1[2], b2[2];
                billboard_ends(g_billboards.items[order[q]], cam, r, b1, b2);
                // The cross products compare directions from the camera. The first holds when the
                // passed billboard's left end is at or right of the moved one's right end, the
                // second when its right end is at or left of the moved one's left end. With right
                // along +x, c2 = (1, -10) and b1 = (2, -10) give 10, so they are clear. Heights
                // are ignored, which can only refuse a move, not allow a wrong one.
                clear = c2[0] * b1[1] - c2[1] * b1[0] >= 0.0f || c1[0] * b2[1] - c1[1] * b2[0] <= 0.0f;
            }
            if (!clear) continue;
            uint32_t moved = order[p + j];
            // The billboards passed over shift back by one and keep their depth order among
            // themselves.
            for (int q = p + j; q > p + 1; q--) order[q] = order[q - 1];
            order[p + 1] = moved;
        }
    }
    return m;
}

// ---- Statues ----

void render_statue(Statue* s, const float cam[3], int env)
{
    float dx = cam[0] - s->x, dy = cam[1] - s->y, dz = cam[2] - s->z;
    float d2 = dx * dx + dy * dy + dz * dz;
    float detail = static_cast<float>(g_cfg_model_detail.value);
    if (detail <= 10.0f) {
        // A detail of 5 draws statues up to 500 units away and 10 up to 2000; above 10 there is no
        // limit.
        float reach = 20.0f * detail * detail;
        if (d2 > reach * reach) return;
    }
    if (s->facing_distance != 0.0f) {
        float f = s->facing_distance - g_lod_bias;
        // Compared as squares to spare a square root. Beyond this distance the statue turns about
        // its vertical axis to face the camera; a facing_distance of 0 keeps it as placed.
        if (d2 * g_lod_scale * g_lod_scale > f * f) {
            // right = up x back, back = right x up; seen from straight above there is no
            // horizontal direction to face, and the statue keeps the one it had.
            float right[3] = {dz, 0.0f, -dx};
            float lr = std::sqrt(right[0] * right[0] + right[2] * right[2]);
            if (lr > 1e-6f) {
                right[0] /= lr, right[2] /= lr;
                const float back[3] = {-right[2], 0.0f, right[0]};
                // Written into the statue itself, so the turn lasts, both for the reflection pass
                // and for later frames that do not turn it.
                float* o = s->orient;
                o[0] = right[0], o[1] = 0.0f, o[2] = back[0];
                o[3] = 0.0f, o[4] = 1.0f, o[5] = 0.0f;
                o[6] = right[2], o[7] = 0.0f, o[8] = back[2];
            }
        }
    }
    const float* o = s->orient;
    // orient is stored by rows and OpenGL reads columns, so this is the transpose.
    const float m[16] = {o[0], o[3], o[6], 0, o[1], o[4], o[7], 0, o[2], o[5], o[8], 0, 0, 0, 0, 1};
    const float pos[3] = {s->x, s->y, s->z};
    glPushMatrix();
    glTranslatef(s->x, s->y, s->z);
    glMultMatrixf(m);
    glColor4f(1, 1, 1, 1);
    if (env)
        mdl_draw_env(s->model, cam, pos, o);
    else
        mdl_draw(s->model, cam, pos, o);
    glPopMatrix();
}

// Draws the statues twice: lit with their own maps, then once more with the sky's reflection added
// for models that have one. Textures and shaders change only when the next statue needs others, so
// unit 0 must be selected again after each map change.
void render_statues(const float cam[3])
{
    const bool shaders = g_gl_has_fragment_shader;
    if (shaders) shader_use(SHADER_LIT);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    const float material[4] = {1.0f, 1.0f, 1.0f, g_model_alpha};
    glMaterialfv(GL_FRONT, GL_AMBIENT_AND_DIFFUSE, material);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    // These mirror what is bound on units 0, 1 and 2; starting from 0 relies on units 1 and 2
    // having no map on entry.
    uint32_t tex = 0, norm = 0, specular = 0;
    for (size_t i = 0; i < g_statues.count; i++) {
        Statue* s = &g_statues.items[i];
        if (!s->model || !s->texture) continue;
        if (s->texture != tex) {
            glBindTexture(GL_TEXTURE_2D, s->texture);
            g_stat_texture_binds++;
            tex = s->texture;
        }
        if (shaders) {
            bool changed = false;
            if (s->normal_tex != norm) {
                select_unit(1);
                bind_map(norm, s->normal_tex);
                norm = s->normal_tex;
                changed = true;
            }
            if (s->specular_tex != specular) {
                select_unit(2);
                bind_map(specular, s->specular_tex);
                specular = s->specular_tex;
                changed = true;
            }
            select_unit(0);
            // A specular map decides first, then a normal map; with neither, the plain lit shader
            // is used.
            if (changed) shader_use(specular ? SHADER_NORM_SPEC_LIT : norm ? SHADER_NORM_LIT : SHADER_LIT);
        }
        render_statue(s, cam, 0);
    }
    if (shaders) {
        if (specular) unbind_unit(2);
        if (norm) unbind_unit(1);
        shader_use(SHADER_ENV);
    }

    glDisable(GL_LIGHTING);
    // Reflections are added to the lit colour. The second pass lands on the same depths as the
    // first, which GL_LEQUAL, set in render_world, lets through.
    glBlendFunc(GL_ONE, GL_ONE);
    glBindTexture(GL_TEXTURE_2D, g_sky_env_tex);
    norm = 0;
    for (size_t i = 0; i < g_statues.count; i++) {
        Statue* s = &g_statues.items[i];
        if (!s->model || !s->texture || !mdl_has_env(s->model)) continue;
        if (shaders && s->normal_tex != norm) {
            select_unit(1);
            // The shader changes only between having a normal map and having none; going from one
            // map to another needs just the bind.
            if (!norm) shader_use(SHADER_NORM_ENV);
            if (!s->normal_tex) shader_use(SHADER_ENV);
            bind_map(norm, s->normal_tex);
            norm = s->normal_tex;
            select_unit(0);
        }
        render_statue(s, cam, 1);
    }
    if (norm) unbind_unit(1);
    glDisable(GL_BLEND);
    if (shaders) shader_use(SHADER_FIXED);
}

// ---- Lens flares ----

void render_lens_flare(const float cam[3], const float m[9])
{
    if (g_flares.count == 0 || g_cfg_lens_flare.index != 1) return;
    const float W = g_view_half_w, H = g_view_half_h;
    const int width = g_screen_w, height = g_screen_h;
    const float right[3] = {m[0], m[3], m[6]}, up[3] = {m[1], m[4], m[7]}, back[3] = {m[2], m[5], m[8]};
    // All visibilities are settled before anything is drawn, because they are read back from the
    // frame and an earlier flare would brighten the pixels tested. The scene must therefore be
    // complete by now.
    for (size_t i = 0; i < g_flares.count; i++) {
        Flare& f = g_flares.items[i];
        f.visibility = 0.0f;
        float d[3];
        // A directional source is used as it is, so moving the camera does not shift it; a placed
        // one is taken relative to the camera.
        for (int k = 0; k < 3; k++) d[k] = f.direction ? f.source[k] : f.source[k] - cam[k];
        const float e[3] = {dot3(d, right), dot3(d, up), dot3(d, back)};
        // In front of the camera e[2] is negative, so this one test rejects sources outside the
        // view and those behind it.
        if (!(std::fabs(e[0]) <= -W * e[2] && std::fabs(e[1]) <= -H * e[2])) continue;
        float sx = -e[0] / e[2], sy = -e[1] / e[2];
        f.screen_x = sx, f.screen_y = sy;
        // Maps -W..W to 0..width, so the view's centre falls on 960 of 1920. The far edge maps to
        // width itself, which the next check drops.
        int px = static_cast<int>(clampf((sx + W) / (2 * W), 0.0f, 1.0f) * static_cast<float>(width));
        int py = static_cast<int>(clampf((sy + H) / (2 * H), 0.0f, 1.0f) * static_cast<float>(height));
        if (px < 0 || px >= width || py < 0 || py >= height) continue;
        unsigned char rgb[3] = {0, 0, 0};
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(px, py, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
        // The source counts as showing only where the pixel is nearly white, with each channel at
        // 224 or more.
        if (!(rgb[0] > 223 && rgb[1] > 223 && rgb[2] > 223)) continue;
        float depth = 0.0f;
        glReadPixels(px, py, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        // The window depth back to a distance, then to 0..1 between the clipping planes.
        float z = NEAR_PLANE * FAR_PLANE / (FAR_PLANE - (FAR_PLANE - NEAR_PLANE) * depth);
        // A window depth of 0 gives z = 0.25 and 0 here; a depth of 1 gives z = 5000 and 1.
        float linear = (z - NEAR_PLANE) / (FAR_PLANE - NEAR_PLANE);
        // For a direction 0.4 means about 2000 units, nearer than the sky box straight ahead at
        // 2886, so the sky passes and closer scenery blocks the flare. A placed source needs its
        // pixel to be at least as far away as itself.
        float needed = f.direction ? 0.4f : clampf((-e[2] - NEAR_PLANE) / (FAR_PLANE - NEAR_PLANE), 0.0f, 1.0f);
        if (!(linear >= needed)) continue;
        // Fading out over the last 1/32 of the view at its edges.
        float margin = std::fmin(W, H) / 32.0f;
        auto edge = [margin](float v, float half) {
            if (v < -half + margin) return clampf((v + half) / margin, 0.0f, 1.0f);
            if (v > half - margin) return clampf((half - v) / margin, 0.0f, 1.0f);
            return 1.0f;
        };
        // The smaller factor wins, so a source in a corner fades by the edge it is closer to. At
        // half a margin from an edge the factor is 0.5.
        f.visibility = std::fmin(edge(sx, W), edge(sy, H));
    }

    glDisable(GL_LIGHTING);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    for (size_t i = 0; i < g_flares.count; i++) {
        const Flare& f = g_flares.items[i];
        if (f.visibility == 0.0f) continue;
        for (int j = 0; j < f.count && j < FLARE_MAX_ELEMENTS; j++) {
            glBindTexture(GL_TEXTURE_2D, f.textures[j]);
            glColor4f(f.visibility * f.colors[j][0], f.visibility * f.colors[j][1], f.visibility * f.colors[j][2], 1.0f);
            float a = f.offsets[j][0], b = f.offsets[j][1], s = f.sizes[j];
            // Elements lie relative to the view's centre: a = 0, b = 1 sits on the source, b = -1
            // is mirrored through the centre, and a = 1, b = 0 is a quarter turn clockwise.
            float x = b * f.screen_x + a * f.screen_y, y = b * f.screen_y - a * f.screen_x;
            glBegin(GL_QUADS);
            // At z = -1 with an identity modelview, x and y are in the same units as g_view_half_w
            // and g_view_half_h.
            glTexCoord2f(0, 1), glVertex3f(x - s, y + s, -1.0f);
            glTexCoord2f(0, 0), glVertex3f(x - s, y - s, -1.0f);
            glTexCoord2f(1, 0), glVertex3f(x + s, y - s, -1.0f);
            glTexCoord2f(1, 1), glVertex3f(x + s, y + s, -1.0f);
            glEnd();
        }
    }
    glDisable(GL_BLEND);
}

// ---- The frame ----

void render_world(const float pos[3], const float matrix[9], float fov, int first_person_slot)
{
    // The counters start again each frame, before anything can add to them.
    g_stat_model_triangles = g_stat_model_vertices = 0;
    g_stat_billboards = g_stat_texture_binds = 0;
    g_stat_shader_switches = 0;

    if (g_firstlap_len + g_normallap_len > 0) render_animate_trackside();
    tex_anim_update(g_tick);

    std::memcpy(g_camera_pos, pos, sizeof(float) * 3);
    std::memcpy(g_camera_matrix, matrix, sizeof(float) * 9);
    const float back[3] = {matrix[2], matrix[5], matrix[8]};
    Terrain* t = g_terrain;
    const bool terrain = t && t->heights;
    if (terrain) {
        // The terrain needs this frame's eye and view direction before ground_tex_update runs.
        for (int k = 0; k < 3; k++) t->eye[k] = pos[k], t->view[k] = -back[k];
        // Composition may draw into the back buffer: before the clear.
        ground_tex_update(t);
    }

    render_set_projection(static_cast<float>(g_screen_w), static_cast<float>(g_screen_h), fov);
    // The camera's columns are the rows of the view rotation.
    const float view[16] = {matrix[0], matrix[1], matrix[2], 0, matrix[3], matrix[4], matrix[5], 0,
                            matrix[6], matrix[7], matrix[8], 0, 0,         0,         0,         1};
    glLoadMatrixf(view);
    const bool shaders = g_gl_has_fragment_shader;
    if (shaders) shader_set_envmat(matrix);

    glEnable(GL_DEPTH_TEST);
    // Depth is written but not compared until GL_LEQUAL is set below. Disabling the test instead
    // would also stop the writes that bikes and statues are tested against.
    glDepthFunc(GL_ALWAYS);
    if (g_flat_shading) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT);
        draw_sky_box(view);
    }
    const bool fog = g_fog_density > 0.0f;
    // Switched on after the sky box, which is drawn without fog.
    if (fog) glEnable(GL_FOG);

    glLoadMatrixf(view);
    // Multiplied after the rotation, so points are first moved relative to the camera and then
    // turned.
    glTranslatef(-pos[0], -pos[1], -pos[2]);
    if (terrain) terrain_draw(t);

    glEnable(GL_LIGHT0);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    const Lighting& l = g_lighting;
    const float global_ambient[4] = {l.global_ambient[0], l.global_ambient[1], l.global_ambient[2], 1.0f};
    const float sun[4] = {l.sun_vector[0], l.sun_vector[1], l.sun_vector[2], 0.0f};
    const float ambient[4] = {l.ambient[0], l.ambient[1], l.ambient[2], 1.0f};
    const float colour[4] = {l.sun_color[0], l.sun_color[1], l.sun_color[2], 1.0f};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global_ambient);
    glLightfv(GL_LIGHT0, GL_POSITION, sun);  // through the camera: a direction in the world
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, colour);
    glLightfv(GL_LIGHT0, GL_SPECULAR, colour);
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GREATER, 0.75f);

    const int own = own_rider_slot();
    // Worked out once a slot and kept, so the solid pass and the faded pass below split the bikes
    // the same way.
    float fade[RACE_SLOTS];
    for (int s = 0; s < RACE_SLOTS; s++) {
        fade[s] = 1.0f;
        if (!g_bikes[s]) continue;
        fade[s] = render_bike_fade(s, own);
        if (fade[s] >= 1.0f) draw_bike_in_mode(s, first_person_slot, pos);
    }

    render_statues(pos);
    // Off before the faded bikes: the test drops alphas of 0.75 or less, which would cut them away
    // altogether.
    glDisable(GL_ALPHA_TEST);

    // After the solid bikes and statues, whose depth hides the billboards behind them.
    if (g_billboards.count > 0) draw_billboards(pos, back);

    for (int s = 0; s < RACE_SLOTS; s++) {
        if (!g_bikes[s] || fade[s] >= 1.0f) continue;
        g_model_alpha = fade[s];
        draw_bike_in_mode(s, first_person_slot, pos);
        // Put back at once, since render_statues takes its material's alpha from the same
        // variable.
        g_model_alpha = 1.0f;
    }

    if (shaders) shader_use(SHADER_FIXED);
    if (g_debug == 2) draw_racing_lines(pos);

    if (fog) glDisable(GL_FOG);
    glLoadIdentity();
    // The flare quads lie at distance 1 and must show over nearer scenery.
    glDepthFunc(GL_ALWAYS);
    render_lens_flare(pos, matrix);
}

// ---- Loading screen ----

void render_loading_screen(const char* message)
{
    // From the last render_set_projection; the projection itself is not set here.
    const float W = g_view_half_w, H = g_view_half_h;
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glPushMatrix();
    glTranslatef(0.0f, 0.0f, -1.0f);
    widget_fill_rect(0.0f, 0.0f, 0.0f, 1.0f, -W, H, W, -H);
    glPopMatrix();

    if (g_title_tex) {
        glDisable(GL_BLEND);
        glEnable(GL_TEXTURE_2D);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
        glBindTexture(GL_TEXTURE_2D, g_title_tex);
        // The title is a centred square half as high as the view.
        const float s = H * 0.5f;
        glBegin(GL_QUADS);
        glTexCoord2f(0, 0), glVertex3f(-s, s, -1.0f);
        glTexCoord2f(0, 1), glVertex3f(-s, -s, -1.0f);
        glTexCoord2f(1, 1), glVertex3f(s, -s, -1.0f);
        glTexCoord2f(1, 0), glVertex3f(s, s, -1.0f);
        glEnd();
        // Back to modulate, so that the colours of later textured drawing take effect again.
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    }

    // A null or empty message draws no text and logs nothing.
    if (message && message[0]) {
        velk_log("%s\n", message);
        text_begin_lines(25.0f);
        text_draw(1.0f, 1.0f, 1.0f, 1.0f, message);
        widget_end();
    }

    glPushMatrix();
    glLoadIdentity();
    // Moves the origin to the view's lower right corner; the scale then makes one text unit 1/32
    // of the view's height, whatever the window's shape.
    glTranslatef(W, -H, -1.0f);
    glScalef(H / 16.0f, H / 16.0f, 1.0f);
    text_draw_right_shadow(0.75f, 0.75f, 0.75f, 1.0f, 0.0f, BUILD_LABEL);
    glPopMatrix();
}
