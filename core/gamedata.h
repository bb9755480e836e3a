// The game-data check: the home folder, the log, and a search folder whose
// "zzzz.dvz" starts with the bytes this program was built with.
#pragma once
#include <cstddef>

// How much of the archive's start the digest covers.
constexpr size_t GAMEDATA_DIGEST_BYTES = 1048576;

// 1 when a search folder holds a matching "zzzz.dvz".
int gamedata_check();
// The search part of the check alone, against the given 40 hexadecimal digits.
int gamedata_check_against(const char* expected_hex);
// The search folder whose archive matched at the last check, or NULL.
const char* gamedata_folder();
// The 40 hexadecimal digits the check expects; made by the data builder with the archive.
const char* gamedata_expected_digest();
