// The kernel's received-byte count, through which the client sees traffic
// that curl does not report yet.
#include "client_sockets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>

namespace tavrix {
namespace {

// Sets up a loopback listener and connects the client under test to it.
TEST(ClientSockets, CountsBytesReceivedBeforeAnyAreRead) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    // The zeroed address asks for port 0, so the kernel picks a free port; getsockname then writes
    // the real port back into addr for the connect.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length), 0);

    const int client = OpenClientSocket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_GE(client, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    // Nothing has been sent yet, so the count starts at zero.
    EXPECT_EQ(SocketReceivedBytes(client), std::uint64_t{0});

    // A status line with no line end, which no line-based reader would report yet; the count must
    // still show all 10 bytes.
    constexpr std::string_view kPartialLine = "HTTP/1.0 2";  // no line end yet
    ASSERT_EQ(::send(peer, kPartialLine.data(), kPartialLine.size(), 0),
              static_cast<ssize_t>(kPartialLine.size()));
    pollfd readable{client, POLLIN, 0};
    // Waits up to two seconds for the bytes to arrive. Nothing is read from client, so the count
    // covers queued bytes only.
    ASSERT_EQ(::poll(&readable, 1, 2000), 1);
    EXPECT_EQ(SocketReceivedBytes(client), std::uint64_t{kPartialLine.size()});

    EXPECT_EQ(CloseClientSocket(client), 0);
    ::close(peer);
    ::close(listener);
}

// A pipe and a UDP socket both give nullopt rather than a count.
TEST(ClientSockets, NoCountWhereTheKernelHasNone) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    EXPECT_EQ(SocketReceivedBytes(pipeEnds[0]), std::nullopt);
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);

    const int udp = OpenClientSocket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    EXPECT_EQ(SocketReceivedBytes(udp), std::nullopt);
    EXPECT_EQ(CloseClientSocket(udp), 0);
}

}  // namespace
}  // namespace tavrix
