/*
 * Thin wrappers over socket(2), close(2) and the TCP_INFO option, which the curl transport uses to
 * own its sockets and read their received-byte counters.
 */
#include "client_sockets.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>

namespace tavrix {

int OpenClientSocket(int family, int type, int protocol) {
    // Close-on-exec is forced onto every socket so a spawned process never inherits it.
    return ::socket(family, type | SOCK_CLOEXEC, protocol);
}

int CloseClientSocket(int fd) { return ::close(fd); }

std::optional<std::uint64_t> SocketReceivedBytes(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // Older kernels fill a shorter structure.
    constexpr std::size_t kNeeded =
        offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received;
    // The kernel reports how much it filled; a shorter structure lacks the counter.
    if (length < kNeeded) return std::nullopt;
    return info.tcpi_bytes_received;
}

}  // namespace tavrix
