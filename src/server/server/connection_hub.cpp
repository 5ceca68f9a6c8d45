#include "server/connection_hub.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace tavrix::server {
namespace {

// After a refusal: how much more is read and dropped before closing, how long
// a pause ends that, and how long it may take at most.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerQuiet(200);
constexpr std::chrono::milliseconds kLingerMost(2000);
// The first line as a refusal's log shows it.
constexpr std::size_t kLoggedLine = 256;
// A connection's buffer keeps no more room than this between requests.
constexpr std::size_t kKeptCapacity = 16 * 1024;
constexpr std::size_t kReceiveSize = 64 * 1024;
// How long a worker waits for a kept connection's next request before it
// hands the connection back to the reader.
constexpr int kNextRequestWaitMs = 1;
constexpr int kEvents = 64;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

std::size_t DefaultMaxConnections() {
    // Room left for the files being sent and the server's own descriptors.
    constexpr rlim_t kSpare = 64;
    constexpr rlim_t kMost = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
    if (limit.rlim_cur <= 2 * kSpare) return kSpare;
    return static_cast<std::size_t>(std::min(limit.rlim_cur - kSpare, kMost));
}

const char* Phrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 408:
            return "Request Timeout";
        case 411:
            return "Length Required";
        case 413:
            return "Payload Too Large";
        case 415:
            return "Unsupported Media Type";
        default:
            return "Error";
    }
}

std::string RefusalBody(int status) {
    switch (status) {
        case 408:
            return "request not received in time\n";
        case 411:
            return "a request body needs Content-Length\n";
        case 413:
            return "request body too large\n";
        case 415:
            return "encoded request bodies are not accepted\n";
        default:
            return "malformed request\n";
    }
}

std::string FirstLine(std::string_view bytes) {
    bytes = bytes.substr(0, std::min(bytes.find('\n'), kLoggedLine));
    while (bytes.ends_with('\r')) bytes.remove_suffix(1);
    return std::string(bytes);
}

void Signal(int eventFd) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(eventFd, &one, sizeof one);
}

bool Retry(ssize_t n) {
    return n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

struct ConnectionHub::Connection {
    enum class Phase { kReading, kRefusing, kLingering };

    Connection(int sock, const RequestLimits& limits, std::atomic<std::size_t>& counter)
        : fd(sock), reader(limits), openCount(counter) {
        ++openCount;
    }
    ~Connection() {
        fd.Reset();
        --openCount;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    UniqueFd fd;
    std::string received;  // from the first byte of the request being read
    RequestReader reader;
    Phase phase = Phase::kReading;
    bool continued = false;  // "100 Continue" sent for this request
    Clock::time_point start;
    std::optional<Clock::time_point> deadline;
    std::size_t served = 0;
    std::optional<SocketEnds> ends;  // asked for by the first request served
    ReadyRequest request;            // while with a worker
    Clock::time_point returnedAt;  // handed back by a worker
    // A refusal being written, then the bytes dropped after it.
    Refusal refusal;
    std::string out;
    std::size_t outAt = 0;
    std::size_t dropped = 0;
    Clock::time_point lingerEnd;
    std::atomic<std::size_t>& openCount;
};

ConnectionHub::ConnectionHub(HubSettings settings, Serve serve, Refused refused)
    : settings_(settings),
      maxConnections_(settings.maxConnections > 0 ? settings.maxConnections
                                                  : DefaultMaxConnections()),
      serve_(std::move(serve)),
      refused_(std::move(refused)),
      stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      notify_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      scratch_(kReceiveSize) {
    if (!stop_ || !notify_ || !epoll_) throw std::runtime_error("eventfd or epoll failed");
    for (const int fd : {stop_.Get(), notify_.Get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0)
            throw std::runtime_error("epoll_ctl failed");
    }
}

ConnectionHub::~ConnectionHub() { Close(); }

void ConnectionHub::Adopt(int sock) {
    ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
    // Replies go out as headers and body in separate writes; without this the
    // body waits for the client's delayed acknowledgement of the headers.
    const int on = 1;
    ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::kClosed) {
            ::close(sock);
            return;
        }
        if (state_ == State::kNew) {
            state_ = State::kRunning;
            reader_ = std::thread([this] { ReaderLoop(); });
            for (std::size_t i = 0; i < std::max<std::size_t>(settings_.workers, 1); ++i)
                workers_.emplace_back([this] { WorkerLoop(); });
        }
        adopted_.push_back(sock);
    }
    Notify();
}

void ConnectionHub::Close() {
    const std::lock_guard joining(joinMutex_);
    {
        const std::lock_guard lock(mutex_);
        state_ = State::kClosed;
    }
    Signal(stop_.Get());
    ready_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    const std::lock_guard lock(mutex_);
    for (const int sock : adopted_) ::close(sock);
    adopted_.clear();
    returned_.clear();
    queue_.clear();
}

void ConnectionHub::Notify() { Signal(notify_.Get()); }

void ConnectionHub::WorkerLoop() {
    while (true) {
        ConnectionPtr c;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty() || state_ == State::kClosed; });
            if (state_ == State::kClosed) {
                queue_.clear();
                return;
            }
            c = std::move(queue_.front());
            queue_.pop_front();
        }
        bool keep = true;
        do {
            if (!c->ends) c->ends = EndsOf(c->fd.Get());
            c->request.ends = &*c->ends;
            keep = serve_(c->request);
            c->request = ReadyRequest{};
            ++c->served;
        } while (keep && NextRequestHere(*c));
        if (!keep) continue;
        // Bytes read ahead may hold the next request already: no event comes for them.
        const bool pending = !c->received.empty();
        {
            const std::lock_guard lock(mutex_);
            if (state_ == State::kClosed) continue;
            // Watched again as it is handed back, under the lock, so that a
            // reader woken by it finds it: the next request wakes the reader,
            // which takes the connection then, or sooner (see WaitMs).
            epoll_event event{};
            event.events = EPOLLIN;
            event.data.fd = c->fd.Get();
            if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, c->fd.Get(), &event) != 0) continue;
            c->returnedAt = Clock::now();
            returned_.push_back(std::move(c));
        }
        if (pending) Notify();
    }
}

bool ConnectionHub::NextRequestHere(Connection& c) {
    // Bytes read ahead, and a request that is not whole at once, are the
    // reader's: it holds them under their deadline.
    if (!c.received.empty()) return false;
    {
        // Not while other requests wait for a worker.
        const std::lock_guard lock(mutex_);
        if (!queue_.empty() || state_ == State::kClosed) return false;
    }
    pollfd waits[2] = {{c.fd.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (::poll(waits, 2, kNextRequestWaitMs) <= 0 || waits[0].revents != POLLIN || waits[1].revents != 0)
        return false;
    std::array<char, kReceiveSize> bytes;
    const std::size_t want = std::min(bytes.size(), settings_.limits.maxHead + settings_.limits.maxBody);
    const ssize_t n = ::recv(c.fd.Get(), bytes.data(), want, 0);
    if (n <= 0) return false;  // an end or an error: the reader sees it too
    c.start = Clock::now();
    c.received.assign(bytes.data(), static_cast<std::size_t>(n));
    if (c.reader.Read(c.received) != RequestReader::Verdict::kComplete) return false;
    TakeRequest(c);
    return true;
}

void ConnectionHub::TakeRequest(Connection& c) {
    const std::size_t size = c.reader.Size();
    const std::size_t bodySize = c.reader.BodySize();
    c.request = ReadyRequest{c.fd.Get(), *c.reader.Head(), c.received.substr(size - bodySize, bodySize),
                             c.start, c.served};
    c.received.erase(0, size);
    if (c.received.capacity() > kKeptCapacity) c.received.shrink_to_fit();
    c.reader = RequestReader(settings_.limits);
    c.continued = false;
}

void ConnectionHub::ReaderLoop() {
    epoll_event events[kEvents];
    while (true) {
        const int n = ::epoll_wait(epoll_.Get(), events, kEvents, WaitMs());
        if (n < 0 && errno != EINTR) break;
        if (std::any_of(events, events + std::max(n, 0),
                        [this](const epoll_event& e) { return e.data.fd == stop_.Get(); }))
            break;
        // First: an event may be the next request of a connection handed back.
        TakeIncoming();
        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == notify_.Get()) {
                std::uint64_t count = 0;
                [[maybe_unused]] const ssize_t got = ::read(fd, &count, sizeof count);
            } else {
                OnEvent(fd);
            }
        }
        // Again, after the wake-up count was read: whatever came before that
        // read has no count left to wake the reader.
        TakeIncoming();
        Expire();
    }
    deadlines_.clear();
    connections_.clear();
}

int ConnectionHub::WaitMs() const {
    // Never past the idle time: a connection handed back meanwhile, unheard
    // of, has its idle deadline no sooner than that.
    const Clock::time_point now = Clock::now();
    Clock::time_point wake = now + settings_.idleTimeout;
    if (!deadlines_.empty()) wake = std::min(wake, deadlines_.begin()->first);
    const auto left = wake - now;
    // Rounded up, so that the deadline has passed when the wait ends.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

void ConnectionHub::TakeIncoming() {
    std::vector<int> adopted;
    std::vector<ConnectionPtr> returned;
    {
        const std::lock_guard lock(mutex_);
        adopted.swap(adopted_);
        returned.swap(returned_);
    }
    for (ConnectionPtr& c : returned) Hold(std::move(c), true);
    for (const int sock : adopted) Welcome(sock);
}

void ConnectionHub::Welcome(int sock) {
    if (open_.load() >= maxConnections_) {
        // The deadlines are in order: the first connection still waiting for
        // a request is the one nearest to being closed anyway.
        for (const auto& [when, fd] : deadlines_) {
            Connection& held = *connections_.at(fd);
            if (held.phase == Connection::Phase::kReading) {
                Drop(held);
                break;
            }
        }
    }
    if (open_.load() >= maxConnections_) {
        ::close(sock);
        return;
    }
    Hold(std::make_unique<Connection>(sock, settings_.limits, open_), false);
}

void ConnectionHub::Hold(ConnectionPtr connection, bool watched) {
    Connection& c = *connection;
    const int fd = c.fd.Get();
    if (!watched) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return;
    }
    c.phase = Connection::Phase::kReading;
    connections_.emplace(fd, std::move(connection));
    const Clock::time_point now = Clock::now();
    if (c.received.empty()) {
        // Idle from when it was handed back, not from when it was taken.
        SetDeadline(c, (watched ? c.returnedAt : now) + settings_.idleTimeout);
        return;
    }
    // The next request came with the last one.
    c.start = now;
    SetDeadline(c, now + settings_.requestTimeout);
    Examine(c);
}

void ConnectionHub::OnEvent(int fd) {
    const auto found = connections_.find(fd);
    if (found == connections_.end()) return;  // closed earlier in this round
    Connection& c = *found->second;
    switch (c.phase) {
        case Connection::Phase::kReading:
            return ReadMore(c);
        case Connection::Phase::kRefusing:
            return WriteRefusal(c);
        case Connection::Phase::kLingering:
            return Drain(c);
    }
}

void ConnectionHub::ReadMore(Connection& c) {
    // The reader decides on a request within this many bytes; more is never
    // read ahead, so that a connection's buffer stays bounded.
    const std::size_t most = settings_.limits.maxHead + settings_.limits.maxBody;
    if (c.received.size() >= most) return Refuse(c, 400, "malformed request");
    const std::size_t want = std::min(scratch_.size(), most - c.received.size());
    const ssize_t n = ::recv(c.fd.Get(), scratch_.data(), want, 0);
    if (Retry(n)) return;
    if (n <= 0) {
        if (c.received.empty()) return Drop(c);
        return Refuse(c, 400, "request cut short");
    }
    if (c.received.empty()) {
        c.start = Clock::now();
        SetDeadline(c, c.start + settings_.requestTimeout);
    }
    c.received.append(scratch_.data(), static_cast<std::size_t>(n));
    Examine(c);
}

void ConnectionHub::Examine(Connection& c) {
    switch (c.reader.Read(c.received)) {
        case RequestReader::Verdict::kNeedMore:
            if (c.reader.ExpectsContinue() && !c.continued) {
                c.continued = true;
                if (::send(c.fd.Get(), kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
                    static_cast<ssize_t>(kContinue.size()))
                    return Drop(c);
            }
            return;
        case RequestReader::Verdict::kRefused:
            return Refuse(c, c.reader.Status(), c.reader.Reason());
        case RequestReader::Verdict::kComplete:
            return Dispatch(c);
    }
}

void ConnectionHub::Dispatch(Connection& c) {
    const int fd = c.fd.Get();
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
    deadlines_.erase({*c.deadline, fd});
    c.deadline.reset();
    ConnectionPtr owned = std::move(connections_.extract(fd).mapped());
    TakeRequest(c);
    {
        const std::lock_guard lock(mutex_);
        if (state_ == State::kClosed) return;
        queue_.push_back(std::move(owned));
    }
    ready_.notify_one();
}

void ConnectionHub::Refuse(Connection& c, int status, std::string reason) {
    c.refusal.status = status;
    if (const std::optional<RequestHead>& head = c.reader.Head()) c.refusal.line = head->line;
    c.refusal.firstLine = FirstLine(c.received);
    c.refusal.reason = std::move(reason);
    c.refusal.start = c.start;
    c.refusal.body = RefusalBody(status);
    c.out = "HTTP/1.1 " + std::to_string(status) + " " + Phrase(status) +
            "\r\nConnection: close\r\nContent-Length: " + std::to_string(c.refusal.body.size()) +
            "\r\nContent-Type: text/plain\r\n\r\n" + c.refusal.body;
    c.outAt = 0;
    c.received.clear();
    c.received.shrink_to_fit();
    c.phase = Connection::Phase::kRefusing;
    SetDeadline(c, Clock::now() + settings_.writeTimeout);
    Watch(c, EPOLLOUT);
    WriteRefusal(c);
}

void ConnectionHub::WriteRefusal(Connection& c) {
    while (c.outAt < c.out.size()) {
        const ssize_t n =
            ::send(c.fd.Get(), c.out.data() + c.outAt, c.out.size() - c.outAt, MSG_NOSIGNAL);
        if (n > 0) {
            c.outAt += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (Retry(n)) {
            return;  // on when writable
        } else {
            break;
        }
    }
    c.refusal.sent = c.outAt == c.out.size();
    refused_(c.refusal);
    if (!c.refusal.sent) return Drop(c);
    ::shutdown(c.fd.Get(), SHUT_WR);
    c.out.clear();
    c.out.shrink_to_fit();
    c.phase = Connection::Phase::kLingering;
    const Clock::time_point now = Clock::now();
    c.lingerEnd = now + kLingerMost;
    SetDeadline(c, std::min(now + kLingerQuiet, c.lingerEnd));
    Watch(c, EPOLLIN);
}

void ConnectionHub::Drain(Connection& c) {
    const ssize_t n = ::recv(c.fd.Get(), scratch_.data(), scratch_.size(), 0);
    if (Retry(n)) return;
    if (n <= 0) return Drop(c);
    c.dropped += static_cast<std::size_t>(n);
    if (c.dropped >= kLingerBytes) return Drop(c);
    SetDeadline(c, std::min(Clock::now() + kLingerQuiet, c.lingerEnd));
}

void ConnectionHub::Expire() {
    const Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        Connection& c = *connections_.at(deadlines_.begin()->second);
        switch (c.phase) {
            case Connection::Phase::kReading:
                if (c.received.empty()) {
                    Drop(c);
                } else {
                    Refuse(c, 408,
                           "request not complete within " +
                               std::to_string(settings_.requestTimeout.count()) + " ms");
                }
                break;
            case Connection::Phase::kRefusing:
                c.refusal.sent = false;
                refused_(c.refusal);
                Drop(c);
                break;
            case Connection::Phase::kLingering:
                Drop(c);
                break;
        }
    }
}

void ConnectionHub::SetDeadline(Connection& c, Clock::time_point deadline) {
    const int fd = c.fd.Get();
    if (c.deadline) deadlines_.erase({*c.deadline, fd});
    c.deadline = deadline;
    deadlines_.emplace(deadline, fd);
}

void ConnectionHub::Watch(Connection& c, unsigned events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = c.fd.Get();
    ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, c.fd.Get(), &event);
}

void ConnectionHub::Drop(Connection& c) {
    const int fd = c.fd.Get();
    if (c.deadline) deadlines_.erase({*c.deadline, fd});
    connections_.erase(fd);  // closing removes it from the epoll set
}

}  // namespace tavrix::server
