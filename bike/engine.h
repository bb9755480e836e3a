// The drivetrain: a one-cylinder engine as a spinning inertia, a torsional clutch spring
// to the rear wheel with an automatic band, a sequential gearbox with automatic
// shifting, and the two brakes as axle-hinge motors.
#pragma once

struct Bike;

// Crankshaft speed in revolutions per minute.
float bike_get_rpm(const Bike* b);
// Engine torque (ft lbf) at the current crank speed and throttle, with the wheelie cut.
float bike_get_engine_torque(const Bike* b);
// Once per bike step: shifting, clutch and engine, and the brake motors for the next
// world step.
void bike_drivetrain_step(Bike* b);
