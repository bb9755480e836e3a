// The editor's own file "edinfo": the height gradients of a track, one "add_gradient"
// line per gradient followed by an "add_point" line per profile point.
#pragma once

// Adds the gradients of an edinfo file (any name the file layer opens) to the editor's;
// the last one read is selected. A missing file adds nothing.
void edinfo_read(const char* name);
// Writes the gradients to "@" + g_track_dir + "/edinfo". 1 on success; a failure is
// reported in the message log.
int edinfo_write();
// The same into any file name the file layer writes to.
int edinfo_write_to(const char* name);
