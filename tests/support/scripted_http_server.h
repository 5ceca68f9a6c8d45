#pragma once
// A loopback HTTP server for the HTTP port's tests, the same on every
// platform (Boost.Asio): it records every request's raw bytes and answers
// with scripted raw replies, so tests can see exactly what went over the
// wire and make the peer misbehave (say nothing, stall, cut a body short,
// drip bytes, never end a reply).

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrix::test {

struct ScriptedReply {
    std::string bytes;       // status line, headers and body, sent as they are
    bool keepOpen = false;   // keep the connection for the next request
    // After `bytes`, send nothing more and hold the connection open.
    bool stall = false;
    // After `bytes`, send this again and again: a reply that never ends.
    std::string repeat;
    std::size_t piece = 0;   // send in pieces of this size, with `pause` after each
    std::chrono::milliseconds pause{5};
    // A stalled or repeating reply ends (the connection closes) once the client
    // hangs up, the server stops, or this much time has passed since the
    // request, so a client that never gives up cannot keep a test running for
    // ever.
    std::chrono::milliseconds holdAtMost{8000};
};

// "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\n<extra>\r\n<body>"
std::string HttpReply(std::string_view body, int status = 200, std::string_view extraHeaders = "");

// A loopback port nothing listens on (bound once, then let go).
int UnusedPort();

// One thread runs every connection; the destructor closes them all and
// joins it, whatever a client is doing.
class ScriptedHttpServer {
public:
    ScriptedHttpServer();
    ~ScriptedHttpServer();
    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const;
    std::string Base() const;  // "http://127.0.0.1:<port>"

    // Replies are used in the order pushed; without one, an empty 200 reply.
    void Push(ScriptedReply reply);
    std::vector<std::string> Requests() const;  // raw bytes of each request, in order
    int Connections() const;                    // accepted so far

    class Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::test
