#pragma once
// CHttpClient: one HTTP exchange per call on WinINet.
//
// Design notes. The WinINet session (InternetOpenW) is opened once, in the
// constructor, and lives as long as the client; each call opens its own
// connection and request handles and closes both before it returns, so that
// WinINet puts a kept-alive connection back in its pool for the next call.
// Requests go out as HTTP/1.0 with five fixed headers (WinINet adds its own:
// Host, User-Agent, Content-Length, on a POST Cache-Control); reply bytes are
// delivered as received: no decoding, no redirects, no cookies, no dialogs.
//
// Time. The session carries the connect, send and receive time-outs (Wine
// takes them only from the request handle, so each request gets them too):
// the receive time-out bounds each single wait for bytes ("idle"). WinINet
// reads block, and it hides the bytes of the header block while it reads
// them, so the stall check (fewer than stallBytes in any stallWindow) works
// in two ways. The body is read in the pieces that are there
// (InternetQueryDataAvailable, then InternetReadFile), each counted with the
// time it came (ReplyPace) and judged before the next wait. The header block
// must be in before the reply counts as stalled: HttpSendRequestW runs with
// that deadline (request_sender.h). A peer that trickles a byte a second is
// given up about a stall window after the request began, one that goes quiet
// after the idle time-out.
//
// Size. A header block above maxHeaders, checked once WinINet has it, and a
// text reply above maxText fail; the buffer reads never read past what fits.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/http_port.h"

namespace tavrix {

struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};
    // Nothing received for this long ends the request with kHttpTimeout.
    std::chrono::milliseconds idle{60'000};
    // A reply that brings fewer than stallBytes in any stallWindow has stalled:
    // kHttpTimeout. A zero window or count turns the check off.
    std::chrono::milliseconds stallWindow{60'000};
    std::int64_t stallBytes = 1024;
};

struct HttpLimits {
    // A text reply (a listing) with a longer body fails with kHttpFailed.
    std::size_t maxText = std::size_t{8} << 20;
    // The reply's header lines; more fails with kHttpFailed.
    std::size_t maxHeaders = std::size_t{256} << 10;
};

class CHttpClient final : public HttpPort {
public:
    explicit CHttpClient(std::string userAgent, HttpTimeouts timeouts = {}, HttpLimits limits = {});
    ~CHttpClient() override;
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override;
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override;
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override;

private:
    struct SessionCloser {
        void operator()(void* handle) const;
    };
    std::string userAgent_;
    HttpTimeouts timeouts_;
    HttpLimits limits_;
    std::unique_ptr<void, SessionCloser> session_;  // the InternetOpenW handle
};

}  // namespace tavrix
