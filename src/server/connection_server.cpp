/*
 * Serves each accepted socket itself: process_and_close_socket wraps the socket in a
 * ConnectionStream that also watches the wake_ eventfd, reads up to keep_alive_max_count_
 * requests, and brackets each one with this thread's RequestContext. CloseConnections writes to
 * the eventfd to end every wait, and a post-routing handler sets the Connection header.
 */
#include "server/connection_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cstdint>
#include <stdexcept>

#include "server/connection_stream.h"
#include "server/request_context.h"

namespace tavrix::server {
namespace {

// Turns a seconds-and-microseconds pair into milliseconds: 5 and 250000 give 5250 ms, and anything
// under 1000 microseconds counts as none.
std::chrono::milliseconds Timeout(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec));
}

// httplib's own rule for keeping a connection after the reply.
bool ClientKeepsConnection(const httplib::Request& req) {
    const std::string connection = req.get_header_value("Connection");
    if (connection == "close") return false;
    // HTTP/1.1 keeps the connection unless told to close; HTTP/1.0 keeps it only on an explicit
    // Keep-Alive.
    return req.version != "HTTP/1.0" || connection == "Keep-Alive";
}

void SetConnectionHeader(const httplib::Request& req, httplib::Response& res) {
    if (res.has_header("Connection")) return;  // httplib closes: "Connection: close" is there
    if (ClientKeepsConnection(req)) {
        res.set_header("Connection", "Keep-Alive");
    } else {
        // A Keep-Alive header would contradict the close.
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
    }
}

}  // namespace

ConnectionServer::ConnectionServer() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw std::runtime_error("eventfd failed");
    set_post_routing_handler(SetConnectionHeader);
}

void ConnectionServer::CloseConnections() {
    // Nothing in this file reads the counter back, so the eventfd stays readable for every later
    // wait.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    // Replies go out as headers and body in separate writes; without this the
    // body waits for the client's delayed acknowledgement of the headers.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ConnectionStream stream(sock, wake_.Get(), Timeout(read_timeout_sec_, read_timeout_usec_),
                            Timeout(write_timeout_sec_, write_timeout_usec_));
    RequestContext& context = RequestContext::Current();
    bool ok = true;
    // left == 1 marks the last request the connection may carry, so process_request closes after
    // it.
    for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
        if (!stream.WaitForRequest(std::chrono::seconds(keep_alive_timeout_sec_))) break;
        bool closed = false;
        context.Begin(&stream);
        ok = process_request(stream, left == 1, closed, nullptr);
        context.End();
        // Aborted means the handler dropped the connection.
        if (!ok || closed || stream.Aborted()) break;
    }
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
}

}  // namespace tavrix::server
