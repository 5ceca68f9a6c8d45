/*
 * Accepts TCP connections on an Asio io_context run by a pool of threads, gives each one an
 * HttpSession, and keeps a registry of the connections held, keyed by session pointer. Sessions
 * call back through SessionFront: the handler and finished callbacks, and Waiting, Busy and Gone,
 * which keep the registry's idle deadlines current. At the connection limit, that registry lets a
 * new connection push out the idle one nearest its deadline. Stop closes the acceptor, aborts
 * every live session on its own executor, releases the work guard and joins the threads. HttpFront
 * forwards to Impl and records the port that Start returns.
 */
#include "server/http_front.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "server/http_session.h"

namespace tavrix::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// A failed accept (out of descriptors) is tried again after this.
constexpr std::chrono::milliseconds kAcceptRetry(50);

// The descriptor limit less 64 spare, capped at 4096: a limit of 1024 gives 960, a limit of 100
// (not above 128) gives 64, and an unlimited or unreadable limit gives 4096.
std::size_t DefaultMaxConnections() {
    // Room left for the files being sent and the server's own descriptors.
    constexpr rlim_t kSpare = 64;
    constexpr rlim_t kMost = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
    if (limit.rlim_cur <= 2 * kSpare) return kSpare;
    return static_cast<std::size_t>(std::min(limit.rlim_cur - kSpare, kMost));
}

}  // namespace

class HttpFront::Impl final : public SessionFront {
public:
    // The acceptor has a strand of its own, and retry_ shares its executor, so accepts, retries
    // and the close posted by Stop run one at a time.
    Impl(FrontSettings settings, Handler handler, Finished finished)
        : settings_(std::move(settings)),
          maxConnections_(settings_.maxConnections > 0 ? settings_.maxConnections : DefaultMaxConnections()),
          handler_(std::move(handler)),
          finished_(std::move(finished)),
          ioc_(static_cast<int>(Threads())),
          acceptor_(asio::make_strand(ioc_)),
          retry_(acceptor_.get_executor()) {}

    ~Impl() { Stop(); }

    int Start();
    void Stop();
    std::size_t Connections() const {
        const std::lock_guard lock(mutex_);
        return held_.size();
    }

private:
    // The weak_ptr does not keep a session alive; lock() yields null once it has been freed.
    struct Held {
        std::weak_ptr<HttpSession> session;
        bool waiting = false;  // for a request, under `deadline`
        Clock::time_point deadline;
    };

    std::size_t Threads() const {
        if (settings_.threads > 0) return settings_.threads;
        // An unknown core count (0) or a single core still gets two threads.
        return std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }

    void Accept();
    void OnAccept(error_code ec, tcp::socket socket);
    // What the connections call back.
    const FrontSettings& Settings() const override { return settings_; }
    void Handle(Served& served) override { handler_(served); }
    void Finish(const Served& served, std::uint64_t bodyBytes, Clock::duration took) override {
        finished_(served, bodyBytes, took);
    }
    // The registry of held connections, under mutex_.
    void Waiting(HttpSession* session, Clock::time_point deadline) override;
    void Busy(HttpSession* session) override;
    void Gone(HttpSession* session) override;

    const FrontSettings settings_;
    const std::size_t maxConnections_;
    const Handler handler_;
    const Finished finished_;
    // Before the io_context: connections still queued in it when it goes
    // leave the registry as they go.
    mutable std::mutex mutex_;
    std::unordered_map<HttpSession*, Held> held_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

int HttpFront::Impl::Start() {
    // started_ stays set even when binding fails below, so a front that failed to bind cannot be
    // started again.
    if (started_) return -1;
    started_ = true;
    error_code ec;
    tcp::resolver resolver(ioc_);
    const auto endpoints = resolver.resolve(settings_.bind, std::to_string(settings_.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || endpoints.empty()) return -1;
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    acceptor_.open(endpoint.protocol(), ec);
    // No SO_REUSEPORT: a second server must fail to take the port, not share it.
    if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    // As long a queue as the kernel allows: a burst of connections is not
    // turned away to try again a second later.
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor_.close(ec);
        return -1;
    }
    // With port 0 in the settings the kernel picks the port, and this reads back which one it
    // picked.
    const int port = acceptor_.local_endpoint(ec).port();
    if (ec) return -1;
    // The work guard keeps run() from returning while nothing is queued; Stop resets it so the
    // threads end once their work is done.
    work_.emplace(ioc_.get_executor());
    Accept();
    for (std::size_t i = 0; i < Threads(); ++i) threads_.emplace_back([this] { ioc_.run(); });
    return port;
}

void HttpFront::Impl::Accept() {
    acceptor_.async_accept(asio::make_strand(ioc_),
                           [this](error_code ec, tcp::socket socket) { OnAccept(ec, std::move(socket)); });
}

void HttpFront::Impl::OnAccept(error_code ec, tcp::socket socket) {
    // Once Stop has closed the acceptor, the pending accept completes with an error; returning
    // here ends the accept loop instead of retrying.
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
        // Out of descriptors, most likely: a pause rather than a busy loop.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code waited) {
            if (!waited && !stopping_) Accept();
        });
        return;
    }
    std::shared_ptr<HttpSession> session;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        // With a limit of 960 and 960 held, the waiting connection with the earliest deadline is
        // aborted and erased, making room; busy connections are never chosen.
        if (held_.size() >= maxConnections_) {
            // The connection waiting for a request nearest its deadline makes room.
            auto nearest = held_.end();
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->second.waiting && (nearest == held_.end() || it->second.deadline < nearest->second.deadline))
                    nearest = it;
            }
            if (nearest != held_.end()) {
                if (std::shared_ptr<HttpSession> old = nearest->second.session.lock()) {
                    // Abort runs on the old session's own executor, where its other handlers run,
                    // and the entry is erased at once so the new connection fits.
                    asio::post(old->Executor(), [old] { old->Abort(); });
                }
                held_.erase(nearest);
            }
        }
        // When no held connection was waiting, the registry is still full and the accepted socket
        // is closed as it goes out of scope.
        if (held_.size() < maxConnections_) {
            session = std::make_shared<HttpSession>(*this, std::move(socket));
            // A fresh connection counts as waiting under the idle deadline, so it can itself be
            // pushed out before it sends a byte.
            held_[session.get()] = Held{session, true, Clock::now() + settings_.idleTimeout};
        }
    }
    if (session) asio::post(session->Executor(), [session] { session->Begin(); });
    Accept();
}

void HttpFront::Impl::Waiting(HttpSession* session, Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(session);
    // A session already erased, pushed out or stopping, is not added back.
    if (found == held_.end()) return;
    found->second.waiting = true;
    found->second.deadline = deadline;
}

void HttpFront::Impl::Busy(HttpSession* session) {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(session);
    if (found != held_.end()) found->second.waiting = false;
}

void HttpFront::Impl::Gone(HttpSession* session) {
    const std::lock_guard lock(mutex_);
    held_.erase(session);
}

void HttpFront::Impl::Stop() {
    // Without a successful Start, or on a second call, there are no threads and nothing to do.
    if (threads_.empty()) return;
    std::vector<std::shared_ptr<HttpSession>> sessions;
    {
        const std::lock_guard lock(mutex_);
        // Setting stopping_ under mutex_ means OnAccept, which checks it under the same lock,
        // cannot register a session after this snapshot.
        stopping_ = true;
        for (auto& [key, held] : held_) {
            if (std::shared_ptr<HttpSession> session = held.session.lock()) sessions.push_back(std::move(session));
        }
    }
    asio::post(acceptor_.get_executor(), [this] {
        error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    });
    for (const std::shared_ptr<HttpSession>& session : sessions)
        asio::post(session->Executor(), [session] { session->Abort(); });
    // Dropping these references leaves the posted handlers as the sessions' last owners.
    sessions.clear();
    work_.reset();
    for (std::thread& thread : threads_) thread.join();
    threads_.clear();
}

HttpFront::HttpFront(FrontSettings settings, Handler handler, Finished finished)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(handler), std::move(finished))) {}

HttpFront::~HttpFront() { Stop(); }

bool HttpFront::Start() {
    const int port = impl_->Start();
    // Impl::Start returns -1 on any failure, and a bound port is never 0.
    if (port <= 0) return false;
    port_ = port;
    return true;
}

void HttpFront::Stop() { impl_->Stop(); }

std::size_t HttpFront::Connections() const { return impl_->Connections(); }

}  // namespace tavrix::server
