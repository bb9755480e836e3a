// Thrown dirt ("roost"): the pool of 2000 particles that wheels throw, each drawn as
// its own billboard.
#pragma once
#include <cstdint>

struct RoostParams;

constexpr int ROOST_PARTICLES = 2000;

struct RoostParticle {
    float pos[3];
    float vel[3];      // units per second
    int billboard;     // index in g_billboards; particle i owns billboard i
    uint8_t amount;    // dirt carried: 0..255 stands for 0..0.25 height units
    RoostParams* type;
    RoostParticle* next;
};

// "Roost Density" (or --roostfrequency), 0..1000: each roost kind of a wheel throws
// density / 100 particles a tick on average; 0 throws none.
extern int g_roost_density;
// How much of the dirt a thrown particle takes from the ground, 0..1 (--erode).
extern float g_erode;

extern RoostParticle g_roost_pool[ROOST_PARTICLES];
extern RoostParticle* g_roost_free;
extern RoostParticle* g_roost_active;

// Gives particle i the billboard first + i (track loading adds the 2000 boards in a row).
void roost_assign_billboards(int first);
