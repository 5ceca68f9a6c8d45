#pragma once
// The two ends of a connection, as a request reports them: asked of the
// kernel once per connection, not once per request.

#include <string>

namespace tavrix::server {

struct SocketEnds {
    std::string remoteIp;
    int remotePort = 0;
    std::string localIp;
    int localPort = 0;
};

// Those of `sock`; an end the kernel does not tell stays empty.
SocketEnds EndsOf(int sock);

}  // namespace tavrix::server
