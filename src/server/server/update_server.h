#pragma once
// The reference update server: serves device trees from a folder the way the
// update tool expects, and can be told to fail on purpose. Runs in-process
// (tests, benchmark) or as the tavrix-update-server program.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "server/fault_plan.h"
#include "server/request_counts.h"

namespace tavrix::server {

struct ServerOptions {
    // Holds one tree per device serial (root/<serial>/...) and optionally
    // root/_default/... for every other serial.
    std::filesystem::path root;
    std::string bind = "127.0.0.1";
    int port = 6060;  // 0: any free port, see Port()
    // How long a stall fault keeps the client waiting: past its time-out.
    std::chrono::seconds stall{70};
    // How long a connection may wait without sending a byte of a request:
    // kept after a reply for the client's next one, or fresh.
    std::chrono::milliseconds keepAliveTimeout{30'000};
    // How long a request, head and body, may take to arrive from its first
    // byte; then it gets a 408 and the connection is closed.
    std::chrono::milliseconds headerTimeout{10'000};
    // The largest request body taken (by Content-Length); a bigger one gets a
    // 413 before a byte of it is read. The tool's are a few hundred bytes.
    std::size_t maxBody = 16 * 1024;
    std::ostream* log = nullptr;  // the request log; stderr when null
    // Connections held at once (see FrontSettings); 0: from the process's
    // descriptor limit.
    std::size_t maxConnections = 0;
    // Threads serving the connections; 0: one per core, at least two.
    std::size_t threads = 0;
    // Each write of a reply may take this long plus its bytes at minRate
    // (bytes a second): a client that reads slower loses its connection.
    std::chrono::milliseconds writeTimeout{5'000};
    std::size_t minRate = 8 * 1024;
};

class UpdateServer {
public:
    explicit UpdateServer(ServerOptions options);
    ~UpdateServer();  // stops
    UpdateServer(const UpdateServer&) = delete;
    UpdateServer& operator=(const UpdateServer&) = delete;

    // Binds and serves on a thread of its own; false when it cannot bind, or
    // when already started once.
    bool Start();
    // The port bound; -1 before Start() succeeds.
    int Port() const;
    // Ends every request under way, stalled ones included, and returns when
    // serving has stopped. Harmless when not serving.
    void Stop();

    void AddFault(const Fault& fault);
    void ClearFaults();
    std::vector<Fault> PendingFaults() const;

    RequestCounts Counts() const;
    void ResetCounts();
    // Connections held now, whatever each is doing.
    std::size_t Connections() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::server
