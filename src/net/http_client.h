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

#include <chrono>
#include <memory>
#include <string>

#include "ports/http_port.h"

namespace tavrix {

// The user agent every request sends.
extern const char* const g_userAgent;

struct HttpTimeouts {
    std::chrono::milliseconds connect{60'000};
    // Nothing sent or received for this long ends the request with kHttpTimeout.
    std::chrono::milliseconds idle{60'000};
};

class CHttpClient final : public HttpPort {
public:
    explicit CHttpClient(std::string userAgent, HttpTimeouts timeouts = {});
    ~CHttpClient() override;
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    int RequestText(std::string_view verb, std::string_view url, std::string_view body,
                    std::string& reply) override;
    int RequestToBuffer(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer) override;
    int RequestByLength(std::string_view verb, std::string_view url, std::string_view body,
                        std::int64_t& size, std::span<char> buffer) override;

    // Drops the request under way, if any. Harmless when nothing is open.
    void CloseRequest();

    struct Transfer;

private:
    int Perform(std::string_view verb, std::string_view url, std::string_view body,
                std::unique_ptr<Transfer> transfer);

    struct SessionDeleter {
        void operator()(void* handle) const;
    };
    std::unique_ptr<void, SessionDeleter> m_pSession;  // the curl easy handle
    std::unique_ptr<Transfer> m_pFile;                 // the request under way
    std::string userAgent_;
    HttpTimeouts timeouts_;
};

}  // namespace tavrix
