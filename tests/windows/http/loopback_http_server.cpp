#include "loopback_http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace tavrix::test {
namespace {

// Poll period for `select` and `Hold`: a raised `stop_` or a client hang-up is noticed within
// about this many milliseconds.
constexpr long kTickMs = 20;

// Winsock for as long as the test program runs.
void StartWinsock() {
    // The static is set up once, thread-safely; if `WSAStartup` throws, the static stays unset and
    // the next call tries again.
    static const bool started = [] {
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("WSAStartup");
        return true;
    }();
    (void)started;
}

// Waits until `s` is readable or the server stops; false when stopping.
bool WaitReadable(SOCKET s, const std::atomic<bool>& stop) {
    while (!stop.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(s, &readable);
        timeval tick{0, kTickMs * 1000};
        // The first argument is ignored by Winsock. A timeout returns 0, so the loop checks
        // `stop_` again.
        const int n = ::select(0, &readable, nullptr, nullptr, &tick);
        if (n > 0) return true;
        if (n < 0) return false;
    }
    return false;
}

// The client closed its end or reset the connection.
bool PeerGone(SOCKET s) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(s, &readable);
    timeval now{0, 0};
    // A zero timeout makes this a poll; `MSG_PEEK` leaves any pending request bytes for
    // `ReadRequest`.
    if (::select(0, &readable, nullptr, nullptr, &now) <= 0) return false;
    char probe;
    return ::recv(s, &probe, 1, MSG_PEEK) <= 0;
}

bool SendAll(SOCKET s, std::string_view data) {
    while (!data.empty()) {
        // `send` may accept only part of the data; the accepted prefix is dropped and the rest is
        // sent again.
        const int n = ::send(s, data.data(), static_cast<int>(data.size()), 0);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::size_t BodyLength(std::string_view head) {
    constexpr std::string_view kName = "content-length:";
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        // Matches the header name without regard to case, and only on lines longer than the name.
        // `strtoul` skips leading spaces, so "Content-Length: 12" gives 12; with no such header
        // the result is 0.
        if (line.size() > kName.size()) {
            std::string name(line.substr(0, kName.size()));
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (name == kName) return std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
        }
        // `end + 2` skips the CRLF; after the last line `pos` passes `head.size()` and the loop
        // ends.
        pos = end + 2;
    }
    return 0;
}

SOCKET BoundLoopbackSocket(sockaddr_in& address) {
    StartWinsock();
    const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) throw std::runtime_error("socket");
    // `sin_port` stays 0 so the system picks a free port, which `getsockname` then writes back
    // into `address`.
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(s);
        throw std::runtime_error("bind");
    }
    return s;
}

}  // namespace

std::string HttpReply(std::string_view body, int status, std::string_view extraHeaders) {
    // `HttpReply("hi")` gives "HTTP/1.1 200 X\r\nContent-Length: 2\r\n\r\nhi"; each header in
    // `extraHeaders` must carry its own CRLF.
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

int UnusedPort() {
    sockaddr_in address;
    const SOCKET s = BoundLoopbackSocket(address);
    ::closesocket(s);  // bound, never listening: nothing answers there now
    return ntohs(address.sin_port);
}

LoopbackHttpServer::LoopbackHttpServer() {
    sockaddr_in address;
    const SOCKET s = BoundLoopbackSocket(address);
    if (::listen(s, 16) != 0) {
        ::closesocket(s);
        throw std::runtime_error("listen");
    }
    listener_ = s;
    port_ = ntohs(address.sin_port);
    // Started last, so `listener_` and `port_` are already set when `AcceptLoop` reads them.
    acceptor_ = std::thread([this] { AcceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
    // The acceptor is joined before the workers because it is the only thread that appends to
    // `workers_`.
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    ::closesocket(listener_);
}

std::string LoopbackHttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackHttpServer::Push(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::vector<std::string> LoopbackHttpServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

ScriptedReply LoopbackHttpServer::NextReply() {
    std::lock_guard lock(mutex_);
    if (replies_.empty()) return {HttpReply("")};
    ScriptedReply r = std::move(replies_.front());
    replies_.pop_front();
    return r;
}

void LoopbackHttpServer::AcceptLoop() {
    // `accept` is called only once the listener is readable, so it does not block past a stop.
    while (WaitReadable(listener_, stop_)) {
        const SOCKET s = ::accept(listener_, nullptr, nullptr);
        if (s == INVALID_SOCKET) continue;
        ++connections_;
        workers_.emplace_back([this, s] { Serve(s); });
    }
}

bool LoopbackHttpServer::ReadRequest(Socket s, std::string& request) {
    char chunk[4096];
    std::size_t headEnd = std::string::npos;
    while (true) {
        // Complete once the blank line and Content-Length body bytes are in: a 30-byte head with
        // length 5 needs 39 bytes.
        if (headEnd == std::string::npos) headEnd = request.find("\r\n\r\n");
        if (headEnd != std::string::npos &&
            request.size() >= headEnd + 4 + BodyLength(std::string_view(request).substr(0, headEnd)))
            return true;
        // Fails on stop or when the client closes, which ends `Serve`.
        if (!WaitReadable(s, stop_)) return false;
        const int n = ::recv(s, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        request.append(chunk, static_cast<std::size_t>(n));
    }
}

bool LoopbackHttpServer::Send(Socket s, const ScriptedReply& reply, std::string_view bytes) {
    // With `piece` 0 the bytes go in one send with no pause. With 10 bytes and `piece` 4, sends of
    // 4, 4 and 2 each follow a pause.
    const std::size_t piece = reply.piece == 0 ? bytes.size() : reply.piece;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        if (stop_.load() || PeerGone(s)) return false;
        if (!SendAll(s, bytes.substr(at, piece))) return false;
        if (reply.piece != 0) std::this_thread::sleep_for(reply.pause);
    }
    return true;
}

void LoopbackHttpServer::Hold(Socket s, std::chrono::steady_clock::time_point until) {
    while (std::chrono::steady_clock::now() < until && !stop_.load() && !PeerGone(s))
        std::this_thread::sleep_for(std::chrono::milliseconds(kTickMs));
}

void LoopbackHttpServer::Serve(Socket s) {
    while (true) {
        std::string request;
        if (!ReadRequest(s, request)) break;
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        const ScriptedReply reply = NextReply();
        // The deadline counts from before the first send, so dripping `bytes` uses up `holdAtMost`
        // as well.
        const auto until = std::chrono::steady_clock::now() + reply.holdAtMost;
        if (!Send(s, reply, reply.bytes)) break;
        if (!reply.repeat.empty()) {
            while (std::chrono::steady_clock::now() < until && Send(s, reply, reply.repeat)) {
                // Unpieced repeats still get `pause` between them, keeping the loop from flooding
                // the socket.
                if (reply.piece == 0) std::this_thread::sleep_for(reply.pause);
            }
            break;
        }
        if (reply.stall) {
            Hold(s, until);
            break;
        }
        // Unless `keepOpen` is set, one reply per connection.
        if (!reply.keepOpen) break;
    }
    ::shutdown(s, SD_BOTH);
    ::closesocket(s);
}

}  // namespace tavrix::test
