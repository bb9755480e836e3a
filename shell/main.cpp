// Start-up as far as it exists: the home folder, the log and the game-data check.
// NOTE: the game shell replaces this with the whole start-up, main loop and shut-down.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "core/file.h"
#include "core/gamedata.h"
#include "platform/log.h"
#include "platform/window.h"

int main()
{
    if (!gamedata_check()) {
        // Goes to stderr and the log as well, so it never waits on a missing display.
        velk_message_box("Problem starting Dirtvane", "Can't find game data\n");
        velk_log_close();
        return 1;
    }
    const char* home = fs_search_folder(0);
    const char* env_log = getenv("VELK_LOGFILE");
    int names = 0;
    for (const char* const* n = fs_list(); n && *n; n++) names++;
    printf("Dirtvane: home folder %s\n", fs_home_folder() ? fs_home_folder() : "(none)");
    if (env_log) printf("Dirtvane: log file %s (VELK_LOGFILE)\n", env_log);
    else if (home) printf("Dirtvane: log file %slastlog.txt\n", home);
    else printf("Dirtvane: no log file\n");
    printf("Dirtvane: game data in %s\n", gamedata_folder());
    printf("Dirtvane: %d names in the file index\n", names);
    velk_log("Game data found in %s; %d names in the file index\n", gamedata_folder(), names);
    velk_log_close();
    return 0;
}
