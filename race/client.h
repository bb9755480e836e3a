// The multiplayer client.
// NOTE: only the server's switches exist yet (g_net_no_arcade, in bike/race_state.h);
// the client's connection, packets and state machine come with the multiplayer module.
#pragma once
#include "bike/race_state.h"
