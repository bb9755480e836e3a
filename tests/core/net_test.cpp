/*
 * Runs the UDP layer against real sockets on the loopback interface, from splitting and resolving
 * an address to sending, receiving and closing. The exchange test binds a server to a free port,
 * asks the system which port that was, resolves it as text and sends to it from an unbound client.
 * Sockets do not block, so a receive that expects data first waits for it. Failures are told apart
 * through the shared g_udp_error, which must be read before the next call into the layer changes
 * it.
 */
#include "core/net.h"
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The socket's port after it was bound or first used, host byte order.
int local_port(int s)
{
    sockaddr_in a{};
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    return ntohs(a.sin_port);
}

// Leaves sin_port at 0, so the system picks a free port and runs side by side cannot collide;
// local_port tells which one it was. A failed bind closes the socket and returns -1, as a failed
// open does, so callers need one check.
int bound_socket()
{
    int s = udp_open();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Gives a datagram up to five seconds to arrive. Without the wait, a non-blocking udp_recv could
// return -1 merely for being too early. A timeout makes poll return 0, which counts as false.
bool wait_readable(int s)
{
    pollfd p{s, POLLIN, 0};
    return poll(&p, 1, 5000) == 1;
}

}  // namespace

TEST(Udp, SplitAddress)
{
    struct Case {
        const char* text;
        int default_port;
        int ok;
        const char* host;
        int port;
    };
    // The last colon separates the port, so "a:b:2000" gives host "a:b". If no number follows it,
    // as in "server:abc" or "server:", the whole text is the host and the default port applies.
    // Text after the digits is ignored. Ports outside 1 to 65535 are refused, the default included
    // when it is used.
    const Case cases[] = {
        {"server:19800", 1, 1, "server", 19800},
        {"server", 19800, 1, "server", 19800},
        {"server:abc", 1, 1, "server:abc", 1},
        {"a:b:2000", 1, 1, "a:b", 2000},
        {"server:2000x", 1, 1, "server", 2000},
        {"server:", 7, 1, "server:", 7},
        {":19800", 1, 1, "", 19800},
        {"server:0", 1, 0, nullptr, 0},
        {"server:65536", 1, 0, nullptr, 0},
        {"server:65535", 1, 1, "server", 65535},
        {"server:-5", 1, 0, nullptr, 0},
        {"server:99999999999999999999", 1, 0, nullptr, 0},
        {"server", 0, 0, nullptr, 0},
        {"server", 70000, 0, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char host[64] = "untouched";
        int port = -1;
        EXPECT_EQ(udp_split_address(c.text, c.default_port, host, sizeof host, &port), c.ok);
        if (c.ok) {
            EXPECT_STREQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
    // "longname" needs nine bytes with its terminator, so a four-byte buffer must be refused
    // rather than filled with a shortened host.
    char small[4];
    int port = 0;
    EXPECT_EQ(udp_split_address("longname:80", 1, small, sizeof small, &port), 0);
}

TEST(Udp, ResolveFillsAddress)
{
    struct Case {
        const char* text;
        int default_port;
        int ok;
        int port;
    };
    const Case cases[] = {
        {"127.0.0.1:19800", 1, 1, 19800},
        {"127.0.0.1", 5000, 1, 5000},
        {"localhost:7", 1, 1, 7},
        {"127.0.0.1:0", 1, 0, 0},
        {"127.0.0.1:65536", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        UdpAddress a;
        // The fill makes the zero checks below meaningful: padding and sin_zero can read as 0 only
        // if udp_resolve wrote them.
        memset(&a, 0xab, sizeof a);
        ASSERT_EQ(udp_resolve(&a, c.text, c.default_port), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(a.length, 16u);
        EXPECT_EQ(a.address.sin_family, AF_INET);
        EXPECT_EQ(ntohs(a.address.sin_port), c.port);
        EXPECT_EQ(ntohl(a.address.sin_addr.s_addr), INADDR_LOOPBACK);
        for (unsigned char b : a.padding) EXPECT_EQ(b, 0);
        for (unsigned char b : a.address.sin_zero) EXPECT_EQ(b, 0);
    }
}

TEST(Udp, OpenIsNonBlocking)
{
    int s = udp_open();
    ASSERT_GE(s, 0);
    EXPECT_EQ(g_udp_error, nullptr);
    EXPECT_NE(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    udp_close(s);
}

TEST(Udp, LoopbackSendAndReceive)
{
    int server = bound_socket();
    // The client is never bound. Its first send gives it a port, so local_port(client) is useful
    // only after that.
    int client = udp_open();
    ASSERT_GE(server, 0);
    ASSERT_GE(client, 0);

    char buffer[256];
    UdpAddress from;
    // Nothing waiting is no error.
    EXPECT_EQ(udp_recv(server, buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(g_udp_error, nullptr);

    UdpAddress to;
    ASSERT_EQ(udp_resolve(&to, ("127.0.0.1:" + std::to_string(local_port(server))).c_str(), 1), 1);
    ASSERT_EQ(udp_send(client, "hello", 5, &to), 5);
    EXPECT_EQ(g_udp_error, nullptr);
    ASSERT_TRUE(wait_readable(server));
    ASSERT_EQ(udp_recv(server, buffer, sizeof buffer, &from), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(from.length, 16u);
    EXPECT_EQ(ntohl(from.address.sin_addr.s_addr), INADDR_LOOPBACK);
    EXPECT_EQ(ntohs(from.address.sin_port), local_port(client));

    // The sender's address answers it.
    ASSERT_EQ(udp_send(server, "back", 4, &from), 4);
    ASSERT_TRUE(wait_readable(client));
    EXPECT_EQ(udp_recv(client, buffer, sizeof buffer, &from), 4);
    EXPECT_EQ(std::string(buffer, 4), "back");

    // A datagram longer than the buffer is refused, not handed on cut short, and is used up.
    std::string big(100, 'q');
    ASSERT_EQ(udp_send(client, big.data(), big.size(), &to), 100);
    ASSERT_TRUE(wait_readable(server));
    EXPECT_EQ(udp_recv(server, buffer, 10, &from), -1);
    EXPECT_STREQ(g_udp_error, "WSAEMSGSIZE");
    // Both receives return -1, and only g_udp_error separates them: a name means a refused
    // datagram, null means an empty queue. Null here shows that the 100-byte datagram is gone.
    EXPECT_EQ(udp_recv(server, buffer, sizeof buffer, &from), -1);
    EXPECT_EQ(g_udp_error, nullptr);

    udp_close(server);
    udp_close(client);
}

TEST(Udp, ErrorsNameTheCondition)
{
    UdpAddress to;
    ASSERT_EQ(udp_resolve(&to, "127.0.0.1:9", 1), 1);
    char buffer[16];
    UdpAddress from;
    // A descriptor that is not open and one that is open but no socket, like the pipe below, must
    // give the same name.
    EXPECT_EQ(udp_send(-1, "x", 1, &to), -1);
    EXPECT_STREQ(g_udp_error, "WSAENOTSOCK");
    int pipe_ends[2];
    ASSERT_EQ(pipe(pipe_ends), 0);
    EXPECT_EQ(udp_recv(pipe_ends[0], buffer, sizeof buffer, &from), -1);
    EXPECT_STREQ(g_udp_error, "WSAENOTSOCK");
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    // The next call clears the last error.
    udp_close(-1);
    EXPECT_EQ(g_udp_error, nullptr);

    struct Case {
        int error;
        const char* name;
    };
    // A null name marks a condition that is no failure, such as an interrupted call or no data
    // yet. ENOMEM stands for codes without a name of their own, which get the catch-all text.
    const Case cases[] = {
        {EINTR, nullptr},
        {EAGAIN, nullptr},
        {EWOULDBLOCK, nullptr},
        {EMSGSIZE, "WSAEMSGSIZE"},
        {ECONNRESET, "WSAECONNRESET"},
        {ENETDOWN, "WSAENETDOWN"},
        {ENOMEM, "Programmer too lazy error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        if (c.name)
            EXPECT_STREQ(udp_error_name(c.error), c.name);
        else
            EXPECT_EQ(udp_error_name(c.error), nullptr);
    }
}

TEST(Udp, ShutdownTwice)
{
    int s = udp_open();
    ASSERT_GE(s, 0);
    udp_close(s);
    udp_shutdown();
    // The second shutdown finds the layer already down and must do no harm.
    udp_shutdown();
    // A later open starts the layer again.
    s = udp_open();
    EXPECT_GE(s, 0);
    udp_close(s);
}
