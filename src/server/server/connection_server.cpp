#include "server/connection_server.h"

#include <sys/socket.h>

#include "server/connection_stream.h"
#include "server/request_context.h"
#include "server/request_head.h"

namespace tavrix::server {
namespace {

// Runs each accepted socket's hand-over on the accepting thread: it only
// passes the socket on, so no thread pool is needed before the hub.
class HandOver final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override {}
};

std::chrono::milliseconds Timeout(time_t sec, time_t usec) {
    return std::chrono::seconds(sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::microseconds(usec));
}

// The connection loop put "Connection: close" in what httplib read when it
// closes, and httplib then says so itself.
void SetConnectionHeader(const httplib::Request&, httplib::Response& res) {
    if (!res.has_header("Connection")) res.set_header("Connection", "Keep-Alive");
}

}  // namespace

ConnectionServer::ConnectionServer(const HubSettings& settings)
    : hub_(
          settings, [this](const ReadyRequest& request) { return Serve(request); },
          [this](const Refusal& refusal) { LogRefusal(refusal); }) {
    new_task_queue = [] { return new HandOver; };
    set_post_routing_handler(SetConnectionHeader);
    // The hub refuses bigger bodies before reading them; this only backs it.
    set_payload_max_length(settings.limits.maxBody);
}

void ConnectionServer::CloseConnections() { hub_.Close(); }

void ConnectionServer::WidenBacklog() {
    // Listening again on a listening socket only changes its queue.
    ::listen(svr_sock_, SOMAXCONN);
}

void ConnectionServer::LogTo(httplib::Logger logger) {
    logger_ = logger;
    set_logger(std::move(logger));
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
    hub_.Adopt(sock);
    return true;
}

bool ConnectionServer::Serve(const ReadyRequest& request) {
    const bool keep = request.earlier + 1 < keep_alive_max_count_ && KeepsConnection(request.head);
    ConnectionStream stream(request.socket, *request.ends, hub_.StopFd(),
                            Timeout(write_timeout_sec_, write_timeout_usec_),
                            HeadForHttplib(request.head, keep) + request.body);
    RequestContext& context = RequestContext::Current();
    context.Begin(&stream, request.start);
    context.target = request.head.line.target;
    bool closed = false;
    const bool ok = process_request(stream, !keep, closed, nullptr);
    context.End();
    return ok && keep && !closed && !stream.Aborted();
}

void ConnectionServer::LogRefusal(const Refusal& refusal) {
    if (!logger_) return;
    RequestContext& context = RequestContext::Current();
    context.Begin(nullptr, refusal.start);
    httplib::Request req;
    if (refusal.line) {
        req.method = refusal.line->method;
        req.target = refusal.line->target;
        context.target = refusal.line->target;
    } else {
        req.method = std::string(1, '-');  // a literal here trips GCC 12's -Wrestrict under ASan
        req.target = refusal.firstLine;
    }
    httplib::Response res;
    res.status = refusal.status;
    if (refusal.sent) res.body = refusal.body;
    context.note = refusal.reason + ", connection closed";
    logger_(req, res);
    context.End();
}

}  // namespace tavrix::server
