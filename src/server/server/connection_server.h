#pragma once
// httplib's server with the connections in our hands. httplib 0.11 waits out
// the keep-alive time-out of idle connections before it can stop, and has no
// way to close a connection without a reply. Serving each accepted socket
// here (through the hook httplib's own TLS server uses) gives both: stopping
// wakes every connection at once, and a handler may drop its connection.
//
// Each request's head is read here before httplib reads it (see
// request_head.h): a malformed head gets one 400 and the connection is
// closed; the raw target is kept in the RequestContext; no reply is ever
// compressed; and whether the connection is kept is decided here, by the
// client's Connection field in any case, and answered with
// "Connection: Keep-Alive" or "Connection: close", which HTTP/1.0 clients
// need to keep the connection.

#include <httplib.h>

#include "posix/unique_fd.h"

namespace tavrix::server {

class ConnectionStream;

class ConnectionServer : public httplib::Server {
public:
    ConnectionServer();

    // Ends every connection's waits; with stop(), ends serving promptly even
    // while clients hold idle connections. The server cannot serve again.
    void CloseConnections();

    // httplib's set_logger, which also gets the heads refused here: method
    // "-", the request line as target, status 400.
    void LogTo(httplib::Logger logger);

private:
    bool process_and_close_socket(socket_t sock) override;
    void RefuseHead(ConnectionStream& stream, std::string_view requestLine);

    UniqueFd wake_;  // an eventfd, readable from CloseConnections() on
    httplib::Logger logger_;
};

}  // namespace tavrix::server
