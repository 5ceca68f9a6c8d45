#include "support/scripted_http_server.h"

// Boost 1.74's Asio uses std::exchange without including <utility>; the
// GNU library pulls it in anyway, mingw-w64's does not.
#include <utility>

// One thread runs every handler and others reach it only through the
// io_context's own lock, so Asio's memory fences add nothing here; plain
// fences are also what ThreadSanitizer cannot follow (GCC refuses them
// under -fsanitize=thread).
#define BOOST_ASIO_DISABLE_FENCED_BLOCK
#include <boost/asio.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace tavrix::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using ErrorCode = boost::system::error_code;

bool SameNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The body length a request head announces, 0 without one. Our clients send
// plain lengths only: no chunked requests to frame.
std::size_t RequestBodyLength(std::string_view head) {
    for (std::size_t pos = 0; pos < head.size();) {
        std::size_t end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        const std::string_view line = head.substr(pos, end - pos);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos && SameNoCase(line.substr(0, colon), "Content-Length")) {
            std::size_t value = 0;
            for (const char c : line.substr(colon + 1))
                if (c >= '0' && c <= '9') value = value * 10 + static_cast<std::size_t>(c - '0');
            return value;
        }
        pos = end + 2;
    }
    return 0;
}

// The size of the first whole request at the start of `data`; 0 while it is
// still coming.
std::size_t WholeRequest(std::string_view data) {
    const std::size_t headEnd = data.find("\r\n\r\n");
    if (headEnd == std::string_view::npos) return 0;
    const std::size_t size = headEnd + 4 + RequestBodyLength(data.substr(0, headEnd));
    return data.size() >= size ? size : 0;
}

// One accepted connection. Only the server's thread touches it.
struct Connection {
    explicit Connection(tcp::socket s)
        : socket(std::move(s)), wake(socket.get_executor()), pause(socket.get_executor()) {}

    void Close() {
        gone = true;
        ErrorCode ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        wake.cancel();
        pause.cancel();
    }

    tcp::socket socket;
    asio::steady_timer wake;   // waited on for request bytes; cancelled when some arrive
    asio::steady_timer pause;  // between pieces, and a stalled reply's hold
    std::string inbox;         // bytes received and not yet taken as a request
    bool gone = false;         // the client hung up, or the server closed it
};

void IgnoreOutcome(const std::exception_ptr&) {}

}  // namespace

std::string HttpReply(std::string_view body, int status, std::string_view extraHeaders) {
    std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
    r += extraHeaders;
    r += "\r\n";
    r += body;
    return r;
}

int UnusedPort() {
    asio::io_context io;
    tcp::acceptor bound(io);
    bound.open(tcp::v4());
    bound.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    return bound.local_endpoint().port();  // never listening, and closed on return
}

// Each connection runs as two coroutines on the one thread: a reader that
// takes every byte the client sends (so that its hanging up is seen at once,
// even while a reply is held back), and the server side that answers each
// whole request with the next scripted reply.
class ScriptedHttpServer::Impl {
public:
    Impl() : acceptor_(io_) {
        acceptor_.open(tcp::v4());
        acceptor_.bind(tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        acceptor_.listen(asio::socket_base::max_listen_connections);
        port_ = acceptor_.local_endpoint().port();
        asio::co_spawn(io_, Accept(), IgnoreOutcome);
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Impl() {
        asio::post(io_, [this] { Stop(); });
        thread_.join();  // run() returns once every connection has wound down
    }

    int Port() const { return port_; }
    int Connections() const { return accepted_.load(); }

    void Push(ScriptedReply reply) {
        std::lock_guard lock(mutex_);
        replies_.push_back(std::move(reply));
    }

    std::vector<std::string> Requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void Stop() {
        stopping_ = true;
        ErrorCode ignored;
        acceptor_.close(ignored);
        for (const std::weak_ptr<Connection>& each : connections_)
            if (const std::shared_ptr<Connection> c = each.lock()) c->Close();
    }

    ScriptedReply TakeRequest(Connection& c, std::size_t size) {
        std::lock_guard lock(mutex_);
        requests_.push_back(c.inbox.substr(0, size));
        c.inbox.erase(0, size);
        if (replies_.empty()) return {HttpReply("")};
        ScriptedReply reply = std::move(replies_.front());
        replies_.pop_front();
        return reply;
    }

    bool Over(const Connection& c) const { return c.gone || stopping_; }

    asio::awaitable<void> Accept() {
        while (!stopping_) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            if (stopping_) co_return;
            ++accepted_;
            auto c = std::make_shared<Connection>(std::move(socket));
            std::erase_if(connections_, [](const std::weak_ptr<Connection>& each) { return each.expired(); });
            connections_.push_back(c);
            asio::co_spawn(io_, Read(c), IgnoreOutcome);
            asio::co_spawn(io_, Serve(c), IgnoreOutcome);
        }
    }

    asio::awaitable<void> Read(std::shared_ptr<Connection> c) {
        std::array<char, 16 << 10> chunk;
        while (!Over(*c)) {
            ErrorCode ec;
            const std::size_t n =
                co_await c->socket.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            c->inbox.append(chunk.data(), n);
            c->wake.cancel();
        }
        // Hung up (or closed here): whatever waits on the client ends now.
        c->gone = true;
        c->wake.cancel();
        c->pause.cancel();
    }

    asio::awaitable<void> Serve(std::shared_ptr<Connection> c) {
        while (true) {
            std::size_t size = 0;
            while ((size = WholeRequest(c->inbox)) == 0) {
                if (Over(*c)) {
                    c->Close();
                    co_return;
                }
                c->wake.expires_at(Clock::time_point::max());
                ErrorCode ignored;
                co_await c->wake.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
            }
            const ScriptedReply reply = TakeRequest(*c, size);
            const Clock::time_point until = Clock::now() + reply.holdAtMost;
            bool open = co_await Send(*c, reply, reply.bytes);
            if (open && !reply.repeat.empty()) {
                while (Clock::now() < until && co_await Send(*c, reply, reply.repeat))
                    if (reply.piece == 0 && !co_await Sleep(*c, Clock::now() + reply.pause)) break;
                open = false;
            } else if (open && reply.stall) {
                co_await Sleep(*c, until);
                open = false;
            }
            if (!open || !reply.keepOpen) break;
        }
        c->Close();
    }

    // False once the client hung up or the server stops.
    asio::awaitable<bool> Send(Connection& c, const ScriptedReply& reply, std::string_view bytes) {
        const std::size_t piece = reply.piece == 0 ? bytes.size() : reply.piece;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            if (Over(c)) co_return false;
            ErrorCode ec;
            co_await asio::async_write(c.socket, asio::buffer(bytes.substr(at, piece)),
                                       asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return false;
            if (reply.piece != 0 && !co_await Sleep(c, Clock::now() + reply.pause)) co_return false;
        }
        co_return !Over(c);
    }

    // False when cut short: the client hung up or the server stops.
    asio::awaitable<bool> Sleep(Connection& c, Clock::time_point until) {
        if (Over(c)) co_return false;
        c.pause.expires_at(until);
        ErrorCode ec;
        co_await c.pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        co_return !ec && !Over(c);
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    bool stopping_ = false;                            // the server's thread only
    std::vector<std::weak_ptr<Connection>> connections_;  // the server's thread only
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> replies_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

ScriptedHttpServer::ScriptedHttpServer() : impl_(std::make_unique<Impl>()) {}
ScriptedHttpServer::~ScriptedHttpServer() = default;

int ScriptedHttpServer::Port() const { return impl_->Port(); }
std::string ScriptedHttpServer::Base() const { return "http://127.0.0.1:" + std::to_string(Port()); }
void ScriptedHttpServer::Push(ScriptedReply reply) { impl_->Push(std::move(reply)); }
std::vector<std::string> ScriptedHttpServer::Requests() const { return impl_->Requests(); }
int ScriptedHttpServer::Connections() const { return impl_->Connections(); }

}  // namespace tavrix::test
