// The decisions of the scene renderer: whether a lens flare's source shows, the billboards'
// back-to-front order and its grouping by picture, how far a ghost bike fades, a camera-
// facing statue's turn and the model-detail cull, the statues' texture binds, and the
// trackside boards, caution flags and flaggers.
#include <gtest/gtest.h>
#include <cstring>
#include "bike/crash.h"
#include "core/model.h"
#include "core/settings.h"
#include "race/client.h"
#include "race/results.h"
#include "scene_fixture.h"
#include "terrain/billboard.h"
#include "terrain/lighting.h"

namespace {

// Lens flares read the finished picture: a background colour over the whole view and,
// optionally, a wall of another colour at a distance, seen by a camera at the origin
// looking along -z.
struct FlareCase {
    const char* name;
    float source[3];
    int direction;
    float background;    // grey level of the view, 0..1
    float wall_distance; // 0: none
    float wall;          // its grey level
    float expected;
};

}  // namespace

class Render : public SceneFixture {
protected:
    void TearDown() override
    {
        dyn_free(g_flares);
        dyn_free(g_statues);
        SceneFixture::TearDown();
    }

    // Draws the background and the wall, then runs the flare test for one flare with
    // one element on its source.
    float flare_visibility(const FlareCase& c, float* sx = nullptr)
    {
        render_set_projection(W, H, 75.0f);
        glDisable(GL_LIGHTING);
        glDisable(GL_TEXTURE_2D);
        glDisable(GL_BLEND);
        glDisable(GL_FOG);
        glClearColor(c.background, c.background, c.background, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (c.wall_distance > 0) {
            glEnable(GL_DEPTH_TEST);
            glDepthFunc(GL_LESS);
            float z = c.wall_distance, w = g_view_half_w * z * 1.2f, h = g_view_half_h * z * 1.2f;
            glColor3f(c.wall, c.wall, c.wall);
            glBegin(GL_QUADS);
            glVertex3f(-w, -h, -z), glVertex3f(w, -h, -z), glVertex3f(w, h, -z), glVertex3f(-w, h, -z);
            glEnd();
        }
        dyn_free(g_flares);
        Flare f{};
        std::memcpy(f.source, c.source, sizeof f.source);
        f.direction = c.direction;
        f.count = 1;
        f.offsets[0][1] = 1.0f;  // on the source
        f.colors[0][0] = 1.0f;
        f.sizes[0] = 0.05f;
        f.visibility = -1.0f;
        dyn_push(g_flares, f);
        const float cam[3] = {0, 0, 0}, m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        render_lens_flare(cam, m);
        if (sx) *sx = g_flares.items[0].screen_x;
        return g_flares.items[0].visibility;
    }
};

TEST_F(Render, LensFlareShowsOnlyWhereItsSourceShows)
{
    g_cfg_lens_flare.index = 1;
    render_set_projection(W, H, 75.0f);
    const float hw = g_view_half_w, m = std::fmin(g_view_half_w, g_view_half_h) / 32;
    // Distances of a wall at 30% and 50% of the depth range (near 0.25, far 5000).
    const float d30 = 0.25f + 0.3f * 4999.75f, d50 = 0.25f + 0.5f * 4999.75f;
    const FlareCase cases[] = {
        {"sun in open sky", {0, 0, -1}, 1, 1.0f, 0, 0, 1.0f},
        {"sun behind a tree", {0, 0, -1}, 1, 1.0f, 40, 0.25f, 0.0f},
        {"sun low over a bright hill at 30% of the depth", {0, 0, -1}, 1, 1.0f, d30, 1.0f, 0.0f},
        {"sun over a bright ridge at 50% of the depth", {0, 0, -1}, 1, 1.0f, d50, 1.0f, 1.0f},
        {"sun in a grey sky", {0, 0, -1}, 1, 0.85f, 0, 0, 0.0f},
        {"sun behind the camera", {0, 0, 1}, 1, 1.0f, 0, 0, 0.0f},
        {"sun beyond the left edge", {-1.5f * hw, 0, -1}, 1, 1.0f, 0, 0, 0.0f},
        {"sun exactly on the right edge", {hw, 0, -1}, 1, 1.0f, 0, 0, 0.0f},
        {"sun half way into the edge margin", {hw - m / 2, 0, -1}, 1, 1.0f, 0, 0, 0.5f},
        {"lamp in front of a white wall", {0, 0, -100}, 0, 1.0f, 150, 1.0f, 1.0f},
        {"lamp behind a white wall", {0, 0, -100}, 0, 1.0f, 50, 1.0f, 0.0f},
        {"lamp far off in open sky", {0, 0, -3000}, 0, 1.0f, 0, 0, 1.0f},
    };
    for (const FlareCase& c : cases) {
        float sx = 0;
        EXPECT_NEAR(flare_visibility(c, &sx), c.expected, 0.02f) << c.name;
        if (c.expected > 0) {
            EXPECT_NEAR(sx, -c.source[0] / c.source[2], 1e-4f) << c.name;
        }
    }
    // A visible flare adds its element's colour over the source: red on a light grey.
    const FlareCase grey = {"drawn", {0, 0, -1}, 1, 0.9f, 0, 0, 1.0f};
    ASSERT_EQ(flare_visibility(grey), 1.0f);
    auto centre = TestGlContext::pixel(W / 2, H / 2);
    auto corner = TestGlContext::pixel(5, 5);
    EXPECT_EQ(centre[0], 255);
    EXPECT_NEAR(centre[1], 230, 2);
    EXPECT_NEAR(corner[0], 230, 2);
    // With "Enable Lens Flares" at No nothing is tested or drawn.
    g_cfg_lens_flare.index = 0;
    EXPECT_EQ(flare_visibility(cases[0]), -1.0f);
    g_cfg_lens_flare.index = 1;
}

TEST(BillboardOrder, FarthestFirstGroupedByPictureWhereTheyDoNotOverlap)
{
    struct Board {
        float x, z;
        uint32_t tex;
        uint8_t alpha;
    };
    struct Case {
        const char* name;
        std::vector<Board> boards;
        int look;
        std::vector<uint32_t> order;
    };
    // The camera at the origin looks along +z; its right is -x. Boards are 2 ft wide.
    const Case cases[] = {
        {"back to front", {{0, 10, 1, 255}, {3, 30, 2, 255}, {-3, 20, 3, 255}}, 8, {1, 2, 0}},
        {"behind the camera, without picture or invisible: left out",
         {{0, -5, 1, 255}, {0, 20, 0, 255}, {0, 25, 1, 0}, {0, 15, 1, 255}}, 8, {3}},
        {"look-ahead 1 keeps the exact depth order", {{-6, 30, 1, 255}, {0, 20, 2, 255}, {6, 10, 1, 255}}, 1, {0, 1, 2}},
        {"a board of the same picture moves up past one it does not overlap",
         {{-6, 30, 1, 255}, {0, 20, 2, 255}, {6, 10, 1, 255}}, 8, {0, 2, 1}},
        {"but not past one that overlaps it on screen", {{0, 30, 1, 255}, {0, 20, 2, 255}, {0, 10, 1, 255}}, 8, {0, 1, 2}},
        {"only within the look-ahead", {{-9, 40, 1, 255}, {-3, 30, 2, 255}, {3, 20, 3, 255}, {9, 10, 1, 255}}, 3, {0, 1, 2, 3}},
        {"a longer look-ahead finds it", {{-9, 40, 1, 255}, {-3, 30, 2, 255}, {3, 20, 3, 255}, {9, 10, 1, 255}}, 4, {0, 3, 1, 2}},
    };
    float m[9];
    camera_matrix_from_angles(m, 0.0f, 0.0f);
    const float cam[3] = {0, 0, 0}, back[3] = {m[2], m[5], m[8]};
    const int look = g_billboard_lookahead;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dyn_free(g_billboards);
        dyn_free(g_billboard_order);
        // Particles come first in the list: fill their places with invisible ones.
        for (int i = 0; i < TRACK_PARTICLE_BILLBOARDS; i++) dyn_push(g_billboards, Billboard{});
        for (const Board& b : c.boards) {
            Billboard bb{};
            bb.x = b.x, bb.z = b.z, bb.size = 2, bb.aspect = 1, bb.texture = b.tex;
            bb.tint[0] = bb.tint[1] = bb.tint[2] = 255, bb.tint[3] = b.alpha;
            dyn_push(g_billboards, bb);
        }
        g_billboard_lookahead = c.look;
        int n = render_billboard_order(cam, back);
        ASSERT_EQ(n, static_cast<int>(c.order.size()));
        for (int i = 0; i < n; i++) EXPECT_EQ(g_billboard_order.items[i], c.order[i] + TRACK_PARTICLE_BILLBOARDS) << i;
        EXPECT_EQ(g_billboard_order.items[n], 0xffffffffu) << "the order ends with -1";
    }
    // A thrown-dirt particle counts from its side toward the camera: it is drawn over a
    // board just in front of it, and a board where the particle is goes first.
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);
    for (int i = 0; i < TRACK_PARTICLE_BILLBOARDS; i++) dyn_push(g_billboards, Billboard{});
    auto put = [](size_t i, float z, float size, uint32_t tex) {
        if (i >= g_billboards.count) dyn_push(g_billboards, Billboard{});
        Billboard& bb = g_billboards.items[i];
        bb.z = z, bb.size = size, bb.aspect = 1, bb.texture = tex, bb.tint[3] = 255;
    };
    put(0, 20.0f, 0.5f, 7);       // a particle
    put(2000, 19.8f, 2.0f, 8);    // a board 0.2 ft nearer
    put(2001, 20.0f, 0.5f, 9);    // a board where the particle is
    g_billboard_lookahead = 1;
    ASSERT_EQ(render_billboard_order(cam, back), 3);
    EXPECT_EQ(g_billboard_order.items[0], 2001u);
    EXPECT_EQ(g_billboard_order.items[1], 2000u);
    EXPECT_EQ(g_billboard_order.items[2], 0u);
    g_billboard_lookahead = look;
    dyn_free(g_billboards);
    dyn_free(g_billboard_order);
}

TEST_F(Render, GhostsFadeNearTheOwnBike)
{
    Bike* own = bike_create("crf450(2011)", 0, "1", nullptr, nullptr, nullptr, nullptr);
    Bike* other = bike_create("crf450(2011)", 1, "2", nullptr, nullptr, nullptr, nullptr);
    g_bikes[0] = own, g_bikes[1] = other;
    bike_translate(own, 100, 0, 100);
    bike_translate(other, 100, 0, 100);
    float moved = 0;
    auto put_at = [&](float d) {
        bike_translate(other, d - moved, 0, 0);
        moved = d;
    };
    struct Case {
        float fade_distance, d;
        int own_kind, other_kind;
        float expected;
    };
    const Case offline[] = {
        {10, 4, RIDER_LOCAL, RIDER_RECORDED, 0.0f},    {10, 5, RIDER_LOCAL, RIDER_RECORDED, 0.0f},
        {10, 7.5f, RIDER_LOCAL, RIDER_RECORDED, 0.5f}, {10, 10, RIDER_LOCAL, RIDER_RECORDED, 1.0f},
        {10, 25, RIDER_LOCAL, RIDER_RECORDED, 1.0f},   {1, 0.75f, RIDER_LOCAL, RIDER_RECORDED, 0.5f},
        // A fade distance of 0 is no fade, even on top of the own bike.
        {0, 0, RIDER_LOCAL, RIDER_RECORDED, 1.0f},     {0, 3, RIDER_LOCAL, RIDER_RECORDED, 1.0f},
        // Robots never fade; without an own rider nothing does.
        {10, 4, RIDER_LOCAL, RIDER_ROBOT, 1.0f},       {10, 4, RIDER_ROBOT, RIDER_RECORDED, 1.0f},
    };
    const double fade = g_cfg_ghost_fade_distance.value;
    for (const Case& c : offline) {
        SCOPED_TRACE(testing::Message() << "G " << c.fade_distance << " d " << c.d << " kinds " << c.own_kind << c.other_kind);
        g_cfg_ghost_fade_distance.value = c.fade_distance;
        g_rider_kind[0] = c.own_kind, g_rider_kind[1] = c.other_kind;
        put_at(c.d);
        int own_slot = c.own_kind == RIDER_LOCAL ? 0 : -1;
        EXPECT_NEAR(render_bike_fade(1, own_slot), c.expected, 1e-4f);
        EXPECT_EQ(render_bike_fade(0, own_slot), 1.0f) << "the own bike";
    }
    g_cfg_ghost_fade_distance.value = fade;

    // Online a remote rider whose newest state is a second old or more is not shown,
    // unless it is the own slot.
    put_at(50);
    g_rider_kind[0] = RIDER_RECORDED, g_rider_kind[1] = RIDER_RECORDED;
    const int socket = g_socket, net_slot = g_net_slot, tick = g_tick;
    g_socket = 1000;  // only tested against -1 here; nothing is sent
    g_tick = 5000;
    g_net_slot = 0;
    g_remote_tick[0] = 5000 - 1280;
    g_remote_tick[1] = 5000 - 256;  // 2 s old
    EXPECT_EQ(render_bike_fade(1, -1), 0.0f);
    g_remote_tick[1] = 5000 - 64;
    EXPECT_EQ(render_bike_fade(1, -1), 1.0f);
    EXPECT_EQ(render_bike_fade(0, -1), 1.0f) << "the own slot is never stale";
    g_net_slot = RACE_SLOTS;  // watching only: nothing to compare with
    g_remote_tick[1] = 5000 - 256;
    EXPECT_EQ(render_bike_fade(1, -1), 1.0f);
    g_socket = socket, g_net_slot = net_slot, g_tick = tick;
}

TEST_F(Render, CameraFacingStatuesAndTheDetailCull)
{
    Model* bale = mdl_get("@haybale.zm");
    ASSERT_NE(bale, nullptr);
    Statue s{};
    s.model = bale;
    s.texture = tex_get("@haybale.png");
    s.x = 0, s.y = 0, s.z = 0;
    render_set_projection(W, H, 75.0f);
    const float bias = g_lod_bias, scale = g_lod_scale;
    const double detail = g_cfg_model_detail.value;

    // A facing statue (facing distance 16) turns to the camera only beyond that distance
    // (times the level-of-detail scale); straight above it there is no way to turn.
    struct Facing {
        const char* name;
        float cam[3];
        float lod_scale;
        bool turns;
    };
    const Facing facing[] = {
        {"far off", {100, 3, 40}, 1.0f, true},
        {"near", {10, 2, 0}, 1.0f, false},
        {"near, at twice the scale", {10, 2, 0}, 2.0f, true},
        {"straight above", {0, 200, 0}, 1.0f, false},
    };
    for (const Facing& f : facing) {
        SCOPED_TRACE(f.name);
        const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        std::memcpy(s.orient, identity, sizeof identity);
        s.facing_distance = 16.0f;
        g_lod_bias = 0, g_lod_scale = f.lod_scale;
        render_statue(&s, f.cam, 0);
        for (float v : s.orient) ASSERT_TRUE(std::isfinite(v));
        if (!f.turns) {
            EXPECT_EQ(std::memcmp(s.orient, identity, sizeof identity), 0);
            continue;
        }
        float hx = f.cam[0] - s.x, hz = f.cam[2] - s.z, l = std::sqrt(hx * hx + hz * hz);
        EXPECT_NEAR(s.orient[2], hx / l, 1e-5f) << "its back axis toward the camera";
        EXPECT_NEAR(s.orient[5], 0.0f, 1e-6f);
        EXPECT_NEAR(s.orient[8], hz / l, 1e-5f);
        EXPECT_NEAR(s.orient[4], 1.0f, 1e-6f) << "upright";
        EXPECT_NEAR(s.orient[0] * s.orient[2] + s.orient[6] * s.orient[8], 0.0f, 1e-5f);
    }
    g_lod_bias = bias, g_lod_scale = scale;

    // At a model detail of 10 or less statues beyond 20 x detail^2 are not drawn.
    s.facing_distance = 0;
    struct Cull {
        double detail;
        float distance;
        bool drawn;
    };
    const Cull cull[] = {{10, 1999, true}, {10, 2001, false}, {5, 499, true}, {5, 501, false},
                         {0, 1, false},    {50, 3000, true},  {11, 4000, true}};
    for (const Cull& c : cull) {
        SCOPED_TRACE(testing::Message() << "detail " << c.detail << " at " << c.distance);
        g_cfg_model_detail.value = c.detail;
        const float cam[3] = {c.distance, 0, 0};
        g_stat_model_triangles = 0;
        render_statue(&s, cam, 0);
        EXPECT_EQ(g_stat_model_triangles > 0, c.drawn);
    }
    g_cfg_model_detail.value = detail;

    // Textures are bound only when they change from one statue to the next.
    unsigned other = tex_get("@startgate.ppm");
    ASSERT_NE(other, 0u);
    dyn_free(g_statues);
    for (unsigned t : {s.texture, s.texture, other, s.texture}) {
        Statue st = s;
        st.texture = t;
        st.x = static_cast<float>(g_statues.count) * 3;
        dyn_push(g_statues, st);
    }
    const float cam[3] = {5, 4, 20};
    g_stat_texture_binds = 0;
    render_statues(cam);
    EXPECT_EQ(g_stat_texture_binds, 3);
}

class Trackside : public SceneFixture {
protected:
    void SetUp() override
    {
        SceneFixture::SetUp();
        if (IsSkipped()) return;
        g_track_dir = "rabbithill";
        ASSERT_EQ(track_load(), 1);
        track = true;
        ASSERT_GE(g_flagger_boards.board1, 0);
        ASSERT_GE(g_flagger_boards.board2, 0);
        ASSERT_GT(g_flaggers.count, 0u);
        ASSERT_GT(g_firstlap_len, 1);
        ASSERT_GT(g_normallap_len, 1);
    }
    void TearDown() override
    {
        g_results_count = 0;
        SceneFixture::TearDown();
    }
    const Billboard& board(int i) { return g_billboards.items[i]; }
};

TEST_F(Trackside, StartBoardSwingsAfterFiveSeconds)
{
    const FlaggerBoards& fb = g_flagger_boards;
    const float travel = fb.board1_time;
    const float* a = fb.board1_pos;
    const float* b = fb.board1_pos2;
    struct Case {
        float t;  // race clock, s
        int frame;
        float f;  // how far from the first position to the second
    };
    // The clock's five-second mark: the first picture until 0.1 s after it, then the
    // second until 0.4 s, the third until 1 s; then the board travels to its second
    // place with the fourth picture and stays there with the fifth.
    const Case cases[] = {{0.0f, 0, 0.0f},     {4.9f, 0, 0.0f}, {5.2f, 1, 0.0f}, {5.6f, 2, 0.0f},
                          {6.0f + travel / 2, 3, 0.5f}, {6.0f + travel + 0.5f, 4, 1.0f}, {60.0f, 4, 1.0f}};
    const int tick = g_tick;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.t);
        g_tick = static_cast<int>(c.t * 128.0f + 0.5f);
        render_animate_trackside();
        const Billboard& bb = board(fb.board1);
        EXPECT_EQ(bb.texture, fb.board1_frames[c.frame]);
        float x = a[0] + c.f * (b[0] - a[0]), z = a[2] + c.f * (b[2] - a[2]);
        EXPECT_NEAR(bb.x, x, 1e-3f);
        EXPECT_NEAR(bb.z, z, 1e-3f);
        EXPECT_NEAR(bb.y, terrain_height_at(g_terrain, x, z) + a[1] + c.f * (b[1] - a[1]), 1e-3f);
    }
    g_tick = tick;
}

TEST_F(Trackside, LapBoardFollowsTheLeader)
{
    const FlaggerBoards& fb = g_flagger_boards;
    const int finish = g_finish_lap, halfway = g_halfway_lap;
    g_finish_lap = 4, g_halfway_lap = 2;
    // The leader starts lap L (1, 2, ...) on crossing first-lap + (L - 1) normal-lap gates.
    auto gates_for_lap = [](int lap) { return lap == 0 ? 0 : g_firstlap_len + (lap - 1) * g_normallap_len - 1; };
    struct Case {
        int lap, frame;
    };
    const Case cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 3}, {5, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lap);
        g_results[0] = RaceResult{0, gates_for_lap(c.lap), 100};
        g_results_count = 1;
        render_animate_trackside();
        EXPECT_EQ(board(fb.board2).texture, fb.board2_frames[c.frame]);
    }
    g_finish_lap = finish, g_halfway_lap = halfway;
}

TEST_F(Trackside, CautionFlagsForAStoppedRider)
{
    const Flagger& flagger = g_flaggers.items[0];
    int watched = flagger.gates[0];
    ASSERT_GE(watched, 0);
    // How many gates a rider has passed when he heads for the watched gate on his first lap.
    int passed = -1;
    for (int i = 0; i < g_firstlap_len && passed < 0; i++)
        if (g_lap_gates[i] % GATE_NO_SECTION == watched) passed = i;
    ASSERT_GE(passed, 0);
    Bike* b = bike_create("crf450(2011)", 3, "3", nullptr, nullptr, nullptr, nullptr);
    g_bikes[3] = b;
    g_rider_kind[3] = RIDER_ROBOT;
    g_results[0] = RaceResult{3, passed, 100};
    g_results_count = 1;
    // And on a later lap, where the normal lap comes round to the watched gate.
    int later = -1;
    for (int j = 0; j < g_normallap_len && later < 0; j++)
        if (g_lap_gates[g_firstlap_len + j] % GATE_NO_SECTION == watched) later = g_firstlap_len + 2 * g_normallap_len + j;
    ASSERT_GE(later, 0);
    int next = g_lap_gates[passed + 1] % GATE_NO_SECTION;
    ASSERT_NE(next, watched);
    struct Case {
        const char* name;
        int stopped, finished, gates;
        int flagged;  // the gate that gets the caution flag, -1 none
    };
    const Case cases[] = {
        {"stopped before the watched gate", 1, 0, passed, watched},
        {"riding", 0, 0, passed, -1},
        {"stopped, but finished", 1, 1, passed, -1},
        {"stopped before it on the third lap", 2, 0, later, watched},
        {"stopped before the next gate", 1, 0, passed + 1, next},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b->stopped = c.stopped, b->finished = c.finished, b->gate_progress = c.gates;
        render_animate_trackside();
        for (int g = 0; g < g_gate_count; g++) EXPECT_EQ(g_gates[g].caution, g == c.flagged ? 1 : 0) << g;
        EXPECT_EQ(board(flagger.billboard).texture, c.flagged == watched ? flagger.texture2 : flagger.texture1);
    }
    // Online, a remote rider whose news is a second old is passed over.
    const int socket = g_socket, tick = g_tick;
    g_socket = 1000, g_tick = 9000;
    g_rider_kind[3] = RIDER_RECORDED;
    g_remote_tick[3] = 9000 - 200;
    b->stopped = 1, b->finished = 0, b->gate_progress = passed;
    render_animate_trackside();
    EXPECT_EQ(g_gates[watched].caution, 0);
    g_remote_tick[3] = 9000 - 10;
    render_animate_trackside();
    EXPECT_EQ(g_gates[watched].caution, 1);
    g_socket = socket, g_tick = tick;
}
