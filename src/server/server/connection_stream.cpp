#include "server/connection_stream.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace tavrix::server {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

ConnectionStream::ConnectionStream(int sock, const SocketEnds& ends, int wakeFd,
                                   std::chrono::milliseconds writeTimeout, std::string request)
    : sock_(sock), ends_(ends), wakeFd_(wakeFd), writeTimeout_(writeTimeout), request_(std::move(request)) {}

bool ConnectionStream::WaitWritable() const {
    const Clock::time_point deadline = Clock::now() + writeTimeout_;
    while (!aborted_) {
        pollfd fds[2] = {{sock_, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const long long ms = std::clamp<long long>(left.count(), 0, INT_MAX);
        const int n = ::poll(fds, 2, static_cast<int>(ms));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || fds[1].revents != 0) return false;
        return true;  // writable, or an error or hang-up the next send reports
    }
    return false;
}

bool ConnectionStream::is_readable() const { return at_ < request_.size(); }

bool ConnectionStream::is_writable() const {
    // Bytes SendFile sent are waiting to be counted, not to be sent.
    if (sentAlready_ > 0) return !aborted_;
    return WaitWritable();
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    const std::size_t take = std::min(size, request_.size() - at_);
    std::memcpy(ptr, request_.data() + at_, take);
    at_ += take;
    return static_cast<ssize_t>(take);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (aborted_) return -1;
    if (sentAlready_ > 0) {
        const std::size_t taken = std::min(size, sentAlready_);
        sentAlready_ -= taken;
        return static_cast<ssize_t>(taken);
    }
    // Sent at once when the connection has room, as it mostly has: the wait
    // (and its poll) only when it has none.
    const int more = std::exchange(bodyFollows_, false) ? MSG_MORE : 0;
    while (true) {
        // A peer gone is an error, not a signal.
        const ssize_t n = ::send(sock_, ptr, size, MSG_NOSIGNAL | more);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitWritable()) return -1;
    }
}

bool ConnectionStream::SendFile(int fd, std::size_t offset, std::size_t n) {
    if (aborted_) return false;
    auto at = static_cast<off_t>(offset);
    std::size_t left = n;
    while (left > 0) {
        const ssize_t sent = ::sendfile(sock_, fd, &at, left);
        if (sent > 0) {
            left -= static_cast<std::size_t>(sent);
        } else if (sent == 0) {
            return false;  // the file is shorter than it was
        } else if (errno == EINTR) {
            continue;
        } else if ((errno != EAGAIN && errno != EWOULDBLOCK) || !WaitWritable()) {
            return false;
        }
    }
    sentAlready_ += n;
    return true;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = ends_.remoteIp;
    port = ends_.remotePort;
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    ip = ends_.localIp;
    port = ends_.localPort;
}

}  // namespace tavrix::server
