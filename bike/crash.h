// Crashing, righting and the operations that move a whole bike.
// NOTE: only bike_reset and a least bike_translate exist yet; crash detection, the crash pose springs, the righting
// aid, translate/rotate/enable/disable and the velocity keeping come with the crash module.
#pragma once

struct Bike;

// Back to the build pose with the controls, drivetrain, race and crash state zeroed and
// the rider re-seated; the foot masses are left as they are.
void bike_reset(Bike* bike);
// Moves every body of the bike by (dx, dy, dz).
void bike_translate(Bike* b, float dx, float dy, float dz);
