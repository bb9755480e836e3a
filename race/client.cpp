// The multiplayer client (see client.h for what is here yet).
#include "race/client.h"

int g_net_no_arcade = 0;
