// The race tick: remote riders, collisions, thrown dirt, the world step, every rider's
// controls, physics and progress, particles, the start gates, the clock, demos and the
// time trial; and the progress of one rider through the timing gates.
#pragma once
#include "terrain/deform.h"

struct Bike;
struct TimingGate;

// A hook for tests of whole races (DV_TEST_AUTOPILOT, read by start-up): the auto pilot
// rides the own rider, as it rides a robot. Players never set it.
extern int g_test_autopilot;

// One tick of 1/128 s of the whole race.
void race_tick();

// The race tick's parts in their order; race_tick runs them all, once each. Benchmarks
// run them one by one to time them apart.
enum RaceTickPhase {
    RACE_PHASE_REMOTE,     // remote riders brought up to date; the time trial's laps noted
    RACE_PHASE_COLLIDE,    // statues, then rider pairs in order of speed
    RACE_PHASE_DIRT,       // wheel spray and ruts
    RACE_PHASE_WORLD,      // the world step
    RACE_PHASE_RIDERS,     // auto pilot, false start, bike step, progress
    RACE_PHASE_PARTICLES,  // thrown-dirt flight
    RACE_PHASE_GATES,      // start-gate swing
    RACE_PHASE_CLOCK,      // tick counter, demo recording and playback, time-trial laps
    RACE_PHASE_COUNT
};
void race_tick_phase(int phase);

// heap_sort order of riders by frame speed, fastest first.
int race_cmp_speed(const Bike** a, const Bike** b);
// The timing gate crossed at lap-sequence progress index k; nullptr on a track without
// timing.
const TimingGate* race_gate_at(int k);
// Whether p lies where crossing gate g counts: within its reach, on the side it faces.
bool race_inside_gate(const TimingGate& g, const float p[3]);
// 1 when the rider has taken longer since its last gate than the foremost rider needed for
// the same next stretch, scaled and with the bias (online collision rule).
int race_is_off_course(Bike* b);
// The false-start rule of the own rider in a network race: leaving the grid by 3 units
// before the drop holds the bike with the brakes on until 15 s after it.
void race_false_start(Bike* b);
// One tick of a rider's progress: crossings of the timing gates, lap times, finishing and
// the standings (and the racing-line learning they feed).
void race_progress_step(Bike* b);

// One demo block: every recorded rider's state written (online, the network recording's
// block), or every replayed rider's read.
void race_demo_record_tick();
void race_demo_play_tick();
