/*
 * Asks the kernel for both addresses of a socket and renders each as text and a host-order port.
 */
#include "server/socket_ends.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tavrix::server {
namespace {

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
    // Zero-filled, so an unknown address family leaves the IP empty and the port untouched.
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(addr);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (addr.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(addr);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

}  // namespace

SocketEnds EndsOf(int sock) {
    SocketEnds ends;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    // A failed call leaves that end's fields at their defaults: empty text and port 0.
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ends.remoteIp, ends.remotePort);
    // Reset before reuse, so getsockname gets a clean buffer and its full size.
    addr = {};
    len = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ends.localIp, ends.localPort);
    return ends;
}

}  // namespace tavrix::server
