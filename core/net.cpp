// UDP over POSIX sockets. The error names are those the multiplayer client shows,
// mapped from errno to the condition each one stands for.
#include "core/net.h"
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

// Opens sockets, turns address texts into IPv4 addresses, and sends and receives single datagrams
// without blocking. A caller gets a descriptor from udp_open, fills a UdpAddress through
// udp_resolve or udp_recv, and hands both to udp_send. When a socket call fails the result is -1
// and errno is turned into a text in the shared g_udp_error, which the next call overwrites.
// udp_resolve reports failure by returning 0 and leaves that text null.
const char* g_udp_error = nullptr;
// POSIX sockets need no start-up; the flag keeps the open/shutdown pairing observable.
static bool s_udp_started = false;

static void udp_start()
{
    s_udp_started = true;
}

const char* udp_error_name(int error)
{
    switch (error) {
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both names have one value, as on Linux, a second case label would not compile.
    case EWOULDBLOCK:
#endif
        return nullptr;
    case EFAULT: return "WSAEFAULT";
    case EINVAL: return "WSAEINVAL";
    case EINPROGRESS: return "WSAEINPROGRESS";
    case ENOTSOCK:
    case EBADF: return "WSAENOTSOCK";
    case EMSGSIZE: return "WSAEMSGSIZE";
    case EOPNOTSUPP: return "WSAEOPNOTSUPP";
    case ENETDOWN: return "WSAENETDOWN";
    case ENETRESET: return "WSAENETRESET";
    // A port-unreachable reply reads as a reset connection, as it does on Windows.
    case ECONNRESET:
    case ECONNREFUSED: return "WSAECONNRESET";
    case EISCONN: return "WSAEISCONN";
    case ESHUTDOWN:
    case EPIPE: return "WSAESHUTDOWN";
    case ETIMEDOUT: return "WSAETIMEDOUT";
    default: return "Programmer too lazy error";
    }
}

int udp_open()
{
    g_udp_error = nullptr;
    udp_start();
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) {
        g_udp_error = udp_error_name(errno);
        return -1;
    }
    // The present flags are read first so that setting the non-blocking bit keeps the others.
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) < 0) {
        // errno is read before close, which may change it.
        g_udp_error = udp_error_name(errno);
        close(s);
        return -1;
    }
    return s;
}

int udp_split_address(const char* text, int default_port, char* host, size_t host_size, int* port)
{
    size_t host_length = strlen(text);
    long n = default_port;
    if (const char* colon = strrchr(text, ':')) {
        char* end = nullptr;
        errno = 0;
        long parsed = strtol(colon + 1, &end, 10);
        // "host:7000" gives host length 4 and port 7000; "host:" has no digits, so the whole text
        // stays the host with the default port.
        if (end != colon + 1) {
            n = errno == ERANGE ? -1 : parsed;
            host_length = static_cast<size_t>(colon - text);
        }
    }
    // The host must be shorter than the buffer, to leave room for the terminator.
    if (n < 1 || n > 65535 || host_length >= host_size) return 0;
    memcpy(host, text, host_length);
    host[host_length] = '\0';
    *port = static_cast<int>(n);
    return 1;
}

int udp_resolve(UdpAddress* address, const char* text, int default_port)
{
    g_udp_error = nullptr;
    udp_start();
    memset(address, 0, sizeof *address);
    char host[1024];
    int port = 0;
    if (!udp_split_address(text, default_port, host, sizeof host, &port)) return 0;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return 0;
    bool ok = false;
    for (addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            memcpy(&address->address, a->ai_addr, sizeof(sockaddr_in));
            ok = true;
            break;
        }
    }
    freeaddrinfo(found);
    if (!ok) return 0;
    address->length = sizeof(sockaddr_in);
    address->address.sin_family = AF_INET;
    // The lookup was given no service name, so the port is filled in here, in network byte order.
    address->address.sin_port = htons(static_cast<uint16_t>(port));
    return 1;
}

int udp_send(int socket, const void* data, size_t length, const UdpAddress* to)
{
    g_udp_error = nullptr;
    // MSG_NOSIGNAL makes a broken connection come back as EPIPE instead of raising SIGPIPE.
    ssize_t n = sendto(socket, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to->address),
                       sizeof(sockaddr_in));
    if (n < 0) {
        g_udp_error = udp_error_name(errno);
        return -1;
    }
    return static_cast<int>(n);
}

int udp_recv(int socket, void* buffer, size_t size, UdpAddress* from)
{
    g_udp_error = nullptr;
    memset(from, 0, sizeof *from);
    socklen_t length = sizeof(sockaddr_in);
    // MSG_TRUNC reports the whole datagram's length, so a cut one is not passed on as whole.
    ssize_t n = recvfrom(socket, buffer, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from->address), &length);
    if (n < 0) {
        g_udp_error = udp_error_name(errno);
        return -1;
    }
    from->length = length;
    // n is not negative here, so the cast keeps its value. A 600-byte datagram read into 512 bytes
    // gives n = 600 and is refused; its remainder is gone, but the sender's address stays in from.
    if (static_cast<size_t>(n) > size) {
        g_udp_error = udp_error_name(EMSGSIZE);
        return -1;
    }
    return static_cast<int>(n);
}

void udp_close(int socket)
{
    g_udp_error = nullptr;
    if (socket >= 0) close(socket);
}

void udp_shutdown()
{
    g_udp_error = nullptr;
    if (!s_udp_started) return;
    s_udp_started = false;
}
