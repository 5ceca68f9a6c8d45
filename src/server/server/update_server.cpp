/*
 * Wires a request log, device handlers, control handlers and an HTTP front together behind a
 * pimpl. The front's threads call Route for each request, which dispatches on method and path to a
 * device or control handler, or replies 404. After each reply they call Log, which writes one
 * record. The FaultPlan and RequestTally are shared between the handlers and the public methods,
 * which reach them through impl_. Start can succeed only once, and the destructor runs Stop.
 */
#include "server/update_server.h"

#include <iostream>

#include "server/control_handlers.h"
#include "server/device_handlers.h"
#include "server/http_front.h"
#include "server/request_log.h"

namespace tavrix::server {
namespace {

// Maps the server options onto the front's settings: headerTimeout becomes requestTimeout and
// keepAliveTimeout becomes idleTimeout.
FrontSettings Settings(const ServerOptions& options) {
    FrontSettings settings;
    settings.bind = options.bind;
    settings.port = options.port;
    settings.maxBody = options.maxBody;
    settings.requestTimeout = options.headerTimeout;
    settings.idleTimeout = options.keepAliveTimeout;
    settings.maxConnections = options.maxConnections;
    settings.threads = options.threads;
    settings.writeTimeout = options.writeTimeout;
    settings.minRate = options.minRate;
    return settings;
}

// The path a request is routed on: the target up to its last "?" (names in
// an address download may hold one), taken as it is.
std::string_view RoutePath(std::string_view target) { return target.substr(0, target.rfind('?')); }

}  // namespace

class UpdateServer::Impl {
public:
    // Members are built in declaration order, so faults_ and tally_ (declared first) exist before
    // device_ and control_ take them, and options_ is filled before the rest read it. The two
    // lambdas capture this and run on the front's threads.
    explicit Impl(ServerOptions options)
        : options_(std::move(options)),
          log_(options_.log != nullptr ? *options_.log : std::cerr),
          device_(options_.root, options_.stall, faults_, tally_),
          control_(faults_, tally_),
          http_(
              Settings(options_), [this](Served& served) { Route(served); },
              [this](const Served& served, std::uint64_t bytes, std::chrono::steady_clock::duration took) {
                  Log(served, bytes, took);
              }) {}

    // Stop runs before any member is destroyed, so the front is told to stop while the handlers
    // and log its callbacks use still exist.
    ~Impl() { Stop(); }

    // started_ is set before the front starts, so a failed bind also uses up the one start; any
    // later call returns false. port_ stays -1 unless the front started.
    bool Start() {
        if (started_) return false;
        started_ = true;
        if (!http_.Start()) return false;
        port_ = http_.Port();
        return true;
    }

    void Stop() { http_.Stop(); }
    std::size_t Connections() const { return http_.Connections(); }

    // Public so the UpdateServer methods below can reach them through impl_.
    int port_ = -1;
    FaultPlan faults_;
    RequestTally tally_;

private:
    // The routed path ends before the last '?': for a target "/p?x?y" it is "/p?x". POST is routed
    // to exactly four paths by exact match.
    void Route(Served& served) {
        const Request& request = served.request;
        const std::string_view path = RoutePath(request.target);
        if (request.method == "POST") {
            if (path == kListingPath) return device_.Listing(served);
            if (path == kDownloadPath) return device_.DownloadByForm(served);
            if (path == kControlFaultPath) return control_.AddFault(served);
            if (path == kControlResetPath) return control_.Reset(served);
        } else if (request.method == "GET") {
            // Address downloads are matched by prefix on the raw target, as
            // the handler reads it.
            if (request.target.starts_with(std::string(kDownloadPath) + "/"))
                return device_.DownloadByAddress(served);
            // Matched on the routed path, so a query after the stats path is ignored.
            if (path == kControlStatsPath) return control_.Stats(served);
        }
        // Any other method or path, and any POST or GET that matched nothing, gets 404 with empty
        // text.
        served.reply.SetText(404, {}, {});
    }

    // The duration is cut down to whole milliseconds: 1.9 ms is logged as 1.
    void Log(const Served& served, std::uint64_t bytes, std::chrono::steady_clock::duration took) {
        const Request& request = served.request;
        LogRecord record{request.method,
                         request.target,
                         {},
                         served.reply.status,
                         bytes,
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count(),
                         served.note};
        // Fields a handler recorded are logged as they are. Otherwise they are reparsed: first the
        // query after the last '?', then for POST the body's fields after them.
        if (served.fields) {
            record.fields = *served.fields;
        } else {
            // The form fields of the query and of a POST body.
            if (const std::size_t query = request.target.rfind('?'); query != std::string::npos)
                record.fields = ParseForm(std::string_view(request.target).substr(query + 1));
            if (request.method == "POST") {
                for (auto& field : ParseForm(request.body)) record.fields.push_back(std::move(field));
            }
        }
        log_.Write(record);
    }

    ServerOptions options_;
    RequestLog log_;
    DeviceHandlers device_;
    ControlHandlers control_;
    HttpFront http_;  // last: its threads use everything above
    bool started_ = false;
};

UpdateServer::UpdateServer(ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

UpdateServer::~UpdateServer() = default;

bool UpdateServer::Start() { return impl_->Start(); }
int UpdateServer::Port() const { return impl_->port_; }
void UpdateServer::Stop() { impl_->Stop(); }
// Goes into the same FaultPlan the device and control handlers were given, so the next matching
// request sees it.
void UpdateServer::AddFault(const Fault& fault) { impl_->faults_.Add(fault); }
void UpdateServer::ClearFaults() { impl_->faults_.Clear(); }
std::vector<Fault> UpdateServer::PendingFaults() const { return impl_->faults_.Pending(); }
RequestCounts UpdateServer::Counts() const { return impl_->tally_.Snapshot(); }
void UpdateServer::ResetCounts() { impl_->tally_.Reset(); }
std::size_t UpdateServer::Connections() const { return impl_->Connections(); }

}  // namespace tavrix::server
