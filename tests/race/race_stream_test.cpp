// The bits of a race pinned: scripted riders from rabbithill's grid through the start
// pile-up and into the first turn, every rider's state record every tick, then every
// body's exact pose and velocities, the dug and built ground with its rut colours and the
// thrown dirt still flying, all in one digest. Work on the speed of the collisions, the
// contacts or the ruts must leave it as it is; a change meant to change the riding
// changes it, and the failure prints the new digest to put here.
#include <gtest/gtest.h>
#include <cstdio>
#include <string>
#include "bike/bike.h"
#include "bike/bikestate.h"
#include "bike/roost.h"
#include "core/digest.h"
#include "race/race.h"
#include "race_fixture.h"
#include "race_script.h"
#include "terrain/terrain.h"

namespace {

constexpr int TPS = 128;

void feed_doubles(Ripemd160* ctx, const dReal* v, int n) { ripemd160_update(ctx, v, sizeof(dReal) * static_cast<size_t>(n)); }

// The hexadecimal digest of a race of n scripted riders: settling on the grid for two
// seconds, then racing for the given seconds after the drop.
std::string race_digest(int n, int seconds)
{
    int lineup[RACE_SLOTS];
    RaceWorld::robots(lineup, n);
    g_tick = 0;
    if (!race_start(lineup, 0, 0, 0, 3, 0)) return "no race";
    script_take_over();
    g_drop_tick = g_tick + 2 * TPS;
    Ripemd160 ctx;
    ripemd160_init(&ctx);
    const int end = g_drop_tick + seconds * TPS;
    while (g_tick < end) {
        script_ride_all();
        race_tick();
        for (int s = 0; s < RACE_SLOTS; s++) {
            if (!g_bikes[s]) continue;
            uint8_t record[BIKESTATE_SIZE];
            bikestate_encode(g_bikes[s], record);
            ripemd160_update(&ctx, record, sizeof record);
        }
    }
    for (int s = 0; s < RACE_SLOTS; s++) {
        const Bike* b = g_bikes[s];
        if (!b) continue;
        for (dBodyID body : b->body) {
            feed_doubles(&ctx, dBodyGetPosition(body), 3);
            feed_doubles(&ctx, dBodyGetQuaternion(body), 4);
            feed_doubles(&ctx, dBodyGetLinearVel(body), 3);
            feed_doubles(&ctx, dBodyGetAngularVel(body), 3);
        }
        ripemd160_update(&ctx, &b->collision_timer, sizeof b->collision_timer);
        ripemd160_update(&ctx, &b->crash_timer, sizeof b->crash_timer);
    }
    const Terrain* t = g_terrain;
    size_t samples = static_cast<size_t>(t->side) * static_cast<size_t>(t->side);
    ripemd160_update(&ctx, t->heights, samples * sizeof(float));
    if (t->shading) ripemd160_update(&ctx, t->shading, samples * 3);
    for (const RoostParticle* p = g_roost_active; p; p = p->next) {
        ripemd160_update(&ctx, p->pos, sizeof p->pos);
        ripemd160_update(&ctx, p->vel, sizeof p->vel);
        ripemd160_update(&ctx, &p->amount, sizeof p->amount);
    }
    ripemd160_final(&ctx);
    std::string hex;
    for (uint8_t byte : ctx.digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

class RaceStream : public ::testing::Test {
protected:
    RaceWorld world;
    void SetUp() override
    {
        if (!world.ok()) GTEST_SKIP() << "no GL context";
    }
};

TEST_F(RaceStream, TwentyFourRidersIntoTheFirstTurn)
{
    EXPECT_EQ(race_digest(24, 6), "2b519c962d78428a79c9606b31d64aa2d48c87b9");
}

TEST_F(RaceStream, EightyRidersOutOfTheGate)
{
    EXPECT_EQ(race_digest(80, 2), "9ca74835f7f79e654e2befaaa20cdc34a5228692");
}

}  // namespace
