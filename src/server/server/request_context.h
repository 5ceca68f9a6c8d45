#pragma once
// What the serving thread knows about the request it is answering beyond what
// httplib's Request holds: when it began, what was done to its reply, and a
// way to drop its connection. A request is served by one thread, so the
// state is per thread.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrix::server {

class ConnectionStream;

class RequestContext {
public:
    // This thread's.
    static RequestContext& Current();

    // Called around each request; `start` is when its first byte came.
    void Begin(ConnectionStream* stream, std::chrono::steady_clock::time_point start);
    void End();

    std::chrono::steady_clock::time_point Start() const { return start_; }

    // The connection the reply goes to; null outside a request being served.
    ConnectionStream* Stream() const { return stream_; }

    // No further reply byte goes out and the connection is closed once the
    // handler returns.
    void DropConnection();

    // The request target exactly as received: httplib's own is changed for
    // routing (see request_head.h). Empty for a refused head.
    std::string target;
    // The fields as the handler read them, for the log; without them the log
    // shows httplib's form fields.
    std::optional<std::vector<std::pair<std::string, std::string>>> fields;
    // A remark for the request log, such as the fault applied.
    std::string note;

private:
    std::chrono::steady_clock::time_point start_;
    ConnectionStream* stream_ = nullptr;
};

}  // namespace tavrix::server
