/*
 * Serves each accepted loopback connection on its own thread. The acceptor thread polls the
 * listening socket in short ticks and starts a worker for each connection. A worker reads one
 * whole request (head plus the body its Content-Length announces), records it, and takes the next
 * scripted reply under the mutex. It sends that reply, then stalls, repeats or closes as the reply
 * says. Every wait polls in ticks and rechecks stop_, so the destructor can set stop_, join the
 * acceptor first (so workers_ stops growing) and then join every worker.
 */
#include "support/raw_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace tavrix::test {
namespace {

// The poll period: the longest a waiting thread goes before it sees stop_, so shutdown takes about
// one tick per waiting thread.
constexpr int kTickMs = 20;

// Waits until fd is readable or the server stops; false when stopping.
bool WaitReadable(int fd, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        pollfd p{fd, POLLIN, 0};
        const int n = ::poll(&p, 1, kTickMs);
        if (n > 0) return true;
        // A poll error ends the wait as stopping does; a timeout (0) loops to recheck stop_.
        if (n < 0) return false;
    }
    return false;
}

// The client closed its end (or reset the connection).
bool PeerGone(int fd) {
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    // POLLRDHUP reports a half-close. Otherwise a readable socket whose peek yields 0 bytes has
    // been shut down in order. MSG_PEEK leaves any waiting byte, such as a pipelined request, for
    // ReadRequest.
    if (::poll(&p, 1, 0) <= 0) return false;
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return true;
    char probe;
    return ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL makes a send to a hung-up client return an error instead of raising SIGPIPE
        // in the test process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Matches the header name in any case and parses with strtoul, which skips leading blanks:
// "content-LENGTH: 12" gives 12. Without the header the body is 0 bytes.
std::size_t BodyLength(std::string_view head) {
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        constexpr std::string_view kName = "content-length:";
        if (line.size() > kName.size()) {
            std::string lower(line.substr(0, kName.size()));
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == kName) return std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
        }
        pos = end + 2;
    }
    return 0;
}

}  // namespace

// Only the blank line is added after extraHeaders, so each extra header must end in CRLF itself.
// HttpReply("ok") gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nok".
std::string HttpReply(std::string_view body, int status, std::string_view extraHeaders) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

RawHttpServer::RawHttpServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, which getsockname reads back below.
    addr.sin_port = 0;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("bind/listen");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::close(listenFd_);
}

std::string RawHttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void RawHttpServer::Push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<std::string> RawHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedReply RawHttpServer::NextReply() {
    std::lock_guard lock(mutex_);
    // An empty queue yields an empty 200 with keepOpen false, so the connection closes after it.
    if (replies_.empty()) return {HttpReply("")};
    ScriptedReply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
}

void RawHttpServer::AcceptLoop() {
    while (WaitReadable(listenFd_, stop_)) {
        const int fd = ::accept(listenFd_, nullptr, nullptr);
        // A failed accept is retried on the next readable tick.
        if (fd < 0) continue;
        ++connections_;
        workers_.emplace_back([this, fd] { Serve(fd); });
    }
}

bool RawHttpServer::ReadRequest(int fd, std::string& request) {
    char chunk[4096];
    std::size_t headEnd = std::string::npos;
    while (true) {
        // The head's end is searched for only until found. The loop returns once head, separator
        // and announced body have all arrived.
        if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos &&
            request.size() >= headEnd + 4 + BodyLength(std::string_view(request).substr(0, headEnd)))
            return true;
        if (!WaitReadable(fd, stop_)) return false;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        request.append(chunk, static_cast<std::size_t>(n));
    }
}

bool RawHttpServer::Send(int fd, const ScriptedReply& reply, std::string_view bytes) {
    // Piece 0 sends everything in one SendAll. Ten bytes with piece 4 go out as 4, 4, 2, with a
    // pause after each.
    const std::size_t piece = reply.piece == 0 ? bytes.size() : reply.piece;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        // Checked before every piece, so a client that hangs up mid-reply ends it early.
        if (stop_.load() || PeerGone(fd)) return false;
        if (!SendAll(fd, bytes.substr(at, piece))) return false;
        if (reply.piece != 0) std::this_thread::sleep_for(reply.pause);
    }
    return true;
}

void RawHttpServer::Hold(int fd, std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && !stop_.load() && !PeerGone(fd))
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
}

void RawHttpServer::Serve(int fd) {
    while (true) {
        std::string request;
        if (!ReadRequest(fd, request)) break;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const ScriptedReply reply = NextReply();
        // The deadline starts before the first send, so time spent sending `bytes` counts against
        // holdAtMost.
        const auto until = std::chrono::steady_clock::now() + reply.holdAtMost;
        if (!Send(fd, reply, reply.bytes)) break;
        if (!reply.repeat.empty()) {
            while (std::chrono::steady_clock::now() < until && Send(fd, reply, reply.repeat)) {
                // With pieces, Send already pauses after each; this pause only spaces whole
                // repeats.
                if (reply.piece == 0) std::this_thread::sleep_for(reply.pause);
            }
            break;
        }
        if (reply.stall) {
            Hold(fd, until);
            break;
        }
        // Stalled and repeating replies have already closed the connection; any other reply keeps
        // it only with keepOpen.
        if (!reply.keepOpen) break;
    }
    ::close(fd);
}

}  // namespace tavrix::test
