// Bike setup files "@setups/<name>": the block of 49 settings that describes the player's
// bike, rider identity, graphics and tuning, which the settings file holds too.
#pragma once
#include "core/file.h"

constexpr int SETUP_KEY_COUNT = 49;
// Setups live here, below the home folder.
constexpr const char* SETUP_FOLDER = "@setups/";

// Applies one key=value pair of the block; 1 when the key is a setup key (whether or not
// the value could be used), else 0.
int setup_apply_key(const char* key, const char* value);
// Reads "@setups/" + name (blanks around the name ignored); 1 when the file was opened,
// 0 when it was missing or the name was not a plain file name.
int setup_read(const char* name);
// Writes the 49 lines in the block's order; 1 when every line was written.
int setup_write(Stream* s);
// Writes "@setups/" + name through a temporary file and rename; 1 on success, 0 when the
// name is not a plain file name or the file could not be written (an old one is kept).
int setup_write_file(const char* name);
