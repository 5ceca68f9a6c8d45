#pragma once
// httplib's server with the connections in our hands (see connection_hub.h).
// httplib 0.11 gives each connection a thread for its whole life, so a few
// clients that send slowly or nothing hold every thread; it reads whole
// request bodies of any size into memory; it waits out the keep-alive
// time-out of idle connections before it can stop; and it has no way to close
// a connection without a reply. Here accepted sockets go to a connection hub
// instead (through the hook httplib's own TLS server uses): one reader thread
// reads every request in full, with deadlines and size limits, and workers
// run httplib's request processing on requests already read; stopping ends
// every connection at once, and a handler may drop its connection.
//
// Each request's head is read before httplib reads it (see request_head.h):
// a malformed head gets one 400 and the connection is closed; the raw target
// is kept in the RequestContext; no reply is ever compressed; and whether the
// connection is kept is decided here, by the client's Connection field in
// any case, and answered with "Connection: Keep-Alive" or
// "Connection: close", which HTTP/1.0 clients need to keep the connection.

#include <httplib.h>

#include "server/connection_hub.h"

namespace tavrix::server {

class ConnectionServer : public httplib::Server {
public:
    explicit ConnectionServer(const HubSettings& settings = {});

    // Ends every connection, requests being served included; with stop(),
    // ends serving promptly even while clients hold idle connections. The
    // server cannot serve again.
    void CloseConnections();

    // Once bound: lets the kernel queue as many connections not yet accepted
    // as it allows. httplib's queue of 5 overflows when many clients connect
    // at once, and each connection turned away waits a second or more for
    // its next try.
    void WidenBacklog();

    // httplib's set_logger, which also gets the requests refused before
    // httplib saw them: method "-" and the first line as target when the
    // head could not be read.
    void LogTo(httplib::Logger logger);

private:
    bool process_and_close_socket(socket_t sock) override;
    bool Serve(const ReadyRequest& request);
    void LogRefusal(const Refusal& refusal);

    httplib::Logger logger_;
    ConnectionHub hub_;  // last: its threads use everything above
};

}  // namespace tavrix::server
