// The engine's speed and torque as the tachometer and the engine sound read them.
// NOTE: only the two getters exist yet; the drivetrain step (clutch, gearbox, brakes)
// and the wheelie cut of the torque come with the engine module.
#pragma once

struct Bike;

// Crankshaft speed in revolutions per minute.
float bike_get_rpm(const Bike* b);
// Engine torque (ft lbf) at the current speed and throttle, from the model's curves.
float bike_get_engine_torque(const Bike* b);
