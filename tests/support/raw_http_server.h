#pragma once
// A loopback HTTP server for client tests: it records every request's raw
// bytes and answers with scripted raw replies, so tests can see exactly what
// went over the wire and make the peer misbehave (stall, cut a body short,
// drip bytes, never end a body).

#include <atomic>
#include <chrono>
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
    // After `bytes`, send this again and again: a body that never ends.
    std::string repeat;
    std::size_t piece = 0;   // send in pieces of this size, with `pause` between them
    std::chrono::milliseconds pause{5};
    // A stalled or repeating reply ends (the connection closes) once the client
    // hangs up, the server stops, or this much time has passed, so a client
    // that never gives up cannot keep a test running for ever.
    std::chrono::milliseconds holdAtMost{5000};
};

// "HTTP/1.1 <status> X\r\nContent-Length: <n>\r\n<extra>\r\n<body>"
std::string HttpReply(std::string_view body, int status = 200, std::string_view extraHeaders = "");

class RawHttpServer {
public:
    RawHttpServer();
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int Port() const { return port_; }
    std::string Base() const;  // "http://127.0.0.1:<port>"

    // Replies are used in the order pushed; without one, an empty 200 reply.
    void Push(ScriptedReply reply);
    std::vector<std::string> Requests() const;  // raw bytes of each request, in order
    int Connections() const { return connections_.load(); }

private:
    void AcceptLoop();
    void Serve(int fd);
    bool ReadRequest(int fd, std::string& request);
    // False once the client hung up or the server stops.
    bool Send(int fd, const ScriptedReply& reply, std::string_view bytes);
    void Hold(int fd, std::chrono::steady_clock::time_point until);
    ScriptedReply NextReply();

    int listenFd_ = -1;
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
