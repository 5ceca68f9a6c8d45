#include "server/update_server.h"

#include <sys/socket.h>

#include <atomic>
#include <iostream>
#include <thread>

#include "server/connection_server.h"
#include "server/control_handlers.h"
#include "server/device_handlers.h"
#include "server/request_context.h"
#include "server/request_log.h"
#include "server/stop_latch.h"

namespace tavrix::server {
namespace {

// Workers serve requests that have arrived in full, never a connection that
// waits; a stalled reply (a fault) holds one, though.
constexpr std::size_t kWorkers = 32;
// The tool runs many requests over one connection.
constexpr std::size_t kKeepAliveMaxCount = 100'000;

HubSettings Settings(const ServerOptions& options) {
    HubSettings settings;
    settings.limits.maxBody = options.maxBody;
    settings.requestTimeout = options.headerTimeout;
    settings.idleTimeout = options.keepAliveTimeout;
    settings.workers = kWorkers;
    return settings;
}

std::uint64_t BodyBytes(const httplib::Response& res) {
    return res.content_provider_ ? res.content_length_ : res.body.size();
}

}  // namespace

class UpdateServer::Impl {
public:
    explicit Impl(ServerOptions options)
        : options_(std::move(options)),
          log_(options_.log != nullptr ? *options_.log : std::cerr),
          device_(options_.root, options_.stall, faults_, stopping_, tally_),
          control_(faults_, tally_),
          http_(Settings(options_)) {
        Route();
    }

    ~Impl() { Stop(); }

    bool Start() {
        if (started_) return false;
        started_ = true;
        if (options_.port == 0) {
            port_ = http_.bind_to_any_port(options_.bind);
        } else if (http_.bind_to_port(options_.bind, options_.port)) {
            port_ = options_.port;
        }
        if (port_ <= 0) {
            port_ = -1;
            return false;
        }
        http_.WidenBacklog();
        thread_ = std::thread([this] {
            http_.listen_after_bind();
            listenReturned_ = true;
        });
        // stop() is lost on a server not yet running: wait until it runs.
        while (!http_.is_running() && !listenReturned_)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    void Stop() {
        if (!thread_.joinable()) return;
        stopping_.Trigger();
        http_.stop();
        http_.CloseConnections();
        thread_.join();
    }

    int port_ = -1;
    FaultPlan faults_;
    RequestTally tally_;

private:
    void Route() {
        // httplib's default adds SO_REUSEPORT, which lets a second server take
        // the same port silently instead of failing to start.
        http_.set_socket_options([](socket_t sock) {
            const int on = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        });
        http_.set_keep_alive_max_count(kKeepAliveMaxCount);

        using httplib::Request;
        using httplib::Response;
        http_.Post(std::string(kListingPath),
                   [this](const Request& q, Response& r) { device_.Listing(q, r); });
        http_.Post(std::string(kDownloadPath),
                   [this](const Request& q, Response& r) { device_.DownloadByForm(q, r); });
        http_.Post(std::string(kControlFaultPath),
                   [this](const Request& q, Response& r) { control_.AddFault(q, r); });
        http_.Post(std::string(kControlResetPath),
                   [this](const Request& q, Response& r) { control_.Reset(q, r); });
        http_.Get(std::string(kControlStatsPath),
                  [this](const Request& q, Response& r) { control_.Stats(q, r); });
        // Address downloads are matched by prefix here rather than by a route:
        // std::regex recurses once per character, and file paths can be long.
        // The raw target is matched, as the handler reads it.
        http_.set_pre_routing_handler([this](const Request& q, Response& r) {
            const std::string& target = RequestContext::Current().target;
            if (q.method != "GET" || !target.starts_with(std::string(kDownloadPath) + "/"))
                return httplib::Server::HandlerResponse::Unhandled;
            device_.DownloadByAddress(target, r);
            return httplib::Server::HandlerResponse::Handled;
        });
        http_.LogTo([this](const Request& q, const Response& r) { Log(q, r); });
    }

    void Log(const httplib::Request& req, const httplib::Response& res) {
        const RequestContext& context = RequestContext::Current();
        LogRecord record{req.method,
                         context.target.empty() ? req.target : context.target,
                         {},
                         res.status,
                         BodyBytes(res),
                         std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - context.Start())
                             .count(),
                         context.note};
        if (context.fields) {
            record.fields = *context.fields;
        } else {
            for (const auto& [name, value] : req.params) record.fields.emplace_back(name, value);
        }
        log_.Write(record);
    }

    ServerOptions options_;
    RequestLog log_;
    StopLatch stopping_;
    DeviceHandlers device_;
    ControlHandlers control_;
    ConnectionServer http_;
    std::thread thread_;
    std::atomic<bool> listenReturned_{false};
    bool started_ = false;
};

UpdateServer::UpdateServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::Start() { return impl_->Start(); }
int UpdateServer::Port() const { return impl_->port_; }
void UpdateServer::Stop() { impl_->Stop(); }
void UpdateServer::AddFault(const Fault& fault) { impl_->faults_.Add(fault); }
void UpdateServer::ClearFaults() { impl_->faults_.Clear(); }
std::vector<Fault> UpdateServer::PendingFaults() const { return impl_->faults_.Pending(); }
RequestCounts UpdateServer::Counts() const { return impl_->tally_.Snapshot(); }
void UpdateServer::ResetCounts() { impl_->tally_.Reset(); }

}  // namespace tavrix::server
