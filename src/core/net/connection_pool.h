#pragma once
// The requests of one walk over a small pool of connections: each a client
// of its own (a keep-alive session) on a thread of its own, sending the very
// requests the walk would send over one. Across a real network every request
// waits a round trip; a few at once fill the link.
//
// Design notes. Conservative with servers: a walk starts on the first
// connection alone and opens the next only once each open one has answered
// since the last was opened, while work is waiting. A request
// that fails on any connection but the first ends that connection for the
// rest of the walk, and the request goes back to the front of its queue
// for another, uncounted: a server that refuses or resets a further
// connection costs concurrency, never a file. Only the first connection
// makes a request's attempts that count.
//
// A piece of work may hold its connection once done (a download whose
// bytes lie in that connection's buffer): the connection takes nothing
// more until the submitter releases it. With one connection, work is taken
// strictly in the order submitted, so the requests go out in the walk's
// own order; with more, listings go before downloads, as the walk waits
// for them.

#include <atomic>
#include <cstdint>
#include <deque>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/server_requests.h"

namespace tavrix {

class ConnectionPool {
public:
    static constexpr int kDefaultConnections = 4;
    static constexpr int kMostConnections = 16;
    // Attempts of a request on the first connection.
    static constexpr int kAttempts = 3;

    // `first`, the caller's own requests, is connection 0; it must outlive the pool.
    explicit ConnectionPool(ServerRequests& first);
    ~ConnectionPool();
    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    // How many connections the next walk may open, from 1 (every request in
    // the order made) to kMostConnections.
    void SetMaxConnections(int count);
    // How many it may open: the count set, as far as the client can have
    // others (ServerRequests::Another), which are made at a walk's start.
    int MaxConnections() const;

    // The requests of connection `index`, 0 to MaxConnections() - 1.
    ServerRequests& Requests(int index);

    // A piece of work for connection `connection`, making at most `attempts`
    // requests: true when the server answered.
    using Work = std::function<bool(int connection, int attempts)>;
    enum class Lane { kListing, kDownload };

    class Ticket {
    public:
        // Once done: whether the work succeeded, and on which connection.
        bool Ok() const { return ok_; }
        int Connection() const { return connection_; }

    private:
        friend class ConnectionPool;
        enum class State { kQueued, kRunning, kDone };
        State state_ = State::kQueued;
        bool ok_ = false;
        int connection_ = -1;
        bool holds_ = false;
        bool released_ = false;
        Lane lane_ = Lane::kDownload;
        std::uint64_t order_ = 0;
        Work work_;
    };
    using TicketPtr = std::shared_ptr<Ticket>;

    // A walk starts: the first connection at once. Running() until End().
    void Begin();
    bool Running() const { return running_; }
    // Queues `work`; `holds`: its connection waits for Release once it is done.
    TicketPtr Submit(Lane lane, bool holds, Work work);
    bool Done(const Ticket& ticket) const;
    // Returns once `ticket` is done.
    void WaitFor(const Ticket& ticket);
    // How many tickets are done so far in this walk; WaitPast returns once
    // more than `seen` are.
    std::uint64_t Finished() const;
    void WaitPast(std::uint64_t seen);
    // The connection a done, holding ticket kept takes work again.
    void Release(Ticket& ticket);
    // Nothing queued starts (it is done, failed); what runs ends soon, failed.
    void Abandon();
    // The walk has ended: every connection's thread has ended on return.
    void End();

    // Of the last walk: connections opened, and those the server would not keep.
    int Opened() const;
    int Dropped() const;

private:
    void Serve(int connection);
    bool HasWork() const;
    TicketPtr TakeNext();
    void MaybeOpenNext();
    bool Open(int connection);
    void Finish(Ticket& ticket, bool ok);

    ServerRequests& first_;
    std::vector<std::unique_ptr<ServerRequests>> others_;  // connections 1..; kept between walks
    int wanted_ = kDefaultConnections;
    std::atomic<bool> cancel_{false};  // every connection's client watches it
    bool running_ = false;             // the walk's thread only

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Under mutex_:
    std::deque<TicketPtr> listings_, downloads_;
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    std::vector<std::thread> threads_;
    std::vector<bool> holding_;
    int max_ = 1;        // connections this walk may have
    int opened_ = 0;     // connections opened in this walk, numbered from 0
    std::vector<bool> answered_;  // each connection: answered since the last was opened
    int dropped_ = 0;
    bool priority_ = false;  // listings before downloads
    bool stopping_ = false;
    bool abandoned_ = false;
};

}  // namespace tavrix
