#pragma once
// CHttpClient: the HTTP port, its rules written once over the platform's
// transport (http_transport.h).
//
// Design notes. Requests go out as HTTP/1.0 with five fixed headers; the
// transport keeps its connections alive between calls. Each call keeps its
// reply's state on its own stack frame and drops it when it returns,
// whatever the outcome. What a reply means is judged here alone: its
// head by the rules of HTTP (reply_head.h), the 2xx rule of the downloads,
// the bounds on head and text, reading by declared length or to the end,
// the idle and stall rules (reply_pace.h), and the content coding, undone
// before anyone sees the bytes (body_decoder.h).
//
// Nothing a server sends can hold the client for ever or fill its memory: the
// head and a text reply are bounded, a download never goes past its buffer,
// and a reply that goes quiet or only trickles in is given up.

#include <cstddef>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ports/http_port.h"
#include "shared/http_transport.h"

namespace tavrix {

struct HttpLimits {
    // A text reply (a listing) with a longer body fails with kHttpFailed.
    std::size_t maxText = std::size_t{8} << 20;
    // All head lines of a reply, interim replies included; more fails with
    // kHttpFailed.
    std::size_t maxHeaders = std::size_t{256} << 10;
};

// Added in this order to every request, the GET included.
inline constexpr const char* kFixedHeaders[] = {
    "Accept: *,*/*",
    "Accept-Language: zh-cn",
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Encoding: gzip, deflate",
    "Connection: Keep-Alive",
};

class CHttpClient final : public HttpPort {
public:
    // On the platform's transport (libcurl on Linux, WinINet on Windows),
    // made where that transport is.
    explicit CHttpClient(std::string userAgent, HttpTimeouts timeouts = {}, HttpLimits limits = {});
    CHttpClient(std::unique_ptr<HttpTransport> transport, HttpTimeouts timeouts, HttpLimits limits);
    // On transports that `makeTransport` makes: one now, one for each Another().
    using TransportMaker = std::function<std::unique_ptr<HttpTransport>()>;
    CHttpClient(TransportMaker makeTransport, HttpTimeouts timeouts, HttpLimits limits);
    ~CHttpClient() override;
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override;
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override;
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer, const BodyObserver& observer) override;
    std::span<const char> CodedBody() const override;
    // A client on a transport of the same maker, with the same time-outs and
    // limits; null for a client made on one given transport.
    std::unique_ptr<HttpPort> Another() const override;
    void WatchCancel(const std::atomic<bool>* cancel) override { cancel_ = cancel; }

private:
    class Reply;
    int Exchange(std::string_view verb, std::string_view url, std::string_view body, Reply& reply);
    int Download(bool byLength, std::string_view verb, std::string_view url, std::string_view body,
                 std::int64_t& size, std::span<char> buffer, const BodyObserver& observer);

    std::unique_ptr<HttpTransport> transport_;
    TransportMaker makeTransport_;  // empty for a client on one given transport
    const std::atomic<bool>* cancel_ = nullptr;
    HttpTimeouts timeouts_;
    HttpLimits limits_;
    // Kept between calls so that a coded reply costs no allocation each time.
    std::vector<char> codedScratch_;
    std::vector<char> coded_;  // the last download's coded bytes, when kept
    bool codedKept_ = false;
};

}  // namespace tavrix
