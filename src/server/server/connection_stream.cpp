#include "server/connection_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tavrix::server {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReceiveSize = 4096;

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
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

ConnectionStream::ConnectionStream(int sock, int wakeFd, std::chrono::milliseconds readTimeout,
                                   std::chrono::milliseconds writeTimeout)
    : sock_(sock), wakeFd_(wakeFd), readTimeout_(readTimeout), writeTimeout_(writeTimeout) {}

ConnectionStream::Ready ConnectionStream::Wait(short events,
                                               std::chrono::milliseconds timeout) const {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        pollfd fds[2] = {{sock_, events, 0}, {wakeFd_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const long long ms = std::clamp<long long>(left.count(), 0, INT_MAX);
        const int n = ::poll(fds, 2, static_cast<int>(ms));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Ready::kNo;
        if (fds[1].revents != 0) return Ready::kWoken;
        return Ready::kYes;  // ready, or an error or hang-up the next call reports
    }
}

bool ConnectionStream::is_readable() const {
    return at_ < pending_.size() || Wait(POLLIN, readTimeout_) == Ready::kYes;
}

bool ConnectionStream::is_writable() const {
    return !aborted_ && Wait(POLLOUT, writeTimeout_) == Ready::kYes;
}

bool ConnectionStream::WaitForRequest(std::chrono::milliseconds timeout) const {
    return at_ < pending_.size() || Wait(POLLIN, timeout) == Ready::kYes;
}

ssize_t ConnectionStream::Receive() {
    if (Wait(POLLIN, readTimeout_) != Ready::kYes) return -1;
    pending_.resize(kReceiveSize);
    ssize_t n;
    do {
        n = ::recv(sock_, pending_.data(), pending_.size(), 0);
    } while (n < 0 && errno == EINTR);
    pending_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    at_ = 0;
    return n;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    if (at_ == pending_.size()) {
        const ssize_t n = Receive();
        if (n <= 0) return n;
    }
    const std::size_t take = std::min(size, pending_.size() - at_);
    std::memcpy(ptr, pending_.data() + at_, take);
    at_ += take;
    return static_cast<ssize_t>(take);
}

ConnectionStream::Line ConnectionStream::ReadLine(std::string& line, std::size_t max) {
    line.clear();
    while (line.size() < max) {
        if (at_ == pending_.size() && Receive() <= 0) return Line::kEnded;
        const std::size_t newline = pending_.find('\n', at_);
        const std::size_t end = newline == std::string::npos ? pending_.size() : newline + 1;
        const std::size_t take = std::min(end - at_, max - line.size());
        line.append(pending_, at_, take);
        at_ += take;
        if (line.back() == '\n') return Line::kComplete;
    }
    return Line::kTooLong;
}

void ConnectionStream::PutBack(std::string bytes) {
    bytes.append(pending_, at_);
    pending_ = std::move(bytes);
    at_ = 0;
}

void ConnectionStream::Discard(std::size_t limit, std::chrono::milliseconds quiet) {
    std::size_t dropped = pending_.size() - at_;
    at_ = pending_.size();
    char scratch[kReceiveSize];
    while (dropped < limit && Wait(POLLIN, quiet) == Ready::kYes) {
        const ssize_t n = ::recv(sock_, scratch, sizeof scratch, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        dropped += static_cast<std::size_t>(n);
    }
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (!is_writable()) return -1;
    ssize_t n;
    do {
        n = ::send(sock_, ptr, size, MSG_NOSIGNAL);  // a peer gone is an error, not a signal
    } while (n < 0 && errno == EINTR);
    return n;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ip, port);
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (::getsockname(sock_, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        AddressOf(addr, ip, port);
}

}  // namespace tavrix::server
