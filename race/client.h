// The multiplayer client.
// NOTE: only the server's switches that lower layers read exist yet; the client's
// connection, packets and state machine come with the multiplayer module.
#pragma once

// The race server switched arcade physics off ("no_arcade").
extern int g_net_no_arcade;
