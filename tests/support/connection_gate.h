#pragma once
// A loopback TCP relay in front of a test's server that numbers the
// connections it accepts (from 1) and can refuse chosen ones: reset at once,
// or reset once the client's request has come. It keeps every byte clients
// sent through it, per connection, so a test can see the requests exactly
// as they went over the wire. Each request reaches the server a moment
// late, as across a network.

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tavrix::test {

class ConnectionGate {
public:
    enum class Refusal {
        kResetAtOnce,        // accepted, then reset before a byte is read
        kResetAfterRequest,  // reset once the client's first bytes came
        kBusyPage,           // a 503 with an HTML page for the first request, then closed
    };

    // In front of 127.0.0.1:`serverPort`; the connections numbered in
    // `refused` get `refusal`.
    ConnectionGate(int serverPort, std::set<int> refused = {}, Refusal refusal = Refusal::kResetAtOnce);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    int Port() const { return port_; }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Connections accepted so far, and those refused.
    int Accepted() const { return accepted_; }
    int Refused() const { return refusedCount_; }
    // What the clients sent on each relayed connection, in the order accepted.
    std::vector<std::string> Sent() const;

private:
    void AcceptLoop();
    void Relay(int client, std::size_t slot);

    int serverPort_;
    std::set<int> refused_;
    Refusal refusal_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> accepted_{0};
    std::atomic<int> refusedCount_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> sent_;  // under mutex_
    std::vector<int> open_;          // under mutex_: sockets to shut down at the end
    std::vector<std::thread> relays_;
    std::thread acceptor_;
};

// The requests of one connection's bytes: each head with its body (by its
// Content-Length), as sent.
std::vector<std::string> SplitRequests(const std::string& bytes);

}  // namespace tavrix::test
