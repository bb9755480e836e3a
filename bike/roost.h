// Thrown dirt ("roost"): wheels that slide or splash throw particles from the pool of
// 2000, each drawn as its own billboard; a particle digs its dirt out of the ground where
// it starts and lays it down where it lands, so riding wears ruts and builds mounds.
#pragma once
#include <cstdint>

struct Bike;
struct RoostParams;
struct WheelContact;

constexpr int ROOST_PARTICLES = 2000;
// A particle carries at most this much height (feet), stored as 0..255.
constexpr float ROOST_MAX_AMOUNT = 0.25f;

struct RoostParticle {
    float pos[3];
    float vel[3];      // units per second
    int billboard;     // index in g_billboards; particle i owns billboard i
    uint8_t amount;    // dirt carried: 0..255 stands for 0..0.25 height units
    RoostParams* type;
    RoostParticle* next;
};

extern RoostParticle g_roost_pool[ROOST_PARTICLES];
extern RoostParticle* g_roost_free;
extern RoostParticle* g_roost_active;

// Roost Density (--roostfrequency): about density/100 particles per roost kind, wheel and
// tick at most.
extern int g_roost_density;
// --erode, 0..1: the share of the carried dirt really taken out of and put back into the
// ground.
extern float g_erode;

// Gives particle i the billboard first + i (track loading adds the 2000 boards in a row).
void roost_assign_billboards(int first);
// Every particle back on the free list in array order, none flying, their boards hidden
// (race set-up); the dirt they carried stays where it was dug.
void roost_reset();

// Once per tick and bike: both wheels throw what the ground under them gives. simulated
// is 0 for a bike driven by recorded or remote states, whose contacts are found here.
void bike_spray_dirt(Bike* b, int simulated);
// One wheel's spray, at most limit particles per roost kind, spread over at most max_angle
// up the tyre.
void wheel_spray_dirt(WheelContact* w, int simulated, int limit, float max_angle);
// Starts a particle and digs its dirt; 0 when the pool is empty (nothing is dug then).
int roost_spawn(const float pos[3], const float vel[3], float amount, RoostParams* type);
// One tick of every flying particle; a falling one below the ground lands and lays its
// dirt down.
void roost_step();
