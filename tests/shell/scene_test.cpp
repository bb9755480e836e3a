// The scene as a player sees it, drawn by render_world under offscreen Mesa: rabbithill
// from behind the start gate with riders on the grid (sky above the horizon, ground
// below, the riders where they stand), close looks at a rider, the rider's own view, the
// sun's lens flare and the loading screen. Every frame is saved under build/scene.
#include <gtest/gtest.h>
#include "scene_fixture.h"

namespace {

// Pixels of a band of rows for which test holds, as a fraction of the band.
template <typename Test>
double share(const Picture& p, int y0, int y1, Test test)
{
    long n = 0, hits = 0;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < p.w; x++, n++) hits += test(p.at(x, y));
    return static_cast<double>(hits) / static_cast<double>(n);
}

// Sky and clouds are bluish or white; dirt, grass and sand are not.
bool sky_like(const unsigned char* c) { return c[2] >= c[0]; }
bool ground_like(const unsigned char* c) { return c[0] > c[2] + 8; }

double luminance_spread(const Picture& p)
{
    double sum = 0, sq = 0;
    size_t n = p.rgb.size() / 3;
    for (size_t i = 0; i < n; i++) {
        double l = 0.3 * p.rgb[3 * i] + 0.59 * p.rgb[3 * i + 1] + 0.11 * p.rgb[3 * i + 2];
        sum += l, sq += l * l;
    }
    double mean = sum / n;
    return std::sqrt(sq / n - mean * mean);
}

}  // namespace

class Scene : public SceneFixture {};

TEST_F(Scene, StartGateWithRidersOnTheGrid)
{
    load_rabbithill();
    float eye[3], m[9];
    start_view(eye, m);
    Picture empty = frame(eye, m);
    save(empty, "start_gate_empty.png");

    // Not blank; sky in the top rows, ground in the bottom rows and just below the
    // horizon (the start gates stand between).
    EXPECT_GT(luminance_spread(empty), 15.0);
    EXPECT_GT(share(empty, H - 12, H, sky_like), 0.95);
    EXPECT_GT(share(empty, 0, 6, ground_like), 0.9);
    EXPECT_GT(share(empty, H * 38 / 100, H * 40 / 100, ground_like), 0.8);

    // The player in the middle of five riders, a ghost two places to his right.
    int mid = g_start_count / 2;
    for (int i = 0; i < 5; i++) grid_bike(i, mid - 2 + i, i == 2 ? RIDER_LOCAL : i == 4 ? RIDER_RECORDED : RIDER_ROBOT);
    settle(128);
    Picture riders = frame(eye, m);
    save(riders, "start_gate.png");
    EXPECT_GT(share(riders, H - 12, H, sky_like), 0.95);
    // The player's bike, straight ahead, changes the middle of the picture.
    long changed = 0, n = 0;
    for (int y = H / 4; y < H * 3 / 4; y++)
        for (int x = W * 2 / 5; x < W * 3 / 5; x++, n++) {
            const unsigned char *a = empty.at(x, y), *b = riders.at(x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 48;
        }
    EXPECT_GT(static_cast<double>(changed) / n, 0.3);

    // The same frame through the fixed-function pipeline shows the same scene.
    if (g_gl_has_fragment_shader) {
        g_gl_has_fragment_shader = 0;
        Picture fixed = frame(eye, m);
        g_gl_has_fragment_shader = 1;
        save(fixed, "start_gate_fixed.png");
        double mse = 0;
        for (size_t i = 0; i < fixed.rgb.size(); i++) mse += (fixed.rgb[i] - riders.rgb[i]) * double(fixed.rgb[i] - riders.rgb[i]);
        mse /= fixed.rgb.size();
        EXPECT_GT(10 * std::log10(255.0 * 255.0 / std::fmax(mse, 1e-9)), 18.0);
    }

    start_view(eye, m, 14.0f, 7.0f, -0.2f);
    save(frame(eye, m), "start_grid.png");
}

TEST_F(Scene, RidersSeenCloseUp)
{
    load_rabbithill();
    int mid = g_start_count / 2;
    Bike* standing = grid_bike(0, mid, RIDER_LOCAL);
    Bike* riding = grid_bike(1, mid - 8, RIDER_ROBOT);
    Bike* thrown = grid_bike(2, mid + 8, RIDER_ROBOT);
    settle(128);
    tick_launch(riding, 30.0f);
    tick_launch(thrown, 25.0f);
    bike_throw_off(thrown);
    Bike* list[3] = {standing, riding, thrown};
    for (int t = 0; t < 100; t++) {
        for (Bike* b : list) bike_set_sit_dab(b, 1);
        bike_set_throttle(riding, 0.6f);
        bike_set_clutch(riding, 1);
        tick_run(list, 3);
    }
    EXPECT_EQ(riding->crash_timer, 0);
    EXPECT_GT(thrown->crash_timer, 0);
    struct View {
        const char* name;
        Bike* bike;
        float side, ahead, up, distance;
    };
    const View views[] = {
        {"rider_side.png", standing, 1.0f, 0.0f, 0.25f, 9.0f},  {"rider_front.png", standing, 0.5f, 1.0f, 0.4f, 10.0f},
        {"rider_back.png", standing, -0.4f, -1.0f, 0.5f, 10.0f}, {"riding.png", riding, 1.0f, 0.0f, 0.2f, 6.5f},
        {"crashed.png", thrown, 1.0f, 0.0f, 0.3f, 9.0f},
    };
    for (const View& v : views) {
        float c[3];
        body_position(v.bike->body[BODY_FRAME], c);
        c[1] += 0.8f;
        dVector3 right, fwd;
        dBodyVectorToWorld(v.bike->body[BODY_FRAME], 1, 0, 0, right);
        dBodyVectorToWorld(v.bike->body[BODY_FRAME], 0, 0, -1, fwd);
        float eye[3];
        for (int k = 0; k < 3; k++) eye[k] = c[k] + v.distance * static_cast<float>(v.side * right[k] + v.ahead * fwd[k]);
        eye[1] = c[1] + v.distance * v.up;
        float m[9];
        look_at(eye, c, m);
        Picture p = frame(eye, m, 60.0f);
        save(p, v.name);
        // The rider stands out against the ground: his blue shirt fills part of the view.
        double shirt = share(p, 0, H, [](const unsigned char* q) { return q[2] > 150 && q[0] < 90 && q[1] < 120; });
        EXPECT_GT(shirt, 0.005) << v.name;
    }
}

TEST_F(Scene, FromTheRidersOwnEyes)
{
    load_rabbithill();
    int mid = g_start_count / 2;
    for (int i = 0; i < 3; i++) grid_bike(i, mid - 1 + i, i == 1 ? RIDER_LOCAL : RIDER_ROBOT);
    settle(128);
    CameraView v;
    camera_follow_view(g_bikes[1]->body[BODY_RIDER], 1, &v);
    const int hide = g_cfg_hide_rider.index;
    g_cfg_hide_rider.index = 0;
    Picture own = frame(v.pos, v.matrix, v.fov, 1);
    save(own, "first_person.png");
    // His own helmet does not fill the view: the sky and the track are seen.
    EXPECT_GT(share(own, H - 12, H, sky_like), 0.9);
    EXPECT_GT(share(own, H / 3, H / 2, ground_like), 0.5);
    g_cfg_hide_rider.index = 1;
    save(frame(v.pos, v.matrix, v.fov, 1), "first_person_hidden.png");
    g_cfg_hide_rider.index = hide;
}

TEST_F(Scene, LensFlareOnTheSun)
{
    load_rabbithill();
    ASSERT_GT(g_flares.count, 0u);
    float eye[3], m[9];
    start_view(eye, m);
    const float* s = g_lighting.sun_vector;
    camera_matrix_from_angles(m, 0.55f, std::atan2(s[0], s[2]) + 0.25f);
    g_cfg_lens_flare.index = 1;
    Picture flare = frame(eye, m);
    save(flare, "sun_flare.png");
    const Flare& f = g_flares.items[0];
    EXPECT_EQ(f.visibility, 1.0f) << "the sun's disc is bright and far";
    // Where the sun projects: -e.x / e.z and -e.y / e.z in the camera's axes.
    float e[3];
    for (int k = 0; k < 3; k++) e[k] = s[0] * m[k] + s[1] * m[3 + k] + s[2] * m[6 + k];
    EXPECT_NEAR(f.screen_x, -e[0] / e[2], 1e-4f);
    EXPECT_NEAR(f.screen_y, -e[1] / e[2], 1e-4f);
    // The flare adds light: the picture is brighter than without it.
    g_cfg_lens_flare.index = 0;
    Picture plain = frame(eye, m);
    long brighter = 0;
    for (size_t i = 0; i < plain.rgb.size(); i++) brighter += flare.rgb[i] > plain.rgb[i] + 20;
    EXPECT_GT(brighter, 1000);
    g_cfg_lens_flare.index = 1;

    // A tree between the camera and the sun hides it.
    const float* dir = g_lighting.sun_vector;
    float at[3] = {eye[0] + 30 * dir[0], eye[1] + 30 * dir[1] - 15, eye[2] + 30 * dir[2]};
    int tree = billboard_add(at[0], 0, at[2], 60, 1, "@rabbithill/tree1.png");
    ASSERT_GE(tree, 0);
    g_billboards.items[tree].y = at[1];
    Picture hidden = frame(eye, m);
    save(hidden, "sun_behind_tree.png");
    EXPECT_EQ(g_flares.items[0].visibility, 0.0f);
}

TEST_F(Scene, LoadingScreen)
{
    render_set_projection(W, H, 75.0f);
    glClearColor(0.3f, 0.3f, 0.3f, 1);
    auto bright = [](const unsigned char* c) { return c[0] > 150 && c[1] > 150 && c[2] > 150; };
    auto dark = [](const unsigned char* c) { return c[0] < 8 && c[1] < 8 && c[2] < 8; };
    // Without a title picture: black, the message at the top left in white, the build
    // label at the bottom right.
    g_title_tex = 0;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_loading_screen("Loading track...");
    Picture plain = read_picture();
    save(plain, "loading_plain.png");
    EXPECT_TRUE(dark(plain.at(W / 2, H / 2)));
    EXPECT_TRUE(dark(plain.at(W / 4, H / 4)));
    long message = 0, label = 0;
    for (int y = H - H / 25; y < H; y++)
        for (int x = 0; x < W / 4; x++) message += bright(plain.at(x, y));
    for (int y = 0; y < H / 20; y++)
        for (int x = W * 3 / 4; x < W; x++) label += bright(plain.at(x, y));
    EXPECT_GT(message, 40);
    EXPECT_GT(label, 20);

    // With one: a square of half the view's height in the middle.
    std::vector<unsigned char> title(64 * 64 * 3);
    for (int i = 0; i < 64 * 64; i++) title[3 * i] = 230, title[3 * i + 1] = 120, title[3 * i + 2] = 20;
    g_title_tex = tex_upload(title.data(), 64, 64, 3, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    render_loading_screen("");
    Picture titled = read_picture();
    save(titled, "loading_title.png");
    auto orange = [](const unsigned char* c) { return c[0] > 200 && c[1] > 90 && c[1] < 150 && c[2] < 60; };
    EXPECT_TRUE(orange(titled.at(W / 2, H / 2)));
    EXPECT_TRUE(orange(titled.at(W / 2 + H / 4 - 4, H / 2 + H / 4 - 4)));
    EXPECT_TRUE(dark(titled.at(W / 2 + H / 4 + 4, H / 2)));
    EXPECT_TRUE(dark(titled.at(W / 2, H / 2 - H / 4 - 4)));
    g_title_tex = 0;
}
