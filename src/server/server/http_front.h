#pragma once
// The server's HTTP/1.x connections on Boost.Beast over Asio. Every
// connection is a chain of asynchronous steps on an io_context that a small
// pool of threads runs, so a client that sends or reads slowly, or not at
// all, costs a socket and a small buffer, never a thread:
//
// - A request's head and body are read with limits checked before the body
//   is read (a line, the head, the body by its Content-Length; no chunked or
//   compressed bodies), and must arrive whole within the request time from
//   their first byte (else 408). A connection that sends no byte of a
//   request for the idle time is closed without a reply.
// - The handler gets the raw target and body, and decides a reply (see
//   exchange.h); it runs on a pool thread and may read files.
// - A reply goes out in bounded pieces, each write with a deadline sized from
//   the piece and a minimum rate: a client that reads slower loses its
//   connection. Faults that pace, cut or hold a reply are timers and closes.
// - What is refused gets one short reply, then the connection is closed
//   after reading and dropping what the client still sends for a moment
//   (closing with unread bytes resets the connection, which can destroy the
//   reply before the client reads it).
//
// Each request ends with one call of the finished callback, timed from the
// request's first byte to its reply's last.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/exchange.h"

namespace tavrix::server {

struct FrontSettings {
    std::string bind = "127.0.0.1";
    int port = 0;  // 0: any free port
    // A request line or header line, line end included.
    std::size_t maxLine = 8192;
    std::size_t maxHead = 64 * 1024;
    std::size_t maxBody = 16 * 1024;
    // For a whole request, head and body, from its first byte.
    std::chrono::milliseconds requestTimeout{10'000};
    // For a connection without a byte of a request: fresh, or kept after a reply.
    std::chrono::milliseconds idleTimeout{30'000};
    // Every write may take this long, plus its bytes at the minimum rate.
    std::chrono::milliseconds writeTimeout{5'000};
    std::size_t minRate = 8 * 1024;  // bytes a second
    // Connections held at once. At the limit a new one replaces the one that
    // waits for a request nearest its deadline (or is closed when none
    // waits). 0: from the process's descriptor limit.
    std::size_t maxConnections = 0;
    // Threads running the connections; 0: one per core, at least two.
    std::size_t threads = 0;
    // Requests served on one connection before it is closed.
    std::size_t keepAliveMax = 100'000;
};

class HttpFront {
public:
    // Decides the reply to `served.request`; on a pool thread.
    using Handler = std::function<void(Served& served)>;
    // Once per request, after its reply (or what came of it): `bodyBytes` is
    // the body announced (or sent, without a length). Requests refused
    // unread come as method "-" with their first line as target.
    using Finished = std::function<void(const Served& served, std::uint64_t bodyBytes,
                                        std::chrono::steady_clock::duration took)>;

    HttpFront(FrontSettings settings, Handler handler, Finished finished);
    ~HttpFront();  // Stop()
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Binds and serves; false when it cannot bind, or when started before.
    bool Start();
    int Port() const { return port_; }
    // Ends every connection in any state and returns once the threads are
    // done. For good.
    void Stop();
    // Connections held now.
    std::size_t Connections() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = -1;
};

}  // namespace tavrix::server
