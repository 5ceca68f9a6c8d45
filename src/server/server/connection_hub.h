#pragma once
// The connections of a server and the threads that serve them. One reader
// thread holds every connection between requests: it reads the heads (and
// the small bodies) of all of them at once without blocking, with a deadline
// for a whole request from its first byte and one for a connection that
// sends nothing, and hands only complete requests to a fixed set of workers.
// A client that sends slowly, or nothing, thus costs a descriptor and a small
// buffer, never a worker, and the workers stay free for requests that have
// arrived. After its reply a worker with no other request waiting waits a
// moment for the connection's next request: a client that sends it at once,
// as the update tool does, is served again without two threads woken for it. Otherwise, or when that
// request is not whole at once, the kept connection goes back to the reader,
// which the connection's next bytes wake: the hand-back itself wakes no one.
//
// What the reader refuses (see request_reader.h), and a request not complete
// by its deadline, get one short reply and the connection is closed. After
// the reply the reader still reads and drops what the client sends for a
// moment: closing with unread bytes resets the connection, which can destroy
// the reply before the client reads it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "posix/unique_fd.h"
#include "server/request_head.h"
#include "server/request_reader.h"
#include "server/socket_ends.h"

namespace tavrix::server {

struct HubSettings {
    RequestLimits limits;
    // For a whole request, head and body, from its first byte.
    std::chrono::milliseconds requestTimeout{10'000};
    // For a connection without a byte of a request: fresh, or kept after a reply.
    std::chrono::milliseconds idleTimeout{30'000};
    // For writing a refusal.
    std::chrono::milliseconds writeTimeout{5'000};
    std::size_t workers = 8;
    // Connections held at once. At the limit a new one replaces the one
    // that waits for a request nearest its deadline (or is closed when none
    // waits). 0: from the process's descriptor limit.
    std::size_t maxConnections = 0;
};

// A complete request, for a worker.
struct ReadyRequest {
    int socket = -1;
    RequestHead head;
    std::string body;
    std::chrono::steady_clock::time_point start;  // its first byte
    std::size_t earlier = 0;                      // requests served before on the connection
    const SocketEnds* ends = nullptr;             // the connection's: set for every request served
};

// A request refused by the reader, for the log.
struct Refusal {
    int status = 0;
    std::optional<RequestLine> line;  // when the head was read
    std::string firstLine;            // the first line as received, perhaps cut short
    std::string reason;
    std::string body;   // the reply's
    bool sent = false;  // the whole reply went out
    std::chrono::steady_clock::time_point start;
};

class ConnectionHub {
public:
    // Serves one request on a worker thread; true to keep the connection.
    using Serve = std::function<bool(const ReadyRequest&)>;
    // Told of each refusal, on the reader thread.
    using Refused = std::function<void(const Refusal&)>;

    ConnectionHub(HubSettings settings, Serve serve, Refused refused);
    ~ConnectionHub();  // Close()
    ConnectionHub(const ConnectionHub&) = delete;
    ConnectionHub& operator=(const ConnectionHub&) = delete;

    // Takes the accepted socket `sock`; the threads start on first use. After
    // Close() the socket is closed at once.
    void Adopt(int sock);
    // Readable from Close() on: a worker's waits watch it.
    int StopFd() const { return stop_.Get(); }
    // Ends every connection, requests being served included (their writes
    // fail), and returns when the threads are done. For good.
    void Close();

private:
    struct Connection;
    using Clock = std::chrono::steady_clock;
    using ConnectionPtr = std::unique_ptr<Connection>;
    enum class State { kNew, kRunning, kClosed };

    void ReaderLoop();
    void WorkerLoop();
    // The connection's next request, when it comes whole within a moment of
    // the reply: then it is `c.request`, for this worker to serve.
    bool NextRequestHere(Connection& c);
    // The request `c.reader` found complete becomes `c.request`.
    void TakeRequest(Connection& c);
    void Notify();

    // Reader thread only, from here on.
    void TakeIncoming();
    void Welcome(int sock);
    // `watched`: already in the epoll set (a connection a worker handed back).
    void Hold(ConnectionPtr connection, bool watched);
    void OnEvent(int fd);
    void ReadMore(Connection& c);
    void Examine(Connection& c);
    void Dispatch(Connection& c);
    void Refuse(Connection& c, int status, std::string reason);
    void WriteRefusal(Connection& c);
    void Drain(Connection& c);
    void Expire();
    void SetDeadline(Connection& c, Clock::time_point deadline);
    void Watch(Connection& c, unsigned events);
    void Drop(Connection& c);
    int WaitMs() const;

    const HubSettings settings_;
    const std::size_t maxConnections_;
    const Serve serve_;
    const Refused refused_;
    UniqueFd stop_;    // eventfd, written once by Close()
    UniqueFd notify_;  // eventfd: something for the reader to take
    UniqueFd epoll_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    State state_ = State::kNew;
    std::vector<int> adopted_;             // new sockets for the reader
    std::vector<ConnectionPtr> returned_;  // kept after a reply, for the reader
    std::deque<ConnectionPtr> queue_;      // complete requests for the workers
    std::atomic<std::size_t> open_{0};     // connections held, wherever they are

    std::mutex joinMutex_;
    std::thread reader_;
    std::vector<std::thread> workers_;

    // The reader's own.
    std::unordered_map<int, ConnectionPtr> connections_;
    std::set<std::pair<Clock::time_point, int>> deadlines_;
    std::vector<char> scratch_;
};

}  // namespace tavrix::server
