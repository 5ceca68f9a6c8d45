/*
 * A test-side HTTP client over a raw loopback socket: ToolRequest builds the request bytes, Send
 * writes them, and ReadReply cuts one reply at a time out of a buffer that Fill tops up from the
 * socket. Bytes read past one reply stay in pending_ for the next ReadReply on the same
 * connection, which is how several requests over one connection are read. ClosedByPeer probes the
 * socket only once that buffer is empty. Exchange joins these into one request and one reply on a
 * fresh connection.
 */
#include "raw_connection.h"

#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "support/loopback_connect.h"

namespace tavrix::server::test {

// Starts after the first CRLF to skip the status line, then walks the header lines. A line matches
// only when its colon sits exactly at name.size() and the text before it equals name ignoring
// case, so "X-Content-Length" never matches "Content-Length". Only leading spaces of the value are
// trimmed.
std::optional<std::string> RawReply::Header(std::string_view name) const {
    std::size_t pos = head.find("\r\n");
    while (pos != std::string::npos && pos + 2 < head.size()) {
        const std::size_t start = pos + 2;
        const std::size_t end = head.find("\r\n", start);
        const std::string_view line(head.data() + start,
                                    (end == std::string::npos ? head.size() : end) - start);
        const std::size_t colon = line.find(':');
        if (colon == name.size() && ::strncasecmp(line.data(), name.data(), name.size()) == 0) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
            return std::string(value);
        }
        // On the last line end is npos, which ends the loop.
        pos = end;
    }
    return std::nullopt;
}

std::string ToolRequest(std::string_view method, std::string_view target, std::string_view body,
                        bool keepAlive) {
    // The version is always HTTP/1.0, so the server keeps the connection only when the Connection
    // header below is added.
    std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.0\r\n";
    request += "Host: 127.0.0.1\r\n";
    request += "Content-Type: application/x-www-form-urlencoded\r\n";
    request += "Accept-Encoding: gzip, deflate\r\n";
    if (keepAlive) request += "Connection: Keep-Alive\r\n";
    // Only POST gets a Content-Length, but a body passed with any other method is still appended.
    if (method == "POST") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    request += body;
    return request;
}

// The descriptor is kept even if the connect failed; a negative fd makes Send and Fill return
// false and ClosedByPeer return false without touching a socket.
RawConnection::RawConnection(int port) : fd_(::tavrix::test::ConnectLoopback(port, std::chrono::seconds(5))) {}

RawConnection::~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::Send(std::string_view bytes) {
    while (fd_ >= 0 && !bytes.empty()) {
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE
        // and ending the test process.
        const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return fd_ >= 0;
}

bool RawConnection::Fill() {
    if (fd_ < 0) return false;
    char buffer[65536];
    ssize_t n;
    do {
        n = ::recv(fd_, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
}

std::optional<RawReply> RawConnection::ReadReply() {
    std::size_t headEnd;
    while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
        if (!Fill()) return std::nullopt;
    }
    RawReply reply;
    reply.head = pending_.substr(0, headEnd);
    pending_.erase(0, headEnd + 4);
    // 12 bytes is the shortest head that holds "HTTP/1.x NNN". atoi from offset 9 reads the
    // status, so "HTTP/1.1 404 Not Found" gives 404.
    if (reply.head.size() < 12 || !reply.head.starts_with("HTTP/1.")) return std::nullopt;
    reply.status = std::atoi(reply.head.c_str() + 9);
    if (reply.status >= 100 && reply.status < 200) return reply;  // an interim reply has no body

    const std::optional<std::string> length = reply.Header("Content-Length");
    if (length) {
        const std::size_t want = std::strtoull(length->c_str(), nullptr, 10);
        while (pending_.size() < want) {
            if (!Fill()) return std::nullopt;
        }
        reply.body = pending_.substr(0, want);
        pending_.erase(0, want);
    } else {
        // Without a length, the body runs until the close or a read error, and everything buffered
        // by then becomes the body.
        while (Fill()) {
        }
        reply.body = std::move(pending_);
        pending_.clear();
    }
    return reply;
}

bool RawConnection::ClosedByPeer() {
    // Bytes still buffered mean the server sent more than was read, so the connection does not
    // count as closed.
    if (!pending_.empty() || fd_ < 0) return false;
    char byte;
    ssize_t n;
    do {
        n = ::recv(fd_, &byte, 1, 0);
    } while (n < 0 && errno == EINTR);
    // A reset counts as a close as well; a timeout or any other error does not.
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

std::optional<RawReply> Exchange(int port, std::string_view request) {
    RawConnection connection(port);
    if (!connection.Send(request)) return std::nullopt;
    return connection.ReadReply();
}

}  // namespace tavrix::server::test
