// The HTTP transport on WinINet. The session (InternetOpenW) is opened once
// and lives as long as the client; each exchange opens its own connection and
// request handles and closes both before it returns, so that WinINet puts a
// kept-alive connection back in its pool for the next one. WinINet undoes
// the transfer framing and nothing else: no content decoding, no redirects,
// no cookies, no dialogs. It adds its own Host, User-Agent, Content-Length
// and, on a POST, Cache-Control.
//
// Time. The session carries the connect, send and receive time-outs (Wine
// takes them only from the request handle, so each request gets them too):
// the receive time-out bounds each single wait for bytes. WinINet reads
// block and hide the bytes of the head while it reads them, so the head must
// be in by the sink's deadline (request_sender.h), and the body is read in
// the pieces that are there, the sink told before each wait.

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include "internet_handle.h"
#include "request_sender.h"
#include "shared/http_client.h"
#include "winapi/wide_text.h"

namespace tavrix {
namespace {

using Clock = std::chrono::steady_clock;
constexpr DWORD_PTR kRequestContext = 1;

DWORD Milliseconds(std::chrono::milliseconds time) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(time.count(), 0, MAXDWORD - 1));
}

// On the session for Windows, which hands them down to each request; on the
// request as well for Wine, which does not.
void SetTimeouts(HINTERNET handle, const HttpTimeouts& timeouts) {
    const std::pair<DWORD, std::chrono::milliseconds> options[] = {
        {INTERNET_OPTION_CONNECT_TIMEOUT, timeouts.connect},
        {INTERNET_OPTION_SEND_TIMEOUT, timeouts.idle},
        {INTERNET_OPTION_RECEIVE_TIMEOUT, timeouts.idle},
    };
    for (const auto& [option, time] : options) {
        DWORD value = Milliseconds(time);
        InternetSetOptionW(handle, option, &value, sizeof value);
    }
}

// How a WinINet call that failed with `error` after waiting `took` ends the
// exchange. Wine reports a receive time-out as the socket's own error, or,
// while it reads the head, as an aborted connection.
TransportEnd FailureOf(DWORD error, Clock::duration took, std::chrono::milliseconds idle) {
    constexpr std::chrono::milliseconds kClockSlack{50};
    if (error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT) return TransportEnd::kTimedOut;
    if (error == ERROR_INTERNET_CONNECTION_ABORTED && took + kClockSlack >= idle) return TransportEnd::kTimedOut;
    return TransportEnd::kFailed;
}

// The head as WinINet keeps it, in lines; nullopt when it will not tell.
std::optional<std::string> RawHead(HINTERNET request) {
    // Asking with no room tells the size, in bytes, the terminating zero included.
    DWORD bytes = 0;
    if (HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &bytes, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return std::nullopt;
    std::wstring raw(bytes / sizeof(wchar_t), L'\0');
    if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &bytes, nullptr)) return std::nullopt;
    raw.resize(std::min(raw.size(), bytes / sizeof(wchar_t)));
    return WideToUtf8(raw);
}

// WinINet holds requests to one server to a few connections per process
// (fewer on older systems): the job's pool of clients gets room for its own.
void AllowConnectionsPerServer() {
    static std::once_flag once;
    std::call_once(once, [] {
        constexpr DWORD kAtLeast = 8;
        for (const DWORD option : {INTERNET_OPTION_MAX_CONNS_PER_SERVER, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER}) {
            DWORD value = 0;
            DWORD size = sizeof value;
            if (InternetQueryOptionW(nullptr, option, &value, &size) && value >= kAtLeast) continue;
            value = kAtLeast;
            InternetSetOptionW(nullptr, option, &value, sizeof value);
        }
    });
}

class WinInetTransport final : public HttpTransport {
public:
    WinInetTransport(const std::string& userAgent, HttpTimeouts timeouts) : timeouts_(timeouts) {
        AllowConnectionsPerServer();
        const std::wstring agent = Utf8ToWide(userAgent);
        session_.reset(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
        if (!session_)
            throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "InternetOpenW");
        SetTimeouts(session_.get(), timeouts_);
    }

    TransportEnd Exchange(const TransportRequest& request, ReplySink& sink) override;

private:
    TransportEnd Head(HINTERNET request, ReplySink& sink, std::int64_t& received);
    TransportEnd Body(HINTERNET request, ReplySink& sink, std::int64_t& received, std::int64_t sent);

    HttpTimeouts timeouts_;
    InternetHandle session_;
};

TransportEnd WinInetTransport::Exchange(const TransportRequest& request, ReplySink& sink) {
    const UrlParts& url = request.url;
    if (request.body.size() > MAXDWORD) return TransportEnd::kFailed;
    // The URL is ASCII once its object is escaped and its authority checked;
    // WinINet takes an IPv6 host without its brackets.
    std::string_view host = url.host;
    if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
    const std::wstring wideHost(host.begin(), host.end());
    const std::wstring object(url.object.begin(), url.object.end());
    const DWORD secure = url.secure ? INTERNET_FLAG_SECURE : 0;
    const InternetHandle connection(InternetConnectW(session_.get(), wideHost.c_str(),
                                                     static_cast<INTERNET_PORT>(url.port), nullptr, nullptr,
                                                     INTERNET_SERVICE_HTTP, INTERNET_FLAG_KEEP_CONNECTION | secure, 0));
    if (!connection) return TransportEnd::kFailed;

    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    if (url.secure) flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
    const std::wstring verb = Utf8ToWide(request.verb);
    // Closed before the connection, as it is declared after it.
    const InternetHandle handle(HttpOpenRequestW(connection.get(), verb.c_str(), object.c_str(), L"HTTP/1.0",
                                                 nullptr, nullptr, flags, kRequestContext));
    if (!handle) return TransportEnd::kFailed;
    SetTimeouts(handle.get(), timeouts_);
    for (const char* header : request.headers) {
        const std::wstring line = Utf8ToWide(header);
        if (!HttpAddRequestHeadersW(handle.get(), line.c_str(), static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW))
            return TransportEnd::kFailed;
    }

    const SendOutcome outcome = SendRequest(handle.get(), request.body, sink.HeadDeadline());
    if (outcome.pastDeadline) return TransportEnd::kTimedOut;
    if (!outcome.sent) return FailureOf(outcome.error, outcome.took, timeouts_.idle);
    std::int64_t received = 0;
    if (const TransportEnd end = Head(handle.get(), sink, received); end != TransportEnd::kComplete) return end;
    return Body(handle.get(), sink, received, static_cast<std::int64_t>(request.body.size()));
}

TransportEnd WinInetTransport::Head(HINTERNET request, ReplySink& sink, std::int64_t& received) {
    const std::optional<std::string> raw = RawHead(request);
    if (!raw) return TransportEnd::kFailed;
    received = static_cast<std::int64_t>(raw->size());
    std::string_view rest = *raw;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) break;
        if (!sink.OnHeadLine(line)) return TransportEnd::kStopped;
    }
    if (!sink.OnHeadLine({})) return TransportEnd::kStopped;
    return TransportEnd::kComplete;
}

TransportEnd WinInetTransport::Body(HINTERNET request, ReplySink& sink, std::int64_t& received,
                                    std::int64_t sent) {
    // WinINet frames a reply by its own reading of the length; once the
    // engine has all it declared, waiting for more could only time out.
    while (!sink.Whole()) {
        const Clock::time_point start = Clock::now();
        if (!sink.OnWire(start, received, sent)) return TransportEnd::kStopped;
        DWORD available = 0;
        if (!InternetQueryDataAvailable(request, &available, 0, 0))
            return FailureOf(GetLastError(), Clock::now() - start, timeouts_.idle);
        if (available == 0) return TransportEnd::kComplete;
        const std::span<char> room = sink.BodyRoom();
        if (room.empty()) return TransportEnd::kStopped;
        // No more than is there, so that the read does not wait again.
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, room.size()));
        DWORD read = 0;
        if (!InternetReadFile(request, room.data(), want, &read)) return TransportEnd::kFailed;
        received += read;
        // Placed first: bytes now in the caller's buffer are shown, whatever
        // the pace then decides.
        if (!sink.OnBodyPlaced(read)) return TransportEnd::kStopped;
        if (!sink.OnWire(Clock::now(), received, sent)) return TransportEnd::kStopped;
    }
    return TransportEnd::kComplete;
}

}  // namespace

CHttpClient::CHttpClient(std::string userAgent, HttpTimeouts timeouts, HttpLimits limits)
    : CHttpClient(
          [userAgent = std::move(userAgent), timeouts]() -> std::unique_ptr<HttpTransport> {
              return std::make_unique<WinInetTransport>(userAgent, timeouts);
          },
          timeouts, limits) {}

}  // namespace tavrix
