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

extern RoostParticle g_roost_pool[ROOST_PARTICLES];
extern RoostParticle* g_roost_free;
extern RoostParticle* g_roost_active;
// Particles thrown per second at full spray, from "Roost Density" (start-up, the graphics
// menus, and demo skipping, which turns it off meanwhile).
// NOTE: the spray that reads it comes with the thrown-dirt module.
extern int g_roost_density;

// Gives particle i the billboard first + i (track loading adds the 2000 boards in a row).
void roost_assign_billboards(int first);
