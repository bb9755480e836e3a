// Non-blocking IPv4 UDP sockets for the multiplayer client, with readable error names.
#pragma once
#include <cstddef>
#include <cstdint>
#include <netinet/in.h>

// An address length (16) and the IPv4 socket address in a zero-filled 32-byte area.
struct UdpAddress {
    uint32_t length;
    sockaddr_in address;
    unsigned char padding[12];
};
static_assert(sizeof(UdpAddress) == 32);

// The text of the last socket error ("WSAEINVAL", ...), or NULL; every call clears it first.
extern const char* g_udp_error;

// A non-blocking datagram socket, or -1 with g_udp_error set.
int udp_open();
// "host", "host:port" (the number after the last ':'), or dotted numbers; 1 on success,
// 0 when the lookup fails or the port is outside 1..65535.
int udp_resolve(UdpAddress* address, const char* text, int default_port);
// Bytes sent, or -1 with g_udp_error.
int udp_send(int socket, const void* data, size_t length, const UdpAddress* to);
// Bytes received with the sender's address, or -1: g_udp_error NULL when nothing was waiting.
// A datagram longer than the buffer is refused with "WSAEMSGSIZE".
int udp_recv(int socket, void* buffer, size_t size, UdpAddress* from);
void udp_close(int socket);
// The host and port of an address text, without a lookup: the port is the number after the
// last ':' when one parses there, else the default and the whole text is the host.
// 0 when the port is outside 1..65535 or the host does not fit.
int udp_split_address(const char* text, int default_port, char* host, size_t host_size, int* port);
// The error name for an errno value; NULL for an interrupted call or one that would block.
const char* udp_error_name(int error);
// Releases the socket layer if it was started; a second call does nothing.
void udp_shutdown();
