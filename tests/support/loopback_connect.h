#pragma once
// A TCP connection to a test's server on 127.0.0.1.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>

namespace tavrix::test {

// The connected socket, or -1. Reads give up after `receiveTimeout`, so
// that a server that goes quiet fails the test instead of hanging it. A
// `receiveBuffer` above 0 sets the socket's receive buffer before it
// connects (a small one keeps what the server has not sent on its side).
inline int ConnectLoopback(int port, std::chrono::seconds receiveTimeout, int receiveBuffer = 0) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const timeval timeout{static_cast<time_t>(receiveTimeout.count()), 0};
    if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tavrix::test
