#include "http_client.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <system_error>

#include "internet_handle.h"
#include "reply_pace.h"
#include "request_url.h"
#include "request_sender.h"
#include "shared/content_length.h"
#include "winapi/wide_text.h"

namespace tavrix {
namespace {

// Added in this order to every request, the GET included.
constexpr const wchar_t* kFixedHeaders[] = {
    L"Accept: *,*/*",
    L"Accept-Language: zh-cn",
    L"Content-Type: application/x-www-form-urlencoded",
    L"Accept-Encoding: gzip, deflate",
    L"Connection: Keep-Alive",
};

constexpr std::size_t kTextPiece = 1024;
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

// The result of a WinINet call that failed with `error` after waiting
// `took`. Wine reports a receive time-out as the socket's own error, or, while
// it reads the header block, as an aborted connection.
int FailureOf(DWORD error, std::chrono::steady_clock::duration took, std::chrono::milliseconds idle) {
    constexpr std::chrono::milliseconds kClockSlack{50};
    if (error == ERROR_INTERNET_TIMEOUT || error == WSAETIMEDOUT) return kHttpTimeout;
    if (error == ERROR_INTERNET_CONNECTION_ABORTED && took + kClockSlack >= idle) return kHttpTimeout;
    return kHttpFailed;
}

bool IsSuccess(DWORD status) { return status >= 200 && status <= 299; }

// The request and reply of one call, on handles of its own: the connection
// and the request handle are closed (request first) when it goes.
class Exchange {
public:
    using Clock = std::chrono::steady_clock;

    Exchange(HINTERNET session, const HttpTimeouts& timeouts, const HttpLimits& limits)
        : session_(session),
          timeouts_(timeouts),
          limits_(limits),
          pace_(timeouts.stallWindow, timeouts.stallBytes, Clock::now()) {}

    // Sends the request and takes in the reply's header block.
    int Send(const RequestUrl& url, std::string_view verb, std::string_view body);
    DWORD Status() const { return status_; }
    const std::string& RawHeaders() const { return rawHeaders_; }

    // Waits for body bytes and reads up to dest.size() of them; `got` is 0 at
    // the end of the body.
    int Read(std::span<char> dest, std::size_t& got);
    // Waits until body bytes follow (`more`) or the body ends.
    int MoreFollows(bool& more);
    // Whether a body of `total` bytes ended before the length WinINet framed
    // it by (a Content-Length that is plain digits, without chunking).
    bool EndedEarly(std::size_t total) const;

private:
    // Waits for body bytes: `available` is 0 at the end of the body.
    int Wait(DWORD& available);
    int ReadHead();

    HINTERNET session_;
    HttpTimeouts timeouts_;
    HttpLimits limits_;
    ReplyPace pace_;
    InternetHandle connection_;
    InternetHandle request_;
    DWORD status_ = 0;
    std::string rawHeaders_;
};

int Exchange::Send(const RequestUrl& url, std::string_view verb, std::string_view body) {
    if (body.size() > MAXDWORD) return kHttpFailed;
    connection_.reset(InternetConnectW(session_, url.host.c_str(), url.port, nullptr, nullptr,
                                       INTERNET_SERVICE_HTTP,
                                       INTERNET_FLAG_KEEP_CONNECTION | (url.secure ? INTERNET_FLAG_SECURE : 0),
                                       0));
    if (!connection_) return kHttpFailed;

    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_AUTO_REDIRECT |
                  INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI;
    if (url.secure) flags |= INTERNET_FLAG_SECURE | INTERNET_FLAG_IGNORE_CERT_CN_INVALID;
    const std::wstring wideVerb = Utf8ToWide(verb);
    request_.reset(HttpOpenRequestW(connection_.get(), wideVerb.c_str(), url.object.c_str(), L"HTTP/1.0",
                                    nullptr, nullptr, flags, kRequestContext));
    if (!request_) return kHttpFailed;
    SetTimeouts(request_.get(), timeouts_);
    for (const wchar_t* header : kFixedHeaders) {
        if (!HttpAddRequestHeadersW(request_.get(), header, static_cast<DWORD>(-1), HTTP_ADDREQ_FLAG_ADD_IF_NEW))
            return kHttpFailed;
    }

    // Bytes of the header block cannot be counted while WinINet reads it:
    // the whole call must end before the reply counts as stalled.
    const SendOutcome outcome = SendRequest(request_.get(), body, pace_.Deadline());
    if (outcome.pastDeadline) return kHttpTimeout;
    if (!outcome.sent) return FailureOf(outcome.error, outcome.took, timeouts_.idle);
    return ReadHead();
}

int Exchange::ReadHead() {
    HINTERNET request = request_.get();
    DWORD size = sizeof status_;
    if (!HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status_, &size,
                        nullptr))
        return kHttpFailed;

    // Asking with no room tells the size, in bytes, the terminating zero included.
    DWORD bytes = 0;
    if (HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, nullptr, &bytes, nullptr) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return kHttpFailed;
    const std::size_t chars = bytes / sizeof(wchar_t);
    if (chars > limits_.maxHeaders + 1) return kHttpFailed;
    std::wstring raw(chars, L'\0');
    if (!HttpQueryInfoW(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &bytes, nullptr))
        return kHttpFailed;
    raw.resize(std::min(raw.size(), bytes / sizeof(wchar_t)));
    rawHeaders_ = WideToUtf8(raw);
    // Wine takes a reply without a status line (nothing at all, or HTTP/0.9)
    // for a body; it is no reply of an HTTP/1.x server.
    if (!rawHeaders_.starts_with("HTTP/")) return kHttpFailed;
    pace_.Received(Clock::now(), static_cast<std::int64_t>(rawHeaders_.size()));
    return kHttpOk;
}

int Exchange::Wait(DWORD& available) {
    available = 0;
    // Checked before each wait, not after the bytes that end a reply. The
    // wait itself is bounded by the receive time-out.
    const Clock::time_point start = Clock::now();
    if (pace_.Stalled(start)) return kHttpTimeout;
    if (InternetQueryDataAvailable(request_.get(), &available, 0, 0)) return kHttpOk;
    return FailureOf(GetLastError(), Clock::now() - start, timeouts_.idle);
}

int Exchange::Read(std::span<char> dest, std::size_t& got) {
    got = 0;
    DWORD available = 0;
    if (const int result = Wait(available); result != kHttpOk) return result;
    if (available == 0) return kHttpOk;
    // No more than is there, so that the read does not wait again.
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(available, dest.size()));
    DWORD read = 0;
    if (!InternetReadFile(request_.get(), dest.data(), want, &read)) return kHttpFailed;
    pace_.Received(Clock::now(), read);
    got = read;
    return kHttpOk;
}

int Exchange::MoreFollows(bool& more) {
    DWORD available = 0;
    const int result = Wait(available);
    more = available > 0;
    return result;
}

bool Exchange::EndedEarly(std::size_t total) const {
    HINTERNET request = request_.get();
    std::array<wchar_t, 64> value{};
    DWORD bytes = sizeof value;
    if (HttpQueryInfoW(request, HTTP_QUERY_TRANSFER_ENCODING, value.data(), &bytes, nullptr)) return false;
    bytes = sizeof value;
    if (!HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, value.data(), &bytes, nullptr)) return false;
    const std::wstring_view text(value.data(), bytes / sizeof(wchar_t));
    const std::size_t first = text.find_first_not_of(L" \t");
    const std::size_t last = text.find_last_not_of(L" \t");
    if (first == std::wstring_view::npos) return false;
    std::uint64_t length = 0;
    for (wchar_t c : text.substr(first, last - first + 1)) {
        if (c < L'0' || c > L'9' || length > (std::uint64_t{1} << 53)) return false;
        length = length * 10 + static_cast<unsigned>(c - L'0');
    }
    return total < length;
}

// Bytes WinINet has just read into the caller's buffer, shown where they are.
void Show(const BodyObserver& observer, std::span<const char> piece) {
    if (observer && !piece.empty()) observer(piece);
}

// The body up to its end into `buffer`; a size of buffer.size() + 1 says it
// did not fit, without reading the rest.
int ReadToEnd(Exchange& exchange, std::span<char> buffer, std::int64_t& size, const BodyObserver& observer) {
    std::size_t total = 0;
    bool ended = false;
    while (!ended && total < buffer.size()) {
        std::size_t got = 0;
        if (const int result = exchange.Read(buffer.subspan(total), got); result != kHttpOk)
            return result;
        Show(observer, buffer.subspan(total, got));
        total += got;
        ended = got == 0;
    }
    if (!ended) {
        bool more = false;
        if (const int result = exchange.MoreFollows(more); result != kHttpOk) return result;
        if (more) {
            size = static_cast<std::int64_t>(buffer.size()) + 1;
            return kHttpOk;
        }
    }
    if (exchange.EndedEarly(total)) return kHttpFailed;
    size = static_cast<std::int64_t>(total);
    return kHttpOk;
}

}  // namespace

void CHttpClient::SessionCloser::operator()(void* handle) const { InternetCloseHandle(handle); }

CHttpClient::CHttpClient(std::string userAgent, HttpTimeouts timeouts, HttpLimits limits)
    : userAgent_(std::move(userAgent)), timeouts_(timeouts), limits_(limits) {
    const std::wstring agent = Utf8ToWide(userAgent_);
    session_.reset(InternetOpenW(agent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0));
    if (!session_)
        throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "InternetOpenW");
    SetTimeouts(session_.get(), timeouts_);
}

CHttpClient::~CHttpClient() = default;

int CHttpClient::RequestText(std::string_view verb, std::string_view url, std::string_view body,
                             std::string& reply) {
    const std::optional<RequestUrl> target = SplitRequestUrl(url);
    if (!target) return kHttpFailed;
    Exchange exchange(session_.get(), timeouts_, limits_);
    if (const int result = exchange.Send(*target, verb, body); result != kHttpOk) return result;

    // Each 1024-byte piece of the body counts up to its first zero byte.
    std::string text;
    std::array<char, kTextPiece> piece;
    std::size_t inPiece = 0;
    std::size_t total = 0;
    while (true) {
        std::size_t got = 0;
        const std::size_t room = std::min(kTextPiece - inPiece, limits_.maxText + 1 - total);
        if (const int result = exchange.Read(std::span(piece).subspan(inPiece, room), got);
            result != kHttpOk)
            return result;
        if (got == 0) break;
        total += got;
        if (total > limits_.maxText) return kHttpFailed;
        inPiece += got;
        if (inPiece == kTextPiece) {
            text.append(piece.data(), strnlen(piece.data(), kTextPiece));
            inPiece = 0;
        }
    }
    text.append(piece.data(), strnlen(piece.data(), inPiece));
    if (exchange.EndedEarly(total)) return kHttpFailed;
    reply = std::move(text);
    return kHttpOk;
}

int CHttpClient::RequestToBuffer(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer, const BodyObserver& observer) {
    const std::optional<RequestUrl> target = SplitRequestUrl(url);
    if (!target) return kHttpFailed;
    Exchange exchange(session_.get(), timeouts_, limits_);
    if (const int result = exchange.Send(*target, verb, body); result != kHttpOk) return result;
    if (!IsSuccess(exchange.Status())) return kHttpFailed;  // such a body is no file
    return ReadToEnd(exchange, buffer, size, observer);
}

int CHttpClient::RequestByLength(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer, const BodyObserver& observer) {
    const std::optional<RequestUrl> target = SplitRequestUrl(url);
    if (!target) return kHttpFailed;
    Exchange exchange(session_.get(), timeouts_, limits_);
    if (const int result = exchange.Send(*target, verb, body); result != kHttpOk) return result;
    if (!IsSuccess(exchange.Status())) return kHttpFailed;

    const std::optional<std::int64_t> declared = DeclaredContentLength(exchange.RawHeaders());
    if (!declared) return ReadToEnd(exchange, buffer, size, observer);
    if (*declared < 0) return kHttpFailed;
    if (*declared > static_cast<std::int64_t>(buffer.size())) {
        size = *declared;  // the caller learns that it does not fit
        return kHttpOk;
    }
    const auto length = static_cast<std::size_t>(*declared);
    for (std::size_t total = 0; total < length;) {
        std::size_t got = 0;
        if (const int result = exchange.Read(buffer.subspan(total, length - total), got);
            result != kHttpOk)
            return result;
        if (got == 0) return kHttpFailed;  // the body ended early
        Show(observer, buffer.subspan(total, got));
        total += got;
    }
    size = *declared;
    return kHttpOk;
}

}  // namespace tavrix
