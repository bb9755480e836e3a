// The game-data check: the home folder, the log there, and a search folder whose
// "zzzz.dvz" begins with the bytes this program was built with.
#include "core/gamedata.h"
#include <algorithm>
#include <cstdio>
#include <cstring>
#include "core/digest.h"
#include "core/file.h"
#include "platform/log.h"

namespace {
char g_matched_folder[FS_PATH_MAX];
}

int gamedata_check_against(const char* expected_hex)
{
    g_matched_folder[0] = 0;
    for (int i = 0; const char* folder = fs_search_folder(i); i++) {
        char path[FS_PATH_MAX];
        if (snprintf(path, sizeof path, "%szzzz.dvz", folder) >= static_cast<int>(sizeof path)) continue;
        // Straight from the folder, not through the index: a copy inside another archive does not count.
        FILE* f = fopen(path, "rb");
        if (!f) continue;
        Ripemd160 rmd;
        ripemd160_init(&rmd);
        unsigned char piece[256];
        size_t total = 0, n;
        // Each piece is bounded by what is left, so no byte past the first megabyte counts.
        while (total < GAMEDATA_DIGEST_BYTES &&
               (n = fread(piece, 1, std::min(sizeof piece, GAMEDATA_DIGEST_BYTES - total), f)) > 0) {
            ripemd160_update(&rmd, piece, n);
            total += n;
        }
        fclose(f);
        ripemd160_final(&rmd);
        if (digest_matches_hex(expected_hex, rmd.digest)) {
            snprintf(g_matched_folder, sizeof g_matched_folder, "%s", folder);
            return 1;
        }
    }
    return 0;
}

int gamedata_check()
{
    if (const char* home = fs_search_folder(0)) {
        fs_make_folders(home);
        char directive[1024];
        snprintf(directive, sizeof directive, "VELK_LOGFILE=%slastlog.txt", home);
        velk_log("%s", directive);
    }
    return gamedata_check_against(gamedata_expected_digest());
}

const char* gamedata_folder() { return g_matched_folder[0] ? g_matched_folder : nullptr; }
