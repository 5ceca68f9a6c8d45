#include "shared/http_client.h"

#include <algorithm>
#include <atomic>
#include <array>
#include <cstring>
#include <optional>

#include "shared/body_decoder.h"
#include "shared/reply_head.h"
#include "shared/reply_pace.h"

namespace tavrix {
namespace {

constexpr std::size_t kTextPiece = 1024;
constexpr std::size_t kCodedPiece = 64 << 10;

}  // namespace

// One reply as it comes in: the head's lines, then the body into the
// caller's buffer (or the text), decoded on the way when it is coded.
class CHttpClient::Reply final : public ReplySink {
public:
    enum class Mode { kText, kToEnd, kByLength };
    // Why the reply stopped before the transport ended it.
    enum class Stop { kNone, kFailed, kDone, kTooLarge, kTimedOut };

    Reply(Mode mode, std::span<char> buffer = {}, const BodyObserver* observer = nullptr)
        : mode_(mode), buffer_(buffer), observer_(observer) {}

    void Begin(const HttpTimeouts& timeouts, const HttpLimits& limits, std::vector<char>& codedScratch,
               std::vector<char>& coded, const std::atomic<bool>* cancel) {
        cancel_ = cancel;
        timeouts_ = timeouts;
        limits_ = limits;
        codedScratch_ = &codedScratch;
        coded_ = &coded;
        coded_->clear();
        const Clock::time_point now = Clock::now();
        pace_.emplace(timeouts.stallWindow, timeouts.stallBytes, now);
        lastActivity_ = now;
    }

    int Result(TransportEnd end) {
        switch (stop_) {
            case Stop::kFailed: return kHttpFailed;
            case Stop::kDone:
            case Stop::kTooLarge: return kHttpOk;  // the caller learns from the size that it did not fit
            case Stop::kTimedOut: return kHttpTimeout;
            case Stop::kNone: break;
        }
        if (Complete()) return kHttpOk;  // all it declared is in, whatever came after
        if (end == TransportEnd::kTimedOut) return kHttpTimeout;
        if (end != TransportEnd::kComplete || !headDone_) return kHttpFailed;
        if (head_.contentLength && raw_ < *head_.contentLength) return kHttpFailed;  // ended early
        if (decoder_ && raw_ > 0 && !decoder_->Ended()) return kHttpFailed;          // coded stream cut short
        return kHttpOk;
    }

    // What the caller gets on kHttpOk.
    std::int64_t Size() const {
        if (tooLarge_) return *tooLarge_;
        if (mode_ == Mode::kByLength && head_.contentLength && !decoder_) return *head_.contentLength;
        return total_;
    }
    std::string TakeText() {
        text_.append(piece_.data(), strnlen(piece_.data(), inPiece_));
        inPiece_ = 0;
        return std::move(text_);
    }
    bool CodedKept() const { return mode_ != Mode::kText && decoder_ && !codedDropped_; }

    bool OnHeadLine(std::string_view line) override {
        if (Cancelled()) return Halt(Stop::kFailed);
        headBytes_ += line.size() + 2;
        if (headBytes_ > limits_.maxHeaders) return Halt(Stop::kFailed);
        if (headDone_) return true;  // trailer lines after a chunked body
        head_text_.append(line).append("\r\n");
        if (!line.empty()) return true;
        const std::string_view statusLine = std::string_view(head_text_).substr(0, head_text_.find("\r\n"));
        if (const int status = StatusOfLine(statusLine); status >= 100 && status < 200) {
            head_text_.clear();  // interim: the reply follows
            return true;
        }
        return OnHeadEnd();
    }

    std::span<char> BodyRoom() override {
        if (!headDone_ || stop_ != Stop::kNone) return {};
        if (decoder_) {
            std::size_t room = kCodedPiece;
            if (head_.contentLength) room = std::min<std::int64_t>(room, *head_.contentLength - raw_);
            if (room == 0) return overflow_;
            if (codedScratch_->size() < kCodedPiece) codedScratch_->resize(kCodedPiece);
            return std::span(*codedScratch_).first(room);
        }
        return DecodedRoom();
    }

    bool OnBodyPlaced(std::size_t count) override {
        if (Cancelled()) return Halt(Stop::kFailed);
        if (count == 0) return true;
        // Bytes past the declared length end the read: all of it is in, or
        // the framing lied.
        if (head_.contentLength && raw_ >= *head_.contentLength) return Halt(Complete() ? Stop::kDone : Stop::kFailed);
        const bool intoOverflow = placingOverflow_;
        raw_ += static_cast<std::int64_t>(count);
        if (mode_ == Mode::kText && raw_ > static_cast<std::int64_t>(limits_.maxText)) return Halt(Stop::kFailed);
        if (!decoder_) return Deliver(count, intoOverflow);
        KeepCoded(std::span<const char>(codedScratch_->data(), count));
        return Decode(std::span<const char>(codedScratch_->data(), count));
    }

    bool Whole() const override {
        return headDone_ && head_.contentLength && raw_ >= *head_.contentLength && (!decoder_ || decoder_->Ended());
    }

    bool OnWire(Clock::time_point now, std::int64_t received, std::int64_t sent) override {
        if (Cancelled()) return Halt(Stop::kFailed);
        if (received > lastReceived_) {
            pace_->Received(now, received - lastReceived_);
            lastReceived_ = received;
            lastActivity_ = now;
        } else if (sent != lastSent_) {
            lastSent_ = sent;
            lastActivity_ = now;
        } else if (now - lastActivity_ >= timeouts_.idle) {
            return Halt(Complete() ? Stop::kDone : Stop::kTimedOut);
        }
        if (pace_->Stalled(now)) return Halt(Complete() ? Stop::kDone : Stop::kTimedOut);
        return true;
    }

    std::optional<Clock::time_point> HeadDeadline() const override { return pace_->Deadline(); }

    bool Cancelled() const { return cancel_ != nullptr && cancel_->load(std::memory_order_relaxed); }

private:
    bool Halt(Stop why) {
        if (stop_ == Stop::kNone) stop_ = why;
        return false;
    }

    // Whether every byte a download declared is in (a reply that goes quiet
    // after them without ending has delivered all it said it would).
    bool Complete() const { return mode_ == Mode::kByLength && Whole(); }

    bool OnHeadEnd() {
        headDone_ = true;
        head_ = ReadReplyHead(head_text_);
        if (head_.fault != HeadFault::kNone) return Halt(Stop::kFailed);  // framing that cannot be trusted
        const bool success = head_.status >= 200 && head_.status <= 299;
        if (mode_ != Mode::kText && !success) return Halt(Stop::kFailed);  // such a body is no file
        const std::optional<std::int64_t> declared = head_.contentLength;
        if (mode_ == Mode::kText && declared && *declared > static_cast<std::int64_t>(limits_.maxText))
            return Halt(Stop::kFailed);
        if (mode_ == Mode::kByLength && declared && *declared > static_cast<std::int64_t>(buffer_.size())) {
            tooLarge_ = *declared;  // the caller learns that it does not fit, nothing read
            return Halt(Stop::kTooLarge);
        }
        if (head_.coding != ContentCoding::kIdentity) decoder_.emplace(head_.coding);
        return true;
    }

    // Where decoded (or plain) bytes go next: the text's piece, or the
    // buffer up to what fits and, reading by length, what was declared.
    std::span<char> DecodedRoom() {
        placingOverflow_ = false;
        if (mode_ == Mode::kText) return std::span(piece_).subspan(inPiece_);
        std::size_t room = buffer_.size() - static_cast<std::size_t>(total_);
        if (mode_ == Mode::kByLength && head_.contentLength && !decoder_)
            room = std::min<std::size_t>(room, static_cast<std::size_t>(*head_.contentLength - total_));
        if (room == 0) {
            placingOverflow_ = true;  // nothing more fits: what still comes is only counted
            return overflow_;
        }
        return buffer_.subspan(static_cast<std::size_t>(total_), room);
    }

    // `count` bytes are at the start of the last DecodedRoom().
    bool Deliver(std::size_t count, bool intoOverflow) {
        if (mode_ == Mode::kText) {
            inPiece_ += count;
            if (static_cast<std::size_t>(total_) + count > limits_.maxText) return Halt(Stop::kFailed);
            total_ += static_cast<std::int64_t>(count);
            if (inPiece_ == kTextPiece) {
                // Each 1024-byte piece of the text counts up to its first zero byte.
                text_.append(piece_.data(), strnlen(piece_.data(), kTextPiece));
                inPiece_ = 0;
            }
            return true;
        }
        if (intoOverflow) {
            tooLarge_ = static_cast<std::int64_t>(buffer_.size() + count);
            return Halt(Stop::kTooLarge);
        }
        const std::span<const char> piece = buffer_.subspan(static_cast<std::size_t>(total_), count);
        total_ += static_cast<std::int64_t>(count);
        if (observer_ != nullptr && *observer_) (*observer_)(piece);
        return true;
    }

    bool Decode(std::span<const char> coded) {
        while (true) {
            const std::span<char> room = DecodedRoom();
            const bool intoOverflow = placingOverflow_;
            const BodyDecoder::Step step = decoder_->Decode(coded, room);
            // What zlib wrote is in the buffer now: shown, even when the
            // stream then proves bad, so that the observer has seen all of it.
            if (step.produced > 0 && !Deliver(step.produced, intoOverflow)) return false;
            if (step.bad) return Halt(Stop::kFailed);
            coded = coded.subspan(step.consumed);
            if (coded.empty() && step.produced < room.size()) return true;
            if (step.consumed == 0 && step.produced == 0) return true;  // waits for more input
        }
    }

    // The coded bytes as they came, for a caller whose checksum is of them;
    // no more than the buffer holds.
    void KeepCoded(std::span<const char> coded) {
        if (codedDropped_ || mode_ == Mode::kText) return;
        if (coded_->size() + coded.size() > buffer_.size()) {
            codedDropped_ = true;
            coded_->clear();
            return;
        }
        coded_->insert(coded_->end(), coded.begin(), coded.end());
    }

    Mode mode_;
    std::span<char> buffer_;
    const BodyObserver* observer_;
    const std::atomic<bool>* cancel_ = nullptr;
    HttpTimeouts timeouts_;
    HttpLimits limits_;
    std::vector<char>* codedScratch_ = nullptr;
    std::vector<char>* coded_ = nullptr;
    Stop stop_ = Stop::kNone;

    std::string head_text_;  // of the current reply
    std::size_t headBytes_ = 0;  // of all replies, interim ones included
    bool headDone_ = false;
    ReplyHead head_;

    std::optional<BodyDecoder> decoder_;
    bool codedDropped_ = false;
    std::int64_t raw_ = 0;    // body bytes as they came (coded, when coded)
    std::int64_t total_ = 0;  // body bytes delivered (decoded)
    std::optional<std::int64_t> tooLarge_;
    bool placingOverflow_ = false;
    std::array<char, kTextPiece> overflow_{};

    // Text: the body in pieces of 1024 bytes.
    std::string text_;
    std::array<char, kTextPiece> piece_{};
    std::size_t inPiece_ = 0;

    std::optional<ReplyPace> pace_;
    Clock::time_point lastActivity_;
    std::int64_t lastReceived_ = 0;
    std::int64_t lastSent_ = 0;
};

CHttpClient::CHttpClient(std::unique_ptr<HttpTransport> transport, HttpTimeouts timeouts, HttpLimits limits)
    : transport_(std::move(transport)), timeouts_(timeouts), limits_(limits) {}

CHttpClient::CHttpClient(TransportMaker makeTransport, HttpTimeouts timeouts, HttpLimits limits)
    : CHttpClient(makeTransport(), timeouts, limits) {
    makeTransport_ = std::move(makeTransport);
}

CHttpClient::~CHttpClient() = default;

std::unique_ptr<HttpPort> CHttpClient::Another() const {
    if (!makeTransport_) return nullptr;
    return std::make_unique<CHttpClient>(makeTransport_, timeouts_, limits_);
}

int CHttpClient::Exchange(std::string_view verb, std::string_view url, std::string_view body, Reply& reply) {
    codedKept_ = false;
    const std::optional<UrlParts> parts = CrackUrl(url);
    if (!parts) return kHttpFailed;  // nothing sent
    reply.Begin(timeouts_, limits_, codedScratch_, coded_, cancel_);
    if (reply.Cancelled()) return kHttpFailed;  // nothing sent
    const TransportRequest request{verb, *parts, body, kFixedHeaders};
    const int result = reply.Result(transport_->Exchange(request, reply));
    codedKept_ = result == kHttpOk && reply.CodedKept();
    return result;
}

int CHttpClient::RequestText(std::string_view verb, std::string_view url, std::string_view body,
                             std::string& reply) {
    Reply text(Reply::Mode::kText);
    const int result = Exchange(verb, url, body, text);
    if (result == kHttpOk) reply = text.TakeText();
    return result;
}

int CHttpClient::Download(bool byLength, std::string_view verb, std::string_view url, std::string_view body,
                          std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) {
    Reply download(byLength ? Reply::Mode::kByLength : Reply::Mode::kToEnd, buffer, &observer);
    const int result = Exchange(verb, url, body, download);
    if (result == kHttpOk) size = download.Size();
    return result;
}

int CHttpClient::RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                                 std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) {
    return Download(false, verb, url, body, size, buffer, observer);
}

int CHttpClient::RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                                 std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) {
    return Download(true, verb, url, body, size, buffer, observer);
}

std::span<const char> CHttpClient::CodedBody() const {
    if (!codedKept_) return {};
    return coded_;
}

}  // namespace tavrix
