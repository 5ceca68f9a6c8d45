#pragma once
// What the serving thread knows about the request it is answering beyond what
// httplib's Request holds: when it began, what was done to its reply, and a
// way to drop its connection. One connection is served by one thread at a
// time, so the state is per thread.

#include <chrono>
#include <string>

namespace tavrix::server {

class ConnectionStream;

class RequestContext {
public:
    // This thread's.
    static RequestContext& Current();

    // Called by the connection loop around each request.
    void Begin(ConnectionStream* stream);
    void End();

    std::chrono::steady_clock::time_point Start() const { return start_; }

    // No further reply byte goes out and the connection is closed once the
    // handler returns.
    void DropConnection();

    // A remark for the request log, such as the fault applied.
    std::string note;

private:
    std::chrono::steady_clock::time_point start_;
    ConnectionStream* stream_ = nullptr;
};

}  // namespace tavrix::server
