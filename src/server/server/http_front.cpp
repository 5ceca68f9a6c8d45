#include "server/http_front.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <cerrno>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace tavrix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

// Read at most this much at once; a request is never read ahead further
// than its limits.
constexpr std::size_t kReadPiece = 16 * 1024;
// A file body goes out in pieces of this size.
constexpr std::size_t kFilePiece = 64 * 1024;
// A connection's request buffer keeps no more room than this between requests.
constexpr std::size_t kKeptCapacity = 16 * 1024;
// After a refusal: how much more is read and dropped before closing, how long
// a pause ends that, and how long it may take at most.
constexpr std::size_t kLingerBytes = 1 << 20;
constexpr std::chrono::milliseconds kLingerQuiet(200);
constexpr std::chrono::milliseconds kLingerMost(2000);
constexpr std::size_t kDrainPiece = 64 * 1024;
// How often a held reply looks whether it may go.
constexpr std::chrono::milliseconds kHoldPoll(10);
// A refusal's log shows this much of the first line.
constexpr std::size_t kLoggedLine = 256;
// A failed accept (out of descriptors) is tried again after this.
constexpr std::chrono::milliseconds kAcceptRetry(50);

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The methods a request may name.
constexpr std::array<std::string_view, 10> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

std::size_t DefaultMaxConnections() {
    // Room left for the files being sent and the server's own descriptors.
    constexpr rlim_t kSpare = 64;
    constexpr rlim_t kMost = 4096;
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMost;
    if (limit.rlim_cur <= 2 * kSpare) return kSpare;
    return static_cast<std::size_t>(std::min(limit.rlim_cur - kSpare, kMost));
}

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

std::string Phrase(int status) {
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
            return std::string(View(http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)))));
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

bool SameLetters(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

class HttpFront::Impl {
public:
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
    class Session;
    struct Held {
        std::weak_ptr<Session> session;
        bool waiting = false;  // for a request, under `deadline`
        Clock::time_point deadline;
    };

    std::size_t Threads() const {
        if (settings_.threads > 0) return settings_.threads;
        return std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }

    void Accept();
    void OnAccept(error_code ec, tcp::socket socket);
    // The registry of held connections, under mutex_.
    void Waiting(Session* session, Clock::time_point deadline);
    void Busy(Session* session);
    void Gone(Session* session);

    const FrontSettings settings_;
    const std::size_t maxConnections_;
    const Handler handler_;
    const Finished finished_;
    // Before the io_context: connections still queued in it when it goes
    // leave the registry as they go.
    mutable std::mutex mutex_;
    std::unordered_map<Session*, Held> held_;
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    asio::steady_timer retry_;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::vector<std::thread> threads_;
    std::atomic<bool> stopping_{false};
    bool started_ = false;
};

// One connection. Every step runs on the connection's strand.
class HttpFront::Impl::Session : public std::enable_shared_from_this<Session> {
public:
    Session(Impl& front, tcp::socket socket)
        : front_(front),
          settings_(front.settings_),
          stream_(std::move(socket)),
          timer_(stream_.get_executor()),
          buffer_(settings_.maxHead + settings_.maxBody + kReadPiece) {
        error_code ec;
        const tcp::endpoint remote = stream_.socket().remote_endpoint(ec);
        if (!ec) remoteAddress_ = remote.address().to_string();
        // Replies go out as a head and body pieces; without this a piece
        // may wait for the client's delayed acknowledgement of the last.
        stream_.socket().set_option(tcp::no_delay(true), ec);
    }

    ~Session() { front_.Gone(this); }

    void Begin() { NextRequest(); }

    // From Stop() or the connection cap: ends the connection in whatever it
    // is doing.
    void Abort() {
        if (aborted_) return;
        aborted_ = true;
        timer_.cancel();
        stream_.close();
    }

    asio::any_io_executor Executor() { return stream_.get_executor(); }

private:
    enum class Phase { kReading, kServing, kClosing };

    // --- Reading a request ---

    void NextRequest() {
        if (aborted_) return;
        phase_ = Phase::kReading;
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
            settings_.maxHead, std::numeric_limits<std::uint32_t>::max())));
        // The body's limit is checked once the head is read, with a reply of
        // its own (Beast takes "no limit" for a limit below every length).
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        served_.reset();
        firstLine_.clear();
        firstLineDone_ = false;
        headEnd_ = false;
        headSeen_ = 0;
        scanned_ = 0;
        lineStart_ = 0;
        headChecked_ = false;
        continued_ = false;
        timedOut_ = false;
        begun_ = false;
        if (buffer_.capacity() > kKeptCapacity && buffer_.size() == 0) buffer_.shrink_to_fit();
        if (buffer_.size() > 0) {
            // The next request came with the last one.
            BeginRequest();
            return Parse();
        }
        const Clock::time_point deadline = Clock::now() + settings_.idleTimeout;
        front_.Waiting(this, deadline);
        stream_.expires_at(deadline);
        Read();
    }

    // At a request's first byte.
    void BeginRequest() {
        begun_ = true;
        start_ = Clock::now();
        stream_.expires_never();
        const Clock::time_point deadline = start_ + settings_.requestTimeout;
        front_.Waiting(this, deadline);
        timer_.expires_at(deadline);
        timer_.async_wait([self = shared_from_this(), request = requests_](error_code ec) {
            if (ec || self->phase_ != Phase::kReading || self->requests_ != request || self->aborted_) return;
            self->timedOut_ = true;
            error_code ignored;
            self->stream_.socket().cancel(ignored);
        });
    }

    void Read() {
        if (aborted_) return;
        // The deadline passed while no read was waiting.
        if (timedOut_) return OnRead({}, 0);
        const std::size_t room = buffer_.max_size() - buffer_.size();
        if (room == 0) return Refuse(400, "malformed request");
        stream_.async_read_some(buffer_.prepare(std::min(room, kReadPiece)),
                                [self = shared_from_this()](error_code ec, std::size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(error_code ec, std::size_t n) {
        if (aborted_) return;
        if (timedOut_) {
            return Refuse(408, "request not complete within " + std::to_string(settings_.requestTimeout.count()) +
                                   " ms");
        }
        if (ec) {
            // Idle past its time (the stream is closed then), or the client
            // went away between requests: nothing to answer.
            if (!begun_) return;
            if (ec == beast::error::timeout) return;
            return Refuse(400, "request cut short");
        }
        buffer_.commit(n);
        if (!begun_) BeginRequest();
        Parse();
    }

    // Lines of the head as received, before the parser takes them: each at
    // most maxLine bytes, all of them at most maxHead (Beast's own limit
    // counts only what it has not yet consumed), and the first kept for the
    // log.
    bool LinesFit() {
        const auto data = buffer_.data();
        const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
        if (headEnd_) return true;
        for (; scanned_ < bytes.size(); ++scanned_) {
            if (++headSeen_ > settings_.maxHead) return false;
            if (!firstLineDone_ && firstLine_.size() < kLoggedLine && bytes[scanned_] != '\n')
                firstLine_ += bytes[scanned_];
            if (bytes[scanned_] != '\n') continue;
            const std::size_t length = scanned_ + 1 - lineStart_;
            if (length > settings_.maxLine) return false;
            lineStart_ = scanned_ + 1;
            // The blank line: what follows is the body's, or the next request's.
            if (firstLineDone_ && length <= 2) {
                headEnd_ = true;
                return true;
            }
            firstLineDone_ = true;
        }
        return bytes.size() - lineStart_ < settings_.maxLine;
    }

    void Parse() {
        if (aborted_) return;
        while (!parser_->is_done()) {
            if (!parser_->is_header_done() && !LinesFit()) return Refuse(400, "malformed request");
            if (buffer_.size() == 0) return Read();
            error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (!parser_->is_header_done()) {
                // The unparsed head stays at the front of the buffer.
                scanned_ -= std::min(scanned_, used);
                lineStart_ -= std::min(lineStart_, used);
            }
            if (ec == http::error::need_more) return Read();
            if (ec) return Refuse(400, "malformed request");
            if (parser_->is_header_done() && !headChecked_) {
                headChecked_ = true;
                if (!CheckHead()) return;
                if (continued_) return;  // on once "100 Continue" is out
            }
        }
        Dispatch();
    }

    // The head read: refuses what the tool never sends; false when refused
    // or a "100 Continue" is being written.
    bool CheckHead() {
        const auto& head = parser_->get();
        const std::string_view method = View(head.method_string());
        if (std::find(kMethods.begin(), kMethods.end(), method) == kMethods.end() ||
            (head.version() != 10 && head.version() != 11)) {
            Refuse(400, "malformed request");
            return false;
        }
        if (head.find(http::field::transfer_encoding) != head.end()) {
            Refuse(411, "request body without Content-Length");
            return false;
        }
        for (auto it = head.find(http::field::content_encoding);
             it != head.end() && it->name() == http::field::content_encoding; ++it) {
            const std::string_view coding = View(it->value());
            if (!SameLetters(coding, "identity")) {
                Refuse(415, "request body encoded \"" + std::string(coding) + "\"");
                return false;
            }
        }
        const std::uint64_t length = parser_->content_length().value_or(0);
        if (length > settings_.maxBody) {
            Refuse(413, "request body of " + std::to_string(length) + " bytes, over " +
                            std::to_string(settings_.maxBody));
            return false;
        }
        parser_->body_limit(settings_.maxBody);
        // HTTP/1.0 clients know nothing of "100 Continue".
        const auto expect = head.find(http::field::expect);
        if (length > 0 && head.version() == 11 && expect != head.end() &&
            SameLetters(View(expect->value()), "100-continue") &&
            buffer_.size() < length) {
            continued_ = true;
            asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                              [self = shared_from_this()](error_code ec, std::size_t) {
                                  if (self->aborted_) return;
                                  if (ec) return self->Drop();
                                  self->continued_ = false;
                                  self->Parse();
                              });
        }
        return true;
    }

    // --- Serving it ---

    void Dispatch() {
        phase_ = Phase::kServing;
        timer_.cancel();
        front_.Busy(this);
        auto& message = parser_->get();
        served_.emplace();
        Request& request = served_->request;
        request.method = std::string(View(message.method_string()));
        request.target = std::string(View(message.target()));
        request.body = std::move(message.body());
        request.remoteAddress = remoteAddress_;
        ++requests_;
        keep_ = message.keep_alive() && requests_ < settings_.keepAliveMax;
        parser_.reset();
        front_.handler_(*served_);
        Reply& reply = served_->reply;
        switch (reply.delay) {
            case Reply::Delay::kNone:
                return WriteHead();
            case Reply::Delay::kStall:
                timer_.expires_after(reply.wait);
                return timer_.async_wait([self = shared_from_this()](error_code) {
                    if (self->aborted_) return self->EndDropped(", server stopping: dropped");
                    self->EndDropped(": dropped");
                });
            case Reply::Delay::kHold:
                holdEnd_ = Clock::now() + reply.wait;
                return Hold();
        }
    }

    void Hold() {
        if (aborted_) return EndDropped(", server stopping: dropped");
        if (served_->reply.released && served_->reply.released()) {
            served_->note += ": released";
            return WriteHead();
        }
        if (Clock::now() >= holdEnd_) {
            served_->note += ": held for the stall time";
            return WriteHead();
        }
        timer_.expires_after(std::min<Clock::duration>(kHoldPoll, holdEnd_ - Clock::now()));
        timer_.async_wait([self = shared_from_this()](error_code) { self->Hold(); });
    }

    // A reply never sent: logged, and the connection closed.
    void EndDropped(const char* how) {
        served_->note += how;
        Log(0);
        Drop();
    }

    std::uint64_t LoggedBytes() const {
        const Reply& reply = served_->reply;
        return reply.withLength ? reply.announced : reply.sent;
    }

    void WriteHead() {
        if (aborted_) return EndDropped(", server stopping: dropped");
        const Reply& reply = served_->reply;
        const bool closes = !keep_ || !reply.withLength;
        out_ = "HTTP/1.1 " + std::to_string(reply.status) + " " + Phrase(reply.status) + "\r\n";
        if (!reply.contentType.empty()) out_ += "Content-Type: " + reply.contentType + "\r\n";
        if (reply.withLength) out_ += "Content-Length: " + std::to_string(reply.announced) + "\r\n";
        out_ += closes ? "Connection: close\r\n\r\n" : "Connection: Keep-Alive\r\n\r\n";
        at_ = 0;
        cutShort_ = false;
        // The head goes out with the first piece of the body unless the
        // body is paced.
        if (reply.pace.count() == 0) return WritePiece();
        WriteOut(asio::buffer(out_), [self = shared_from_this()] { self->Pace(); });
    }

    // The next piece of the body (after the head, when not sent yet).
    void WritePiece() {
        const Reply& reply = served_->reply;
        const std::uint64_t left = reply.sent - at_;
        if (left == 0 && out_.empty()) return EndReply();
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kFilePiece));
        if (reply.file) {
            piece_.resize(n);
            std::size_t got = 0;
            while (got < n) {
                const ssize_t r = ::pread(reply.file->Get(), piece_.data() + got, n - got,
                                          static_cast<off_t>(at_ + got));
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<std::size_t>(r);
            }
            if (got < n) {
                // The file is shorter than it was: the reply ends early.
                served_->AddNote("file cut short while sent");
                n = got;
                cutShort_ = true;
            }
        } else {
            piece_.assign(reply.text.begin() + static_cast<std::ptrdiff_t>(at_),
                          reply.text.begin() + static_cast<std::ptrdiff_t>(at_ + n));
        }
        if (reply.inverted && *reply.inverted >= at_ && *reply.inverted < at_ + n)
            piece_[*reply.inverted - at_] = static_cast<char>(~piece_[*reply.inverted - at_]);
        at_ += n;
        const std::array<asio::const_buffer, 2> buffers = {asio::buffer(out_), asio::buffer(piece_.data(), n)};
        WriteOut(buffers, [self = shared_from_this()] {
            self->out_.clear();
            if (self->cutShort_) return self->EndReply();
            self->WritePiece();
        });
    }

    // A paced body: one byte, then a pause.
    void Pace() {
        const Reply& reply = served_->reply;
        if (at_ >= reply.sent) return EndReply();
        timer_.expires_after(reply.pace);
        timer_.async_wait([self = shared_from_this()](error_code) {
            if (self->aborted_) return self->EndFailed("server stopping");
            const Reply& r = self->served_->reply;
            self->piece_.assign(1, r.text[self->at_]);
            if (r.inverted == self->at_) self->piece_[0] = static_cast<char>(~self->piece_[0]);
            ++self->at_;
            self->WriteOut(asio::buffer(self->piece_), [self] { self->Pace(); });
        });
    }

    // Writes `buffers` whole within the write time plus their bytes at the
    // minimum rate; then `next`.
    template <class Buffers, class Next>
    void WriteOut(const Buffers& buffers, Next next) {
        if (aborted_) return EndFailed("server stopping");
        const std::size_t bytes = asio::buffer_size(buffers);
        const auto allowance = std::chrono::milliseconds(bytes * 1000 / std::max<std::size_t>(settings_.minRate, 1));
        stream_.expires_after(settings_.writeTimeout + allowance);
        asio::async_write(stream_, buffers,
                          [self = shared_from_this(), next = std::move(next)](error_code ec, std::size_t) {
                              // What went out whole counts, even as the server stops.
                              if (ec && self->aborted_) return self->EndFailed("server stopping");
                              if (ec == beast::error::timeout) {
                                  return self->EndFailed("reply below " + std::to_string(self->settings_.minRate) +
                                                         " B/s");
                              }
                              if (ec) return self->EndFailed("connection lost: " + ec.message());
                              next();
                          });
    }

    void EndFailed(const std::string& why) {
        served_->AddNote(why + ", connection closed");
        Log(LoggedBytes());
        Drop();
    }

    void EndReply() {
        const Reply& reply = served_->reply;
        Log(LoggedBytes());
        stream_.expires_never();
        piece_.clear();
        piece_.shrink_to_fit();
        out_.clear();
        out_.shrink_to_fit();
        // Cut short on purpose: dropped as it is.
        if (cutShort_ || reply.sent < reply.announced) return Drop();
        if (!keep_ || !reply.withLength) return Close();
        NextRequest();
    }

    void Log(std::uint64_t bytes) { front_.finished_(*served_, bytes, Clock::now() - start_); }

    // --- Refusing ---

    void Refuse(int status, std::string reason) {
        if (aborted_) return;
        phase_ = Phase::kClosing;
        timer_.cancel();
        front_.Busy(this);
        served_.emplace();
        Request& request = served_->request;
        if (parser_ && parser_->is_header_done()) {
            request.method = std::string(View(parser_->get().method_string()));
            request.target = std::string(View(parser_->get().target()));
        } else {
            request.method = std::string(1, '-');
            std::string_view line = firstLine_;
            while (line.ends_with('\r')) line.remove_suffix(1);
            request.target = std::string(line);
        }
        request.remoteAddress = remoteAddress_;
        served_->fields.emplace();
        served_->note = std::move(reason);
        const std::string body = RefusalBody(status);
        out_ = "HTTP/1.1 " + std::to_string(status) + " " + Phrase(status) +
               "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nContent-Type: text/plain\r\n\r\n" + body;
        served_->reply.SetText(status, body, "text/plain");
        buffer_.consume(buffer_.size());
        // A socket the read deadline closed can send no reply.
        if (!stream_.socket().is_open()) return EndFailed("connection lost");
        stream_.expires_after(settings_.writeTimeout);
        asio::async_write(stream_, asio::buffer(out_), [self = shared_from_this()](error_code ec, std::size_t) {
            if (ec) return self->EndFailed(self->aborted_ ? "server stopping" : "reply not sent");
            self->served_->note += ", connection closed";
            self->Log(self->served_->reply.announced);
            self->Close();
        });
    }

    // --- Ending ---

    // Closes after what went out, reading and dropping what the client still
    // sends for a moment (see the file's head).
    void Close() {
        if (aborted_) return;
        phase_ = Phase::kClosing;
        front_.Busy(this);
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        lingerEnd_ = Clock::now() + kLingerMost;
        dropped_ = 0;
        buffer_.consume(buffer_.size());
        // Large reads: a client that goes on sending is drained in few steps.
        drain_.resize(kDrainPiece);
        Linger();
    }

    void Linger() {
        if (aborted_) return;
        const Clock::time_point now = Clock::now();
        if (now >= lingerEnd_ || dropped_ >= kLingerBytes) return Drop();
        stream_.expires_after(std::min<Clock::duration>(kLingerQuiet, lingerEnd_ - now));
        stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](error_code ec, std::size_t n) {
            if (ec) return self->Drop();
            self->dropped_ += n;
            self->Linger();
        });
    }

    void Drop() {
        timer_.cancel();
        stream_.close();
    }

    Impl& front_;
    const FrontSettings& settings_;
    beast::tcp_stream stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::string remoteAddress_;
    bool aborted_ = false;
    Phase phase_ = Phase::kReading;

    // The request being read.
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point start_;  // its first byte
    bool begun_ = false;
    bool timedOut_ = false;
    bool headChecked_ = false;
    bool continued_ = false;  // a "100 Continue" is being written
    std::string firstLine_;
    bool firstLineDone_ = false;
    bool headEnd_ = false;
    std::size_t headSeen_ = 0;   // head bytes looked at in all
    std::size_t scanned_ = 0;    // head bytes looked at, from the buffer's front
    std::size_t lineStart_ = 0;  // where the line being looked at begins
    std::size_t requests_ = 0;

    // The reply being sent.
    std::optional<Served> served_;
    bool keep_ = false;
    std::string out_;          // the head, until it is out
    std::vector<char> piece_;  // the piece of the body being written
    std::uint64_t at_ = 0;     // body bytes taken so far
    bool cutShort_ = false;
    Clock::time_point holdEnd_;

    // Closing.
    Clock::time_point lingerEnd_;
    std::size_t dropped_ = 0;
    std::vector<char> drain_;  // what is read to be dropped
};

int HttpFront::Impl::Start() {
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
    const int port = acceptor_.local_endpoint(ec).port();
    if (ec) return -1;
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
    if (stopping_ || !acceptor_.is_open()) return;
    if (ec) {
        // Out of descriptors, most likely: a pause rather than a busy loop.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this](error_code waited) {
            if (!waited && !stopping_) Accept();
        });
        return;
    }
    std::shared_ptr<Session> session;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        if (held_.size() >= maxConnections_) {
            // The connection waiting for a request nearest its deadline makes room.
            auto nearest = held_.end();
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->second.waiting && (nearest == held_.end() || it->second.deadline < nearest->second.deadline))
                    nearest = it;
            }
            if (nearest != held_.end()) {
                if (std::shared_ptr<Session> old = nearest->second.session.lock()) {
                    asio::post(old->Executor(), [old] { old->Abort(); });
                }
                held_.erase(nearest);
            }
        }
        if (held_.size() < maxConnections_) {
            session = std::make_shared<Session>(*this, std::move(socket));
            held_[session.get()] = Held{session, true, Clock::now() + settings_.idleTimeout};
        }
    }
    if (session) asio::post(session->Executor(), [session] { session->Begin(); });
    Accept();
}

void HttpFront::Impl::Waiting(Session* session, Clock::time_point deadline) {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(session);
    if (found == held_.end()) return;
    found->second.waiting = true;
    found->second.deadline = deadline;
}

void HttpFront::Impl::Busy(Session* session) {
    const std::lock_guard lock(mutex_);
    const auto found = held_.find(session);
    if (found != held_.end()) found->second.waiting = false;
}

void HttpFront::Impl::Gone(Session* session) {
    const std::lock_guard lock(mutex_);
    held_.erase(session);
}

void HttpFront::Impl::Stop() {
    if (threads_.empty()) return;
    std::vector<std::shared_ptr<Session>> sessions;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (auto& [key, held] : held_) {
            if (std::shared_ptr<Session> session = held.session.lock()) sessions.push_back(std::move(session));
        }
    }
    asio::post(acceptor_.get_executor(), [this] {
        error_code ignored;
        acceptor_.close(ignored);
        retry_.cancel();
    });
    for (const std::shared_ptr<Session>& session : sessions)
        asio::post(session->Executor(), [session] { session->Abort(); });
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
    if (port <= 0) return false;
    port_ = port;
    return true;
}

void HttpFront::Stop() { impl_->Stop(); }

std::size_t HttpFront::Connections() const { return impl_->Connections(); }

}  // namespace tavrix::server
