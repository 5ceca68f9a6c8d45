#include "server/http_session.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <string_view>
#include <utility>

#include "server/http_texts.h"

namespace tavrix::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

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

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// The methods a request may name.
constexpr std::array<std::string_view, 10> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

std::string_view View(beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

HttpSession::HttpSession(SessionFront& front, tcp::socket socket)
    : front_(front),
      settings_(front.Settings()),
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

void HttpSession::Abort() {
    if (aborted_) return;
    aborted_ = true;
    timer_.cancel();
    stream_.close();
}

// --- Reading a request ---

void HttpSession::NextRequest() {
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
void HttpSession::BeginRequest() {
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

void HttpSession::Read() {
    if (aborted_) return;
    // The deadline passed while no read was waiting.
    if (timedOut_) return OnRead({}, 0);
    const std::size_t room = buffer_.max_size() - buffer_.size();
    if (room == 0) return Refuse(400, "malformed request");
    stream_.async_read_some(buffer_.prepare(std::min(room, kReadPiece)),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->OnRead(ec, n); });
}

void HttpSession::OnRead(error_code ec, std::size_t n) {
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
bool HttpSession::LinesFit() {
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

void HttpSession::Parse() {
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
bool HttpSession::CheckHead() {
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

void HttpSession::Dispatch() {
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
    front_.Handle(*served_);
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

void HttpSession::Hold() {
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
void HttpSession::EndDropped(const char* how) {
    served_->note += how;
    Log(0);
    Drop();
}

std::uint64_t HttpSession::LoggedBytes() const {
    const Reply& reply = served_->reply;
    return reply.withLength ? reply.announced : reply.sent;
}

void HttpSession::WriteHead() {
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
void HttpSession::WritePiece() {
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
void HttpSession::Pace() {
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
void HttpSession::WriteOut(const Buffers& buffers, Next next) {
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

void HttpSession::EndFailed(const std::string& why) {
    served_->AddNote(why + ", connection closed");
    Log(LoggedBytes());
    Drop();
}

void HttpSession::EndReply() {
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

void HttpSession::Log(std::uint64_t bytes) { front_.Finish(*served_, bytes, Clock::now() - start_); }

// --- Refusing ---

void HttpSession::Refuse(int status, std::string reason) {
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
// sends for a moment (see http_front.h).
void HttpSession::Close() {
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

void HttpSession::Linger() {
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

void HttpSession::Drop() {
    timer_.cancel();
    stream_.close();
}

}  // namespace tavrix::server
