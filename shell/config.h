// The settings file "@config" in the home folder: key=value lines read once at start-up
// (before the command line) and written once at an orderly shut-down.
// NOTE: only what start-up and shut-down call exists yet, with the least behaviour; the
// settings-file module replaces it.
#pragma once

// The track folder the settings file names; start-up selects it in "Track".
extern const char* g_config_track;

// Reads "@config" when it exists; 1 when it was read, 0 (nothing changed) when missing.
int config_read();
// Writes the settings through a temporary file that replaces "@config" only when all of
// it was written; 1 on success, 0 (the old file kept) otherwise.
int config_write();
