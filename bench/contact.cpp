// Contact costs on a real track: the torus test per triangle (quick and with its
// edge fallback, and how often the fallback runs) and the whole wheel search per wheel.
// Uses rabbithill from the built game data; without it a generated bumpy field.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>
#include "bike/contact.h"
#include "bike/geom.h"
#include "bike/world.h"
#include "shell/startup.h"
#include "terrain/terrain.h"
#include "terrain/terrain_file.h"

namespace {

constexpr float R = 0.8333f, r = 0.3333f;  // the front wheel's torus

struct Bumpy {
    std::vector<float> heights;
    std::vector<uint8_t> tiles;
};

Terrain* bench_terrain(const char** source)
{
    static Terrain* t = nullptr;
    static const char* from = "";
    if (t) {
        *source = from;
        return t;
    }
    setenv("DV_HOME", DV_GAME_DIR, 0);
    t = &g_terrain_storage;
    if (terrain_load(t, "@rabbithill", 1)) {
        from = "rabbithill";
    } else {
        // 256 x 256 tiles of rolling ground with ruts, 1.5 ft cells.
        static Bumpy b;
        terrain_reset(t);
        t->n = 8;
        t->side = 2 * 256 + 1;
        t->cell = 1.5f;
        t->field_size = 2 * 256 * t->cell;
        b.heights.resize(size_t(t->side) * t->side);
        for (int z = 0; z < t->side; z++)
            for (int x = 0; x < t->side; x++)
                b.heights[size_t(z) * t->side + x] = 3.0f * std::sin(x * 0.05f) * std::cos(z * 0.037f) +
                                                      0.3f * std::sin(x * 0.9f + z * 0.4f);
        b.tiles.assign(256 * 256, 0);
        t->heights = b.heights.data();
        t->tile_map = b.tiles.data();
        t->friction_mu[0][0] = 1.0f;
        t->friction_speed[0][0] = 1.0f;
        t->roll_resist[0][0][0] = 5.0f;
        t->roll_resist[0][0][1] = 15.0f;
        t->roll_resist_speed[0][0] = 1.0f;
        from = "generated bumpy field";
    }
    *source = from;
    return t;
}

// Wheels over the ground as a ride puts them: upright or leant up to 45 degrees,
// heading anywhere, the tyre from 0.2 clear of the ground to 0.3 into it.
struct Pose {
    float o[3], a[3];
};

std::vector<Pose> wheel_poses(const Terrain* t, int count)
{
    std::mt19937 rng(128);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<Pose> poses;
    float margin = 20.0f, span = t->field_size - 2 * margin;
    for (int i = 0; i < count; i++) {
        Pose p;
        float x = margin + span * u(rng), z = margin + span * u(rng);
        float heading = 6.2831853f * u(rng), lean = 0.785f * (2 * u(rng) - 1);
        // The axle: across the heading, tipped by the lean.
        p.a[0] = std::cos(heading) * std::cos(lean);
        p.a[1] = std::sin(lean);
        p.a[2] = -std::sin(heading) * std::cos(lean);
        float ground = terrain_height_at(t, x, z);
        float lowest = R * std::cos(lean) + r;
        v3_set(p.o, x, ground + lowest - (0.3f - 0.5f * u(rng)), z);
        poses.push_back(p);
    }
    return poses;
}

struct Probe {
    Pose pose;
    float tri[3][3];
};

// Every footprint triangle of every pose: the calls the wheel search makes.
std::vector<Probe> probes(const Terrain* t, const std::vector<Pose>& poses)
{
    std::vector<Probe> out;
    for (auto& p : poses) {
        float e = R + r;
        int x0 = int(std::floor((p.o[0] - e) / t->cell)), x1 = int(std::ceil((p.o[0] + e) / t->cell)) - 1;
        int z0 = int(std::floor((p.o[2] - e) / t->cell)), z1 = int(std::ceil((p.o[2] + e) / t->cell)) - 1;
        for (int z = z0; z <= z1; z++)
            for (int x = x0; x <= x1; x++) {
                float tri[2][3][3];
                contact_cell_triangles(t, x, z, tri);
                for (auto& tr : tri) {
                    Probe pr{p, {}};
                    for (int k = 0; k < 3; k++) v3_copy(tr[k], pr.tri[k]);
                    out.push_back(pr);
                }
            }
    }
    return out;
}

void torus_bench(benchmark::State& state, bool full)
{
    const char* source;
    Terrain* t = bench_terrain(&source);
    static std::vector<Probe> set = probes(t, wheel_poses(t, 2000));
    size_t i = 0, fallbacks = 0, touching = 0;
    for (auto _ : state) {
        const Probe& p = set[i];
        GeomContact c;
        if (full) torus_triangle_depth(p.pose.o, p.pose.a, R, r, p.tri, &c);
        else torus_triangle_depth_quick(p.pose.o, p.pose.a, R, r, p.tri, &c);
        benchmark::DoNotOptimize(c);
        if (++i == set.size()) i = 0;
    }
    // The fallback runs exactly where the quick test exits with depth 0.
    for (auto& p : set) {
        GeomContact q, f;
        torus_triangle_depth_quick(p.pose.o, p.pose.a, R, r, p.tri, &q);
        torus_triangle_depth(p.pose.o, p.pose.a, R, r, p.tri, &f);
        if (q.depth == 0.0f) fallbacks++;
        if (f.depth > 0.0f) touching++;
    }
    state.counters["fallback_fraction"] = double(fallbacks) / double(set.size());
    state.counters["touching_fraction"] = double(touching) / double(set.size());
    state.counters["triangles"] = double(set.size());
    state.SetLabel(source);
}

void BM_TorusTriangleQuick(benchmark::State& state) { torus_bench(state, false); }
void BM_TorusTriangleFull(benchmark::State& state) { torus_bench(state, true); }
BENCHMARK(BM_TorusTriangleQuick);
BENCHMARK(BM_TorusTriangleFull);

void BM_CollideWheelTerrain(benchmark::State& state)
{
    const char* source;
    Terrain* t = bench_terrain(&source);
    startup_physics_open();
    std::vector<Pose> poses = wheel_poses(t, 1000);
    std::vector<WheelContact> wheels;
    for (auto& p : poses) {
        dBodyID b = dBodyCreate(g_ode_world);
        dBodySetPosition(b, p.o[0], p.o[1], p.o[2]);
        // Turn the body so its own x axis is the pose's axle.
        dMatrix3 rot;
        float up[3] = {0, 1, 0}, fwd[3];
        v3_cross(p.a, up, fwd);
        float yv[3];
        v3_cross(fwd, p.a, yv);
        float lf = v3_length(fwd), ly = v3_length(yv);
        dRFrom2Axes(rot, p.a[0], p.a[1], p.a[2], yv[0] / ly, yv[1] / ly, yv[2] / ly);
        (void)lf;
        dBodySetRotation(b, rot);
        WheelContact w{};
        w.body = b;
        v3_set(w.axle, 1, 0, 0);
        w.major_radius = R;
        w.minor_radius = r;
        wheels.push_back(w);
    }
    size_t i = 0, hits = 0, calls = 0;
    for (auto _ : state) {
        float p[3], n[3], depth;
        hits += collide_wheel_terrain(t, &wheels[i], p, n, &depth);
        calls++;
        benchmark::DoNotOptimize(depth);
        if (++i == wheels.size()) i = 0;
    }
    state.counters["touching_fraction"] = calls ? double(hits) / double(calls) : 0.0;
    state.SetLabel(source);
    startup_physics_close();
}
BENCHMARK(BM_CollideWheelTerrain)->Unit(benchmark::kMicrosecond);

}  // namespace
