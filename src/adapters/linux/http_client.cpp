#include "http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "client_sockets.h"
#include "shared/content_length.h"
#include "url.h"

namespace tavrix {


namespace {

// Added in this order to every request, the GET included.
constexpr const char* kFixedHeaders[] = {
    "Accept: *,*/*",
    "Accept-Language: zh-cn",
    "Content-Type: application/x-www-form-urlencoded",
    "Accept-Encoding: gzip, deflate",
    "Connection: Keep-Alive",
};

constexpr std::size_t kTextPiece = 1024;

void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// The sockets of curl's connections, with the bytes each had received when
// last looked at.
struct CHttpClient::Sockets {
    std::map<curl_socket_t, std::uint64_t> received;

    void Opened(curl_socket_t fd) { received[fd] = 0; }
    void Closed(curl_socket_t fd) { received.erase(fd); }

    // Bytes received on all of them since the last call, as far as the kernel
    // tells.
    std::uint64_t Collect() {
        std::uint64_t fresh = 0;
        for (auto& [fd, seen] : received) {
            const std::optional<std::uint64_t> now = SocketReceivedBytes(fd);
            if (now && *now > seen) {
                fresh += *now - seen;
                seen = *now;
            }
        }
        return fresh;
    }
};

struct CHttpClient::Transfer {
    using Clock = std::chrono::steady_clock;
    enum class Mode { kText, kToEnd, kByLength };
    // Why a callback stopped the transfer.
    enum class Stop { kNone, kFailed, kDone, kTooLarge, kTimedOut };

    Mode mode;
    std::span<char> buffer;
    const BodyObserver* observer = nullptr;  // the caller's, for as long as the call
    HttpTimeouts timeouts;
    HttpLimits limits;
    Sockets* sockets = nullptr;
    Stop stop = Stop::kNone;

    curl_slist* headers = nullptr;
    std::string rawHeaders;        // of the current reply
    std::size_t headerBytes = 0;   // of all replies, interim ones included
    int status = 0;
    bool headersDone = false;

    // Text mode: the body in pieces of 1024 bytes, each counted up to its
    // first zero byte.
    std::string text;
    std::string piece;

    std::int64_t total = 0;                 // bytes of the body received (text: all of them)
    std::optional<std::int64_t> declared;   // by-length mode

    // Idle and stall checks. curl's own low-speed check averages over seconds
    // and counts a sent body as traffic, so it cannot tell "nothing for 60 s".
    Clock::time_point lastActivity = Clock::now();
    std::int64_t socketReceived = 0;  // as the kernel counts, since the request began
    std::int64_t lastReceived = 0;
    curl_off_t lastSent = 0;
    struct Sample {
        Clock::time_point at;
        std::int64_t received;
    };
    std::deque<Sample> samples{{Clock::now(), 0}};  // spaced by about a stall window / 8
    static constexpr std::chrono::milliseconds kCollectEvery{5};
    Clock::time_point lastCollected{};

    Transfer(Mode m, std::span<char> b = {}, const BodyObserver* o = nullptr) : mode(m), buffer(b), observer(o) {}
    ~Transfer() { curl_slist_free_all(headers); }

    // Always false, so that a callback can `return Halt(...)` to stop curl.
    bool Halt(Stop why) {
        stop = why;
        return false;
    }

    void Touch() { lastActivity = Clock::now(); }

    // Returns false to stop the transfer.
    bool OnProgress(curl_off_t curlReceived, curl_off_t sent) {
        const Clock::time_point now = Clock::now();
        // curl calls this a dozen times a request: the kernel's count is asked
        // for at most every few milliseconds, far below any time-out.
        if (now - lastCollected >= kCollectEvery) {
            socketReceived += static_cast<std::int64_t>(sockets->Collect());
            lastCollected = now;
        }
        // Without the kernel's count, curl's: body bytes and complete header lines.
        const std::int64_t received = std::max<std::int64_t>(
            socketReceived, curlReceived + static_cast<std::int64_t>(headerBytes));
        if (received != lastReceived || sent != lastSent) {
            lastReceived = received;
            lastSent = sent;
            lastActivity = now;
        } else if (now - lastActivity >= timeouts.idle) {
            return Halt(Complete() ? Stop::kDone : Stop::kTimedOut);
        }
        if (Stalled(now, received)) return Halt(Complete() ? Stop::kDone : Stop::kTimedOut);
        return true;
    }

    // Whether every declared byte is in (a reply that goes quiet after them
    // without ending has delivered all it said it would).
    bool Complete() const { return mode == Mode::kByLength && declared && total >= *declared;
    }

    bool Stalled(Clock::time_point now, std::int64_t received) {
        const std::chrono::milliseconds window = timeouts.stallWindow;
        if (window.count() <= 0 || timeouts.stallBytes <= 0) return false;
        if (now - samples.back().at >= window / 8) samples.push_back({now, received});
        // Keep the latest sample that is at least a window old, and the later ones.
        while (samples.size() >= 2 && samples[1].at <= now - window) samples.pop_front();
        const Sample& oldest = samples.front();
        return now - oldest.at >= window && received - oldest.received < timeouts.stallBytes;
    }

    void FlushPiece() {
        text.append(piece.data(), strnlen(piece.data(), piece.size()));
        piece.clear();
    }

    // Returns false to stop the transfer.
    bool OnHeaderLine(std::string_view line) {
        Touch();
        headerBytes += line.size();
        if (headerBytes > limits.maxHeaders) return Halt(Stop::kFailed);
        if (line.starts_with("HTTP/")) {  // a new reply (after an interim one) starts afresh
            rawHeaders.clear();
            headersDone = false;
            status = StatusOf(line);
        }
        if (headersDone) return true;  // trailer lines after a chunked body
        rawHeaders.append(line);
        if (line != "\r\n" && line != "\n") return true;
        if (status >= 100 && status < 200) return true;  // interim: the reply follows
        return OnHeaders();
    }

    // Returns false to stop the transfer.
    bool OnHeaders() {
        headersDone = true;
        if (mode == Mode::kText) return true;  // a listing is read whatever its status
        if (status < 200 || status > 299) return Halt(Stop::kFailed);  // such a body is no file
        if (mode != Mode::kByLength) return true;
        declared = DeclaredContentLength(rawHeaders);
        if (!declared) return true;  // read to its end
        if (*declared < 0) return Halt(Stop::kFailed);
        if (*declared > static_cast<std::int64_t>(buffer.size())) return Halt(Stop::kTooLarge);
        if (*declared == 0) return Halt(Stop::kDone);
        return true;
    }

    // Returns false to stop the transfer.
    bool OnBody(const char* data, std::size_t n) {
        switch (mode) {
            case Mode::kText:
                total += static_cast<std::int64_t>(n);
                if (total > static_cast<std::int64_t>(limits.maxText)) return Halt(Stop::kFailed);
                while (n > 0) {
                    const std::size_t take = std::min(n, kTextPiece - piece.size());
                    piece.append(data, take);
                    data += take;
                    n -= take;
                    if (piece.size() == kTextPiece) FlushPiece();
                }
                return true;
            case Mode::kToEnd:
                return Keep(data, n);
            case Mode::kByLength: {
                if (!declared) return Keep(data, n);
                // The declared length is all there is: bytes past it (a
                // chunked stream that never ends, say) end the read. Reaching
                // it exactly does not, so that curl, which frames a normal
                // reply by the same length, ends the reply itself and keeps
                // the connection for the next request.
                const std::size_t take = std::min<std::size_t>(n, *declared - total);
                Store(data, take);
                return take == n || Halt(Stop::kDone);
            }
        }
        return true;
    }

    // A body read to its end: stops once it does not fit.
    bool Keep(const char* data, std::size_t n) {
        if (total + static_cast<std::int64_t>(n) > static_cast<std::int64_t>(buffer.size())) {
            total += static_cast<std::int64_t>(n);
            return Halt(Stop::kTooLarge);
        }
        Store(data, n);
        return true;
    }

    // The one copy of the bytes, then the observer's look at them where they
    // now are, while they are still in the cache.
    void Store(const char* data, std::size_t n) {
        char* at = buffer.data() + total;
        std::memcpy(at, data, n);
        total += static_cast<std::int64_t>(n);
        if (observer != nullptr && *observer && n > 0) (*observer)(std::span<const char>(at, n));
    }

    static int StatusOf(std::string_view statusLine) {
        const std::size_t blank = statusLine.find(' ');
        if (blank == std::string_view::npos) return 0;
        int code = 0;
        const char* first = statusLine.data() + blank + 1;
        const char* last = statusLine.data() + statusLine.size();
        const auto [end, ec] = std::from_chars(first, last, code);
        return ec == std::errc{} && end - first == 3 ? code : 0;
    }
};

namespace {

int ProgressCallback(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    return static_cast<CHttpClient::Transfer*>(user)->OnProgress(received, sent) ? 0 : 1;
}

std::size_t HeaderCallback(char* data, std::size_t, std::size_t n, void* user) {
    return static_cast<CHttpClient::Transfer*>(user)->OnHeaderLine({data, n}) ? n : 0;
}

std::size_t BodyCallback(char* data, std::size_t, std::size_t n, void* user) {
    auto* t = static_cast<CHttpClient::Transfer*>(user);
    if (!t->headersDone && !t->OnHeaders()) return 0;
    return t->OnBody(data, n) ? n : 0;
}

curl_socket_t OpenSocketCallback(void* user, curlsocktype purpose, curl_sockaddr* address) {
    const curl_socket_t fd = OpenClientSocket(address->family, address->socktype, address->protocol);
    if (fd != CURL_SOCKET_BAD && purpose == CURLSOCKTYPE_IPCXN)
        static_cast<CHttpClient::Sockets*>(user)->Opened(fd);
    return fd;
}

int CloseSocketCallback(void* user, curl_socket_t fd) {
    static_cast<CHttpClient::Sockets*>(user)->Closed(fd);
    return CloseClientSocket(fd);
}

}  // namespace

void CHttpClient::SessionDeleter::operator()(void* handle) const {
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

CHttpClient::CHttpClient(std::string userAgent, HttpTimeouts timeouts, HttpLimits limits)
    : sockets_(std::make_unique<Sockets>()),
      userAgent_(std::move(userAgent)),
      timeouts_(timeouts),
      limits_(limits) {
    GlobalInitOnce();
    m_pSession.reset(curl_easy_init());
    if (!m_pSession) throw std::bad_alloc();
}

CHttpClient::~CHttpClient() {
    CloseRequest();
    m_pSession.reset();  // closes the connections through sockets_, so before it goes
}

void CHttpClient::CloseRequest() { m_pFile.reset(); }

int CHttpClient::Perform(std::string_view verb, std::string_view url, std::string_view body,
                         std::unique_ptr<Transfer> transfer) {
    const std::optional<UrlParts> parts = CrackUrl(url);
    if (!parts) return kHttpFailed;

    CURL* h = static_cast<CURL*>(m_pSession.get());
    curl_easy_reset(h);  // keeps the live connections
    m_pFile = std::move(transfer);
    Transfer& t = *m_pFile;
    t.timeouts = timeouts_;
    t.limits = limits_;
    t.sockets = sockets_.get();
    sockets_->Collect();  // what came before this request is not its traffic

    const std::string target = std::string(parts->secure ? "https://" : "http://") + parts->host +
                               ":" + std::to_string(parts->port) + parts->object;
    const std::string method(verb);
    for (const char* header : kFixedHeaders) t.headers = curl_slist_append(t.headers, header);

    curl_easy_setopt(h, CURLOPT_URL, target.c_str());
    curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);  // already canonical
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(h, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts_.connect.count()));
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);  // a proxy's reply is not the server's
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, HeaderCallback);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, BodyCallback);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, OpenSocketCallback);
    curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, sockets_.get());
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, CloseSocketCallback);
    curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, sockets_.get());
    if (method == "GET" && body.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    }

    const CURLcode rc = curl_easy_perform(h);
    switch (t.stop) {
        case Transfer::Stop::kFailed:
            return kHttpFailed;
        case Transfer::Stop::kDone:
        case Transfer::Stop::kTooLarge:  // the caller learns from the size that it did not fit
            return kHttpOk;
        case Transfer::Stop::kTimedOut:
            return kHttpTimeout;
        case Transfer::Stop::kNone:
            break;
    }
    if (rc == CURLE_OPERATION_TIMEDOUT) return kHttpTimeout;
    if (rc != CURLE_OK) return kHttpFailed;
    if (t.mode != Transfer::Mode::kText) {
        long status = 0;
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) return kHttpFailed;
    }
    if (t.declared && t.total < *t.declared) return kHttpFailed;  // the body ended early
    return kHttpOk;
}

int CHttpClient::RequestText(std::string_view verb, std::string_view url, std::string_view body,
                             std::string& reply) {
    int result = Perform(verb, url, body, std::make_unique<Transfer>(Transfer::Mode::kText));
    if (result == kHttpOk) {
        m_pFile->FlushPiece();
        reply = std::move(m_pFile->text);
    }
    CloseRequest();
    return result;
}

int CHttpClient::RequestToBuffer(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer, const BodyObserver& observer) {
    int result = Perform(verb, url, body,
                         std::make_unique<Transfer>(Transfer::Mode::kToEnd, buffer, &observer));
    if (result == kHttpOk) size = m_pFile->total;
    CloseRequest();
    return result;
}

int CHttpClient::RequestByLength(std::string_view verb, std::string_view url,
                                 std::string_view body, std::int64_t& size,
                                 std::span<char> buffer, const BodyObserver& observer) {
    int result = Perform(verb, url, body,
                         std::make_unique<Transfer>(Transfer::Mode::kByLength, buffer, &observer));
    if (result == kHttpOk) size = m_pFile->declared.value_or(m_pFile->total);
    CloseRequest();
    return result;
}

}  // namespace tavrix
