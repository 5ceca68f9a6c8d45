#pragma once
// The narrow call each platform's HTTP stack stands behind: send one request
// and hand over what comes back (the head's lines, the body's bytes as the
// stack has undone its transfer framing, and the bytes on the wire), nothing
// more. Every rule about what a reply means is the engine's (http_client.h),
// written once for all platforms.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shared/url.h"

namespace tavrix {

struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};
    // Nothing sent or received for this long ends the request with kHttpTimeout.
    std::chrono::milliseconds idle{60'000};
    // A reply that brings fewer than stallBytes in any stallWindow has stalled:
    // kHttpTimeout. A zero window or count turns the check off.
    std::chrono::milliseconds stallWindow{60'000};
    std::int64_t stallBytes = 1024;
};

struct TransportRequest {
    std::string_view verb;
    const UrlParts& url;
    std::string_view body;
    std::span<const char* const> headers;  // header lines to add, in order
};

// The engine's side of one exchange. A false return asks the transport to
// stop at once and return TransportEnd::kStopped.
class ReplySink {
public:
    using Clock = std::chrono::steady_clock;

    // Each line of a reply's head without its line end: the status line,
    // the header lines, then an empty line where the head ends. Interim
    // replies (1xx), where the stack shows them, come the same way first.
    virtual bool OnHeadLine(std::string_view line) = 0;
    // Where the next body bytes go, straight from the stack: never more than
    // this. Empty: stop.
    virtual std::span<char> BodyRoom() = 0;
    // `count` bytes were put at the start of the last BodyRoom().
    virtual bool OnBodyPlaced(std::size_t count) = 0;
    // Whether every byte the reply declared is in: a stack that frames a
    // reply by other rules than the engine's need not wait for more.
    virtual bool Whole() const = 0;
    // The bytes received and sent by this exchange so far, head included,
    // told whenever the transport learns more and before each wait.
    virtual bool OnWire(Clock::time_point now, std::int64_t received, std::int64_t sent) = 0;
    // How long a stack that cannot show the head's bytes as they come may
    // wait for the whole head; nullopt: no limit but the idle one.
    virtual std::optional<Clock::time_point> HeadDeadline() const = 0;

protected:
    ~ReplySink() = default;
};

enum class TransportEnd {
    kComplete,  // the reply ended as its framing says (or the peer closed)
    kStopped,   // the sink asked to stop
    kTimedOut,  // the stack gave up waiting (connect, send or receive)
    kFailed,    // any other failure of the stack or the connection
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;
    // One request and its reply; calls never overlap.
    virtual TransportEnd Exchange(const TransportRequest& request, ReplySink& sink) = 0;
};

}  // namespace tavrix
