// The track as a scene for the POV-Ray ray tracer: a mesh per distinct statue model, a
// union of the statues, one of the billboards, and the ground as a height field of
// terrain.png, for a hand-made scene to include.
#pragma once
#include "core/file.h"

// Writes "@" + g_track_dir + "/track.pov". 1 on success; a failure is reported in the
// message log.
int track_pov_write();
// The same into any file name the file layer writes to.
int track_pov_write_to(const char* name);
// Writes the identifier POV-Ray knows a file name by: the base name without its folder
// and extension, every character but letters and digits as "_", a leading digit (or an
// empty name) given a "_". 0 when the stream refused a character.
int pov_identifier(Stream* s, const char* name);
