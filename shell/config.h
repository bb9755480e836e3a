// The settings file "@config" in the home folder: key=value lines read once at start-up
// (before the command line) and written once at an orderly shut-down. Most entries are
// the text forms of the settings records; the bike setup block is the setup files' one.
#pragma once
#include "core/settings.h"

// The track folder the settings file names; start-up selects it in "Track".
extern const char* g_config_track;

// Reads "@config" when it exists; 1 when it was read, 0 (nothing changed) when missing.
int config_read();
// Writes every entry through a temporary file that replaces "@config" only when all of
// it was written; 1 on success, 0 (the old file kept) otherwise.
int config_write();
// Sets a binding from its text form: "(k)name" or a bare name binds a key, "(lo,hi)name"
// an axis range. 1 when set; 0 (binding unchanged) for an axis range of no width or
// with numbers that are not finite, which the controls could not scale by.
int binding_parse(KeyBinding* b, const char* value);
