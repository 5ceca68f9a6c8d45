#pragma once
// A loopback HTTP server on Winsock for the client's tests: it records every
// request's raw bytes and answers with scripted raw replies, so tests can see
// what went over the wire and make the peer misbehave (say nothing, cut a
// body short, drip bytes, never end).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrix::test {

struct ScriptedReply {
    std::string bytes;       // status line, headers and body, sent as they are
    bool keepOpen = false;   // keep the connection for the next request
    // After `bytes`, send nothing more and hold the connection open.
    bool stall = false;
    // After `bytes`, send this again and again: a reply that never ends.
    std::string repeat;
    std::size_t piece = 0;   // send in pieces of this size, with `pause` between them
    std::chrono::milliseconds pause{5};
    // A stalled or repeating reply ends (the connection closes) once the client
    // hangs up, the server stops, or this much time has passed, so a client
    // that never gives up cannot keep a test running for ever.
    std::chrono::milliseconds holdAtMost{8000};
};

// "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\n<extra>\r\n<body>"
std::string HttpReply(std::string_view body, int status = 200, std::string_view extraHeaders = "");

// A loopback port nothing listens on.
int UnusedPort();

class LoopbackHttpServer {
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Base() const;  // "http://127.0.0.1:<port>"

    // Replies are used in the order pushed; without one, an empty 200 reply.
    void Push(ScriptedReply reply);
    std::vector<std::string> Requests() const;  // raw bytes of each request, in order
    int Connections() const { return connections_.load(); }

private:
    using Socket = std::uintptr_t;

    void AcceptLoop();
    void Serve(Socket s);
    bool ReadRequest(Socket s, std::string& request);
    // False once the client hung up or the server stops.
    bool Send(Socket s, const ScriptedReply& reply, std::string_view bytes);
    void Hold(Socket s, std::chrono::steady_clock::time_point until);
    ScriptedReply NextReply();

    Socket listener_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::deque<ScriptedReply> replies_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace tavrix::test
