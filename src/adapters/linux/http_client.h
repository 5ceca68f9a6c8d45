#pragma once
// CHttpClient: one HTTP exchange per call on libcurl.
//
// Design notes. The curl easy handle is the session: it lives as long as the
// client and keeps its connection cache, so consecutive requests to the update
// server reuse one transport connection (the request asks for keep-alive).
// Each call builds its own request state (m_pFile) and drops it before it
// returns, whatever the outcome. Requests go out as HTTP/1.0 with five fixed
// headers; reply bytes are delivered exactly as received (no decoding).
// Proxy environment variables are honoured, as curl does by default.
//
// Nothing a server sends can hold the client for ever or fill its memory: the
// header text and a text reply are bounded, a read by declared length stops
// at that length, and a reply that goes quiet or only trickles in is given
// up. A read by declared length makes curl ignore Content-Length (curl refuses
// a value it cannot read, and reads some values otherwise than the client
// must) and ends the transfer itself, so its connection is not kept.
//
// Idle time is judged by the bytes the sockets receive, not by curl's
// counters, which see nothing of a header line until it is complete: the
// client opens and closes curl's sockets itself to know them (client_sockets.h).
// They live on the client, not on a request, as connections outlive requests.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/http_port.h"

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

struct HttpLimits {
    // A text reply (a listing) with a longer body fails with kHttpFailed.
    std::size_t maxText = std::size_t{8} << 20;
    // All header lines of a reply, interim replies included; more fails with
    // kHttpFailed.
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

    // Drops the request under way, if any. Harmless when nothing is open.
    void CloseRequest();

    struct Transfer;
    struct Sockets;

private:
    int Perform(std::string_view verb, std::string_view url, std::string_view body,
                std::unique_ptr<Transfer> transfer);

    struct SessionDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<Sockets> sockets_;                 // the sockets of curl's connections
    std::unique_ptr<void, SessionDeleter> m_pSession;  // the curl easy handle
    std::unique_ptr<Transfer> m_pFile;                 // the request under way
    std::string userAgent_;
    HttpTimeouts timeouts_;
    HttpLimits limits_;
};

}  // namespace tavrix
