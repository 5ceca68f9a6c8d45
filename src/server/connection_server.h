#pragma once
// httplib's server with the connections in our hands. httplib 0.11 waits out
// the keep-alive time-out of idle connections before it can stop, and has no
// way to close a connection without a reply. Serving each accepted socket
// here (through the hook httplib's own TLS server uses) gives both: stopping
// wakes every connection at once, and a handler may drop its connection.
//
// It also answers HTTP/1.0 keep-alive requests with "Connection: Keep-Alive",
// which httplib leaves out and HTTP/1.0 clients need to keep the connection.

#include <httplib.h>

#include "platform/linux/unique_fd.h"

namespace tavrix::server {

class ConnectionServer : public httplib::Server {
public:
    ConnectionServer();

    // Ends every connection's waits; with stop(), ends serving promptly even
    // while clients hold idle connections. The server cannot serve again.
    void CloseConnections();

private:
    bool process_and_close_socket(socket_t sock) override;

    UniqueFd wake_;  // an eventfd, readable from CloseConnections() on
};

}  // namespace tavrix::server
