#pragma once
// A plain loopback TCP connection for looking at replies byte by byte:
// headers exactly as sent, several requests over one connection.

#include <optional>
#include <string>
#include <string_view>

namespace tavrix::server::test {

struct RawReply {
    int status = 0;
    std::string head;  // status line and header lines, as received
    std::string body;

    // The value of the first header named `name` (any case); nullopt without one.
    std::optional<std::string> Header(std::string_view name) const;
};

// A request with the headers the update tool sends: HTTP/1.0, keep-alive
// asked for (unless `keepAlive` is false), gzip accepted, a form body.
std::string ToolRequest(std::string_view method, std::string_view target, std::string_view body,
                        bool keepAlive = true);

class RawConnection {
public:
    explicit RawConnection(int port);  // 127.0.0.1
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Send(std::string_view bytes);
    // One reply: the head, then as many body bytes as Content-Length says, or
    // everything up to the close without one (an interim 1xx reply has none). nullopt when the connection
    // ends first; reads give up after a few seconds of silence.
    std::optional<RawReply> ReadReply();
    // True when the server has closed the connection after what was read;
    // waits a few seconds at most for it.
    bool ClosedByPeer();

private:
    bool Fill();  // reads more into pending_; false on close or error

    int fd_ = -1;
    std::string pending_;
};

// One request on a fresh connection, without keep-alive.
std::optional<RawReply> Exchange(int port, std::string_view request);

}  // namespace tavrix::server::test
